#pragma once

#include "dbupdate/ScriptStatement.h"

#include <QList>
#include <QString>
#include <QStringList>

// Splits a script into statements, one at a time, so that a SET TERM
// statement can change the terminator for the statements after it.
//
// Lines are trimmed and empty lines skipped. A line without the terminator
// belongs to the current statement; at the first line that holds it, the
// text before the terminator ends the statement and the rest of that line is
// dropped. While the terminator is "/" or "*", one that is part of a comment
// opener or closer ("/*", "*/") does not end the statement.
class ScriptParser {
public:
    explicit ScriptParser(const QString& script);

    // The next statement (not yet classified); false at the end of the
    // script. Statements with no text are skipped. Text left at the end
    // without a terminator comes as a last statement with terminated false.
    bool next(ScriptStatement& statement);

    QString terminator() const { return m_terminator; }
    void setTerminator(const QString& terminator) { m_terminator = terminator; }
    int lineCount() const { return int(m_lines.size()); }
    int currentLine() const { return m_next; } // lines consumed so far

    // Position of the terminator in a trimmed line, or -1.
    static qsizetype findTerminator(const QString& line, const QString& terminator);

    // The whole script as classified statements, SET TERM applied (and kept
    // in the list). For tools and tests; the executor splits as it goes.
    static QList<ScriptStatement> split(const QString& script);

private:
    QStringList m_lines;
    qsizetype m_next = 0;
    QString m_terminator = QStringLiteral(";");
};
