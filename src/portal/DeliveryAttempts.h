#pragma once

#include "log/LogEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

class FbDatabase;
class FbQuery;
class FbTransaction;

// Every attempt to deliver a queued message that did not deliver it, kept
// as data beside the queue (table ZQC_IO_ATTEMPT, schema 1.003): when (UTC),
// how it ended, the HTTP status of a failed answer, and the portal's answer
// or the error text, without the portal password and at most TextLimit
// characters long. A delivery writes nothing here.
namespace DeliveryAttempts {

enum class Outcome {
    Failed = 1,    // the portal answered with an error (HTTP status when it gave one)
    NoAnswer = 2,  // no HTTP answer at all
    Refused = 3,   // the failure after which the message is given up (state 4)
    Abandoned = 4, // the program was ending: the request was given up, nothing charged
    NotStored = 5, // the portal answered, but the message's state could not be written
};
inline constexpr qsizetype TextLimit = 4000;
inline constexpr const char* Table = "ZQC_IO_ATTEMPT";

// "failed", "no_answer", "refused", "abandoned", "not_stored" (scripts and
// journal fields); "delivered" is the name of a delivery, which has no row.
QString outcomeName(Outcome outcome);
QString deliveredName();
// The outcome in Ukrainian, with the HTTP status when there is one.
QString outcomeText(Outcome outcome, int httpStatus = 0);

struct Attempt {
    int messageId = 0;
    QDateTime time; // UTC
    Outcome outcome = Outcome::Failed;
    int httpStatus = 0;
    QString text;
};

// Whether the database has the table (older schemas do not). Throws FbError.
bool available(FbDatabase& db);
// The attempts of one message, newest first, at most `limit`. Empty when the
// table is missing. Throws FbError.
QList<Attempt> ofMessage(FbDatabase& db, int id, int limit = 100);
// The newest attempt of each of `ids` that has one. Throws FbError.
QHash<int, Attempt> latest(FbDatabase& db, const QList<int>& ids);

// The writer the exchange service keeps: one short committed transaction
// per attempt. A database at an older schema costs one log line (the update
// adds the table); a failed write costs a log line and never the exchange.
class Recorder {
public:
    // Rows older than this are removed, a batch at a time.
    static constexpr int DefaultKeepDays = 90;
    static constexpr int PruneBatch = 200;
    static constexpr qint64 PruneIntervalMs = 3600 * 1000;

    Recorder(FbDatabase& db, LogSink log);
    ~Recorder();

    void setKeepDays(int days) { m_keepDays = days; }

    // Records one attempt of message `id`; `text` is masked with `secret`
    // and cut to TextLimit.
    void record(int id, Outcome outcome, int httpStatus, const QString& text,
                const QString& secret = QString());
    // Removes one batch of attempts older than the keep time when the last
    // removal was at least PruneIntervalMs ago (or `nowMs` is the first
    // call); a full batch asks for the next one at the next call. Returns the
    // rows removed.
    int prune(qint64 nowMs);

private:
    bool ensureTable();

    FbDatabase& m_db;
    LogSink m_log;
    std::unique_ptr<FbTransaction> m_tr;
    int m_keepDays = DefaultKeepDays;
    int m_known = -1; // -1 not checked, 0 missing, 1 present
    bool m_missingSaid = false;
    QString m_lastError;
    qint64 m_nextPrune = -1;
};

} // namespace DeliveryAttempts
