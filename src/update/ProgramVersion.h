#pragma once

#include <QByteArray>
#include <QString>

// True exactly when `candidate` denotes a strictly newer version than
// `reference`: dot-separated components compared as numbers, left to right;
// a missing or non-numeric component counts as 0 (1.10 is newer than 1.9,
// 1.0 is not newer than 1.0.0.0).
bool IsNewerVersion(const QString& candidate, const QString& reference);

namespace staging {
// The staged program file beside the executable: <folder>/ZQConnect.e32.
QString stagedFilePath(const QString& programFolder);
// The path the start-up looks for: the executable's path with its
// extension replaced by ".e32" (or ".e32" appended when it has none).
QString stagedPathForExecutable(const QString& executablePath);
// True when `image` looks like a program for this platform (an ELF or PE
// header). An empty image never does.
bool looksLikeExecutable(const QByteArray& image);
// The copier program in the program folder (ZQCopyFile, ZQCopyFile.exe on Windows).
QString copierPath(const QString& programFolder);
// Writes `image` to `path` completely or not at all (a temporary file
// renamed into place). False on any error.
bool writeStagedFile(const QString& path, const QByteArray& image);
} // namespace staging
