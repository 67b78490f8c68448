/*
 * Runs update scripts through ScriptRunner and ScriptExecutor against real Firebird databases,
 * then checks two things: the protocol lines the runner emits through logLine, and the database
 * contents read back afterwards. RunFixture holds a test database, a FolderScriptSource over a
 * temporary folder, and a runner over both. Its put helper must write the script and INI set files
 * before run or runSet reads them. The cases cover error levels and the Hand flag, tolerated error
 * phrases, script sets, parameter files, database commands, and connections the server drops.
 * killOtherAttachments causes those drops from a second SYSDBA connection, and several cases run
 * once on a server database and once on an embedded one.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/PackageScriptSource.h"
#include "dbupdate/ScriptExecutor.h"
#include "dbupdate/ScriptRunner.h"
#include "support/FbTestEnv.h"

// A fresh database, a folder of package entries and a runner over both,
// with the protocol lines collected.
class RunFixture {
public:
    // Members are constructed in declaration order, not initializer order. So dir exists before
    // source takes its path, and env exists before runner takes its database; reordering the
    // fields at the bottom would hand source or runner an unbuilt object.
    explicit RunFixture(FbTestEnv::Kind kind = FbTestEnv::Server)
        : env(kind), source(dir.path()), runner(env.db(), source) {
        // The runner itself is the context object, so the connection lives exactly as long as the
        // runner. Every line the runner emits is appended to log for the assertions.
        QObject::connect(&runner, &ScriptRunner::logLine, &runner, [this](const QString& l) { log << l; });
    }

    // Writes bytes as a file in the temporary folder, replacing any file of that name. If the open
    // fails, QVERIFY marks the test failed and returns only from put, so the caller keeps running.
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // One script in a set; returns the errors counted.
    int run(const QString& sql, int errorLevel = 0, int hand = 0) {
        // Both files are rewritten on every call, so repeated runs in one fixture always execute
        // the latest script.
        put(QStringLiteral("s.sql"), sql.toUtf8());
        // The set has one section whose error_level and Hand come from the arguments; for example,
        // run(sql, 1, 0) writes error_level=1 and Hand=0 under [Script1].
        put(QStringLiteral("set.ini"), QStringLiteral("[Script]\nCount=1\n[Script1]\nfile=s.sql\nmsg=Крок\n"
                                                      "error_level=%1\nHand=%2\n")
                                           .arg(errorLevel)
                                           .arg(hand)
                                           .toUtf8());
        return runSet(QStringLiteral("set.ini"));
    }
    // The log and the error count are reset first, so the result covers this run alone. A set that
    // cannot be read returns -1, which keeps it apart from a run that found zero errors.
    int runSet(const QString& setFile) {
        log.clear();
        runner.setErrorCount(0);
        if (!runner.ReadScriptSet(setFile)) return -1;
        runner.RunScripts();
        return runner.errorCount();
    }
    // The first column of a one-row query, read in a transaction of its own.
    QVariant scalar(const QString& sql) {
        // A run can end with the runner's connection closed, for example after a drop, so the
        // database is reopened before reading.
        if (!env.db().connected()) env.db().open();
        // The transaction starts after the run, so it sees everything the runner committed.
        FbTransaction tr(env.db());
        FbQuery q(tr);
        q.prepare(sql);
        q.open();
        // With no row the result is a null QVariant, which converts to 0 or an empty string in the
        // comparisons.
        const QVariant v = q.next() ? q.value(0) : QVariant();
        q.close();
        tr.commit();
        return v;
    }

    FbTestEnv env;
    QTemporaryDir dir;
    FolderScriptSource source;
    ScriptRunner runner;
    QStringList log;
};

// Ends, as SYSDBA on a second connection, every other attachment to the
// database, and waits (bounded) until the server has let them go.
static void killOtherAttachments(const QString& database) {
    // A separate FbDatabase gives its own attachment, which current_connection then excludes from
    // the delete and from the count.
    FbDatabase admin;
    admin.setDatabaseName(database);
    admin.setParams(FbTestEnv::sysdbaParams());
    admin.open();
    FbTransaction tr(admin, FbTransaction::ReadWrite);
    FbQuery q(tr);
    // Deleting rows from MON$ATTACHMENTS is how Firebird ends other attachments. MON$SYSTEM_FLAG =
    // 0 leaves the server's own system attachments alone.
    q.exec(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection "
                          "and MON$SYSTEM_FLAG = 0"));
    tr.commit();
    // Polls at most 100 times with 50 ms pauses, about five seconds in all. If attachments remain
    // after that, the loop just ends without reporting it.
    for (int i = 0; i < 100; ++i) {
        // Each poll uses a fresh transaction because Firebird fixes the monitoring-table snapshot
        // for the life of a transaction; reusing one would keep seeing the first count.
        FbTransaction check(admin);
        FbQuery count(check);
        count.prepare(QStringLiteral("select count(*) N from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> "
                                     "current_connection and MON$SYSTEM_FLAG = 0"));
        count.open();
        const bool gone = count.next() && count.asInt(QStringLiteral("N")) == 0;
        count.close();
        check.commit();
        if (gone) break;
        QThread::msleep(50);
    }
    admin.close();
}

// Each slot builds its own fixture or database, so no case depends on what an earlier one left
// behind.
class TestScriptExecutor : public QObject {
    Q_OBJECT
private slots:
    // Each row: a script that fails once, how it is logged and counted.
    void errorLevels_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("errorLevel");
        QTest::addColumn<int>("hand");
        QTest::addColumn<QString>("prefix"); // of the protocol line after the title
        QTest::addColumn<QString>("phrase"); // somewhere in that line
        QTest::addColumn<int>("errors");
        // The trailing semicolon makes this a terminated statement in the script. The rows further
        // down with one have no terminator and set Hand to 1.
        const QString unknown = QStringLiteral("insert into NO_SUCH_TABLE values (1);");
        QTest::newRow("level 0: warning") << unknown << 0 << 0 << "Попередження: FAILED - "
                                          << "Table unknown" << 0;
        QTest::newRow("level 1: error") << unknown << 1 << 0 << "Помилка! FAILED - "
                                        << "NO_SUCH_TABLE" << 1;
        QTest::newRow("level 2: error") << unknown << 2 << 0 << "Помилка! FAILED - "
                                        << "NO_SUCH_TABLE" << 1;
        QTest::newRow("negative level: warning") << unknown << -1 << 0 << "Попередження: FAILED - "
                                                 << "NO_SUCH" << 0;
        const QString one = QStringLiteral("insert into NO_SUCH_TABLE values (1)");
        // With Hand set to 1 the count follows another rule: level 1 still counts an error, but
        // levels 2 and 0 give a warning whose prefix has no colon.
        QTest::newRow("one statement, level 1: error") << one << 1 << 1 << "Помилка! FAILED - "
                                                       << "Table unknown" << 1;
        QTest::newRow("one statement, level 2: warning") << one << 2 << 1 << "Попередження FAILED - "
                                                         << "Table unknown" << 0;
        QTest::newRow("one statement, level 0: warning") << one << 0 << 1 << "Попередження FAILED - "
                                                         << "Table unknown" << 0;
        // Under Hand=1 a phrase that is otherwise tolerated, such as does not exist, is still
        // counted as an error.
        QTest::newRow("one statement, tolerated phrase still counts")
            << "drop table NO_SUCH_TABLE" << 1 << 1 << "Помилка! FAILED - "
            << "does not exist" << 1;
        // From here on, with Hand=0 and level 1, failures that carry a tolerated phrase are logged
        // with the ignoring prefix and counted as zero errors.
        QTest::newRow("table exists") << "create table A1 (X integer);\ncreate table A1 (Y integer);" << 1
                                      << 0 << "Ігнорування: FAILED - "
                                      << "already exists" << 0;
        QTest::newRow("duplicate key") << "create table A2 (X integer not null primary key);\n"
                                          "insert into A2 values (1);\ninsert into A2 values (1);"
                                       << 1 << 0 << "Ігнорування: FAILED - "
                                       << "violation of PRIMARY or UNIQUE KEY constraint" << 0;
        QTest::newRow("missing index") << "drop index NO_SUCH_INDEX;" << 1 << 0 << "Ігнорування: FAILED - "
                                       << "Index not found" << 0;
        QTest::newRow("missing table") << "drop table NO_SUCH_TABLE;" << 1 << 0 << "Ігнорування: FAILED - "
                                       << "does not exist" << 0;
        QTest::newRow("existing column") << "create table A3 (X integer);\nalter table A3 add X integer;" << 1
                                         << 0 << "Ігнорування: FAILED - "
                                         << "violation of PRIMARY or UNIQUE KEY" << 0;
        // The duplicates only fail when the unique index is committed, and that commit failure is
        // still matched as tolerated.
        QTest::newRow("unique index over duplicates fails at commit")
            << "create table A4 (X integer);\ninsert into A4 values (1);\ninsert into A4 values (1);\n"
               "create unique index UX_A4 on A4 (X);"
            << 1 << 0 << "Ігнорування: FAILED - "
            << "store duplicate value" << 0;
        // The failing explicit commit is the only failure line, since errorLevels expects exactly
        // two lines. So the insert and the create table after it run without error.
        QTest::newRow("explicit commit fails, the next statements run")
            << "create table A6 (X integer);\ninsert into A6 values (1);\ninsert into A6 values (1);\n"
               "commit;\ncreate unique index UX_A6 on A6 (X);\ncommit;\ninsert into A6 values (2);\n"
               "create table A6_NEXT (X integer);"
            << 1 << 0 << "Ігнорування: FAILED - "
            << "store duplicate value" << 0;
        // These failures come from the executor's own parsing, not from the server, and they still
        // obey the error level: counted at level 1, warnings at level 0.
        QTest::newRow("bad set term")
            << "set term;\nselect 1 from RDB$DATABASE;" << 1 << 0 << "Помилка! FAILED - "
            << "Incorrect Set Term" << 1;
        QTest::newRow("bad drop database") << "drop database 'x.fdb';" << 1 << 0 << "Помилка! FAILED - "
                                           << "Incorrect Drop Database" << 1;
        QTest::newRow("too short connect")
            << "connect 'x.fdb' user 'SYSDBA';" << 0 << 0 << "Попередження: FAILED - "
            << "Too few paramters for connect" << 0;
        QTest::newRow("too short create")
            << "create database 'x.fdb' user 'SYSDBA' password;" << 0 << 0 << "Попередження: FAILED - "
            << "Too few paramters for create" << 0;
        QTest::newRow("closer before opener")
            << "create table A5 */ (X integer);" << 1 << 0 << "Помилка! FAILED - "
            << "Error parsing comments" << 1;
    }
    // Each row must produce exactly two lines: the title from msg with two leading spaces, then
    // the single failure line. The phrase is matched without regard to case.
    void errorLevels() {
        QFETCH(QString, script);
        QFETCH(int, errorLevel);
        QFETCH(int, hand);
        QFETCH(QString, prefix);
        QFETCH(QString, phrase);
        QFETCH(int, errors);
        RunFixture f;
        QCOMPARE(f.run(script, errorLevel, hand), errors);
        QCOMPARE(f.log.size(), 2);
        QCOMPARE(f.log.at(0), QStringLiteral("  Крок"));
        QVERIFY2(f.log.at(1).startsWith(prefix), qPrintable(f.log.at(1)));
        QVERIFY2(f.log.at(1).contains(phrase, Qt::CaseInsensitive), qPrintable(f.log.at(1)));
    }

    // Calls ScriptError directly, with no script and no database, so only the classification of
    // the text is tested.
    void toleratedPhrases_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("errorLevel");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("errors");
        // Capital letters still match a tolerated phrase, and even level 3 does not turn a
        // tolerated failure into an error.
        QTest::newRow("capitals") << "FAILED - TABLE X ALREADY EXISTS" << 1
                                  << "Ігнорування: FAILED - TABLE X ALREADY EXISTS" << 0;
        QTest::newRow("second primary key")
            << "FAILED - Attempt to define a second PRIMARY KEY for the same table" << 3
            << "Ігнорування: FAILED - Attempt to define a second PRIMARY KEY for the same table" << 0;
        QTest::newRow("not found, any object")
            << "FAILED - -Generator G not found" << 1 << "Ігнорування: FAILED - -Generator G not found" << 0;
        QTest::newRow("other, level 0") << "FAILED - deadlock" << 0 << "Попередження: FAILED - deadlock" << 0;
        QTest::newRow("other, level 1") << "FAILED - deadlock" << 1 << "Помилка! FAILED - deadlock" << 1;
        // A line break inside the phrase stops the match, so the text is treated as an ordinary
        // error at level 1.
        QTest::newRow("phrase split by a line break")
            << "FAILED - already\nexists" << 1 << "Помилка! FAILED - already\nexists" << 1;
    }
    void toleratedPhrases() {
        QFETCH(QString, text);
        QFETCH(int, errorLevel);
        QFETCH(QString, line);
        QFETCH(int, errors);
        FbDatabase db; // never opened: ScriptError touches no database
        FolderScriptSource source(QDir::tempPath());
        ScriptRunner runner(db, source);
        QStringList log;
        connect(&runner, &ScriptRunner::logLine, this, [&](const QString& l) { log << l; });
        // ScriptError reads the level set here, in place of one taken from a script set; it is
        // called with a line and count of 1.
        runner.setCurrentErrorLevel(errorLevel);
        runner.ScriptError(text, 1, 1);
        QCOMPARE(log, QStringList{line});
        // Only the non-tolerated failure at level 1 raises the count; warnings and ignored lines
        // leave it at 0.
        QCOMPARE(runner.errorCount(), errors);
    }

    // The built-in package's two steps on an empty database, then again:
    // the second time every failure is one of the tolerated ones.
    void builtInPackageTwice() {
        FbTestEnv env(FbTestEnv::Server);
        const PackageScriptSource package(UpdatePackage::builtIn());
        ScriptRunner runner(env.db(), package);
        QStringList log;
        connect(&runner, &ScriptRunner::logLine, this, [&](const QString& l) { log << l; });
        // The log is cleared on each pass but the error count is not, so the check below covers
        // both passes together.
        for (int pass = 1; pass <= 2; ++pass) {
            log.clear();
            for (const QString& set : {QStringLiteral("Ver01_01.ini"), QStringLiteral("Ver01_02.ini")}) {
                QVERIFY(runner.ReadScriptSet(set));
                QCOMPARE(runner.scripts().size(), 1);
                QCOMPARE(runner.scripts().at(0).ScriptMsg, QStringLiteral("Модифікація бази даних"));
                runner.RunScripts();
            }
            // On failure, the whole protocol of the pass is printed as the message.
            QVERIFY2(runner.errorCount() == 0, qPrintable(log.join(QLatin1Char('\n'))));
            const QStringList ignored =
                log.filter(QRegularExpression(QStringLiteral("^Ігнорування: FAILED - ")));
            // On an empty database nothing fails. The second pass repeats the same DDL, and every
            // one of its seven failures must be tolerated.
            QCOMPARE(ignored.size(), pass == 1 ? 0 : 7); // the table, its key, five columns
            // The two lines beyond the ignored ones are the titles, one per set, so no other
            // failure or warning appears.
            QCOMPARE(log.size(), 2 + ignored.size());
        }
        FbTransaction tr(env.db());
        FbQuery q(tr);
        q.prepare(QStringLiteral(
            "select count(*) N from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'ZQC_SET_MAIN'"));
        q.open();
        QVERIFY(q.next());
        // The field count is read only after both passes, so it shows the table as the two sets
        // leave it.
        QCOMPARE(q.asInt(QStringLiteral("N")), 28);
        q.close();
        tr.commit();
    }

    // A script of tables, a procedure in a SET TERM block and data, on the
    // server and embedded; metadata is committed before data uses it.
    void wholeScript_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("server") << int(FbTestEnv::Server);
        QTest::newRow("embedded") << int(FbTestEnv::Embedded);
    }
    void wholeScript() {
        QFETCH(int, kind);
        RunFixture f{FbTestEnv::Kind(kind)};
        // The script mixes a comment, a semicolon inside a string literal, two statements on one
        // line, a SET TERM block, a double-quoted default, RETURNING, a select, GRANT, and a final
        // statement with no terminator.
        const QString script =
            QStringLiteral("/* register */\n"
                           "CREATE TABLE ITEMS (\n"
                           "  ID INTEGER NOT NULL PRIMARY KEY,\n"
                           "  NAME VARCHAR(40),\n"
                           "  CREATED DATE DEFAULT \"NOW\"\n"
                           ");\n"
                           "INSERT INTO ITEMS (ID, NAME) VALUES (1, 'один; два');\n"
                           "INSERT INTO ITEMS (ID, NAME) VALUES (2, 'two'); INSERT INTO ITEMS (ID, NAME) "
                           "VALUES (3, 'same line');\n"
                           "SET TERM ^ ;\n"
                           "CREATE PROCEDURE ADD_ITEM (AID INTEGER, ANAME VARCHAR(40)) AS\n"
                           "DECLARE VARIABLE N INTEGER;\n"
                           "BEGIN\n"
                           "  SELECT COUNT(*) FROM ITEMS INTO :N;\n"
                           "  INSERT INTO ITEMS (ID, NAME) VALUES (:AID, :ANAME || :N);\n"
                           "END^\n"
                           "CREATE PROCEDURE P_RET RETURNS (R INTEGER) AS BEGIN R = 5; END^\n"
                           "SET TERM ; ^\n"
                           "EXECUTE PROCEDURE ADD_ITEM (10, 'n');\n"
                           "EXECUTE PROCEDURE P_RET;\n"
                           "insert into ITEMS (ID, NAME) values (5, 'ret') returning ID;\n"
                           "select count(*) from ITEMS;\n"
                           "GRANT SELECT ON ITEMS TO PUBLIC;\n"
                           "insert into ITEMS (ID, NAME) values (4, 'last')");
        // Zero errors at level 1 and a log holding only the title mean every statement, the
        // unterminated last one included, ran cleanly.
        QCOMPARE(f.run(script, 1), 0);
        QCOMPARE(f.log.size(), 1);
        // IDs 1 to 3 come from the inserts, 10 from ADD_ITEM, 5 from the RETURNING insert, and 4
        // from the final unterminated insert.
        QCOMPARE(f.scalar(QStringLiteral("select list(ID, ',') from (select ID from ITEMS order by ID)"))
                     .toString(),
                 QStringLiteral("1,2,3,4,5,10"));
        QCOMPARE(f.scalar(QStringLiteral("select NAME from ITEMS where ID = 1")).toString(),
                 QStringLiteral("один; два"));
        // When ADD_ITEM runs, ITEMS holds rows 1, 2 and 3, so N is 3 and the name becomes 'n' ||
        // 3, which is n3.
        QCOMPARE(f.scalar(QStringLiteral("select NAME from ITEMS where ID = 10")).toString(),
                 QStringLiteral("n3"));
        // Row 2 gave no CREATED value, so a valid date shows the table's default was applied.
        QVERIFY(f.scalar(QStringLiteral("select CREATED from ITEMS where ID = 2")).toDateTime().isValid());
    }

    // Data statements in a row share a transaction; a metadata statement
    // between them ends it, and so does COMMIT.
    void transactionsFollowTheKind() {
        RunFixture f;
        // current_transaction stores the id of the transaction each insert ran in, and K marks
        // which insert it was.
        QCOMPARE(f.run(QStringLiteral("create table TX (N integer, K integer);\n"
                                      "insert into TX values (current_transaction, 1);\n"
                                      "insert into TX values (current_transaction, 2);\n"
                                      "create table TY (N integer);\n"
                                      "insert into TX values (current_transaction, 3);\n"
                                      "commit;\n"
                                      "insert into TX values (current_transaction, 4);\n"
                                      "insert into TX values (current_transaction, 5);\n"),
                       1),
                 0);
        const auto tx = [&](int k) {
            return f.scalar(QStringLiteral("select N from TX where K = %1").arg(k)).toLongLong();
        };
        // Inserts 1 and 2 share a transaction; the create table ends it, so insert 3 gets a newer
        // one. COMMIT ends that one, and inserts 4 and 5 share the next.
        QCOMPARE(tx(2), tx(1));
        QVERIFY(tx(3) > tx(2));
        QVERIFY(tx(4) > tx(3));
        QCOMPARE(tx(5), tx(4));
    }

    void parameterFiles_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("server") << int(FbTestEnv::Server);
        QTest::newRow("embedded") << int(FbTestEnv::Embedded);
    }
    void parameterFiles() {
        QFETCH(int, kind);
        RunFixture f{FbTestEnv::Kind(kind)};
        // The value contains a zero byte, both quote characters and a byte that is not valid
        // UTF-8, and it must come back unchanged from the blob.
        const QByteArray binary("\x00\x01'\xFF\"", 5);
        const QByteArray text = QStringLiteral("O'Brien \"q\"; -- Назва").toUtf8();
        f.put(QStringLiteral("BODY.PAR"), binary);
        f.put(QStringLiteral("title.par"), text); // entry names compare without regard to case
        // :Body and :title resolve to the files whatever the case, and :TITLE and :title in the
        // update resolve to the same file. :missing and :Missing have no file, and the quoted
        // names in row 3 stay plain text.
        QCOMPARE(
            f.run(QStringLiteral("create table PT (ID integer, BODY blob sub_type 0, TITLE varchar(100));\n"
                                 "insert into PT values (1, :Body, :title);\n"
                                 "insert into PT values (2, :missing, :Missing);\n"
                                 "update PT set TITLE = :TITLE || '!' where ID = 1 and TITLE = :title;\n"
                                 "insert into PT values (3, ':body', ':title');\n"),
                  1),
            0);
        QCOMPARE(f.log.size(), 1);
        QCOMPARE(f.scalar(QStringLiteral("select BODY from PT where ID = 1")).toByteArray(), binary);
        QCOMPARE(f.scalar(QStringLiteral("select TITLE from PT where ID = 1")).toString(),
                 QString::fromUtf8(text) + QLatin1Char('!'));
        // With no file behind it the blob is bound as empty, not null; a null would have given -1.
        QCOMPARE(
            f.scalar(QStringLiteral("select coalesce(octet_length(BODY), -1) from PT where ID = 2")).toInt(),
            0);
        // A null TITLE would give the string null, so this equality with an empty string shows the
        // missing file bound an empty value.
        QCOMPARE(f.scalar(QStringLiteral("select coalesce(TITLE, 'null') from PT where ID = 2")).toString(),
                 QString());
        QCOMPARE(f.scalar(QStringLiteral("select TITLE from PT where ID = 3")).toString(),
                 QStringLiteral(":title"));
    }

    // Missing and empty script files, a Count above the sections, Count 0.
    void scriptSets() {
        RunFixture f;
        f.put(QStringLiteral("empty.sql"), QByteArray());
        f.put(QStringLiteral("ok.sql"), "create table OK1 (X integer);");
        // Section and key names are lowercase or uppercase here, and Count names four scripts
        // where only three sections exist.
        f.put(QStringLiteral("set.ini"), "[script]\ncount=4\nver=2\n"
                                         "[Script1]\nfile=absent.sql\nmsg=Перший\nerror_level=0\n"
                                         "[Script2]\nfile=empty.sql\nmsg=Другий\n"
                                         "[Script3]\nFILE=OK.SQL\nMSG=Третій\n");
        // Three errors: the absent file, counted even at error_level 0; the empty file, treated
        // like an absent one; and Script4, which has no section. Script3 runs cleanly.
        QCOMPARE(f.runSet(QStringLiteral("set.ini")), 3);
        QCOMPARE(f.runner.scripts().size(), 4);
        // Script3 gives no par key and reads as ID.
        QCOMPARE(f.runner.scripts().at(2).ScriptPar, QStringLiteral("ID"));
        // Scripts whose file is missing log no title, only the missing-file line. Script4's line
        // ends with an empty file name because it has no section.
        QCOMPARE(f.log,
                 (QStringList{QStringLiteral("Помилка! Відсутній файл absent.sql"),
                              QStringLiteral("Помилка! Відсутній файл empty.sql"), QStringLiteral("  Третій"),
                              QStringLiteral("Помилка! Відсутній файл ")}));
        QCOMPARE(
            f.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'OK1'"))
                .toInt(),
            1);

        // Count 0 yields no scripts even though a Script1 section exists.
        f.put(QStringLiteral("zero.ini"), "[Script]\nCount=0\n[Script1]\nfile=ok.sql\n");
        QCOMPARE(f.runSet(QStringLiteral("zero.ini")), 0);
        QVERIFY(f.log.isEmpty());
        QVERIFY(f.runner.scripts().isEmpty());

        // An enormous Count is capped at MaxScripts rather than used as given.
        f.put(QStringLiteral("huge.ini"), "[Script]\nCount=2000000000\n");
        QVERIFY(f.runner.ReadScriptSet(QStringLiteral("huge.ini")));
        QCOMPARE(f.runner.scripts().size(), ScriptRunner::MaxScripts);

        // An empty set file and a missing one both fail to read, and the script list is left empty
        // after that failure.
        f.put(QStringLiteral("blank.ini"), QByteArray());
        QCOMPARE(f.runSet(QStringLiteral("blank.ini")), -1);
        QCOMPARE(f.runSet(QStringLiteral("nothere.ini")), -1);
        QVERIFY(f.runner.scripts().isEmpty());
    }

    // An unclosed comment takes the rest of the script, as the server would
    // read it: that text fails with the server's error, nothing is dropped
    // unseen.
    void unclosedComment() {
        RunFixture f;
        // At the default error level 0 the failure is only a warning. The table created before the
        // comment exists, but neither insert runs, so it stays empty.
        QCOMPARE(f.run(QStringLiteral("create table UC (X integer);\n"
                                      "/* never closed\n"
                                      "insert into UC values (1);\n"
                                      "insert into UC values (2);\n")),
                 0);
        QCOMPARE(f.log.size(), 2);
        QVERIFY2(f.log.at(1).startsWith(QStringLiteral("Попередження: FAILED - ")), qPrintable(f.log.at(1)));
        QCOMPARE(f.scalar(QStringLiteral("select count(*) from UC")).toInt(), 0);
    }

    // CREATE DATABASE and CONNECT switch the executor's database; DROP
    // DATABASE drops it, and what follows fails without a connection.
    void databaseCommands_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("server") << int(FbTestEnv::Server);
        QTest::newRow("embedded") << int(FbTestEnv::Embedded);
    }
    void databaseCommands() {
        QFETCH(int, kind);
        FbTestEnv env{FbTestEnv::Kind(kind)};
        QTemporaryDir dir;
        // A server database needs a localhost-prefixed path, while an embedded one is a plain file
        // in the temporary folder.
        const QString second =
            kind == FbTestEnv::Server
                ? QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"))
                : dir.filePath(QStringLiteral("second.fdb"));
        const QString login = QStringLiteral(" USER 'SYSDBA' PASSWORD '%1'").arg(FbTestEnv::sysdbaPassword());
        FbDatabase& db = env.db();
        FbTransaction tr(db, FbTransaction::ReadWrite);
        // The executor works over one transaction with no runner, so failures reach only OnError,
        // recorded here as line/count text.
        ScriptExecutor ex(tr);
        QStringList failures;
        ex.OnError = [&](const QString& text, int line, int count) {
            failures << QStringLiteral("%1/%2 %3").arg(line).arg(count).arg(text);
        };
        // The second database becomes current after CREATE DATABASE, so SECOND_T and its row land
        // there. CONNECT then returns to the first database for the last insert.
        ex.setScript(QStringLiteral("create table FIRST_T (X integer);\n"
                                    "CREATE DATABASE '%1'%2 PAGE_SIZE 8192;\n"
                                    "create table SECOND_T (X integer);\n"
                                    "insert into SECOND_T values (7);\n"
                                    "CONNECT '%3'%2;\n"
                                    "insert into FIRST_T values (1);\n")
                         .arg(second, login, env.connectionString()));
        ex.execute();
        QCOMPARE(failures, QStringList());
        // The database object passed in through the transaction is the one that was switched, and
        // it ends on the first connection string.
        QCOMPARE(db.databaseName(), env.connectionString());
        {
            // Reading through a separate connection shows that SECOND_T and its row were committed
            // in the second database.
            FbDatabase other;
            other.setDatabaseName(second);
            other.setParams(FbTestEnv::sysdbaParams());
            other.open();
            FbTransaction otr(other);
            FbQuery q(otr);
            q.prepare(QStringLiteral("select X from SECOND_T"));
            q.open();
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 7);
            q.close();
            otr.commit();
            other.close();
        }

        // After DROP DATABASE, the fourth of five statements fails for want of a connection. The
        // bare CONNECT fails as too short, and db is left closed.
        ex.setScript(
            QStringLiteral("CONNECT '%1'%2 ROLE NONE;\ninsert into SECOND_T values (8);\nDROP DATABASE;\n"
                           "insert into SECOND_T values (9);\nCONNECT '%1';\n")
                .arg(second, login));
        ex.execute();
        QVERIFY(!db.connected());
        QCOMPARE(failures.size(), 2);
        // 4/5 is the fourth statement of five, as OnError reports it.
        QVERIFY2(failures.at(0).startsWith(QStringLiteral("4/5 FAILED - ")), qPrintable(failures.at(0)));
        QVERIFY2(failures.at(1).startsWith(QStringLiteral("5/5 FAILED - Too few paramters for connect")),
                 qPrintable(failures.at(1)));
        // Only for an embedded database is the file visible here, and it must be gone.
        if (kind == FbTestEnv::Embedded) QVERIFY(!QFile::exists(second));
        FbDatabase gone;
        gone.setDatabaseName(second);
        gone.setParams(FbTestEnv::sysdbaParams());
        // Opening the dropped database must throw FbError on either kind.
        QVERIFY_THROWS_EXCEPTION(FbError, gone.open());

        // Leave the fixture's database as it was given, open.
        db.setDatabaseName(env.connectionString());
        db.open();
    }

    // The server drops the runner's connection in the middle of a script
    // (pending events run every 200 statements; the second time, a timer
    // ends the connection): the failure is logged, the script's work is
    // rolled back, the run counts one error, and the next script opens a new
    // connection and runs.
    void connectionDroppedMidScript() {
        RunFixture f;
        QString first = QStringLiteral("create table DROPPED (X integer);\n");
        // Six hundred inserts give the runner three chances, at every 200th statement, to process
        // pending events and so fire the timer.
        for (int i = 0; i < 600; ++i)
            first += QStringLiteral("insert into DROPPED values (%1);\n").arg(i);
        f.put(QStringLiteral("first.sql"), first.toUtf8());
        f.put(QStringLiteral("second.sql"),
              "create table AFTER_DROP (X integer);\ninsert into AFTER_DROP values (1);");
        f.put(QStringLiteral("set.ini"), "[Script]\nCount=2\n[Script1]\nfile=first.sql\nmsg=Перший\n"
                                         "[Script2]\nfile=second.sql\nmsg=Другий\nerror_level=1\n");
        // kills counts the inner timer's firings; exactly one drop is expected.
        int kills = 0;
        // The first timer fires as the run begins, the second inside the script.
        QTimer::singleShot(0, this, [&] {
            QTimer::singleShot(0, this, [&] {
                killOtherAttachments(f.env.connectionString());
                ++kills;
            });
        });
        const int errors = f.runSet(QStringLiteral("set.ini"));
        QCOMPARE(kills, 1);
        QVERIFY2(errors == 1, qPrintable(f.log.join(QLatin1Char('\n'))));
        // Four lines: the first title, a warning for the failed statement at the default level 0,
        // the internal-error line for the lost connection, and the second title.
        QCOMPARE(f.log.size(), 4);
        QCOMPARE(f.log.at(0), QStringLiteral("  Перший"));
        QVERIFY2(f.log.at(1).startsWith(QStringLiteral("Попередження: FAILED - ")), qPrintable(f.log.at(1)));
        QVERIFY2(f.log.at(2).startsWith(QStringLiteral("Внутрішня помилка поновлення бази даних! Опис: ")),
                 qPrintable(f.log.at(2)));
        QCOMPARE(f.log.at(3), QStringLiteral("  Другий"));
        // The second script must have reconnected, and the connection stays open afterwards.
        QVERIFY(f.env.db().connected());
        QCOMPARE(f.scalar(QStringLiteral("select count(*) from AFTER_DROP")).toInt(), 1);
        QCOMPARE(
            f.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'DROPPED'"))
                .toInt(),
            1); // committed before the inserts began
        // None of the 600 inserts survives, because they were rolled back with the dropped
        // connection.
        QCOMPARE(f.scalar(QStringLiteral("select count(*) from DROPPED")).toInt(), 0);
    }

    // The connection is gone before a script starts: that script counts one
    // error, the next one reconnects.
    void connectionDroppedBetweenScripts() {
        RunFixture f;
        f.put(QStringLiteral("one.sql"), "create table ONE_T (X integer);");
        f.put(QStringLiteral("two.sql"), "create table TWO_T (X integer);");
        f.put(QStringLiteral("set.ini"), "[Script]\nCount=2\n[Script1]\nfile=one.sql\nmsg=1\n"
                                         "[Script2]\nfile=two.sql\nmsg=2\nHand=1\n");
        // The set is read before the kill, so only running the first script meets the dead
        // connection.
        QVERIFY(f.runner.ReadScriptSet(QStringLiteral("set.ini")));
        // With the attachment ended before any script runs, the first script fails at once, counts
        // one error, and logs the internal-error line second.
        killOtherAttachments(f.env.connectionString());
        f.runner.RunScripts();
        QCOMPARE(f.runner.errorCount(), 1);
        QCOMPARE(f.log.size(), 3);
        QVERIFY2(f.log.at(1).startsWith(QStringLiteral("Внутрішня помилка поновлення бази даних! Опис: ")),
                 qPrintable(f.log.at(1)));
        // TWO_T exists, so the second script opened a new connection and ran.
        QCOMPARE(
            f.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'TWO_T'"))
                .toInt(),
            1);
    }
};

// Runs with a QCoreApplication and no GUI; its event loop drives the timers in
// connectionDroppedMidScript. The moc include is needed because the Q_OBJECT class lives in this
// .cpp file.
QTEST_GUILESS_MAIN(TestScriptExecutor)
#include "tst_script_executor.moc"
