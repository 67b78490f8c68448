/*
 * Edits a database file in place. Each function reads the file whole and walks it in 8192-byte
 * pages, skipping a trailing partial page. It changes header fields of chosen records or pages,
 * then writes the whole buffer back from offset zero. The helpers read little-endian integers at a
 * byte offset. Each function gives 0 or false both when nothing matched and when the file could
 * not be opened or written back.
 */
#include "support/PageDamage.h"

#include <QFile>
#include <QtEndian>

namespace PageDamage {
namespace {
constexpr qsizetype kPageSize = 8192;
constexpr char kDataPage = 5;
// Page header: relation at 20, slot count at 22, slots (offset, length) from 24.
// Record header: transaction 0, back page 4, back line 8, flags 10.
constexpr quint16 kOldVersion = 2, kFragment = 4, kBlob = 16;

quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
} // namespace

int orphanBackVersions(const QString& file, int relationId) {
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite)) return 0;
    int detached = 0;
    QByteArray bytes = f.readAll();
    for (qsizetype p = 0; p + kPageSize <= bytes.size(); p += kPageSize) {
        // Byte 0 of a page is its type; only data pages of the given relation are touched.
        if (bytes[p] != kDataPage || u16(bytes, p + 20) != relationId) continue;
        const int count = u16(bytes, p + 22);
        for (int i = 0; i < count; ++i) {
            // Slot i starts at byte 24 + 4*i: for i = 2 the offset is read at byte 32 and the
            // length at byte 34.
            const quint16 offset = u16(bytes, p + 24 + 4 * i);
            const quint16 length = u16(bytes, p + 26 + 4 * i);
            // Empty slots (offset 0) and records shorter than 13 bytes are left alone.
            if (offset == 0 || length < 13 || offset + 13 > kPageSize) continue;
            const qsizetype record = p + offset;
            const quint16 flags = u16(bytes, record + 10);
            // Old versions, fragments and blobs are skipped. So are records whose back page is
            // already 0, since they have no back-version to lose.
            if ((flags & (kOldVersion | kFragment | kBlob)) != 0 || u32(bytes, record + 4) == 0) continue;
            // Both the back page and the back line are zeroed, so the record points to no
            // back-version.
            qToLittleEndian<quint32>(0, bytes.data() + record + 4);
            qToLittleEndian<quint16>(0, bytes.data() + record + 8);
            ++detached;
        }
    }
    // Nothing is written when no record changed; a failed seek or a short write also gives 0.
    if (detached == 0 || !f.seek(0) || f.write(bytes) != bytes.size()) return 0;
    return detached;
}

bool faultingRelationsPage(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    constexpr char kPointerPage = 6;
    constexpr quint16 kRelations = 6; // RDB$RELATIONS
    for (qsizetype p = 0; p + kPageSize <= bytes.size(); p += kPageSize) {
        // Only the first pointer page whose relation field holds 6 is changed; the loop returns
        // right after it.
        if (bytes[p] != kPointerPage || u16(bytes, p + 16) != kRelations) continue;
        bytes[p + 31] = char(40);
        return f.seek(0) && f.write(bytes) == bytes.size();
    }
    return false;
}

int loseBlob(const QString& file, int relationId, const QByteArray& marker) {
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite)) return 0;
    int lost = 0;
    QByteArray bytes = f.readAll();
    for (qsizetype p = 0; p + kPageSize <= bytes.size(); p += kPageSize) {
        if (bytes[p] != kDataPage || u16(bytes, p + 20) != relationId) continue;
        const int count = u16(bytes, p + 22);
        for (int i = 0; i < count; ++i) {
            const qsizetype slot = p + 24 + 4 * i;
            const quint16 offset = u16(bytes, slot);
            const quint16 length = u16(bytes, slot + 2);
            // Here the whole record must lie inside the page, because its bytes are searched
            // below.
            if (offset == 0 || length < 13 || offset + length > kPageSize) continue;
            const qsizetype record = p + offset;
            if ((u16(bytes, record + 10) & kBlob) == 0) continue;
            // The marker must lie within this record's own bytes, so a record on the same page
            // that lacks it stays as it is.
            if (QByteArrayView(bytes.constData() + record, length).indexOf(marker) < 0) continue;
            // Its header loses the mark of a blob (the bytes stay, and the
            // slot stays taken, so no new record moves in).
            qToLittleEndian<quint16>(kFragment, bytes.data() + record + 10);
            ++lost;
        }
    }
    if (lost == 0 || !f.seek(0) || f.write(bytes) != bytes.size()) return 0;
    return lost;
}

} // namespace PageDamage
