// A program folder whose local/ is shared by a group, as the installed
// package makes it: files the program and the embedded engine create there
// stay usable by the group, and root works there as the folder's owner.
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
} // namespace

class TestSharedLocalFolder : public QObject {
    Q_OBJECT
private slots:
    // In the build tree (a plain local/) the lock folder stays open to all
    // local users; in a group-shared local/ the engine root, its
    // configuration and the lock folder are the group's.
    void engineRootModes_data() {
        QTest::addColumn<bool>("shared");
        QTest::newRow("plain local folder") << false;
        QTest::newRow("group-shared local folder") << true;
    }
    void engineRootModes() {
        QFETCH(bool, shared);
        if (FbEngineConfig::systemRoot().isEmpty()) QSKIP("no Firebird root on this machine");
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(setMode(local, shared ? 02775 : 0755));
        QCOMPARE(FbEngineConfig::isGroupShared(local), shared);
        // The process environment must not be touched by this test.
        qputenv("FIREBIRD_LOCK", "/nonexistent-kept");
        qputenv("FIREBIRD", "/nonexistent-kept");
        const QString root = FbEngineConfig::prepareLocalRoot(dir.path());
        QCOMPARE(root, QDir(local).filePath(QStringLiteral("firebird")));
        if (shared) {
            QCOMPARE(modeOf(root).mode, mode_t(02775));
            QCOMPARE(modeOf(root + QStringLiteral("/firebird.conf")).mode, mode_t(0664));
            QCOMPARE(modeOf(root + QStringLiteral("/lock")).mode, mode_t(02770));
        } else {
            QCOMPARE(modeOf(root + QStringLiteral("/lock")).mode, mode_t(0777));
        }
        // Run again: nothing changes back.
        QCOMPARE(FbEngineConfig::prepareLocalRoot(dir.path()), root);
        QCOMPARE(modeOf(root + QStringLiteral("/lock")).mode, shared ? mode_t(02770) : mode_t(0777));
        qunsetenv("FIREBIRD_LOCK");
        qunsetenv("FIREBIRD");
    }

    // zqc-admin started by root on a program folder whose local/ belongs to
    // another account works as that account: the database and the engine's
    // files it leaves behind are that account's and the group's, never
    // root's or the "firebird" account's.
    void rootWorksAsTheFolderOwner() {
        if (::geteuid() != 0) QSKIP("needs root");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no account nobody");
        const uid_t owner = nobody->pw_uid;
        const gid_t group = nobody->pw_gid;
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0755));
        const QString admin = dir.filePath(QStringLiteral("zqc-admin"));
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("ZQ_BIN_DIR")).filePath(QStringLiteral("zqc-admin")),
                            admin));
        const QString local = dir.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(local + QStringLiteral("/db")));
        for (const QString& d : {local, local + QStringLiteral("/db")}) {
            QVERIFY(::chown(QFile::encodeName(d).constData(), owner, group) == 0);
            QVERIFY(setMode(d, 02775));
        }
        const QString db = local + QStringLiteral("/db/zqconnect.fd2");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIREBIRD"));
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        p.setProcessEnvironment(env);
        p.start(admin, {QStringLiteral("create-db"), db});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        const FileMode made = modeOf(db);
        QCOMPARE(made.uid, owner);
        QCOMPARE(made.gid, group);
        QCOMPARE(made.mode & 0660, mode_t(0660));
        QCOMPARE(modeOf(local + QStringLiteral("/firebird/lock")).uid, owner);
        QDirIterator it(local, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const FileMode m = modeOf(path);
            if (QFileInfo(path).isSymLink()) continue; // links into the system's Firebird root
            QVERIFY2(m.uid == owner && m.gid == group, qPrintable(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedLocalFolder)
#include "tst_shared_local_folder.moc"
