#pragma once

#include <QString>

// One script of a script set (or, for the update window, one update step:
// ScriptFile is then the set file and ScriptLevel the step's version).
struct TScriptImport {
    QString ScriptFile;                       // "file": package entry with the SQL text
    QString ScriptMsg;                        // "msg": title logged before the script runs
    int ScriptErr = 0;                        // "error_level": 0 failures are warnings, above 0 errors
    int ScriptRun = 0;                        // "Hand": non-zero, the whole file is one statement
    int ScriptUser = 0;                       // "admin"
    int ScriptLevel = 0;                      // "level"
    QString ScriptPar = QStringLiteral("ID"); // "parname"
};
