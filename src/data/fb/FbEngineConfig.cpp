#include "data/fb/FbEngineConfig.h"

#include "data/fb/FbLockFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The mode of a folder of this process's own, set on the folder itself: a
// link there (the installed layout's lock folder) is left as it is.
void setOwnFolderMode(const QString& path, mode_t mode) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
    ::close(fd);
}

bool trustedOwner(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// The engine loads the libraries its root names (plugins.conf, plugins/),
// so the root must be one nobody but root and this user can change: the
// folder itself (never a link) and the folder it lies in. A folder of this
// user's that others may write is narrowed; anyone else's is refused.
bool keepClosed(const QString& path, bool mayBeLink) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((mayBeLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0 || !S_ISDIR(st.st_mode) ||
        !trustedOwner(st))
        return false;
    // The sticky bit does not close a folder: anyone may still add names.
    if ((st.st_mode & 022) == 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (mayBeLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    const bool narrowed = ::fchmod(fd, st.st_mode & 06755) == 0;
    ::close(fd);
    return narrowed;
}

// Every entry of the root but the lock folder was made by root or by this
// user, and none but a link is open to others.
bool entriesTrusted(const QString& root) {
    const QDir dir(root);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name == QLatin1String("lock")) continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0) return false;
        if (!trustedOwner(st) || (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0)) return false;
    }
    return true;
}

// Puts `data` into `path` through a new file beside it that takes its place:
// a link or a file there is replaced, never written through.
bool replaceFile(const QString& path, const QByteArray& data) {
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, data.constData(), size_t(data.size())) == data.size() &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(temp.constData());
    return ok;
}

// The same for a symbolic link to `target`.
bool replaceLink(const QString& path, const QString& target) {
    const QByteArray to = QFile::encodeName(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
        const int fd = ::mkstemp(temp.data()); // a free name, taken by the link below
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(temp.constData());
        if (::symlink(to.constData(), temp.constData()) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(temp.constData(), QFile::encodeName(path).constData()) == 0) return true;
        ::unlink(temp.constData());
        return false;
    }
    return false;
}

bool isLinkTo(const QString& path, const QString& target) {
    const QFileInfo info(path);
    return info.isSymLink() && info.symLinkTarget() == target;
}

// The real lock folder behind `lockPath`: the folder itself, or where a link
// of root's or this user's points (the installed layout links the root's
// lock/ to a folder of the data folder). Empty when there is none.
QString realLockFolder(const QString& lockPath) {
    struct stat st {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &st) != 0) return QString();
    if (S_ISDIR(st.st_mode)) return QDir(lockPath).absolutePath();
    if (!S_ISLNK(st.st_mode) || !trustedOwner(st)) return QString();
    return QFileInfo(lockPath).canonicalFilePath();
}

// Whether this process may let its engine work in `folder`: the engine
// opens and creates its files there by name, following links, so nobody it
// does not trust may add names. Never anyone but the owner and a sharing
// group (setgid); for root only a folder of root's that nobody else may
// write, since a group member's link would make root's engine open, chown
// and overwrite any file of the system.
bool lockFolderClosed(const QString& folder) {
    if (folder.isEmpty()) return false;
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (!ok || (st.st_mode & 002) != 0) return false;
    if (::geteuid() == 0) return st.st_uid == 0 && (st.st_mode & 020) == 0;
    if ((st.st_mode & 020) != 0 && (st.st_mode & S_ISGID) == 0) return false;
    return st.st_uid == ::geteuid() || (st.st_mode & S_ISGID) != 0;
}

// In a lock folder of this process's own: names nobody but the engine
// should have made there (a link, a second name of a file) are removed, so
// the engine never opens a file through them. unlinkat never follows a link.
void removeForeignNames(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    const int listFd = ::dup(fd);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(list)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat entry {};
        if (::fstatat(fd, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(entry.st_mode) || (S_ISREG(entry.st_mode) && entry.st_nlink > 1))
            ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(list);
    ::close(fd);
}

// The folder a root process must work in as another account: the
// program's lock folder (or, in a hand-made layout, local/) shared through
// a group and owned by that account. False when there is none.
bool sharedLocalFolder(const QString& programFolder, struct stat& st) {
    if (programFolder.isEmpty()) return false;
    const QDir local(QDir(programFolder).filePath(QStringLiteral("local")));
    for (const QString& folder : {local.filePath(QStringLiteral("firebird/lock")), local.path()}) {
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
            FbEngineConfig::isGroupShared(folder) && st.st_uid != 0)
            return true;
    }
    return false;
}
} // namespace

bool FbEngineConfig::isGroupShared(const QString& folder) {
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) != 0;
}

QString FbEngineConfig::sharedFolderOwner(const QString& programFolder, QString* group) {
    struct stat st {};
    if (!sharedLocalFolder(programFolder, st)) return QString();
    if (group) {
        const ::group* gr = ::getgrgid(st.st_gid);
        *group = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid);
    }
    const passwd* pw = ::getpwuid(st.st_uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
}

