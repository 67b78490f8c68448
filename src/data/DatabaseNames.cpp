#include "data/DatabaseNames.h"

namespace {
// "server:path" is recognised by a second ":" after the first one, as in
// "server:C:\db\zq.fd2" (a plain Windows path "C:\db" has only the drive
// colon). A server name is also recognised when the text before the first
// ":" is longer than a drive letter, as in "server:/srv/db/zq.fd2": paths on
// this side have no drive letters, and without it every remote POSIX path
// would pass for a local one.
bool hasServerPart(const QString& name, qsizetype tailLimit = -1) {
    const qsizetype first = name.indexOf(QLatin1Char(':'));
    if (first < 0) return false;
    if (first > 1) return true;
    QString tail = name.mid(first + 1);
    if (tailLimit >= 0) tail.truncate(tailLimit);
    return tail.contains(QLatin1Char(':'));
}

bool hasUncMarker(const QString& name) {
    return name.contains(QLatin1String("\\\\")) || name.contains(QLatin1String("//"));
}
} // namespace

bool IsLocalDatabaseName(const QString& name) {
    if (hasUncMarker(name)) return false;
    if (!hasServerPart(name)) return true;
    const QString server = name.left(name.indexOf(QLatin1Char(':')));
    return server.toUpper().contains(QLatin1String("LOCALHOST")) || server.contains(QLatin1String("127.0.0.1"));
}

bool IsRemoteDatabaseName(const QString& name) { return hasUncMarker(name) || hasServerPart(name, 250); }
