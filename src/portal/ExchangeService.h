#pragma once

#include "base/SideJob.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "log/LogEntry.h"
#include "portal/DeliveryAttempts.h"
#include "portal/MultipartRelated.h"
#include "portal/PortalCredentials.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class FbDatabase;

class PortalClient;
class PortalError;
class TSystemDescription;

// The exchange service: while started, a pass over the outgoing queue
// ZQC_IO_OUT runs at the first idle moment after each tick of MailTimer.
// Each waiting row is first claimed (locked without waiting in its own short
// transaction, so that two connectors on one database never both send it),
// then sent to the portal and moved to its next delivery state in that same
// transaction, so an interrupted pass leaves every finished row in its final
// state and at most the row in flight is sent again.
//
// A failure is the portal's state or the message's fault. A send without
// any HTTP answer, and a gateway's or the portal's "not now" (502, 503, 504),
// are followed by a short request that tells whether the portal answers at
// all. When it does not (an outage), and on 429 (too many requests), nothing
// is charged, the rest of the pass is skipped and the next passes wait 10 s,
// 20 s, 40 s ... up to 5 minutes (or what Retry-After asks for, within
// that), counted from the failure, each trying one row, until the portal
// answers again. When it does answer, the failure belongs to that message:
// one without an answer (the portal drops or hangs on it, or it cannot be
// sent in time) is charged as any failed send, a "not now" is not; either
// way the message waits its own back-off (kept in memory) while the pass
// and the later ones go on with the others. A row whose data cannot be read
// is charged a failed attempt and the pass goes on. In healing mode (the
// headless service) a database that cannot be opened is tried again with
// the same back-off instead of stopping the service.
//
// A row's state write that fails after the portal answered keeps that answer
// in memory: the write is tried again with the back-off before anything else
// is sent, so the message is never sent again for want of its state. The
// answer lives only in the process: a stop tries the write once more, and a
// process that ends with it unwritten sends the message again after its
// next start (as a kill during a send does).
// Everything runs on the thread that owns the object.
class ExchangeService : public QObject {
    Q_OBJECT
public:
    struct Environment {
        FbDatabase* database = nullptr;            // the connector connection
        const TSystemDescription* store = nullptr; // the settings store
        PortalClient* portal = nullptr;
        // One activity-log entry: its severity, text and message fields.
        std::function<void(LogSeverity, const QString&, const LogFields&)> log;
        std::function<void(const QString& html)> warn; // a warning for the user
    };

    explicit ExchangeService(Environment env, QObject* parent = nullptr);
    ~ExchangeService() override;

    // Delivery states of MO_OUT_STAT.
    enum State { Waiting = 0, Delivered = 1, Failed = 3, GivenUp = 4 };
    // Failed attempts after which a row is given up.
    static constexpr int AttemptLimit = 100;
    static constexpr int TimerInterval = 10000;
    // Back-off after an outage of the portal or the database.
    static constexpr qint64 FirstBackoffMs = 10000;
    static constexpr qint64 MaxBackoffMs = 300000;
    // Longest wait for a row lock held by another program.
    static constexpr int LockTimeoutSeconds = 5;
    // After requestAbort(), how long the answer of the request in flight is
    // awaited; well inside the service unit's stop time-out (90 s).
    static constexpr int AbortGraceMs = 30000;

    // Monotonic milliseconds; a test may put in a clock of its own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Healing mode: a database that cannot be opened does not stop the
    // service; it is tried again with the back-off. A summary line is logged
    // after each pass that sent anything.
    void setHealing(bool on) { m_healing = on; }

    // What the last pass did.
    struct PassStats {
        int sent = 0;     // delivered
        int failed = 0;   // failed requests (state 3 or 4 written)
        int busy = 0;     // skipped: held by another connection
        int deferred = 0; // skipped: waiting for their own back-off
        int waiting = -1; // rows still waiting (0 and 3) after the pass, when counted
    };
    PassStats lastPass() const { return m_stats; }
    // The portal (or the database, in healing mode) is out of reach, or an
    // answer waits for its state write: passes wait until `resumeAt()` of
    // the clock.
    bool backingOff() const { return m_backoffMs > 0; }
    // The wait before the next pass.
    qint64 backoffMs() const { return m_waitMs; }
    qint64 resumeAt() const { return m_resumeAt; }
    // The last send got no HTTP answer and the portal answered no probe.
    bool portalDown() const { return m_portalDown; }
    // Healing mode: the database could not be opened.
    bool databaseDown() const { return m_databaseDown; }

