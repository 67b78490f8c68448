/*
 * Offers a subset of the host messages on the session D-Bus through the scriptable slots
 * HostMessage and AddLog. start registers the object, then claims the service name, and undoes the
 * registration if the name is taken; stop reverses both, and the destructor calls it. Each bus
 * call is first checked against this user's uid. A HostMessage call then gets a delayed reply, and
 * the message runs from a zero-length timer on the object's thread; the saved message carries the
 * reply or error back. dispatch filters through isExposed and puts the text into the parameter
 * form sendHostMessage takes.
 */
#include "app/HostBus.h"

#include "app/ActivityLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

HostBus::HostBus(ActivityLog& log, QObject* parent) : QObject(parent), m_log(log) {}

HostBus::~HostBus() {
    stop();
}

bool HostBus::start() {
    // m_started makes repeated starts harmless and lets stop do nothing when start never
    // succeeded.
    if (m_started) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) return false;
    if (!bus.registerService(serviceName())) {
        // Undoing the object registration lets a later start register it again cleanly.
        bus.unregisterObject(objectPath());
        return false;
    }
    m_started = true;
    return true;
}

void HostBus::stop() {
    if (!m_started) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(serviceName());
    bus.unregisterObject(objectPath());
    m_started = false;
}

bool HostBus::isExposed(HostMessageId msg) {
    switch (msg) {
    case HostMsg::GetLanguage:
    case HostMsg::Critical:
    case HostMsg::Log:
    case HostMsg::SignLibLoaded:
    case HostMsg::LoadKey:
    case HostMsg::SignLibCheck:
    case HostMsg::Reserved0C39:
    case HostMsg::ShowNews:
    case HostMsg::RunUpdate:
    case HostMsg::UpdateBegin:
    case HostMsg::UpdateEnd:
    case HostMsg::UpdateNote:
        return true;
    default:
        // Messages that hand out objects or take object pointers mean
        // nothing outside the process.
        return false;
    }
}

HostResult HostBus::dispatch(HostMessageId msg, qint64 wParam, const QString& text) {
    // Unexposed numbers answer 0 without ever reaching the host handler.
    if (!isExposed(msg)) return 0;
    switch (msg) {
    case HostMsg::Log:
        if (wParam != 0) {
            // A line list: the receiver takes it over.
            return sendHostMessage(msg, qintptr(wParam),
                                   hostListParam(new QStringList(ActivityLog::splitLines(text))));
        }
        // With wParam 0 the whole text goes as one text parameter rather than a split line list.
        return sendHostMessage(msg, 0, hostTextParam(text));
    case HostMsg::UpdateNote:
        return sendHostMessage(msg, qintptr(wParam), hostTextParam(text));
    default:
        // The remaining exposed messages take no text, so `text` is ignored for them and lParam is
        // 0.
        return sendHostMessage(msg, qintptr(wParam), 0);
    }
}

bool HostBus::callerIsThisUser() {
    // A direct call from inside the process is not a D-Bus call and is always accepted.
    if (!calledFromDBus()) return true;
    QDBusConnectionInterface* iface = connection().interface();
    if (!iface) return false;
#if defined(Q_OS_UNIX)
    const QDBusReply<uint> uid = iface->serviceUid(message().service());
    // The sender's unique name is mapped to its uid by the bus daemon. A failed lookup refuses the
    // call, as does a uid that differs from this process's.
    return uid.isValid() && uid.value() == uint(::getuid());
#else
    return true;
#endif
}

qlonglong HostBus::HostMessage(uint message, qlonglong wParam, const QString& text) {
    if (!callerIsThisUser()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Access denied"));
        return 0;
    }
    // A direct call runs at once and returns its real result; only bus calls take the delayed
    // path.
    if (!calledFromDBus()) return dispatch(message, wParam, text);
    // Answered later, from the main loop: the handler may wait for the user.
    setDelayedReply(true);
    const QDBusMessage call = this->message();
    QDBusConnection bus = connection();
    // The message and the connection are copied into the lambda because it runs after this slot
    // has returned. The 0 returned below is not sent, since the reply was marked delayed.
    QTimer::singleShot(0, this, [call, bus, message, wParam, text]() mutable {
        HostResult result = 0;
        try {
            result = dispatch(message, wParam, text);
        } catch (const std::exception& e) {
            bus.send(call.createErrorReply(QDBusError::Failed, QString::fromUtf8(e.what())));
            // The error reply is sent before rethrowing, so the D-Bus caller is not left waiting
            // while the exception still reaches the event loop.
            throw;
        } catch (...) {
            bus.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("Host message failed")));
            throw;
        }
        bus.send(call.createReply(QVariant::fromValue(qlonglong(result))));
    });
    return 0;
}

void HostBus::AddLog(const QString& text) {
    if (!callerIsThisUser()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Access denied"));
        return;
    }
    // AddLog runs synchronously, since logging does not wait for the user.
    m_log.AddLog(text);
}
