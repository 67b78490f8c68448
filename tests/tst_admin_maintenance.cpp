#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "maintenance/DatabaseMaintenance.h"
#include "support/FbTestEnv.h"
#include "support/PageDamage.h"
#include "support/Sanitizer.h"
#include "support/ToolRun.h"

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

    static QStringList sysdbaLogin() {
        return {QStringLiteral("--db-user"), QStringLiteral("SYSDBA"), QStringLiteral("--db-password"),
                FbTestEnv::sysdbaPassword()};
    }

    // A folder of the server's own (user firebird, mode 0770), as a server's
    // databases are kept: a caller other than root cannot even look into it.
    struct ServerFolder {
        QString path = FbTestEnv::uniqueServerPath(QString());
        bool made = false;
        ServerFolder() {
            const passwd* fb = ::getpwnam("firebird");
            made = fb && QDir().mkdir(path) &&
                   ::chown(QFile::encodeName(path).constData(), fb->pw_uid, fb->pw_gid) == 0 &&
                   ::chmod(QFile::encodeName(path).constData(), 0770) == 0;
        }
        ~ServerFolder() { QDir(path).removeRecursively(); }
        QString file(const QString& name) const { return path + QLatin1Char('/') + name; }
        QStringList copies() const {
            return QDir(path).entryList({QStringLiteral("*.restore-*")}, QDir::Files);
        }
    };

    static FbDatabase& serverDatabase(FbDatabase& db, const QString& file) {
        db.setDatabaseName(QStringLiteral("localhost:") + file);
        db.setParams(FbTestEnv::sysdbaParams());
        return db;
    }
    // A server database of `count` rows in table T.
    static void makeServerDatabase(const QString& file, int count) {
        FbDatabase db;
        serverDatabase(db, file).create();
        {
            FbTransaction w(db, FbTransaction::ReadWrite);
            FbQuery q(w);
            q.exec(QStringLiteral("CREATE TABLE T (I INTEGER)"));
            w.commit();
        }
        addServerRows(db, count);
        db.close();
    }
    static void addServerRows(FbDatabase& db, int count) {
        FbTransaction w(db, FbTransaction::ReadWrite);
        FbQuery q(w);
        for (int i = 0; i < count; ++i)
            q.exec(QStringLiteral("INSERT INTO T (I) VALUES (?)"), {i});
        w.commit();
    }
    // The rows of T, or -1 when the database does not open.
    static int serverRows(const QString& file) {
        FbDatabase db;
        try {
            serverDatabase(db, file).open();
            FbTransaction r(db);
            FbQuery q(r);
            q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
            const int n = q.asInt("N");
            q.close();
            r.commit();
            db.close();
            return n;
        } catch (const FbError&) {
            return -1;
        }
    }
    // The folder the server takes a relative name from: where a database
    // made under a relative name lands.
    static QString serverWorkingFolder() {
        FbDatabase db;
        db.setDatabaseName(QStringLiteral("localhost:zqc-probe-") +
                           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".fdb"));
        db.setParams(FbTestEnv::sysdbaParams());
        db.create();
        QString file;
        {
            FbTransaction r(db);
            FbQuery q(r);
            q.exec(QStringLiteral("SELECT MON$DATABASE_NAME AS F FROM MON$DATABASE"));
            file = q.asString("F").trimmed();
            q.close();
            r.commit();
        }
        db.drop();
        return QFileInfo(file).path();
    }
    static ino_t inodeOf(const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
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
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"),
                       {QString::number(i)});
            w.commit();
        }
        env.db().close();
        const QString fbk = QFileInfo(env.filePath()).path() + QStringLiteral("/cli-") +
                            QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".fbk");
        struct Remove {
            QString f;
            ~Remove() { QFile::remove(f); }
        } removeBackup{fbk};
        const QStringList login{QStringLiteral("--db-user"), QStringLiteral("SYSDBA"),
                                QStringLiteral("--db-password"), FbTestEnv::sysdbaPassword()};
        const QString db = env.connectionString();

        Outcome o = run(QStringList{QStringLiteral("backup"), db, fbk, QStringLiteral("--verify")} + login);
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QVERIFY(o.out.startsWith(QStringLiteral("BackUp\nБаза даних: ") + db +
                                 QStringLiteral("\nBackUp файл: ") + fbk));
        QVERIFY2(o.out.contains(
                     QStringLiteral("BackUp перевірено: 3 таблиць, 26 рядків, кількості рядків збігаються")),
                 qPrintable(o.describe()));
        // The temporary database is gone.
        QCOMPARE(QDir(QFileInfo(fbk).path()).entryList({QStringLiteral("zqc-verify-*")}), QStringList());

        o = run(QStringList{QStringLiteral("validate"), db, QStringLiteral("--user"),
                            QStringLiteral("SYSDBA"), QStringLiteral("--password"),
                            FbTestEnv::sysdbaPassword()});
        QVERIFY2(o.exitCode == 0 && o.out.endsWith(QStringLiteral("Перевірка та виправлення БД проведено\n")),
                 qPrintable(o.describe()));
        o = run(QStringList{QStringLiteral("validate"), db, QStringLiteral("--mend")} + login);
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));

        o = run(QStringList{QStringLiteral("restore"), fbk, db} + login);
        QVERIFY2(o.exitCode == 0 && o.out.startsWith(QStringLiteral("Restore\nБаза даних: ") + db),
                 qPrintable(o.describe()));
        env.db().open();
        QCOMPARE(rows(env.db()), 25);

        // Others attached (on the server; an embedded file is held by this
        // process alone): validation and restore are refused.
        if (kind == FbTestEnv::Embedded) return;
        o = run(QStringList{QStringLiteral("validate"), db} + login);
        QCOMPARE(o.exitCode, 3);
        QVERIFY2(o.err.contains(QStringLiteral("Базу даних використовують 1 користувачів.")),
                 qPrintable(o.describe()));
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
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"),
                       {QString::number(i)});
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
        // The engine's own remarks (its question for the next volume of a
        // cut backup) are not shown in English, and no two lines are glued.
        QVERIFY2(!o.out.contains(QStringLiteral("Press return")) &&
                     !o.err.contains(QStringLiteral("Press return")),
                 qPrintable(o.describe()));
        for (const QString& line : (o.out + o.err).split(QLatin1Char('\n')))
            QVERIFY2(line.count(QStringLiteral("ERROR:")) <= 1, qPrintable(line));
        if (cut) {
            QVERIFY2(o.out.contains(QStringLiteral(
                         "\nERROR: Restore не завершено: BackUp файл неповний або пошкоджений.\n")),
                     qPrintable(o.describe()));
        }
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.restore-*")}), QStringList());
        env.db().open();
        QCOMPARE(rows(env.db()), 25);
        env.db().close();
    }

    // A restore through the server never costs a database, whatever the
    // form of the name and whoever calls: root, or an account that cannot
    // even look into the server's folder. A complete restore replaces the
    // database where the caller can do the swap; elsewhere the database
    // stays and the restored one is kept under a new name (exit 5). A
    // failed one leaves every database as it was and no copy.
    // A backup the caller can read is sent to the server; the good one in
    // the server's folder, which the account cannot read, the server reads
    // itself. A bad backup is never left for the server to read: the
    // server's own reading of a cut one writes its question for the next
    // volume into whatever file holds its standard output (another test's
    // database, on this shared server).
    void restoreThroughServerKeepsEveryDatabase_data() {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("backup"); // good, random, cut
        const struct {
            const char* name;
            bool relative, exists;
        } forms[] = {{"absolute", false, true},
                     {"relative", true, true},
                     {"absolute new", false, false},
                     {"relative new", true, false}};
        for (const char* caller : {"root", "nobody"})
            for (const auto& f : forms)
                for (const char* backup : {"good", "random", "cut"})
                    QTest::addRow("%s, %s, %s backup", caller, f.name, backup)
                        << QString::fromLatin1(caller) << f.relative << f.exists
                        << QString::fromLatin1(backup);
    }
    void restoreThroughServerKeepsEveryDatabase() {
        QFETCH(QString, caller);
        QFETCH(bool, relative);
        QFETCH(bool, exists);
        QFETCH(QString, backup);
        if (::geteuid() != 0 || !::getpwnam("nobody")) QSKIP("needs root and the account nobody");
        const ServerFolder folder;
        QVERIFY(folder.made);
        const QString dbFile = folder.file(QStringLiteral("db.fdb"));
        const QString neighbour = folder.file(QStringLiteral("neighbour.fdb"));
        makeServerDatabase(dbFile, 30);
        makeServerDatabase(neighbour, 7);
        const QString good = folder.file(QStringLiteral("good.fbk"));
        QString bad = folder.file(QStringLiteral("bad.fbk"));
        {
            DatabaseMaintenance::Settings settings;
            settings.adminUser = QStringLiteral("SYSDBA");
            settings.adminPassword = FbTestEnv::sysdbaPassword();
            DatabaseMaintenance ops(settings, {});
            QVERIFY(ops.DBBackUpTo(QStringLiteral("localhost:") + dbFile, good));
        }
        {
            FbDatabase db;
            serverDatabase(db, dbFile).open();
            addServerRows(db, 10);
            db.close();
        }
        QTemporaryDir home;
        const passwd* account = ::getpwnam(caller.toLocal8Bit().constData());
        QVERIFY(account);
        QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), account->pw_uid, account->pw_gid), 0);
        if (caller != QLatin1String("root")) bad = home.filePath(QStringLiteral("bad.fbk"));
        if (backup != QLatin1String("good")) {
            QFile in(good), out(bad);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            QByteArray bytes = in.readAll();
            bytes.truncate(bytes.size() / 2);
            if (backup == QLatin1String("random")) {
                bytes.resize(64 * 1024);
                for (char& c : bytes)
                    c = char(QRandomGenerator::global()->bounded(256));
            }
            QCOMPARE(out.write(bytes), bytes.size());
            out.close();
            QCOMPARE(::chown(QFile::encodeName(bad).constData(), account->pw_uid, account->pw_gid), 0);
        }
        const QString file = exists ? dbFile : folder.file(QStringLiteral("new.fdb"));
        const QString name = QStringLiteral("localhost:") +
                             (relative ? QDir(serverWorkingFolder()).relativeFilePath(file) : file);
        QVERIFY(!relative || QFileInfo(name.mid(10)).isRelative());
        const ino_t inode = inodeOf(file);

        QProcessEnvironment env =
            withOwnHome(withoutDatabaseLogin(QProcessEnvironment::systemEnvironment()), home.path());
        env.remove(QStringLiteral("FIREBIRD"));
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        const QStringList args =
            QStringList{QStringLiteral("restore"), backup == QLatin1String("good") ? good : bad, name} +
            sysdbaLogin();
        const ToolRun o = caller == QLatin1String("root")
                              ? runProgram(QStringLiteral("zqc-admin"), args, env)
                              : runProgramAs(caller, QStringLiteral("zqc-admin"), args, env);

        // Every other database as it was.
        QCOMPARE(serverRows(neighbour), 7);
        if (backup != QLatin1String("good")) {
            QVERIFY2(o.exitCode == 1, qPrintable(o.describe()));
            QVERIFY2(o.err.contains(QStringLiteral("В процесі Restore бази даних ")),
                     qPrintable(o.describe()));
            if (backup == QLatin1String("cut"))
                QVERIFY2(o.out.contains(QStringLiteral(
                             "\nERROR: Restore не завершено: BackUp файл неповний або пошкоджений.\n")),
                         qPrintable(o.describe()));
            QCOMPARE(folder.copies(), QStringList());
            if (exists) {
                QCOMPARE(inodeOf(file), inode); // the very same file
                QCOMPARE(serverRows(file), 40);
            } else {
                QVERIFY2(!QFileInfo::exists(file), qPrintable(o.describe()));
            }
            return;
        }
        if (caller == QLatin1String("root")) {
            // Root may change the server's folder: the restored database took the name.
            QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
            QCOMPARE(folder.copies(), QStringList());
            QCOMPARE(serverRows(file), 30);
            return;
        }
        // The caller cannot rename in the server's folder: the database stays,
        // the complete restore is kept under its new name and named.
        QVERIFY2(o.exitCode == 5, qPrintable(o.describe()));
        const QStringList copies = folder.copies();
        QCOMPARE(copies.size(), 1);
        QVERIFY(copies.first().startsWith(QFileInfo(file).fileName() + QStringLiteral(".restore-")));
        QCOMPARE(serverRows(folder.file(copies.first())), 30);
        QVERIFY2(o.out.contains(QStringLiteral("Restore БД проведено у нову базу даних localhost:") +
                                folder.file(copies.first()) + QStringLiteral(", базу даних не замінено")),
                 qPrintable(o.describe()));
        QVERIFY2(o.err.contains(QStringLiteral("залишено без змін")), qPrintable(o.describe()));
        if (exists) {
            QCOMPARE(inodeOf(file), inode);
            QCOMPARE(serverRows(file), 40);
        } else {
            QVERIFY(!QFileInfo::exists(file));
        }
    }

    // A backup this process can read is sent to the server, which never
    // opens it: one in a folder only root may enter restores all the same.
    void restoreSendsTheBackupToTheServer() {
        if (::geteuid() != 0) QSKIP("needs root");
        const ServerFolder folder;
        QVERIFY(folder.made);
        const QString dbFile = folder.file(QStringLiteral("db.fdb"));
        makeServerDatabase(dbFile, 12);
        {
            DatabaseMaintenance::Settings settings;
            settings.adminUser = QStringLiteral("SYSDBA");
            settings.adminPassword = FbTestEnv::sysdbaPassword();
            DatabaseMaintenance ops(settings, {});
            QVERIFY(ops.DBBackUpTo(QStringLiteral("localhost:") + dbFile,
                                   folder.file(QStringLiteral("made.fbk"))));
        }
        const QTemporaryDir own; // root's, mode 0700: the server cannot enter it
        const QString fbk = own.filePath(QStringLiteral("own.fbk"));
        QVERIFY(QFile::copy(folder.file(QStringLiteral("made.fbk")), fbk));
        {
            FbDatabase db;
            serverDatabase(db, dbFile).open();
            addServerRows(db, 8);
            db.close();
        }
        QCOMPARE(serverRows(dbFile), 20);
        const Outcome o =
            run(QStringList{QStringLiteral("restore"), fbk, QStringLiteral("localhost:") + dbFile} +
                sysdbaLogin());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QCOMPARE(serverRows(dbFile), 12);
    }

    // A database so damaged that the engine faults on it (as it attaches
    // and as it validates). validate and validate --mend run the engine in
    // a child: they say the engine crashed and end with 1 themselves. A
    // command that runs the engine in its own process (queue-status) ends
    // by the signal, after one line that names the command, the database
    // and the signal, on standard error and in the day log.
    void engineFaultIsToldAndContained() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close();
        const QString damaged = QFileInfo(env.filePath()).path() + QStringLiteral("/faulting.fdb");
        QVERIFY(QFile::copy(env.filePath(), damaged));
        QVERIFY(PageDamage::faultingRelationsPage(damaged));
        struct Remove {
            QString f;
            ~Remove() { QFile::remove(f); }
        } removeCopy{damaged};
        QTemporaryDir home;
        const QString logFolder = home.filePath(QStringLiteral("share/ZQConnect"));
        QVERIFY(QDir().mkpath(logFolder));
        QProcessEnvironment env2 =
            withOwnHome(withoutDatabaseLogin(QProcessEnvironment::systemEnvironment()), home.path());
        env2.remove(QStringLiteral("FIREBIRD"));
        env2.remove(QStringLiteral("FIREBIRD_LOCK"));

        const struct {
            QStringList args;
            QString during;
        } checks[] = {{{QStringLiteral("validate"), damaged}, QStringLiteral("під час перевірки бази даних")},
                      {{QStringLiteral("validate"), damaged, QStringLiteral("--mend")},
                       QStringLiteral("під час виправлення бази даних")}};
        for (const auto& c : checks) {
            const ToolRun o = runProgram(QStringLiteral("zqc-admin"), c.args, env2);
            QVERIFY2(o.exitCode == 1 && o.signal == 0, qPrintable(o.describe()));
            const QString told = QStringLiteral("ERROR: Рушій бази даних аварійно завершив роботу ") +
                                 c.during +
                                 QStringLiteral(" (сигнал %1)").arg(QLatin1String(kEngineFaultSignal));
            QVERIFY2(o.out.contains(told) && o.err.contains(told), qPrintable(o.describe()));
            QVERIFY2(o.out.endsWith(QStringLiteral("Перевірка та виправлення БД не проведено: помилка\n")),
                     qPrintable(o.describe()));
        }

        const ToolRun o =
            runProgram(QStringLiteral("zqc-admin"), {QStringLiteral("queue-status"), damaged}, env2);
        QCOMPARE(o.exitCode, -1);
        QCOMPARE(o.signal, SIGSEGV);
        const QString line = QStringLiteral("zqc-admin queue-status: аварійне завершення за сигналом SIGSEGV "
                                            "(звернення до недоступної пам'яті), база даних ") +
                             damaged + QStringLiteral(". Найімовірніше, це збій рушія бази даних.");
        QCOMPARE(o.err, line + QLatin1Char('\n'));
        QFile log(logFolder + QStringLiteral("/ZQConnect-") +
                  QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromLocal8Bit(log.readAll());
        // Its own line with the log's stamp: "dd/MM/yyyy hh:mm:ss " and the text.
        static const QRegularExpression stamped(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (.*)\r\n$"));
        const QRegularExpressionMatch m = stamped.match(logged);
        QVERIFY2(m.hasMatch(), qPrintable(logged));
        QCOMPARE(m.captured(1), line);
        QVERIFY(logged.startsWith(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))));
        QCOMPARE(QFileInfo(log.fileName()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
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
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_TIN) VALUES (0, ?)"),
                       {QString::number(i)});
            q.exec(QStringLiteral(
                "SELECT RDB$RELATION_ID AS ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZQC_IO_OUT'"));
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
            QVERIFY2(o.out.contains(QStringLiteral("\nПопередження перевірки (не помилка): ")),
                     qPrintable(o.describe()));
            QVERIFY2(o.out.endsWith(QStringLiteral("Перевірка та виправлення БД проведено\n")),
                     qPrintable(o.describe()));
            QVERIFY2(!o.err.contains(QStringLiteral("зверніться")) &&
                         !o.err.contains(QStringLiteral("ERROR")),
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
        QVERIFY2(o.err.contains(QStringLiteral("Your user name and password are not defined")),
                 qPrintable(o.describe()));
        QVERIFY(!o.err.contains(FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong")));
        // The engine's text and the database's name as they are: no
        // character of them turned into markup or an entity.
        const QString odd = QDir::temp().filePath(QStringLiteral("no <such> & \"folder\"/x.fdb"));
        o = run({QStringLiteral("validate"), odd});
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.contains(QStringLiteral("В процесі перевірки бази даних ") + odd +
                                QStringLiteral(" виникли")),
                 qPrintable(o.describe()));
        QVERIFY2(
            o.err.contains(QStringLiteral("I/O error during \"open\" operation for file \"") + odd + "\""),
            qPrintable(o.describe()));
        QVERIFY2(!o.err.contains(QLatin1String("&quot;")) && !o.err.contains(QLatin1String("&amp;")) &&
                     !o.err.contains(QLatin1String("&lt;")),
                 qPrintable(o.describe()));
        // A backup file the server cannot write.
        o = run({QStringLiteral("backup"), env.connectionString(),
                 QStringLiteral("/proc/no-such-folder/x.fbk"), QStringLiteral("--password"),
                 FbTestEnv::sysdbaPassword()});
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
