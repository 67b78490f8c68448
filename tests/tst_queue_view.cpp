// What people see of the outgoing queue and how they mend it, against real
// databases (server and embedded): counts by state, the oldest waiting
// message's age by the server's clock, the failed and refused list read one
// bounded page at a time, and putting messages back to waiting.

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/QueueView.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"

#include <QSet>
#include <QtTest>

using ConnectorFixtures::QueueRow;

namespace {
void addRow(FbDatabase& db, int id, int state, int attempts, int kind = 1, const QString& tin = QString()) {
    QueueRow row;
    row.id = id;
    row.state = state;
    row.attempts = attempts;
    row.kind = kind;
    row.tin = tin.isNull() ? QVariant() : QVariant(tin);
    row.data = "<doc/>";
    ConnectorFixtures::insertRow(db, row);
}

// Moves a row's DATE_CREATE back by `seconds` of the server's clock, so the
// age does not depend on the time zone of the server process.
void ageRow(FbDatabase& db, int id, int seconds) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    FbQuery q(tr);
    q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET DATE_CREATE = CAST('NOW' AS TIMESTAMP) - CAST(? AS DOUBLE PRECISION) WHERE MO_ID = ?"),
           {seconds / 86400.0, id});
    tr.commit();
}

QVariant resultOf(FbDatabase& db, int id) {
    FbTransaction tr(db);
    FbQuery q(tr);
    q.prepare(QStringLiteral("SELECT MO_RESULT FROM ZQC_IO_OUT WHERE MO_ID = ?"));
    q.bind(0, id);
    q.open();
    return q.next() ? q.value(QStringLiteral("MO_RESULT")) : QVariant();
}

} // namespace

class TestQueueView : public QObject {
    Q_OBJECT

private slots:
    void countsAndOldestWaitingAge_data() { FbTestEnv::addKindRows(); }
    void countsAndOldestWaitingAge() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        FbDatabase& db = env.db();

        QueueView::Counts c = QueueView::counts(db);
        QVERIFY(c.byState.isEmpty());
        QCOMPARE(c.waiting(), 0);
        QCOMPARE(c.oldestAgeSeconds, qint64(-1));
        QVERIFY(!c.oldestWaiting.isValid());

        addRow(db, 1, 0, 0);
        addRow(db, 2, 0, 0);
        addRow(db, 3, 3, 4);
        addRow(db, 4, 1, 0);
        addRow(db, 5, 4, 100);
        addRow(db, 6, 4, 100);
        ageRow(db, 1, 2 * 3600);
        ageRow(db, 3, 3 * 3600); // failed rows are waiting for the next pass too
        ageRow(db, 4, 10 * 3600); // older, but delivered or refused rows do not count
        ageRow(db, 5, 20 * 3600);

        c = QueueView::counts(db);
        const QMap<int, int> expected{{0, 2}, {1, 1}, {3, 1}, {4, 2}};
        QCOMPARE(c.byState, expected);
        QCOMPARE(c.waiting(), 3);
        QCOMPARE(c.refused(), 2);
        QVERIFY(c.oldestWaiting.isValid());
        QVERIFY2(c.oldestAgeSeconds >= 3 * 3600 && c.oldestAgeSeconds < 3 * 3600 + 120,
                 qPrintable(QString::number(c.oldestAgeSeconds)));
        QVERIFY(QueueView::ageText(c.oldestAgeSeconds).startsWith(QStringLiteral("3 год 0")));
        // the cheap count of the status bar: the same numbers, no age
        const QueueView::Counts quick = QueueView::stateCounts(db);
        QCOMPARE(quick.byState, expected);
        QCOMPARE(quick.oldestAgeSeconds, qint64(-1));

