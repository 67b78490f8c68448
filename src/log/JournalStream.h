#pragma once

#include <QString>
#include <cstdio>

// Standard output and error as the system journal's stream: when the service
// manager connected them to the journal (JOURNAL_STREAM names the
// device:inode of that stream), each line may start with its syslog
// priority ("<3>" an error, "<4>" a warning), so that `journalctl -p
// warning` shows exactly the failures. On a terminal, a pipe or a file the
// lines stay as they are.
namespace JournalStream {

enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// JOURNAL_STREAM names the stream open as `fd`.
bool isJournal(int fd);

// The priority of one log text (without its time stamp): errors ("Помилка
// ...", a state not written), warnings (the portal or the database out of
// reach, rows skipped, a password not stored, a send interrupted), else Info.
Priority priorityOf(const QString& text);
// The same for an activity-log line, "dd/MM/yyyy hh:mm:ss text".
Priority priorityOfLogLine(const QString& line);

// `text` with "<N>" before each of its lines; Info lines stay bare (the
// journal's default priority for the stream).
QString prefixed(const QString& text, Priority priority);

// Writes `text` and a line break to `to` (stdout or stderr) and flushes;
// the priority prefix is put on when that stream is the journal.
void writeLine(FILE* to, const QString& text, Priority priority);

} // namespace JournalStream
