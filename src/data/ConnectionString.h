#pragma once

#include <QString>

// The parts of a Firebird connection string as the connection editor shows
// them: server, port and the path on the server (or a local path alone).
struct ConnectionParts {
    QString server;
    QString port;
    QString path;

    bool operator==(const ConnectionParts&) const = default;
};

// Splits a connection string into its parts. A name that is not a remote
// name (see IsRemoteDatabaseName) is a path alone; a remote name is
// "server[/port]:path", or a path alone when it has no colon (UNC).
ConnectionParts splitConnectionString(const QString& text);

// Joins the parts: "server[/port]:path" when a server is given, else the
// path alone (a port without a server is dropped). Every part is trimmed.
QString joinConnectionString(const ConnectionParts& parts);
