/*
 * Converts between a Firebird connection string and the server, port and path fields of the
 * connection editor. splitConnectionString cuts the string at its first colon and at a slash in
 * the host part; joinConnectionString rebuilds "server[/port]:path" from the trimmed fields.
 */
#include "data/ConnectionString.h"

#include "data/DatabaseNames.h"

namespace {
// Longest host-part or path the editor takes from a connection string.
constexpr int MaxPartLength = 250;
} // namespace

ConnectionParts splitConnectionString(const QString& text) {
    ConnectionParts parts;
    const QString trimmed = text.trimmed();
    if (!IsRemoteDatabaseName(text)) {
        parts.path = trimmed;
        return parts;
    }
    // The first colon ends the host, so a path with a drive letter stays whole: "srv:C:\db.fdb"
    // gives server "srv" and path "C:\db.fdb".
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        parts.path = trimmed;
        return parts;
    }
    const QString host = trimmed.left(colon);
    // The path keeps at most MaxPartLength (250) characters.
    parts.path = trimmed.mid(colon + 1, MaxPartLength);
    // A slash in the host separates the port: "srv/3050:/data/a.fdb" gives server "srv", port
    // "3050" and path "/data/a.fdb".
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        parts.server = host.trimmed();
    } else {
        parts.server = host.left(slash).trimmed();
        parts.port = host.mid(slash + 1, MaxPartLength).trimmed();
    }
    return parts;
}

QString joinConnectionString(const ConnectionParts& parts) {
    const QString server = parts.server.trimmed();
    const QString path = parts.path.trimmed();
    if (server.isEmpty()) return path;
    const QString port = parts.port.trimmed();
    QString result = server;
    if (!port.isEmpty()) result += QLatin1Char('/') + port;
    return result + QLatin1Char(':') + path;
}
