#pragma once

#include "log/LogEntry.h"
#include "log/LogQueue.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

// The program's activity log: each entry is shown at once (memoLine, for the
// window's log pane) and queued for the day's log file, which a 100 ms timer
// appends every queued entry to at each tick. The file is private (0600: it
// holds portal answers); a full disk never leaves a line cut in the middle,
// and the count of lines it cost is written once writing works again. Lives
// on the main thread; addLines() and queueText() may be called from any thread.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int TimerInterval = 100;

    explicit ActivityLog(QObject* parent = nullptr);
    ~ActivityLog() override;

    // <generic data location>/ZQConnect.
    static QString defaultFolder();
    void setFolder(const QString& folder) { m_folder = folder; }
    QString folder() const { return m_folder; }
    // The time source for stamps and file names (local time by default).
    void setClock(Clock clock);
    QDateTime now() const;

    // One entry of the given severity: shown through memoLine ("dd/MM/yyyy
    // hh:mm:ss text"), given to entryAdded, and queued for the day's file.
    // Whatever its text holds, it stays one entry: control characters are
    // escaped, and the lines after the first (the text's own line breaks)
    // are indented, so that no reader takes them for entries of their own.
    // Text from outside the program goes in through LogText::outside().
    void AddLog(LogSeverity severity, const QString& text, const LogFields& fields = {});
    // File only: queues the text split at its line breaks (other control
    // characters escaped). False when it could not be queued.
    bool queueText(const QString& text);
    // File only: queues a line list, each line one line of the file (its
    // control characters escaped). False when it could not be queued.
    bool addLines(QStringList lines);

    // TimerLog: started by the main window's first show.
    void startTimer();
    void stopTimer();
    bool timerActive() const { return TimerLog.isActive(); }
    // One writer tick: appends every entry queued so far to the day's file.
    void TimerLogTimer();
    bool isLogSave() const { return m_isLogSave; }

    LogQueue& queue() { return SaveLogDeque; }
    qsizetype pendingCount() const { return SaveLogDeque.size(); }
    // <folder>/ZQConnect-yyyy-MM-dd.log
    QString fileNameFor(const QDate& date) const;
    // Day files are kept this many days (LogKeepDays of deployment.ini, 90
    // by default): older ones are removed at the first tick and at the
    // first tick of each new day.
    void setKeepDays(int days) { m_keepDays = days; }
    int keepDays() const { return m_keepDays; }
    // Removes the day files of the folder whose date (in the name) is more
    // than keepDays() before `today`; other files, links and folders stay.
    // Returns how many were removed.
    int removeOldFiles(const QDate& today);

    // Pure rules, exposed for tests.
    static QString stamp(const QDateTime& time); // "dd/MM/yyyy hh:mm:ss"
    // Line-format rule of the file: a line whose 3rd and 6th characters are
    // "/" keeps its own date; an empty line stays empty; any other line gets
    // the stamp and one blank.
    static QString fileLine(const QString& line, const QDateTime& time);
    // Splits at CR LF, CR or LF; a final line break does not start a line.
    static QStringList splitLines(const QString& text);
    // The lines of one entry in the file and the log pane: the first
    // non-empty line after the stamp, every later one after Indent (empty
    // lines before it stay empty).
    static QStringList entryLines(const QString& text, const QDateTime& time);
    static constexpr QLatin1StringView Indent{"    "};
    // The entry as the log pane shows it: entryLines without empty lines,
    // joined by LF.
    static QString paneText(const LogEntry& entry);

signals:
    // One entry for the log pane: stamp, blank, the text as given.
    void memoLine(const QString& line);
    // The same entry as data (severity, text without the stamp, fields), for
    // outputs that keep them apart, e.g. the system journal.
    void entryAdded(const LogEntry& entry);

private:
    LogQueue SaveLogDeque; // entries waiting for the file
    QTimer TimerLog;
    QString m_folder;
    Clock m_clock;
    bool m_isLogSave = false;
    qint64 m_lostLines = 0; // not written since the last line that was
    int m_keepDays = 90;
    QDate m_prunedOn; // the day old files were last looked for
};
