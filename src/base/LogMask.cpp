#include "base/LogMask.h"

#include "base/XmlText.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace {

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Replaces every occurrence of `value` that no word character touches.
void maskValue(QString& text, const QString& value) {
    static const QString kStars = QStringLiteral("***");
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(value, from);
        if (at < 0) return;
        const qsizetype end = at + value.size();
        const bool freeBefore = at == 0 || !isWordChar(text.at(at - 1));
        const bool freeAfter = end == text.size() || !isWordChar(text.at(end));
        if (freeBefore && freeAfter) {
            text.replace(at, value.size(), kStars);
            from = at + kStars.size();
        } else {
            from = at + 1;
        }
    }
}

QString cutNote(const QString& head, qsizetype fullSize) {
    return head + QStringLiteral(" … [скорочено, усього %1 символів]").arg(fullSize);
}

} // namespace

namespace LogMask {

QString maskSecret(const QString& text, const QString& secret) {
    if (secret.isEmpty() || text.isEmpty()) return text;
    QString result = text;
    // An echoed request carries a password with XML special characters in
    // its escaped form.
    const QString escaped = XmlText::escaped(secret);
    if (escaped != secret) maskValue(result, escaped);
    maskValue(result, secret);
    // An answer that quotes the password may have lost its blanks at either
    // end (XML text and fault readers trim it): the trimmed form goes too.
    const QString trimmed = secret.trimmed();
    if (!trimmed.isEmpty() && trimmed != secret) {
        const QString trimmedEscaped = XmlText::escaped(trimmed);
        if (trimmedEscaped != trimmed) maskValue(result, trimmedEscaped);
        maskValue(result, trimmed);
    }
    return result;
}

QString excerpt(const QString& text, qsizetype limit) {
    if (limit < 0 || text.size() <= limit) return text;
    return cutNote(text.left(limit), text.size());
}

QString forLog(const QString& text, const QString& secret) {
    return forLog(text, secret, text.size());
}

QString forLog(const QString& text, const QString& secret, qsizetype fullLength) {
    if (qMax(fullLength, text.size()) <= kExcerptChars) return maskSecret(text, secret);
    // An answer may be many megabytes long: only a window a password longer
    // than the excerpt is masked. Its last `reach` characters are dropped
    // after masking: they may hold the first part of a password that goes on
    // beyond the window and was therefore not found.
    const qsizetype reach = XmlText::escaped(secret).size();
    const QString masked = maskSecret(text.left(kExcerptChars + reach), secret);
    return cutNote(masked.chopped(qMin(reach, masked.size())), qMax(fullLength, text.size()));
}

} // namespace LogMask

namespace LogMask {

QString address(const QString& address) {
    // scheme "://" authority: everything up to the last "@" before the path,
    // query or fragment is the user-info.
    static const QRegularExpression userInfo(QStringLiteral("^(\\s*[A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#]*@"));
    QString masked = address;
    const QRegularExpressionMatch m = userInfo.match(masked);
    if (m.hasMatch()) masked.replace(0, m.capturedLength(0), m.captured(1) + QStringLiteral("***@"));
    return masked;
}

QString addressInText(const QString& text, const QString& given) {
    const QString trimmed = given.trimmed();
    const QString shown = address(trimmed);
    if (shown == trimmed) return text;
    QString masked = text;
    const QUrl url(trimmed);
    QStringList spellings{trimmed};
    if (url.isValid()) {
        spellings << url.toString() << url.toString(QUrl::FullyEncoded) << url.toDisplayString();
    }
    // Longest first: no spelling is left half replaced by a shorter one.
    std::sort(spellings.begin(), spellings.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : std::as_const(spellings))
        if (!s.isEmpty()) masked.replace(s, address(s));
    // What is left of them elsewhere in the text (a library quoting only
    // the credentials), in both their decoded and their encoded form.
    if (url.isValid()) {
        for (const QString& secret : {url.password(QUrl::FullyDecoded), url.password(QUrl::FullyEncoded),
                                      url.userName(QUrl::FullyDecoded), url.userName(QUrl::FullyEncoded)})
            if (!secret.isEmpty()) masked = maskSecret(masked, secret);
    }
    return masked;
}

} // namespace LogMask
