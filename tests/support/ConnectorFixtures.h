#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

class FbDatabase;

// Test data of a connector database: the organisations table of schema
// 1.002 and rows of the outgoing queue in any state.
namespace ConnectorFixtures {

// Runs the built-in update package as the program does, bringing a 1.000
// database to the package's newest version; `upTo` > 0 stops after the step
// to 1.<upTo> (e.g. 2: a database of the version before the attempts table).
void bringUpToDate(FbDatabase& db, int upTo = 0);
inline void bringTo1002(FbDatabase& db) {
    bringUpToDate(db, 2);
}
// Adds a failed delivery attempt of message `id` as the exchange writes it.
void addAttempt(FbDatabase& db, int id, const QDateTime& utc, int outcome, int httpStatus,
                const QString& text);

// Inserts a register row with a new GUID (values bound as given, untrimmed).
void addOrganisation(FbDatabase& db, const QString& tin, const QString& name, const QString& user,
                     const QString& password);

// A queue row with every column the exchange reads; a null QVariant leaves
// the column NULL.
struct QueueRow {
    int id = 0;
    QVariant tin;
    QVariant requestKey;
    int state = 0;
    QVariant attempts = 0; // MO_PR_1
    int kind = 1;          // MO_PR_2
    QVariant movements;    // MO_PR_5
    QByteArray data;
    QDateTime created; // invalid: the server's "now"
};
void insertRow(FbDatabase& db, const QueueRow& row);
// Waiting rows 1..count of `tin` with a small MO_DATA, row `id` created
// `secondsBack - id` seconds ago (in the order of their ids).
void insertWaiting(FbDatabase& db, const QVariant& tin, int count, int secondsBack);

// Inserts `count` queue rows in one statement (EXECUTE BLOCK, one round
// trip): MO_ID firstId, firstId + 1, ...; row i gets the state
// stateCycle[i % size] (at most 4 states), MO_PR_1 100 when refused, 1..99
// when failed, else 0; kind 1, TIN "40000004", a small MO_DATA, and
// DATE_CREATE one second later than the row before it (the last is the
// server's "now").
void insertMany(FbDatabase& db, int firstId, int count, const QList<int>& stateCycle);

// What the exchange wrote into a row.
struct StoredRow {
    bool found = false;
    int state = -1;
    QVariant attempts;   // MO_PR_1
    QVariant attachment; // MO_PR_3
    QVariant result;     // MO_RESULT (QByteArray or null)
    QVariant dateOut;    // DATE_OUT (QDateTime or null)
};
StoredRow readRow(FbDatabase& db, int id);

} // namespace ConnectorFixtures
