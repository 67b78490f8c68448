/*
 * Runs the zqc-admin program as a child process against one server database and checks its exit
 * codes, stdout and stderr lines, protocol files, and the version rows left in the database.
 * initTestCase creates the database and cleanupTestCase drops it. The slots share that database,
 * and Qt Test runs them in declaration order, so each slot after updateDb expects the four version
 * rows 1.0 to 1.3 that updateDb writes. Each child gets its own home folder and the SYSDBA login
 * through ISC_USER and ISC_PASSWORD. versions() reads the rows over a fresh connection each time,
 * so every check sees what the child committed.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "support/FbTestEnv.h"
#include "support/ToolRun.h"
#include "support/UpdateFixtures.h"

using VersionRows = QList<std::pair<int, int>>;

using Outcome = ToolRun;

// zqc-admin update-db and run-script, run as the program they are, against
// a server database.
class TestAdminUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir m_home; // HOME and XDG folders of the child: its protocol files land here
    QString m_database;   // server-side path of the database the tests share

    // The shared database, reached through the server on this machine as host:path.
    QString connection() const { return QStringLiteral("localhost:") + m_database; }

    // Every child run gets the same environment: the system one with HOME and XDG pointed at
    // m_home, plus the SYSDBA login. wrongPassword relies on a --password argument taking
    // precedence over this ISC_PASSWORD.
    Outcome run(const QStringList& args) {
        QProcessEnvironment env = withOwnHome(QProcessEnvironment::systemEnvironment(), m_home.path());
        env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        env.insert(QStringLiteral("ISC_PASSWORD"), FbTestEnv::sysdbaPassword());
        return runProgram(QStringLiteral("zqc-admin"), args, env, 120000);
    }

    // Opens a separate SYSDBA connection, reads the rows through the fixture helper and closes
    // again, so no connection stays open between child runs.
    VersionRows versions() {
        FbDatabase db;
        db.setDatabaseName(connection());
        db.setParams(FbTestEnv::sysdbaParams());
        const VersionRows rows = UpdateFixtures::versionRows(db);
        db.close();
        return rows;
    }

    // Writes sql into a file under m_home and returns its path. An empty sql gives a zero-byte
    // file, which runScriptFileProblems uses.
    QString script(const QString& name, const QByteArray& sql) {
        const QString path = m_home.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(sql);
        return path;
    }

private slots:
    void initTestCase() {
        // Fails early, with the path in the message, when the built program is not there to run.
        QVERIFY2(QFileInfo(programPath(QStringLiteral("zqc-admin"))).isExecutable(), qPrintable(programPath(QStringLiteral("zqc-admin"))));
        QVERIFY(m_home.isValid());
        // A fresh server path from the test environment; create-db must then build it at version
        // 1.0 only.
        m_database = FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        const Outcome o = run({QStringLiteral("create-db"), connection()});
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        // A freshly created database holds the single row 1.0, the starting point updateDb builds
        // on.
        QCOMPARE(versions(), (VersionRows{{1, 0}}));
    }

    void cleanupTestCase() {
        // There is nothing to drop when initTestCase failed before choosing a path.
        if (m_database.isEmpty()) return;
        FbDatabase db;
        db.setDatabaseName(connection());
        db.setParams(FbTestEnv::sysdbaParams());
        // A failed open or drop only warns, so cleanup never turns a passing run into a failure.
        try {
            db.open();
            db.drop();
        } catch (const FbError& e) {
            qWarning("test database %s not dropped: %s", qPrintable(m_database), e.what());
        }
    }

    void updateDb() {
        const Outcome o = run({QStringLiteral("update-db"), connection()});
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        // Each step adds one row, so a single run takes the database from 1.0 through 1.1 and 1.2
        // to 1.3.
        QCOMPARE(versions(), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
        const QStringList lines = o.out.split(QLatin1Char('\n'));
        // Whole stdout lines are compared, so any extra text on these lines would fail the test.
        QVERIFY(lines.contains(QStringLiteral("Запис версії бази даних 1.003")));
        QVERIFY(lines.contains(QStringLiteral("Поновлення бази даних проведено")));
        QVERIFY(lines.contains(QStringLiteral("Версія бази даних: 1.003")));
        // the protocol file in the child's own data folder
        const QString logFolder = m_home.filePath(QStringLiteral("share/ZQConnect/Log"));
        // Exactly one protocol file is expected, which holds because this is the first update-db
        // run with this home folder.
        const QStringList files = QDir(logFolder).entryList({QStringLiteral("UP-*.txt")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(lines.contains(QStringLiteral("Протокол: ") + QDir(logFolder).filePath(files.first())));
        // Private, whatever the umask (this test's is the usual 022).
        QCOMPARE(int(QFileInfo(QDir(logFolder).filePath(files.first())).permissions()) & 0x0077, 0);
        // 0x0077 covers the group and other bits of the Qt permission flags, so both the file and
        // its folder must be owner-only.
        QCOMPARE(int(QFileInfo(logFolder).permissions()) & 0x0077, 0);
    }

    // At the newest version nothing is checked: no step runs, no row is added.
    void updateDbAgain() {
        const Outcome o = run({QStringLiteral("update-db"), connection()});
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QVERIFY(!o.out.contains(QStringLiteral("Поновлення бази даних до версії")));
        QVERIFY(o.out.contains(QStringLiteral("Версія бази даних: 1.003")));
        QCOMPARE(versions(), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    }

    // Rows run in this order against the shared database. The last row's CREATE of RS_T0 fails
    // only because the "good script" row already made that table.
    void runScript_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("level"); // empty: the default
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("line"); // a line of stdout starting with this
        // The first statement succeeds and the second names a column that does not exist, so the
        // run fails after some work is done.
        const QByteArray bad("CREATE TABLE RS_T1 (A INTEGER);\nSELECT NO_SUCH_COLUMN FROM RDB$DATABASE;\n");
        QTest::newRow("good script")
            << QByteArray("CREATE TABLE RS_T0 (A INTEGER);\nINSERT INTO RS_T0 VALUES (1);\n") << "" << true
            << "  rs.sql";
        QTest::newRow("failure at level 1") << bad << "1" << false << "Помилка! FAILED - ";
        QTest::newRow("failure by default") << bad << "" << false << "Помилка! FAILED - ";
        // At level 0 the same failure is reported as a warning, and the exit code is 0.
        QTest::newRow("failure at level 0") << bad << "0" << true << "Попередження: FAILED - ";
        QTest::newRow("repeated table is tolerated")
            << QByteArray("CREATE TABLE RS_T0 (A INTEGER);\n") << "1" << true << "Ігнорування: FAILED - ";
    }
    void runScript() {
        QFETCH(QByteArray, sql);
        QFETCH(QString, level);
        QFETCH(bool, succeeds);
        QFETCH(QString, line);
        QStringList args{QStringLiteral("run-script"), connection(), script(QStringLiteral("rs.sql"), sql)};
        // An empty level leaves --error-level off, so the rows with "" test the program's default,
        // which behaves like level 1.
        if (!level.isEmpty()) args << QStringLiteral("--error-level") << level;
        const Outcome o = run(args);
        // A negative exit code fails the check even in rows that expect failure, so only a normal
        // nonzero exit counts as failing.
        QVERIFY2((o.exitCode == 0) == succeeds && o.exitCode >= 0, qPrintable(o.describe()));
        bool found = false;
        // Only the start of a line is matched, so the text after the prefix, such as the server's
        // message, may vary.
        for (const QString& l : o.out.split(QLatin1Char('\n')))
            found = found || l.startsWith(line);
        QVERIFY2(found, qPrintable(o.describe()));
    }

    // A script file that cannot be run: nothing reaches the database, and the
    // message and exit code say which case it is.
    void runScriptFileProblems_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << true << 65 << "Файл скрипта порожній, нічого не виконано: ";
        QTest::newRow("missing") << false << 66 << "Файл скрипта не знайдено: ";
    }
    void runScriptFileProblems() {
        QFETCH(bool, exists);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The empty case writes a zero-byte file; the missing case only builds a path that is
        // never created.
        const QString file = exists ? script(QStringLiteral("empty.sql"), QByteArray())
                                    : m_home.filePath(QStringLiteral("no-such-script.sql"));
        const Outcome o = run({QStringLiteral("run-script"), connection(), file});
        QVERIFY2(o.exitCode == exitCode, qPrintable(o.describe()));
        // stderr must hold exactly the message followed by the file path, with nothing more.
        QCOMPARE(o.err.trimmed(), message + file);
        QVERIFY2(!o.out.contains(QStringLiteral("Відсутній файл")), qPrintable(o.describe()));
        // The version rows are still the four from updateDb, so nothing reached the database.
        QCOMPARE(versions(), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    }

    void wrongPassword_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("update-db") << "update-db";
        QTest::newRow("run-script") << "run-script";
    }
    void wrongPassword() {
        QFETCH(QString, command);
        const QString wrong = QStringLiteral("Not-The-Password-7");
        // run-script needs a script argument after the connection; update-db takes none.
        QStringList args{command, connection()};
        if (command == QLatin1String("run-script"))
            args << script(QStringLiteral("pw.sql"), "CREATE TABLE RS_PW (A INTEGER);\n");
        // The wrong password goes on the command line while ISC_PASSWORD still holds the right
        // one, so the open fails only if --password wins.
        args << QStringLiteral("--password") << wrong;
        const Outcome o = run(args);
        QVERIFY2(o.exitCode > 0, qPrintable(o.describe()));
        QVERIFY2(o.err.contains(QStringLiteral("Не вдалося відкрити базу даних")), qPrintable(o.describe()));
        QVERIFY2(o.err.contains(QStringLiteral("password")),
                 qPrintable(o.describe())); // the server's own text
        // The rejected password must appear in neither output stream.
        QVERIFY(!o.out.contains(wrong) && !o.err.contains(wrong));
        QCOMPARE(versions(), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    }
};

QTEST_GUILESS_MAIN(TestAdminUpdate)
#include "tst_admin_update.moc"
