#include "log/JournalStream.h"

#include <QByteArray>
#include <QStringList>
#include <sys/stat.h>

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

Priority priorityOf(const QString& text) {
    struct Rule {
        const char* start;
        Priority priority;
    };
    // The service's own texts; everything else is information.
    static const Rule rules[] = {
        {"Помилка", Error},
        {"Стан повідомлення", Error}, // an answer whose state could not be written
        {"Відсутнє підключення до бази даних", Error},
        {"Не вдалося", Error},
        {"Сервіс обміну не запущено", Error},
        {"Перелік підприємств порожній", Error},
        {"База даних ZQ Connect має версію", Error},
        {"Портал недоступний", Warning},
        {"Наступна спроба підключення", Warning},
        {"Пропущено повідомлень", Warning},
        {"Повідомлення з помилками не повернуто", Warning},
        {"Відповідь порталу на повідомлення", Warning},
        {"Запит повідомлення", Warning},
        {"Пароль", Warning}, // a password not stored
        {"Портал відповідає на інші запити", Warning},
        {"Увага", Warning},
    };
    for (const Rule& r : rules)
        if (text.startsWith(QString::fromUtf8(r.start))) return r.priority;
    return Info;
}

Priority priorityOfLogLine(const QString& line) {
    // "dd/MM/yyyy hh:mm:ss " before the text.
    constexpr qsizetype stampLength = 20;
    if (line.size() >= stampLength && line.at(2) == QLatin1Char('/') && line.at(5) == QLatin1Char('/'))
        return priorityOf(line.mid(stampLength));
    return priorityOf(line);
}

QString prefixed(const QString& text, Priority priority) {
    if (priority == Info) return text;
    const QString mark = QStringLiteral("<%1>").arg(int(priority));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        l.prepend(mark);
    return lines.join(QLatin1Char('\n'));
}

void writeLine(FILE* to, const QString& text, Priority priority) {
    static const bool outJournal = isJournal(fileno(stdout));
    static const bool errJournal = isJournal(fileno(stderr));
    const bool journal = to == stdout ? outJournal : to == stderr ? errJournal : false;
    const QByteArray bytes = (journal ? prefixed(text, priority) : text).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace JournalStream
