/*
 * Exercises a Firebird access layer end to end through Qt Test, running most cases once against a
 * server and once against an embedded engine, as chosen by the FbTestEnv::Kind rows. Each case
 * builds a fresh environment, creates its table through createTable, writes in a read-write
 * FbTransaction through FbQuery, commits, and then reads back in a separate transaction. Failures
 * of the layer arrive as FbError exceptions, which failure() turns into an optional so the cases
 * can check the message text and the code. The remaining cases cover loading the client library,
 * reading database info, handing a connection between threads, and the probe that decides which
 * ICU library names fail before reaching the dynamic loader.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "data/fb/IcuLibraryProbe.h"
#include "support/FbTestEnv.h"

#include <algorithm>
#include <dlfcn.h>
#include <optional>
#include <thread>

// Registers the enum with Qt's meta-type system; without this, QTest::addColumn and QFETCH cannot
// carry a FbTestEnv::Kind value.
Q_DECLARE_METATYPE(FbTestEnv::Kind)

namespace {
// One column for each kind of value under test: B is a binary blob (sub-type 0) and TB a text blob
// (sub-type 1), and ID is the only NOT NULL column, so every other column may be left out of an
// INSERT.
const char* kTable = "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, D DOUBLE PRECISION, "
                     "N NUMERIC(15,2), V VARCHAR(50), C CHAR(5), TS DATE, B BLOB SUB_TYPE 0, "
                     "TB BLOB SUB_TYPE 1)";

// The DDL runs and commits in its own read-write transaction so that every transaction started
// later can see the new table; callers may pass a different statement, as the adopt test does.
void createTable(FbDatabase& db, const char* ddl = kTable) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    FbQuery q(tr);
    q.exec(QString::fromUtf8(ddl));
    tr.commit();
}

// Each byte is (i*7 + i/256) mod 256; for example, i=300 gives 2100+1=2101, and 2101 & 0xFF = 53;
// because 7 is odd, each block of 256 indices covers all 256 byte values.
QByteArray binary(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 256) & 0xFF); // every byte value, no repeating 64 KB pattern
    return b;
}

// The server's message for a failing call, or an empty string when it succeeded.
template <class F> std::optional<FbError> failure(F&& f) {
    // Only FbError is caught; any other exception passes through to the caller, and a successful
    // call yields std::nullopt.
    try {
        f();
    } catch (const FbError& e) {
        return e;
    }
    return std::nullopt;
}
} // namespace

// Every private slot is a test function; a slot whose name ends in _data supplies the rows that
// its twin slot runs once each.
class TestFbLayer : public QObject {
    Q_OBJECT
private slots:
    void typesRoundTrip_data() { FbTestEnv::addKindRows(); }
    void typesRoundTrip() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());
        // The time carries milliseconds, so the round trip also checks the sub-second part of the
        // stored value.
        const QDateTime when(QDate(2026, 12, 15), QTime(2, 3, 28, 224));
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery ins(w);
        ins.prepare(QStringLiteral("INSERT INTO T (ID, I, D, N, V, C, TS) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        ins.bind(0, 1);
        ins.bind(1, qint64(-123456));    // a 64-bit value into INTEGER
        ins.bind(2, qint64(5000000000)); // beyond 32 bits into DOUBLE PRECISION
        ins.bind(3, 12.345);
        ins.bind(4, QStringLiteral("abc"));
        ins.bind(5, QStringLiteral("ab"));
        ins.bind(6, when);
        // execute() returns the number of affected rows, which is 1 for a single-row INSERT.
        QCOMPARE(ins.execute(), 1);
        w.commit();

        // A transaction constructed without a kind is read-only, as the refused DELETE in errors()
        // shows.
        FbTransaction r(env.db());
        FbQuery q(r);
        // Grouping by every plain column lets COUNT(*) share the row with them; with one row
        // inserted, CNT is 1.
        q.prepare(QStringLiteral(
            "SELECT I, D, N, V, C, TS, CAST('x' AS CHAR(3)) AS K, COUNT(*) AS CNT, 7/2 AS HALF "
            "FROM T GROUP BY I, D, N, V, C, TS"));
        q.open();
        QVERIFY(q.next());
        QCOMPARE(q.value("I"), QVariant(-123456));
        QCOMPARE(q.value("d").toDouble(), 5000000000.0); // names are case-insensitive
        QCOMPARE(q.value("N").toDouble(), 12.345);       // dialect 1: the double is the value
        QCOMPARE(q.value("V").toString(), QStringLiteral("abc"));
        QCOMPARE(q.value("C").toString(), QStringLiteral("ab   ")); // CHAR keeps its padding
        QCOMPARE(q.value("K").toString(), QStringLiteral("x  "));
        QCOMPARE(q.value("TS").toDateTime(), when); // DATE is a timestamp in dialect 1
        QCOMPARE(q.asInt("CNT"), 1);
        QCOMPARE(q.value("HALF").toDouble(), 3.5);
        QCOMPARE(q.columnCount(), 9);
        QCOMPARE(q.columnName(0), QStringLiteral("I"));
        // Moving past the last row returns false and also closes the cursor, so the next line sees
        // isOpen() as false.
        QVERIFY(!q.next());
        QVERIFY(!q.isOpen());

        // With the cursor closed there is no current row, so value() must throw instead of
        // returning stale data.
        QVERIFY(failure([&] { q.value("I"); })); // no current row
        q.open();
        QVERIFY(q.next());
        // An unknown column name throws, and the message names the column, which helps callers
        // find a mistyped name.
        const auto unknown = failure([&] { q.value("NO_SUCH"); });
        QVERIFY(unknown);
        QVERIFY(unknown->text().contains(QStringLiteral("NO_SUCH")));
    }

    void nullsAndText_data() {
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<QString>("text");
        for (auto [kind, name] :
             {std::pair{FbTestEnv::Server, "server"}, std::pair{FbTestEnv::Embedded, "embedded"}}) {
            // The null row and the empty row differ: QString() must be stored as SQL NULL, while
            // "" must be stored as an empty value.
            QTest::addRow("%s null", name) << kind << QString();
            QTest::addRow("%s empty", name) << kind << QStringLiteral("");
            QTest::addRow("%s apostrophes", name) << kind << QStringLiteral("O'Brien '' ' -- \"q\"");
            QTest::addRow("%s unicode", name) << kind << QStringLiteral("Привіт ґєїЇ ✓ \U0001F600");
        }
    }
    void nullsAndText() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(QString, text);
        FbTestEnv env(kind);
        createTable(env.db());
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery ins(w);
        // A null QString is turned into an invalid QVariant, which the layer binds as NULL; any
        // other text, including "", is bound as a value.
        const QVariant v = text.isNull() ? QVariant() : QVariant(text);
        ins.exec(QStringLiteral("INSERT INTO T (ID, I, D, V, TS, B, TB) VALUES (1, ?, ?, ?, ?, ?, ?)"),
                 {QVariant(), QVariant(), v, QVariant(), QVariant(), v});
        w.commit();

        FbTransaction r(env.db());
        FbQuery q(r);
        // V = NULL is never true in SQL, so the null row is matched only through the second
        // branch, which the second parameter enables when the text is null.
        q.prepare(QStringLiteral("SELECT * FROM T WHERE V = ? OR (V IS NULL AND ? = 1)"));
        q.bind(0, v);
        q.bind(1, text.isNull() ? 1 : 0);
        q.open();
        QVERIFY(q.next());
        // N and C are included although the INSERT never named them; every column listed must read
        // back as NULL with an invalid QVariant.
        for (const char* col : {"I", "D", "N", "C", "TS", "B"}) {
            QVERIFY2(q.isNull(QLatin1String(col)), col);
            QVERIFY(!q.value(QLatin1String(col)).isValid());
        }
        // Reading NULL through the typed helpers yields defaults: 0 for asInt, a null QString for
        // asString, and an empty QByteArray for blob.
        QCOMPARE(q.asInt("I"), 0);
        QCOMPARE(q.asString("I"), QString());
        QCOMPARE(q.blob("B"), QByteArray());
        QCOMPARE(q.isNull("V"), text.isNull());
        QCOMPARE(q.asString("V"), text.isNull() ? QString() : text);
        QCOMPARE(q.asString("TB"), text.isNull() ? QString() : text);
        // For null text, toUtf8() is an empty array, which matches the empty result of reading a
        // NULL blob.
        QCOMPARE(q.blob("TB"), text.toUtf8());
    }

    void blobs_data() {
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<int>("size");
        for (auto [kind, name] :
             {std::pair{FbTestEnv::Server, "server"}, std::pair{FbTestEnv::Embedded, "embedded"}}) {
            // Sizes 0 and 1 cover the edges, and the two larger sizes go past 64 KB.
            for (int size : {0, 1, 100 * 1024, 150 * 1024})
                QTest::addRow("%s %d", name, size) << kind << size;
        }
    }
    void blobs() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(int, size);
        FbTestEnv env(kind);
        createTable(env.db());
        const QByteArray bytes = binary(size);
        // A text bound to a blob, longer than any VARCHAR parameter can be.
        const QString longText = QStringLiteral("Ї'x").repeated(size / 4);
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery ins(w);
        ins.prepare(QStringLiteral("INSERT INTO T (ID, B, TB) VALUES (?, ?, ?)"));
        ins.bind(0, 1);
        // bindBlob sends the bytes as a blob, and the plain bind on the next line passes a QString
        // that the text blob column must accept.
        ins.bindBlob(1, bytes);
        ins.bind(2, longText);
        ins.execute();
        w.commit();

        FbTransaction r(env.db());
        FbQuery q(r);
        // exec() of a SELECT leaves the first row current, which is why the values are read here
        // without calling next().
        q.exec(QStringLiteral("SELECT B, TB, OCTET_LENGTH(B) AS LEN FROM T"));
        QCOMPARE(q.asInt("LEN"), size);
        QCOMPARE(q.blob("B"), bytes);
        QCOMPARE(q.value("B").toByteArray(), bytes); // read again from the cache
        QCOMPARE(q.asString("TB"), longText);
    }

    // Bytes bound with bind() to a binary blob travel inside the message up
    // to the largest VARCHAR and as a blob stream beyond; both must store the
    // bytes unchanged, including zero bytes and windows-1251 text, through
    // an INSERT and through an UPDATE prepared once and executed again.
    void blobBytesInline_data() {
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray cp1251 = "<a>\xCF\xF0\xE8\xE2\xB3\xF2 \xAA\xBA\xAF\xBF \xB9</a>\r\n";
        const QByteArray withZeros("\x00\x01\x00\xFF\x00", 5);
        for (auto [kind, name] :
             {std::pair{FbTestEnv::Server, "server"}, std::pair{FbTestEnv::Embedded, "embedded"}}) {
            QTest::addRow("%s empty", name) << kind << QByteArray("");
            QTest::addRow("%s one zero byte", name) << kind << QByteArray(1, '\0');
            QTest::addRow("%s zero bytes", name) << kind << withZeros;
            QTest::addRow("%s windows-1251", name) << kind << cp1251;
            QTest::addRow("%s every byte", name) << kind << binary(4096);
            // This row and the next sit on either side of the boundary between inline bytes and a
            // blob stream that the comment above describes.
            QTest::addRow("%s largest inline", name) << kind << binary(32765);
            QTest::addRow("%s one more", name) << kind << binary(32766);
            QTest::addRow("%s 100 KB", name) << kind << binary(100 * 1024);
        }
    }
    void blobBytesInline() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(QByteArray, bytes);
        FbTestEnv env(kind);
        createTable(env.db());
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery ins(w);
        ins.prepare(QStringLiteral("INSERT INTO T (ID, B) VALUES (?, ?)"));
        // The same prepared INSERT runs twice, so the second execution must rebind the bytes
        // correctly after the first one.
        for (int id : {1, 2}) {
            ins.bind(0, id);
            ins.bind(1, bytes);
            QCOMPARE(ins.execute(), 1);
        }
        w.commit();

        // The reversed bytes over row 2, by a statement run in two transactions.
        QByteArray reversed = bytes;
        std::reverse(reversed.begin(), reversed.end());
        // The statement is prepared on w after w has committed; preparing starts w again, so the
        // first round finds it active.
        FbQuery upd(w);
        upd.prepare(QStringLiteral("UPDATE T SET B = ?, I = ? WHERE ID = ?"));
        for (int round = 0; round < 2; ++round) {
            if (!w.active()) w.start();
            // Round 0 writes a one-byte value, and round 1 must then replace it with the full
            // reversed bytes through the same prepared statement.
            upd.bind(0, round == 0 ? QByteArray("x") : reversed);
            upd.bind(1, round);
            upd.bind(2, 2);
            QCOMPARE(upd.execute(), 1);
            w.commit();
        }

        FbTransaction r(env.db());
        FbQuery q(r);
        q.prepare(QStringLiteral("SELECT ID, B, OCTET_LENGTH(B) AS LEN FROM T ORDER BY ID"));
        q.open();
        QVERIFY(q.next());
        // The check on row 1 is that an empty value reads as a non-NULL empty blob.
        QVERIFY(!q.isNull("B")); // an empty value is an empty blob, not NULL
        QCOMPARE(q.asInt("LEN"), int(bytes.size()));
        QCOMPARE(q.blob("B"), bytes);
        QVERIFY(q.next());
        QCOMPARE(q.asInt("LEN"), int(bytes.size()));
        QCOMPARE(q.blob("B"), reversed);
        QVERIFY(!q.next());
    }

    // A prepared statement run again takes "Now" afresh each time.
    void nowPerExecution_data() { FbTestEnv::addKindRows(); }
    void nowPerExecution() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery ins(w);
        ins.exec(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
        ins.exec(QStringLiteral("INSERT INTO T (ID) VALUES (2)"));
        w.commit();
        // As in the test above, preparing on the committed w starts it again, so the first round
        // skips start().
        FbQuery upd(w);
        upd.prepare(QStringLiteral("UPDATE T SET TS = \"Now\" WHERE ID = ?"));
        for (int id : {1, 2}) {
            if (!w.active()) w.start(); // preparing started it
            upd.bind(0, id);
            upd.execute();
            w.commit();
            // The pause makes the two executions fall at different times, so MIN(TS) < MAX(TS)
            // holds only if "Now" is taken again on each execution.
            QTest::qWait(30);
        }
        FbTransaction r(env.db());
        FbQuery q(r);
        q.exec(QStringLiteral("SELECT MIN(TS) AS A, MAX(TS) AS B FROM T"));
        QVERIFY(q.value("A").toDateTime().isValid());
        QVERIFY(q.value("A").toDateTime() < q.value("B").toDateTime());
    }

    void errors_data() { FbTestEnv::addKindRows(); }
    void errors() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());

        // Missing file: the server's own text, the I/O error code.
        FbDatabase missing;
        // The server form adds a localhost: prefix to a unique path; the embedded form names a
        // file beside the environment's own database file, which does not exist.
        const QString path =
            kind == FbTestEnv::Server
                ? QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"))
                : QDir(QFileInfo(env.filePath()).path()).filePath(QStringLiteral("missing.fdb"));
        missing.setDatabaseName(path);
        missing.setParams(FbTestEnv::sysdbaParams());
        auto e = failure([&] { missing.open(); });
        QVERIFY(e);
        QVERIFY2(e->text().startsWith(QStringLiteral("I/O error during \"open\" operation for file")),
                 qPrintable(e->text()));
        QVERIFY(e->text().contains(QStringLiteral("\n-No such file or directory")));
        QCOMPARE(e->iscCode(), 335544344L);
        QVERIFY(!missing.connected());

        // A second create over an existing file is refused.
        FbDatabase again;
        again.setDatabaseName(env.connectionString());
        again.setParams(FbTestEnv::sysdbaParams());
        // Creating a database over the environment's file, which is open, must fail and leave the
        // object unconnected.
        e = failure([&] { again.create(); }); // the file is in use: "object DATABASE is in use"
        QVERIFY(e);
        QVERIFY(!again.connected());

        // Duplicate key; the transaction goes on after the failure.
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery q(w);
        q.exec(QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"), {1, QStringLiteral("a")});
        // The second INSERT reuses ID 1, so the primary key rejects it; the error text must carry
        // the offending key value.
        e = failure([&] {
            q.exec(QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"), {1, QStringLiteral("b")});
        });
        QVERIFY(e);
        QVERIFY2(e->text().startsWith(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint")),
                 qPrintable(e->text()));
        QVERIFY(e->text().contains(QStringLiteral("\n-Problematic key value is (\"ID\" = 1)")));
        QCOMPARE(e->iscCode(), 335544665L);
        // A failed statement does not end the transaction; w stays active, and later statements on
        // it still run.
        QVERIFY(w.active());
        e = failure([&] { q.exec(QStringLiteral("SELECT NO_SUCH_COL FROM T")); });
        QVERIFY(e);
        QVERIFY(e->text().contains(QStringLiteral("-Column unknown\n-NO_SUCH_COL")));
        QCOMPARE(e->iscCode(), 335544569L);
        // 60 characters cannot fit in V, which is VARCHAR(50), so the server reports a string
        // truncation.
        e = failure([&] {
            q.exec(QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"), {2, QString(60, QLatin1Char('x'))});
        });
        QVERIFY(e);
        QVERIFY(e->text().contains(QStringLiteral("string right truncation")));
        // The same query object still works after three failures in a row and inserts row 3.
        QCOMPARE(q.exec(QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"), {3, QStringLiteral("c")}), 1);
        w.commit();
        FbTransaction r(env.db());
        FbQuery c(r);
        c.exec(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
        // Only IDs 1 and 3 were stored, because the duplicate and the overlong insert both failed,
        // so the count is 2.
        QCOMPARE(c.asInt("N"), 2);

        // A read-only transaction refuses writes.
        e = failure([&] { c.exec(QStringLiteral("DELETE FROM T")); });
        QVERIFY(e);
        QVERIFY2(e->text().contains(QStringLiteral("attempted update during read-only transaction")),
                 qPrintable(e->text()));

        // Parameter index checks come from the layer.
        c.prepare(QStringLiteral("SELECT * FROM T WHERE ID = ?"));
        // The statement has exactly one parameter, so 0 is the only valid index; both 1 and -1
        // must be rejected by the layer itself.
        QVERIFY(failure([&] { c.bind(1, 5); }));
        QVERIFY(failure([&] { c.bind(-1, 5); }));
    }

    void wrongPassword() {
        FbDatabase db;
        FbTestEnv env(FbTestEnv::Server);
        db.setDatabaseName(env.connectionString());
        db.setParams({QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=SYSDBA"),
                      QStringLiteral("password=") + FbTestEnv::sysdbaPassword() + QStringLiteral("-wrong")});
        const auto e = failure([&] { db.open(); });
        QVERIFY(e);
        QCOMPARE(e->text(), QStringLiteral("Your user name and password are not defined. Ask your database "
                                           "administrator to set up a Firebird login."));
        QCOMPARE(e->iscCode(), 335544472L);
        // The exception's what() text must not echo the password that was supplied.
        QVERIFY(!QString::fromUtf8(e->what()).contains(FbTestEnv::sysdbaPassword()));
    }

    void clientLibrary() {
        const auto sys = FbClient::load();
        // A second load without a path returns the same shared instance, so the pointers compare
        // equal.
        QCOMPARE(FbClient::load(), sys); // one instance per library
        QCOMPARE(sys->clientVersion(), 0x300u);
        const auto byPath = FbClient::load(QStringLiteral("/usr/lib/x86_64-linux-gnu/libfbclient.so.2"));
        QVERIFY(byPath->master() != nullptr);
        // Loading a path that does not exist throws, and the message names that path.
        const auto e = failure([] { FbClient::load(QStringLiteral("/nonexistent/libfbclient.so")); });
        QVERIFY(e);
        QVERIFY(e->text().contains(QStringLiteral("/nonexistent/libfbclient.so")));
    }

    // A connection attached on another thread is handed over whole: the
    // receiver works with it from here, the giver is left closed; a
    // receiver that is connected already refuses and both stay as they were.
    void adoptTakesAConnectionFromAnotherThread_data() { FbTestEnv::addKindRows(); }
    void adoptTakesAConnectionFromAnotherThread() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db(), "CREATE TABLE A (ID INTEGER)");
        FbDatabase giver;
        giver.setDatabaseName(env.connectionString());
        giver.setParams(FbTestEnv::sysdbaParams());
        std::optional<FbError> attachFailure;
        // The open runs on another thread; its outcome is captured there and checked only after
        // join(), on the test thread.
        std::thread worker([&] { attachFailure = failure([&] { giver.open(); }); });
        worker.join();
        QVERIFY(!attachFailure);

        FbDatabase receiver;
        // adopt moves the attachment itself and also the name and parameters; the giver is left
        // unconnected.
        receiver.adopt(giver);
        QVERIFY(!giver.connected());
        QVERIFY(receiver.connected());
        QCOMPARE(receiver.databaseName(), env.connectionString());
        QCOMPARE(receiver.params(), FbTestEnv::sysdbaParams());
        {
            FbTransaction tr(receiver, FbTransaction::ReadWrite);
            FbQuery q(tr);
            QCOMPARE(q.exec(QStringLiteral("INSERT INTO A (ID) VALUES (1)")), 1);
            tr.commit();
        }

        FbDatabase other;
        other.setDatabaseName(env.connectionString());
        other.setParams(FbTestEnv::sysdbaParams());
        other.open();
        // A receiver that is already connected refuses another adopt, and both connections stay
        // open.
        QVERIFY(failure([&] { receiver.adopt(other); }));
        QVERIFY(other.connected());
        QVERIFY(receiver.connected());
        // The count of 1 shows that the row inserted through the adopted connection was committed.
        FbTransaction tr(receiver);
        FbQuery q(tr);
        q.prepare(QStringLiteral("SELECT COUNT(*) AS CNT FROM A"));
        q.open();
        QVERIFY(q.next());
        QCOMPARE(q.asInt(QStringLiteral("CNT")), 1);
    }

    void transactions_data() { FbTestEnv::addKindRows(); }
    void transactions() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        // Two transactions on the same connection: w writes and r reads, so r's view shows what w
        // has committed and when.
        FbTransaction r(env.db(), FbTransaction::ReadOnly);
        FbQuery wq(w);
        FbQuery rq(r);
        const int rows = 300;
        wq.prepare(QStringLiteral("INSERT INTO T (ID, I) VALUES (?, ?)"));
        for (int i = 1; i <= rows; ++i) {
            wq.bind(0, i);
            wq.bind(1, i * 2);
            wq.execute();
        }
        // Read committed: not visible before the commit, visible after.
        rq.exec(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
        QCOMPARE(rq.asInt("N"), 0);
        // commitRetaining makes the 300 rows visible to r while keeping w active.
        w.commitRetaining();
        QVERIFY(w.active());
        rq.exec(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
        QCOMPARE(rq.asInt("N"), rows);

        // Rows stream one by one; commitRetaining keeps the cursor, commit ends it.
        rq.prepare(QStringLiteral("SELECT ID, I FROM T ORDER BY ID"));
        rq.open();
        int seen = 0;
        while (seen < 10 && rq.next())
            QCOMPARE(rq.asInt("I"), 2 * ++seen);
        // Committing r with retaining keeps the open cursor, so next() continues at ID 11.
        r.commitRetaining();
        QVERIFY(rq.next());
        QCOMPARE(rq.asInt("ID"), 11);
        // A plain commit closes the cursor and ends r.
        r.commit();
        QVERIFY(!rq.isOpen());
        QVERIFY(!r.active());
        // Statements start their transaction when needed; a prepared statement survives commits.
        rq.open();
        int count = 0;
        // The bound of rows+1 stops the loop even if more rows than expected came back, which
        // would make the comparison fail.
        while (count <= rows && rq.next())
            ++count;
        QCOMPARE(count, rows);

        // Rolled back work is gone; restart commits first.
        wq.exec(QStringLiteral("DELETE FROM T"));
        w.rollback();
        // After the rollback, restart leaves w active, and the 5 updated rows show that the DELETE
        // was undone.
        w.restart();
        QVERIFY(w.active());
        QCOMPARE(wq.exec(QStringLiteral("UPDATE T SET I = 0 WHERE ID <= ?"), {5}), 5);
        // start() on a transaction that is already active throws; a second commit() is quietly
        // ignored; and commitRetaining on an ended transaction throws.
        QVERIFY(failure([&] { w.start(); })); // already active
        w.commit();
        w.commit(); // no-op
        QVERIFY(failure([&] { w.commitRetaining(); }));
    }

    // A select of at most one row without a cursor, and the transaction
    // kinds the claim of a row relies on (read committed, no wait, a lock
    // time-out).
    void singleRowSelect_data() { FbTestEnv::addKindRows(); }
    void singleRowSelect() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery wq(w);
        wq.exec(QStringLiteral("INSERT INTO T (ID, I) VALUES (1, 10)"));
        wq.exec(QStringLiteral("INSERT INTO T (ID, I) VALUES (2, 20)"));
        w.commit();

        FbTransaction r(env.db(), FbTransaction::ReadWrite);
        // Read committed with a lock wait of 0 makes a row lock fail at once on conflict instead
        // of waiting.
        r.setReadCommitted(true);
        r.setLockWait(0);
        FbQuery one(r);
        // WITH LOCK makes each row fetched here stay locked by r until r ends.
        one.prepare(QStringLiteral("SELECT I FROM T WHERE ID = ? WITH LOCK"));
        const struct {
            int id;
            bool found;
            int value;
        } cases[] = {{1, true, 10}, {99, false, 0}, {2, true, 20}};
        for (const auto& c : cases) {
            one.bind(0, c.id);
            QCOMPARE(one.fetchSingle(), c.found);
            if (c.found) QCOMPARE(one.asInt("I"), c.value);
        }
        // fetchSingle on a query that yields more than one row throws, and the message mentions
        // multiple rows.
        const auto many = failure([&] {
            FbQuery all(r);
            all.prepare(QStringLiteral("SELECT I FROM T"));
            all.fetchSingle();
        });
        QVERIFY(many);
        QVERIFY2(many->text().contains(QStringLiteral("multiple rows")), qPrintable(many->text()));
        // The comma operator runs prepare and then fetchSingle in one lambda; the check is only
        // that one of them throws for the DELETE.
        QVERIFY(failure([&] { wq.prepare(QStringLiteral("DELETE FROM T WHERE ID = 0")), wq.fetchSingle(); }));

        // Row 1 is locked by r: a second connection without waiting meets a
        // lock conflict at once, one with a lock time-out after it.
        FbDatabase other;
        other.setDatabaseName(env.connectionString());
        other.setParams(FbTestEnv::sysdbaParams());
        other.open();
        // r still holds locks on rows 1 and 2; a wait of 0 fails at once, and a wait of 1 fails
        // once the time-out expires; both are reported as lock conflicts.
        for (const int wait : {0, 1}) {
            FbTransaction t(other, FbTransaction::ReadWrite);
            t.setReadCommitted(true);
            t.setLockWait(wait);
            FbQuery q(t);
            q.prepare(QStringLiteral("SELECT I FROM T WHERE ID = ? WITH LOCK"));
            q.bind(0, 1);
            const auto busy = failure([&] { q.fetchSingle(); });
            QVERIFY2(busy && busy->isLockConflict(), busy ? qPrintable(busy->text()) : "no conflict");
            t.rollback();
        }
        // Once r has moved the row on and committed, a read-committed lock
        // on the old condition finds nothing.
        FbQuery move(r);
        move.exec(QStringLiteral("UPDATE T SET I = 11 WHERE ID = 1"));
        r.commit();
        FbTransaction t(other, FbTransaction::ReadWrite);
        t.setReadCommitted(true);
        t.setLockWait(0);
        FbQuery q(t);
        // Under read committed, the new committed value 11 no longer meets I = 10, so fetchSingle
        // finds no row instead of a conflict.
        q.prepare(QStringLiteral("SELECT I FROM T WHERE ID = 1 AND I = 10 WITH LOCK"));
        QVERIFY(!q.fetchSingle());
        t.rollback();
        other.close();
    }

    void returningRow_data() { FbTestEnv::addKindRows(); }
    void returningRow() {
        QFETCH(FbTestEnv::Kind, kind);
        // WithSchema gives an environment that already contains the ZQC_IO_OUT table; the first
        // insert returns MO_ID 1 and the second returns 2.
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        FbTransaction w(env.db(), FbTransaction::ReadWrite);
        FbQuery q(w);
        q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT) VALUES (?) RETURNING MO_ID, DATE_CREATE"),
               {0});
        QCOMPARE(q.asInt("MO_ID"), 1);
        QVERIFY(q.value("DATE_CREATE").toDateTime().isValid());
        q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT) VALUES (?) RETURNING MO_ID"), {0});
        QCOMPARE(q.asInt("MO_ID"), 2);
        w.commit();
        // The RETURNING values stay readable from the query after its transaction has committed.
        QCOMPARE(q.asInt("MO_ID"), 2); // the returned values outlive the transaction
    }

    void info_data() { FbTestEnv::addKindRows(); }
    void info() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        const FbDatabaseInfo info = FbDatabaseInfo::read(env.db());
        QVERIFY2(info.serverVersion.contains(QStringLiteral("Firebird 3.0")), qPrintable(info.serverVersion));
        QCOMPARE(info.fileName, env.filePath());
        QVERIFY(!info.siteName.isEmpty());
        QCOMPARE(info.sqlDialect, 1);
        QCOMPARE(info.odsMajor, 12);
        QCOMPARE(info.odsMinor, 0);
        QCOMPARE(info.pageSize, 8192);
        QVERIFY(info.pageBuffers > 0);
        // cacheBytes() is pageSize times pageBuffers; for example, 8192 bytes with 2048 buffers
        // gives 16777216.
        QCOMPARE(info.cacheBytes(), qint64(info.pageSize) * info.pageBuffers);
        QVERIFY(info.userNames.contains(QStringLiteral("SYSDBA")));
        QCOMPARE(info.clientVersion, 0x300u);

        // A second attachment shows up as a second user.
        FbDatabase other;
        other.setDatabaseName(env.connectionString());
        other.setParams(FbTestEnv::sysdbaParams());
        other.open();
        // The second attachment must raise the attached-user count by exactly one over the earlier
        // reading.
        QCOMPARE(FbDatabaseInfo::read(env.db()).attachedUsers(), info.attachedUsers() + 1);
        // The database charset is UTF8.
        FbTransaction r(env.db());
        FbQuery q(r);
        q.exec(QStringLiteral("SELECT RDB$CHARACTER_SET_NAME AS CS FROM RDB$DATABASE"));
        // The system column is a padded CHAR, so trimmed() strips the trailing spaces before the
        // comparison.
        QCOMPARE(q.asString("CS").trimmed(), QStringLiteral("UTF8"));
    }

    void staleHandles_data() { FbTestEnv::addKindRows(); }
    void staleHandles() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind);
        createTable(env.db());
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            q.exec(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
            q.exec(QStringLiteral("INSERT INTO T (ID) VALUES (2)"));
            w.commit();
        }
        // Closing with an active transaction and an open cursor.
        FbTransaction r(env.db());
        FbQuery q(r);
        q.exec(QStringLiteral("SELECT ID FROM T ORDER BY ID"));
        QCOMPARE(q.asInt("ID"), 1);
        // Closing the database ends the active transaction and the open cursor under it.
        env.db().close();
        QVERIFY(!r.active());
        // Once the connection is closed, every use of the old cursor, the old transaction and the
        // statement throws.
        QVERIFY(failure([&] { q.next(); }));
        QVERIFY(failure([&] { q.value("ID"); }));
        QVERIFY(failure([&] { r.start(); }));
        QVERIFY(failure([&] { q.execute(); }));
        // After reopening, the same objects work again.
        env.db().open();
        q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
        QCOMPARE(q.asInt("N"), 2);

        // The database object destroyed before its transaction and query.
        auto db = std::make_unique<FbDatabase>();
        db->setDatabaseName(env.connectionString());
        db->setParams(FbTestEnv::sysdbaParams());
        db->open();
        auto tr = std::make_unique<FbTransaction>(*db);
        auto q2 = std::make_unique<FbQuery>(*tr);
        q2->exec(QStringLiteral("SELECT ID FROM T"));
        // The database object is destroyed while its transaction and query still exist; they must
        // throw when used, not act on the destroyed object.
        db.reset();
        QVERIFY(failure([&] { tr->database(); }));
        QVERIFY(failure([&] { tr->start(); }));
        QVERIFY(failure([&] { q2->exec(QStringLiteral("SELECT ID FROM T")); }));
        // The transaction destroyed before its query.
        tr.reset();
        QVERIFY(failure([&] { q2->transaction(); }));
        QVERIFY(failure([&] { q2->open(); }));
        q2.reset();
    }

    // The engine's probing for ICU under names that are not installed fails
    // at once; a name the loader could find (in any folder it searches,
    // through its configuration, LD_LIBRARY_PATH or a hardware-capability
    // subfolder) or one already loaded goes to the loader.
    void icuProbeFolders() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Creates an empty file at a path relative to the temporary root, making any folders it
        // needs; the probe only looks at names.
        const auto make = [&root](const QString& relative) {
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(relative).path()));
            QFile f(root.filePath(relative));
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        make(QStringLiteral("sys/libicuuc.so.72"));
        make(QStringLiteral("sys/libicuuc.so.72.1"));
        make(QStringLiteral("sys/glibc-hwcaps/x86-64-v3/libicui18n.so.72"));
        make(QStringLiteral("sys/tls/haswell/libicuuc.so.70"));
        make(QStringLiteral("sys/other/libicuuc.so.69")); // not a folder the loader searches
        make(QStringLiteral("conf/libicuuc.so.67"));
        make(QStringLiteral("env/libicui18n.so.66"));
        // A loader configuration under the temporary root: the main file includes the .d folder,
        // and a.conf holds a comment line and the conf folder.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("etc/ld.so.conf.d")));
        {
            QFile conf(root.filePath(QStringLiteral("etc/ld.so.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("include ld.so.conf.d/*.conf\n");
            QFile part(root.filePath(QStringLiteral("etc/ld.so.conf.d/a.conf")));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write("# a comment\n" + QFile::encodeName(root.filePath(QStringLiteral("conf"))) + "\n");
        }
        const std::string confFile =
            QFile::encodeName(root.filePath(QStringLiteral("etc/ld.so.conf"))).toStdString();
        const std::string sys = QFile::encodeName(root.filePath(QStringLiteral("sys"))).toStdString();
        const std::string env = QFile::encodeName(root.filePath(QStringLiteral("env"))).toStdString();

        bool complete = false;
        // The first argument plays the role of LD_LIBRARY_PATH, pointing at the env folder, and
        // sys stands in for the default folders; complete reports whether every folder could be
        // determined.
        const auto folders = IcuLibraryProbe::searchFolders(env.c_str(), confFile, {sys}, &complete);
        QVERIFY(complete);
        const IcuLibraryProbe::Installed installed = IcuLibraryProbe::scan(folders, complete);
        // These names are treated as already loaded, so libicuuc.so.65 goes to the loader even
        // though no file for it exists.
        const std::set<std::string> loaded{"libicudata.so.72", "libicuuc.so.65"};

        const struct {
            const char* name;
            bool fails;
        } rows[] = {
            {"libicuuc.so.5", true},           {"libicuuc.so.5_2", true},  {"libicui18n.so.419", true},
            {"libicuuc.so.69", true},          {"libicuuc.so.72", false},  {"libicuuc.so.72.1", false},
            {"libicui18n.so.72", false},       {"libicuuc.so.70", false},  {"libicuuc.so.67", false},
            {"libicui18n.so.66", false},       {"libicuuc.so.65", false},  {"libfbintl.so", false},
            {"/usr/lib/libicuuc.so.5", false}, {"libicudata.so.5", false}, {nullptr, false},
        };
        for (const auto& row : rows) {
            // With false, the probe uses the scan; with true, the caller has a search path of its
            // own, and no name may fail at once.
            QCOMPARE(IcuLibraryProbe::failsAtOnce(row.name, installed, loaded, false), row.fails);
            // A caller with a search path of its own is left to the loader.
            QVERIFY(!IcuLibraryProbe::failsAtOnce(row.name, installed, loaded, true));
        }

        // Folders that cannot be told here: the loader decides every name.
        for (const char* path : {":/x", "/x::/y", "$ORIGIN/lib"}) {
            IcuLibraryProbe::searchFolders(path, confFile, {sys}, &complete);
            QVERIFY2(!complete, path);
            // The earlier folders are scanned again, but now marked incomplete, so even an
            // uninstalled name is passed on to the loader.
            QVERIFY(!IcuLibraryProbe::failsAtOnce("libicuuc.so.5", IcuLibraryProbe::scan(folders, complete),
                                                  loaded, false));
        }
        // No ICU at all: the loader's own failures and texts stay.
        QVERIFY(
            !IcuLibraryProbe::failsAtOnce("libicuuc.so.5", IcuLibraryProbe::scan({}, true), loaded, false));
    }

    // In this process: a probed name that is not installed fails with the
    // loader's usual error text; the installed ICU still loads.
    void icuProbeInProcess() {
        // The case needs at least one installed ICU library to load, so it is skipped when the
        // scan finds none.
        if (IcuLibraryProbe::installed().names.empty()) QSKIP("no ICU library installed");
        // dlopen of a name that is not installed must fail, and dlerror must give the loader's
        // usual text naming the library.
        QVERIFY(!::dlopen("libicuuc.so.5_2", RTLD_NOW));
        const QString error = QString::fromLocal8Bit(::dlerror());
        QVERIFY2(error.contains(QLatin1String("libicuuc.so.5_2")) &&
                     error.contains(QLatin1String("cannot open shared object file")),
                 qPrintable(error));
        // The first installed name must still open normally.
        const std::string name = *IcuLibraryProbe::installed().names.begin();
        void* handle = ::dlopen(name.c_str(), RTLD_NOW);
        QVERIFY2(handle, name.c_str());
        ::dlclose(handle);
    }
};

// The tests run without a GUI application object; the moc include afterwards is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFbLayer)
#include "tst_fb_layer.moc"
