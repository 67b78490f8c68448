/*
 * Compares dotted version numbers and prepares a program update: it names the staged file and the
 * copier beside the executable, checks that a downloaded image carries this platform's executable
 * header, writes it in one step, and says when the running user may not replace the program. Each
 * header check first makes sure the image is long enough for the fixed offsets it reads.
 */
#include "base/ProgramVersion.h"

#include <QFileInfo>
#include <QDir>
#include <QSaveFile>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Splits at the first "."; the remainder keeps at most 255 characters.
int takeComponent(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? text : text.left(dot);
    text = dot < 0 ? QString() : text.mid(dot + 1, 255);
    bool ok = false;
    const int value = head.trimmed().toInt(&ok);
    return ok ? value : 0;
}
} // namespace

bool IsNewerVersion(const QString& candidate, const QString& reference) {
    QString a = candidate;
    QString b = reference;
    // Runs until both texts are used up, so the shorter is padded with zeros: "1.2" against
    // "1.2.1" compares 0 with 1 at the third step and is not newer.
    while (!a.isEmpty() || !b.isEmpty()) {
        const int x = takeComponent(a);
        const int y = takeComponent(b);
        if (x > y) return true;
        if (x < y) return false;
    }
    return false;
}

namespace staging {

QString stagedFilePath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("ZQConnect.e32"));
}

QString stagedPathForExecutable(const QString& executablePath) {
    const QFileInfo fi(executablePath);
    const QString suffix = fi.suffix();
    // QFileInfo::suffix is the text after the last dot of the name, so "ZQConnect.exe" loses four
    // characters, suffix and dot, and becomes "ZQConnect.e32".
    const QString base = suffix.isEmpty() ? fi.filePath() : fi.filePath().chopped(suffix.size() + 1);
    return base + QStringLiteral(".e32");
}

namespace {

[[maybe_unused]] quint16 le16(const QByteArray& b, qsizetype at) {
    return quint16(quint8(b.at(at))) | quint16(quint8(b.at(at + 1))) << 8;
}
[[maybe_unused]] quint32 le32(const QByteArray& b, qsizetype at) {
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

#if defined(Q_OS_WIN)
// A PE image: "MZ", the offset of the "PE\0\0" header at 0x3C, the machine
// after it.
bool isNativeImage(const QByteArray& image) {
#if defined(_M_X64) || defined(__x86_64__)
    constexpr quint16 machine = 0x8664;
#elif defined(_M_ARM64) || defined(__aarch64__)
    constexpr quint16 machine = 0xAA64;
#else
    constexpr quint16 machine = 0x014C;
#endif
    if (image.size() < 0x40 || !image.startsWith("MZ")) return false;
    const quint32 pe = le32(image, 0x3C);
    // The image holds at least 0x40 bytes here, so the subtraction cannot wrap; pe + 6 within the
    // size keeps the signature and both machine bytes inside the image.
    if (pe > quint32(image.size()) - 6) return false;
    return image.mid(pe, 4) == QByteArray("PE\0\0", 4) && le16(image, pe + 4) == machine;
}
#elif defined(Q_OS_DARWIN)
// A 64-bit Mach-O image (a universal one is not staged).
bool isNativeImage(const QByteArray& image) {
    return image.size() >= 32 && le32(image, 0) == 0xFEEDFACFu && le32(image, 12) == 2; // MH_EXECUTE
}
#else
// An ELF executable or position-independent executable of this machine:
// word size, byte order, version and machine as the running program's.
bool isNativeImage(const QByteArray& image) {
#if defined(__x86_64__)
    constexpr quint16 machine = 62; // EM_X86_64
#elif defined(__aarch64__)
    constexpr quint16 machine = 183; // EM_AARCH64
#elif defined(__i386__)
    constexpr quint16 machine = 3; // EM_386
#elif defined(__arm__)
    constexpr quint16 machine = 40; // EM_ARM
#elif defined(__riscv)
    constexpr quint16 machine = 243; // EM_RISCV
#elif defined(__powerpc64__)
    constexpr quint16 machine = 21; // EM_PPC64
#elif defined(__s390x__)
    constexpr quint16 machine = 22; // EM_S390
#else
#error "the ELF machine number of this processor is not known"
#endif
    constexpr char wordClass = sizeof(void*) == 8 ? 2 : 1; // ELFCLASS64 / ELFCLASS32
    constexpr qsizetype headerSize = sizeof(void*) == 8 ? 64 : 52;
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    constexpr char byteOrder = little ? 1 : 2; // ELFDATA2LSB / ELFDATA2MSB
    if (image.size() < headerSize || !image.startsWith("\x7f" "ELF")) return false;
    if (image.at(4) != wordClass || image.at(5) != byteOrder || image.at(6) != 1 /* EV_CURRENT */) return false;
    const auto half = [&](qsizetype at) {
        const quint16 v = le16(image, at);
        // The type and machine follow the file's byte order, already checked to match the
        // program's; on a big-endian machine the little-endian read is swapped back.
        return little ? v : quint16(v >> 8 | v << 8);
    };
    const quint16 type = half(16);
    // Fixed-position and position-independent executables both pass; any other ELF type is
    // rejected.
    return (type == 2 /* ET_EXEC */ || type == 3 /* ET_DYN */) && half(18) == machine;
}
#endif

} // namespace

bool looksLikeExecutable(const QByteArray& image) {
    return isNativeImage(image);
}

QString copierPath(const QString& programFolder) {
#ifdef Q_OS_WIN
    return QDir(programFolder).filePath(QStringLiteral("ZQCopyFile.exe"));
#else
    return QDir(programFolder).filePath(QStringLiteral("ZQCopyFile"));
#endif
}

bool writeStagedFile(const QString& path, const QByteArray& image) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write cancels the save, so the temporary file is discarded and any file already at
    // path stays as it was.
    if (file.write(image) != image.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

uint currentUserId() {
#if defined(Q_OS_UNIX)
    return static_cast<uint>(::geteuid());
#else
    return 0;
#endif
}

QString selfUpdateRefusal(const QString& programFolder, uint userId) {
#if defined(Q_OS_UNIX)
    // Checks run in order: root is refused first, then a folder that is empty or cannot be
    // stat'ed, then one owned by another user; the first reason found is returned.
    if (userId == 0) return QStringLiteral("програму запущено від імені root");
    struct stat st {};
    if (programFolder.isEmpty() || ::stat(QFile::encodeName(programFolder).constData(), &st) != 0)
        return QStringLiteral("теку програми не знайдено");
    if (static_cast<uint>(st.st_uid) != userId)
        return QStringLiteral("тека програми %1 не належить користувачу, від імені якого запущено програму "
                              "(спільне встановлення)")
            .arg(QDir::toNativeSeparators(programFolder));
    return {};
#else
    // Outside Unix nothing is refused, whatever the user id.
    Q_UNUSED(programFolder);
    Q_UNUSED(userId);
    return {};
#endif
}

} // namespace staging
