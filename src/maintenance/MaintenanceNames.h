#pragma once

#include <QDateTime>
#include <QString>

// How the maintenance runs read a connector database name (connection
// string): the server to reach, the file as the server sees it, the
// protocol, and the names of the backup files. Each depends on its
// arguments alone.
namespace MaintenanceNames {

enum class Protocol { Local, NamedPipe, Tcp };

// For a name remote by IsRemoteDatabaseName, the text before the first
// colon ("127.0.0.1/3051" of "127.0.0.1/3051:D:\Base\db.fd2"); else empty.
QString DBServerName(const QString& name);
// For a remote name the text after the first colon (at most 1000
// characters), else the whole name: the database file as the server sees it.
QString DBFilePath(const QString& name);
// Local for a name that is not remote; named pipe for a remote name with
// "\\" or "//"; TCP for any other remote name.
Protocol DBProtocol(const QString& name);
// The server part handed to the service manager: empty for the local
// (embedded) services, "\\server" for a named pipe, the server (with its
// optional "/port") for TCP.
QString serviceHost(const QString& name);

// "ZQACCOUNT-YYYYMMDD-HH-NN.FBK" of the given local time.
QString backupFileName(const QDateTime& now);
// The folder part of a path without its trailing delimiter; "\" and "/"
// both delimit (a path on the server may be a Windows path).
QString folderOf(const QString& path);
// folder + delimiter + file; the delimiter is "\" when the folder is a
// Windows-style path (a drive letter or a backslash in it), else "/". An
// empty folder gives the file name alone.
QString joinPath(const QString& folder, const QString& file);
// `path` without one trailing "\" or "/" (a root keeps its drive: "D:\" -> "D:").
QString withoutTrailingDelimiter(const QString& path);

// The backup of the backup-alone run, a path on the database server: in
// `folder` (trimmed, without a trailing delimiter) when it is not empty,
// else in the folder of DBFilePath(name).
QString backupFilePath(const QString& name, const QString& folder, const QDateTime& now);
// The folder the backup-alone run is given: the trimmed edit text when the
// name is local (IsLocalDatabaseName) and `folderExists` holds for it, else
// empty.
QString backupFolderFor(const QString& name, const QString& editText, bool folderExists);
// The backup of backup-restore: DBFilePath(name) with its extension
// replaced by ".fbk" (".fbk" appended when it has none).
QString backupRestoreFile(const QString& name);

} // namespace MaintenanceNames
