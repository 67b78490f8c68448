/*
 * Unit tests for script handling that need no server. split, lineNumbers and
 * lineNumbersOfSharedLines run ScriptParser over text and check each statement's text, kind and
 * line range. commands, createDatabaseOptions and parameters call ScriptStatement::classify on a
 * single statement's text and check its kind, argument, login, page size, character set and
 * rewritten SQL. The rest cover IniText lookups, ScriptSource::decodeText, a folder-based source
 * and the built-in update package. describe turns a statement list into "KIND:text" strings so
 * each split case is one list compare.
 */
#include <QtTest>

#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/IniText.h"
#include "dbupdate/PackageScriptSource.h"
#include "dbupdate/ScriptParser.h"
#include "dbupdate/ScriptSource.h"
#include "dbupdate/ScriptStatement.h"

#include <QStringEncoder>

// Statements as "KIND:text" with the text's line breaks shown as "|".
static QStringList describe(const QList<ScriptStatement>& statements) {
    // Indexed directly by st.kind, so these names must stay in the order of the enum's numeric
    // values.
    static const char* const kinds[] = {"EMPTY",  "INVALID", "TERM",     "CONNECT", "CREATEDB",
                                        "DROPDB", "COMMIT",  "ROLLBACK", "META",    "DATA", "CLIENT"};
    QStringList out;
    for (const ScriptStatement& st : statements) {
        QString text = st.text;
        // Only \n is replaced, so a \r left in the text stays visible, as in the Windows line
        // break case.
        text.replace(QLatin1Char('\n'), QLatin1Char('|'));
        out << QString::fromLatin1(kinds[st.kind]) + QLatin1Char(':') + text;
    }
    return out;
}

