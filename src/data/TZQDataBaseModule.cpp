/*
 * Opens the connector database and reads its schema version and the stored program image. Opening
 * has two steps. startConnectorOpen picks the database name, client library and login (portable
 * mode, registry, or the ISC_USER and ISC_PASSWORD variables) and attaches a separate FbDatabase,
 * on this thread or on a std::async worker. finishConnectorOpen takes that outcome, moves the
 * attachment into the caller's FbDatabase with adopt, and on failure records the first error and
 * offers the connection dialog. The other methods use CDatabase with CTransaction and CQuery,
 * restart the transaction and turn any error into an empty or false result.
 */
#include "data/TZQDataBaseModule.h"

#include "base/ProgramVersion.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/fb/FbError.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <system_error>

namespace {
// Swallows every exception, so callers can close before a new open or during destruction without a
// try block of their own.
void closeQuietly(FbDatabase& db) {
    try {
        db.close();
    } catch (...) {
    }
}

// "host:path" (or "host/port:path"): opened through a database server, which
// checks the password. "C:\..." and plain paths are files opened in-process.
bool goesThroughServer(const QString& name) {
    return !DatabaseAccessAdvice::opensInProcess(name);
}

// Registry writes after a successful open; a failing registry never undoes
// the connection.
void rememberCredentials(Registry& registry, const QString& user, const QString& password) {
    // The same login again: the settings file is left as it is.
    if (RegistrySettings::databaseLoginIsStored(registry, {user, password})) return;
    // The login is written and then synced, so it reaches the settings file before the start goes
    // on.
    RegistrySettings::writeDatabaseLogin(registry, {user, password});
    registry.sync();
}

// The first reads of the start (the schema version, a stored newer build,
// the organisations register) once on the worker's new attachment: the
// engine reads the tables' descriptions then, not while the window waits.
// Whatever fails here fails again, and is told, where the start reads.
void warmUp(FbDatabase& db) {
    // A read-only transaction is rolled back, not committed, because nothing is written. Every
    // error is swallowed here.
    try {
        FbTransaction tr(db, FbTransaction::ReadOnly);
        FbQuery q(tr);
        int hi = 0, lo = 0;
        readSchemaVersion(q, hi, lo);
        for (const QString& sql : {QStringLiteral("Select UP_VER From ZQC_UP_PROG Where UP_APP='ZQC'"),
                                   QStringLiteral("Select Count( * ) CN From ZQC_SET_MAIN")}) {
            q.prepare(sql);
            q.open();
            // The row itself is not used; only the engine's work of preparing and opening the
            // statement matters.
            q.next();
            q.close();
        }
        tr.rollback();
    } catch (...) {
    }
}
} // namespace

QString ConnectorSite::defaultDatabaseName() const {
    return QDir(programFolder).filePath(QStringLiteral("local/db/zqconnect.fd2"));
}

QString ConnectorSite::localClientLibrary() const {
#ifdef Q_OS_WIN
    return QDir(programFolder).filePath(QStringLiteral("local/fbclient.dll"));
#else
    return QDir(programFolder).filePath(QStringLiteral("local/libfbclient.so"));
#endif
}

// An in-process name gets an empty warning, because the embedded engine checks no password anyway.
QString defaultPasswordWarning(const QString& databaseName, const QString& user) {
    // The embedded engine checks no password; a server does, and the
    // factory one must not go unnoticed there.
    if (!goesThroughServer(databaseName)) return {};
    return QStringLiteral("Увага: для підключення до бази даних %1 користувача %2 використано пароль "
                          "адміністратора за замовчуванням (deployment.ini), бо пароль не збережено "
                          "або його не вдалося прочитати. Задайте пароль: zqc-admin set-db-login.")
        .arg(databaseName, user);
}

// The version is found in two steps: the highest major number, then the highest minor number
// within that major. For rows 1.000, 1.005 and 2.001 this gives hi 2 and lo 1, not lo 5.
void readSchemaVersion(FbQuery& query, int& hi, int& lo) {
    query.prepare(QStringLiteral("Select Max(DB_VER_HI) MX From ZQC_UP_DB Where DB_APP='ZQC'"));
    query.open();
    hi = query.next() ? query.asInt(QStringLiteral("MX")) : 0;
    query.close();
    query.prepare(
        QStringLiteral("Select Max(DB_VER_LO) MX From ZQC_UP_DB Where DB_APP='ZQC' and DB_VER_HI=?"));
    query.bind(0, hi);
    query.open();
    lo = query.next() ? query.asInt(QStringLiteral("MX")) : 0;
    query.close();
}

QString schemaVersionText(int hi, int lo) {
    // The minor part is zero-padded to three digits: (1, 5) gives "1.005" and (2, 12) gives
    // "2.012".
    return QString::number(hi) + QLatin1Char('.') + QStringLiteral("%1").arg(lo, 3, 10, QLatin1Char('0'));
}

QStringList connectorParams(const QString& user, const QString& password) {
    // lc_ctype=UTF8 sets the attachment's character set; the user and password follow as engine
    // parameters.
    return {QStringLiteral("lc_ctype=UTF8"), QStringLiteral("USER_NAME=") + user,
            QStringLiteral("PASSWORD=") + password};
}

