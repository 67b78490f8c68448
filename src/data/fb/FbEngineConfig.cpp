#include "data/fb/FbEngineConfig.h"

#include "data/fb/FbLockFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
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
    if ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (mayBeLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    const bool narrowed = ::fchmod(fd, st.st_mode & 07755) == 0;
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
} // namespace

bool FbEngineConfig::isGroupShared(const QString& folder) {
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) != 0;
}

bool FbEngineConfig::actAsLocalFolderOwner(const QString& programFolder) {
    if (::geteuid() != 0 || programFolder.isEmpty()) return false;
    // The installed layout shares the lock folder (and the database folder)
    // through the group; a hand-made one may share local/ as a whole.
    const QDir local(QDir(programFolder).filePath(QStringLiteral("local")));
    struct stat st {};
    bool found = false;
    for (const QString& folder : {local.filePath(QStringLiteral("firebird/lock")), local.path()}) {
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && isGroupShared(folder) && st.st_uid != 0) {
            found = true;
            break;
        }
    }
    if (!found) return false;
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

        // One lock folder for every process that shares the files; writable
        // by all local users, because the files of the lock manager are
        // shared. In a group-shared folder only the group: setgid, so that
        // every lock file gets the group.
        if (!QFileInfo::exists(lockPath) && !QFileInfo(lockPath).isSymLink()) root.mkdir(QStringLiteral("lock"));
        QFileInfo lockInfo(lockPath);
        if (shared) {
            setOwnFolderMode(lockPath, 02770);
        } else if (!lockInfo.isSymLink() && lockInfo.isDir() && lockInfo.ownerId() == ::geteuid()) {
            setOwnFolderMode(lockPath, 0777);
        }
    }
    if (!entriesTrusted(rootPath)) return QString();

    QFileInfo lockInfo(lockPath);
    const bool lockUsable = lockInfo.isDir() && lockInfo.isWritable() && lockInfo.isExecutable();
    // What engines killed on the way left behind, before this process's engine starts.
    if (lockUsable) FbLockFolder::removeStaleTraceFiles(lockPath);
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
