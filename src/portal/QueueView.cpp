/*
 * Reads and mends the outgoing queue table ZQC_IO_OUT. It returns grouped counts by state,
 * optionally for one TIN and with the age of the oldest waiting row, along with keyset pages of
 * rows and single rows. It also resets failed or refused rows to state 0. Every call opens its own
 * transaction, works through one FbQuery and commits before returning. Reads use read-only
 * transactions; writes use read-committed ones with a bounded lock wait. kRowColumns and readRow
 * keep the selected columns and their decoding in step for page and message.
 */
#include "portal/QueueView.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <cmath>

namespace {
// How many seconds a write waits for a row lock held by another transaction.
constexpr int kLockTimeoutSeconds = 5;

void startWrite(FbTransaction& tr) {
    tr.setLockWait(kLockTimeoutSeconds);
    // Read committed: the Where conditions are tested against rows other transactions have
    // committed, not against a snapshot taken at start.
    tr.setReadCommitted(true);
    tr.start();
}
} // namespace

namespace {
// The messages per state and, when `withAge`, the oldest waiting one, in
// one read-only transaction.
QueueView::Counts readCounts(FbDatabase& db, bool withAge, const QString& tin = QString()) {
    QueueView::Counts c;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    // Used only by the age query, whose Where already follows with the state condition; the count
    // query builds its own Where.
    const QString ofTin = tin.isEmpty() ? QString() : QStringLiteral(" MO_TIN = ? and ");
    // One row per state present; a state with no rows is absent from byState, and the Counts
    // helpers read it as zero through value().
    q.prepare(QStringLiteral("Select MO_OUT_STAT ST, Count(*) CN From ZQC_IO_OUT") +
              (tin.isEmpty() ? QString() : QStringLiteral(" Where MO_TIN = ?")) +
              QStringLiteral(" Group By MO_OUT_STAT"));
    // The TIN is the only parameter, so it binds at index 0 in both queries.
    if (!tin.isEmpty()) q.bind(0, tin);
    q.open();
    while (q.next())
        c.byState[q.asInt(QStringLiteral("ST"))] = q.asInt(QStringLiteral("CN"));
    q.close();
    // Skipped when nothing is in state 0 or 3, so oldestWaiting stays invalid and oldestAgeSeconds
    // stays -1.
    if (withAge && c.waiting() > 0) {
        // The age by the server's clock: the rows carry its time, not ours.
        q.prepare(
            QStringLiteral("Select Min(DATE_CREATE) OLDEST, Cast('NOW' as Timestamp) - Min(DATE_CREATE) "
                           "AGE From ZQC_IO_OUT Where") +
            ofTin + QStringLiteral(" (MO_OUT_STAT = 0 or MO_OUT_STAT = 3)"));
        if (!tin.isEmpty()) q.bind(0, tin);
        q.open();
        // Min over no rows still yields one row, with nulls, so next() alone would not tell that
        // nothing matched.
        if (q.next() && !q.isNull(QStringLiteral("OLDEST"))) {
            c.oldestWaiting = q.value(QStringLiteral("OLDEST")).toDateTime();
            // Timestamp subtraction gives days as a fraction; times 86400 gives seconds, e.g. 0.5
            // days becomes 43200. qMax keeps the result from going below zero.
            c.oldestAgeSeconds =
                qMax<qint64>(0, std::llround(q.value(QStringLiteral("AGE")).toDouble() * 86400.0));
        }
        q.close();
    }
    tr.commit();
    return c;
}
} // namespace

// Counts over every TIN, without the age query.
QueueView::Counts QueueView::stateCounts(FbDatabase& db) {
    return readCounts(db, false);
}

// Adds the oldest-waiting query; an empty tin counts every organisation.
QueueView::Counts QueueView::counts(FbDatabase& db, const QString& tin) {
    return readCounts(db, true, tin);
}

// One grouped query for all TINs instead of one query per TIN.
QMap<QString, QueueView::Counts> QueueView::stateCountsByTin(FbDatabase& db) {
    QMap<QString, Counts> byTin;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral("Select MO_TIN TIN, MO_OUT_STAT ST, Count(*) CN From ZQC_IO_OUT "
                             "Group By MO_TIN, MO_OUT_STAT"));
    q.open();
    while (q.next())
        byTin[q.asString(QStringLiteral("TIN")).trimmed()].byState[q.asInt(QStringLiteral("ST"))] +=
            q.asInt(QStringLiteral("CN"));
    q.close();
    tr.commit();
    return byTin;
}

