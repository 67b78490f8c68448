#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
        // This process reads the backup file and sends its bytes over the
        // service connection; the engine never opens the file. An engine
        // that reads a backup itself and meets its end too early asks for
        // the next volume on its process's standard input and output and
        // closes the backup's descriptor twice: in a server those numbers
        // belong to database files and client connections by then, so the
        // question lands in a database file and a connection loses its
        // descriptor. A sent backup that ends early only ends the restore.
        // See canSendBackup().
        bool sendBackup = false;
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
    // The engine's online validation: reads every table and index while the
    // database stays in use, and writes a line per table it looked at
    // ("Relation 128 (NAME)", then each error, then "... : 1 ERRORS found").
    // It fixes nothing.
    void validateOnline(const QString& database, const LineHandler& onLine);
    QString serverVersion();

    // Whether a restore may send `backupFile` itself (RestoreOptions::
    // sendBackup): a regular file this process may read that names the file
    // the engine would read. `engineHere`: the services run on this
    // computer (in-process, or a server on it). A relative name means the
    // same file only to the in-process engine (`inProcess`).
    static bool canSendBackup(const QString& backupFile, bool engineHere, bool inProcess);
    // The text of a restore whose sent backup ended before the engine had
    // read all it needed.
    static QString backupEndedEarlyText();

    // The service manager's name for `host` (see the constructor).
    static QString serviceName(const QString& host);

    // Embedded actions run the engine's service inside the calling process,
    // and the engine has faults there that no caller can catch: the restore
    // of a cut backup closes one descriptor twice (whatever the process had
    // opened under that number is closed), and the end of a service thread
    // may race the engine's unload. A process that must outlive them (the
    // window) names a helper program here: embedded actions then run in a
    // child, `program --service-child CLIENT`, which streams the service's
    // lines back. Empty (the default): in-process.
    static void setEmbeddedServiceHelper(const QString& program);
    static QString embeddedServiceHelper();
    // The child's side: reads the request from standard input, runs it in
    // this process and writes the records the parent reads; returns the
    // exit status (0 done, 1 the service's error).
    static int childMain(const QStringList& args);
    // What the engine wrote itself in a child (its standard error), as
    // protocol lines: one per line of text, none empty or repeated, the
    // question for a backup's next volume said in Ukrainian once.
    static QStringList engineRemarks(const QByteArray& output);

private:
    // `during`: the action as a crash of the engine names it ("під час перевірки").
    // `sent`: the backup file whose bytes the action reads (RestoreOptions::sendBackup).
    void run(const QByteArray& request, const LineHandler& onLine, const QString& during,
             const QString& sent = QString());
    void runInChild(const QByteArray& request, const LineHandler& onLine, const QString& during,
                    const QString& sent);

    std::shared_ptr<FbClient> m_client;
    QString m_host, m_user, m_password;
};
