/*
 * Escapes text for the log. isControl picks C0 controls, DEL, C1 controls and the two Unicode line
 * and paragraph separators. outside escapes every one of them, so the text stays on one line.
 * entryText keeps line breaks as LF and escapes the other control characters. severityName gives a
 * lower-case word for a severity.
 */
#include "log/LogEntry.h"

namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void appendEscape(QString& out, char16_t c) {
    switch (c) {
    case '\r':
        out += QLatin1String("\\r");
        return;
    case '\n':
        out += QLatin1String("\\n");
        return;
    case '\t':
        out += QLatin1String("\\t");
        return;
    default:
        break;
    }
    if (c <= 0xff)
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

namespace LogText {

QString outside(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && !isControl(text.at(i).unicode()))
        ++i;
    // Fast path: text without any control character is copied unchanged.
    if (i == text.size()) return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    out += text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isControl(c))
            appendEscape(out, c);
        else
            out += QChar(c);
    }
    return out;
}

QString entryText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '\r') {
            // CR LF and a lone CR each become one LF, so "a\r\nb\rc" yields a, b and c on three
            // lines.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
            out += QLatin1Char('\n');
        } else if (c == '\n') {
            out += QLatin1Char('\n');
        } else if (isControl(c)) {
            appendEscape(out, c);
        } else {
            out += QChar(c);
        }
    }
    return out;
}

QString severityName(LogSeverity severity) {
    switch (severity) {
    case LogSeverity::Error:
        return QStringLiteral("error");
    case LogSeverity::Warning:
        return QStringLiteral("warning");
    case LogSeverity::Notice:
        return QStringLiteral("notice");
    case LogSeverity::Info:
        break;
    }
    // Info, and any value the switch does not name, gives "info".
    return QStringLiteral("info");
}

} // namespace LogText
