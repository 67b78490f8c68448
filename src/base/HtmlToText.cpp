/*
 * Turns HTML into plain text. Break and rule tags become newlines, <z>…</z> sections go with their
 * content, and every other tag is dropped. Character references are decoded last, in one pass, so
 * text that decoding produces is never read as a tag or as another reference.
 */
#include "base/HtmlToText.h"

#include <utility>

namespace {

// Removes each span from `open` through `close`, both markers included. The search resumes at the
// removal point because the text has shifted. An opening marker with no closing one after it is
// left in place and ends the removal.
void dropSections(QString& text, const QString& open, const QString& close) {
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = text.indexOf(open, from);
        if (start < 0) return;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) return;
        text.remove(start, end + close.size() - start);
        from = start;
    }
}

// The characters an HTML text writes as references ("&quot;", "&#39;",
// "&#x41;"), in one pass: "&amp;quot;" is the text "&quot;". A "&" that
// starts no known reference stays as it is.
QString decodeReferences(const QString& text) {
    static const std::pair<QLatin1String, QChar> named[] = {
        {QLatin1String("lt"), QLatin1Char('<')},    {QLatin1String("gt"), QLatin1Char('>')},
        {QLatin1String("amp"), QLatin1Char('&')},   {QLatin1String("quot"), QLatin1Char('"')},
        {QLatin1String("apos"), QLatin1Char('\'')}, {QLatin1String("nbsp"), QChar(0x00A0)}};
    if (!text.contains(QLatin1Char('&'))) return text;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        const qsizetype semi = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), pos + 1) : -1;
        // A semicolon more than 10 characters on means this is not a reference, so a name of at
        // most 9 characters is read.
        if (semi < 0 || semi - pos > 10) {
            out += c;
            ++pos;
            continue;
        }
        const QStringView name = QStringView(text).mid(pos + 1, semi - pos - 1);
        bool done = false;
        if (name.startsWith(QLatin1Char('#')) && name.size() > 1) {
            const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
            bool ok = false;
            // "&#x41;" is read as hexadecimal 0x41 and gives "A"; "&#65;" gives the same in
            // decimal.
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Zero, surrogates and values above 0x10FFFF are not characters, so such a reference
            // stays as text.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                done = true;
            }
        } else {
            for (const auto& [entity, ch] : named) {
                if (name == entity) {
                    out += ch;
                    done = true;
                    break;
                }
            }
        }
        // For an unknown reference only the "&" is copied; scanning resumes at the next character,
        // so the rest is kept literally.
        if (!done) {
            out += c;
            ++pos;
            continue;
        }
        pos = semi + 1;
    }
    return out;
}

} // namespace

QString HtmlToText(const QString& html) {
    QString text = html;
    text.replace(QStringLiteral("<BR>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("<HR>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    // Only matching cases pair: "<z>" with "</z>", and "<Z>" with "</Z>".
    dropSections(text, QStringLiteral("<z>"), QStringLiteral("</z>"));
    dropSections(text, QStringLiteral("<Z>"), QStringLiteral("</Z>"));

    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), pos);
        if (open < 0) break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        // A "<" with no ">" after it stops tag removal, and the rest, that "<" included, is kept
        // as text.
        if (close < 0) break;
        result += QStringView(text).mid(pos, open - pos);
        pos = close + 1;
    }
    result += QStringView(text).mid(pos);
    return decodeReferences(result);
}
