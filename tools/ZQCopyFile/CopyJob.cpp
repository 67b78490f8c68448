/*
 * Swaps a program file for a staged copy once no process runs it. The staged image is read and
 * checked first, then the run waits until isProgramRunning turns false or the deadline passes. The
 * image is written to a sibling temporary file and renamed over the program, which is optionally
 * started again. Each failure returns its own code from 2 to 7 and sets error; 0 means every step
 * succeeded.
 */
#include "CopyJob.h"

#include "base/ProgramVersion.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstdio>

bool isProgramRunning(const QString& executable) {
#ifdef Q_OS_LINUX
    // Both sides are compared as canonical paths, so a symlink or relative path to the program
    // still matches a process's exe link; a missing file gives an empty path and counts as not
    // running.
    const QString target = QFileInfo(executable).canonicalFilePath();
    if (target.isEmpty()) return false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        // Only numeric /proc entries are process ids; every other entry is skipped.
        if (!numeric) continue;
        // A link that cannot be read gives an empty target, which cannot equal the non-empty
        // canonical path.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
        if (exe == target) return true;
    }
    return false;
#else
    // Elsewhere a running program file cannot be opened for writing.
    QFile f(executable);
    if (!f.exists()) return false;
    // A file that exists but cannot be opened for both reading and writing counts as running.
    if (!f.open(QIODevice::ReadWrite)) return true;
    f.close();
    return false;
#endif
}

int CopyJob::run(QString& error, bool restart) const {
    QFile staged(stagedFile);
    if (!staged.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не вдалося прочитати файл нової версії програми: ") + stagedFile;
        return 2;
    }
    // The whole image is held in memory, so the staged file is not touched again until it is
    // deleted after the swap.
    const QByteArray image = staged.readAll();
    staged.close();
    if (!staging::looksLikeExecutable(image)) {
        error = QStringLiteral("Файл нової версії програми порожній або не є програмою: ") + stagedFile;
        return 3;
    }

    // waitSeconds is turned into milliseconds; 60 seconds gives a 60000 ms deadline, polled every
    // 200 ms, about 300 checks.
    const QDeadlineTimer deadline(qint64(waitSeconds) * 1000);
    while (isProgramRunning(executable)) {
        if (deadline.hasExpired()) {
            error = QStringLiteral("Програма ZQ Connect не завершила роботу, оновлення скасовано.");
            return 4;
        }
        QThread::msleep(200);
    }

    // The new image is written beside the old one and renamed over it, so
    // the old program stays in place until the new one is complete.
    const QString temp = executable + QStringLiteral(".new");
    // A leftover .new file is removed first so the write starts from an empty file.
    QFile::remove(temp);
    QFile out(temp);
    // A short write or failed flush leaves a partial file, which is removed so no half image stays
    // beside the program.
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size() || !out.flush()) {
        out.remove();
        error = QStringLiteral("Не вдалося записати нову версію програми: ") + temp;
        return 5;
    }
    out.close();
    // The new file takes the old program's permissions plus execute for the owner, so it runs even
    // when the staged file lacked the execute bit.
    const QFile::Permissions perms = QFileInfo::exists(executable)
                                         ? QFile::permissions(executable)
                                         : QFile::Permissions(0x7755);
    QFile::setPermissions(temp, perms | QFile::ExeOwner | QFile::ExeUser);
#ifdef Q_OS_WIN
    // On Windows the old file is moved aside to .old so the name is free for the rename; any
    // earlier .old is removed first so that move can succeed.
    QFile::remove(executable + QStringLiteral(".old"));
    QFile::rename(executable, executable + QStringLiteral(".old"));
#endif
    // std::rename gets both paths in the local file-name encoding.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(executable).constData()) != 0) {
        QFile::remove(temp);
        error = QStringLiteral("Не вдалося замінити програму: ") + executable;
        return 6;
    }
    // The staged file is removed only after the swap succeeded, so a failed run can be retried
    // with it.
    QFile::remove(stagedFile);
    // The program starts detached with its own folder as working directory, so it outlives this
    // tool.
    if (restart && !QProcess::startDetached(executable, {}, QFileInfo(executable).absolutePath())) {
        error = QStringLiteral("Не вдалося запустити програму: ") + executable;
        return 7;
    }
    return 0;
}
