/*
 * Checks the create-db command of zqc-admin, run as a child process, for a local file and for
 * server databases, then opens each new database and checks its connector schema. checkSchema
 * compares columns, the version rows, an index, and how inserts and updates behave on the outbound
 * table. The server slots drop their databases when done. The error slots check exit codes and
 * stderr for a wrong password, an existing file and missing arguments, and check that passwords
 * are not echoed.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/FbTestEnv.h"
#include "support/ToolRun.h"

namespace {
// Runs zqc-admin with the given arguments, by default under the test process's own environment.
ToolRun runTool(const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return runProgram(QStringLiteral("zqc-admin"), args, env, 60000);
}

// Returns the table's column names in position order and leaves q open on that result. TRIM is
// needed because the system table pads names with blanks.
QStringList columnsOf(FbQuery& q, const QString& table) {
    q.prepare(QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_FIELDS "
                             "WHERE RDB$RELATION_NAME = ? ORDER BY RDB$FIELD_POSITION"));
    q.bind(0, table);
    q.open();
    QStringList names;
    while (q.next())
        names << q.asString("NAME");
    return names;
}

// Opens `name`, checks the whole connector schema, and drops the database when `drop`.
void checkSchema(const QString& name, bool drop) {
    FbDatabase db;
    db.setDatabaseName(name);
    db.setParams(FbTestEnv::sysdbaParams());
    db.open();
    // Dialect 1 is required; the double-quoted "Now" below is a string literal only in that
    // dialect.
    QCOMPARE(FbDatabaseInfo::read(db).sqlDialect, 1);
    {
        FbTransaction r(db);
        FbQuery q(r);
        // Only the first three columns have a fixed order; for the other tables, only the presence
        // of each column is checked.
        QCOMPARE(columnsOf(q, QStringLiteral("ZQC_UP_DB")).mid(0, 3),
                 QStringList({"DB_APP", "DB_VER_HI", "DB_VER_LO"}));
        const QStringList ioOut = columnsOf(q, QStringLiteral("ZQC_IO_OUT"));
        for (const char* c : {"MO_ID", "MO_TIN", "MO_USER_GUID", "MO_OUT_STAT", "MO_PR_1", "MO_PR_2",
                              "MO_PR_3", "MO_PR_5", "MO_DATA", "MO_RESULT", "DATE_CREATE", "DATE_OUT"})
            QVERIFY2(ioOut.contains(QLatin1String(c)), c);
        const QStringList upProg = columnsOf(q, QStringLiteral("ZQC_UP_PROG"));
        for (const char* c : {"UP_APP", "UP_VER", "UP_PROG"})
            QVERIFY2(upProg.contains(QLatin1String(c)), c);

        // The version, read as the version gate reads it: 1.000.
        q.exec(QStringLiteral("Select Max(DB_VER_HI) MX From ZQC_UP_DB Where DB_APP='ZQC'"));
        QCOMPARE(q.asInt("MX"), 1);
        q.exec(QStringLiteral("Select Max(DB_VER_LO) MX From ZQC_UP_DB Where DB_APP='ZQC' and DB_VER_HI=1"));
        QCOMPARE(q.isNull("MX"), false);
        QCOMPARE(q.asInt("MX"), 0);

        // The waiting-rows query has an index on (MO_OUT_STAT, DATE_CREATE) to use.
        q.exec(QStringLiteral(
            "SELECT LIST(TRIM(S.RDB$FIELD_NAME)) AS SEGS FROM RDB$INDICES I "
            "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
            "WHERE I.RDB$RELATION_NAME = 'ZQC_IO_OUT' AND I.RDB$INDEX_NAME NOT STARTING 'RDB$' "
            "AND S.RDB$FIELD_POSITION < 2 GROUP BY I.RDB$INDEX_NAME"));
        // Only index segments 0 and 1 are listed, so the index must start with these two columns
        // in this order.
        QCOMPARE(q.asString("SEGS"), QStringLiteral("MO_OUT_STAT,DATE_CREATE"));
    }
    {
        // A producer's insert: the id and the creation time are filled in.
        FbTransaction w(db, FbTransaction::ReadWrite);
        FbQuery q(w);
        // The first insert gets MO_ID 1, which the later update uses; the blanks around MO_TIN
        // must survive.
        q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_TIN, MO_OUT_STAT, MO_PR_1, MO_PR_2, MO_DATA) "
                              "VALUES (?, 0, 0, 0, ?)"),
               {QStringLiteral(" 12345678 "), QByteArray("<x/>")});
        // An explicit NULL for DATE_CREATE, yet the read below still expects a valid time on this
        // row.
        q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, DATE_CREATE) VALUES (3, NULL)"));
        w.commit();
        // Each commit ends the transaction, so start opens a new one before the next statement.
        w.start();
        // Moves row 2 into the waiting state 0 in its own transaction.
        q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 0 Where MO_OUT_STAT = 3"));
        w.commit();
        w.start();
        // Row 1 leaves state 0, so only row 2 is still waiting.
        q.exec(
            QStringLiteral(
                "UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 1, DATE_OUT = \"Now\", MO_RESULT = ? Where MO_ID = 1"),
            {QByteArray("\xCE\xEA")});
        w.commit();

        FbTransaction r(db);
        FbQuery s(r);
        s.exec(QStringLiteral("Select * From ZQC_IO_OUT Where MO_OUT_STAT = 0 Order by DATE_CREATE"));
        // Row 2 is the only waiting row, and next() finding no second row confirms it.
        QCOMPARE(s.asInt("MO_ID"), 2);
        QVERIFY(s.value("DATE_CREATE").toDateTime().isValid());
        QVERIFY(!s.next());
        s.exec(QStringLiteral("Select * From ZQC_IO_OUT Where MO_ID = 1"));
        QCOMPARE(s.asString("MO_TIN"), QStringLiteral(" 12345678 "));
        QVERIFY(s.value("DATE_OUT").toDateTime().isValid());
        // The two bytes go in and come out unchanged.
        QCOMPARE(s.blob("MO_RESULT"), QByteArray("\xCE\xEA"));
        QCOMPARE(s.blob("MO_DATA"), QByteArray("<x/>"));
        s.exec(QStringLiteral("Select * From ZQC_UP_PROG Where UP_APP='ZQC'"));
        // A new database has no ZQC_UP_PROG rows for ZQC.
        QVERIFY(!s.next());
    }
    // Embedded files are left to their QTemporaryDir; server databases are dropped here.
    if (drop) db.drop();
}
} // namespace

class TestConnectorSchema : public QObject {
    Q_OBJECT
private slots:
    void createEmbedded() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zqconnect.fd2"));
        const ToolRun r = runTool({QStringLiteral("create-db"), path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The output reports the new version 1.000.
        QVERIFY(r.out.contains(QStringLiteral("1.000")));
        checkSchema(path, false);

        // An existing file is never overwritten.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // A second create-db on the same path must fail and leave the bytes read above unchanged.
        const ToolRun again = runTool({QStringLiteral("create-db"), path});
        QVERIFY(again.exitCode != 0);
        QVERIFY2(again.err.contains(QStringLiteral("уже існує")), qPrintable(again.err));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void createOnServer_data() {
        // Each row chooses whether the password comes as --password or through ISC_PASSWORD;
        // --user SYSDBA is passed either way.
        QTest::addColumn<bool>("passwordFromEnvironment");
        QTest::newRow("--password") << false;
        QTest::newRow("ISC_PASSWORD") << true;
    }
    void createOnServer() {
        QFETCH(bool, passwordFromEnvironment);
        const QString name =
            QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList args{QStringLiteral("create-db"), name, QStringLiteral("--user"),
                         QStringLiteral("SYSDBA")};
        if (passwordFromEnvironment)
            env.insert(QStringLiteral("ISC_PASSWORD"), FbTestEnv::sysdbaPassword());
        else
            args << QStringLiteral("--password") << FbTestEnv::sysdbaPassword();
        const ToolRun r = runTool(args, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The password must not appear in stdout, however it was passed.
        QVERIFY(!r.out.contains(FbTestEnv::sysdbaPassword()));
        checkSchema(name, true);
    }

    void serverErrors() {
        const QString name =
            QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        const QString wrong = FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong");
        // The server's own error text must reach stderr, but the wrong password must not.
        ToolRun r = runTool({QStringLiteral("create-db"), name, QStringLiteral("--password"), wrong});
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains(QStringLiteral("Your user name and password are not defined")),
                 qPrintable(r.err));
        QVERIFY(!r.err.contains(wrong));

        // An existing server file: the server refuses, nothing is touched.
        FbTestEnv existing(FbTestEnv::Server);
        existing.db().close();
        r = runTool({QStringLiteral("create-db"), existing.connectionString(), QStringLiteral("--password"),
                     FbTestEnv::sysdbaPassword()});
        QVERIFY(r.exitCode != 0);
        // The server's refusal text must reach stderr.
        QVERIFY2(r.err.contains(QStringLiteral("File exists")), qPrintable(r.err));

        // With no database argument, the tool exits with 2 and prints its usage text.
        r = runTool({QStringLiteral("create-db")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains(QStringLiteral("Використання")));
    }
};

QTEST_GUILESS_MAIN(TestConnectorSchema)
#include "tst_connector_schema.moc"
