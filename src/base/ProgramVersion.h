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
// True when `image` starts with the executable header of this platform and
// processor: an ELF executable on Linux (same word size, byte order and
// machine), a PE image on Windows. Another platform's program (a Windows
// "MZ" image on Linux), a library object, a script or an empty image never
// does: it could not replace the running program.
bool looksLikeExecutable(const QByteArray& image);
// The copier program in the program folder (ZQCopyFile, ZQCopyFile.exe on Windows).
QString copierPath(const QString& programFolder);
// Writes `image` to `path` completely or not at all (a temporary file
// renamed into place). False on any error.
bool writeStagedFile(const QString& path, const QByteArray& image);

// The effective user the program runs as (0 where there is no such thing).
uint currentUserId();
// Why a build stored in the database must not replace the program in
// `programFolder` for `userId`: root never installs such an image (anyone
// who may write the table could plant one), and a folder the user does not
// own is a shared installation that gets its updates through the package.
// Empty when the folder is the user's own (a per-user program folder).
QString selfUpdateRefusal(const QString& programFolder, uint userId);
} // namespace staging
