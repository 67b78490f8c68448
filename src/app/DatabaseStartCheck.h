#pragma once

#include <QString>
#include <functional>
#include <optional>

class FbError;
class UserPrompt;
struct ConnectorSite;
struct ProcessIdentity;

// The connector database's checks before the first connection of the start
// and the reason named when the start gives up: a shared installation the
// user has no access to, and the program folder's default database that is
// not there yet (offered to be made in place, as `zqc-admin create-db` and
// `zqc-admin update-db` make it).
namespace DatabaseStartCheck {

using LogLine = std::function<void(const QString& line)>;

// True when `databaseName` is the program folder's default database and its
// file is not there.
bool isMissingDefault(const QString& databaseName, const ConnectorSite& site);

// The outcome of making a database in place: the version it reached or,
// on failure, the text to show (a Ukrainian sentence, the engine's text in
// parentheses after it).
struct Creation {
    bool ok = false;
    QString version;   // "1.002"
    QString errorHtml; // empty when ok
};

// Makes the connector database `path` (an embedded file that is not there):
// the missing folders (private to the user), the file with the tables of
// schema 1.000, then the built-in update package to the version the program
// needs, its protocol in the data folder's Log. A database whose tables
// could not be made is dropped again. Log lines go to `log`.
Creation createInPlace(const QString& path, const QString& adminPassword, const LogLine& log);

// Before the first connection: when the program folder's database lies in a
// shared installation whose group this user lacks, warns with the group and
// the administrator's command; else, when the default database is missing,
// asks whether to make it now and does so on Yes. `busy` is called before
// the work starts (the splash shows it). Returns true when a database was made.
bool beforeConnecting(const QString& databaseName, const ConnectorSite& site, UserPrompt& prompt,
                      const ProcessIdentity& who, const LogLine& log, const std::function<void()>& busy = {});

// Whether beforeConnecting would ask anything for these values (it asks
// exactly then): the start attaches the database before the window's
// toolkit is up only when nothing is to be asked.
bool wouldAsk(const QString& databaseName, const ConnectorSite& site, const ProcessIdentity& who);

// The warning of a start that could not connect: the fixed first and last
// sentences with the reason of the first failure (and the engine's text) in
// between, when there was one.
QString noConnectionText(const std::optional<FbError>& firstError, const QString& databaseName,
                         const ConnectorSite& site, const ProcessIdentity& who);

} // namespace DatabaseStartCheck