        // Only delivered and refused rows: nothing waits.
        FbTransaction tr(db, FbTransaction::ReadWrite);
        FbQuery q(tr);
        q.exec(QStringLiteral("DELETE FROM ZQC_IO_OUT WHERE MO_OUT_STAT = 0 OR MO_OUT_STAT = 3"));
        tr.commit();
        c = QueueView::counts(db);
        QCOMPARE(c.waiting(), 0);
        QCOMPARE(c.refused(), 2);
        QCOMPARE(c.oldestAgeSeconds, qint64(-1));
    }

    // Every column of the list as stored; a TIN that would break a spliced
    // statement is just a value.
    void listShowsStoredValues() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        FbDatabase& db = env.db();
        const QString nastyTin = QStringLiteral("1' OR '1'='1 --");
        QueueRow row;
        row.id = 42;
        row.tin = QStringLiteral("  ") + nastyTin;
        row.state = 4;
        row.attempts = 100;
        row.kind = 3;
        row.requestKey = QStringLiteral("MRN-1");
        row.created = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
        ConnectorFixtures::insertRow(db, row);
        addRow(db, 43, 3, 5, 0, QStringLiteral("12345678"));
        addRow(db, 44, 1, 0);

        const QList<QueueView::Row> rows = QueueView::page(db, {3, 4}, 0, 10);
        QCOMPARE(rows.size(), 2);
        const QueueView::Row& r = rows[0];
        QCOMPARE(r.id, 42);
        QCOMPARE(r.kind, 3);
        QCOMPARE(r.tin, nastyTin);
        QCOMPARE(r.created, row.created);
        QCOMPARE(r.attempts, 100);
        QCOMPARE(r.state, 4);
        QCOMPARE(rows[1].id, 43);
        QCOMPARE(rows[1].kind, 0);
        QCOMPARE(rows[1].state, 3);
        QCOMPARE(QueueView::kindName(r.kind), QStringLiteral("AccDocRequest"));
        QCOMPARE(QueueView::stateName(r.state), QStringLiteral("відмова"));
        // The table is still whole.
        QCOMPARE(QueueView::counts(db).byState.value(1), 1);
    }

    // A page is bounded; the next page continues after the last id with no
    // gap and no repeat, until every matching row was seen once.
    void pagesThroughTheDatabase_data() { FbTestEnv::addKindRows(); }
    void pagesThroughTheDatabase() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        FbDatabase& db = env.db();
        ConnectorFixtures::insertMany(db, 1, 1000, {0, 3, 4, 1});

        constexpr int pageSize = 64;
        QSet<int> seen;
        int after = 0, pages = 0;
        for (; pages < 50; ++pages) {
            const QList<QueueView::Row> rows = QueueView::page(db, {3, 4}, after, pageSize);
            QVERIFY(rows.size() <= pageSize);
            if (rows.isEmpty()) break;
            for (const QueueView::Row& r : rows) {
                QVERIFY(r.id > after);
                QVERIFY2(r.state == 3 || r.state == 4, qPrintable(QString::number(r.id)));
                QVERIFY(!seen.contains(r.id));
                seen.insert(r.id);
                after = r.id;
            }
        }
        QCOMPARE(seen.size(), 500);
        QCOMPARE(pages, 8); // 7 full pages and a last one of 52

        // No state filter: every state, in id order.
        const QList<QueueView::Row> all = QueueView::page(db, {}, 996, 10);
        QCOMPARE(all.size(), 4);
        QList<int> states;
        for (const auto& r : all)
            states << r.state;
        QCOMPARE(states, (QList<int>{0, 3, 4, 1})); // ids 997..1000: rows 996..999 of the cycle
        const QList<QueueView::Row> delivered = QueueView::page(db, {1}, 0, 5);
        QCOMPARE(delivered.size(), 5);
        for (const auto& r : delivered)
            QCOMPARE(r.state, 1);
    }

    // Requeue by id changes failed and refused rows only.
    void requeueById_data() {
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<int>("state"); // -1: no such row
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<int>("attemptsAfter");
        for (const auto& [name, k] : {std::pair{"server", FbTestEnv::Server}, std::pair{"embedded", FbTestEnv::Embedded}}) {
            const QByteArray n(name);
            QTest::newRow(n + " failed") << k << 3 << 7 << 1 << 0 << 0;
            QTest::newRow(n + " refused") << k << 4 << 100 << 1 << 0 << 0;
            QTest::newRow(n + " waiting") << k << 0 << 2 << 0 << 0 << 2;
            QTest::newRow(n + " delivered") << k << 1 << 3 << 0 << 1 << 3;
            QTest::newRow(n + " missing") << k << -1 << 0 << 0 << -1 << 0;
        }
    }
    void requeueById() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(int, state);
        QFETCH(int, attempts);
        QFETCH(int, changed);
        QFETCH(int, stateAfter);
        QFETCH(int, attemptsAfter);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        FbDatabase& db = env.db();
        if (state >= 0) addRow(db, 10, state, attempts);
        addRow(db, 11, 4, 100); // not asked for: stays refused
        if (state == 1) {
            FbTransaction tr(db, FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_RESULT = ? WHERE MO_ID = 10"), {QByteArray("<ok/>")});
            tr.commit();
        }

        QCOMPARE(QueueView::requeue(db, {10}), changed);
        const ConnectorFixtures::StoredRow r = ConnectorFixtures::readRow(db, 10);
        QCOMPARE(r.found, state >= 0);
        if (r.found) {
            QCOMPARE(r.state, stateAfter);
            QCOMPARE(r.attempts.toInt(), attemptsAfter);
        }
        if (state == 1) QCOMPARE(resultOf(db, 10).toByteArray(), QByteArray("<ok/>"));
        QCOMPARE(ConnectorFixtures::readRow(db, 11).state, 4);
        QCOMPARE(ConnectorFixtures::readRow(db, 11).attempts.toInt(), 100);
    }

    // Several ids at once (repeats and unknown ids among them), and every
    // refused row at once.
    void requeueManyAndRefused() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        FbDatabase& db = env.db();
        addRow(db, 1, 3, 5);
        addRow(db, 2, 4, 100);
        addRow(db, 3, 0, 0);
        addRow(db, 4, 4, 100);
        addRow(db, 5, 3, 9);
        addRow(db, 6, 1, 0);
        QCOMPARE(QueueView::requeue(db, {1, 1, 2, 3, 999}), 2);
        QCOMPARE(ConnectorFixtures::readRow(db, 1).state, 0);
        QCOMPARE(ConnectorFixtures::readRow(db, 2).state, 0);
        QCOMPARE(ConnectorFixtures::readRow(db, 4).state, 4);

        QCOMPARE(QueueView::requeueRefused(db), 1);
        const ConnectorFixtures::StoredRow four = ConnectorFixtures::readRow(db, 4);
        QCOMPARE(four.state, 0);
        QCOMPARE(four.attempts.toInt(), 0);
        const ConnectorFixtures::StoredRow five = ConnectorFixtures::readRow(db, 5);
        QCOMPARE(five.state, 3); // failed rows go back by the pass itself
        QCOMPARE(five.attempts.toInt(), 9);
        QCOMPARE(ConnectorFixtures::readRow(db, 6).state, 1);
        QCOMPARE(QueueView::requeueRefused(db), 0);
    }

    // A row held by another connection (a connector sending it) makes the
    // requeue fail after the lock time-out instead of waiting for ever, and
    // nothing of that call is written.
    void requeueOfHeldRowFailsWhole() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        addRow(env.db(), 1, 4, 100);
        addRow(env.db(), 2, 4, 100);
        FbDatabase other;
        other.setDatabaseName(env.connectionString());
        other.setParams(FbTestEnv::sysdbaParams());
        other.open();
        FbTransaction holder(other, FbTransaction::ReadWrite);
        FbQuery lock(holder);
        lock.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_PR_4 = 1 WHERE MO_ID = 2"));

        bool failed = false;
        try {
            QueueView::requeue(env.db(), {1, 2});
        } catch (const FbError& e) {
            failed = true;
            QVERIFY2(e.isLockConflict(), qPrintable(e.text()));
        }
        QVERIFY(failed);
        holder.rollback();
        QCOMPARE(ConnectorFixtures::readRow(env.db(), 1).state, 4);
        QCOMPARE(QueueView::requeue(env.db(), {1, 2}), 2);
    }

    void ageText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(-1) << "-";
        QTest::newRow("zero") << qint64(0) << "0 с";
        QTest::newRow("under a minute") << qint64(59) << "59 с";
        QTest::newRow("a minute") << qint64(60) << "1 хв 00 с";
        QTest::newRow("under an hour") << qint64(3599) << "59 хв 59 с";
        QTest::newRow("an hour") << qint64(3600) << "1 год 00 хв";
        QTest::newRow("under a day") << qint64(86399) << "23 год 59 хв";
        QTest::newRow("days") << qint64(4 * 86400 + 2 * 3600 + 59) << "4 дн 02 год";
    }
    void ageText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(QueueView::ageText(seconds), text);
    }
};

QTEST_GUILESS_MAIN(TestQueueView)
#include "tst_queue_view.moc"
