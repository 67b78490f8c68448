#pragma once

#include "host/HostMessages.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class ActivityLog;
class QDBusServiceWatcher;

// The host messages for programs outside this process: the main window's
// number- and text-valued messages on the user's session D-Bus. Each call
// runs the same dispatch as a message of the process, queued to the main
// thread; the reply leaves when the handler returns, so a message that waits
// for the user keeps its caller waiting. Only callers of this user are
// served, and nothing is offered on the system bus.
//
// The two states a caller may switch on, the critical section (0x0C16) and
// the update in progress (0x0C49), belong to the callers that switched them
// on: when the last of them leaves the bus without switching it off (it
// ended or crashed), the state is switched off for it, as its own message
// would have done, and a line says so in the log.
class HostBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ua.zqoffice.ZQConnect.Host")
public:
    static QString serviceName() { return QStringLiteral("ua.zqoffice.ZQConnect"); }
    static QString objectPath() { return QStringLiteral("/Host"); }
    static QString interfaceName() { return QStringLiteral("ua.zqoffice.ZQConnect.Host"); }

    explicit HostBus(ActivityLog& log, QObject* parent = nullptr);
    ~HostBus() override;

    // Reads whether the state a message switches on (0x0C16, 0x0C49) is on
    // now. Without it a caller owns the critical section when its message
    // answered that it was off, and the update state whenever it sent 0x0C49.
    using StateProbe = std::function<bool(HostMessageId)>;
    void setStateProbe(StateProbe probe) { m_probe = std::move(probe); }
    // The bus names that own a state now (for tests).
    QStringList owners(HostMessageId state) const;

    // Registers the object and claims the service name on the session bus;
    // false when there is no session bus or the name is taken.
    bool start();
    void stop();
    bool isStarted() const { return m_started; }

    // The messages served on the bus; any other number answers 0.
    static bool isExposed(HostMessageId msg);
    // Runs one message as the bus does: `text` becomes the message's text
    // parameter where the message has one.
    static HostResult dispatch(HostMessageId msg, qint64 wParam, const QString& text);

public slots:
    Q_SCRIPTABLE qlonglong HostMessage(uint message, qlonglong wParam, const QString& text);
    Q_SCRIPTABLE void AddLog(const QString& text);

private:
    bool callerIsThisUser();
    // Runs a bus caller's message and keeps the owners of the states.
    HostResult dispatchFor(const QString& caller, HostMessageId msg, qint64 wParam, const QString& text);
    void callerGone(const QString& caller);

    ActivityLog& m_log;
    bool m_started = false;
    StateProbe m_probe;
    QDBusServiceWatcher* m_watcher = nullptr;
    // State (Critical, UpdateBegin) -> bus names of the callers that own it.
    QHash<HostMessageId, QSet<QString>> m_owners;
};
