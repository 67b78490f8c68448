/*
 * Finds the failure text logged for a message id by scanning the recent day logs, newest first.
 * Each file's lines are parsed into an id-to-text map cached in m_files under its path, and a file
 * is parsed again only when its size or modification time changes.
 */
#include "log/LogFailureIndex.h"

#include "log/ActivityLog.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

QString LogFailureIndex::find(int id) {
    static const QRegularExpression line(QStringLiteral("Помилка: msg (\\d{8}) Error: ([^\\r\\n]*)"));
    QDate day = QDate::currentDate();
    // Covers today and the Days-1 days before it; an empty log folder ends the search at once.
    for (int i = 0; i < Days && !m_log.folder().isEmpty(); ++i, day = day.addDays(-1)) {
        const QString path = m_log.fileNameFor(day);
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > MaxFileBytes) continue;
        File& cached = m_files[path];
        if (cached.size != info.size() || cached.modified != info.lastModified()) {
            cached = File{info.size(), info.lastModified(), {}};
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                QStringDecoder decoder(QStringDecoder::System); // as the log writes it
                const QString text = decoder.decode(file.readAll());
                for (QRegularExpressionMatchIterator it = line.globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    // insert replaces an earlier match, so the last line for an id in a file wins;
                    // eight digits always fit in an int.
                    cached.byId.insert(m.captured(1).toInt(), m.captured(2).trimmed());
                }
            }
        }
        const QString found = cached.byId.value(id);
        // A blank text counts as not found, so older days are still tried.
        if (!found.isEmpty()) return found;
    }
    return {};
}
