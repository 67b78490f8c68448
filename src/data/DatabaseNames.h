#pragma once

#include <QString>

// Predicates on Firebird database names (connection strings): a local file
// path, "server:path", "server/port:path" or a UNC path.

// True when the name denotes a file on this machine: no "\\" or "//", and
// not "server:path" with a server other than localhost / 127.0.0.1.
bool IsLocalDatabaseName(const QString& name);
// True when the name contains "\\" or "//", or has a second ":" after the
// first one. The server's name is not looked at, so "localhost:C:\db" is
// remote here and local for IsLocalDatabaseName.
bool IsRemoteDatabaseName(const QString& name);
