/*
 * Splits a connector database name into the server part and the file as the server sees it, picks
 * the protocol and the service host from them, and builds the backup file names and folders from
 * those parts. The path helpers treat both "/" and "\" as delimiters and never touch the file
 * system, so a Windows path on a remote server is handled the same way on any platform.
 */
#include "maintenance/MaintenanceNames.h"

#include "data/DatabaseNames.h"

#include <QRegularExpression>

namespace MaintenanceNames {
namespace {
// Returns -1 when neither delimiter occurs; "a/b\c" gives 3, the later of the two.
qsizetype lastDelimiter(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

bool isWindowsStyle(const QString& path) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.contains(QLatin1Char('\\')) || drive.match(path).hasMatch();
}
} // namespace

QString DBServerName(const QString& name) {
    if (!IsRemoteDatabaseName(name)) return {};
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    // A remote name with no colon still gives an empty server.
    return colon < 0 ? QString() : name.left(colon);
}

QString DBFilePath(const QString& name) {
    if (!IsRemoteDatabaseName(name)) return name;
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    // "srv:/db/a.fdb" gives "/db/a.fdb"; only the first colon splits, so "srv:D:\db.fdb" keeps its
    // drive.
    return name.mid(colon + 1, 1000);
}

Protocol DBProtocol(const QString& name) {
    if (!IsRemoteDatabaseName(name)) return Protocol::Local;
    if (name.contains(QLatin1String("\\\\")) || name.contains(QLatin1String("//"))) return Protocol::NamedPipe;
    return Protocol::Tcp;
}

QString serviceHost(const QString& name) {
    const QString server = DBServerName(name).trimmed();
    switch (DBProtocol(name)) {
    case Protocol::Local:
        return {};
    case Protocol::NamedPipe:
        // "srv" becomes "\\srv"; a server already written as "\\srv" is left alone.
        return server.startsWith(QLatin1String("\\\\")) ? server : QStringLiteral("\\\\") + server;
    case Protocol::Tcp:
        break;
    }
    return server;
}

QString backupFileName(const QDateTime& now) {
    return QStringLiteral("ZQACCOUNT-") + now.toString(QStringLiteral("yyyyMMdd-HH-mm")) + QStringLiteral(".FBK");
}

QString withoutTrailingDelimiter(const QString& path) {
    // a lone "/" is the root and stays
    if (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        return path.chopped(1);
    return path;
}

QString folderOf(const QString& path) {
    const qsizetype d = lastDelimiter(path);
    if (d < 0) return {};
    // A delimiter at position 0 keeps it as the root: "/db.fdb" gives "/". "D:\a.fdb" gives "D:".
    return d == 0 ? path.left(1) : path.left(d);
}

QString joinPath(const QString& folder, const QString& file) {
    if (folder.isEmpty()) return file;
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))) return folder + file;
    // "D:\Base" and "x.FBK" give "D:\Base\x.FBK"; "/base" gives "/base/x.FBK".
    return folder + (isWindowsStyle(folder) ? QLatin1Char('\\') : QLatin1Char('/')) + file;
}

QString backupFilePath(const QString& name, const QString& folder, const QDateTime& now) {
    const QString dir = folder.trimmed().isEmpty() ? folderOf(DBFilePath(name))
                                                   : withoutTrailingDelimiter(folder.trimmed());
    return joinPath(dir, backupFileName(now));
}

QString backupFolderFor(const QString& name, const QString& editText, bool folderExists) {
    const QString folder = editText.trimmed();
    if (folder.isEmpty() || !IsLocalDatabaseName(name) || !folderExists) return {};
    return folder;
}

QString backupRestoreFile(const QString& name) {
    const QString file = DBFilePath(name);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // The dot counts only when it falls after the last delimiter, i.e. inside the file name.
    // "/x/db.fdb" gives "/x/db.fbk", while "/a.b/db" gives "/a.b/db.fbk". With no dot at all, -1 >
    // -1 fails and ".fbk" is appended.
    if (dot > lastDelimiter(file)) return file.left(dot) + QStringLiteral(".fbk");
    return file + QStringLiteral(".fbk");
}

} // namespace MaintenanceNames
