#include "base/HtmlToText.h"

namespace {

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

} // namespace

QString HtmlToText(const QString& html) {
    QString text = html;
    text.replace(QStringLiteral("<BR>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("<HR>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    dropSections(text, QStringLiteral("<z>"), QStringLiteral("</z>"));
    dropSections(text, QStringLiteral("<Z>"), QStringLiteral("</Z>"));

    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), pos);
        if (open < 0) break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0) break;
        result += QStringView(text).mid(pos, open - pos);
        pos = close + 1;
    }
    result += QStringView(text).mid(pos);
    return result;
}
