#pragma once

#include "portal/QueueView.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class ExchangeService;
class FbDatabase;

// What an administrator watches of the headless service: after each pass
// the queue is counted (by state, the oldest waiting message) and summed up
// in one line for the service manager (STATUS=); READY=1 is sent once the
// first pass is scheduled, and WATCHDOG=1 while the pass loop is alive.
// Only reads: nothing here changes a row or a setting.
class ServiceWatch : public QObject {
    Q_OBJECT
public:
    ServiceWatch(ExchangeService& service, FbDatabase& database, QObject* parent = nullptr);

    // The service is started and its first pass is scheduled: READY=1, and
    // the watchdog's keep-alive starts when the manager asked for one.
    void started();
    // Around each idle step of the service (a pass or a skipped tick), never
    // one called while a pass lets events run.
    void idleBegins();
    void idleEnds();
    // The service stops: STOPPING=1, and nothing after it.
    void stopping();

    struct Snapshot {
        bool counted = false; // the queue was counted at least once
        QueueView::Counts counts;
        QElapsedTimer countedAt; // since the last count
        bool databaseReachable = true;
        qint64 passes = 0;
        qint64 lastPassMs = -1; // duration of the last pass
        int lastSent = 0, lastFailed = 0;
    };
    const Snapshot& snapshot() const { return m_snapshot; }
    // "Очікує 2, доставлено 5, з помилкою 1, відмов 0; останній прохід:
    // надіслано 1, з помилкою 0; портал доступний"
    QString statusLine() const;
    ExchangeService& service() { return m_service; }

private:
    void recount();
    void passFinished();
    void keepAlive();

    ExchangeService& m_service;
    FbDatabase& m_database;
    Snapshot m_snapshot;
    QElapsedTimer m_idleClock;
    bool m_passed = false;    // a pass finished during this idle step
    QElapsedTimer m_progress; // since the pass loop last moved on
    qint64 m_watchdogMs = 0;
    bool m_stopping = false;
    QTimer m_watchdog;
};
