/*
 * Prepares the crash line of each caught signal ahead of time, under a mutex, whenever the command
 * or the database changes. It publishes a new set by flipping an atomic index between two buffers.
 * The handler only reads the current buffer, adds a stamp built from a cached UTC offset, and
 * writes with write(2). The handler prints nothing until a set has been made current. setDatabase
 * does nothing until install has marked the handler installed. setLogFile swaps the log descriptor
 * atomically and closes the one it replaces.
 */
#include "base/FatalSignal.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
// Bytes per prepared line; a longer encoded line is cut to this size.
constexpr size_t kLineMax = 2048;

// The lines of every signal for one context. Two sets: a new context is
// written into the one the handler does not read, then made current.
struct Lines {
    char text[kSignalCount][kLineMax];
    size_t size[kSignalCount];
};
Lines g_lines[2];
// -1 until the first preparation; the handler writes nothing while it is -1.
std::atomic<int> g_current{-1};
std::atomic<int> g_logFd{-1};
// Cached, because the handler cannot work out local time itself.
std::atomic<long> g_utcOffset{0}; // seconds, for the stamp of the log line
std::atomic<bool> g_installed{false};
std::atomic<bool> g_journal{false};

std::mutex g_mutex; // the context below and the preparation of lines
QString g_command;
QString g_database;

int indexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal) return i;
    return -1;
}

// A name from outside (a database name) as one line of text: a control
// character cannot start a new line of the log.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Control characters and DEL become \xNN, e.g. a newline becomes "\x0a".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString meaning(int signal) {
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("звернення до недоступної пам'яті");
    case SIGBUS:
        return QStringLiteral("помилка доступу до пам'яті або відображеного файлу");
    case SIGFPE:
        return QStringLiteral("арифметична помилка");
    case SIGILL:
        return QStringLiteral("недопустима інструкція");
    case SIGABRT:
        return QStringLiteral("аварійне переривання");
    default:
        return {};
    }
}

// The caller holds g_mutex, since this reads g_command and g_database.
QString lineLocked(int signal) {
    QString text = QStringLiteral("%1: аварійне завершення за сигналом %2 (%3)")
                       .arg(oneLine(g_command.isEmpty() ? QStringLiteral("процес") : g_command),
                            FatalSignal::signalName(signal), meaning(signal));
    if (!g_database.isEmpty()) text += QStringLiteral(", база даних ") + oneLine(g_database);
    text += QStringLiteral(". Найімовірніше, це збій рушія бази даних.");
    return text;
}

void prepareLocked() {
    // Fills the set the handler is not reading. On the first call current is -1, so set 0 is
    // filled.
    const int next = g_current.load() == 0 ? 1 : 0;
    Lines& l = g_lines[next];
    for (int i = 0; i < kSignalCount; ++i) {
        QByteArray bytes = lineLocked(kSignals[i]).toLocal8Bit();
        if (size_t(bytes.size()) > kLineMax) bytes.truncate(int(kLineMax));
        std::memcpy(l.text[i], bytes.constData(), size_t(bytes.size()));
        l.size[i] = size_t(bytes.size());
    }
    // The stamp uses the offset in force at the last preparation.
    g_utcOffset.store(QDateTime::currentDateTime().offsetFromUtc());
    // Stored last, so the handler never sees a set that is half written.
    g_current.store(next);
}

#ifdef Q_OS_UNIX
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried; any other error, or nothing written, ends the attempt.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

// Writes exactly `digits` digits from right to left, zero-padded: 7 with 2 digits gives "07".
void putNumber(char*& at, long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
    at += digits;
}

// "dd/MM/yyyy hh:mm:ss " of the local time, as the log stamps its lines;
// async-signal-safe (no localtime: the offset was taken beforehand).
size_t stamp(char* out) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long t = (long long)ts.tv_sec + g_utcOffset.load();
    long long days = t / 86400;
    long long secs = t % 86400;
    // Makes the division a floor for times before 1970, so secs stays within 0..86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // days since 1970-01-01 to the civil date
    const long long z = days + 719468;
    // Days are counted from 1 March of year 0, in eras of 400 years (146097 days), so a leap day
    // falls at the end of a year. For day 0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10,
    // which gives 01/01/1970.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char* at = out;
    putNumber(at, long(d), 2);
    *at++ = '/';
    putNumber(at, long(m), 2);
    *at++ = '/';
    putNumber(at, long(y), 4);
    *at++ = ' ';
    putNumber(at, long(secs / 3600), 2);
    *at++ = ':';
    putNumber(at, long(secs / 60 % 60), 2);
    *at++ = ':';
    putNumber(at, long(secs % 60), 2);
    *at++ = ' ';
    // Always 20 bytes: "dd/MM/yyyy hh:mm:ss ".
    return size_t(at - out);
}

void onFatalSignal(int signal) {
    // errno is kept because write may change it in the thread that was interrupted.
    const int saved = errno;
    const int index = indexOf(signal);
    const int current = g_current.load();
    if (index >= 0 && current >= 0) {
        const Lines& l = g_lines[current];
        // The 64 extra bytes hold the "<2>" prefix or the 20-byte stamp, plus the line ending.
        char line[kLineMax + 64];
        size_t n = 0;
        if (g_journal.load()) {
            std::memcpy(line, "<2>", 3); // critical, for the journal
            n = 3;
        }
        std::memcpy(line + n, l.text[index], l.size[index]);
        n += l.size[index];
        line[n++] = '\n';
        writeAll(STDERR_FILENO, line, n);
        const int fd = g_logFd.load();
        if (fd >= 0) {
            n = stamp(line);
            std::memcpy(line + n, l.text[index], l.size[index]);
            n += l.size[index];
            // The log gets CR LF, while standard error gets a bare newline.
            line[n++] = '\r';
            line[n++] = '\n';
            writeAll(fd, line, n); // one write: a whole line at the end of the file
        }
    }
    errno = saved;
    // The default action, so the process ends with this signal's status.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
}
#endif

} // namespace

namespace FatalSignal {

void install(const QString& command) {
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_command = command;
        prepareLocked();
    }
#ifdef Q_OS_UNIX
    // Only the first call installs the handler; later calls have only replaced the context above.
    if (g_installed.exchange(true)) return;
    // A stack of its own for this thread: a fault may be a stack overflow.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND gives a second fault inside the handler the default action instead of a loop.
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (const int s : kSignals)
        ::sigaction(s, &sa, nullptr);
#endif
}

void setDatabase(const QString& database) {
    if (!g_installed.load()) return;
    const std::lock_guard<std::mutex> lock(g_mutex);
    // The same name again skips a new preparation.
    if (g_database == database) return;
    g_database = database;
    prepareLocked();
}

void setLogFile(const QString& path) {
#ifdef Q_OS_UNIX
    int fd = -1;
    // The log is opened only when its folder exists, since O_CREAT makes no folders.
    if (!path.isEmpty() && QFileInfo(QFileInfo(path).path()).isDir()) {
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        struct stat st {};
        // A FIFO, device or other non-regular file is refused, and the line then goes to standard
        // error alone.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    // The new descriptor is published before the old one is closed.
    const int previous = g_logFd.exchange(fd);
    if (previous >= 0) ::close(previous);
#else
    Q_UNUSED(path);
#endif
}

void setJournal(bool journal) {
    g_journal.store(journal);
}

QString line(int signal) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return lineLocked(signal);
}

// Also names SIGKILL and SIGTERM, which are not caught here; any other signal is given as its
// number.
QString signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGKILL:
        return QStringLiteral("SIGKILL");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QString::number(signal);
    }
}

} // namespace FatalSignal
