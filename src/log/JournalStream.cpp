#include "log/JournalStream.h"

#include <QByteArray>
#include <QStringList>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <vector>

namespace JournalStream {

bool isJournal(int fd) {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty()) return false;
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0) return false;
    bool okDev = false, okIno = false;
    const qulonglong dev = stream.left(colon).toULongLong(&okDev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&okIno);
    if (!okDev || !okIno) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

QByteArrayList fields(LogSeverity severity, const QString& text, const LogFields& extra) {
    QByteArrayList f;
    f << "PRIORITY=" + QByteArray::number(int(severity));
    f << QByteArray("SYSLOG_IDENTIFIER=") + Identifier;
    // The journal keeps line breaks inside a value: a multi-line entry stays one record.
    f << "MESSAGE=" + LogText::entryText(text).toUtf8();
    if (extra.messageId != 0) f << "ZQ_MESSAGE_ID=" + QByteArray::number(extra.messageId);
    if (!extra.tin.isEmpty()) f << "ZQ_TIN=" + LogText::outside(extra.tin).toUtf8();
    if (!extra.outcome.isEmpty()) f << "ZQ_OUTCOME=" + LogText::outside(extra.outcome).toUtf8();
    return f;
}

QString streamLine(LogSeverity severity, const QString& text) {
    const QString line = LogText::outside(LogText::entryText(text));
    if (severity == LogSeverity::Info) return line;
    return QStringLiteral("<%1>").arg(int(severity)) + line;
}

bool send(const QByteArrayList& fields) {
    std::vector<iovec> parts;
    parts.reserve(size_t(fields.size()));
    for (const QByteArray& f : fields)
        parts.push_back(iovec{const_cast<char*>(f.constData()), size_t(f.size())});
    return sd_journal_sendv(parts.data(), int(parts.size())) >= 0;
}

void write(FILE* to, LogSeverity severity, const QString& text, const LogFields& extra, const QString& plain) {
    static const bool outJournal = isJournal(fileno(stdout));
    static const bool errJournal = isJournal(fileno(stderr));
    const bool journal = to == stdout ? outJournal : to == stderr ? errJournal : false;
    if (journal && send(fields(severity, text, extra))) return;
    const QByteArray bytes = (journal ? streamLine(severity, text) : plain).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace JournalStream
