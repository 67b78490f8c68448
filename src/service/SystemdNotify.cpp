#include "service/SystemdNotify.h"

#include <QByteArray>
#include <systemd/sd-daemon.h>

namespace {
// Set by STOPPING=1: the manager hears nothing more of this process.
bool g_stopping = false;

void send(const QByteArray& text) {
    if (g_stopping) return;
    // unset_environment 0: children of the service do not inherit it, but
    // the watchdog keeps being fed for the process's whole life.
    sd_notify(0, text.constData());
}

QByteArray oneLine(const QString& line) {
    QString text = line;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.toUtf8();
}
} // namespace

namespace SystemdNotify {

bool enabled() {
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

void ready(const QString& status) {
    if (!enabled()) return;
    send(QByteArrayLiteral("READY=1\nSTATUS=") + oneLine(status));
}

void status(const QString& line) {
    if (!enabled()) return;
    send(QByteArrayLiteral("STATUS=") + oneLine(line));
}

qint64 watchdogIntervalMs() {
    if (!enabled()) return 0;
    uint64_t usec = 0;
    // Checks WATCHDOG_PID too: a watchdog meant for another process is not ours.
    if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
    return static_cast<qint64>(usec / 1000);
}

void watchdog() {
    if (!enabled()) return;
    send(QByteArrayLiteral("WATCHDOG=1"));
}

void stopping(const QString& status) {
    if (!enabled()) return;
    send(QByteArrayLiteral("STOPPING=1\nSTATUS=") + oneLine(status));
    g_stopping = true;
}

} // namespace SystemdNotify
