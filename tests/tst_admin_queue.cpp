// zqc-admin queue list / queue requeue / queue-status run as the program
// they are, against server and embedded databases.

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ToolRun.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The environment goes through withoutDatabaseLogin before every run, so the credentials each case
// means to use are the ones login() puts on the command line.
ToolRun run(const QStringList& args) {
    return runProgram(QStringLiteral("zqc-admin"), args, withoutDatabaseLogin(QProcessEnvironment::systemEnvironment()),
                      120000);
}

// The tool in Kyiv's zone: the queue's times (wall times of the server)
// get the offset they had there, summer time included.
ToolRun runInKyiv(const QStringList& args) {
    // The environment is the same as in run(), plus TZ. The expected timestamps in json() and
    // attemptsTinAndZones() carry Kyiv offsets (+02:00 for the March rows, +03:00 for the July
    // delivery), so they hold whatever zone the test machine is in.
    QProcessEnvironment env = withoutDatabaseLogin(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Kyiv"));
    return runProgram(QStringLiteral("zqc-admin"), args, env, 120000);
}

// Most callers append these options after everything else. requeue() puts them before the ids to
// show that the order of options is free.
QStringList login() {
    return {QStringLiteral("--db-user"), QStringLiteral("SYSDBA"), QStringLiteral("--db-password"),
            FbTestEnv::sysdbaPassword()};
}

// A null tin becomes an empty QVariant, so the row's TIN is stored as NULL. That NULL is what JSON
// reports as null and what --by-tin groups as the TIN-less group. The kind defaults to 1, and
// every row gets the same small document.
void addRow(FbDatabase& db, int id, int state, int attempts, int kind = 1, const QString& tin = QString(),
            const QDateTime& created = QDateTime()) {
    ConnectorFixtures::QueueRow row;
    row.id = id;
    row.state = state;
    row.attempts = attempts;
    row.kind = kind;
    row.tin = tin.isNull() ? QVariant() : QVariant(tin);
    row.data = "<doc/>";
    row.created = created;
    ConnectorFixtures::insertRow(db, row);
}

// Rows 1..4 in states 0, 1, 3, 4 with 2, 0, 5 and 100 failed attempts.
void addOneOfEachState(FbDatabase& db) {
    // The rows are created one second apart from this base, so list prints 09:26:53 to 09:26:56
    // and row 1 is the oldest. The kinds 0, 1, 3 and 2 show in list as ValidateMessage,
    // SubmitMessage, AccDocRequest and MessagesRequest.
    const QDateTime base(QDate(2026, 3, 14), QTime(9, 26, 53));
    addRow(db, 1, 0, 2, 0, QString(), base);
    addRow(db, 2, 1, 0, 1, QStringLiteral("12345678"), base.addSecs(1));
    addRow(db, 3, 3, 5, 3, QStringLiteral("12345678"), base.addSecs(2));
    addRow(db, 4, 4, 100, 2, QStringLiteral("87654321"), base.addSecs(3));
}

// Reads one integer column from every queue row in MO_ID order, so with the fixture rows the list
// lines up with ids 1..4. It opens its own transaction, so the connection must be open when it is
// called.
QList<int> column(FbDatabase& db, const char* name) {
    FbTransaction tr(db);
    FbQuery q(tr);
    // The column name is formatted into the statement text because a column cannot be a bound
    // parameter. Only names written in this file are passed.
    q.prepare(QStringLiteral("SELECT %1 V FROM ZQC_IO_OUT ORDER BY MO_ID").arg(QLatin1String(name)));
    q.open();
    QList<int> out;
    while (q.next())
        out << q.asInt(QStringLiteral("V"));
    return out;
}

} // namespace

class TestAdminQueue : public QObject {
    Q_OBJECT

private slots:
    // The rows from FbTestEnv::addKindRows supply the kind column that list() fetches.
    void list_data() { FbTestEnv::addKindRows(); }
    void list() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        addOneOfEachState(env.db());
        env.db().close(); // an embedded file is the command's while it runs
        const QString db = env.connectionString();
        // The columns are tab-separated, and each expected output is the header followed by the
        // matching lines in id order.
        const QString header = QStringLiteral("ID\tвид\tTIN\tстворено\tспроб\tстан\n");
        const QString line1 = QStringLiteral("1\tValidateMessage\t-\t2026-03-14 09:26:53\t2\t0 (очікує)\n");
        const QString line2 = QStringLiteral("2\tSubmitMessage\t12345678\t2026-03-14 09:26:54\t0\t1 (доставлено)\n");
        const QString line3 =
            QStringLiteral("3\tAccDocRequest\t12345678\t2026-03-14 09:26:55\t5\t3 (помилка, повтор)\n");
        const QString line4 = QStringLiteral("4\tMessagesRequest\t87654321\t2026-03-14 09:26:56\t100\t4 (відмова)\n");

