/*
 * Places a backup that the in-process engine writes so that no step opens a name which another
 * user could have swapped for a link. When exclusive, prepare claims the target as an empty file
 * and records its device and inode. It then makes a private folder beside the target, and the
 * engine writes into that folder through workPath. After a good run, finish sets group and mode on
 * the written file's descriptor and renames it over the target. discard, which the destructor
 * calls unless finish succeeded, removes the work file, the folder and the placeholder if it is
 * unchanged. Without the Unix branch every step returns empty and the engine writes straight to
 * the target.
 */
#include "maintenance/BackupFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
// Reads errno at call time, so it has to run before any other system call that could overwrite
// errno.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
#endif
} // namespace

// m_work starts as the target itself; only prepare moves it into the private folder.
LocalBackupFile::LocalBackupFile(QString target, QString databaseFile, bool exclusive)
    : m_target(std::move(target)), m_databaseFile(std::move(databaseFile)), m_exclusive(exclusive),
      m_work(m_target) {}

// Cleans up after a run that failed or never reached finish; a successful finish sets m_done and
// keeps the finished backup.
LocalBackupFile::~LocalBackupFile() {
    if (!m_done) discard();
}

QString LocalBackupFile::prepare() {
#ifdef Q_OS_UNIX
    const QFileInfo target(m_target);
    const QByteArray name = QFile::encodeName(m_target);
    if (m_exclusive) {
        // Creates an empty 0640 file only if no entry of that name exists, a link included; EEXIST
        // becomes the refusal text below.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0) {
            if (errno == EEXIST)
                return QStringLiteral("Файл %1 вже існує: BackUp не перезаписує наявний файл.").arg(m_target);
            return QStringLiteral("Не вдається створити файл %1: %2").arg(m_target, systemError());
        }
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        // Device and inode identify this placeholder, so discard can tell it apart from any file
        // that later takes the name.
        m_claimed = true;
        m_claimDevice = st.st_dev;
        m_claimInode = st.st_ino;
    }
    // For example, /db/b.fbk gives /db/.b.fbk.XXXXXX; mkdtemp replaces the Xs and creates the
    // folder with mode 0700. Keeping the folder in the same directory keeps the final rename on
    // one filesystem.
    QByteArray folder = QFile::encodeName(QDir(target.absolutePath()).filePath(QStringLiteral(".") + target.fileName())) +
                        ".XXXXXX";
    // errno is saved before discard, whose unlink and rmdir may change it; the claimed placeholder
    // is removed on this failure.
    if (!::mkdtemp(folder.data())) {
        const QString why = systemError();
        discard();
        return QStringLiteral("Не вдається створити тимчасову теку для BackUp у %1: %2").arg(target.absolutePath(), why);
    }
    m_privateFolder = QFile::decodeName(folder);
    // For example, /db/.b.fbk.a1B2c3/b.fbk, a name inside the folder that only this process can
    // enter.
    m_work = QDir(m_privateFolder).filePath(target.fileName());
#endif
    return QString();
}

QString LocalBackupFile::finish() {
#ifdef Q_OS_UNIX
    const QByteArray work = QFile::encodeName(m_work);
    // The file is opened once and then checked and changed only through this descriptor; a link or
    // anything other than a regular file ends the backup here.
    const int fd = ::open(work.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = systemError();
        if (fd >= 0) ::close(fd);
        return QStringLiteral("Файл BackUp %1 не створено: %2").arg(m_target, why);
    }
    // The group that shares the database; a group this process may not give
    // leaves the file with its own.
    struct stat folder {};
    const QByteArray databaseFolder = QFile::encodeName(QFileInfo(m_databaseFile).absolutePath());
    // The group is a courtesy: a file the process cannot give it keeps its own.
    if (::stat(databaseFolder.constData(), &folder) == 0 && folder.st_gid != st.st_gid &&
        ::fchown(fd, uid_t(-1), folder.st_gid) != 0) {
    }
    // The error text is taken before close, which could reset errno.
    const bool privateMode = ::fchmod(fd, 0640) == 0;
    const QString modeError = systemError();
    ::close(fd);
    if (!privateMode) return QStringLiteral("Не вдається обмежити доступ до файлу BackUp %1: %2").arg(m_target, modeError);
    // rename replaces whatever holds the target name, the placeholder or a link included, without
    // writing through it; on failure the file stays in the folder for discard.
    if (::rename(work.constData(), QFile::encodeName(m_target).constData()) != 0)
        return QStringLiteral("Не вдається перенести файл BackUp у %1: %2").arg(m_target, systemError());
    ::rmdir(QFile::encodeName(m_privateFolder).constData());
    // Marks success so the destructor leaves the placed backup alone.
    m_done = true;
#endif
    return QString();
}

void LocalBackupFile::discard() {
#ifdef Q_OS_UNIX
    // Empty when prepare never made the folder, or after an earlier discard.
    if (!m_privateFolder.isEmpty()) {
        ::unlink(QFile::encodeName(m_work).constData());
        ::rmdir(QFile::encodeName(m_privateFolder).constData());
        m_privateFolder.clear();
    }
    // Our empty placeholder goes; whatever took its place stays.
    if (m_claimed) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(m_target);
        // lstat, so a link at the name is never followed; only the very empty regular file made by
        // prepare is removed.
        if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == m_claimDevice &&
            st.st_ino == m_claimInode && st.st_size == 0)
            ::unlink(name.constData());
        m_claimed = false;
    }
#endif
}
