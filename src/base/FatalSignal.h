#pragma once

#include <QString>

// The last word of a process that faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) - in practice the database engine, which runs inside our
// processes and has faults no caller can catch. The handler writes one line
// (the command, the database, the signal) to standard error and to the day
// log (there with the log's time stamp), then ends the process with that signal's default action, so the exit
// status (and a core, where the system keeps one) stays the signal's.
//
// The handler may run at any moment and in any thread: it only writes
// lines prepared beforehand, with write(2), to a log file opened
// beforehand, on a stack of its own (a fault may come from a stack that
// ran out).
namespace FatalSignal {

// Installs the handler (once; later calls only keep the context).
// `command`: what the process does, "zqc-admin validate" or
// "ZQConnect --service".
void install(const QString& command);
// The database the command works on (empty: none yet).
void setDatabase(const QString& database);
// The day log the line goes to as well, opened now for appending (created
// 0600 when its folder exists; never through a link). An empty path (or one
// that cannot be opened) closes the previous one: the line then goes to
// standard error alone.
void setLogFile(const QString& path);

// Standard error is the system journal's stream: the line goes there with
// the priority "critical" in front.
void setJournal(bool journal);

// The line for `signal` with the context set now, without a time stamp.
QString line(int signal);
// "SIGSEGV" etc., or the number.
QString signalName(int signal);

} // namespace FatalSignal
