#include "log/ActivityLog.h"

#include "base/DataFolder.h"
#include "config/DeploymentSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringEncoder>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Appends whole lines (each ended by CR LF) to the day's file and returns
// how many bytes of them it holds now. The file is created 0600, narrowed
// to that when it is wider (it holds portal answers) and never opened
// through a link. A write cut short (a full disk) is taken back to the end
// of its last whole line, so no line is left cut in the middle.
qsizetype appendLines(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & S_IRWXU);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    if (written < bytes.size()) {
        const qsizetype lastBreak = written >= 2 ? bytes.lastIndexOf("\r\n", written - 2) : -1;
        const qsizetype kept = lastBreak < 0 ? 0 : lastBreak + 2;
        // Nothing better is left to do when even the cut back fails.
        if (kept < written && ::ftruncate(fd, static_cast<off_t>(st.st_size + kept)) != 0) {
        }
        written = kept;
    }
    ::close(fd);
    return written;
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return 0;
    const qint64 written = file.write(bytes);
    return written == bytes.size() && file.flush() ? bytes.size() : 0;
#endif
}
} // namespace

ActivityLog::ActivityLog(QObject* parent)
    : QObject(parent), m_folder(defaultFolder()), m_keepDays(DeploymentSettings::current().logKeepDays()) {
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
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QString ActivityLog::stamp(const QDateTime& time) {
    return time.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

QString ActivityLog::fileLine(const QString& line, const QDateTime& time) {
    if (line.isEmpty()) return line;
    if (line.size() >= 6 && line.at(2) == QLatin1Char('/') && line.at(5) == QLatin1Char('/')) return line;
    return stamp(time) + QLatin1Char(' ') + line;
}

QStringList ActivityLog::splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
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

QStringList ActivityLog::entryLines(const QString& text, const QDateTime& time) {
    QStringList lines = splitLines(text);
    bool first = true;
    for (QString& line : lines) {
        if (first && line.isEmpty()) continue;
        line.prepend(first ? stamp(time) + QLatin1Char(' ') : QString(Indent));
        first = false;
    }
    return lines;
}

QString ActivityLog::paneText(const LogEntry& entry) {
    QStringList shown = entryLines(entry.text, entry.time);
    shown.removeAll(QString());
    return shown.isEmpty() ? stamp(entry.time) + QLatin1Char(' ') : shown.join(QLatin1Char('\n'));
}

void ActivityLog::AddLog(LogSeverity severity, const QString& text, const LogFields& fields) {
    const QDateTime time = now();
    const LogEntry entry{severity, LogText::entryText(text), fields, time};
    emit memoLine(paneText(entry));
    emit entryAdded(entry);
    // Stamped when written, as every line of the file is.
    SaveLogDeque.pushBack(splitLines(entry.text), true);
}

bool ActivityLog::queueText(const QString& text) {
    return SaveLogDeque.pushBack(splitLines(LogText::entryText(text)));
}

bool ActivityLog::addLines(QStringList lines) {
    // Each given line stays one line of the file, whatever it holds.
    for (QString& line : lines)
        line = LogText::outside(line);
    return SaveLogDeque.pushBack(std::move(lines));
}

void ActivityLog::startTimer() {
    TimerLog.start();
}

void ActivityLog::stopTimer() {
    TimerLog.stop();
}

int ActivityLog::removeOldFiles(const QDate& today) {
    if (m_keepDays <= 0 || m_folder.isEmpty()) return 0;
    const QDate oldest = today.addDays(-m_keepDays);
    const QDir dir(m_folder);
    int removed = 0;
    static const QString prefix = QStringLiteral("ZQConnect-");
    static const QString suffix = QStringLiteral(".log");
    for (const QFileInfo& info : dir.entryInfoList({prefix + QStringLiteral("*") + suffix},
                                                   QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        const QString name = info.fileName();
        const QDate day =
            QDate::fromString(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()),
                              QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid() || day >= oldest || info.isSymLink()) continue;
        if (QFile::remove(info.filePath())) ++removed;
    }
    return removed;
}

void ActivityLog::TimerLogTimer() {
    if (m_isLogSave) return;
    const QDate today = now().date();
    if (m_prunedOn != today) {
        // At the start and once a day: the folder keeps keepDays() of files.
        m_prunedOn = today;
        removeOldFiles(today);
    }
    m_isLogSave = true;
    if (SaveLogDeque.isEmpty()) {
        m_isLogSave = false;
        return;
    }
    const QDateTime time = now();
    // Every entry queued so far goes out in this tick, so a busy pass never
    // leaves a backlog behind. Entries are taken first: whatever happens
    // below, they are written or lost, never retried, so one bad write cannot
    // block the queue. Entries queued meanwhile wait for the next tick.
    QList<LogQueue::Item> entries;
    for (qsizetype n = SaveLogDeque.size(); n > 0; --n) {
        std::optional<LogQueue::Item> entry = SaveLogDeque.takeFront();
        if (!entry) break;
        entries.append(std::move(*entry));
    }
    try {
        makePrivateFolder(m_folder);
        QStringEncoder encoder(QStringEncoder::System);
        QByteArray bytes;
        // Lines lost before (a full disk) are said once writing works again.
        const bool notice = m_lostLines > 0;
        if (notice) {
            bytes += encoder.encode(fileLine(QStringLiteral("Не записано рядків журналу: %1").arg(m_lostLines), time));
            bytes += "\r\n";
        }
        qint64 lines = 0;
        for (const LogQueue::Item& entry : std::as_const(entries)) {
            const QStringList entryText =
                entry.formed ? entryLines(entry.lines.join(QLatin1Char('\n')), time) : entry.lines;
            for (const QString& line : entryText) {
                bytes += encoder.encode(entry.formed ? line : fileLine(line, time));
                bytes += "\r\n";
                ++lines;
            }
        }
        const qsizetype kept = appendLines(fileNameFor(time.date()), bytes);
        qint64 keptLines = bytes.left(kept).count("\r\n");
        if (notice && keptLines > 0) {
            m_lostLines = 0;
            --keptLines;
        }
        m_lostLines += lines - keptLines;
    } catch (...) {
        // A log write never reaches the user; the entries are lost.
    }
    m_isLogSave = false;
}