bool FbEngineConfig::actAsLocalFolderOwner(const QString& programFolder) {
    if (::geteuid() != 0 || programFolder.isEmpty()) return false;
    // The installed layout shares the lock folder (and the database folder)
    // through the group; a hand-made one may share local/ as a whole.
    struct stat st {};
    if (!sharedLocalFolder(programFolder, st)) return false;
    const passwd* pw = ::getpwuid(st.st_uid);
    if (!pw) return false;
    const QByteArray user = pw->pw_name;
    const QByteArray home = pw->pw_dir;
    const gid_t group = st.st_gid;
    if (::initgroups(user.constData(), group) != 0 || ::setgid(group) != 0 || ::setuid(st.st_uid) != 0)
        return false;
    qputenv("HOME", home);
    qputenv("USER", user);
    qputenv("LOGNAME", user);
    // Root's own session folders are not this account's.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qunsetenv(name);
    return true;
}

QByteArray FbEngineConfig::localConfigText() {
    // SuperClassic: each process runs its own engine, and the engines share
    // a database file through the common lock folder. Remote keeps host:path
    // names working, Engine12 opens plain paths in-process.
    return QByteArrayLiteral(
        "# Written by ZQ Connect: embedded engines of several processes share database files.\n"
        "ServerMode = SuperClassic\n"
        "Providers = Remote,Engine12,Loopback\n");
}

QString FbEngineConfig::systemRoot() {
    const QStringList candidates = {
        QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0"),
        QStringLiteral("/usr/lib/aarch64-linux-gnu/firebird/3.0"),
        QStringLiteral("/usr/lib/firebird/3.0"),
        QStringLiteral("/opt/firebird"),
    };
    for (const QString& c : candidates) {
        if (QFileInfo::exists(QDir(c).filePath(QStringLiteral("firebird.msg")))) return c;
    }
    return QString();
}

QString FbEngineConfig::prepareLocalRoot(const QString& programFolder) {
    const QDir local(QDir(programFolder).filePath(QStringLiteral("local")));
    if (programFolder.isEmpty() || !local.exists()) return QString();
    const QString sysRoot = systemRoot();
    if (sysRoot.isEmpty()) return QString();
    const QString rootPath = local.filePath(QStringLiteral("firebird"));
    const QString lockPath = QDir(rootPath).filePath(QStringLiteral("lock"));
    // An installed program's root belongs to root and cannot be changed
    // here; a build folder's belongs to its user, who keeps it up to date.
    // Anything else is not used: the engine keeps its default behaviour.
    if (!keepClosed(local.path(), true)) return QString();
    QDir root(rootPath);
    if (!QFileInfo(rootPath).isSymLink() && !root.exists()) ::mkdir(QFile::encodeName(rootPath).constData(), 0755);
    if (!keepClosed(rootPath, false)) return QString();
    struct stat rootStat {};
    const bool own = ::lstat(QFile::encodeName(rootPath).constData(), &rootStat) == 0 && rootStat.st_uid == ::geteuid();
    const bool shared = isGroupShared(local.path()) || isGroupShared(lockPath);

    if (own) {
        // Our own configuration, rewritten only when it differs.
        const QString confPath = root.filePath(QStringLiteral("firebird.conf"));
        const QByteArray conf = localConfigText();
        QFile current(confPath);
        const bool same = !QFileInfo(confPath).isSymLink() && current.open(QIODevice::ReadOnly) &&
                          current.readAll() == conf;
        current.close();
        if (!same && !replaceFile(confPath, conf)) return QString();

        // Everything else comes from the system's root.
        const QDir sys(sysRoot);
        const QFileInfoList entries = sys.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QFileInfo& e : entries) {
            const QString name = e.fileName();
            if (name == QLatin1String("firebird.conf") || name == QLatin1String("lock")) continue;
            const QString link = root.filePath(name);
            if (!isLinkTo(link, e.absoluteFilePath())) replaceLink(link, e.absoluteFilePath());
        }

        // One lock folder for every process that shares the files: the
        // owner's alone, since the engine follows whatever names it finds
        // there; in a group-shared folder the group's too: setgid, so that
        // every lock file gets the group.
        if (!QFileInfo::exists(lockPath) && !QFileInfo(lockPath).isSymLink())
            (void)::mkdir(QFile::encodeName(lockPath).constData(), 0700);
        setOwnFolderMode(lockPath, shared ? 02770 : 0700);
    }
    if (!entriesTrusted(rootPath)) return QString();

    const QString realLock = realLockFolder(lockPath);
    QFileInfo lockInfo(realLock);
    const bool lockUsable =
        lockFolderClosed(realLock) && lockInfo.isDir() && lockInfo.isWritable() && lockInfo.isExecutable();
    // What engines killed on the way left behind, before this process's
    // engine starts; and what nobody but the engine should have put there.
    if (lockUsable) {
        removeForeignNames(realLock);
        FbLockFolder::removeStaleTraceFiles(realLock);
    }
    // Engines that share a file in SuperClassic mode must share the lock
    // folder too; without a usable one stay with the default mode, where a
    // second process is refused instead of risking the file.
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) {
        if (!lockUsable) return QString();
        qputenv("FIREBIRD_LOCK", QFile::encodeName(QDir(lockPath).absolutePath()));
    }
    if (qEnvironmentVariableIsEmpty("FIREBIRD"))
        qputenv("FIREBIRD", QFile::encodeName(QDir(rootPath).absolutePath()));
    return QDir(rootPath).absolutePath();
}
