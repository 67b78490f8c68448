#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "maintenance/DatabaseMaintenance.h"
#include "support/FbTestEnv.h"
#include "support/PageDamage.h"
#include "support/ToolRun.h"

#include <sys/stat.h>

// zqc-admin backup / restore / validate run as the program they are, on a
// server database and on an embedded one.
class TestAdminMaintenance : public QObject {
    Q_OBJECT

    using Outcome = ToolRun;

    // The commands run with the engine configuration they find themselves,
    // not this process's.
    static Outcome run(const QStringList& args) {
        QProcessEnvironment env = withoutDatabaseLogin(QProcessEnvironment::systemEnvironment());
        env.remove(QStringLiteral("FIREBIRD"));
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        return runProgram(QStringLiteral("zqc-admin"), args, env);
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

    // The command as it was run on a user's machine: a relative database
    // name and a backup that is not one (random bytes, a cut file). The
    // database stays the very same file with every row.
    void failedRestoreOverRelativeName_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("random bytes") << false;
        QTest::newRow("cut backup") << true;
    }
    void failedRestoreOverRelativeName() {
        QFETCH(bool, cut);
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            for (int i = 0; i < 25; ++i)
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"), {QString::number(i)});
            w.commit();
        }
        env.db().close();
        const QString folder = QFileInfo(env.filePath()).path();
        const QString bad = folder + QStringLiteral("/bad.fbk");
        QByteArray bytes;
        if (cut) {
            // Made in this process: only the restore is the command under test.
            const QString good = folder + QStringLiteral("/good.fbk");
            DatabaseMaintenance::Settings settings;
            settings.adminUser = QStringLiteral("SYSDBA");
            settings.adminPassword = FbTestEnv::sysdbaPassword();
            DatabaseMaintenance backup(settings, {});
            QVERIFY(backup.DBBackUpTo(env.filePath(), good));
            QFile in(good);
            QVERIFY(in.open(QIODevice::ReadOnly));
            bytes = in.readAll();
            bytes.truncate(bytes.size() / 2);
        } else {
            bytes.resize(256 * 1024);
            for (char& c : bytes)
                c = char(QRandomGenerator::global()->bounded(256));
        }
        {
            QFile out(bad);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        }
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &before), 0);
        const QString relative = QDir::current().relativeFilePath(env.filePath());
        QVERIFY(QFileInfo(relative).isRelative());

        const Outcome o = run({QStringLiteral("restore"), bad, relative});
        QVERIFY2(o.exitCode == 1, qPrintable(o.describe()));
        QVERIFY2(o.err.contains(QStringLiteral("В процесі Restore бази даних ")), qPrintable(o.describe()));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.restore-*")}), QStringList());
        env.db().open();
        QCOMPARE(rows(env.db()), 25);
        env.db().close();
    }

    // A database with a validation warning (an orphan old record version):
    // validate and --mend succeed with exit 0 and print the warning.
    void validationWarningExitsZero() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        int relation = 0;
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            for (int i = 0; i < 25; ++i)
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"), {QString::number(i)});
            q.exec(QStringLiteral("SELECT RDB$RELATION_ID AS ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZQC_IO_OUT'"));
            relation = q.asInt("ID");
            w.commit();
        }
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_PR_1 = 5"));
            w.commit();
        }
        env.db().close();
        QCOMPARE(PageDamage::orphanBackVersions(env.filePath(), relation), 25);
        for (const QString& mend : {QString(), QStringLiteral("--mend")}) {
            QStringList args{QStringLiteral("validate"), env.filePath()};
            if (!mend.isEmpty()) args << mend;
            const Outcome o = run(args);
            QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
            QVERIFY2(o.out.contains(QStringLiteral("\nПопередження перевірки (не помилка): ")), qPrintable(o.describe()));
            QVERIFY2(o.out.endsWith(QStringLiteral("Перевірка та виправлення БД проведено\n")), qPrintable(o.describe()));
            QVERIFY2(!o.err.contains(QStringLiteral("зверніться")) && !o.err.contains(QStringLiteral("ERROR")),
                     qPrintable(o.describe()));
        }
    }

    void errors() {
        // (without a database a command takes the settings' one: not an error of the line)
        Outcome o = run(
            {QStringLiteral("backup"), QStringLiteral("db"), QStringLiteral("file"), QStringLiteral("more")});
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The in-process engine as the program runs it (SuperClassic, whose
    // garbage collection is cooperative: old record versions stay on disk
    // until a reader comes along).
    QTemporaryDir programFolder;
    QDir(programFolder.path()).mkdir(QStringLiteral("local"));
    FbEngineConfig::prepareLocalRoot(programFolder.path());
    TestAdminMaintenance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_admin_maintenance.moc"
