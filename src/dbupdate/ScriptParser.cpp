#include "dbupdate/ScriptParser.h"

ScriptParser::ScriptParser(const QString& script) : m_text(script) {
    // Lines as an editor counts them: "\r\n", "\n" and "\r" each end one; a
    // break at the very end opens no further line.
    int lines = 0;
    const qsizetype n = m_text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = m_text.at(i);
        if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (i + 1 >= n || m_text.at(i + 1) != QLatin1Char('\n'))))
            ++lines;
    }
    if (n > 0 && m_text.at(n - 1) != QLatin1Char('\n') && m_text.at(n - 1) != QLatin1Char('\r')) ++lines;
    m_lineCount = lines;
}

bool ScriptParser::next(ScriptStatement& statement) {
    enum State { Code, Quoted, BlockComment, LineComment };
    const QString& s = m_text;
    const QChar* d = s.constData();
    const qsizetype n = s.size();
    const QChar* term = m_terminator.constData();
    const qsizetype termSize = m_terminator.size();
    const bool commentSensitive = m_terminator == QLatin1String("/") || m_terminator == QLatin1String("*");

    State state = Code;
    QChar quote;
    qsizetype start = -1;  // first character of the statement
    bool hasCode = false;  // anything but blanks and closed comments
    int firstLine = 0;

    const auto finish = [&](qsizetype end, bool terminated) {
        while (end > start && d[end - 1].isSpace())
            --end;
        statement = ScriptStatement();
        statement.text = s.mid(start, end - start);
        statement.firstLine = firstLine;
        statement.lastLine = m_line;
        statement.terminated = terminated;
    };

    while (m_pos < n) {
        const QChar c = d[m_pos];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            const bool pair = c == QLatin1Char('\r') && m_pos + 1 < n && d[m_pos + 1] == QLatin1Char('\n');
            if (state == LineComment && c == QLatin1Char('\n')) state = Code;
            if (!pair && m_pos + 1 < n) ++m_line;
            ++m_pos;
            continue;
        }
        switch (state) {
        case Quoted:
            ++m_pos;
            if (c == quote) {
                // A doubled quote stays inside the string.
                if (m_pos < n && d[m_pos] == quote)
                    ++m_pos;
                else
                    state = Code;
            }
            continue;
        case BlockComment:
            ++m_pos;
            if (c == QLatin1Char('*') && m_pos < n && d[m_pos] == QLatin1Char('/')) {
                ++m_pos;
                state = Code;
            }
            continue;
        case LineComment:
            ++m_pos;
            continue;
        case Code:
            break;
        }
        if (c.isSpace()) {
            ++m_pos;
            continue;
        }
        if (start < 0) {
            start = m_pos;
            firstLine = m_line;
        }
        const QChar after = m_pos + 1 < n ? d[m_pos + 1] : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            state = Quoted;
            quote = c;
            hasCode = true;
            ++m_pos;
            continue;
        }
        if (c == QLatin1Char('/') && after == QLatin1Char('*')) {
            state = BlockComment;
            m_pos += 2;
            continue;
        }
        if (c == QLatin1Char('-') && after == QLatin1Char('-')) {
            state = LineComment;
            m_pos += 2;
            continue;
        }
        if (commentSensitive && c == QLatin1Char('*') && after == QLatin1Char('/')) {
            // A stray closer is no terminator; the kind check reports it.
            hasCode = true;
            m_pos += 2;
            continue;
        }
        if (termSize > 0 && c == term[0] && m_pos + termSize <= n &&
            QStringView(d + m_pos, termSize) == QStringView(term, termSize)) {
            const qsizetype end = m_pos;
            m_pos += termSize;
            if (start == end) { // an empty statement
                start = -1;
                continue;
            }
            finish(end, true);
            return true;
        }
        hasCode = true;
        ++m_pos;
    }
    // The end of the script: what is left without a terminator still runs,
    // so that nothing is dropped unseen, unless it is only closed comments.
    // An unclosed comment or string goes to the server, which reports it.
    if (start < 0 || (!hasCode && (state == Code || state == LineComment))) return false;
    finish(n, false);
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
