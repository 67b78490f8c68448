#include "dbupdate/ScriptStatement.h"

#include <QRegularExpression>

namespace {

QString unquoted(const QString& word) {
    if (word.size() >= 2) {
        const QChar q = word.front();
        if ((q == QLatin1Char('\'') || q == QLatin1Char('"')) && word.back() == q)
            return word.mid(1, word.size() - 2);
    }
    return word;
}

bool isWord(const QStringList& words, int i, const char* upper) {
    return i < words.size() && words.at(i).compare(QLatin1String(upper), Qt::CaseInsensitive) == 0;
}

bool isIdentStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

QString ScriptStatement::removeComments(const QString& text, bool* ok, bool* unclosed) {
    *ok = true;
    if (unclosed) *unclosed = false;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text.at(i) == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            out += QLatin1Char(' ');
            if (close < 0) {
                if (unclosed) *unclosed = true;
                return out;
            }
            i = close + 2;
            continue;
        }
        if (text.at(i) == QLatin1Char('*') && i + 1 < n && text.at(i + 1) == QLatin1Char('/')) {
            *ok = false;
            return out;
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

QStringList ScriptStatement::words(const QString& text, bool* ok, bool* unclosed) {
    QStringList kept;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.trimmed().startsWith(QLatin1String("--"))) kept.append(line);
    }
    const QString plain = removeComments(kept.join(QLatin1Char(' ')), ok, unclosed);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return plain.split(blanks, Qt::SkipEmptyParts);
}

void ScriptStatement::classify() {
    bool ok = true;
    bool unclosed = false;
    tokens = words(text, &ok, &unclosed);
    const QStringList& w = tokens;
    error.clear();
    argument.clear();
    user.clear();
    password.clear();
    role.clear();
    retain = false;
    sql.clear();
    paramNames.clear();
    if (!ok) {
        kind = Invalid;
        error = QStringLiteral("Error parsing comments");
        return;
    }
    if (w.isEmpty() && !unclosed) {
        kind = Empty;
        return;
    }
    if (w.isEmpty()) {
        // Only an unclosed comment: the server's error tells the author.
        kind = Data;
        sql = text;
        return;
    }
    const auto readLogin = [&](int from) {
        for (int i = from; i < w.size(); ++i) {
            if (i + 1 >= w.size()) break;
            if (isWord(w, i, "USER"))
                user = unquoted(w.at(++i));
            else if (isWord(w, i, "PASSWORD"))
                password = unquoted(w.at(++i));
            else if (isWord(w, i, "ROLE"))
                role = unquoted(w.at(++i));
        }
    };
    if (isWord(w, 0, "SET") && isWord(w, 1, "TERM")) {
        if (w.size() == 3) {
            kind = SetTerm;
            argument = w.at(2);
        } else {
            kind = Invalid;
            error = QStringLiteral("Incorrect Set Term");
        }
    } else if (isWord(w, 0, "CONNECT")) {
        if (w.size() >= 6) {
            kind = Connect;
            argument = unquoted(w.at(1));
            readLogin(2);
        } else {
            kind = Invalid;
            error = QStringLiteral("Too few paramters for connect");
        }
    } else if (isWord(w, 0, "CREATE") && isWord(w, 1, "DATABASE")) {
        if (w.size() >= 7) {
            kind = CreateDatabase;
            argument = unquoted(w.at(2));
            readLogin(3);
        } else {
            kind = Invalid;
            error = QStringLiteral("Too few paramters for create");
        }
    } else if (isWord(w, 0, "DROP") && isWord(w, 1, "DATABASE")) {
        if (w.size() == 2) {
            kind = DropDatabase;
        } else {
            kind = Invalid;
            error = QStringLiteral("Incorrect Drop Database");
        }
    } else if ((isWord(w, 0, "COMMIT") || isWord(w, 0, "ROLLBACK")) && w.size() <= 3 &&
               (w.size() == 1 || isWord(w, 1, "WORK") || isWord(w, 1, "RETAIN")) &&
               (w.size() < 3 || (isWord(w, 1, "WORK") && isWord(w, 2, "RETAIN")))) {
        kind = isWord(w, 0, "COMMIT") ? Commit : Rollback;
        retain = isWord(w, w.size() - 1, "RETAIN");
    } else if (isWord(w, 0, "CREATE") || isWord(w, 0, "ALTER") || isWord(w, 0, "DROP") ||
               isWord(w, 0, "RECREATE")) {
        kind = Metadata;
        sql = text;
    } else {
        kind = Data;
        // PSQL blocks use ":name" for their own variables.
        if (isWord(w, 0, "EXECUTE") && isWord(w, 1, "BLOCK"))
            sql = text;
        else
            sql = positionalParams(text, &paramNames);
    }
}

QString ScriptStatement::positionalParams(const QString& sql, QStringList* names) {
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted literal or identifier; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const qsizetype end = qMin(n, j + 1);
            out += QStringView(sql).sliced(i, end - i);
            i = end;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype close = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype end = close < 0 ? n : close + 2;
            out += QStringView(sql).sliced(i, end - i);
            i = end;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype nl = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype end = nl < 0 ? n : nl;
            out += QStringView(sql).sliced(i, end - i);
            i = end;
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentStart(sql.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isIdentChar(sql.at(j)))
                ++j;
            names->append(sql.mid(i + 1, j - i - 1));
            out += QLatin1Char('?');
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}
