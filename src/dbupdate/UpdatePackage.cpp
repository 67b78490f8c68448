/*
 * Reads entries of a ZIP archive held in memory, by way of libzip. Each call of entries or entry
 * opens the archive afresh over m_bytes, so those bytes must stay alive and unchanged. A package
 * built from empty bytes has no entries.
 */
#include "dbupdate/UpdatePackage.h"

#include <QFile>
#include <zip.h>

namespace {
// Opens the archive over the caller's buffer; libzip neither copies nor
// frees it (freep = 0).
zip_t* openArchive(const QByteArray& bytes) {
    if (bytes.isEmpty()) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    // On success the archive takes over the source and zip_close frees it; only when opening fails
    // does the source have to be freed here.
    if (!za) zip_source_free(src);
    zip_error_fini(&error);
    return za;
}
} // namespace

UpdatePackage::UpdatePackage(QByteArray zipBytes) : m_bytes(std::move(zipBytes)) {}

UpdatePackage UpdatePackage::builtIn() {
    QFile f(QStringLiteral(":/BASE/ZQCBASE"));
    // When the resource cannot be opened, the result is an empty package.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return UpdatePackage(f.readAll());
}

QStringList UpdatePackage::entries() const {
    QStringList names;
    zip_t* za = openArchive(m_bytes);
    if (!za) return names;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        if (const char* name = zip_get_name(za, zip_uint64_t(i), 0)) names << QString::fromUtf8(name);
    }
    zip_close(za);
    return names;
}

QByteArray UpdatePackage::entry(const QString& name) const {
    QByteArray out;
    zip_t* za = openArchive(m_bytes);
    if (!za) return out;
    // ZIP_FL_NOCASE makes the lookup case-insensitive, so "ID.PAR" also finds "id.par".
    const zip_int64_t index = zip_name_locate(za, name.toUtf8().constData(), ZIP_FL_NOCASE);
    zip_stat_t st;
    if (index >= 0 && zip_stat_index(za, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(index), 0)) {
            out.resize(qsizetype(st.size));
            const zip_int64_t got = zip_fread(zf, out.data(), st.size);
            // A short read gives an empty result, the same as a missing entry.
            if (got != zip_int64_t(st.size)) out.clear();
            zip_fclose(zf);
        }
    }
    zip_close(za);
    return out;
}
