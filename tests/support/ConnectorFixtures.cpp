/*
 * Test helpers that prepare and inspect a connector database. bringUpToDate runs the built-in
 * update package the way the program does. The add and insert helpers write rows to the attempt,
 * organisation and outgoing-queue tables, each call in its own read-write transaction committed
 * before it returns, so a later transaction sees the rows. readRow reads one queue row back in a
 * read-only transaction.
 */
#include "support/ConnectorFixtures.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/PackageScriptSource.h"

#include <QUuid>

void ConnectorFixtures::bringUpToDate(FbDatabase& db, int upTo) {
    // The real update run over the built-in package, as the program does it.
    const PackageScriptSource package(UpdatePackage::builtIn());
    DatabaseUpdate update(db, package);
    update.ReadDbVersion();
    QList<DatabaseUpdate::Step> steps = update.readSteps();
    // Steps above upTo are dropped: upTo 1001 removes the 1002 steps, while 0 or less keeps them
    // all.
    if (upTo > 0) steps.removeIf([upTo](const DatabaseUpdate::Step& s) { return s.level > upTo; });
    const DatabaseUpdate::RunResult result = update.run(steps, QString());
    // Any failed step becomes an FbError carrying the update's protocol lines joined by newlines,
    // so a failing test shows the update log.
    if (result.errors > 0) throw FbError(update.protocol().join(QLatin1Char('\n')));
}

void ConnectorFixtures::addAttempt(FbDatabase& db, int id, const QDateTime& utc, int outcome, int httpStatus,
                                   const QString& text) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    // The time is converted to UTC and then rebuilt from its date and time alone, so the stored
    // timestamp is the UTC clock reading. An httpStatus of 0 or less is stored as NULL, and AT_ID
    // comes from the generator.
    const QDateTime t = utc.toUTC();
    q.exec(QStringLiteral("INSERT INTO ZQC_IO_ATTEMPT (AT_ID, MO_ID, AT_TIME, AT_OUTCOME, AT_HTTP, AT_TEXT) "
                          "VALUES (GEN_ID(GEN_ZQC_IO_ATTEMPT, 1), ?, ?, ?, ?, ?)"),
           {id, QDateTime(t.date(), t.time()), outcome, httpStatus > 0 ? QVariant(httpStatus) : QVariant(),
            text});
    tr.commit();
}

void ConnectorFixtures::addOrganisation(FbDatabase& db, const QString& tin, const QString& name,
                                        const QString& user, const QString& password) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    // Each call stores a fresh upper-case UUID without braces as MS_GUID and an empty address.
    q.exec(
        QStringLiteral("INSERT INTO ZQC_SET_MAIN (MS_CODE, MS_NAME, MS_ADR, MS_GUID, MS_USER, MS_USER_PASS) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {tin, name, QString(), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), user, password});
    tr.commit();
}

void ConnectorFixtures::insertRow(FbDatabase& db, const QueueRow& row) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.prepare(
        QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_ID, MO_TIN, MO_USER_GUID, MO_OUT_STAT, MO_PR_1, MO_PR_2, "
                       "MO_PR_5, MO_DATA, DATE_CREATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.bind(0, row.id);
    q.bind(1, row.tin);
    q.bind(2, row.requestKey);
    q.bind(3, row.state);
    q.bind(4, row.attempts);
    q.bind(5, row.kind);
    q.bind(6, row.movements);
    q.bindBlob(7, row.data);
    // An invalid creation time is stored as NULL.
    q.bind(8, row.created.isValid() ? QVariant(row.created) : QVariant());
    q.execute();
    tr.commit();
}

// Rows get ids 1 to count. Example: secondsBack 60 and count 3 give creation times now-59, now-58
// and now-57 seconds, so higher ids are newer.
void ConnectorFixtures::insertWaiting(FbDatabase& db, const QVariant& tin, int count, int secondsBack) {
    const QDateTime now = QDateTime::currentDateTime();
    for (int id = 1; id <= count; ++id) {
        QueueRow row;
        row.id = id;
        row.tin = tin;
        row.data = "<doc/>";
        row.created = now.addSecs(-secondsBack + id);
        insertRow(db, row);
    }
}

void ConnectorFixtures::insertMany(FbDatabase& db, int firstId, int count, const QList<int>& stateCycle) {
    // One to four states; they repeat in order over the rows.
    Q_ASSERT(!stateCycle.isEmpty() && stateCycle.size() <= 4);
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral(
        "EXECUTE BLOCK (FIRST_ID INTEGER = ?, N INTEGER = ?, K INTEGER = ?, "
        "S0 INTEGER = ?, S1 INTEGER = ?, S2 INTEGER = ?, S3 INTEGER = ?) AS\n"
        "DECLARE I INTEGER = 0;\n"
        "DECLARE S INTEGER;\n"
        "DECLARE T TIMESTAMP;\n"
        "BEGIN\n"
        "  T = CAST('NOW' AS TIMESTAMP);\n"
        "  WHILE (I < N) DO BEGIN\n"
        "    S = CASE MOD(I, K) WHEN 0 THEN S0 WHEN 1 THEN S1 WHEN 2 THEN S2 ELSE S3 END;\n"
        "    INSERT INTO ZQC_IO_OUT (MO_ID, MO_TIN, MO_OUT_STAT, MO_PR_1, MO_PR_2, MO_DATA, DATE_CREATE)\n"
        "      VALUES (:FIRST_ID + :I, '40000004', :S,\n"
        "              CASE :S WHEN 4 THEN 100 WHEN 3 THEN MOD(:I, 99) + 1 ELSE 0 END,\n"
        "              1, '<doc/>', :T - (:N - 1 - :I) / 86400.0);\n"
        "    I = I + 1;\n"
        "  END\n"
        "END"));
    q.bind(0, firstId);
    q.bind(1, count);
    q.bind(2, int(stateCycle.size()));
    for (int i = 0; i < 4; ++i)
        q.bind(3 + i, stateCycle.value(i, stateCycle.last()));
    q.execute();
    tr.commit();
}

ConnectorFixtures::StoredRow ConnectorFixtures::readRow(FbDatabase& db, int id) {
    StoredRow out;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral(
        "SELECT MO_OUT_STAT, MO_PR_1, MO_PR_3, MO_RESULT, DATE_OUT FROM ZQC_IO_OUT WHERE MO_ID = ?"));
    q.bind(0, id);
    q.open();
    // With no such row, found stays false and the other fields keep their defaults.
    if (q.next()) {
        out.found = true;
        out.state = q.asInt(QStringLiteral("MO_OUT_STAT"));
        // Kept as QVariant, so a NULL column reads as a null value rather than 0.
        out.attempts = q.value(QStringLiteral("MO_PR_1"));
        out.attachment = q.value(QStringLiteral("MO_PR_3"));
        out.result = q.value(QStringLiteral("MO_RESULT"));
        out.dateOut = q.value(QStringLiteral("DATE_OUT"));
    }
    q.close();
    tr.commit();
    return out;
}
