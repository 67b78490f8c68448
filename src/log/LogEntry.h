#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <functional>

// How much an entry of the activity log matters, given where it is written
// (the syslog numbers, so that the journal takes them as they are).
enum class LogSeverity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// What a line tells about one queued message, for a journal that can hold
// it as fields of its own (ZQ_MESSAGE_ID, ZQ_TIN, ZQ_OUTCOME).
struct LogFields {
    int messageId = 0; // 0: the entry is about no message
    QString tin;
    QString outcome; // "delivered", "failed", "refused", ... (DeliveryOutcome names)
    bool isEmpty() const { return messageId == 0 && tin.isEmpty() && outcome.isEmpty(); }
};

// One entry as it was added: the text without the time stamp.
struct LogEntry {
    LogSeverity severity = LogSeverity::Info;
    QString text;
    LogFields fields;
    QDateTime time;
};

// Where a core class writes its log lines.
using LogSink = std::function<void(LogSeverity, const QString&)>;

namespace LogText {

// Text from outside the program (a portal's answer or fault, an engine's
// error, a mail server's reply, a file name) as a part of one log line: CR,
// LF, tab and every other control character (C0, DEL, C1, the Unicode line
// and paragraph separators) written as an escape ("\r", "\n", "\t",
// "\x1b", "\u2028"), so that it can never start a line, a journal record
// or a priority of its own.
QString outside(QStringView text);

// The own text of an entry made safe for any output: line breaks (CR LF, LF,
// CR) become LF, every other control character is escaped as outside()
// does. The entry may still span lines; each output keeps it one entry.
QString entryText(QStringView text);

// "error", "warning", "notice", "info".
QString severityName(LogSeverity severity);

} // namespace LogText