class TestScriptParser : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two statements, blank lines skipped")
            << "create table A (X integer);\n\n\ninsert into A values (1);\n"
            << QStringList{"META:create table A (X integer)", "DATA:insert into A values (1)"};
        // Blanks before and after a statement are dropped, while tabs, line breaks and indentation
        // inside it stay as written.
        QTest::newRow("text kept as written, blanks around it dropped")
            << "  create table A (\n\t X integer\n  );  " << QStringList{"META:create table A (|\t X integer|  )"};
        QTest::newRow("two statements on a line")
            << "insert into A values (1); insert into A values (2);\ninsert into A values (3);"
            << QStringList{"DATA:insert into A values (1)", "DATA:insert into A values (2)",
                           "DATA:insert into A values (3)"};
        QTest::newRow("three statements on a line, no blanks")
            << "insert into A values (1);delete from A;update A set X = 2;"
            << QStringList{"DATA:insert into A values (1)", "DATA:delete from A", "DATA:update A set X = 2"};
        QTest::newRow("statement ends inside a line, the next goes on over lines")
            << "drop table A; create table A (\nX integer);"
            << QStringList{"META:drop table A", "META:create table A (|X integer)"};
        // A comment after the last terminator forms no statement of its own.
        QTest::newRow("comment after the terminator is no statement") << "drop table A; -- old table\n"
                                                                     << QStringList{"META:drop table A"};
        // A terminator alone on a line ends the statement before it, and the empty statement after
        // it is dropped.
        QTest::newRow("terminator on its own line") << "update A set X = 1\n;\n;\n"
                                                    << QStringList{"DATA:update A set X = 1"};
        // The \r inside a statement stays in its text, while the one right after a terminator is
        // dropped with the other blanks.
        QTest::newRow("windows line breaks")
            << "insert into A values (1);\r\ninsert into A\r\nvalues (2);\r\n"
            << QStringList{"DATA:insert into A values (1)", "DATA:insert into A\r|values (2)"};
        QTest::newRow("terminators in strings")
            << "insert into A values ('a;b', 'it''s; x');\ninsert into A values (\"c;d\");"
            << QStringList{"DATA:insert into A values ('a;b', 'it''s; x')", "DATA:insert into A values (\"c;d\")"};
        QTest::newRow("string over lines kept exactly")
            << "insert into A values ('one;\n   two ');" << QStringList{"DATA:insert into A values ('one;|   two ')"};
        QTest::newRow("terminator in a block comment")
            << "/* a; b */ insert into A values (1);" << QStringList{"DATA:/* a; b */ insert into A values (1)"};
        QTest::newRow("header comment with terminators")
            << "/*\n * Licence; see the file.\n */\nCREATE TABLE B (Y integer);"
            << QStringList{"META:/*| * Licence; see the file.| */|CREATE TABLE B (Y integer)"};
        QTest::newRow("terminator in a line comment")
            << "-- first; second\nalter table A add Z integer;"
            << QStringList{"META:-- first; second|alter table A add Z integer"};
        QTest::newRow("terminator at the end of a comment line")
            << "insert into A -- the table;\nvalues (1);"
            << QStringList{"DATA:insert into A -- the table;|values (1)"};
        // A comment after a terminator starts the next statement's text; its apostrophe opens no
        // string, or the second insert would be swallowed.
        QTest::newRow("quote in a comment opens no string")
            << "insert into A values (1); -- it's\ninsert into A values (2);"
            << QStringList{"DATA:insert into A values (1)", "DATA:-- it's|insert into A values (2)"};
        QTest::newRow("comment marks in a string are text")
            << "insert into A values ('/*'); insert into A values ('--');"
            << QStringList{"DATA:insert into A values ('/*')", "DATA:insert into A values ('--')"};
        // A statement made only of a comment is kept as EMPTY, unlike one made only of blanks,
        // which is dropped.
        QTest::newRow("comment-only statement is empty")
            << "/* nothing */;\ncommit;" << QStringList{"EMPTY:/* nothing */", "COMMIT:commit"};
        // The SET TERM text loses the old terminator; the procedure ends only at the caret, so its
        // semicolons and nested END stay inside its text.
        QTest::newRow("caret terminator and procedure body with nested BEGIN/END")
            << "SET TERM ^ ;\n"
               "CREATE PROCEDURE P1 AS\n"
               "DECLARE VARIABLE V INTEGER;\n"
               "BEGIN\n"
               "  IF (1 = 1) THEN BEGIN V = 1; END\n"
               "END^\n"
               "SET TERM ; ^\n"
               "insert into A values (1);"
            << QStringList{"TERM:SET TERM ^",
                           "META:CREATE PROCEDURE P1 AS|DECLARE VARIABLE V INTEGER;|BEGIN|"
                           "  IF (1 = 1) THEN BEGIN V = 1; END|END",
                           "TERM:SET TERM ;", "DATA:insert into A values (1)"};
        // SET TERM ;^ without blanks still ends at the caret, and the caret inside the string does
        // not end the procedure.
        QTest::newRow("caret in a string of the body")
            << "SET TERM ^;\nCREATE PROCEDURE P2 AS BEGIN EXCEPTION E 'a^b'; END^ SET TERM ;^ commit;"
            << QStringList{"TERM:SET TERM ^", "META:CREATE PROCEDURE P2 AS BEGIN EXCEPTION E 'a^b'; END",
                           "TERM:SET TERM ;", "COMMIT:commit"};
        QTest::newRow("SET TERM inside comments changes nothing")
            << "/* SET TERM ^ ; */\n-- SET TERM ^ ;\ninsert into A values (1);"
            << QStringList{"DATA:/* SET TERM ^ ; */|-- SET TERM ^ ;|insert into A values (1)"};
        QTest::newRow("slash terminator skips comment marks")
            << "set term / ;\n/* a comment */ select 1\nfrom RDB$DATABASE /* tail */ /\nselect 2 from "
               "RDB$DATABASE/"
            << QStringList{"TERM:set term /", "DATA:/* a comment */ select 1|from RDB$DATABASE /* tail */",
                           "DATA:select 2 from RDB$DATABASE"};
        // The same holds for *, a character that appears in both comment marks.
        QTest::newRow("star terminator skips comment marks")
            << "set term * ;\n/* note */ insert into A values (1) *\n"
            << QStringList{"TERM:set term *", "DATA:/* note */ insert into A values (1)"};
        // A two-character terminator ends statements only outside strings.
        QTest::newRow("two-character terminator")
            << "set term !! ;\nselect 1 from RDB$DATABASE!!select '!!' from RDB$DATABASE!!"
            << QStringList{"TERM:set term !!", "DATA:select 1 from RDB$DATABASE",
                           "DATA:select '!!' from RDB$DATABASE"};
        // Text after the last terminator is still returned as a statement.
        QTest::newRow("text without terminator at the end")
            << "insert into A values (1);\ninsert into A values (2)"
            << QStringList{"DATA:insert into A values (1)", "DATA:insert into A values (2)"};
        QTest::newRow("closed comments at the end are no statement")
            << "insert into A values (1);\n/* end */ -- of script" << QStringList{"DATA:insert into A values (1)"};
        // An unclosed comment runs to the end of the script, taking the later terminators and
        // statements into one statement that keeps its final semicolon.
        QTest::newRow("unclosed comment takes the rest of the script")
            << "/* open comment\ncreate table C (X integer);\ninsert into A values (1);"
            << QStringList{"DATA:/* open comment|create table C (X integer);|insert into A values (1);"};
        // An unclosed string does the same: the rest of the script becomes one statement, final
        // semicolon included.
        QTest::newRow("unclosed string takes the rest of the script")
            << "insert into A values ('x);\ninsert into A values (2);"
            << QStringList{"DATA:insert into A values ('x);|insert into A values (2);"};
        QTest::newRow("closer before opener")
            << "create table D */ (X integer);" << QStringList{"INVALID:create table D */ (X integer)"};
        QTest::newRow("closer inside a string is text")
            << "select '*/' from RDB$DATABASE;" << QStringList{"DATA:select '*/' from RDB$DATABASE"};
        // Runs of terminators, with or without blanks between them, give no statements.
        QTest::newRow("empty statements") << ";;\n ; insert into A values (1);;" << QStringList{"DATA:insert into A values (1)"};
        // A script of only blanks and line breaks gives an empty list.
        QTest::newRow("empty script") << "\n  \n" << QStringList{};
    }
    void split() {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        // split is static and returns every statement at once.
        QCOMPARE(describe(ScriptParser::split(script)), expected);
    }

    void lineNumbers() {
        // Six lines: the empty first line, three for the create, an empty one, and the insert.
        const QString script =
            QStringLiteral("\ncreate table A (\n X integer\n);\n\ninsert into A values (1)");
        ScriptParser parser(script);
        QCOMPARE(parser.lineCount(), 6);
        ScriptStatement st;
        QVERIFY(parser.next(st));
        QCOMPARE(st.firstLine, 2);
        QCOMPARE(st.lastLine, 4);
        QVERIFY(st.terminated);
        QVERIFY(parser.next(st));
        QCOMPARE(st.firstLine, 6);
        QCOMPARE(st.lastLine, 6);
        // The insert has no terminator, so terminated is false, and the next call to next returns
        // false.
        QVERIFY(!st.terminated);
        QVERIFY(!parser.next(st));
    }

    // Each statement counts from the line where its text starts, also when
    // it shares a line or starts with a comment.
    void lineNumbersOfSharedLines() {
        ScriptParser parser(QStringLiteral("a;\r\n  b; c;\n\n/* x\n */ d\n;\n'e\n';"));
        QCOMPARE(parser.lineCount(), 8);
        QList<QPair<int, int>> lines;
        ScriptStatement st;
        while (parser.next(st))
            lines.append({st.firstLine, st.lastLine});
        QCOMPARE(lines, (QList<QPair<int, int>>{{1, 1}, {2, 2}, {2, 2}, {4, 6}, {7, 8}}));
    }

    void commands_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail"); // argument, or error for Invalid
        QTest::addColumn<QString>("login");  // user/password/role
        // A login of "//" means user, password and role all came out empty.
        QTest::newRow("set term") << "SET TERM ^" << int(ScriptStatement::SetTerm) << "^"
                                  << "//";
        QTest::newRow("set term any case") << "set Term !!" << int(ScriptStatement::SetTerm) << "!!"
                                           << "//";
        // SET TERM needs exactly one word after it, and none or two make it INVALID. Inside split
        // the old terminator is cut off first, which is why "SET TERM ^ ;" works in a script but
        // not here.
        QTest::newRow("set term without word")
            << "SET TERM" << int(ScriptStatement::Invalid) << "Incorrect Set Term"
            << "//";
        QTest::newRow("set term with two words")
            << "SET TERM ^ ;" << int(ScriptStatement::Invalid) << "Incorrect Set Term"
            << "//";
        QTest::newRow("connect") << "CONNECT 'localhost:/db/a.fdb' USER 'SYSDBA' PASSWORD 'pw'"
                                 << int(ScriptStatement::Connect) << "localhost:/db/a.fdb"
                                 << "SYSDBA/pw/";
        // The path may be in double quotes, user and password may go unquoted, and the parts may
        // span lines.
        QTest::newRow("connect with role over lines")
            << "connect \"/db/a.fdb\"\nuser BOB password secret\nrole R1" << int(ScriptStatement::Connect)
            << "/db/a.fdb"
            << "BOB/secret/R1";
        // Error texts are compared exactly as the classifier writes them.
        QTest::newRow("connect too short") << "CONNECT '/db/a.fdb' USER 'SYSDBA' PASSWORD"
                                           << int(ScriptStatement::Invalid) << "Too few paramters for connect"
                                           << "//";
        QTest::newRow("create database")
            << "CREATE DATABASE '/db/n.fdb' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE 8192"
            << int(ScriptStatement::CreateDatabase) << "/db/n.fdb"
            << "SYSDBA/pw/";
        QTest::newRow("create database too short")
            << "create database '/db/n.fdb' user 'SYSDBA' password" << int(ScriptStatement::Invalid)
            << "Too few paramters for create"
            << "//";
        // DROP DATABASE takes no name; one after it makes the statement INVALID.
        QTest::newRow("drop database") << "DROP DATABASE" << int(ScriptStatement::DropDatabase) << ""
                                       << "//";
        QTest::newRow("drop database with name")
            << "DROP DATABASE '/db/n.fdb'" << int(ScriptStatement::Invalid) << "Incorrect Drop Database"
            << "//";
        QTest::newRow("commit work") << "COMMIT WORK" << int(ScriptStatement::Commit) << ""
                                     << "//";
        QTest::newRow("rollback") << "rollback" << int(ScriptStatement::Rollback) << ""
                                  << "//";
        // Only a plain ROLLBACK is a Rollback; with TO SAVEPOINT it goes to the server as Data.
        QTest::newRow("rollback to savepoint is data")
            << "rollback to savepoint S1" << int(ScriptStatement::Data) << ""
            << "//";
        QTest::newRow("alter") << "ALTER TABLE A ADD B INTEGER" << int(ScriptStatement::Metadata) << ""
                               << "//";
        QTest::newRow("recreate") << "recreate table A (X integer)" << int(ScriptStatement::Metadata) << ""
                                  << "//";
        // GRANT counts as Data, not Metadata; packageSource relies on this for its third
        // statement.
        QTest::newRow("grant is data") << "GRANT SELECT ON A TO PUBLIC" << int(ScriptStatement::Data) << ""
                                       << "//";
        QTest::newRow("comment before drop") << "/* x */ DROP TABLE A" << int(ScriptStatement::Metadata) << ""
                                             << "//";
        QTest::newRow("line comment before the words")
            << "-- a; b\nDROP TABLE A" << int(ScriptStatement::Metadata) << ""
            << "//";
        // Quoted parts keep their inner blanks, both in the path and in the password.
        QTest::newRow("quoted words keep their blanks")
            << "CONNECT 'localhost:/db/my base.fdb' USER 'SYSDBA' PASSWORD 'p w'" << int(ScriptStatement::Connect)
            << "localhost:/db/my base.fdb"
            << "SYSDBA/p w/";
        // SET NAMES, SET SQL DIALECT 1 and SET AUTODDL are client settings, while dialect 3 is
        // rejected.
        QTest::newRow("set names") << "SET NAMES WIN1251" << int(ScriptStatement::ClientSetting) << ""
                                   << "//";
        QTest::newRow("set sql dialect 1") << "set sql dialect 1" << int(ScriptStatement::ClientSetting) << ""
                                           << "//";
        QTest::newRow("set sql dialect 3") << "SET SQL DIALECT 3" << int(ScriptStatement::Invalid)
                                           << "Unsupported SQL dialect"
                                           << "//";
        QTest::newRow("set autoddl") << "SET AUTODDL OFF" << int(ScriptStatement::ClientSetting) << ""
                                     << "//";
        // SET GENERATOR and SET TIME ZONE are not client settings; they go to the server as Data.
        QTest::newRow("set generator goes to the server")
            << "SET GENERATOR G TO 5" << int(ScriptStatement::Data) << ""
            << "//";
        QTest::newRow("set time zone goes to the server")
            << "SET TIME ZONE 'Europe/Kyiv'" << int(ScriptStatement::Data) << ""
            << "//";
        // A comment between two words still separates them, so the statement is read as starting
        // with DROP.
        QTest::newRow("comment inside the words")
            << "drop/* x */table A" << int(ScriptStatement::Metadata) << ""
            << "//";
    }
    void commands() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QFETCH(QString, login);
        ScriptStatement st;
        st.text = text;
        // classify works on the text alone, without the parser.
        st.classify();
        QCOMPARE(int(st.kind), kind);
        // Invalid statements are checked by their error text, all others by their argument.
        QCOMPARE(kind == ScriptStatement::Invalid ? st.error : st.argument, detail);
        QCOMPARE(st.user + QLatin1Char('/') + st.password + QLatin1Char('/') + st.role, login);
    }

    // CREATE DATABASE: the page size and default character set it names.
    void createDatabaseOptions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QString>("charset");
        QTest::newRow("both") << "CREATE DATABASE 'a.fdb' USER 'U' PASSWORD 'P' PAGE_SIZE 16384 "
                                 "DEFAULT CHARACTER SET WIN1251"
                              << 16384 << "WIN1251";
        QTest::newRow("page size with =") << "create database 'a.fdb' user 'U' password 'P' page_size = 4096" << 4096
                                          << "";
        // The = may stand apart from the number or touch it.
        QTest::newRow("page size =value") << "create database 'a.fdb' user 'U' password 'P' page_size =8192" << 8192
                                          << "";
        // Quotes around the character set are removed, and a COLLATION clause after it is ignored.
        QTest::newRow("charset quoted, collation after")
            << "CREATE DATABASE 'a.fdb' USER 'U' PASSWORD 'P' DEFAULT CHARACTER SET 'UTF8' COLLATION UNICODE" << 0
            << "UTF8";
        // A missing or non-numeric page size gives 0, and a missing character set gives an empty
        // string.
        QTest::newRow("none") << "CREATE DATABASE 'a.fdb' USER 'U' PASSWORD 'P'" << 0 << "";
        QTest::newRow("page size not a number") << "CREATE DATABASE 'a.fdb' USER 'U' PASSWORD 'P' PAGE_SIZE x" << 0
                                                << "";
    }
    void createDatabaseOptions() {
        QFETCH(QString, text);
        QFETCH(int, pageSize);
        QFETCH(QString, charset);
        ScriptStatement st;
        st.text = text;
        st.classify();
        // Every row is still a CREATE DATABASE, whatever options it carries.
        QCOMPARE(int(st.kind), int(ScriptStatement::CreateDatabase));
        QCOMPARE(st.pageSize, pageSize);
        QCOMPARE(st.charset, charset);
    }

    void parameters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");
        // Each :name becomes ? in sql, and its name goes into paramNames in order of appearance,
        // case kept.
        QTest::newRow("two parameters") << "update T set F = :Data where ID = :id"
                                        << "update T set F = ? where ID = ?" << QStringList{"Data", "id"};
        // A name used twice is listed twice, once per ?.
        QTest::newRow("repeated name") << "insert into T values (:P, :P)"
                                       << "insert into T values (?, ?)" << QStringList{"P", "P"};
        // Colons inside single or double quotes, block comments and line comments are left alone.
        QTest::newRow("colon in literals and comments")
            << "insert into T values ('a:b', \"c:d\", :X) /* :Y */ -- :Z\n"
            << "insert into T values ('a:b', \"c:d\", ?) /* :Y */ -- :Z\n"
            << QStringList{"X"};
        QTest::newRow("doubled quote inside literal")
            << "insert into T values ('it''s :no', :yes)"
            << "insert into T values ('it''s :no', ?)" << QStringList{"yes"};
        // A colon must be followed by an identifier: ':' in a literal and :1 stay as written, with
        // no names collected.
        QTest::newRow("no identifier after colon")
            << "select 1 from T where A = ':' or B = :1"
            << "select 1 from T where A = ':' or B = :1" << QStringList{};
        // Names may hold digits, underscores and dollar signs after the first letter.
        QTest::newRow("name with digits and dollar") << "insert into T values (:P_1$x)"
                                                     << "insert into T values (?)" << QStringList{"P_1$x"};
    }
    void parameters() {
        QFETCH(QString, text);
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        ScriptStatement st;
        st.text = text;
        st.classify();
        // Every parameter case is a Data statement.
        QCOMPARE(int(st.kind), int(ScriptStatement::Data));
        QCOMPARE(st.sql, sql);
        QCOMPARE(st.paramNames, names);
    }
    // In a procedure body and in EXECUTE BLOCK, :A and :V are the block's own variables, so the
    // text keeps them and no parameter names are collected.
    void noParametersInPsql() {
        const QList<ScriptStatement> list = ScriptParser::split(QStringLiteral(
            "set term ^;\ncreate procedure P (A integer) returns (B integer) as begin B = :A; suspend; end^\n"
            "execute block returns (R integer) as declare variable V integer = 1; begin R = :V; suspend; "
            "end^"));
        // Three statements: the SET TERM, the procedure and the block.
        QCOMPARE(list.size(), 3);
        QVERIFY(list.at(1).paramNames.isEmpty());
        QVERIFY(list.at(1).sql.contains(QLatin1String(":A")));
        QCOMPARE(int(list.at(2).kind), int(ScriptStatement::Data));
        QVERIFY(list.at(2).paramNames.isEmpty());
        QVERIFY(list.at(2).sql.contains(QLatin1String(":V")));
    }

    void iniText() {
        // Section and key names match in any case, and values are trimmed, so "COUNT = 2 " reads
        // as 2. The later [SCRIPT1] repeats a section already seen in another case: its level key
        // is still found, but its file value does not replace a.sql.
        const IniText ini(QStringLiteral("; comment\n[script]\nCOUNT = 2 \nVer=2\n[Script1]\n"
                                         "File=a.sql\nmsg=Модифікація бази, крок 1\nerror_level=x\n"
                                         "[SCRIPT1]\nfile=ignored.sql\nlevel=-3\n"));
        QCOMPARE(ini.intValue(QStringLiteral("Script"), QStringLiteral("Count")), 2);
        QCOMPARE(ini.value(QStringLiteral("SCRIPT1"), QStringLiteral("file")), QStringLiteral("a.sql"));
        QCOMPARE(ini.value(QStringLiteral("Script1"), QStringLiteral("MSG")),
                 QStringLiteral("Модифікація бази, крок 1"));
        // error_level is not a number, so the given default 7 comes back, while a negative number
        // parses.
        QCOMPARE(ini.intValue(QStringLiteral("Script1"), QStringLiteral("error_level"), 7), 7);
        QCOMPARE(ini.intValue(QStringLiteral("Script1"), QStringLiteral("level")), -3);
        // A missing section yields the default value, and hasSection tells whether a section
        // exists, in any case.
        QCOMPARE(ini.value(QStringLiteral("Script2"), QStringLiteral("file"), QStringLiteral("d")),
                 QStringLiteral("d"));
        QVERIFY(ini.hasSection(QStringLiteral("SCRIPT")));
        QVERIFY(!ini.hasSection(QStringLiteral("Script2")));
    }

    void decodeText() {
        const QString text = QStringLiteral("msg=Модифікація бази даних");
        // A UTF-8 BOM is dropped, and the same text as windows-1251 bytes decodes to the same
        // string.
        QCOMPARE(ScriptSource::decodeText("\xEF\xBB\xBF" + text.toUtf8()), text);
        QStringEncoder cp1251("windows-1251");
        QCOMPARE(ScriptSource::decodeText(cp1251.encode(text)), text);
    }

    void folderSource() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile f(dir.filePath(QStringLiteral("Up_1.SQL")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("select 1 from RDB$DATABASE;");
        f.close();
        const FolderScriptSource source(dir.path());
        // Entry names match file names in any case.
        QCOMPARE(source.entry(QStringLiteral("Up_1.SQL")), QByteArray("select 1 from RDB$DATABASE;"));
        QCOMPARE(source.entry(QStringLiteral("up_1.sql")), QByteArray("select 1 from RDB$DATABASE;"));
        QVERIFY(source.entry(QStringLiteral("missing.sql")).isEmpty());
        // A path leading out of the folder, a missing file and an empty name all give an empty
        // byte array.
        QVERIFY(source.entry(QStringLiteral("../Up_1.SQL")).isEmpty());
        QVERIFY(source.entry(QString()).isEmpty());
    }

    void packageSource() {
        // The built-in package's first script splits into two metadata statements and a grant,
        // which classify counts as Data.
        const PackageScriptSource source(UpdatePackage::builtIn());
        const QList<ScriptStatement> first =
            ScriptParser::split(ScriptSource::decodeText(source.entry(QStringLiteral("Ver01_01.sql"))));
        QCOMPARE(first.size(), 3);
        QCOMPARE(int(first.at(0).kind), int(ScriptStatement::Metadata));
        QCOMPARE(int(first.at(1).kind), int(ScriptStatement::Metadata));
        QCOMPARE(int(first.at(2).kind), int(ScriptStatement::Data)); // the grant
    }
};

QTEST_GUILESS_MAIN(TestScriptParser)
#include "tst_script_parser.moc"
