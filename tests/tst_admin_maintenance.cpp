#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/FbTestEnv.h"
#include "support/ToolRun.h"

// zqc-admin backup / restore / validate run as the program they are, on a
// server database and on an embedded one.
class TestAdminMaintenance : public QObject {
    Q_OBJECT

    using Outcome = ToolRun;

    static Outcome run(const QStringList& args) {
        return runProgram(QStringLiteral("zqc-admin"), args,
                          withoutDatabaseLogin(QProcessEnvironment::systemEnvironment()));
    }

    static int rows(FbDatabase& db) {
        FbTransaction r(db);
        FbQuery q(r);
        q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM ZQC_IO_OUT"));
        return q.asInt("N");
    }

private slots:
    void backupVerifyRestoreValidate_data() { FbTestEnv::addKindRows(); }
    void backupVerifyRestoreValidate() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            for (int i = 0; i < 25; ++i)
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"), {QString::number(i)});
            w.commit();
        }
        env.db().close();
        const QString fbk = QFileInfo(env.filePath()).path() + QStringLiteral("/cli-") +
                            QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".fbk");
        struct Remove {
            QString f;
            ~Remove() { QFile::remove(f); }
        } removeBackup{fbk};
        const QStringList login{QStringLiteral("--db-user"), QStringLiteral("SYSDBA"), QStringLiteral("--db-password"),
                                FbTestEnv::sysdbaPassword()};
        const QString db = env.connectionString();

        Outcome o = run(QStringList{QStringLiteral("backup"), db, fbk, QStringLiteral("--verify")} + login);
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QVERIFY(o.out.startsWith(QStringLiteral("BackUp\nБаза даних: ") + db + QStringLiteral("\nBackUp файл: ") + fbk));
        QVERIFY2(o.out.contains(QStringLiteral("BackUp перевірено: 3 таблиць, 26 рядків, кількості рядків збігаються")),
                 qPrintable(o.describe()));
        // The temporary database is gone.
        QCOMPARE(QDir(QFileInfo(fbk).path()).entryList({QStringLiteral("zqc-verify-*")}), QStringList());

        o = run(QStringList{QStringLiteral("validate"), db, QStringLiteral("--user"), QStringLiteral("SYSDBA"),
                            QStringLiteral("--password"), FbTestEnv::sysdbaPassword()});
        QVERIFY2(o.exitCode == 0 && o.out.endsWith(QStringLiteral("Перевірка та виправлення БД проведено\n")),
                 qPrintable(o.describe()));
        o = run(QStringList{QStringLiteral("validate"), db, QStringLiteral("--mend")} + login);
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));

        o = run(QStringList{QStringLiteral("restore"), fbk, db} + login);
        QVERIFY2(o.exitCode == 0 && o.out.startsWith(QStringLiteral("Restore\nБаза даних: ") + db), qPrintable(o.describe()));
        env.db().open();
        QCOMPARE(rows(env.db()), 25);

        // Others attached (on the server; an embedded file is held by this
        // process alone): validation and restore are refused.
        if (kind == FbTestEnv::Embedded) return;
        o = run(QStringList{QStringLiteral("validate"), db} + login);
        QCOMPARE(o.exitCode, 3);
        QVERIFY2(o.err.contains(QStringLiteral("Базу даних використовують 1 користувачів.")), qPrintable(o.describe()));
        o = run(QStringList{QStringLiteral("restore"), fbk, db} + login);
        QCOMPARE(o.exitCode, 3);
        env.db().close();
    }

    void errors() {
        Outcome o = run({QStringLiteral("backup")});
        QCOMPARE(o.exitCode, 2);
        o = run({QStringLiteral("restore"), QStringLiteral("/tmp/only-one-argument.fbk")});
        QCOMPARE(o.exitCode, 2);
        o = run({QStringLiteral("validate"), QStringLiteral("db"), QStringLiteral("--bogus")});
        QCOMPARE(o.exitCode, 2);
        // A wrong password: the server's text on standard error, non-zero.
        FbTestEnv env(FbTestEnv::Server);
        env.db().close();
        o = run({QStringLiteral("validate"), env.connectionString(), QStringLiteral("--password"),
                 FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong")});
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.contains(QStringLiteral("Your user name and password are not defined")), qPrintable(o.describe()));
        QVERIFY(!o.err.contains(FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong")));
        // A backup file the server cannot write.
        o = run({QStringLiteral("backup"), env.connectionString(), QStringLiteral("/proc/no-such-folder/x.fbk"),
                 QStringLiteral("--password"), FbTestEnv::sysdbaPassword()});
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.contains(QStringLiteral("В процесі BackUp бази даних ")), qPrintable(o.describe()));
    }
};

QTEST_GUILESS_MAIN(TestAdminMaintenance)
#include "tst_admin_maintenance.moc"