namespace {
// Shared by message and page so both select exactly the columns readRow reads; the trailing space
// lets "Where" follow directly.
const QString kRowColumns =
    QStringLiteral("MO_ID, MO_PR_2, MO_TIN, DATE_CREATE, MO_PR_1, MO_OUT_STAT, DATE_OUT From ZQC_IO_OUT ");

QueueView::Row readRow(FbQuery& q) {
    QueueView::Row r;
    r.id = q.asInt(QStringLiteral("MO_ID"));
    r.kind = q.asInt(QStringLiteral("MO_PR_2"));
    r.tin = q.asString(QStringLiteral("MO_TIN")).trimmed();
    r.created = q.value(QStringLiteral("DATE_CREATE")).toDateTime();
    r.attempts = q.asInt(QStringLiteral("MO_PR_1"));
    r.state = q.asInt(QStringLiteral("MO_OUT_STAT"));
    // delivered stays an invalid QDateTime when DATE_OUT is null.
    if (!q.isNull(QStringLiteral("DATE_OUT"))) r.delivered = q.value(QStringLiteral("DATE_OUT")).toDateTime();
    return r;
}
} // namespace

std::optional<QueueView::Row> QueueView::message(FbDatabase& db, int id) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral("Select ") + kRowColumns + QStringLiteral("Where MO_ID = ?"));
    q.bind(0, id);
    q.open();
    std::optional<Row> row;
    // Only the first matching row is read.
    if (q.next()) row = readRow(q);
    q.close();
    tr.commit();
    return row;
}

// Keyset paging: the caller passes the last id of one page as afterId for the next, so no offset
// scan is needed and earlier rows never shift a page.
QList<QueueView::Row> QueueView::page(FbDatabase& db, const QList<int>& states, int afterId, int limit,
                                      const QString& tin) {
    QString where = QStringLiteral("MO_ID > ?");
    // Values in the order their placeholders appear after "First (?)", which takes bind index 0.
    QVariantList params{afterId};
    if (!tin.isEmpty()) {
        where += QStringLiteral(" and MO_TIN = ?");
        params << tin;
    }
    if (!states.isEmpty()) {
        QStringList ors;
        for (int state : states) {
            // One placeholder per state, e.g. states {3, 4} gives "(MO_OUT_STAT = ? or MO_OUT_STAT
            // = ?)" with 3 and 4 bound.
            ors << QStringLiteral("MO_OUT_STAT = ?");
            params << state;
        }
        where += QStringLiteral(" and (") + ors.join(QStringLiteral(" or ")) + QLatin1Char(')');
    }
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral("Select First (?) ") + kRowColumns + QStringLiteral("Where ") + where +
              QStringLiteral(" Order by MO_ID"));
    // A limit below 1 is raised to 1, so First always gets a positive count.
    q.bind(0, qMax(1, limit));
    // Shifted by one because index 0 is the First limit.
    for (int i = 0; i < params.size(); ++i)
        q.bind(i + 1, params[i]);
    q.open();
    QList<Row> rows;
    while (q.next())
        rows << readRow(q);
    q.close();
    tr.commit();
    return rows;
}

int QueueView::requeue(FbDatabase& db, const QList<int>& ids) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    startWrite(tr);
    FbQuery q(tr);
    // The state condition makes an id in any other state match no row, so it adds nothing to the
    // count.
    q.prepare(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 0, MO_PR_1 = 0 "
                             "Where MO_ID = ? and (MO_OUT_STAT = 3 or MO_OUT_STAT = 4)"));
    int changed = 0;
    // One prepared statement is rebound per id, and all the updates commit together.
    for (int id : ids) {
        q.bind(0, id);
        changed += q.execute();
    }
    tr.commit();
    return changed;
}

int QueueView::requeueRefused(FbDatabase& db) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    startWrite(tr);
    FbQuery q(tr);
    const int changed =
        q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 0, MO_PR_1 = 0 Where MO_OUT_STAT = 4"));
    tr.commit();
    return changed;
}

// Unknown states show as their number, so for example state 2 still displays.
QString QueueView::stateName(int state) {
    switch (state) {
    case 0:
        return QStringLiteral("очікує");
    case 1:
        return QStringLiteral("доставлено");
    case 3:
        return QStringLiteral("помилка, повтор");
    case 4:
        return QStringLiteral("відмова");
    default:
        return QString::number(state);
    }
}

// Any kind other than 0, 2 and 3 is named SubmitMessage, including 1.
QString QueueView::kindName(int kind) {
    switch (kind) {
    case 0:
        return QStringLiteral("ValidateMessage");
    case 2:
        return QStringLiteral("MessagesRequest");
    case 3:
        return QStringLiteral("AccDocRequest");
    default:
        return QStringLiteral("SubmitMessage");
    }
}

// Shows the two largest units from the first nonzero one, the second padded to two digits. For
// example, 93784 s is 1 day and 2 hours, giving "1 дн 02 год", and 125 s gives "2 хв 05 с". A
// negative value means no age and shows as a dash.
QString QueueView::ageText(qint64 seconds) {
    if (seconds < 0) return QStringLiteral("-");
    const qint64 days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
                 secs = seconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (days > 0) return QStringLiteral("%1 дн %2 год").arg(days).arg(two(hours));
    if (hours > 0) return QStringLiteral("%1 год %2 хв").arg(hours).arg(two(minutes));
    if (minutes > 0) return QStringLiteral("%1 хв %2 с").arg(minutes).arg(two(secs));
    return QStringLiteral("%1 с").arg(secs);
}
