#pragma once

#include <QString>

// The service manager's notification socket (NOTIFY_SOCKET): readiness, a
// one-line status and the watchdog's keep-alive. Without the variable (a
// plain terminal, the window) every call does nothing.
namespace SystemdNotify {

// The service manager listens.
bool enabled();
// READY=1 with a first status line.
void ready(const QString& status);
// STATUS=<line>; line breaks become blanks.
void status(const QString& line);
// The watchdog interval the manager asked for (WATCHDOG_USEC for this
// process), in milliseconds; 0 when there is no watchdog.
qint64 watchdogIntervalMs();
// WATCHDOG=1.
void watchdog();
// STOPPING=1 with a last status line; nothing is sent after it.
void stopping(const QString& status);

} // namespace SystemdNotify
