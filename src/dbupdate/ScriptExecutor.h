#pragma once

#include "dbupdate/ScriptStatement.h"

#include <QString>
#include <functional>
#include <memory>

class FbDatabase;
class FbError;
class FbQuery;
class FbTransaction;

// Runs a script of SQL statements in the transaction it is bound to (and so
// on that transaction's database), one statement after another.
//
// Statements are split by ScriptParser. SET TERM changes the terminator;
// CONNECT and CREATE DATABASE switch the bound database to another one and
// start the transaction; DROP DATABASE commits and drops the connected
// database; COMMIT and ROLLBACK end the transaction (a new one starts with
// the next statement). Every other statement is metadata (CREATE, ALTER,
// DROP, RECREATE) or data; when the kind changes from the previous statement
// the transaction is committed and started again, because metadata changes
// become visible only when committed. A failing statement is reported to
// OnError as "FAILED - " followed by the message, and the run goes on.
// After the last statement the transaction is committed.
//
// The one failure that ends a run early is a lost connection: continuing
// would only fail every remaining statement, and the work of the lost
// transaction is gone. It is reported to OnError like any other failure,
// the connection is closed, and execute() throws the FbError.
class ScriptExecutor {
public:
    explicit ScriptExecutor(FbTransaction& transaction);
    ~ScriptExecutor();
    ScriptExecutor(const ScriptExecutor&) = delete;
    ScriptExecutor& operator=(const ScriptExecutor&) = delete;

    void setScript(const QString& text) { m_script = text; }
    QString script() const { return m_script; }

    // Runs the script. Throws FbError only for a lost connection (above).
    void execute();

    // Called for every failing statement: the text "FAILED - " + message,
    // the line the run had reached and the number of lines of the script.
    std::function<void(const QString& text, int line, int lineCount)> OnError;
    // Called for each metadata and data statement before it runs. A
    // statement with parameters (statement.paramNames, in order) comes
    // prepared in `query` for the handler to bind them; others run in one
    // round trip without a separate prepare, and query is null.
    std::function<void(const ScriptStatement& statement, FbQuery* query)> OnExecuteSQL;

    // Statements executed successfully in the last run (for tools).
    int executedCount() const { return m_executed; }

    // First ISC codes that mean the connection to the server is gone.
    static bool isConnectionLost(const FbError& error);

private:
    void runStatement(ScriptStatement& statement, class ScriptParser& parser);
    void switchDatabase(const ScriptStatement& statement, bool create);
    void ensureTransaction();
    void report(const QString& message, int line, int lineCount);

    FbTransaction& m_tr;
    std::unique_ptr<FbQuery> m_query;
    QString m_script;
    ScriptStatement::Kind m_lastKind = ScriptStatement::Empty;
    int m_executed = 0;
};
