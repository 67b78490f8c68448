#pragma once

#include <QString>
#include <QStringList>

class FbDatabase;

// Facts about an open database and its server, as the server reports them.
struct FbDatabaseInfo {
    QString serverVersion; // e.g. "LI-V3.0.11.33637 Firebird 3.0"
    QString siteName;      // from isc_info_db_id
    QString fileName;      // from isc_info_db_id
    int sqlDialect = 0;
    int odsMajor = 0;
    int odsMinor = 0;
    int pageSize = 0;
    int pageBuffers = 0;        // pages in the cache
    QStringList userNames;      // one entry per user attachment the caller can see
    unsigned clientVersion = 0; // major << 8 | minor

    qint64 cacheBytes() const { return qint64(pageSize) * pageBuffers; }
    int attachedUsers() const { return int(userNames.size()); }

    static FbDatabaseInfo read(FbDatabase& db); // throws FbError
};
