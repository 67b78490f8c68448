#include "data/fb/FbEngineConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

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
    QDir root(rootPath);
    if (!root.exists() && !local.mkpath(QStringLiteral("firebird"))) return QString();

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
    // all local users, because the files of the lock manager are shared.
    const QString lockPath = root.filePath(QStringLiteral("lock"));
    if (!QFileInfo::exists(lockPath)) root.mkdir(QStringLiteral("lock"));
    QFileInfo lockInfo(lockPath);
    if (lockInfo.isDir() && lockInfo.ownerId() == ::geteuid())
        ::chmod(QFile::encodeName(lockPath).constData(), 0777);
    lockInfo.refresh();
    const bool lockUsable = lockInfo.isDir() && lockInfo.isWritable() && lockInfo.isExecutable();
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
