/*
 * Reads a script set from an INI entry into FScript, then runs each script in order against one
 * database. A script with Hand 0 goes through ScriptExecutor, which calls back into ScriptError
 * and ScriptExecuteSQL; any other Hand value sends the whole file to the server as one prepared
 * query. All scripts share the read-write transaction in IBTransaction: it is started when
 * inactive and committed after each script, or rolled back on failure, and a lost connection is
 * closed so the next script reopens it. FCurErr holds the running script's error level for the
 * handlers, and FError keeps counting until setErrorCount resets it.
 */
#include "dbupdate/ScriptRunner.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/IniText.h"
#include "dbupdate/ScriptExecutor.h"
#include "dbupdate/ScriptSource.h"
#include "dbupdate/ScriptStatement.h"

#include <QCoreApplication>

namespace {

// Does nothing when the connection or transaction is already gone, and swallows a failing rollback
// so that the error that caused it is the one logged.
void quietRollback(FbDatabase& db, FbTransaction& tr) {
    if (!db.connected() || !tr.active()) return;
    try {
        tr.rollback();
    } catch (const FbError&) {
    }
}

} // namespace

ScriptRunner::ScriptRunner(FbDatabase& database, const ScriptSource& source, QObject* parent)
    : QObject(parent), FDataBase(database), m_source(source),
      IBTransaction(std::make_unique<FbTransaction>(database, FbTransaction::ReadWrite)) {}

ScriptRunner::~ScriptRunner() = default;

bool ScriptRunner::ReadScriptSet(const QString& setFile) {
    FScript.clear();
    const QByteArray bytes = m_source.entry(setFile);
    if (bytes.isEmpty()) return false;
    const IniText ini(ScriptSource::decodeText(bytes));
    // A missing Count gives no scripts, and a larger count is cut to MaxScripts. Sections are read
    // as Script1 up to ScriptN.
    const int count = qMin(ini.intValue(QStringLiteral("Script"), QStringLiteral("Count"), 0), MaxScripts);
    for (int i = 1; i <= count; ++i) {
        const QString section = QStringLiteral("Script") + QString::number(i);
        TScriptImport e;
        e.ScriptFile = ini.value(section, QStringLiteral("file"));
        e.ScriptMsg = ini.value(section, QStringLiteral("msg"));
        e.ScriptErr = ini.intValue(section, QStringLiteral("error_level"), 0);
        e.ScriptRun = ini.intValue(section, QStringLiteral("Hand"), 0);
        e.ScriptUser = ini.intValue(section, QStringLiteral("admin"), 0);
        e.ScriptLevel = ini.intValue(section, QStringLiteral("level"), 0);
        e.ScriptPar = ini.value(section, QStringLiteral("parname"), QStringLiteral("ID"));
        FScript.append(e);
    }
    return true;
}

void ScriptRunner::dropLostConnection(const FbError& error) {
    // A connection the server has ended still looks open; closing it lets
    // the next script open a new one.
    if (ScriptExecutor::isConnectionLost(error)) FDataBase.close();
}

void ScriptRunner::addError(const QString& line) {
    ++FError;
    emit logLine(line);
}

void ScriptRunner::RunScripts() {
    for (const TScriptImport& entry : std::as_const(FScript)) {
        // Lets pending events be handled between scripts, because the whole loop runs on the
        // caller's thread.
        QCoreApplication::processEvents();
        const QByteArray bytes = entry.ScriptFile.isEmpty() ? QByteArray() : m_source.entry(entry.ScriptFile);
        // An empty file name or an empty or missing entry counts as one error, and the loop goes
        // on with the next script.
        if (bytes.isEmpty()) {
            addError(QStringLiteral("Помилка! Відсутній файл ") + entry.ScriptFile);
            continue;
        }
        if (entry.ScriptRun == 0)
            runScript(entry, bytes);
        else
            runStatement(entry, bytes);
    }
}

