/*
 * Works out what one statement is. words() drops comments and splits at blanks, keeping quoted
 * strings whole. classify() first matches the leading words against the commands handled outside
 * the server (SET TERM, tool settings, CONNECT, CREATE or DROP DATABASE, COMMIT, ROLLBACK), then
 * falls back to Metadata or Data. For Data statements other than EXECUTE BLOCK, positionalParams
 * turns ":NAME" into "?" and records the names in order for binding. isWord compares
 * case-insensitively and returns false past the end of the list, so callers may probe any index.
 */
#include "dbupdate/ScriptStatement.h"

namespace {

// Strips one pair of matching outer quotes: "'db.fdb'" gives db.fdb. A single quote mark or
// mismatched quotes come back unchanged, and doubled quotes inside stay doubled.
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

// SET commands that only set up the interactive SQL tool (its output, its
// connection's character set, its commit of DDL); the server knows none of
// them. The script is read as text and sent in UTF-8, and metadata and data
// are committed as the runner's rule says, so they change nothing here.
bool isClientSetting(const QStringList& w) {
    // At least two words are needed, since every name is checked as the second word.
    if (!isWord(w, 0, "SET") || w.size() < 2) return false;
    static const char* const names[] = {"AUTODDL", "AUTO",      "BAIL",     "BLOBDISPLAY", "BLOB",
                                        "COUNT",   "ECHO",      "HEADING",  "HEAD",        "LIST",
                                        "NAMES",   "PLAN",      "PLANONLY", "ROWCOUNT",    "STATS",
                                        "STAT",    "WARNINGS",  "WNG",      "WIDTH",       "SQLDA_DISPLAY",
                                        "EXPLAIN", "PER_TABLE_STATS"};
    for (const char* name : names)
        if (isWord(w, 1, name)) return true;
    // Matches SET TIME alone or SET TIME ON/OFF. SET TIME ZONE fails here, is not treated as a
    // tool setting, and ends up as Data.
    if (isWord(w, 1, "TIME")) return w.size() == 2 || isWord(w, 2, "ON") || isWord(w, 2, "OFF"); // not TIME ZONE
    // Any dialect value matches here; classify then accepts only dialect 1.
    return isWord(w, 1, "SQL") && isWord(w, 2, "DIALECT");
}

bool isIdentStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}

// Together with isIdentStart this means ":1" or ": x" is not a parameter, and "$" may only follow
// the first character.
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

QStringList ScriptStatement::words(const QString& text, bool* ok, bool* unclosed) {
    *ok = true;
    if (unclosed) *unclosed = false;
    QStringList out;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty()) out.append(word);
        word.clear();
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const QChar after = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted string, doubled quotes inside, is part of its word.
            qsizetype j = i + 1;
            // A quote that is never closed runs to the end of the text, and all of that becomes
            // part of the current word. For example, "'it''s'" stays one word.
            while (j < n) {
                if (text.at(j) == c) {
                    if (j + 1 < n && text.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            word += QStringView(text).sliced(i, qMin(j, n) - i);
            i = j;
        } else if (c == QLatin1Char('/') && after == QLatin1Char('*')) {
            flush();
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0) {
                // The rest of the text is a comment, so the words found so far are returned.
                if (unclosed) *unclosed = true;
                return out;
            }
            i = close + 2;
        } else if (c == QLatin1Char('*') && after == QLatin1Char('/')) {
            *ok = false;
            flush();
            return out;
        } else if (c == QLatin1Char('-') && after == QLatin1Char('-')) {
            flush();
            const qsizetype nl = text.indexOf(QLatin1Char('\n'), i);
            // Skips the comment together with its line break; with no line break it runs to the
            // end of the text.
            i = nl < 0 ? n : nl + 1;
        } else if (c.isSpace()) {
            flush();
            ++i;
        } else {
            word += c;
            ++i;
        }
    }
    flush();
    return out;
}

