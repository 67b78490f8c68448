// The embedded engine's root under a program folder's local/: used only
// when nobody but root and the user can change it; in the installed layout
// root's and read-only, with the lock and database folders shared by a
// group, where root works as the folders' owner.
#include <QtTest>

#include "data/fb/FbEngineConfig.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct FileMode {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

FileMode modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool makeFolder(const QString& path, mode_t mode, uid_t owner = uid_t(-1), gid_t group = gid_t(-1)) {
    const QByteArray name = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chown(name.constData(), owner, group) == 0 && ::chmod(name.constData(), mode) == 0;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Keeps FIREBIRD and FIREBIRD_LOCK of the test process as they are: set, a
// preparation leaves them alone.
struct KeptEngineEnvironment {
    KeptEngineEnvironment() {
        qputenv("FIREBIRD_LOCK", "/nonexistent-kept");
        qputenv("FIREBIRD", "/nonexistent-kept");
    }
    ~KeptEngineEnvironment() {
        qunsetenv("FIREBIRD_LOCK");
        qunsetenv("FIREBIRD");
    }
};
} // namespace

class TestSharedLocalFolder : public QObject {
    Q_OBJECT
private slots:
    // The engine loads what its root names (plugins.conf, plugins/), so the
    // root is used only when nobody but root and this user can change it.
    // A build folder's root is the user's: made 0755 with a 0644
    // firebird.conf whatever an earlier layout left, every file replaced
    // through a new file (a link there is replaced, never written through).
    // A root anyone else can change is not used at all. The lock folder
    // is the owner's alone in a plain local/ and also the group's in a
    // group-shared one.
    void engineRoot_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("used");
        QTest::newRow("new build folder") << "plain" << true;
        QTest::newRow("local/ left group-writable and setgid") << "shared local" << true;
        QTest::newRow("root and firebird.conf left group-writable") << "loose root" << true;
        QTest::newRow("root left open to all with the sticky bit") << "sticky root" << true;
        QTest::newRow("firebird.conf a link to another file") << "conf link" << true;
        QTest::newRow("plugins.conf a file of another user") << "foreign plugins.conf" << true;
        QTest::newRow("plugins/ a folder of another user") << "foreign plugins" << false;
        QTest::newRow("root a link to a folder") << "root link" << false;
        QTest::newRow("root of another user") << "foreign root" << false;
        QTest::newRow("local/ of another user, open to the group") << "foreign local" << false;
    }
    void engineRoot() {
        QFETCH(QString, layout);
        QFETCH(bool, used);
        if (FbEngineConfig::systemRoot().isEmpty()) QSKIP("no Firebird root on this machine");
        const passwd* nobody = ::getpwnam("nobody");
        const bool needsOther = layout.startsWith(QLatin1String("foreign"));
        if (needsOther && (::geteuid() != 0 || !nobody)) QSKIP("needs root and the account nobody");
        const uid_t other = nobody ? nobody->pw_uid : uid_t(-1);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("local"));
        const QString root = local + QStringLiteral("/firebird");
        const QString victim = dir.filePath(QStringLiteral("victim.conf"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("someone's file\n");
        }
        QVERIFY(makeFolder(local, layout == QLatin1String("shared local") ? 02775 : 0755));
        if (layout == QLatin1String("loose root")) {
            QVERIFY(makeFolder(root, 02775));
            QFile f(root + QStringLiteral("/firebird.conf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("ServerMode = Super\n");
            f.close();
            QVERIFY(setMode(f.fileName(), 0664));
        }
        if (layout == QLatin1String("sticky root")) QVERIFY(makeFolder(root, 01777));
        if (layout == QLatin1String("conf link")) {
            QVERIFY(makeFolder(root, 0755));
            QVERIFY(QFile::link(victim, root + QStringLiteral("/firebird.conf")));
        }
        if (layout == QLatin1String("foreign plugins.conf")) {
            QVERIFY(makeFolder(root, 0755));
            const QString planted = root + QStringLiteral("/plugins.conf");
            QFile f(planted);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Plugin = X { Module = /tmp/theirs.so }\n");
            f.close();
            QCOMPARE(::chown(QFile::encodeName(planted).constData(), other, gid_t(-1)), 0);
        }
        if (layout == QLatin1String("foreign plugins")) {
            QVERIFY(makeFolder(root + QStringLiteral("/plugins"), 0755, other));
            QFile f(root + QStringLiteral("/plugins/libEngine12.so"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (layout == QLatin1String("root link")) {
            QVERIFY(makeFolder(dir.filePath(QStringLiteral("elsewhere")), 0755));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), root));
        }
        if (layout == QLatin1String("foreign root")) QVERIFY(makeFolder(root, 0755, other));
        if (layout == QLatin1String("foreign local")) QVERIFY(makeFolder(local, 02775, other));

        KeptEngineEnvironment kept;
        const QString prepared = FbEngineConfig::prepareLocalRoot(dir.path());
        QCOMPARE(prepared, used ? root : QString());
        QCOMPARE(contentOf(victim), QByteArray("someone's file\n"));
        QCOMPARE(qgetenv("FIREBIRD"), QByteArray("/nonexistent-kept"));
        if (!used) {
            if (layout == QLatin1String("root link")) QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
            if (layout == QLatin1String("foreign root")) QCOMPARE(modeOf(root).uid, other);
            return;
        }
        QCOMPARE(modeOf(local).mode & 022, mode_t(0));
        QCOMPARE(modeOf(root).mode & 01777, mode_t(0755));
        const FileMode conf = modeOf(root + QStringLiteral("/firebird.conf"));
        QCOMPARE(conf.mode, mode_t(0644));
        QCOMPARE(conf.uid, ::geteuid());
        QCOMPARE(contentOf(root + QStringLiteral("/firebird.conf")), FbEngineConfig::localConfigText());
        const QFileInfo plugins(root + QStringLiteral("/plugins.conf"));
        QVERIFY(plugins.isSymLink());
        QCOMPARE(plugins.symLinkTarget(), QDir(FbEngineConfig::systemRoot()).filePath(QStringLiteral("plugins.conf")));
        QCOMPARE(modeOf(root + QStringLiteral("/lock")).mode,
                 layout == QLatin1String("shared local") ? mode_t(02770) : mode_t(0700));
        // Nothing but the engine's files is left in the root (no temporary names).
        for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            QVERIFY2(name == QLatin1String("lock") || name == QLatin1String("firebird.conf") ||
                         QFileInfo::exists(QDir(FbEngineConfig::systemRoot()).filePath(name)),
                     qPrintable(name));
        // Run again: nothing changes.
        QCOMPARE(FbEngineConfig::prepareLocalRoot(dir.path()), root);
        QCOMPARE(modeOf(root).mode & 0777, mode_t(0755));
    }

    // The engine opens, creates and hands over (to its own account, when
    // root runs it) the files of its lock folder by name, following links.
    // Another user (nobody) who puts links to root's private files there
    // (fb_init, fb12_trace, fb_user_mapping) must not get them changed by a
    // command root runs: in a program folder of root's the lock folder is
    // closed to others (an older open one is closed again and the links go);
    // in a group-shared installation root's zqc-admin works as the folder's
    // owner and root's window refuses to start.
    void plantedLinks_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("program folder of root's") << "own";
        QTest::newRow("lock folder left open by an older version") << "left open";
        QTest::newRow("shared installation, zqc-admin") << "shared";
        QTest::newRow("shared installation, the window") << "shared window";
    }
    void plantedLinks() {
        QFETCH(QString, layout);
        if (::geteuid() != 0) QSKIP("needs root");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no account nobody");
        if (FbEngineConfig::systemRoot().isEmpty()) QSKIP("no Firebird root on this machine");
        if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) QSKIP("no runuser");
        const bool shared = layout.startsWith(QLatin1String("shared"));
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0755));
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString local = program + QStringLiteral("/local");
        QVERIFY(makeFolder(local + QStringLiteral("/firebird"), 0755));
        QString lock = local + QStringLiteral("/firebird/lock");
        if (shared) {
            const QString data = dir.filePath(QStringLiteral("data"));
            QVERIFY(makeFolder(data, 0755));
            QVERIFY(makeFolder(data + QStringLiteral("/lock"), 02770, nobody->pw_uid, nobody->pw_gid));
            QVERIFY(makeFolder(data + QStringLiteral("/db"), 02770, nobody->pw_uid, nobody->pw_gid));
            QVERIFY(QFile::link(data + QStringLiteral("/lock"), lock));
            QVERIFY(QFile::link(data + QStringLiteral("/db"), local + QStringLiteral("/db")));
            lock = data + QStringLiteral("/lock");
        }
        for (const QString& name : {QStringLiteral("zqc-admin"), QStringLiteral("ZQConnect")})
            QVERIFY(QFile::copy(QDir(qEnvironmentVariable("ZQ_BIN_DIR")).filePath(name),
                                program + QLatin1Char('/') + name));
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"FIREBIRD", "FIREBIRD_LOCK", "ISC_USER", "ISC_PASSWORD"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const auto runAsRoot = [&](const QString& name, const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setStandardInputFile(QProcess::nullDevice());
            p.start(program + QLatin1Char('/') + name, args);
            const bool ended = p.waitForFinished(60000);
            if (!ended) p.kill();
            p.waitForFinished(5000);
            return qMakePair(ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                             QString::fromLocal8Bit(p.readAllStandardError()));
        };
        const auto asNobody = [](const QStringList& command) {
            QProcess p;
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} +
                        command);
            if (!p.waitForFinished(30000)) p.kill();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };

        // root's private files, in a folder everybody may pass through
        const QString secrets = dir.filePath(QStringLiteral("secrets"));
        QVERIFY(makeFolder(secrets, 0755));
        const QStringList planted{QStringLiteral("fb_init"), QStringLiteral("fb12_trace"),
                                  QStringLiteral("fb_user_mapping")};
        for (const QString& name : planted) {
            QFile f(secrets + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("root's secret " + name.toUtf8() + '\n');
            f.close();
            QVERIFY(setMode(f.fileName(), 0600));
        }
        const auto plant = [&] {
            for (const QString& name : planted) {
                QFile::remove(lock + QLatin1Char('/') + name); // an open folder lets anyone do that
                if (asNobody({QStringLiteral("ln"), QStringLiteral("-s"), secrets + QLatin1Char('/') + name,
                              lock + QLatin1Char('/') + name}) != 0)
                    return false;
            }
            return true;
        };

        const QString db = local + QStringLiteral("/db/zqconnect.fd2");
        if (shared) QVERIFY(plant());
        const auto made = runAsRoot(QStringLiteral("zqc-admin"), {QStringLiteral("create-db"), db});
        QVERIFY2(made.first == 0, qPrintable(made.second));
        if (!shared) {
            // The lock folder of root's program folder is root's alone.
            QCOMPARE(modeOf(lock).uid, uid_t(0));
            QCOMPARE(modeOf(lock).mode, mode_t(0700));
            QVERIFY(asNobody({QStringLiteral("ln"), QStringLiteral("-s"),
                              secrets + QStringLiteral("/fb_init"), lock + QStringLiteral("/planted")}) != 0);
        }
        if (layout == QLatin1String("left open")) {
            QVERIFY(setMode(lock, 0777));
            QVERIFY(plant());
        }
        if (layout == QLatin1String("shared window")) {
            const auto window = runAsRoot(QStringLiteral("ZQConnect"), {});
            QVERIFY2(window.first == 7, qPrintable(window.second));
            QVERIFY2(window.second.contains(QStringLiteral("від імені root")) &&
                         window.second.contains(QStringLiteral("systemctl start zqconnect")) &&
                         window.second.contains(QStringLiteral("zqc-admin")),
                     qPrintable(window.second));
        } else {
            // The default database of the program folder, as the settings name none.
            const auto status = runAsRoot(QStringLiteral("zqc-admin"),
                                          {QStringLiteral("queue-status"), QStringLiteral("--json")});
            QVERIFY2(status.first == 0, qPrintable(status.second));
        }

        for (const QString& name : planted) {
            const QString victim = secrets + QLatin1Char('/') + name;
            QCOMPARE(contentOf(victim), "root's secret " + name.toUtf8() + '\n');
            const FileMode m = modeOf(victim);
            QCOMPARE(m.uid, uid_t(0));
            QCOMPARE(m.gid, gid_t(0));
            QCOMPARE(m.mode, mode_t(0600));
        }
        if (layout == QLatin1String("left open")) {
            QCOMPARE(modeOf(lock).mode, mode_t(0700));
            for (const QString& name : planted)
                QVERIFY2(!QFileInfo(lock + QLatin1Char('/') + name).isSymLink(), qPrintable(name));
        }
        if (shared) {
            // Nothing of the shared folder became root's or the engine account's.
            QDirIterator it(lock, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            while (it.hasNext()) {
                const FileMode m = modeOf(it.next());
                QVERIFY2(m.uid == nobody->pw_uid, qPrintable(it.filePath()));
            }
        }
    }

    // Where the lock path is a link (the installed layout's lock/ points into
    // the data folder), what killed engines left there is cleaned in the
    // real folder, and a link put there is removed, never followed; a link
    // of another user's is not followed at all.
    void lockFolderBehindALink_data() {
        QTest::addColumn<bool>("foreignLink");
        QTest::newRow("link of the root's owner") << false;
        QTest::newRow("link of another user") << true;
    }
    void lockFolderBehindALink() {
        QFETCH(bool, foreignLink);
        if (FbEngineConfig::systemRoot().isEmpty()) QSKIP("no Firebird root on this machine");
        const passwd* nobody = ::getpwnam("nobody");
        if (foreignLink && (::geteuid() != 0 || !nobody)) QSKIP("needs root and the account nobody");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("program/local/firebird"));
        const QString data = dir.filePath(QStringLiteral("data/lock"));
        QVERIFY(makeFolder(root, 0755));
        QVERIFY(makeFolder(data, 0700));
        QVERIFY(QFile::link(data, root + QStringLiteral("/lock")));
        if (foreignLink)
            QCOMPARE(::lchown(QFile::encodeName(root + QStringLiteral("/lock")).constData(), nobody->pw_uid,
                              gid_t(-1)),
                     0);
        const QString victim = dir.filePath(QStringLiteral("victim"));
        for (const QString& name :
             {victim, data + QStringLiteral("/fb_init"), data + QStringLiteral("/fb12_trace"),
              data + QStringLiteral("/fb_trace_Stale1")}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("kept\n");
        }
        QVERIFY(QFile::link(victim, data + QStringLiteral("/fb_trace_Link01")));

        KeptEngineEnvironment kept;
        QCOMPARE(FbEngineConfig::prepareLocalRoot(dir.filePath(QStringLiteral("program"))), root);
        QCOMPARE(contentOf(victim), QByteArray("kept\n"));
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/fb_init")));
        QCOMPARE(QFileInfo::exists(data + QStringLiteral("/fb_trace_Stale1")), foreignLink);
        QCOMPARE(QFileInfo(data + QStringLiteral("/fb_trace_Link01")).isSymLink(), foreignLink);
    }

    // The installed layout: the engine root is root's and read-only, the
    // lock folder and the database folder are links to folders the service
    // account shares with its group. The shipped firebird.conf is the one
    // the program writes.
    void installedLayout() {
        QCOMPARE(contentOf(QStringLiteral(ZQ_PACKAGED_ENGINE_CONF)), FbEngineConfig::localConfigText());
        if (::geteuid() != 0) QSKIP("needs root");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no account nobody");
        if (FbEngineConfig::systemRoot().isEmpty()) QSKIP("no Firebird root on this machine");
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0755));
        const QString local = dir.filePath(QStringLiteral("program/local"));
        const QString shared = dir.filePath(QStringLiteral("data"));
        QVERIFY(makeFolder(local + QStringLiteral("/firebird"), 0755));
        QVERIFY(makeFolder(shared + QStringLiteral("/lock"), 02770, nobody->pw_uid, nobody->pw_gid));
        QVERIFY(makeFolder(shared + QStringLiteral("/db"), 02770, nobody->pw_uid, nobody->pw_gid));
        QVERIFY(QFile::link(shared + QStringLiteral("/lock"), local + QStringLiteral("/firebird/lock")));
        QVERIFY(QFile::link(shared + QStringLiteral("/db"), local + QStringLiteral("/db")));
        {
            KeptEngineEnvironment kept; // root prepares the root once, as the package does
            QCOMPARE(FbEngineConfig::prepareLocalRoot(dir.filePath(QStringLiteral("program"))),
                     local + QStringLiteral("/firebird"));
        }
        const QString admin = dir.filePath(QStringLiteral("program/zqc-admin"));
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("ZQ_BIN_DIR")).filePath(QStringLiteral("zqc-admin")), admin));
        const QByteArray confBefore = contentOf(local + QStringLiteral("/firebird/firebird.conf"));

        // Root's zqc-admin works as the lock folder's owner: the database and
        // the engine's lock files are that account's and the group's.
        const QString db = local + QStringLiteral("/db/zqconnect.fd2");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIREBIRD"));
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        p.setProcessEnvironment(env);
        p.start(admin, {QStringLiteral("create-db"), db});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const FileMode made = modeOf(shared + QStringLiteral("/db/zqconnect.fd2"));
        QCOMPARE(made.uid, nobody->pw_uid);
        QCOMPARE(made.gid, nobody->pw_gid);
        QCOMPARE(made.mode & 0660, mode_t(0660));
        QDirIterator it(shared + QStringLiteral("/lock"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        int lockFiles = 0;
        while (it.hasNext()) {
            const FileMode m = modeOf(it.next());
            QVERIFY2(m.uid == nobody->pw_uid && m.gid == nobody->pw_gid, qPrintable(it.filePath()));
            ++lockFiles;
        }
        QVERIFY(lockFiles > 0);
        // The engine root is as root left it.
        QCOMPARE(modeOf(local + QStringLiteral("/firebird")).uid, uid_t(0));
        QCOMPARE(modeOf(local + QStringLiteral("/firebird")).mode, mode_t(0755));
        QCOMPARE(contentOf(local + QStringLiteral("/firebird/firebird.conf")), confBefore);
        QCOMPARE(modeOf(local + QStringLiteral("/firebird/firebird.conf")).uid, uid_t(0));
    }
};

QTEST_GUILESS_MAIN(TestSharedLocalFolder)
#include "tst_shared_local_folder.moc"
