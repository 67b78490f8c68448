/*
 * Runs the connection test of the connection editor and words its result as HTML. runTest opens
 * the given FbDatabase with the administrator's credentials, reads the server facts through
 * FbDatabaseInfo and closes the connection. It then builds the success text from serverFactsText,
 * or the failure text from DatabaseAccessAdvice for a caught FbError. The two run overloads differ
 * only in where the client library, password and program folder come from.
 */
#include "data/ConnectionTest.h"

#include "data/DatabaseAccessAdvice.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"

#include <QFileInfo>

namespace ConnectionTest {
namespace {

constexpr qint64 OneMegabyte = 1048576;
constexpr qint64 OneKilobyte = 1024;

// Digits grouped by three with "," (the process-wide thousands separator).
QString groupThousands(qint64 value) {
    // The digits are grouped without the sign, and the sign is put back in front. For 1234567,
    // commas go in at positions 4 and 1, giving "1,234,567".
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString line(const QString& caption, const QString& value) {
    // Only the value is HTML-escaped; the caption is inserted as written.
    return caption + value.toHtmlEscaped() + QStringLiteral("<br>");
}

} // namespace

QString cacheSizeText(qint64 pageBuffers, qint64 pageSize) {
    const qint64 bytes = pageBuffers * pageSize;
    QString size;
    // The megabyte form applies from 1048576 bytes on. For example, 192 buffers × 8192 bytes =
    // 1572864 bytes, and (15728640 + 1048575) / 1048576 = 15 tenths, which gives "1.5M". In the
    // other branch, 64 × 8192 = 524288 bytes gives (524288 + 1023) / 1024 = "512K".
    if (bytes > OneMegabyte - 1) {
        // tenths of a megabyte, rounded up
        const qint64 tenths = (bytes * 10 + OneMegabyte - 1) / OneMegabyte;
        size = groupThousands(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) +
               QStringLiteral("M (");
    } else {
        size = groupThousands((bytes + OneKilobyte - 1) / OneKilobyte) + QStringLiteral("K (");
    }
    return size + QString::number(pageBuffers) + QStringLiteral(" сторінок)");
}

QString clientVersionText(unsigned clientVersion) {
    if (clientVersion == 0) return {};
    // The high byte is the major version and the low byte the minor: 770 gives "3.2".
    return QString::number(clientVersion >> 8) + QLatin1Char('.') + QString::number(clientVersion & 0xFF);
}

QString serverFactsText(const FbDatabaseInfo& info, bool withUsers) {
    QString text;
    text += line(QStringLiteral("Версія серверу: "), info.serverVersion);
    // The first letter of "Cервер" is the Latin C, as the dialog has always shown it.
    text += line(QStringLiteral("Cервер: "), info.siteName);
    text += line(QStringLiteral("Файл бази даних: "), info.fileName);
    if (info.sqlDialect > 0)
        text += line(QStringLiteral("Діалект бази даних: "), QString::number(info.sqlDialect));
    text += line(QStringLiteral("ODS бази даних: "),
                 QString::number(info.odsMajor) + QLatin1Char('.') + QString::number(info.odsMinor));
    // The cache size text contains no markup-sensitive value, so it is appended without line(),
    // and its "<br>" is added here.
    text += QStringLiteral("Буфер бази даних: ") + cacheSizeText(info.pageBuffers, info.pageSize) +
            QStringLiteral("<br>");
    if (withUsers) text += line(QStringLiteral("Користувачів: "), QString::number(info.attachedUsers()));
    const QString client = clientVersionText(info.clientVersion);
    if (!client.isEmpty()) text += line(QStringLiteral("Приєднання (клієнт): "), client);
    return text;
}

QString successMessage(const QString& facts) {
    return QStringLiteral("<font size=\"2\">Тестування приєднання успішне. Інформація про сервер:<br>") +
           facts;
}

QString failureMessage(const FbError& error, const QString& connectionString, const QString& programFolder) {
    return QStringLiteral("<font size=\"2\">Помилка при тестуванні приєднання. ") +
           DatabaseAccessAdvice::reasonText(error, connectionString, programFolder,
                                            ProcessIdentity::current()) +
           DatabaseAccessAdvice::engineTextLine(error.text());
}

namespace {
Result runTest(FbDatabase& testDb, const QString& connectionString, const QString& clientLibrary,
               const QString& adminPassword, bool withUsers, const QString& programFolder) {
    Result result;
    try {
        // A connection left open from an earlier test is closed first, so the new name, library
        // and credentials take effect on a fresh open.
        if (testDb.connected()) testDb.close();
        testDb.setDatabaseName(connectionString);
        testDb.setLibraryName(clientLibrary);
        testDb.setParams(connectorParams(QStringLiteral("SYSDBA"), adminPassword));
        testDb.open();
        // The facts are read while the connection is still open; the connection is closed before
        // the result text is built.
        const FbDatabaseInfo info = FbDatabaseInfo::read(testDb);
        testDb.close();
        result.ok = true;
        result.message = successMessage(serverFactsText(info, withUsers));
    } catch (const FbError& e) {
        testDb.close();
        result.message = failureMessage(e, connectionString, programFolder);
    }
    return result;
}
} // namespace

Result run(FbDatabase& testDb, const QString& connectionString, const QString& clientLibrary,
           const QString& adminPassword, bool withUsers) {
    // Without a site there is no program folder, so the failure advice is built with an empty one.
    return runTest(testDb, connectionString, clientLibrary, adminPassword, withUsers, QString());
}

Result run(FbDatabase& testDb, const QString& connectionString, const ConnectorSite& site, bool withUsers) {
    const QString local = site.localClientLibrary();
    // The site's own client library is used only if the file exists; otherwise the empty name
    // leaves the choice to the system's client.
    return runTest(testDb, connectionString, QFileInfo::exists(local) ? local : QString(),
                   site.defaultAdminPassword, withUsers, site.programFolder);
}

} // namespace ConnectionTest
