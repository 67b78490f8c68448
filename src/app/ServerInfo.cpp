#include "app/ServerInfo.h"

#include "data/ConnectionTest.h"
#include "data/DatabaseNames.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"


QString serverInformationHtml(const FbDatabaseInfo& info, const QString& databaseName) {
    QStringList lines;
    lines << QStringLiteral("<b>Інформація по серверу ZQ Office™. ZQ Connect</b><hr>Версія серверу: ") +
                 info.serverVersion;
    lines << QStringLiteral("Cервер: ") + (IsRemoteDatabaseName(databaseName) ? info.siteName : QStringLiteral("локальний"));
    lines << QStringLiteral("Файл бази даних: ") + info.fileName;
    if (info.sqlDialect > 0) lines << QStringLiteral("Діалект бази даних: ") + QString::number(info.sqlDialect);
    lines << QStringLiteral("ODS бази даних: ") + QString::number(info.odsMajor) + QLatin1Char('.') +
                 QString::number(info.odsMinor);
    lines << QStringLiteral("Буфер бази даних: ") + ConnectionTest::cacheSizeText(info.pageBuffers, info.pageSize);
    if (info.clientVersion > 0)
        lines << QStringLiteral("Приєднання (клієнт): ") + ConnectionTest::clientVersionText(info.clientVersion);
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