    // What the service did since it was made (for monitoring; never stored).
    struct Totals {
        qint64 delivered = 0;       // sends answered and written as delivered
        qint64 faultAnswers = 0;    // sends the portal answered with a fault
        qint64 noAnswers = 0;       // sends without any HTTP answer
        qint64 attemptsCharged = 0; // failed attempts written to rows (state 3 or 4)
        qint64 refused = 0;         // rows given up (state 4 written)
        QDateTime lastDelivery;     // UTC; invalid before the first delivery
    };
    const Totals& totals() const { return m_totals; }

    bool ServV = false;      // the service is started
    bool isMailTime = false; // MailTimer ticked since the last pass
    bool isMailAuto = false; // a pass is running
    QTimer MailTimer;

    // Starts the service when the current organisation has a TIN, a portal
    // user and a password; otherwise warns. True when the service runs.
    bool ServisStartClick();
    void ServisStopClick();
    // A tick: marks a pass as due and asks for the idle step (idleWanted).
    void MailTimerTimer();
    // The idle step: runs a pass when one is due and none is running. Called
    // while a pass lets pending events run, it leaves everything as it is,
    // as an idle handler does not run inside a running pass.
    void AppIdle(bool isCritical, bool isGetUpdate);
    void OutAllMessages();

    // Ends a running pass after the row in flight (used on shutdown): its
    // answer is awaited and written. A request that has not been answered
    // within AbortGraceMs is abandoned: its row keeps its state and is sent
    // again on a later pass.
    void requestAbort();
    bool abortRequested() const { return m_abort; }

    // The longest one row of a pass may take while nothing is wrong with
    // this program: a send and its one repeat, the probe, a row lock, and
    // some room. A pass that has not moved on for longer is stuck.
    qint64 rowBoundMs() const;

    // The portal's answer (or the failure text) of the last failed send of a
    // message in this run of the program; empty when none failed since it
    // started or the message was delivered since. Kept for the queue page:
    // MO_RESULT holds only answers of delivered messages.
    QString lastFailure(int id) const { return m_failures.value(id); }
    static constexpr int FailuresKept = 10000;

    static QString messageIdText(int id); // "%.8d"
    // The answer text as stored in MO_RESULT: windows-1251, each line ended
    // by CR LF.
    static QByteArray storedAnswerText(const QString& answer);
    // The same from the answer's bytes in `charset` (UTF-8 when empty or
    // unknown), decoded a piece at a time: never the whole text at once.
    static QByteArray storedAnswerBytes(const QByteArray& body, const QByteArray& charset);

signals:
    void serviceStateChanged(bool started);
    // The owner should call AppIdle at the next moment the event queue is
    // empty (e.g. QTimer::singleShot(0, ...)): emitted by each tick and after
    // a pass during which the timer ticked again.
    void idleWanted();
    void passFinished();
    // A row of the pass is done (sent, skipped or failed): the pass goes on.
    void rowDone();

private:
    bool ensureDatabase();
    // False when the portal settings cannot be right: the pass sends and
    // charges nothing, and says why once per change of the reason.
    bool portalSettingsUsable();
    // What the pass needs of one waiting row, read off the cursor: the next
    // row is read while the one in hand is sent, and its body made on the side.
    struct QueuedRow {
        int id = 0;
        QString tin;
        int kind = 0;
        int attempts = 0;
        QString requestKey;
        int pr5 = 0;
        bool deferred = false; // waits its own turn after a send without an answer
        bool dataRead = false;
        QByteArray data;
        std::optional<FbError> unreadable;
        PortalCredentials cred;
        // Made by the side job when set: taken after m_sideJob.wait().
        std::shared_ptr<MultipartRelated::Message> body;
        bool fileRequest() const { return kind != 2 && kind != 3; }
    };
    std::optional<QueuedRow> fetchRow();
    void readData(QueuedRow& row);
    void fetchAhead(std::optional<QueuedRow>& next);
    bool messageWaits(int id) const;
    // False: the pass ends here.
    bool processRow(QueuedRow& row, std::optional<QueuedRow>& next);
    bool claimRow(int id, int& attempts, bool& claimed);
    void prepareClaim();
    // A failed send; false: the pass ends here.
    bool sendFailed(const PortalError& e, int id, int attempts, const QString& secret);
    bool sendAbandoned(int id);
    void databaseFailed(const FbError& e);
    // The portal is out: no pass before the back-off (or what Retry-After
    // asked for, when it said) has passed.
    void portalOutage(qint64 retryAfterMs = -1);
    void portalAnswered();
    // Doubles the back-off (from 10 s up to 5 minutes), counted from now;
    // the wait is `retryAfterMs` instead when not negative (at most 5 minutes).
    void backOff(qint64 retryAfterMs = -1);
    // Charges the row a failed attempt (state 3, or 4 after the last one).
    bool chargeAttempt(int id, int attempts);
    void noteFailure(int id, const QString& failure);
    // The message's own wait before it is sent again (doubling from 10 s up
    // to 5 minutes, or what Retry-After asked for); returns the wait.
    qint64 messageBackOff(int id, qint64 retryAfterMs);
    bool rowUnreadable(const FbError& e, int id, int attempts);
    static qint64 seconds(qint64 ms);
    // Writes the answer kept by a failed state write; false: it still waits.
    bool storePendingWrite();
    void notePending();
    void storePendingOnStop();
    // The back-off ends when nothing is out of reach any more.
    void pendingSettled();
    qint64 now() const;
    void countWaiting();
    PortalCredentials credentialsFor(const QString& tin);
    const PortalCredentials& storeCredentials();
    // The status writes of one row; each is prepared once per pass and run
    // again with new values.
    enum RowWrite { DeliveredAnswer, DeliveredText, Retry, GiveUp, RowWriteCount };
    // Runs in the claim transaction and commits it, counts the row and logs
    // `doneLine`. False when it failed: the write is kept for
    // storePendingWrite() and the back-off starts.
    bool writeRow(RowWrite which, const QVariantList& params, int id, const QString& doneLine = QString());
    void log(LogSeverity severity, const QString& line, const LogFields& fields = {}) const;
    // The fields of a line about message `id` of the row in hand.
    LogFields messageFields(int id, const QString& outcome) const;

