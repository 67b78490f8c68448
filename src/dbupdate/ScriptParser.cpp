#include "dbupdate/ScriptParser.h"

#include <QRegularExpression>

ScriptParser::ScriptParser(const QString& script) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    m_lines = script.split(lineBreak);
    if (!m_lines.isEmpty() && m_lines.constLast().isEmpty()) m_lines.removeLast();
}

qsizetype ScriptParser::findTerminator(const QString& line, const QString& terminator) {
    if (terminator.isEmpty()) return -1;
    const bool commentSensitive = terminator == QLatin1String("/") || terminator == QLatin1String("*");
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = line.indexOf(terminator, from);
        if (pos < 0 || !commentSensitive) return pos;
        const auto isMark = [&](qsizetype at) {
            if (at < 0 || at + 1 >= line.size()) return false;
            const QStringView pair = QStringView(line).sliced(at, 2);
            return pair == QLatin1String("/*") || pair == QLatin1String("*/");
        };
        if (!isMark(pos - 1) && !isMark(pos)) return pos;
        from = pos + 1;
    }
}

bool ScriptParser::next(ScriptStatement& statement) {
    QStringList parts;
    int firstLine = 0;
    while (m_next < m_lines.size()) {
        const QString line = m_lines.at(m_next).trimmed();
        ++m_next;
        if (line.isEmpty()) continue;
        const qsizetype pos = findTerminator(line, m_terminator);
        const QString part = pos < 0 ? line : line.first(pos).trimmed();
        if (!part.isEmpty()) {
            if (parts.isEmpty()) firstLine = int(m_next);
            parts.append(part);
        }
        if (pos >= 0 && !parts.isEmpty()) {
            statement = ScriptStatement();
            statement.text = parts.join(QLatin1Char('\n'));
            statement.firstLine = firstLine;
            statement.lastLine = int(m_next);
            return true;
        }
    }
    if (parts.isEmpty()) return false;
    statement = ScriptStatement();
    statement.text = parts.join(QLatin1Char('\n'));
    statement.firstLine = firstLine;
    statement.lastLine = int(m_next);
    statement.terminated = false;
    return true;
}

QList<ScriptStatement> ScriptParser::split(const QString& script) {
    QList<ScriptStatement> out;
    ScriptParser parser(script);
    ScriptStatement st;
    while (parser.next(st)) {
        st.classify();
        if (st.kind == ScriptStatement::SetTerm) parser.setTerminator(st.argument);
        out.append(st);
    }
    return out;
}
