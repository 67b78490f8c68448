#pragma once

#include <QString>

class FbDatabase;
class FbError;
struct ConnectorSite;
struct FbDatabaseInfo;

// The connection test of the connection editor: opens a connection with the
// administrator's credentials and describes the server and the database.
namespace ConnectionTest {

// The page cache as "1.5M (192 сторінок)<br>" or "512K (64 сторінок)<br>":
// above 1048575 bytes in megabytes rounded up to one decimal, else in
// kilobytes rounded up, both with thousands separators.
QString cacheSizeText(qint64 pageBuffers, qint64 pageSize);

// The client library version (major << 8 | minor) as "3.0"; empty for 0.
QString clientVersionText(unsigned clientVersion);

// The lines describing the server, each ending with "<br>". The line of
// attached users is included only when `withUsers` is set (the connection
// dialog), the dialect and client lines only when the server reports them.
QString serverFactsText(const FbDatabaseInfo& info, bool withUsers);

// The messages shown after a test.
QString successMessage(const QString& facts);
// A failed test: the reason in a Ukrainian sentence (missing file, no
// access, wrong login, unreachable server), the engine's text in
// parentheses after it.
QString failureMessage(const FbError& error, const QString& connectionString,
                       const QString& programFolder = {});

struct Result {
    bool ok = false;
    QString message; // the whole HTML text for the information or error dialog
};

// Runs the test on `testDb`: closes it if open, sets the connection string,
// the client library (empty = the system's) and the administrator's
// credentials, opens it, reads the facts and closes it again. The connection
// is closed afterwards in every case.
Result run(FbDatabase& testDb, const QString& connectionString, const QString& clientLibrary,
           const QString& adminPassword, bool withUsers);

// The same with the site's client library (its "local" copy when present,
// else the system's) and the deployment's administrator password.
Result run(FbDatabase& testDb, const QString& connectionString, const ConnectorSite& site, bool withUsers);

} // namespace ConnectionTest
