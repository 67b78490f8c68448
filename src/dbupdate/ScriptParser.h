#pragma once

#include "dbupdate/ScriptStatement.h"

#include <QList>
#include <QString>

// Splits a script into statements, one at a time, so that a SET TERM
// statement can change the terminator for the statements after it.
//
// The terminator ends a statement only outside quoted strings ('…' with ''
// inside, "…"), outside "/* … */" comments and outside "--" comments that
// run to the end of the line. Text after a terminator starts the next
// statement, on the same line or later ones; a statement may span lines and
// several may share a line. A statement's text is the script's text as
// written, comments included, from its first non-blank character up to the
// terminator, blanks at its end left out (the server keeps procedure and
// trigger sources as written). While the terminator is "/" or "*", the "*/"
// of a stray comment closer does not end a statement.
class ScriptParser {
public:
    explicit ScriptParser(const QString& script);

    // The next statement (not yet classified); false at the end of the
    // script. Statements with no text are skipped. Text left at the end
    // without a terminator comes as a last statement with terminated false,
    // unless it holds nothing but closed comments.
    bool next(ScriptStatement& statement);

    QString terminator() const { return m_terminator; }
    void setTerminator(const QString& terminator) { m_terminator = terminator; }
    int lineCount() const { return m_lineCount; }
    int currentLine() const { return m_line; } // the line the splitter has reached

    // The whole script as classified statements, SET TERM applied (and kept
    // in the list). For tools and tests; the executor splits as it goes.
    static QList<ScriptStatement> split(const QString& script);

private:
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_lineCount = 0;
    QString m_terminator = QStringLiteral(";");
};
