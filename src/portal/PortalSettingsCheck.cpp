/*
 * Checks the stored portal settings before anything is sent. problem() runs the address check
 * first, and runs the proxy check only when the address passes, so it reports at most one problem.
 * Each check trims its value and returns an empty string when the value is usable; otherwise it
 * returns a message that quotes the value through excerpt(), with the address first passed through
 * LogMask::address.
 */
#include "portal/PortalSettingsCheck.h"

#include "base/LogMask.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace PortalSettingsCheck {

QString excerpt(const QString& value) {
    // Values up to kExcerptLength are quoted whole. A 100-character value shows its first 80
    // characters, then "..." and "(100 символів)".
    if (value.size() <= kExcerptLength) return QLatin1Char('"') + value + QLatin1Char('"');
    return QStringLiteral("\"%1...\" (%2 символів)").arg(value.left(kExcerptLength)).arg(value.size());
}

QString addressProblem(const QString& serviceAddress) {
    // A password the address may carry is never quoted.
    const QString address = serviceAddress.trimmed();
    if (address.size() > kMaxAddressLength)
        return QStringLiteral("Адреса сервісу порталу задовга (%1 символів, найбільше %2): %3")
            .arg(address.size())
            .arg(kMaxAddressLength)
            .arg(excerpt(LogMask::address(address)));
    // StrictMode makes QUrl refuse malformed input rather than correct it. A scheme with no host,
    // such as "http:", still fails on the empty host.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QStringLiteral("Адреса сервісу порталу не є адресою http:// або https://: %1")
            .arg(excerpt(LogMask::address(address)));
    return {};
}

QString proxyProblem(const QString& proxyServer) {
    const QString proxy = proxyServer.trimmed();
    if (proxy.isEmpty()) return {};
    // host, host:port, [IPv6] or [IPv6]:port
    static const QRegularExpression form(QStringLiteral(
        "^(?:(?<name>[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}))*\\.?)|"
        "\\[(?<v6>[0-9A-Fa-f:.]+)\\])(?::(?<port>[0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = form.match(proxy);
    // The pattern allows any number of dotted labels, so the 255-character limit is checked
    // separately.
    bool ok = m.hasMatch() && proxy.size() <= 255;
    // The bracketed form only limits the characters to hex digits, colons and dots, so
    // QHostAddress decides whether it is a real IPv6 address.
    if (ok && !m.captured(QStringLiteral("v6")).isEmpty())
        ok = QHostAddress(m.captured(QStringLiteral("v6"))).protocol() == QAbstractSocket::IPv6Protocol;
    if (ok && !m.captured(QStringLiteral("port")).isEmpty()) {
        const int port = m.captured(QStringLiteral("port")).toInt();
        // Five digits can still exceed 65535 (for example 99999), and port 0 is refused as well.
        ok = port > 0 && port <= 65535;
    }
    if (ok) return {};
    return QStringLiteral("Проксі-сервер має бути задано як хост або хост:порт, задано %1").arg(excerpt(proxy));
}

QString problem(const PortalSettings& settings) {
    const QString address = addressProblem(settings.serviceAddress);
    if (!address.isEmpty()) return address;
    return proxyProblem(settings.proxyServer);
}

} // namespace PortalSettingsCheck