void ScriptRunner::runScript(const TScriptImport& entry, const QByteArray& bytes) {
    ScriptExecutor executor(*IBTransaction);
    executor.setScript(ScriptSource::decodeText(bytes));
    emit logLine(QStringLiteral("  ") + entry.ScriptMsg);
    // Set before execution so that ScriptError judges this script's failures by this script's
    // level.
    FCurErr = entry.ScriptErr;
    // The handlers capture this, and the executor is local, so it cannot call them after the
    // runner is gone.
    executor.OnError = [this](const QString& text, int line, int lineCount) {
        ScriptError(text, line, lineCount);
    };
    executor.OnExecuteSQL = [this](const ScriptStatement& st, FbQuery* query) {
        ScriptExecuteSQL(st, query);
    };
    try {
        if (!FDataBase.connected()) FDataBase.open();
        if (!IBTransaction->active()) IBTransaction->start();
        executor.execute();
        if (!FDataBase.connected()) FDataBase.open();
        // Commits what this script left in the shared transaction, so the next script starts a
        // fresh one.
        if (IBTransaction->active()) IBTransaction->commit();
    } catch (const FbError& e) {
        // Any FbError ends only this script: it is rolled back, counted as an error, and
        // RunScripts goes on.
        quietRollback(FDataBase, *IBTransaction);
        dropLostConnection(e);
        addError(QStringLiteral("Внутрішня помилка поновлення бази даних! Опис: ") + e.text());
    }
}

void ScriptRunner::runStatement(const TScriptImport& entry, const QByteArray& bytes) {
    emit logLine(QStringLiteral("  ") + entry.ScriptMsg);
    FCurErr = entry.ScriptErr;
    try {
        const QString text = ScriptSource::decodeText(bytes);
        if (!FDataBase.connected()) FDataBase.open();
        if (!IBTransaction->active()) IBTransaction->start();
        FbQuery query(*IBTransaction);
        query.prepare(text);
        query.execute();
        query.close();
        if (IBTransaction->active()) IBTransaction->commit();
    } catch (const FbError& e) {
        quietRollback(FDataBase, *IBTransaction);
        dropLostConnection(e);
        // Only error level 1 makes the failure a counted error here; every other level logs a
        // warning.
        if (FCurErr == 1)
            addError(QStringLiteral("Помилка! FAILED - ") + e.text());
        else
            emit logLine(QStringLiteral("Попередження FAILED - ") + e.text());
    }
}

bool ScriptRunner::isTolerated(const QString& text) {
    static const char* const phrases[] = {
        "store duplicate value", "already exists",     "violation of primary or unique key constraint",
        "does not exist",        "second primary key", "not found",
    };
    // The phrases are lower case, so lower-casing the text makes the match case-insensitive. For
    // example, "Attempt to STORE DUPLICATE VALUE" is tolerated.
    const QString lower = text.toLower();
    for (const char* phrase : phrases) {
        if (lower.contains(QLatin1String(phrase))) return true;
    }
    return false;
}

void ScriptRunner::ScriptError(const QString& text, int line, int lineCount) {
    Q_UNUSED(line);
    Q_UNUSED(lineCount);
    // The tolerated phrases win even when the level is above 0. Otherwise a level of 0 or below
    // gives a warning, and any higher level gives a counted error.
    if (isTolerated(text))
        emit logLine(QStringLiteral("Ігнорування: ") + text);
    else if (FCurErr <= 0)
        emit logLine(QStringLiteral("Попередження: ") + text);
    else
        addError(QStringLiteral("Помилка! ") + text);
}

void ScriptRunner::ScriptExecuteSQL(const ScriptStatement& statement, FbQuery* query) {
    if (!query) return;
    for (int i = 0; i < statement.paramNames.size(); ++i) {
        // A parameter named id reads the entry "ID.PAR". Binding by index i follows the order in
        // which positionalParams turned names into "?".
        const QString entryName = (statement.paramNames.at(i) + QStringLiteral(".par")).toUpper();
        QByteArray value = m_source.entry(entryName);
        if (value.isNull()) value = QByteArray("", 0); // a missing entry is an empty value, not NULL
        query->bind(i, value);
    }
}
