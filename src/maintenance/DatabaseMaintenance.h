#pragma once

#include "log/LogEntry.h"

#include "maintenance/ServiceRunner.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class UserPrompt;

// The four maintenance operations on a connector database, each carried
// out by the database server's service manager and written line by line
// into a protocol: validation, backup, backup followed by restore, and
// restore from a backup file. Failures are reported in the protocol and
// through the prompt; none is thrown.
//
// A restore never gives up the database it replaces before the new one is
// complete: the backup is restored into a new database beside it (through
// the server for a server's name, so a folder that the server owns and the
// caller cannot even read is no obstacle), which takes the old file's
// place (or the place of a database that did not exist yet) only after the
// restore reached its end and the new database opens in working order; the
// swap works on the copy's descriptor and refuses a database name that is a
// link. A file of the in-process engine is always restored that way, a
// relative name taken from the current folder; a relative server name or an
// alias is resolved by the server. Where the swap cannot be done from this
// process (a server on another computer, a folder it may not change) the
// old database stays as it was and the restored one keeps its new name
// (restoredAside()). A failed restore leaves no copy.
class FbDatabase;

class DatabaseMaintenance {
public:
    struct Settings {
        QString adminUser;     // service login (the stored database user, else SYSDBA)
        QString adminPassword; // its password (else the deployment's default)
        QString supportPhones; // the support line's telephone numbers
        QString clientLibrary; // the client library of the connection; empty = the system's
    };
    struct Sinks {
        std::function<void(const QString& line)> appendLine; // the protocol pane
        LogSink addLog;                                      // the activity log
        UserPrompt* prompt = nullptr;                        // error dialogs
        // The file a restore beside the database made, once the restore
        // service has ended and before the file is checked and put in place.
        std::function<void(const QString& file)> restoredCopy;
    };
    using Clock = std::function<QDateTime()>;

    DatabaseMaintenance(Settings settings, Sinks sinks, Clock clock = {});

    // Each returns true when every service run of the operation succeeded.
    bool DBValidate(const QString& name);
    // `folder` may be empty: the backup then goes to the database's folder.
    // Its name (of the clock) must be new: an existing file is never
    // overwritten. An in-process backup is made mode 0640 with the group of
    // the database's folder (see LocalBackupFile).
    bool DBBackUp(const QString& name, const QString& folder);
    // The same into the given backup file (a path as the server sees it),
    // replacing a file of that name.
    bool DBBackUpTo(const QString& name, const QString& file);
    bool DBBackUpRestore(const QString& name);
    bool DBRestore(const QString& name, const QString& backupFile);
    // Validation with mend (the repair of step 1 of backup-restore) on its own.
    bool DBMend(const QString& name);

    // What a validation or mend run that the server ended with its summary
    // found. The engine reports warnings (orphan back-versions or pages
    // left by a process that was killed, which neither mend nor a sweep
    // clears) in the same summary as errors; a run that found warnings
    // alone has succeeded.
    struct ValidationSummary {
        bool isSummary = false; // the text is the engine's summary of validation
        int errors = 0;         // sum of the "... errors" counts
        int warnings = 0;       // sum of the "... warnings" counts
        bool unknownLines = false;
        QStringList lines; // the count lines, as the engine wrote them
        // Counts of warnings and none of errors; a summary without counts
        // tells nothing and counts as errors.
        bool warningsOnly() const { return isSummary && errors == 0 && warnings > 0 && !unknownLines; }
    };
    static ValidationSummary readValidationSummary(const QString& errorText);
    // The tables the engine's online validation found errors in, from its
    // output lines: "Таблиця NAME: помилок N (the first error)" each.
    static QStringList readDamagedTables(const QStringList& lines);

    // The protocol lines since the last clearProtocol() (what the pane shows).
    const QStringList& protocol() const { return m_protocol; }
    void clearProtocol() { m_protocol.clear(); }
    // The connection string of the complete database the last restore left
    // under a new name beside the one it could not replace; empty when it
    // left none.
    QString restoredAside() const { return m_restoredAside; }
    // The backup file of the last DBBackUp.
    QString lastBackupFile() const { return m_lastBackupFile; }

    // "Рекомендуємо звернутися до служби підтримки ZQOffice, тел. " + phones
    QString supportLine() const;
    // "dd/MM/yyyy HH:mm:ss" of the clock
    QString timeText() const;

    // True when the database file of `name` is a file on this computer in a
    // folder this process may change: an in-process restore then goes into a
    // new file beside it (elsewhere it is refused; a server's restore always
    // goes beside the database, through the server).
    static bool restoresBeside(const QString& name);
    // The database file a restore into `name` replaces or makes: a relative
    // file of the in-process engine is taken from the current folder; any
    // other name as DBFilePath gives it.
    static QString restoreTarget(const QString& name);
    // Whether a restore into `name` sends `backupFile` over the service
    // connection instead of letting the engine read it
    // (FbServiceManager::RestoreOptions::sendBackup): where the engine runs
    // on this computer and this process can read the file.
    static bool sendsBackup(const QString& name, const QString& backupFile);

private:
    enum class Service { Validate, Mend, Backup, Restore };
    void append(const QString& line);
    ServiceRunner::Outcome runService(const QString& name, Service service, const QString& backupFile);
    // The backup service into `file`; an in-process backup private and
    // placed without following links (LocalBackupFile). `exclusive`: the
    // file must be new.
    ServiceRunner::Outcome runBackup(const QString& name, const QString& file, bool exclusive);
    bool backUpTo(const QString& name, const QString& file, bool exclusive);
    bool runCheck(const QString& name, Service service);
    // A validation or mend run: a summary of warnings alone is written as
    // warnings into the protocol and counts as success.
    ServiceRunner::Outcome runCheckService(const QString& name, Service service);
    // The restore of `backupFile` into the database `name`, safely where it can be.
    ServiceRunner::Outcome restoreDatabase(const QString& name, const QString& backupFile);
    void errorDialog(const QString& head, const QString& errorText);
    void copyProtocolToLog(bool ok);
    // The online validation of `name`: readDamagedTables of its output
    // (empty when it found nothing or could not run).
    QStringList damagedTables(const QString& name);
    // The end of a restore that left the old database and kept the
    // restored one under its new name: `text` says which and why.
    void restoredAsideEnd(const QString& text);
    // Why a freshly restored database must not replace the old one; empty
    // when it may.
    // `file` (when given) receives the database's file as the server opened it.
    QString restoredDatabaseProblem(const QString& connection, bool finished, QString* file = nullptr) const;
    // A restore through the database server; `restoreInto` runs the restore
    // service into the file it is given (a path as the server sees it) and sets `finished`.
    ServiceRunner::Outcome
    restoreThroughServer(const QString& name,
                         const std::function<ServiceRunner::Outcome(const QString&)>& restoreInto,
                         const bool& finished);
    // `target`: the file to replace or make, `fresh` the checked copy
    // beside it; `existed`: whether it was there when the restore began.
    // `old`: an attachment to the database being replaced, or null when
    // there is none or it could not be opened.
    ServiceRunner::Outcome putRestoredInPlace(const QString& target, const QString& fresh, bool existed,
                                              FbDatabase* old) const;

    Settings m_settings;
    Sinks m_sinks;
    Clock m_clock;
    QStringList m_protocol;
    QString m_lastBackupFile;
    QString m_restoredAside;
};
