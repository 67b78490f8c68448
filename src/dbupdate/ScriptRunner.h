#pragma once

#include "dbupdate/TScriptImport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class FbDatabase;
class FbError;
class FbQuery;
class FbTransaction;
class ScriptSource;
struct ScriptStatement;

// Reads a script set (an INI entry of the update package naming the SQL
// scripts of one update step) and runs its scripts against a database,
// writing the protocol lines through logLine and counting the errors.
//
//   ScriptRunner runner(db, package);
//   connect(&runner, &ScriptRunner::logLine, memo, &QPlainTextEdit::appendPlainText);
//   runner.setErrorCount(0);
//   if (runner.ReadScriptSet("Ver01_01.ini")) runner.RunScripts();
//   bool failed = runner.errorCount() > 0;
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    // Neither the database nor the source is owned; both must outlive the runner.
    ScriptRunner(FbDatabase& database, const ScriptSource& source, QObject* parent = nullptr);
    ~ScriptRunner() override;

    // Clears the script list and fills it from the named set file. False when
    // the source has no such entry or it is empty.
    bool ReadScriptSet(const QString& setFile);
    // Runs every script of the list in order; adds to the error count.
    void RunScripts();

    // The executor's handlers, public so that other runners can share the
    // error rules. ScriptError logs a statement failure ("FAILED - ...") as
    // ignored, a warning or an error by the tolerated phrases and the running
    // script's error level.
    void ScriptError(const QString& text, int line, int lineCount);
    // Binds each parameter of the prepared statement to the bytes of the
    // source entry "<NAME>.PAR" (empty when there is none). Nothing to do
    // for a statement without parameters (query null).
    void ScriptExecuteSQL(const ScriptStatement& statement, FbQuery* query);

    const QList<TScriptImport>& scripts() const { return FScript; }
    int errorCount() const { return FError; }
    void setErrorCount(int errors) { FError = errors; }
    int currentErrorLevel() const { return FCurErr; }
    void setCurrentErrorLevel(int level) { FCurErr = level; }

    // The read-write transaction the scripts run in.
    FbTransaction& transaction() const { return *IBTransaction; }
    FbDatabase& database() const { return FDataBase; }

    // True when the (lower-cased) failure text holds one of the phrases
    // whose failures are expected when a script runs a second time.
    static bool isTolerated(const QString& text);
    // Highest script count a set may give; larger counts are cut to it.
    static constexpr int MaxScripts = 10000;

signals:
    // One protocol line.
    void logLine(const QString& line);

private:
    void runScript(const TScriptImport& entry, const QByteArray& bytes);
    void runStatement(const TScriptImport& entry, const QByteArray& bytes);
    void addError(const QString& line);
    void dropLostConnection(const FbError& error);

    FbDatabase& FDataBase;
    const ScriptSource& m_source;
    std::unique_ptr<FbTransaction> IBTransaction;
    QList<TScriptImport> FScript; // entry i+1 of the set is FScript[i]
    int FError = 0;
    int FCurErr = 0;
};
