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
    int attachmentCount = -1;   // attachedUserCount() at the time of read(); -1 when it could not be read

    qint64 cacheBytes() const { return qint64(pageSize) * pageBuffers; }
    // The users attached to the database as the server sees them (the
    // caller's own attachment included).
    int attachedUsers() const { return attachmentCount >= 0 ? attachmentCount : int(userNames.size()); }

    static FbDatabaseInfo read(FbDatabase& db); // throws FbError

    // The user attachments of the database the connection is attached to,
    // counted from the monitoring tables: every process's attachment, the
    // caller's own included, the engine's system attachments (cache writer,
    // garbage collector) left out. The user-name list of the info call
    // cannot stand in for it: an embedded SuperClassic engine lists only the
    // attachments of its own process. Throws FbError.
    static int attachedUserCount(FbDatabase& db);
};
