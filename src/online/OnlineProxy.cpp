/*
 * Works out the HTTP proxy for the online service's requests. The user's stored proxy wins;
 * otherwise the system proxy text is read and split into host and port text. resolve turns the
 * chosen pair into a QNetworkProxy, or no proxy when either part is blank. FillHTTPReq applies it
 * to a client and rereads the system text on each call.
 */
#include "online/OnlineProxy.h"

#include <QNetworkAccessManager>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace OnlineProxy {

namespace {
// Function-local static holding the test replacement of the system proxy text; while it is empty,
// systemProxyServer reads the platform source.
std::function<QString()>& sourceOverride() {
    static std::function<QString()> source;
    return source;
}

constexpr int kMaxPortText = 100;
} // namespace

HostPort parseProxyServer(const QString& proxyServer) {
    HostPort out;
    const QString text = proxyServer;
    // Matches anywhere and in any case, so "https=a:1;http=b:2" finds the http entry, since
    // "https=" does not contain "http=".
    const qsizetype http = text.indexOf(QLatin1String("http="), 0, Qt::CaseInsensitive);
    if (http >= 0) {
        // Only the http entry of a per-protocol list counts; the entries
        // are separated by ";".
        QString entry = text.mid(http + 5);
        const qsizetype end = entry.indexOf(QLatin1Char(';'));
        if (end >= 0) entry.truncate(end);
        // Example: "http=proxy:8080;https=sec:443" leaves "proxy:8080", giving host "proxy" and
        // port text "8080". An entry without ":" gives a host with empty port text, which resolve
        // treats as no proxy.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            out.host = entry;
            return out;
        }
        out.host = entry.left(colon);
        out.portText = entry.mid(colon + 1);
        return out;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return out;
    out.host = text.left(colon);
    out.portText = text.mid(colon + 1, kMaxPortText);
    return out;
}

QString proxyServerFromUrl(const QString& httpProxy) {
    QString value = httpProxy.trimmed();
    if (value.isEmpty()) return {};
    // Without a scheme, "proxy:3128" would parse with "proxy" as the scheme; prefixed, it yields
    // "proxy:3128". A URL without a port yields the bare host, which parseProxyServer then reads
    // as no proxy.
    if (!value.contains(QLatin1String("://"))) value.prepend(QLatin1String("http://"));
    const QUrl url(value, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

QString systemProxyServer() {
    if (sourceOverride()) return sourceOverride()();
#ifdef Q_OS_WIN
    QSettings internet(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                      "Settings"),
                       QSettings::NativeFormat);
    if (internet.value(QStringLiteral("ProxyEnable")).toInt() != 1) return {};
    return internet.value(QStringLiteral("ProxyServer")).toString();
#else
    QString value = qEnvironmentVariable("http_proxy");
    if (value.trimmed().isEmpty()) value = qEnvironmentVariable("HTTP_PROXY");
    return proxyServerFromUrl(value);
#endif
}

void setSystemProxySource(std::function<QString()> source) { sourceOverride() = std::move(source); }

quint16 portOf(const QString& portText) {
    bool ok = false;
    const int port = portText.trimmed().toInt(&ok);
    // Blank, non-numeric, zero, negative and values above 65535 all give 80, e.g. "70000" and
    // "abc".
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : quint16(80);
}

QNetworkProxy resolve(const RegistrySettings::MainFormExtras& values, const QString& systemProxy) {
    HostPort proxy;
    if (!values.tarvoProxy.trimmed().isEmpty())
        proxy = {values.tarvoProxy.trimmed(), values.tarvoProxyPort.trimmed()};
    else
        proxy = parseProxyServer(systemProxy);
    proxy.host = proxy.host.trimmed();
    proxy.portText = proxy.portText.trimmed();
    if (proxy.host.isEmpty() || proxy.portText.isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    QNetworkProxy out(QNetworkProxy::HttpProxy, proxy.host, portOf(proxy.portText));
    // Credentials come from the user's values whenever a user is set, also when the host came from
    // the system setting.
    if (!values.tarvoProxyUser.isEmpty()) {
        out.setUser(values.tarvoProxyUser);
        out.setPassword(values.tarvoProxyPass);
    }
    return out;
}

void FillHTTPReq(QNetworkAccessManager& client, const RegistrySettings::MainFormExtras& values) {
    client.setProxy(resolve(values, systemProxyServer()));
}

} // namespace OnlineProxy
