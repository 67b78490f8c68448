#pragma once

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class Registry;
class TZQDataBaseModule;

// What the connection dialog works on: its three fields. The dialog starts
// with the values that failed and, on OK, holds the values that opened the
// connection.
struct ConnectionFields {
    QString database;
    QString user;
    QString password;
};

// The connection dialog seam: shows the dialog modally for `db` with the
// given fields; returns true when it ended with OK, in which case its OK
// button has opened `db` with the values now in `fields`.
using ConnectionDialog = std::function<bool(FbDatabase& db, ConnectionFields& fields)>;

// Where the program lives and what the installation configured: the values
// the opening rules depend on besides the registry.
struct ConnectorSite {
    QString programFolder;
    QString defaultAdminPassword;
    bool portableMode = false;
    // ISC_USER / ISC_PASSWORD of the environment go before the stored login
    // (the service takes its login from its unit's environment file).
    bool environmentLogin = false;

    QString defaultDatabaseName() const; // <program folder>/local/db/zqconnect.fd2
    QString localClientLibrary() const;  // <program folder>/local/<fbclient library file>
};

// The first try of opening the connector database while it is under way:
// the stored (or default) connection is attached on a worker thread, so
// that the program can go on with its start meanwhile. The attachment
// belongs to the worker until TZQDataBaseModule::finishConnectorOpen()
// hands it to the database being opened; nothing else can reach it before.
// Destroying an opening that was not finished waits for the worker and
// closes what it attached.
class ConnectorOpening {
public:
    ~ConnectorOpening();
    ConnectorOpening(const ConnectorOpening&) = delete;
    ConnectorOpening& operator=(const ConnectorOpening&) = delete;

    // Waits up to `ms` milliseconds for the worker; true once it has ended
    // (attached or failed).
    bool waitFor(int ms) const;

private:
    friend class TZQDataBaseModule;
    ConnectorOpening() = default;
    // The worker's outcome (waits for it): the error of a failed attachment.
    std::optional<FbError> outcome();

    QString m_databaseName;
    QString m_user;
    QString m_password;
    bool m_fromEnvironment = false;
    FbDatabase m_attached; // the worker's until its end
    std::future<std::optional<FbError>> m_worker;
    std::optional<FbError> m_outcome;
    bool m_done = false;
};

// All Firebird connections of the program. Only CDatabase, the connector
// database, is ever opened; the others exist so that consumers that receive
// them can see they are not connected.
class TZQDataBaseModule {
public:
    TZQDataBaseModule();
    ~TZQDataBaseModule();
    TZQDataBaseModule(const TZQDataBaseModule&) = delete;
    TZQDataBaseModule& operator=(const TZQDataBaseModule&) = delete;

    FbDatabase CDatabase;
    FbTransaction CTransaction{CDatabase, FbTransaction::ReadOnly};
    FbQuery CQuery{CTransaction};

    FbDatabase InfoDatabase, IDatabase, DDatabase, DDocDatabase, EDatabase, GDatabase;

    // Opens `db` as the connector database following the registry, the
    // site and, when that fails, the connection dialog. Returns the user name
    // chosen in the dialog (empty when the dialog was not used). `connected`
    // reports whether the database is open afterwards.
    QString OpenConnectorDatabase(FbDatabase& db, Registry& registry, int langNum, const ConnectorSite& site,
                                  const ConnectionDialog& dialog, bool& connected);
    // OpenConnectorDatabase in two halves: the start reads the registry,
    // closes `db`, gives it the name and parameters of the first try and
    // attaches them on a worker thread (or at once on this one; the worker
    // also makes the start's first reads once, so that the engine has read
    // those tables' descriptions before the window asks); the finish
    // (on the thread of the start) waits for that attachment, hands it to
    // `db` and, when it failed, goes on with the connection dialog. Between
    // the two `db` stays closed and may not be opened. OpenConnectorDatabase
    // itself attaches on the calling thread.
    enum class AttachOn { Worker, ThisThread };
    std::unique_ptr<ConnectorOpening> startConnectorOpen(FbDatabase& db, Registry& registry, int langNum,
                                                         const ConnectorSite& site,
                                                         AttachOn where = AttachOn::Worker);
    QString finishConnectorOpen(ConnectorOpening& opening, FbDatabase& db, Registry& registry,
                                const ConnectorSite& site, const ConnectionDialog& dialog, bool& connected);
    // Set by OpenConnectorDatabase: the warning to log when the first try
    // went to a database server with the deployment's default administrator
    // password because no password was stored or given (a stored one that
    // cannot be read counts as none); empty otherwise.
    QString defaultPasswordWarning() const { return m_defaultPasswordWarning; }
    // Set by OpenConnectorDatabase: why the first try (the stored or default
    // connection, before any dialog) failed, and the name it tried.
    const std::optional<FbError>& firstOpenError() const { return m_firstOpenError; }
    const QString& firstOpenName() const { return m_firstOpenName; }

    // The connector schema version "hi.lo" with lo written with at least
    // three digits (e.g. "1.002"); empty when the database is not open or the
    // version cannot be read. Only the code "C" is known.
    void GetVerCurBase(QString& version, const QString& code = QStringLiteral("C"));

    // Stages a newer program build stored in ZQC_UP_PROG as
    // <programFolder>/ZQConnect.e32 and reports whether it did (the
    // process-wide isNewProgramVersion). An empty or non-executable image is
    // never staged; any error leaves the flag false.
    bool TestNewZQInfo(const QString& runningVersion, const QString& programFolder);
    // The version of the build stored in ZQC_UP_PROG when it is newer than
    // `runningVersion`, else empty; nothing is written.
    QString newerStoredVersion(const QString& runningVersion);

private:
    int m_langNum = 0;
    QString m_defaultPasswordWarning;
    std::optional<FbError> m_firstOpenError;
    QString m_firstOpenName;
};

// The warning logged when `databaseName` is opened for `user` with the
// deployment's default administrator password because none was stored or
// given; empty for a file opened in-process (the embedded engine checks no
// password).
QString defaultPasswordWarning(const QString& databaseName, const QString& user);

// The recorded connector schema version (table ZQC_UP_DB): the greatest
// major of the application 'ZQC' and, within it, the greatest minor; 0 where
// there is none. Runs in the query's transaction; throws FbError.
void readSchemaVersion(FbQuery& query, int& hi, int& lo);
// "1.002": the minor written with at least three digits.
QString schemaVersionText(int hi, int lo);

// The connection parameter list handed to the client library: exactly
// "lc_ctype=UTF8", "USER_NAME=" + user, "PASSWORD=" + password.
QStringList connectorParams(const QString& user, const QString& password);