        // --after 2 --limit 1 yields only row 3, the first id above 2. --limit 2 keeps rows 1 and
        // 2. --state 1 --after 2 prints just the header, because row 2 is the only state-1 row and
        // it is not above 2.
        const QList<QPair<QStringList, QString>> cases{
            {{}, header + line1 + line2 + line3 + line4},
            {{"--state", "4"}, header + line4},
            {{"--state", "3", "--limit", "5"}, header + line3},
            {{"--limit", "2"}, header + line1 + line2},
            {{"--after", "2", "--limit", "1"}, header + line3},
            {{"--state", "1", "--after", "2"}, header},
        };
        // Each case starts the tool afresh on the same four rows. This only works because list
        // changes nothing; otherwise later cases would not see all four rows.
        for (const auto& [options, expected] : cases) {
            const ToolRun o = run(QStringList{"queue", "list", db} + options + login());
            QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
            QCOMPARE(o.out, expected);
        }
    }

    // requeue by ids or every refusal: only states 3 and 4 go back to 0,
    // with the attempt count reset.
    void requeue_data() {
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QList<int>>("attempts");
        // These are exactly the states and attempts addOneOfEachState writes. They are the
        // expected values for the cases that must change nothing.
        const QList<int> untouchedStates{0, 1, 3, 4}, untouchedAttempts{2, 0, 5, 100};
        // Rows 3 and 4 go to state 0 with 0 attempts. Row 1, already in state 0, keeps its 2
        // attempts because it was not named.
        QTest::newRow("failed and refused") << FbTestEnv::Server << QStringList{"3", "4"}
                                            << "Повернуто до відправлення: 2\n" << QList<int>{0, 1, 0, 0}
                                            << QList<int>{2, 0, 0, 0};
        // With only id 3 named, row 4 keeps state 4 and its 100 attempts.
        QTest::newRow("failed only") << FbTestEnv::Embedded << QStringList{"3"} << "Повернуто до відправлення: 1\n"
                                     << QList<int>{0, 1, 0, 4} << QList<int>{2, 0, 0, 100};
        // Ids 1 and 2 are in states 0 and 1, so none is requeued. The second line counts both as
        // skipped.
        QTest::newRow("waiting and delivered")
            << FbTestEnv::Server << QStringList{"1", "2"}
            << "Повернуто до відправлення: 0\nІнші повідомлення не мають стану 3 або 4 чи не існують: 2\n"
            << untouchedStates << untouchedAttempts;
        // An id that does not exist is counted in the same skipped line as an id in the wrong
        // state.
        QTest::newRow("unknown id") << FbTestEnv::Server << QStringList{"99"}
                                    << "Повернуто до відправлення: 0\nІнші повідомлення не мають стану 3 або 4 чи не "
                                       "існують: 1\n"
                                    << untouchedStates << untouchedAttempts;
        // --refused selects only state 4. Row 3, in state 3, keeps its 5 attempts here, unlike
        // when its id is named.
        QTest::newRow("refused") << FbTestEnv::Server << QStringList{"--refused"} << "Повернуто до відправлення: 1\n"
                                 << QList<int>{0, 1, 3, 0} << QList<int>{2, 0, 5, 0};
        QTest::newRow("refused, embedded") << FbTestEnv::Embedded << QStringList{"--refused"}
                                           << "Повернуто до відправлення: 1\n" << QList<int>{0, 1, 3, 0}
                                           << QList<int>{2, 0, 5, 0};
    }
    void requeue() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        QFETCH(QList<int>, states);
        QFETCH(QList<int>, attempts);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        addOneOfEachState(env.db());
        env.db().close();
        // The login options may come before the ids.
        const ToolRun o = run(QStringList{"queue", "requeue", env.connectionString()} + login() + args);
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QCOMPARE(o.out, output);
        // The connection was closed for the run. column() needs it open again.
        env.db().open();
        QCOMPARE(column(env.db(), "MO_OUT_STAT"), states);
        QCOMPARE(column(env.db(), "MO_PR_1"), attempts);
    }

    // A wrong command line ends with 2, says why, and changes nothing; text
    // where a number belongs never reaches the database.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args"); // "DB" stands for the database
        QTest::newRow("no subcommand") << QStringList{"queue"};
        QTest::newRow("unknown subcommand") << QStringList{"queue", "purge", "DB"};
        // A limit of 0 is a usage error, while any positive limit is accepted in list().
        QTest::newRow("list: limit 0") << QStringList{"queue", "list", "DB", "--limit", "0"};
        QTest::newRow("list: limit text") << QStringList{"queue", "list", "DB", "--limit", "ten"};
        // This case and the two requeue text cases below must fail at parsing with exit 2. The
        // unchanged columns checked afterwards show that no statement touched the rows.
        QTest::newRow("list: state text") << QStringList{"queue", "list", "DB", "--state", "0 or 1=1"};
        QTest::newRow("list: after text") << QStringList{"queue", "list", "DB", "--after", "1;"};
        QTest::newRow("list: unknown option") << QStringList{"queue", "list", "DB", "--all"};
        QTest::newRow("list: value missing") << QStringList{"queue", "list", "DB", "--state"};
        QTest::newRow("requeue: nothing named") << QStringList{"queue", "requeue", "DB"};
        // Ids and --refused both choose rows, so giving both is rejected.
        QTest::newRow("requeue: ids and --refused") << QStringList{"queue", "requeue", "DB", "3", "--refused"};
        QTest::newRow("requeue: id text") << QStringList{"queue", "requeue", "DB", "3 or 1=1"};
        QTest::newRow("requeue: quote") << QStringList{"queue", "requeue", "DB", "4'"};
        QTest::newRow("requeue: unknown option") << QStringList{"queue", "requeue", "DB", "--all"};
        // --refused belongs to requeue. queue-status does not take it.
        QTest::newRow("status: unknown option") << QStringList{"queue-status", "DB", "--refused"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        // Only a server database is used here, so the test keeps its connection open during the
        // run and reads the columns through it afterwards.
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        addOneOfEachState(env.db());
        // The anchors replace only an argument that is exactly DB.
        args.replaceInStrings(QRegularExpression(QStringLiteral("^DB$")), env.connectionString());
        const ToolRun o = run(args + login());
        // Exit code 2 marks a usage error. An unknown id given to show ends with 1 instead (see
        // below).
        QVERIFY2(o.exitCode == 2, qPrintable(o.describe()));
        QVERIFY2(!o.err.trimmed().isEmpty(), qPrintable(o.describe()));
        QCOMPARE(column(env.db(), "MO_OUT_STAT"), (QList<int>{0, 1, 3, 4}));
        QCOMPARE(column(env.db(), "MO_PR_1"), (QList<int>{2, 0, 5, 100}));
    }

    // Counts by state and the age of the oldest message that waits (states
    // 0 and 3), by the server's clock.
    void status_data() { FbTestEnv::addKindRows(); }
    void status() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        const QString db = env.connectionString();
        // The first run is against an empty queue: every count is 0 and the oldest waiting message
        // is reported as none. In status output, state 4's label includes the 100-attempt limit,
        // unlike in list.
        env.db().close();
        ToolRun o = run(QStringList{"queue-status", db} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QCOMPARE(o.out, QStringLiteral("0 (очікує): 0\n1 (доставлено): 0\n3 (помилка, повтор): 0\n"
                                       "4 (відмова після 100 спроб): 0\nНайстаріше в очікуванні: немає\n"));

        env.db().open();
        addOneOfEachState(env.db());
        // Row 5 adds a second state-0 row. Its creation time, like every row's, is overwritten by
        // the UPDATE below.
        addRow(env.db(), 5, 0, 0);
        {
            // Row 3 (failed, waiting for the next pass) is the oldest that
            // waits: two hours; the refused row 4 is older still.
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            // Seconds divided by 86400.0 give days subtracted from the server's NOW. Row 3 becomes
            // 7200 s old, row 4 90000 s, and every other row 60 s. Row 4 is refused, not waiting,
            // so the oldest waiting row is row 3 at two hours.
            q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET DATE_CREATE = CAST('NOW' AS TIMESTAMP) - "
                                  "(CASE MO_ID WHEN 3 THEN 7200 WHEN 4 THEN 90000 ELSE 60 END) / 86400.0"));
            tr.commit();
        }
        env.db().close();
        o = run(QStringList{"queue-status", db} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        // SkipEmptyParts drops the empty piece after the trailing newline, so the five-line check
        // counts only real lines.
        const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // State 0 counts 2 because rows 1 and 5 are both waiting.
        QCOMPARE(lines.mid(0, 4), (QStringList{"0 (очікує): 2", "1 (доставлено): 1", "3 (помилка, повтор): 1",
                                               "4 (відмова після 100 спроб): 1"}));
        // The minutes may run from 00 to 04 to allow for the time between the UPDATE and the tool
        // reading the clock. A full date and time follows in parentheses.
        static const QRegularExpression oldest(QStringLiteral(
            "^Найстаріше в очікуванні: 2 год 0[0-4] хв \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)$"));
        QCOMPARE(lines.size(), 5);
        QVERIFY2(oldest.match(lines[4]).hasMatch(), qPrintable(o.out));

        // --waiting prints only the number of rows in states 0 and 3: rows 1, 5 and 3 give 3.
        o = run(QStringList{"queue-status", db, "--waiting"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QCOMPARE(o.out, QStringLiteral("3\n"));
    }

    // --json for scripts: the table of states, the oldest waiting message,
    // and the rows of a page with the id to go on after; field names are
    // the documented ones.
    void json() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        const QString db = env.connectionString();
        // If the output does not parse, the text is logged and an empty object comes back. The
        // checks that follow then fail on their -1 defaults instead of crashing.
        auto parsed = [](const ToolRun& o) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(o.out.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError) qWarning() << error.errorString() << o.out;
            return doc.object();
        };
        env.db().close();
        ToolRun o = runInKyiv(QStringList{"queue-status", db, "--json"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QJsonObject status = parsed(o);
        // With toInt(-1), a missing total reads as -1. It cannot pass by accident as 0.
        QCOMPARE(status.value("total").toInt(-1), 0);
        // isNull is false for a missing key, so this requires the key to be present with a null
        // value.
        QVERIFY(status.value("oldest_waiting").isNull());
        QVERIFY(status.value("oldest_waiting_age_seconds").isNull());

        env.db().open();
        addOneOfEachState(env.db());
        addRow(env.db(), 5, 0, 0);
        addRow(env.db(), 6, 7, 0); // a state no version writes: counted as it is
        env.db().close();
        o = runInKyiv(QStringList{"queue-status", db, "--json"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        status = parsed(o);
        // The array must match in size and order, so state 2, which has no rows, has no entry. Row
        // 6's state 7 appears under the name other.
        const QList<std::tuple<int, QString, int>> table{
            {0, "waiting", 2}, {1, "delivered", 1}, {3, "failed", 1}, {4, "refused", 1}, {7, "other", 1}};
        const QJsonArray states = status.value("states").toArray();
        QCOMPARE(states.size(), table.size());
        for (qsizetype i = 0; i < table.size(); ++i) {
            const auto& [state, name, count] = table[i];
            const QJsonObject entry = states[i].toObject();
            QCOMPARE(entry.value("state").toInt(-1), state);
            QCOMPARE(entry.value("name").toString(), name);
            QCOMPARE(entry.value("count").toInt(-1), count);
        }
        QCOMPARE(status.value("total").toInt(-1), 6);
        // Waiting counts states 0 and 3: rows 1, 5 and 3.
        QCOMPARE(status.value("waiting").toInt(-1), 3);
        QCOMPARE(status.value("refused").toInt(-1), 1);
        // Row 1, made on 2026-03-14, waits longest.
        QCOMPARE(status.value("oldest_waiting").toString(), QStringLiteral("2026-03-14T09:26:53+02:00"));
        QVERIFY(status.value("oldest_waiting_age_seconds").toDouble() > 0);

        o = runInKyiv(QStringList{"queue", "list", db, "--json", "--limit", "2"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QJsonObject page = parsed(o);
        QJsonArray messages = page.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        // next_after is the id of the last row on this page, which is 2. It is passed back as
        // --after for the next page.
        QCOMPARE(page.value("next_after").toInt(-1), 2);
        const QJsonObject first = messages[0].toObject();
        QCOMPARE(first.value("id").toInt(), 1);
        // Kind 0 is named validate. Row 4's kind 2 shows as messages further down.
        QCOMPARE(first.value("kind").toInt(-1), 0);
        QCOMPARE(first.value("kind_name").toString(), QStringLiteral("validate"));
        // Row 1 was added with a null tin, so the field is null, not an empty string.
        QVERIFY(first.value("tin").isNull());
        QCOMPARE(first.value("created").toString(), QStringLiteral("2026-03-14T09:26:53+02:00"));
        // A database before 1.003 keeps no attempts: the fields are there, empty.
        for (const char* field : {"last_attempt", "last_outcome", "last_error", "delivered"})
            QVERIFY2(first.contains(QLatin1String(field)) && first.value(QLatin1String(field)).isNull(),
                     field);
        QCOMPARE(first.value("attempts").toInt(-1), 2);
        QCOMPARE(first.value("state").toInt(-1), 0);
        QCOMPARE(first.value("state_name").toString(), QStringLiteral("waiting"));
        QCOMPARE(messages[1].toObject().value("tin").toString(), QStringLiteral("12345678"));

        // The last page: no id to go on after.
        o = runInKyiv(QStringList{"queue", "list", db, "--json", "--after", "2", "--state", "4"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        page = parsed(o);
        messages = page.value("messages").toArray();
        // Only row 4 has state 4 and an id above 2.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].toObject().value("state_name").toString(), QStringLiteral("refused"));
        QCOMPARE(messages[0].toObject().value("kind_name").toString(), QStringLiteral("messages"));
        QVERIFY(page.value("next_after").isNull());
    }

    // A failed message's reason comes from the database (no day log): the
    // newest attempt in list --json, all of them in show; a delivery has
    // its time; --tin keeps one organisation; --by-tin groups the counts.
    void attemptsTinAndZones() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        // The schema is brought up to date before any rows are added, so the attempt and delivery
        // fields below have values. json() skips this step, and there those fields are null.
        ConnectorFixtures::bringUpToDate(env.db());
        const QString db = env.connectionString();
        addOneOfEachState(env.db());
        {
            // Delivered in summer: the offset of summer time.
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            // The delivery time is bound as a wall time of 12:00. The expected JSON keeps 12:00
            // and adds Kyiv's summer offset.
            q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET DATE_OUT = ? WHERE MO_ID = 2"),
                   {QDateTime(QDate(2026, 7, 1), QTime(12, 0, 0))});
            tr.commit();
        }
        // Attempt times are given in UTC and come back with Z. Row 3 gets attempts at 20:39 and
        // 20:40, and row 4 gets one at 20:41.
        const QDateTime at(QDate(2026, 12, 15), QTime(20, 39, 0), Qt::UTC);
        // The first attempt has codes 2 and 0. The show output below reports it as no_answer with
        // a null http_status.
        ConnectorFixtures::addAttempt(env.db(), 3, at, 2, 0, QStringLiteral("немає відповіді"));
        // The text contains CR LF. JSON returns it unchanged, while the terminal output of show
        // prints it escaped on one line.
        ConnectorFixtures::addAttempt(env.db(), 3, at.addSecs(60), 1, 500,
                                      QStringLiteral("Відмова\r\n01/01/2020 00:00:00 Помилка: msg 00000002"));
        ConnectorFixtures::addAttempt(env.db(), 4, at.addSecs(120), 3, 400, QStringLiteral("Bad request"));
        env.db().close();
        auto parsed = [](const ToolRun& o) { return QJsonDocument::fromJson(o.out.toUtf8()).object(); };

        // --tin keeps rows 2 and 3, in id order.
        ToolRun o = runInKyiv(QStringList{"queue", "list", db, "--json", "--tin", "12345678"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        const QJsonArray messages = parsed(o).value("messages").toArray();
        QCOMPARE(messages.size(), 2); // rows 2 and 3
        const QJsonObject delivered = messages[0].toObject();
        QCOMPARE(delivered.value("id").toInt(), 2);
        QCOMPARE(delivered.value("delivered").toString(), QStringLiteral("2026-07-01T12:00:00+03:00"));
        QVERIFY(delivered.value("last_attempt").isNull());
        const QJsonObject failed = messages[1].toObject();
        QCOMPARE(failed.value("id").toInt(), 3);
        // The newest attempt of row 3 (at plus 60 s) supplies last_attempt, last_outcome and
        // last_error.
        QCOMPARE(failed.value("last_attempt").toString(), QStringLiteral("2026-12-15T20:40:00Z"));
        QCOMPARE(failed.value("last_outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(failed.value("last_error").toString(),
                 QStringLiteral("Відмова\r\n01/01/2020 00:00:00 Помилка: msg 00000002"));
        QVERIFY(failed.value("delivered").isNull());

        o = runInKyiv(QStringList{"queue", "show", db, "3", "--json"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        const QJsonObject shown = parsed(o);
        QCOMPARE(shown.value("id").toInt(), 3);
        QCOMPARE(shown.value("state_name").toString(), QStringLiteral("failed"));
        // The attempts come newest first: [0] is the HTTP 500 attempt at 20:40 and [1] the earlier
        // one at 20:39.
        const QJsonArray attempts = shown.value("failed_attempts").toArray();
        QCOMPARE(attempts.size(), 2);
        QCOMPARE(attempts[0].toObject().value("http_status").toInt(), 500);
        QCOMPARE(attempts[1].toObject(), (QJsonObject{{"time", "2026-12-15T20:39:00Z"},
                                                      {"outcome", "no_answer"},
                                                      {"http_status", QJsonValue()},
                                                      {"text", QStringLiteral("немає відповіді")}}));

        // In the terminal the forged text stays on its attempt's line.
        o = runInKyiv(QStringList{"queue", "show", db, "3"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Four lines in total show that the escaped CR LF did not split the attempt's line.
        // lines[2] is the newest attempt.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[2].endsWith(
                     QStringLiteral("помилка надсилання (HTTP 500)\tВідмова\\r\\n01/01/2020 00:00:00 "
                                    "Помилка: msg 00000002")),
                 qPrintable(o.out));

        o = runInKyiv(QStringList{"queue", "show", db, "99"} + login());
        // 99 is a valid number with no row, so the exit code is 1 rather than the usage code 2.
        QCOMPARE(o.exitCode, 1);

        o = runInKyiv(QStringList{"queue-status", db, "--tin", "12345678", "--json"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QJsonObject status = parsed(o);
        // Rows 2 and 3 carry this TIN. Only row 3, in state 3, is waiting. by_tin is absent unless
        // it is asked for.
        QCOMPARE(status.value("total").toInt(-1), 2);
        QCOMPARE(status.value("waiting").toInt(-1), 1);
        QCOMPARE(status.value("tin").toString(), QStringLiteral("12345678"));
        QVERIFY(!status.contains("by_tin"));

        // The output is parsed as JSON here even though --json is not given.
        o = runInKyiv(QStringList{"queue-status", db, "--by-tin"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        status = parsed(o);
        QCOMPARE(status.value("total").toInt(-1), 4);
        const QJsonArray groups = status.value("by_tin").toArray();
        // Row 1 alone forms the first group, the one with a null TIN. The two TINs follow in
        // ascending order.
        QCOMPARE(groups.size(), 3); // no TIN, 12345678, 87654321
        QVERIFY(groups[0].toObject().value("tin").isNull());
        QCOMPARE(groups[0].toObject().value("total").toInt(-1), 1);
        QCOMPARE(groups[1].toObject().value("tin").toString(), QStringLiteral("12345678"));
        QCOMPARE(groups[1].toObject().value("waiting").toInt(-1), 1);
        // The group for 87654321 holds row 4, which is refused.
        QCOMPARE(groups[2].toObject().value("refused").toInt(-1), 1);

        // The plain-text status with --tin still prints states that have a count of 0.
        o = runInKyiv(QStringList{"queue-status", db, "--tin", "87654321"} + login());
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QVERIFY2(o.out.contains(QStringLiteral("4 (відмова після 100 спроб): 1")), qPrintable(o.out));
        QVERIFY2(o.out.contains(QStringLiteral("0 (очікує): 0")), qPrintable(o.out));
    }
};

// The test runs without a GUI application object. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAdminQueue)
#include "tst_admin_queue.moc"
