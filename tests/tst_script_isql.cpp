/*
 * Checks that ScriptExecutor, and the zqc-admin run-script command, treat a script the way isql-fb
 * does. Each test makes two server databases through FbTestEnv. It runs the script through our
 * code on one and through isql-fb on the other, turns both into string lists with dump and
 * compares them. dump builds on rows, which opens a read-only transaction per query. runIsql
 * starts isql-fb with the SYSDBA login from isqlEnvironment and reads a file that writeFile put
 * into the shared m_dir; that database is closed before the tool runs and reopened before the
 * dump.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/ScriptExecutor.h"
#include "support/FbTestEnv.h"

#include <QProcess>
#include <QStandardPaths>

// The script runner against isql-fb: the same text run by both, each on its
// own server database, must leave the same rows and the same metadata.
namespace {

// Every row of a query, the columns joined by " | ".
QStringList rows(FbDatabase& db, const QString& sql) {
    // Each call starts and commits its own read-only transaction, so none stays open between the
    // many queries dump sends.
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(sql);
    q.open();
    QStringList out;
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.columnCount(); ++i) {
            const QVariant v = q.value(i);
            // NULL becomes the text <null> so it differs from an empty string, and a value that
            // comes back as QByteArray is read as UTF-8 text instead of going through QVariant's
            // own conversion; a row (1, 'a;b') thus becomes "1 | a;b".
            cols << (v.isNull() ? QStringLiteral("<null>")
                                : v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray())
                                                                     : v.toString());
        }
        out << cols.join(QStringLiteral(" | "));
    }
    // The cursor is closed before the commit that ends the transaction.
    q.close();
    tr.commit();
    return out;
}

// What the system tables say about the user's objects, and every row of every
// user table. Names the engine makes up (RDB$123 domains, RDB$PRIMARY5
// indexes, INTEG_7 constraints) are left out: they count across the whole
// database, not per object.
QStringList dump(FbDatabase& db) {
    QStringList out;
    // Each section starts with a "== title" line, so an empty section still shows and a failed
    // compare points at the section that differs.
    const auto add = [&](const QString& title, const QString& sql) {
        out << QStringLiteral("== ") + title;
        out << rows(db, sql);
    };
    add(QStringLiteral("database"), QStringLiteral("select RDB$CHARACTER_SET_NAME from RDB$DATABASE"));
    // User domains only; domains the engine names itself start with RDB$ and are skipped, since
    // their numbers depend on everything created before them.
    add(QStringLiteral("domains"),
        QStringLiteral("select RDB$FIELD_NAME, RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, RDB$FIELD_LENGTH, "
                       "RDB$FIELD_SCALE, RDB$CHARACTER_SET_ID, RDB$NULL_FLAG, RDB$DEFAULT_SOURCE, "
                       "RDB$VALIDATION_SOURCE from RDB$FIELDS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                       "and RDB$FIELD_NAME not starting with 'RDB$' order by 1"));
    add(QStringLiteral("relations"),
        QStringLiteral("select RDB$RELATION_NAME, RDB$VIEW_SOURCE from RDB$RELATIONS "
                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    // A column's domain name is shown only when the user named it; an engine-made RDB$ domain
    // becomes an empty field while its type, length, scale and character set are still compared.
    // Rows sort by table, position, then name.
    add(QStringLiteral("columns"),
        QStringLiteral("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, rf.RDB$FIELD_POSITION, "
                       "iif(rf.RDB$FIELD_SOURCE starting with 'RDB$', '', rf.RDB$FIELD_SOURCE), "
                       "f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, f.RDB$FIELD_SCALE, "
                       "f.RDB$CHARACTER_SET_ID, rf.RDB$NULL_FLAG, rf.RDB$DEFAULT_SOURCE "
                       "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                       "where coalesce(rf.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 3, 2"));
    // Engine-named indexes appear with an empty name, so sorting also on the joined segment list
    // keeps two unnamed indexes of one table in the same order on both sides.
    add(QStringLiteral("indexes"),
        QStringLiteral("select i.RDB$RELATION_NAME, iif(i.RDB$INDEX_NAME starting with 'RDB$', '', "
                       "i.RDB$INDEX_NAME), coalesce(i.RDB$UNIQUE_FLAG, 0), "
                       "(select list(trim(s.RDB$FIELD_NAME)) from RDB$INDEX_SEGMENTS s "
                       "where s.RDB$INDEX_NAME = i.RDB$INDEX_NAME) "
                       "from RDB$INDICES i where coalesce(i.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2, 4"));
    // Constraints are only counted per table and type, because their names are made up by the
    // engine.
    add(QStringLiteral("constraints"),
        QStringLiteral("select RDB$RELATION_NAME, RDB$CONSTRAINT_TYPE, count(*) from RDB$RELATION_CONSTRAINTS "
                       "where RDB$RELATION_NAME not starting with 'RDB$' group by 1, 2 order by 1, 2"));
    add(QStringLiteral("procedures"),
        QStringLiteral("select RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE from RDB$PROCEDURES "
                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    add(QStringLiteral("parameters"),
        QStringLiteral("select p.RDB$PROCEDURE_NAME, p.RDB$PARAMETER_NAME, p.RDB$PARAMETER_TYPE, "
                       "p.RDB$PARAMETER_NUMBER, f.RDB$FIELD_TYPE, f.RDB$FIELD_SCALE from RDB$PROCEDURE_PARAMETERS p "
                       "join RDB$FIELDS f on f.RDB$FIELD_NAME = p.RDB$FIELD_SOURCE "
                       "where coalesce(p.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 3, 4"));
    add(QStringLiteral("triggers"),
        QStringLiteral("select RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
                       "RDB$TRIGGER_INACTIVE, RDB$TRIGGER_SOURCE from RDB$TRIGGERS "
                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    add(QStringLiteral("exceptions"),
        QStringLiteral("select RDB$EXCEPTION_NAME, RDB$MESSAGE from RDB$EXCEPTIONS "
                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    // gen_id(name, 0) reads a generator's current value without moving it; value(0) gives an empty
    // string if no row came back. In the generator test G_T reads 42 on both sides.
    const QStringList generators = rows(db, QStringLiteral("select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS "
                                                           "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    out << QStringLiteral("== generators");
    for (const QString& g : generators)
        out << g + QStringLiteral(" = ") +
                   rows(db, QStringLiteral("select gen_id(%1, 0) from RDB$DATABASE").arg(g)).value(0);
    // Every user relation, views included, has its rows listed; ordering by the first two columns
    // gives both databases the same row order, as for T (N, S).
    const QStringList tables = rows(db, QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                                                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    for (const QString& t : tables) {
        out << QStringLiteral("== rows of ") + t;
        out << rows(db, QStringLiteral("select * from %1 order by 1, 2").arg(t));
    }
    return out;
}

// The SYSDBA login goes into ISC_USER and ISC_PASSWORD, the variables isql reads for a login, so
// no command line carries the password; the rest of the environment is kept.
QProcessEnvironment isqlEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), FbTestEnv::sysdbaPassword());
    return env;
}

// Runs `file` through isql-fb -i; its error output (empty when every
// statement succeeded), or a text saying why it did not run.
QString runIsql(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(isqlEnvironment());
    // -q is put before the caller's arguments, which name the database (or none), -i and the file.
    p.start(QStringLiteral("isql-fb"), QStringList{QStringLiteral("-q")} + args);
    // A start failure is returned as text, which then fails the caller's empty-error compare.
    if (!p.waitForStarted(30000)) return QStringLiteral("isql-fb did not start");
    p.closeWriteChannel(); // everything comes from the -i file
    // A run longer than two minutes is killed and given five more seconds to end, so the QProcess
    // is not destroyed with a live child.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("isql-fb did not finish");
    }
    // Only standard error is returned; standard output is dropped. Trimming turns a lone trailing
    // line break into an empty result.
    return QString::fromUtf8(p.readAllStandardError()).trimmed();
}

// Writes the text as UTF-8, truncating any earlier file of that name, such as the previous data
// row's case.sql. The path comes back even when the open fails, so that failure only shows when
// the file is read.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    return path;
}

} // namespace

// m_dir lives for the whole run and holds the script files and the HOME and XDG folders given to
// zqc-admin.
class TestScriptIsql : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        // Stops the run up front when the temporary folder is unusable or isql-fb is not on the
        // PATH, since every test needs both.
        QVERIFY(m_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty(),
                 "isql-fb is needed (firebird3.0-utils)");
    }

    // Each script runs on a pair of databases that already hold T; after it
    // both must hold the same rows and objects and neither may report an error.
    void sameAsIsql_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("terminators in strings, doubled quotes")
            << "INSERT INTO T VALUES (1, 'a;b');\nINSERT INTO T VALUES (2, 'it''s; ok');\n";
        QTest::newRow("terminator in a double-quoted string")
            << "INSERT INTO T VALUES (3, \"x;y\");\n";
        QTest::newRow("terminator in a block comment")
            << "/* licence; version 1.0\n   more; text */\nINSERT INTO T VALUES (4, 'c');\n";
        QTest::newRow("terminator in line comments")
            << "-- note; here\nINSERT INTO T -- mid; line\nVALUES (5, 'd');\n";
        QTest::newRow("two statements on a line")
            << "INSERT INTO T VALUES (6, 'x'); INSERT INTO T VALUES (7, 'y');\n";
        QTest::newRow("three statements on a line, no blanks")
            << "INSERT INTO T VALUES (8, 'p');INSERT INTO T VALUES (9, 'q');INSERT INTO T VALUES (10, 'r');";
        QTest::newRow("statement over lines, string over lines")
            << "INSERT INTO T\n  VALUES (11,\n 'line one;\n   line two -- kept\n/* kept */');\n";
        QTest::newRow("terminator at the end of a comment line")
            << "INSERT INTO T VALUES (12, 'e') -- trailing;\n;\n/* end; */";
        QTest::newRow("empty statements") << ";;\nINSERT INTO T VALUES (13, 'f');;\n;";
        // The loop inserts for V = 2 and then V = 1, so EXECUTE PROCEDURE P_NESTED 2 leaves rows
        // 102 and 101, each with the string holding both terminators.
        QTest::newRow("SET TERM, procedure with nested BEGIN/END")
            << "SET TERM ^ ;\n"
               "CREATE PROCEDURE P_NESTED (A INTEGER) AS\n"
               "  DECLARE VARIABLE V INTEGER;\n"
               "BEGIN\n"
               "  V = A;\n"
               "  IF (V > 0) THEN\n"
               "  BEGIN\n"
               "    WHILE (V > 0) DO\n"
               "    BEGIN\n"
               "      INSERT INTO T VALUES (100 + :V, 'loop; ^ in a string');\n"
               "      V = V - 1;\n"
               "    END\n"
               "  END\n"
               "END^\n"
               "SET TERM ; ^\n"
               "EXECUTE PROCEDURE P_NESTED 2;\n";
        QTest::newRow("SET TERM inside comments changes nothing")
            << "/* SET TERM ^ ; */\n-- SET TERM ^ ;\nINSERT INTO T VALUES (14, 'g');\n";
        // The trigger turns 'upper' into 'UPPER;', so row 15 shows whether both runs created the
        // trigger before the insert that follows SET TERM ;^ on the same line.
        QTest::newRow("SET TERM without blanks, trigger and statement after it on its line")
            << "SET TERM ^;\n"
               "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\n"
               "BEGIN\n"
               "  IF (NEW.S = 'upper') THEN NEW.S = UPPER(NEW.S) || ';';\n"
               "END^ SET TERM ;^\n"
               "INSERT INTO T VALUES (15, 'upper');\n";
        // SET GENERATOR puts G_T at 41; GEN_ID(G_T, 1) in P_GEN returns 42, which becomes the
        // row's N and the generator's value in the dump.
        QTest::newRow("generator, exception, procedure raising it")
            << "CREATE GENERATOR G_T; SET GENERATOR G_T TO 41;\n"
               "CREATE EXCEPTION E_T 'failed; really';\n"
               "SET TERM !! ;\n"
               "CREATE PROCEDURE P_GEN RETURNS (N INTEGER) AS BEGIN N = GEN_ID(G_T, 1); SUSPEND; END!!\n"
               "SET TERM ; !!\n"
               "INSERT INTO T SELECT N, 'gen' FROM P_GEN;\n";
    }
    void sameAsIsql() {
        QFETCH(QString, script);
        FbTestEnv ours(FbTestEnv::Server);
        FbTestEnv theirs(FbTestEnv::Server);
        // T is created and committed in each database before the script runs, since every data
        // row's script inserts into it.
        for (FbTestEnv* env : {&ours, &theirs}) {
            FbTransaction tr(env->db(), FbTransaction::ReadWrite);
            tr.start();
            FbQuery(tr).exec(QStringLiteral("create table T (N integer, S varchar(200))"));
            tr.commit();
        }

        QStringList failures;
        {
            FbTransaction tr(ours.db(), FbTransaction::ReadWrite);
            // The executor runs on this transaction, and OnError keeps the line number and the
            // message while the third argument goes unused. Leaving the block destroys executor
            // and transaction before anything is read back.
            ScriptExecutor ex(tr);
            ex.OnError = [&](const QString& text, int line, int) { failures << QString::number(line) + ' ' + text; };
            ex.setScript(script);
            ex.execute();
        }
        // theirs is closed while isql-fb works on it and reopened afterwards, so the dump reads
        // what isql committed through a fresh connection.
        theirs.db().close();
        const QString file = writeFile(m_dir, QStringLiteral("case.sql"), script);
        const QString isqlErrors = runIsql({theirs.connectionString(), QStringLiteral("-i"), file});
        theirs.db().open();

        // Errors are checked first: equal dumps would prove little if both sides had failed.
        QCOMPARE(failures, QStringList());
        QCOMPARE(isqlErrors, QString());
        const QStringList mine = dump(ours.db());
        // T is the only user table, so a dump ending on its header means T is empty on our side,
        // and a match with isql would then not show that any statement ran.
        QVERIFY2(mine.last() != QLatin1String("== rows of T"), qPrintable(mine.join('\n'))); // T has rows
        QCOMPARE(mine, dump(theirs.db()));
    }

    // A schema script with domains, tables, a view, procedures, triggers,
    // exceptions, generators and data: zqc-admin run-script and isql-fb -i
    // build the same database.
    void schemaScriptThroughTools() {
        // QFINDTESTDATA yields an empty string when the file is not found.
        const QString script = QFINDTESTDATA("scripts/isql_schema.sql");
        QVERIFY(!script.isEmpty());
        FbTestEnv ours(FbTestEnv::Server);
        FbTestEnv theirs(FbTestEnv::Server);
        // Both databases are closed before the two external tools connect to them.
        ours.db().close();
        theirs.db().close();

        QProcess admin;
        QProcessEnvironment env = isqlEnvironment();
        // HOME and the XDG data and config folders point into m_dir, so anything zqc-admin keeps
        // under them goes to the temporary folder.
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        admin.setProcessEnvironment(env);
        // ZQ_BIN_DIR names the folder holding zqc-admin; its arguments are the connection string
        // and the script path.
        admin.start(QDir(qEnvironmentVariable("ZQ_BIN_DIR")).filePath(QStringLiteral("zqc-admin")),
                    {QStringLiteral("run-script"), ours.connectionString(), script});
        QVERIFY(admin.waitForFinished(120000));
        // Standard output and error are joined so both can be searched and shown on failure.
        const QString adminOut = QString::fromUtf8(admin.readAllStandardOutput() + admin.readAllStandardError());
        QVERIFY2(admin.exitCode() == 0, qPrintable(adminOut));
        // The summary must report zero errors, and no warning line may appear.
        QVERIFY2(adminOut.contains(QStringLiteral("Помилок: 0")), qPrintable(adminOut));
        QVERIFY2(!adminOut.contains(QStringLiteral("Попередження")), qPrintable(adminOut));

        // isql-fb reads the same script file, not a copy.
        const QString isqlErrors = runIsql({theirs.connectionString(), QStringLiteral("-i"), script});
        // isql only warns that dialect 1 calls DATE a TIMESTAMP.
        QVERIFY2(!isqlErrors.contains(QStringLiteral("Statement failed")), qPrintable(isqlErrors));

        ours.db().open();
        theirs.db().open();
        const QStringList mine = dump(ours.db());
        // These spot checks need rows whose strings carry semicolons; they also fail when both
        // databases end up equally empty.
        QVERIFY2(mine.contains(QStringLiteral("== rows of DOC")), qPrintable(mine.join('\n')));
        QVERIFY2(mine.contains(QStringLiteral("1 | Перша; компанія | 1234567890 | 1 | none; yet")), qPrintable(mine.join('\n')));
        QVERIFY2(mine.contains(QStringLiteral("3 | Quoted; in doubles | 3234567890 | 0 | caret; kept")), qPrintable(mine.join('\n')));
        QCOMPARE(mine, dump(theirs.db()));
    }

    // CREATE DATABASE in a script: the new database gets the page size and
    // default character set the statement names, as isql creates it.
    void createDatabaseOptions_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QString>("charset");
        QTest::newRow("page size and character set") << "PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1251" << 16384
                                                     << "WIN1251";
        QTest::newRow("page size with =") << "PAGE_SIZE = 4096 DEFAULT CHARACTER SET UTF8" << 4096 << "UTF8";
        // With no options the expected values are 8192 and NONE, the server defaults this test
        // relies on.
        QTest::newRow("neither: server defaults") << "" << 8192 << "NONE";
    }
    void createDatabaseOptions() {
        QFETCH(QString, options);
        QFETCH(int, pageSize);
        QFETCH(QString, charset);
        // Each script carries its own SYSDBA login inside the CREATE DATABASE statement.
        const QString login = QStringLiteral("USER 'SYSDBA' PASSWORD '%1'").arg(FbTestEnv::sysdbaPassword());
        // Two separate new database paths on the local server, one for each tool.
        const QString oursPath = QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        const QString theirsPath = QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        // The script creates a database and then a table X, whose column shows which character set
        // the new database hands down; with empty options the statement still ends at the
        // semicolon.
        const auto script = [&](const QString& path) {
            return QStringLiteral("CREATE DATABASE '%1' %2 %3;\nCREATE TABLE X (A VARCHAR(10));\n")
                .arg(path, login, options);
        };
        // The executor needs a transaction on an open database to start from, even though the
        // script creates another one.
        FbTestEnv start(FbTestEnv::Server); // the database the executor starts on
        QStringList failures;
        {
            FbTransaction tr(start.db(), FbTransaction::ReadWrite);
            ScriptExecutor ex(tr);
            ex.OnError = [&](const QString& text, int, int) { failures << text; };
            ex.setScript(script(oursPath));
            ex.execute();
            // The executor moved the connection to the new database; the
            // fixture drops its own one.
            start.db().close();
            // The connection is pointed back at the fixture's own database and opened again.
            start.db().setDatabaseName(start.connectionString());
            start.db().open();
        }
        QCOMPARE(failures, QStringList());
        // isql-fb runs in dialect 1 with no database on its command line; lines starting with "Use
        // CONNECT or CREATE DATABASE" are removed, and anything left counts as an error.
        QCOMPARE(runIsql({QStringLiteral("-sqldialect"), QStringLiteral("1"), QStringLiteral("-i"),
                          writeFile(m_dir, QStringLiteral("create.sql"), script(theirsPath))})
                     .remove(QRegularExpression(QStringLiteral("^Use CONNECT or CREATE DATABASE.*$"),
                                                QRegularExpression::MultilineOption))
                     .trimmed(),
                 QString());

        QStringList seen;
        // Each new database is opened as SYSDBA and read for page size, character set, dialect and
        // X's column character set id, then dropped.
        for (const QString& path : {oursPath, theirsPath}) {
            FbDatabase db;
            db.setDatabaseName(path);
            db.setParams(FbTestEnv::sysdbaParams());
            db.open();
            const QStringList r = rows(db, QStringLiteral(
                "select m.MON$PAGE_SIZE, trim(d.RDB$CHARACTER_SET_NAME), m.MON$SQL_DIALECT, "
                "(select f.RDB$CHARACTER_SET_ID from RDB$RELATION_FIELDS rf join RDB$FIELDS f "
                "on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'X') "
                "from MON$DATABASE m cross join RDB$DATABASE d"));
            // value(0) leaves an empty string if the query gave no row, which then fails the
            // prefix check.
            seen << r.value(0);
            db.drop();
        }
        QCOMPARE(seen.at(0), seen.at(1));
        // Only the first two fields are checked against the data row, e.g. "16384 | WIN1251 | ";
        // the dialect and the column character set only have to match between the two databases.
        QVERIFY2(seen.at(0).startsWith(QStringLiteral("%1 | %2 | ").arg(pageSize).arg(charset)),
                 qPrintable(seen.at(0)));
    }
};

QTEST_GUILESS_MAIN(TestScriptIsql)
#include "tst_script_isql.moc"