TZQDataBaseModule::TZQDataBaseModule() = default;

TZQDataBaseModule::~TZQDataBaseModule() {
    // Close order of the connections; the never-opened ones are skipped.
    for (FbDatabase* db : {&GDatabase, &EDatabase, &IDatabase, &DDatabase, &DDocDatabase, &CDatabase}) {
        if (!db->connected()) continue;
        // CQuery and CTransaction work on CDatabase, so they are closed and rolled back before
        // that database closes.
        if (db == &CDatabase) {
            try {
                CQuery.close();
                CTransaction.rollback();
            } catch (...) {
            }
        }
        closeQuietly(*db);
    }
}

// The worker captures m_attached by reference, so waiting here keeps that reference valid until
// the worker returns.
ConnectorOpening::~ConnectorOpening() {
    // The worker refers to m_attached: it ends before the members go.
    if (m_worker.valid()) m_worker.wait();
    // The password's characters are overwritten with blanks once the worker can no longer read
    // them.
    m_password.fill(QLatin1Char(' '));
}

bool ConnectorOpening::waitFor(int ms) const {
    // Returns true at once when the outcome was already taken or when the attachment was made
    // synchronously.
    if (m_done || !m_worker.valid()) return true;
    return m_worker.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// A future's get() may be called only once. m_done makes every later call return the stored
// m_outcome.
std::optional<FbError> ConnectorOpening::outcome() {
    if (!m_done) {
        m_done = true;
        if (m_worker.valid()) m_outcome = m_worker.get();
    }
    return m_outcome;
}

QString TZQDataBaseModule::OpenConnectorDatabase(FbDatabase& db, Registry& registry, int langNum,
                                                 const ConnectorSite& site, const ConnectionDialog& dialog,
                                                 bool& connected) {
    const std::unique_ptr<ConnectorOpening> opening =
        startConnectorOpen(db, registry, langNum, site, AttachOn::ThisThread);
    return finishConnectorOpen(*opening, db, registry, site, dialog, connected);
}

std::unique_ptr<ConnectorOpening> TZQDataBaseModule::startConnectorOpen(FbDatabase& db, Registry& registry,
                                                                        int langNum,
                                                                        const ConnectorSite& site,
                                                                        AttachOn where) {
    // These are reset so that the warning and the first error refer only to this attempt.
    m_langNum = langNum;
    m_defaultPasswordWarning.clear();
    m_firstOpenError.reset();
    m_firstOpenName.clear();
    closeQuietly(db);
    // The library name is cleared, so a library chosen for an earlier open does not carry over
    // when the bundled one is missing.
    db.setLibraryName(QString());

    std::unique_ptr<ConnectorOpening> opening(new ConnectorOpening);
    QString& databaseName = opening->m_databaseName;
    QString& user = opening->m_user;
    QString& password = opening->m_password;
    // Portable mode always uses the program folder's database and bundled library with SYSDBA and
    // the default password, whatever the registry holds.
    if (site.portableMode) {
        databaseName = site.defaultDatabaseName();
        user = QStringLiteral("SYSDBA");
        password = site.defaultAdminPassword;
        db.setLibraryName(site.localClientLibrary());
    } else {
        databaseName = RegistrySettings::readConnectorFileDB(registry);
        if (databaseName.isEmpty()) databaseName = site.defaultDatabaseName();
        // The bundled client library is used only if its file exists; otherwise the library name
        // stays empty.
        if (QFileInfo::exists(site.localClientLibrary())) db.setLibraryName(site.localClientLibrary());
        const RegistrySettings::DatabaseLogin login = RegistrySettings::readDatabaseLogin(registry);
        user = login.user;
        password = login.password;
        // The environment login is used only when the site allows it and ISC_PASSWORD is set.
        // ISC_USER alone changes nothing, and a blank ISC_USER keeps the registry's user.
        if (site.environmentLogin && !qEnvironmentVariable("ISC_PASSWORD").isEmpty()) {
            password = qEnvironmentVariable("ISC_PASSWORD");
            const QString environmentUser = qEnvironmentVariable("ISC_USER").trimmed();
            if (!environmentUser.isEmpty()) user = environmentUser;
            opening->m_fromEnvironment = true;
        }
        if (user.isEmpty()) user = QStringLiteral("SYSDBA");
        // A missing password falls back to the default administrator password and sets the
        // warning, which is empty for in-process names.
        if (password.isEmpty()) {
            password = site.defaultAdminPassword;
            m_defaultPasswordWarning = ::defaultPasswordWarning(databaseName, user);
        }
    }

    db.setDatabaseName(databaseName);
    db.setParams(connectorParams(user, password));
    // The attach goes to a separate object with the same library, name and parameters, so a worker
    // never touches the caller's db.
    FbDatabase& attached = opening->m_attached;
    attached.setLibraryName(db.libraryName());
    attached.setDatabaseName(databaseName);
    attached.setParams(db.params());
    // Turns both FbError and other std::exception failures into an optional error, so a worker's
    // failure comes back through the future instead of as an exception.
    auto attach = [&attached]() -> std::optional<FbError> {
        try {
            attached.open();
            return std::nullopt;
        } catch (const FbError& e) {
            return e;
        } catch (const std::exception& e) {
            return FbError(QString::fromUtf8(e.what()));
        }
    };
    if (where == AttachOn::Worker) {
        try {
            // The warm-up runs only after a successful attach, on the worker's own attachment.
            opening->m_worker = std::async(std::launch::async, [&attached, attach] {
                std::optional<FbError> failure = attach();
                if (!failure) warmUp(attached);
                return failure;
            });
            return opening;
        } catch (const std::system_error&) {
            // No thread to be had: the attachment is made here.
        }
    }
    // Reached for AttachOn::ThisThread, and also when std::async could not start a thread.
    opening->m_outcome = attach();
    opening->m_done = true;
    return opening;
}

QString TZQDataBaseModule::finishConnectorOpen(ConnectorOpening& opening, FbDatabase& db, Registry& registry,
                                               const ConnectorSite& site, const ConnectionDialog& dialog,
                                               bool& connected) {
    QString resultUser;
    connected = false;
    // outcome blocks until a worker has finished.
    std::optional<FbError> failure = opening.outcome();
    if (!failure) {
        try {
            db.adopt(opening.m_attached);
        } catch (const FbError& e) {
            failure = e;
        }
    }
    if (!failure) {
        connected = true;
        // A login from the environment stays there: its file is the one place of it.
        if (!site.portableMode && !opening.m_fromEnvironment)
            rememberCredentials(registry, opening.m_user, opening.m_password);
        return resultUser;
    }
    // No message here: the dialog reports its own failures; the start
    // names the reason when it gives up.
    m_firstOpenError = failure;
    m_firstOpenName = opening.m_databaseName;

    // Without a dialog, or in portable mode, a failure returns an empty user with connected false.
    if (site.portableMode || !dialog) return resultUser;
    ConnectionFields fields{opening.m_databaseName, opening.m_user, opening.m_password};
    // Success requires both the dialog's result and a connected db. Only then are the dialog's
    // login and database name stored and synced.
    if (dialog(db, fields) && db.connected()) {
        resultUser = fields.user;
        rememberCredentials(registry, fields.user, fields.password);
        RegistrySettings::writeConnectorFileDB(registry, fields.database);
        registry.sync();
        connected = true;
    }
    return resultUser;
}

void TZQDataBaseModule::GetVerCurBase(QString& version, const QString& code) {
    version.clear();
    // Only the code "C" (blanks and case ignored, so " c " also works) is served, and only while
    // CDatabase is connected; anything else leaves version empty.
    if (code.trimmed().toUpper() != QLatin1String("C") || !CDatabase.connected()) return;
    try {
        CTransaction.restart();
        int hi = 0, lo = 0;
        readSchemaVersion(CQuery, hi, lo);
        version = schemaVersionText(hi, lo);
    } catch (...) {
        version.clear();
    }
}

bool TZQDataBaseModule::TestNewZQInfo(const QString& runningVersion, const QString& programFolder) {
    if (!CDatabase.connected()) return false;
    bool staged = false;
    try {
        CTransaction.restart();
        CQuery.prepare(QStringLiteral("Select * From ZQC_UP_PROG Where UP_APP='ZQC'"));
        CQuery.open();
        if (CQuery.next()) {
            const QString version = CQuery.asString(QStringLiteral("UP_VER")).trimmed();
            // The image is read only when the stored UP_VER is non-empty and IsNewerVersion ranks
            // it above the running version.
            if (!version.isEmpty() && IsNewerVersion(version, runningVersion)) {
                const QByteArray image = CQuery.blob(QStringLiteral("UP_PROG"));
                // An empty image would replace the program with nothing.
                if (staging::looksLikeExecutable(image))
                    staged = staging::writeStagedFile(staging::stagedFilePath(programFolder), image);
            }
        }
        CQuery.close();
    } catch (...) {
        staged = false;
        try {
            CQuery.close();
        } catch (...) {
        }
    }
    // The result is true only when the staged file was written. Any database error gives false
    // after CQuery is closed.
    return staged;
}

QString TZQDataBaseModule::newerStoredVersion(const QString& runningVersion) {
    if (!CDatabase.connected()) return {};
    QString newer;
    try {
        CTransaction.restart();
        CQuery.prepare(QStringLiteral("Select UP_VER From ZQC_UP_PROG Where UP_APP='ZQC'"));
        CQuery.open();
        if (CQuery.next()) {
            const QString version = CQuery.asString(QStringLiteral("UP_VER")).trimmed();
            // Uses the same newer-version test as TestNewZQInfo but reads only UP_VER, never the
            // image.
            if (!version.isEmpty() && IsNewerVersion(version, runningVersion)) newer = version;
        }
        CQuery.close();
    } catch (...) {
        newer.clear();
        try {
            CQuery.close();
        } catch (...) {
        }
    }
    return newer;
}
