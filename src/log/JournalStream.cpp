/*
 * Sends log entries to the system journal when standard output or error is the journal's stream,
 * and otherwise writes plain text. isJournal matches the stream by the device and inode in
 * JOURNAL_STREAM. fields builds the NAME=value list, nativeDatagram serialises it, and send passes
 * it through a datagram socket. write ties these together and falls back to one stream line, or to
 * the caller's plain text, when the socket does not take the record.
 */
#include "log/JournalStream.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace JournalStream {

bool isJournal(int fd) {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty()) return false;
    const qsizetype colon = stream.indexOf(':');
    // A missing colon, or one at the start, is rejected; "8:12345" gives device 8 and inode 12345.
    if (colon <= 0) return false;
    bool okDev = false, okIno = false;
    const qulonglong dev = stream.left(colon).toULongLong(&okDev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&okIno);
    if (!okDev || !okIno) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

QByteArray instance() {
    // The template unit's instance (ZQC_INSTANCE=%i): letters, digits and
    // "-_.@:" only, so that it can shape nothing of a record.
    QByteArray name = qgetenv("ZQC_INSTANCE");
    // The name is cut to 64 bytes before the check. Any character outside the allowed set drops
    // the whole instance, and the identifier then carries no suffix.
    name.truncate(64);
    for (const char c : std::as_const(name))
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.@:", c)) return {};
    return name;
}

QByteArrayList fields(LogSeverity severity, const QString& text, const LogFields& extra) {
    QByteArrayList f;
    f << "PRIORITY=" + QByteArray::number(int(severity));
    const QByteArray ownInstance = instance();
    if (ownInstance.isEmpty()) {
        f << QByteArray("SYSLOG_IDENTIFIER=") + Identifier;
    } else {
        // Several connectors on one machine: each record names its instance.
        f << QByteArray("SYSLOG_IDENTIFIER=") + Identifier + '@' + ownInstance;
        f << "ZQ_INSTANCE=" + ownInstance;
    }
    // The journal keeps line breaks inside a value: a multi-line entry stays one record.
    f << "MESSAGE=" + LogText::entryText(text).toUtf8();
    // Zero or empty extras are left out. TIN and outcome have their control characters escaped
    // because they come from outside the program.
    if (extra.messageId != 0) f << "ZQ_MESSAGE_ID=" + QByteArray::number(extra.messageId);
    if (!extra.tin.isEmpty()) f << "ZQ_TIN=" + LogText::outside(extra.tin).toUtf8();
    if (!extra.outcome.isEmpty()) f << "ZQ_OUTCOME=" + LogText::outside(extra.outcome).toUtf8();
    return f;
}

QString streamLine(LogSeverity severity, const QString& text) {
    // entryText first turns breaks into LF, and outside then escapes them, so "a\r\nb" becomes one
    // line holding a backslash-n.
    const QString line = LogText::outside(LogText::entryText(text));
    if (severity == LogSeverity::Info) return line;
    return QStringLiteral("<%1>").arg(int(severity)) + line;
}

QByteArray nativeDatagram(const QByteArrayList& fields) {
    QByteArray out;
    for (const QByteArray& f : fields) {
        const qsizetype eq = f.indexOf('=');
        // A field with no name (no '=', or '=' first) is skipped.
        if (eq <= 0) continue;
        const QByteArray value = f.mid(eq + 1);
        if (!value.contains('\n')) {
            out += f;
        } else {
            // A value with line breaks: the name, its length (64 bits,
            // little-endian) and the bytes as they are.
            out += f.left(eq);
            out += '\n';
            char length[8];
            // For the value "a\nb", the name line is followed by the length 3 as eight bytes (03
            // then seven zeros), then the three bytes and a closing LF.
            qToLittleEndian<quint64>(quint64(value.size()), length);
            out.append(length, 8);
            out += value;
        }
        out += '\n';
    }
    return out;
}

// The journal's native socket: unlike sd_journal_send, which takes a
// missing journal for success, this tells whether the record was taken.
bool send(const QByteArrayList& fields, const char* socketPath) {
    // Created once per process and reused. If creation failed, the stored -1 makes every later
    // send return false.
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path too long to fit with its terminating NUL is refused rather than cut.
    if (std::strlen(socketPath) >= sizeof(address.sun_path)) return false;
    std::strcpy(address.sun_path, socketPath);
    const QByteArray datagram = nativeDatagram(fields);
    ssize_t sent = -1;
    // Retried only after a signal interruption; MSG_NOSIGNAL keeps a failing send from raising
    // SIGPIPE.
    do {
        sent = ::sendto(fd, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (sent < 0 && errno == EINTR);
    return sent == datagram.size();
}

void write(FILE* to, LogSeverity severity, const QString& text, const LogFields& extra,
           const QString& plain) {
    // Checked once per process, so later changes to the environment or the descriptors are not
    // seen.
    static const bool outJournal = isJournal(fileno(stdout));
    static const bool errJournal = isJournal(fileno(stderr));
    // Any FILE* other than stdout or stderr is never treated as the journal.
    const bool journal = to == stdout ? outJournal : to == stderr ? errJournal : false;
    if (journal && send(fields(severity, text, extra))) return;
    const QByteArray bytes = (journal ? streamLine(severity, text) : plain).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace JournalStream
