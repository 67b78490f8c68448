#pragma once

#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class FbDatabase;
class PortalClient;
class TSystemDescription;
struct PortalCredentials;

// The exchange service: while started, a pass over the outgoing queue
// ZQC_IO_OUT runs at the first idle moment after each tick of MailTimer.
// Each waiting row is sent to the portal and moved to its next delivery
// state in its own committed write, so an interrupted pass leaves every
// finished row in its final state and at most the row in flight is sent
// again. Everything runs on the thread that owns the object.
class ExchangeService : public QObject {
    Q_OBJECT
public:
    struct Environment {
        FbDatabase* database = nullptr;            // the connector connection
        const TSystemDescription* store = nullptr; // the settings store
        PortalClient* portal = nullptr;
        std::function<void(const QString&)> log;       // one activity-log line
        std::function<void(const QString& html)> warn; // a warning for the user
    };

    explicit ExchangeService(Environment env, QObject* parent = nullptr);
    ~ExchangeService() override;

    // Delivery states of MO_OUT_STAT.
    enum State { Waiting = 0, Delivered = 1, Failed = 3, GivenUp = 4 };
    // Failed attempts after which a row is given up.
    static constexpr int AttemptLimit = 100;
    static constexpr int TimerInterval = 10000;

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

    // Ends a running pass after the row in flight has been written (used on
    // shutdown of the headless service).
    void requestAbort() { m_abort = true; }
    bool abortRequested() const { return m_abort; }

    static QString messageIdText(int id); // "%.8d"
    // The answer text as stored in MO_RESULT: windows-1251, each line ended
    // by CR LF.
    static QByteArray storedAnswerText(const QString& answer);

signals:
    void serviceStateChanged(bool started);
    // The owner should call AppIdle at the next moment the event queue is
    // empty (e.g. QTimer::singleShot(0, ...)): emitted by each tick and after
    // a pass during which the timer ticked again.
    void idleWanted();
    void passFinished();

private:
    bool ensureDatabase();
    void processRow();
    PortalCredentials credentialsFor(const QString& tin);
    // The status writes of one row; each is prepared once per pass and run
    // again with new values.
    enum RowWrite { DeliveredAnswer, DeliveredText, Retry, GiveUp, RowWriteCount };
    void writeRow(RowWrite which, const QVariantList& params);
    void log(const QString& line) const;

    Environment m_env;
    FbTransaction m_read;
    FbTransaction m_write;
    FbQuery m_cursor;
    FbQuery m_orgLookup;
    FbQuery m_update;
    std::array<std::unique_ptr<FbQuery>, RowWriteCount> m_rowWrites;
    std::array<bool, RowWriteCount> m_rowWritePrepared{};
    bool m_abort = false;
    struct Cred {
        QString user, password;
    };
    QHash<QString, Cred> m_orgCache; // per pass: TIN -> portal user and password
};