void ScriptStatement::classify() {
    bool ok = true;
    bool unclosed = false;
    tokens = words(text, &ok, &unclosed);
    const QStringList& w = tokens;
    // Every derived field is reset, so a reused statement keeps nothing from an earlier text.
    error.clear();
    argument.clear();
    user.clear();
    password.clear();
    role.clear();
    pageSize = 0;
    charset.clear();
    retain = false;
    sql.clear();
    paramNames.clear();
    // A stray comment closer makes the statement Invalid whatever its words say.
    if (!ok) {
        kind = Invalid;
        error = QStringLiteral("Error parsing comments");
        return;
    }
    if (w.isEmpty() && !unclosed) {
        kind = Empty;
        return;
    }
    // With no words and an unclosed comment, the text goes to the server as Data so its error
    // reaches the author.
    if (w.isEmpty()) {
        // Only an unclosed comment: the server's error tells the author.
        kind = Data;
        sql = text;
        return;
    }
    const auto readLogin = [&](int from) {
        // Each keyword takes the next word as its value, and ++i skips over that value so it is
        // not read as a keyword itself. A keyword in the last position is ignored. For example,
        // USER 'U' PASSWORD 'P' gives user U and password P.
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
    // PAGE_SIZE [=] n and DEFAULT CHARACTER SET cs of CREATE DATABASE.
    const auto readCreateOptions = [&](int from) {
        for (int i = from; i < w.size(); ++i) {
            if (w.at(i).startsWith(QLatin1String("PAGE_SIZE"), Qt::CaseInsensitive)) {
                // 9 is the length of "PAGE_SIZE". "PAGE_SIZE=4096" leaves "=4096" and the "=" is
                // stripped. "PAGE_SIZE = 4096" takes "=" and then "4096" as following words. A
                // value that does not parse leaves pageSize at 0.
                QString value = w.at(i).mid(9);
                if (value.isEmpty() && i + 1 < w.size()) value = w.at(++i);
                if (value == QLatin1String("=") && i + 1 < w.size()) value = w.at(++i);
                if (value.startsWith(QLatin1Char('='))) value.remove(0, 1);
                bool ok = false;
                const int size = value.toInt(&ok);
                if (ok) pageSize = size;
            } else if (isWord(w, i, "DEFAULT") && isWord(w, i + 1, "CHARACTER") && isWord(w, i + 2, "SET") &&
                       i + 3 < w.size()) {
                charset = unquoted(w.at(i + 3));
                i += 3;
            }
        }
    };
    if (isWord(w, 0, "SET") && isWord(w, 1, "TERM")) {
        // Exactly three words: "SET TERM ^" sets argument to "^" as written, and split passes it
        // to the parser for the statements after it.
        if (w.size() == 3) {
            kind = SetTerm;
            argument = w.at(2);
        } else {
            kind = Invalid;
            error = QStringLiteral("Incorrect Set Term");
        }
    } else if (isClientSetting(w)) {
        // "SET SQL DIALECT 1" is four words; any other dialect or form is Invalid.
        if (isWord(w, 1, "SQL") && !(w.size() == 4 && w.at(3) == QLatin1String("1"))) {
            // The connector's databases and this runner speak dialect 1 only.
            kind = Invalid;
            error = QStringLiteral("Unsupported SQL dialect");
        } else {
            kind = ClientSetting;
        }
    } else if (isWord(w, 0, "CONNECT")) {
        // Six words are the minimum "CONNECT db USER u PASSWORD p". Only the count is checked, not
        // the order of the keywords.
        if (w.size() >= 6) {
            kind = Connect;
            argument = unquoted(w.at(1));
            readLogin(2);
        } else {
            kind = Invalid;
            error = QStringLiteral("Too few paramters for connect");
        }
    } else if (isWord(w, 0, "CREATE") && isWord(w, 1, "DATABASE")) {
        // Seven words are the minimum "CREATE DATABASE db USER u PASSWORD p". Both option readers
        // scan from the word after the database name.
        if (w.size() >= 7) {
            kind = CreateDatabase;
            argument = unquoted(w.at(2));
            readLogin(3);
            readCreateOptions(3);
        } else {
            kind = Invalid;
            error = QStringLiteral("Too few paramters for create");
        }
    } else if (isWord(w, 0, "DROP") && isWord(w, 1, "DATABASE")) {
        // Only the bare two words are accepted; any option makes it Invalid.
        if (w.size() == 2) {
            kind = DropDatabase;
        } else {
            kind = Invalid;
            error = QStringLiteral("Incorrect Drop Database");
        }
    } else if ((isWord(w, 0, "COMMIT") || isWord(w, 0, "ROLLBACK")) && w.size() <= 3 &&
               (w.size() == 1 || isWord(w, 1, "WORK") || isWord(w, 1, "RETAIN")) &&
               (w.size() < 3 || (isWord(w, 1, "WORK") && isWord(w, 2, "RETAIN")))) {
        // Reached for COMMIT, COMMIT WORK, COMMIT RETAIN or COMMIT WORK RETAIN, and the same forms
        // of ROLLBACK. Other forms go on to the later branches.
        kind = isWord(w, 0, "COMMIT") ? Commit : Rollback;
        retain = isWord(w, w.size() - 1, "RETAIN");
    } else if (isWord(w, 0, "CREATE") || isWord(w, 0, "ALTER") || isWord(w, 0, "DROP") ||
               isWord(w, 0, "RECREATE")) {
        // Covers CREATE, ALTER and DROP not caught above. The text is kept unchanged, so ":name"
        // inside procedure or trigger bodies is not turned into parameters.
        kind = Metadata;
        sql = text;
    } else {
        // Covers every other statement, including SET TIME ZONE.
        kind = Data;
        // PSQL blocks use ":name" for their own variables.
        if (isWord(w, 0, "EXECUTE") && isWord(w, 1, "BLOCK"))
            sql = text;
        else
            sql = positionalParams(text, &paramNames);
    }
}

// For example, "UPDATE T SET A = :ID WHERE B = ':X'" becomes "UPDATE T SET A = ? WHERE B = ':X'"
// with names ["ID"].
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
            // An unclosed quote copies everything to the end of the text.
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
            // The line comment is copied up to its line break; the break itself is copied by the
            // plain branch.
            const qsizetype end = nl < 0 ? n : nl;
            out += QStringView(sql).sliced(i, end - i);
            i = end;
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentStart(sql.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isIdentChar(sql.at(j)))
                ++j;
            // Names keep their case, and each occurrence is appended, so ":ID … :ID" gives two
            // names and two "?".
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
