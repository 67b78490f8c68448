#pragma once

#include "app/HostMessages.h"

#include <QDBusContext>
#include <QObject>
#include <QString>

class ActivityLog;

// The host messages for programs outside this process: the main window's
// number- and text-valued messages on the user's session D-Bus. Each call
// runs the same dispatch as a message of the process, queued to the main
// thread; the reply leaves when the handler returns, so a message that waits
// for the user keeps its caller waiting. Only callers of this user are
// served, and nothing is offered on the system bus.
class HostBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ua.zqoffice.ZQConnect.Host")
public:
    static QString serviceName() { return QStringLiteral("ua.zqoffice.ZQConnect"); }
    static QString objectPath() { return QStringLiteral("/Host"); }
    static QString interfaceName() { return QStringLiteral("ua.zqoffice.ZQConnect.Host"); }

    explicit HostBus(ActivityLog& log, QObject* parent = nullptr);
    ~HostBus() override;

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

    ActivityLog& m_log;
    bool m_started = false;
};
