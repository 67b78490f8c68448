/*
 * Formats database server facts for the main window's status-bar hint. cacheSizeText() renders the
 * cache size, and serverInformationHtml() builds the lines and joins them with "<br>". The
 * FbDatabase overload reads the facts from an open connection; when not connected it returns only
 * the header, and on a read error the header plus the escaped error text.
 */
#include "app/ServerInfo.h"

#include "data/DatabaseNames.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"

#include <cmath>

QString cacheSizeText(const FbDatabaseInfo& info) {
    const qint64 bytes = info.cacheBytes();
    QString size;
    if (bytes >= 1048576) {
        // Rounded up to a tenth: 1600000 bytes is 1.526 MB, 15.26 tenths round up to 16, so the
        // text is "1.6M (".
        const double mb = std::ceil(double(bytes) / 1048576.0 * 10.0) / 10.0;
        size = QString::number(mb, 'f', 1) + QStringLiteral("M (");
    } else {
        // Rounded up to whole kilobytes: 1500 bytes gives "2K (".
        size = QString::number(qint64(std::ceil(double(bytes) / 1024.0))) + QStringLiteral("K (");
    }
    return size + QString::number(info.pageBuffers) + QStringLiteral(" сторінок)");
}

QString serverInformationHtml(const FbDatabaseInfo& info, const QString& databaseName) {
    QStringList lines;
    lines << QStringLiteral("<b>Інформація по серверу ZQ Office™. ZQ Connect</b><hr>Версія серверу: ") +
                 info.serverVersion;
    // The site name is shown only for a remote connection name; any other shows as local.
    lines << QStringLiteral("Cервер: ") + (IsRemoteDatabaseName(databaseName) ? info.siteName : QStringLiteral("локальний"));
    lines << QStringLiteral("Файл бази даних: ") + info.fileName;
    // A dialect of zero or less is left out.
    if (info.sqlDialect > 0) lines << QStringLiteral("Діалект бази даних: ") + QString::number(info.sqlDialect);
    lines << QStringLiteral("ODS бази даних: ") + QString::number(info.odsMajor) + QLatin1Char('.') +
                 QString::number(info.odsMinor);
    lines << QStringLiteral("Буфер бази даних: ") + cacheSizeText(info);
    if (info.clientVersion > 0)
        lines << QStringLiteral("Приєднання (клієнт): ") + QString::number(info.clientVersion >> 8) + QLatin1Char('.') +
                     QString::number(info.clientVersion & 0xff);
    return lines.join(QStringLiteral("<br>"));
}

QString serverInformationHtml(FbDatabase& db) {
    if (!db.connected()) return QStringLiteral("<b>Інформація по серверу ZQ Office™. ZQ Connect</b><hr>");
    try {
        return serverInformationHtml(FbDatabaseInfo::read(db), db.databaseName());
    } catch (const FbError& e) {
        return QStringLiteral("<b>Інформація по серверу ZQ Office™. ZQ Connect</b><hr>") + e.text().toHtmlEscaped();
    }
}
