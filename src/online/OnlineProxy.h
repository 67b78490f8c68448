#pragma once

#include "config/RegistrySettings.h"

#include <QNetworkProxy>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// The proxy every request of the online service goes through: the user's
// own proxy of the online service when one is set, else the system's proxy
// setting.
namespace OnlineProxy {

// Host and port text taken from a system proxy text.
struct HostPort {
    QString host;
    QString portText;
    bool operator==(const HostPort&) const = default;
};

// Reads a system proxy text of the form "host:port" or a per-protocol list
// such as "http=host:port;https=host:port". With an "http=" entry the host
// runs to the next ":" and the port to the next ";" or the end; otherwise
// the host is the text before the first ":" and the port text the (at most
// 100) characters after it. Without ":" both stay empty (no proxy).
HostPort parseProxyServer(const QString& proxyServer);

// The system's proxy text of this workstation in the form parseProxyServer
// reads, or empty when no proxy is set. On Windows the user's Internet
// settings ("ProxyServer", only when "ProxyEnable" is 1); elsewhere the
// http_proxy (or HTTP_PROXY) environment value reduced to "host:port".
QString systemProxyServer();
// The reduction of an http_proxy value: the scheme, the credentials and
// any path are dropped ("http://u:p@proxy:3128/" gives "proxy:3128").
QString proxyServerFromUrl(const QString& httpProxy);

// Tests replace the system's proxy text; an empty function restores it.
void setSystemProxySource(std::function<QString()> source);

// The proxy for the user's online-service values (TarvoProxy and friends)
// and the system's proxy text: the user's proxy when TarvoProxy is set,
// else the system's. A proxy is used only with both a host and a port text;
// a port that is not a number (or out of range) gives 80. The login is the
// user's TarvoProxyUser and TarvoProxyPass when the user is set.
QNetworkProxy resolve(const RegistrySettings::MainFormExtras& values, const QString& systemProxy);

// Sets the proxy of the given client before a request, from the values and
// the system's current proxy text.
void FillHTTPReq(QNetworkAccessManager& client, const RegistrySettings::MainFormExtras& values);

// The port of a port text: the number, or 80 when it is not a port number.
quint16 portOf(const QString& portText);

} // namespace OnlineProxy
