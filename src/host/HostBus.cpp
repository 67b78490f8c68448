/*
 * Exports HostMessage and AddLog on the session bus and serves only callers of the same user. Each
 * bus message is queued to the event loop, where dispatchFor passes it through dispatch to
 * sendHostMessage and then records which bus names own the critical or update state. A
 * QDBusServiceWatcher, created at the first ownership, reports callers that leave. callerGone then
 * drops them, and when a state has no owner left, it sends the switching-off message and logs a
 * warning. start must succeed before anything is served; stop releases the name, the object, the
 * watcher and the ownership records.
 */
#include "host/HostBus.h"

#include "log/ActivityLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {
// The messages that switch a state on (0x0C16 enter, 0x0C49) and off again
// (0x0C16 leave, 0x0C4A).
bool isStateOn(HostMessageId msg, qint64 wParam) {
    // Critical with wParam 1 enters and with 0 leaves; UpdateBegin is always on and UpdateEnd
    // always off.
    return (msg == HostMsg::Critical && wParam != 0) || msg == HostMsg::UpdateBegin;
}
bool isStateOff(HostMessageId msg, qint64 wParam) {
    return (msg == HostMsg::Critical && wParam == 0) || msg == HostMsg::UpdateEnd;
}
} // namespace

HostBus::HostBus(ActivityLog& log, QObject* parent) : QObject(parent), m_log(log) {}

HostBus::~HostBus() {
    stop();
}

bool HostBus::start() {
    if (m_started) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // ExportScriptableSlots puts only the Q_SCRIPTABLE slots HostMessage and AddLog on the bus.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) return false;
    if (!bus.registerService(serviceName())) {
        // The object is unregistered again when the name is taken, so a failed start leaves
        // nothing behind and can be retried.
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
    delete m_watcher;
    m_watcher = nullptr;
    m_owners.clear();
    m_started = false;
}

QStringList HostBus::owners(HostMessageId state) const {
    // Sorted because QSet has no stable order.
    QStringList names = m_owners.value(state).values();
    names.sort();
    return names;
}

HostResult HostBus::dispatchFor(const QString& caller, HostMessageId msg, qint64 wParam, const QString& text) {
    // Unexposed messages and calls without a bus name are dispatched with no ownership
    // bookkeeping.
    if (!isExposed(msg) || caller.isEmpty()) return dispatch(msg, wParam, text);
    // UpdateEnd is kept under UpdateBegin, so on and off share one key.
    const HostMessageId state = msg == HostMsg::UpdateEnd ? HostMsg::UpdateBegin : msg;
    const bool on = isStateOn(msg, wParam);
    // The probe is asked before dispatch, so wasOn is the state before this caller's message.
    const bool wasOn = on && m_probe ? m_probe(state) : false;
    const HostResult result = dispatch(msg, wParam, text);
    if (isStateOff(msg, wParam)) {
        // Switched off for everyone: nobody owns it any more.
        m_owners.remove(state);
        return result;
    }
    if (!on) return result;
    QSet<QString>& owners = m_owners[state];
    // A caller that enters a state another bus caller switched on shares
    // it; one that enters a state of the program's own (a maintenance run)
    // owns nothing.
    if (m_probe ? !wasOn : (msg == HostMsg::Critical && result == 0))
        owners = {caller};
    else if (!owners.isEmpty() || (!m_probe && msg == HostMsg::UpdateBegin))
        owners.insert(caller);
    // operator[] created the entry, so an empty one is removed to keep only owned states in the
    // map.
    if (owners.isEmpty()) {
        m_owners.remove(state);
        return result;
    }
    if (!m_watcher) {
        m_watcher = new QDBusServiceWatcher(this);
        m_watcher->setConnection(QDBusConnection::sessionBus());
        m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &HostBus::callerGone);
    }
    // Each caller is watched once, however many states it owns.
    if (!m_watcher->watchedServices().contains(caller)) m_watcher->addWatchedService(caller);
    // The caller may have gone before the watch was set.
    QDBusConnectionInterface* iface = QDBusConnection::sessionBus().interface();
    // If the caller is already gone, it is released at once, since no unregistration signal will
    // come.
    if (iface && !iface->isServiceRegistered(caller).value()) callerGone(caller);
    return result;
}

void HostBus::callerGone(const QString& caller) {
    if (m_watcher) m_watcher->removeWatchedService(caller);
    for (const HostMessageId state : {HostMsg::Critical, HostMsg::UpdateBegin}) {
        auto it = m_owners.find(state);
        // A caller that owns nothing here is skipped; while other owners remain, the state stays
        // on.
        if (it == m_owners.end() || !it->remove(caller)) continue;
        if (!it->isEmpty()) continue;
        m_owners.erase(it);
        if (state == HostMsg::Critical) {
            // Sends the off message the owner would have sent, with empty text.
            dispatch(HostMsg::Critical, 0, QString());
            m_log.AddLog(LogSeverity::Warning,
                         QStringLiteral("Програма, що увійшла в критичну секцію (повідомлення 0x0C16), "
                                        "завершила роботу, не вийшовши з неї: секцію звільнено"));
        } else {
            dispatch(HostMsg::UpdateEnd, 0, QString());
            m_log.AddLog(LogSeverity::Warning,
                         QStringLiteral("Програма, що почала оновлення (повідомлення 0x0C49), "
                                        "завершила роботу, не закінчивши його: стан оновлення знято"));
        }
    }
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
    // Unexposed numbers answer 0 without being sent.
    if (!isExposed(msg)) return 0;
    switch (msg) {
    case HostMsg::Log:
        if (wParam != 0) {
            // A line list: the receiver takes it over.
            return sendHostMessage(msg, qintptr(wParam),
                                   hostListParam(new QStringList(ActivityLog::splitLines(text))));
        }
        return sendHostMessage(msg, 0, hostTextParam(text));
    case HostMsg::UpdateNote:
        return sendHostMessage(msg, qintptr(wParam), hostTextParam(text));
    default:
        return sendHostMessage(msg, qintptr(wParam), 0);
    }
}

bool HostBus::callerIsThisUser() {
    // Calls made inside the process, not through D-Bus, are always served.
    if (!calledFromDBus()) return true;
    QDBusConnectionInterface* iface = connection().interface();
    if (!iface) return false;
#if defined(Q_OS_UNIX)
    // On Unix the caller's uid, as reported by the bus daemon, must equal this process's uid; a
    // failed query refuses the call.
    const QDBusReply<uint> uid = iface->serviceUid(message().service());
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
    // A direct call is answered at once and records no owners.
    if (!calledFromDBus()) return dispatch(message, wParam, text);
    // Answered later, from the main loop: the handler may wait for the user.
    setDelayedReply(true);
    const QDBusMessage call = this->message();
    QDBusConnection bus = connection();
    // The call and the connection are copied into the handler, so the reply can still be addressed
    // after the slot has returned; with this as context, the handler does not run if HostBus is
    // destroyed first.
    QTimer::singleShot(0, this, [this, call, bus, message, wParam, text]() mutable {
        HostResult result = 0;
        try {
            result = dispatchFor(call.service(), message, wParam, text);
        } catch (const std::exception& e) {
            bus.send(call.createErrorReply(QDBusError::Failed, QString::fromUtf8(e.what())));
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
    // Another program's own line: it stays one entry of information.
    m_log.AddLog(LogSeverity::Info, text);
}
