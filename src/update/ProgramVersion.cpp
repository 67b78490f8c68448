/*
 * Compares dotted version texts as numbers and provides the staging helpers: the staged file's
 * paths, a check that a downloaded image is a program, the copier's path, and an all-or-nothing
 * write of the image. IsNewerVersion works on copies of both texts, taking one component from each
 * per turn with takeComponent until both are used up. The staging helpers do not depend on one
 * another.
 */
#include "update/ProgramVersion.h"

#include <QFileInfo>
#include <QDir>
#include <QSaveFile>

namespace {
// Splits at the first "."; the remainder keeps at most 255 characters.
int takeComponent(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? text : text.left(dot);
    // Only the text after the first dot is kept, cut to 255 characters; "1.10" gives 1 and leaves
    // "10", which then gives 10 and leaves an empty text.
    text = dot < 0 ? QString() : text.mid(dot + 1, 255);
    bool ok = false;
    // Surrounding spaces are ignored; an empty or non-numeric part such as "x" or "" counts as 0.
    const int value = head.trimmed().toInt(&ok);
    return ok ? value : 0;
}
} // namespace

bool IsNewerVersion(const QString& candidate, const QString& reference) {
    QString a = candidate;
    QString b = reference;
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
    // The suffix is what follows the last dot, so "ZQConnect.exe" loses ".exe" and becomes
    // "ZQConnect.e32", while "ZQConnect" simply gets ".e32" appended.
    const QString base = suffix.isEmpty() ? fi.filePath() : fi.filePath().chopped(suffix.size() + 1);
    return base + QStringLiteral(".e32");
}

bool looksLikeExecutable(const QByteArray& image) {
    return image.startsWith("\x7f" "ELF") || image.startsWith("MZ");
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
    // A short write discards the temporary file, so the target is never touched; only commit
    // renames it into place.
    if (file.write(image) != image.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace staging
