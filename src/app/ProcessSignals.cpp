/*
 * Turns SIGTERM, SIGINT and SIGHUP into event-loop notifications through a pipe. The handler
 * stores the number in g_received and writes it as one byte into the pipe. SignalNotifier watches
 * the read end with a QSocketNotifier and drains it. holdBack() blocks the signals and installs
 * the handler, and takeOver() reinstalls the handler and unblocks them. The pipe is made by the
 * first of these calls and never closed, and without Q_OS_UNIX every function does nothing.
 */
#include "app/ProcessSignals.h"

#include <QSocketNotifier>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop. Created once and kept for
// the life of the process: a signal may arrive at any moment until exit.
int g_pipe[2] = {-1, -1};
// Keeps only the last signal taken, and stays readable through received() even when its pipe byte
// was dropped.
volatile std::sig_atomic_t g_received = 0;

void onTerminationSignal(int sig) {
    // Only async-signal-safe work here.
    const int savedErrno = errno;
    g_received = sig;
    if (g_pipe[1] >= 0) {
        // The number goes through the pipe as one byte, and drain() passes that byte to
        // signalled().
        const unsigned char byte = static_cast<unsigned char>(sig);
        // Both pipe ends are non-blocking, so a full pipe makes this write fail instead of
        // stalling the handler.
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
    // Restored so the code that the signal interrupted never sees an errno set by write().
    errno = savedErrno;
}

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    return set;
}

void ensurePipe() {
    // Idempotent; if pipe() fails, both ends stay -1 and the handler only records the number.
    if (g_pipe[0] >= 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
}

void installHandler() {
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    // Masks all three signals, so a second one waits until the handler returns instead of nesting.
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    // Slow system calls interrupted by the handler are restarted instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}
} // namespace

namespace ProcessSignals {
void holdBack() {
    ensurePipe();
    // The blocked mask is inherited by threads created later, which keeps the signals pending.
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Our handler from the start: whatever takes a signal before takeOver()
    // (a thread started without the mask) only records it.
    installHandler();
}

void takeOver() {
    ensurePipe();
    // Installed before unblocking, so a signal already pending reaches this handler and not one
    // installed since.
    installHandler();
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int received() {
    return g_received;
}
} // namespace ProcessSignals

SignalNotifier::SignalNotifier(QObject* parent) : QObject(parent) {
    ensurePipe();
    // Without a pipe no notifier exists and signalled() is never emitted.
    if (g_pipe[0] < 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalNotifier::drain);
}

SignalNotifier::~SignalNotifier() = default;

void SignalNotifier::drain() {
    unsigned char buf[32];
    int last = 0;
    ssize_t n;
    // Reads until the non-blocking pipe is empty and keeps only the final byte. For example, bytes
    // 15 then 2 emit once with 2.
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0)
        last = buf[n - 1];
    if (last != 0) emit signalled(last);
}

#else

namespace ProcessSignals {
void holdBack() {}
void takeOver() {}
int received() {
    return 0;
}
} // namespace ProcessSignals

SignalNotifier::SignalNotifier(QObject* parent) : QObject(parent) {}
SignalNotifier::~SignalNotifier() = default;
void SignalNotifier::drain() {}

#endif

QString ProcessSignals::name(int signalNumber) {
#ifdef Q_OS_UNIX
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        break;
    }
#endif
    // Numbers outside the three names come back as digits, for example 9 gives "9".
    return QString::number(signalNumber);
}
