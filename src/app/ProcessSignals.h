#pragma once

#include <QObject>

class QSocketNotifier;

// The termination signals (SIGTERM, SIGINT, SIGHUP) end the program through
// its normal close path instead of killing it or being taken by the embedded
// database engine, whose client library installs its own SIGINT/SIGTERM
// handlers at the first attachment (they shut the engine down and leave the
// process running on a dead database).
//
// The order of use:
//  1. holdBack() first thing in main(), before any thread exists: the signals
//     stay pending (blocked in this thread and in every thread started
//     later), so one sent during start-up is neither lost nor taken by the
//     engine.
//  2. takeOver() right after the first attachment attempt (again after any
//     later first attempt; it may be called any number of times): installs
//     our handler over the engine's and lets the signals through to this
//     thread only. A pending signal is taken at once.
//  3. received() at the start-up steps that must not begin after a signal;
//     a SignalNotifier turns the signals into Qt signals once the event loop
//     runs (also for a signal taken before it existed).
// On platforms without these signals everything here does nothing.
namespace ProcessSignals {
void holdBack();
void takeOver();
// The number of the last termination signal taken, 0 when none.
int received();
// "SIGTERM", "SIGINT", "SIGHUP" or the number.
QString name(int signalNumber);
} // namespace ProcessSignals

// Delivers each termination signal taken by the handler on the thread that
// owns the notifier (normally the main thread), from its event loop.
class SignalNotifier : public QObject {
    Q_OBJECT
public:
    explicit SignalNotifier(QObject* parent = nullptr);
    ~SignalNotifier() override;

signals:
    void signalled(int signalNumber);

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};
