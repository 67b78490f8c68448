/*
 * Exercises the Firebird service wrapper against a local server and an embedded engine: version
 * queries, backup and restore with their progress lines, repair modes, error texts, and the child
 * process that runs embedded actions. Each test builds an FbServiceManager from the loaded client,
 * a host (empty for embedded) and SYSDBA credentials, then calls an action with a callback that
 * collects the lines it reports. Failures arrive as FbError, and the tests match its text.
 * Databases are closed before a service works on their files, and files made on the server are
 * removed by a guard when a test ends. Data-driven tests check how engine output is split into
 * lines and how a dying child becomes an error.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbServiceManager.h"
#include "data/fb/FbTransaction.h"
#include "support/FbTestEnv.h"

namespace {
// Each call builds a fresh manager for localhost, so a test that runs several actions keeps one in
// a local variable.
FbServiceManager serverServices() {
    return FbServiceManager(FbClient::load(), QStringLiteral("localhost"), QStringLiteral("SYSDBA"),
                            FbTestEnv::sysdbaPassword());
}

// Removes server-side files the test made (they belong to the firebird user).
struct FileGuard {
    // Paths are listed even when the action may never create them; removing a missing file only
    // makes QFile::remove return false.
    QStringList files;
    // Runs on every way out of the slot, including a failed QVERIFY or QFAIL, which return early.
    ~FileGuard() {
        for (const QString& f : files)
            QFile::remove(f);
    }
};
} // namespace

class TestFbServices : public QObject {
    Q_OBJECT
private slots:
    void serverVersion() {
        const QString v = serverServices().serverVersion();
        QVERIFY2(v.contains(QStringLiteral("Firebird 3.0")), qPrintable(v));
        // An empty host and an empty password select the embedded engine, which must report the
        // same version family as the server.
        FbServiceManager embedded(FbClient::load(), QString(), QStringLiteral("SYSDBA"), QString());
        QVERIFY(embedded.serverVersion().contains(QStringLiteral("Firebird 3.0")));
    }

    void backupRestoreValidate() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_DATA) VALUES (0, ?)"),
                   {QByteArray(70000, 'z')});
            w.commit();
        }
        // The test's own attachment is closed before the services back up the file.
        env.db().close();
        FileGuard guard;
        const QString fbk = FbTestEnv::uniqueServerPath(QStringLiteral(".fbk"));
        const QString restored = FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        guard.files << fbk << restored;
        FbServiceManager svc = serverServices();

        QStringList lines;
        // The empty braces give default backup options; each progress line reaches the callback,
        // and the last one must be the closing message.
        svc.backup(env.filePath(), fbk, {}, [&](const QString& l) { lines << l; });
        QVERIFY(QFileInfo::exists(fbk));
        QVERIFY(lines.size() > 20);
        QVERIFY2(lines.last().contains(QStringLiteral("closing file, committing, and finishing")),
                 qPrintable(lines.last()));

        lines.clear();
        FbServiceManager::RestoreOptions ro;
        // Without replace, the restore must create a new file, so the second call below, with the
        // same target, must fail.
        ro.replace = false;
        svc.restore(fbk, restored, ro, [&](const QString& l) { lines << l; });
        QVERIFY(lines.size() > 20);
        QVERIFY(QFileInfo::exists(restored));
        // Restoring again without replace fails with the server's text.
        QStringList ignored;
        try {
            svc.restore(fbk, restored, ro, [&](const QString& l) { ignored << l; });
            QFAIL("restore over an existing file without replace succeeded");
        } catch (const FbError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("already exists")), qPrintable(e.text()));
        }

        {
            FbDatabase db;
            // The "localhost:" prefix opens the restored file through the server, whose user owns
            // it.
            db.setDatabaseName(QStringLiteral("localhost:") + restored);
            db.setParams(FbTestEnv::sysdbaParams());
            db.open();
            FbTransaction r(db);
            FbQuery q(r);
            // One row brings back both the 70000-byte blob and the row count of ZQC_UP_DB, so a
            // single fetch checks data and schema after the restore.
            q.exec(QStringLiteral("SELECT MO_DATA, (SELECT COUNT(*) FROM ZQC_UP_DB) AS V FROM ZQC_IO_OUT"));
            QCOMPARE(q.blob("MO_DATA"), QByteArray(70000, 'z'));
            QCOMPARE(q.asInt("V"), 1);
        }

        FbServiceManager::RepairOptions validate;
        validate.ignoreChecksum = true;
        lines.clear();
        svc.repair(restored, validate, [&](const QString& l) { lines << l; });
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n')))); // a clean database: no lines

        FbServiceManager::RepairOptions check;
        check.readOnlyValidation = true;
        // Runs with an empty callback; only the absence of an exception is checked here and for
        // sweep and mend below.
        svc.repair(restored, check, {});

        FbServiceManager::RepairOptions sweep;
        sweep.mode = FbServiceManager::RepairMode::Sweep;
        svc.repair(restored, sweep, {});
        FbServiceManager::RepairOptions mend;
        mend.mode = FbServiceManager::RepairMode::Mend;
        svc.repair(restored, mend, {});
    }

    void errors() {
        FbServiceManager svc = serverServices();
        const QString missingFbk = FbTestEnv::uniqueServerPath(QStringLiteral(".fbk"));
        const QString target = FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        // The guard holds the target only, because the failing restore is the only call that could
        // leave a file behind.
        FileGuard guard{{target}};
        try {
            svc.restore(missingFbk, target, {}, {});
            QFAIL("restore of a missing backup succeeded");
        } catch (const FbError& e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("cannot open backup file ") + missingFbk),
                     qPrintable(e.text()));
            // The text must carry both the first error and the engine's closing summary, not just
            // one message.
            QVERIFY(e.text().contains(QStringLiteral("Exiting before completion due to errors")));
        }
        try {
            // A fresh unique path that names no file, so the server reports the missing file.
            svc.repair(FbTestEnv::uniqueServerPath(QStringLiteral(".fdb")), {}, {});
            QFAIL("validation of a missing database succeeded");
        } catch (const FbError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("No such file or directory")), qPrintable(e.text()));
        }
        FbServiceManager wrong(FbClient::load(), QStringLiteral("localhost"), QStringLiteral("SYSDBA"),
                               FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong"));
        try {
            wrong.serverVersion();
            QFAIL("a wrong password was accepted");
        } catch (const FbError& e) {
            QVERIFY(e.text().startsWith(QStringLiteral("Your user name and password are not defined")));
        }
    }

    void embeddedBackup() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close();
        // The backup goes into the folder of the embedded test database, not a server path, so no
        // FileGuard is needed.
        const QString fbk = QFileInfo(env.filePath()).path() + QStringLiteral("/e.fbk");
        FbServiceManager svc(FbClient::load(), QString(), QStringLiteral("SYSDBA"), QString());
        int lines = 0;
        svc.backup(env.filePath(), fbk, {}, [&](const QString&) { ++lines; });
        QVERIFY(lines > 0);
        QVERIFY(QFileInfo(fbk).size() > 0);
        FbServiceManager::RestoreOptions ro;
        // With verbose off the restore reports nothing, so the counter must stay at 0.
        ro.verbose = false;
        lines = 0;
        // Restores onto the file the backup came from; reopening it afterwards checks that it is
        // still usable.
        svc.restore(fbk, env.filePath(), ro, [&](const QString&) { ++lines; });
        QCOMPARE(lines, 0);
        env.db().open();
    }

    // Embedded actions in a child process (as the window runs them): the
    // same lines and errors as in-process, and a child that dies is a
    // failure of the action, never of the caller.
    void embeddedActionsInChild() {
        QVERIFY(!FbServiceManager::embeddedServiceHelper().isEmpty()); // the test support names zqc-admin
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close();
        const QString fbk = QFileInfo(env.filePath()).path() + QStringLiteral("/c.fbk");
        FbServiceManager svc(FbClient::load(), QString(), QStringLiteral("SYSDBA"), QString());
        QStringList lines;
        svc.backup(env.filePath(), fbk, {}, [&](const QString& l) { lines << l; });
        QVERIFY(lines.size() > 20);
        QVERIFY2(lines.last().contains(QStringLiteral("closing file, committing, and finishing")),
                 qPrintable(lines.last()));
        // Texts outside ASCII and the engine's error code come through whole.
        const QString missing = QFileInfo(env.filePath()).path() + QStringLiteral("/немає.fbk");
        // Keeps the engine's error code from the child run so it can be compared with an
        // in-process run.
        long inChild = 0;
        try {
            svc.restore(missing, env.filePath(), {}, {});
            QFAIL("restore of a missing backup succeeded");
        } catch (const FbError& e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("cannot open backup file ") + missing), qPrintable(e.text()));
            inChild = e.iscCode();
        }
        const QString helper = FbServiceManager::embeddedServiceHelper();
        // An empty helper makes the next restore run in this process; the same missing file must
        // give the same code.
        FbServiceManager::setEmbeddedServiceHelper(QString());
        try {
            svc.restore(missing, env.filePath(), {}, {});
            QFAIL("restore of a missing backup succeeded");
        } catch (const FbError& e) {
            QCOMPARE(inChild, e.iscCode());
        }
        // Put back so that later tests again run embedded actions through the child.
        FbServiceManager::setEmbeddedServiceHelper(helper);
        env.db().open(); // the database is as it was
    }

    // What the engine writes itself in the child, as protocol lines.
    void engineRemarks_data() {
        // Cases: the prompt the engine prints when a backup volume ends early becomes one fixed
        // line, a prompt repeated twice still gives one line, CRLF and blank lines split and trim,
        // and whitespace-only output gives no lines.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("cut backup")
            << QByteArray(
                   "Done with volume #0, \"/tmp/a b.fbk\"\tPress return to reopen that file, or type a new\n"
                   "\tname followed by return to open a different file.  Name: \n\nERROR: Backup incomplete")
            << QStringList{QStringLiteral("Файл BackUp /tmp/a b.fbk закінчився раніше, ніж очікувалося."),
                           QStringLiteral("ERROR: Backup incomplete")};
        QTest::newRow("asked twice")
            << QByteArray("Done with volume #0, \"x.fbk\" Press return to reopen that file, "
                          "or type a new name followed by return to open a different file. "
                          "Name: Done with volume #0, \"x.fbk\" Press return to reopen that "
                          "file, or type a new name followed by return to open a different "
                          "file. Name: ")
            << QStringList{QStringLiteral("Файл BackUp x.fbk закінчився раніше, ніж очікувалося.")};
        QTest::newRow("lines kept apart")
            << QByteArray("one\r\ntwo\n\n  three  ")
            << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        QTest::newRow("nothing") << QByteArray("\n \n") << QStringList();
    }
    void engineRemarks() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, lines);
        QCOMPARE(FbServiceManager::engineRemarks(output), lines);
    }

    void embeddedChildThatDies_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("error");
        // "TGluZSAx" is "Line 1"
        QTest::newRow("crash before the end")
            << QByteArray("echo 'L TGluZSAx'; kill -SEGV $$") << false
            << QStringLiteral("Рушій бази даних аварійно завершив роботу під час "
                              "перевірки бази даних (сигнал SIGSEGV)");
        QTest::newRow("crash after the end")
            << QByteArray("echo 'L TGluZSAx'; echo OK; kill -SEGV $$") << true << QString();
        QTest::newRow("exit without a word")
            << QByteArray("echo 'L TGluZSAx'; echo oops >&2; exit 3") << false
            << QStringLiteral("завершився з кодом 3, не закінчивши роботу: oops");
        QTest::newRow("killed") << QByteArray("echo 'L TGluZSAx'; kill -KILL $$") << false
                                << QStringLiteral("(сигнал SIGKILL)");
        QTest::newRow("not a program")
            << QByteArray() << false << QStringLiteral("Не вдалося запустити процес обслуговування");
    }
    void embeddedChildThatDies() {
        QFETCH(QByteArray, script);
        QFETCH(bool, succeeds);
        QFETCH(QString, error);
        QTemporaryDir dir;
        StandInServiceHelper standIn(script);
        FbServiceManager svc(FbClient::load(), QString(), QStringLiteral("SYSDBA"), QString());
        QStringList lines;
        try {
            svc.repair(dir.filePath(QStringLiteral("x.fdb")), {}, [&](const QString& l) { lines << l; });
            // Reached only if repair returned, which is right only for rows marked as succeeding.
            QVERIFY2(succeeds, "a dead child was taken for a finished action");
        } catch (const FbError& e) {
            QVERIFY2(!succeeds, qPrintable(e.text()));
            // Only a fragment is matched, so the rows can give just the signal name or the stderr
            // tail.
            QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        }
        // With an empty script no program runs, so no line can arrive and the check is skipped.
        if (!script.isEmpty()) QCOMPARE(lines, QStringList{QStringLiteral("Line 1")});
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFbServices)
#include "tst_fb_services.moc"
