/*
 * Replaces &, < and > with their references in one pass, with room for the input's length reserved
 * up front; quote characters are copied unchanged.
 */
#include "base/XmlText.h"

QString XmlText::escaped(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar ch : value) {
        if (ch == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (ch == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (ch == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += ch;
    }
    return out;
}
