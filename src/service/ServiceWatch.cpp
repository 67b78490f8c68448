#include "service/ServiceWatch.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "portal/ExchangeService.h"
#include "service/SystemdNotify.h"

ServiceWatch::ServiceWatch(ExchangeService& service, FbDatabase& database, QObject* parent)
    : QObject(parent), m_service(service), m_database(database) {
    connect(&m_service, &ExchangeService::passFinished, this, &ServiceWatch::passFinished);
    connect(&m_service, &ExchangeService::rowDone, this, [this] { m_progress.start(); });
    connect(&m_watchdog, &QTimer::timeout, this, &ServiceWatch::keepAlive);
    m_progress.start();
}

void ServiceWatch::started() {
    recount();
    SystemdNotify::ready(QStringLiteral("Сервіс стартовано, перший прохід через %1 с; ")
                             .arg(ExchangeService::TimerInterval / 1000) +
                         statusLine());
    m_watchdogMs = SystemdNotify::watchdogIntervalMs();
    if (m_watchdogMs > 0) {
        // Twice per interval, as the manager expects; keepAlive() leaves
        // out the keep-alive when the pass loop is stuck.
        m_watchdog.start(int(qBound<qint64>(1, m_watchdogMs / 2, qint64(3600) * 1000)));
        SystemdNotify::watchdog();
    }
}

void ServiceWatch::idleBegins() {
    m_passed = false;
    m_idleClock.start();
    m_progress.start();
}

void ServiceWatch::idleEnds() {
    m_progress.start();
    if (m_stopping) return;
    if (m_passed) {
        m_snapshot.lastPassMs = m_idleClock.elapsed();
        ++m_snapshot.passes;
        const auto stats = m_service.lastPass();
        m_snapshot.lastSent = stats.sent;
        m_snapshot.lastFailed = stats.failed;
    }
    // A pass, or a tick that found the portal or the database out of reach.
    if (m_passed || m_service.backingOff()) {
        if (m_passed) recount();
        m_snapshot.databaseReachable = !m_service.databaseDown();
        SystemdNotify::status(statusLine());
    }
    m_passed = false;
    if (m_watchdogMs > 0) SystemdNotify::watchdog();
}

void ServiceWatch::stopping() {
    m_stopping = true;
    m_watchdog.stop();
    SystemdNotify::stopping(QStringLiteral("Сервіс зупиняється"));
}

void ServiceWatch::passFinished() {
    m_passed = true;
}

// Between passes, on the service's own connection: a pass never runs here.
void ServiceWatch::recount() {
    if (m_service.isMailAuto || !m_database.connected()) return;
    try {
        m_snapshot.counts = QueueView::counts(m_database);
        m_snapshot.countedAt.start();
        m_snapshot.counted = true;
        m_snapshot.databaseReachable = true;
    } catch (const FbError&) {
        m_snapshot.databaseReachable = false;
    }
}

// The event loop turns (this timer fired, also while a request is awaited),
// and the pass, when one runs, moved on within its bound: the watchdog's
// interval, or how long one row may take when that is shorter. A pass (or
// one request) stuck longer gets no keep-alive, and the manager restarts
// the service.
void ServiceWatch::keepAlive() {
    if (m_stopping) return;
    if (m_service.isMailAuto && m_progress.elapsed() >= qMin(m_watchdogMs, m_service.rowBoundMs())) return;
    SystemdNotify::watchdog();
}

QString ServiceWatch::statusLine() const {
    QString line;
    if (m_snapshot.counted) {
        const auto& c = m_snapshot.counts;
        line = QStringLiteral("Очікує %1, доставлено %2, з помилкою %3, відмов %4")
                   .arg(c.byState.value(ExchangeService::Waiting))
                   .arg(c.byState.value(ExchangeService::Delivered))
                   .arg(c.byState.value(ExchangeService::Failed))
                   .arg(c.byState.value(ExchangeService::GivenUp));
    } else {
        line = QStringLiteral("Черга не підрахована");
    }
    if (m_snapshot.passes > 0)
        line += QStringLiteral("; останній прохід: надіслано %1, з помилкою %2")
                    .arg(m_snapshot.lastSent)
                    .arg(m_snapshot.lastFailed);
    if (m_service.databaseDown())
        line += QStringLiteral("; база даних недоступна, наступна спроба через %1 с")
                    .arg(m_service.backoffMs() / 1000);
    else if (m_service.portalDown())
        line += QStringLiteral("; портал недоступний, наступна спроба через %1 с")
                    .arg(m_service.backoffMs() / 1000);
    else if (m_service.backingOff())
        line += QStringLiteral("; очікування запису стану, наступна спроба через %1 с")
                    .arg(m_service.backoffMs() / 1000);
    else if (m_snapshot.passes > 0)
        line += QStringLiteral("; портал доступний");
    return line;
}
