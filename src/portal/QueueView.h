#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

class FbDatabase;

// What people see of the outgoing queue ZQC_IO_OUT and how they mend it:
// counts by state, the age of the oldest waiting message, pages of rows
// (read through the database page by page, never all at once) and putting
// failed or refused messages back to waiting. Every call runs in its own
// short transaction; values are bound. Throws FbError.
namespace QueueView {

struct Counts {
    QMap<int, int> byState;     // MO_OUT_STAT -> rows
    QDateTime oldestWaiting;    // DATE_CREATE of the oldest row in state 0 or 3; invalid when none
    qint64 oldestAgeSeconds = -1; // by the server's clock; -1 when none waiting
    int waiting() const { return byState.value(0) + byState.value(3); }
    int refused() const { return byState.value(4); }
};
// `tin` not empty: only the messages of that organisation.
Counts counts(FbDatabase& db, const QString& tin = QString());
// The rows per state alone, by one grouped count (no age): cheap enough to
// be asked every few seconds, e.g. for "Черга: N" and "Відмова: M".
Counts stateCounts(FbDatabase& db);
// The rows per state of each TIN (an empty TIN: rows without one).
QMap<QString, Counts> stateCountsByTin(FbDatabase& db);

struct Row {
    int id = 0;
    int kind = 0; // MO_PR_2
    QString tin;
    QDateTime created;
    int attempts = 0;
    int state = 0;
    QDateTime delivered; // DATE_OUT; invalid when not delivered
};
// Rows in any of `states` (all rows when empty) with MO_ID above `afterId`,
// in MO_ID order, at most `limit` of them; `tin` not empty: only its rows.
QList<Row> page(FbDatabase& db, const QList<int>& states, int afterId, int limit,
                const QString& tin = QString());
// One message; nullopt when there is no row of that id.
std::optional<Row> message(FbDatabase& db, int id);

// Puts the given failed (3) or refused (4) messages back to waiting with
// their attempt count reset; other ids are left alone. Returns how many
// changed.
int requeue(FbDatabase& db, const QList<int>& ids);
// Every refused message back to waiting, count reset.
int requeueRefused(FbDatabase& db);

QString stateName(int state);
QString kindName(int kind);
// "2 год 05 хв", "3 хв 10 с", "12 с", "4 дн 02 год".
QString ageText(qint64 seconds);

} // namespace QueueView
