/*
 * Finds the program's data folder and makes folders open only to their owner. The checks and the
 * chmod act on an opened descriptor, so they apply to the very folder that was opened, not to
 * whatever the name points to later.
 */
#include "base/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString programDataFolder(const QString& dataRoot) {
    const QString root =
        dataRoot.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) : dataRoot;
    return QDir(root).filePath(QStringLiteral("ZQConnect"));
}

bool makePrivateFolder(const QString& folder) {
    // The result is not checked: the open below decides whether a folder of ours is there.
    QDir().mkpath(folder);
    // O_NOFOLLOW makes open fail on a link, and O_DIRECTORY makes it fail on anything but a
    // folder; either gives false.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    // All mode bits are compared, setuid and sticky included, so for example 02700 is also reset
    // to 0700.
    if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

MissingFolders makeMissingFolders(const QString& folder) {
    QStringList missing;
    // Walks upward until it reaches an existing folder or the root. prepend leaves the topmost
    // missing folder first.
    for (QFileInfo f(folder); !f.exists() && !f.isRoot(); f = QFileInfo(f.absolutePath())) {
        if (f.isSymLink()) break; // a dangling link: mkdir reports it below
        missing.prepend(f.absoluteFilePath());
        if (f.absolutePath() == f.absoluteFilePath()) break;
    }
    MissingFolders result;
    for (const QString& dir : std::as_const(missing)) {
        // EEXIST is let through: a folder made meanwhile by someone else still counts as made.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
            result.failed = dir;
            result.error = errno;
            break;
        }
        result.made << dir;
    }
    return result;
}
