#pragma once

#include <QString>

// The user's connection settings as stored (raw texts, not trimmed). The
// client reads them afresh before every request.
struct PortalSettings {
    QString serviceAddress; // base URL, e.g. http://host:8080/axis/services
    QString proxyServer;    // blank: no proxy
    QString proxyPort;      // not a port number: 8080
    QString proxyUser;
    QString proxyPassword;
};
