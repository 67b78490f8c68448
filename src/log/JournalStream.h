#pragma once

#include "log/LogEntry.h"

#include <QByteArrayList>
#include <QString>
#include <cstdio>

// The system journal as the service's output. When the service manager
// connected standard output or error to the journal (JOURNAL_STREAM names
// the device:inode of that stream), every entry goes to the journal as one
// record of its own through its native protocol (its socket, as libsystemd
// writes it): PRIORITY from the severity
// the caller gave, MESSAGE without the program's own time stamp (the
// journal keeps the time), SYSLOG_IDENTIFIER, and the message's id, TIN and
// outcome as ZQ_MESSAGE_ID, ZQ_TIN and ZQ_OUTCOME. Should the journal's
// socket not take it, the entry goes to the stream as one line with its
// "<N>" priority in front and its line breaks escaped. On a terminal, a
// pipe or a file everything stays as it was: the stamped lines, unmarked.
namespace JournalStream {

inline constexpr const char* Identifier = "ZQConnect";

// JOURNAL_STREAM names the stream open as `fd`.
bool isJournal(int fd);

// The fields of the native record of one entry, "NAME=value" each.
QByteArrayList fields(LogSeverity severity, const QString& text, const LogFields& extra = {});

// The entry as one line of a journal stream: "<N>" and the text with its
// line breaks written as "\n" (Info without a mark: the stream's default).
QString streamLine(LogSeverity severity, const QString& text);

// The record in the journal's native datagram form.
QByteArray nativeDatagram(const QByteArrayList& fields);
inline constexpr const char* NativeSocket = "/run/systemd/journal/socket";
// Sends one record to the journal; false when its socket did not take it.
bool send(const QByteArrayList& fields, const char* socketPath = NativeSocket);

// Writes one entry to `to` (stdout or stderr). On the journal: a record of
// its own (or its stream line); elsewhere `plain` as it is (the stamped
// lines of the log pane, or a message of the start-up), then a line break.
void write(FILE* to, LogSeverity severity, const QString& text, const LogFields& extra, const QString& plain);
inline void write(FILE* to, LogSeverity severity, const QString& text) {
    write(to, severity, text, {}, text);
}

} // namespace JournalStream
