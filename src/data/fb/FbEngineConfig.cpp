#include "data/fb/FbEngineConfig.h"

#include "data/fb/FbLockFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Files and folders this program creates in a group-shared local folder are
// writable by the group; elsewhere they keep the process's umask.
void shareWithGroup(const QString& path, mode_t mode) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode)
        ::chmod(name.constData(), mode);
}
} // namespace

bool FbEngineConfig::isGroupShared(const QString& folder) {
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) != 0;
}

bool FbEngineConfig::actAsLocalFolderOwner(const QString& programFolder) {
    if (::geteuid() != 0 || programFolder.isEmpty()) return false;
    const QString local = QDir(programFolder).filePath(QStringLiteral("local"));
    struct stat st {};
    if (::stat(QFile::encodeName(local).constData(), &st) != 0 || !isGroupShared(local) || st.st_uid == 0)
        return false;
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
    const bool shared = isGroupShared(local.path());
    QDir root(rootPath);
    if (!root.exists() && !local.mkpath(QStringLiteral("firebird"))) return QString();
    if (shared) shareWithGroup(rootPath, 02775);

    // Our own configuration, rewritten only when it differs.
    const QString confPath = root.filePath(QStringLiteral("firebird.conf"));
    const QByteArray conf = localConfigText();
    {
        QFile f(confPath);
        QFileInfo fi(confPath);
        const bool same = !fi.isSymLink() && f.open(QIODevice::ReadOnly) && f.readAll() == conf;
        f.close();
        if (!same) {
            QFile::remove(confPath);
            QFile out(confPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(conf) != conf.size())
                return QString();
            out.close();
            if (shared) shareWithGroup(confPath, 0664);
        }
    }

    // Everything else comes from the system's root.
    const QDir sys(sysRoot);
    const QFileInfoList entries = sys.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (name == QLatin1String("firebird.conf") || name == QLatin1String("lock")) continue;
        const QString link = root.filePath(name);
        const QFileInfo li(link);
        if (li.isSymLink() && li.symLinkTarget() == e.absoluteFilePath()) continue;
        if (li.exists() || li.isSymLink()) QFile::remove(link);
        QFile::link(e.absoluteFilePath(), link);
    }

    // One lock folder for every process that shares the files; writable by
    // all local users, because the files of the lock manager are shared. In
    // a group-shared folder only the group: setgid, so that every lock file
    // gets the group.
    const QString lockPath = root.filePath(QStringLiteral("lock"));
    if (!QFileInfo::exists(lockPath)) root.mkdir(QStringLiteral("lock"));
    QFileInfo lockInfo(lockPath);
    if (shared) {
        shareWithGroup(lockPath, 02770);
    } else if (lockInfo.isDir() && lockInfo.ownerId() == ::geteuid()) {
        ::chmod(QFile::encodeName(lockPath).constData(), 0777);
    }
    lockInfo.refresh();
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
