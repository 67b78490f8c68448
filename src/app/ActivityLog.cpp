/*
 * Collects log text into a queue of line lists, both from direct calls and from host messages.
 * Each AddLog text is also echoed with a time stamp through memoLine. On each TimerLog tick the
 * queued lines are written to one file per day, in a folder under the user's data location.
 * Nothing reaches disk until startTimer has run. setClock replaces the clock used for both the
 * stamps and the file's date.
 */
#include "app/ActivityLog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringEncoder>

ActivityLog::ActivityLog(QObject* parent) : QObject(parent), m_folder(defaultFolder()) {
    TimerLog.setInterval(TimerInterval);
    connect(&TimerLog, &QTimer::timeout, this, &ActivityLog::TimerLogTimer);
}

ActivityLog::~ActivityLog() = default;

QString ActivityLog::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("ZQConnect"));
}

void ActivityLog::setClock(Clock clock) {
    m_clock = std::move(clock);
}

QDateTime ActivityLog::now() const {
    // Without an injected clock, the local current time is used.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QString ActivityLog::stamp(const QDateTime& time) {
    return time.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

QString ActivityLog::fileLine(const QString& line, const QDateTime& time) {
    if (line.isEmpty()) return line;
    // A line whose third and sixth characters are '/' counts as already stamped and is kept as is;
    // "ab/cd/x" stays unchanged, while "ready" gets the stamp and a space in front. Empty lines
    // stay empty.
    if (line.size() >= 6 && line.at(2) == QLatin1Char('/') && line.at(5) == QLatin1Char('/')) return line;
    return stamp(time) + QLatin1Char(' ') + line;
}

QStringList ActivityLog::splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    // CR LF, a lone CR and a lone LF each end one line, and a trailing break adds no empty line.
    // "a\r\n\nb\n" gives a, an empty line and b; empty text gives an empty list.
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.append(text.mid(start));
    return lines;
}

QString ActivityLog::fileNameFor(const QDate& date) const {
    return QDir(m_folder).filePath(QStringLiteral("ZQConnect-") +
                                   date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

void ActivityLog::AddLog(const QString& text) {
    emit memoLine(stamp(now()) + QLatin1Char(' ') + text);
    queueText(text);
}

bool ActivityLog::queueText(const QString& text) {
    return SaveLogDeque.pushBack(splitLines(text));
}

bool ActivityLog::addLines(QStringList lines) {
    return SaveLogDeque.pushBack(std::move(lines));
}

HostResult ActivityLog::logMessage(qintptr wParam, qintptr lParam) {
    // A zero lParam carries nothing. With a nonzero wParam, lParam is a heap QStringList that this
    // call moves from and deletes. Otherwise the text comes through hostTextFromParam and nothing
    // is deleted here.
    if (lParam == 0) return 0;
    if (wParam != 0) {
        QStringList* list = reinterpret_cast<QStringList*>(lParam);
        addLines(std::move(*list));
        delete list;
    } else {
        queueText(*hostTextFromParam(lParam));
    }
    return 0;
}

void ActivityLog::startTimer() {
    TimerLog.start();
}

void ActivityLog::stopTimer() {
    TimerLog.stop();
}

void ActivityLog::TimerLogTimer() {
    // m_isLogSave stops a second pass from starting while one is running.
    if (m_isLogSave) return;
    m_isLogSave = true;
    if (SaveLogDeque.isEmpty()) {
        m_isLogSave = false;
        return;
    }
    // One time serves the whole pass: every line gets the same stamp and goes into the file for
    // that date.
    const QDateTime time = now();
    // Every entry queued so far goes out in this tick, so a busy pass never
    // leaves a backlog behind. Entries are taken first: whatever happens
    // below, they are written or lost, never retried, so one bad write cannot
    // block the queue. Entries queued meanwhile wait for the next tick.
    QList<QStringList> entries;
    for (qsizetype n = SaveLogDeque.size(); n > 0; --n) {
        std::optional<QStringList> entry = SaveLogDeque.takeFront();
        if (!entry) break;
        entries.append(std::move(*entry));
    }
    try {
        QDir().mkpath(m_folder);
        QFile file(fileNameFor(time.date()));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Lines are encoded in the system's local encoding, and each ends with CR LF.
            QStringEncoder encoder(QStringEncoder::System);
            QByteArray bytes;
            for (const QStringList& entry : std::as_const(entries)) {
                for (const QString& line : entry) {
                    bytes += encoder.encode(fileLine(line, time));
                    bytes += "\r\n";
                }
            }
            file.write(bytes);
            file.flush();
            file.close();
        }
    } catch (...) {
        // A log write never reaches the user; the entries are lost.
    }
    m_isLogSave = false;
}
