#pragma once

#include <QString>
#include <functional>
#include <memory>

class FbClient;

// The server's service manager: backup, restore, repair and validation,
// each streaming the server's verbose output line by line.
class FbServiceManager {
public:
    using LineHandler = std::function<void(const QString& line)>;

    // host empty = embedded services ("service_mgr"); "\\server" = the
    // named-pipe form "\\server\service_mgr"; else "host:service_mgr".
    FbServiceManager(std::shared_ptr<FbClient> client, QString host, QString user, QString password);

    struct BackupOptions {
        bool ignoreChecksums = false;
        bool ignoreLimbo = false;
        bool metadataOnly = false;
        bool noGarbageCollect = false;
        bool oldDescriptions = false;
        bool nonTransportable = false;
        bool convertExternalTables = false;
        bool verbose = true;
    };
    struct RestoreOptions {
        bool replace = true; // else create (fails when the file exists)
        bool deactivateIndexes = false;
        bool noShadow = false;
        bool noValidity = false;
        bool oneAtATime = false;
        bool useAllSpace = false;
        int pageSize = 8192;
        bool verbose = true;
    };
    enum class RepairMode { Validate, Mend, Sweep };
    struct RepairOptions {
        RepairMode mode = RepairMode::Validate;
        bool full = true; // validate record fragments too
        bool ignoreChecksum = false;
        bool killShadows = false;
        bool readOnlyValidation = false; // validate without fixing (check_db)
    };

    // Paths as the server sees them. Each throws FbError with the server's
    // text; lines reach `onLine` as they arrive.
    void backup(const QString& database, const QString& backupFile, const BackupOptions& o,
                const LineHandler& onLine);
    void restore(const QString& backupFile, const QString& database, const RestoreOptions& o,
                 const LineHandler& onLine);
    void repair(const QString& database, const RepairOptions& o, const LineHandler& onLine);
    QString serverVersion();

    // The service manager's name for `host` (see the constructor).
    static QString serviceName(const QString& host);

private:
    std::shared_ptr<FbClient> m_client;
    QString m_host, m_user, m_password;
};