    Environment m_env;
    FbTransaction m_read;
    FbTransaction m_write;
    FbQuery m_cursor;
    FbQuery m_orgLookup;
    FbQuery m_update;
    FbTransaction m_claimTr; // one row: the claim, then its state write
    FbQuery m_claim;
    FbQuery m_claimCheck;
    std::array<std::unique_ptr<FbQuery>, RowWriteCount> m_rowWrites;
    std::array<bool, RowWriteCount> m_rowWritePrepared{};
    bool m_claimPrepared = false;
    struct PendingWrite {
        RowWrite which;
        QVariantList params;
        int id = 0;
        QString doneLine;
    };
    std::optional<PendingWrite> m_pending; // an answer whose state write failed
    bool m_abort = false;
    Clock m_clock;
    bool m_healing = false;
    bool m_reopen = false;     // a write failed: open the connection afresh
    bool m_portalDown = false; // the last send got no HTTP answer
    bool m_databaseDown = false;
    QString m_lastDatabaseError;
    QString m_settingsProblem; // the reason the last pass did not send, as logged
    qint64 m_backoffMs = 0;    // the doubling step
    qint64 m_waitMs = 0;       // the wait before the next pass
    qint64 m_resumeAt = 0;
    // Messages that got no answer (or a "not now" of their own) while the
    // portal answered others: when each may be sent again.
    struct MessageWait {
        qint64 backoffMs = 0;
        qint64 resumeAt = 0;
    };
    QHash<int, MessageWait> m_messageWaits;
    PassStats m_stats;
    Totals m_totals;
    struct Cred {
        QString user, password;
    };
    QHash<int, QString> m_failures;        // MO_ID -> the text of its last failed send
    DeliveryAttempts::Recorder m_attempts; // every attempt that did not deliver
    QString m_rowTin;                      // MO_TIN of the row in hand
    QHash<QString, Cred> m_orgCache;       // per pass: TIN -> portal user and password
    // Bodies of messages at least this large are made on the side while
    // the message before is sent; a smaller one costs less to make here
    // than to hand over.
    static constexpr qsizetype SideBodyBytes = 2 * 1024;
    SideJob m_sideJob;
    bool m_fetchedAhead = false;           // the row after the one in hand is read
    std::optional<FbError> m_aheadFailure; // reading it failed: the pass ends after this row
    PortalCredentials m_storeCredentials;  // of rows without an organisation
    quint64 m_storeCredentialsRevision = 0;
    bool m_storeCredentialsRead = false;
};
