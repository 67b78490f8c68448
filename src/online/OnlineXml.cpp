/*
 * Decodes and parses the online service's XML answers. decodeAnswer turns raw bytes into text, and
 * isValidAnswer checks for the empty ERROR element. The two parsers walk the text with
 * QXmlStreamReader, tracking element depth so that only the root's children and their direct
 * children are read, with names compared regardless of case. The directory becomes "name=address"
 * lines, which serviceAddress and hasService search by prefix.
 */
#include "online/OnlineXml.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <stdexcept>

namespace OnlineXml {

namespace {
bool isElement(const QXmlStreamReader& xml, QLatin1String name) {
    return xml.name().compare(name, Qt::CaseInsensitive) == 0;
}

QString attributeOf(const QXmlStreamReader& xml, QLatin1String name) {
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (a.name().compare(name, Qt::CaseInsensitive) == 0) return a.value().toString();
    return {};
}

// The text inside the current element (nested elements' text included).
QString elementText(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

bool wholeNumber(const QString& text, int& value) {
    bool ok = false;
    // Surrounding blanks are allowed; when conversion fails, value is set to 0.
    value = text.trimmed().toInt(&ok);
    return ok;
}
} // namespace

QString decodeAnswer(const QByteArray& body) {
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    // Only the first 200 bytes are scanned, read as Latin-1, and the declaration must open the
    // answer, with only blanks before it.
    const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(body.left(200)));
    if (m.hasMatch()) {
        QStringDecoder named(m.captured(1).toLatin1().constData());
        if (named.isValid()) {
            const QString text = named.decode(body);
            // An unknown encoding name or a decoding error falls back to windows-1251 for the
            // whole body.
            if (!named.hasError()) return text;
        }
    }
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(body);
}

bool isValidAnswer(const QString& text) {
    // An answer with no ERROR element fails, and so does one with text inside its ERROR element.
    return text.contains(QLatin1String("<ERROR></ERROR>"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("<ERROR/>"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("<ERROR />"), Qt::CaseInsensitive);
}

QStringList parseServiceDirectory(const QString& text) {
    QStringList lines;
    QXmlStreamReader xml(text);
    QString service;
    int depth = 0;
    int serviceDepth = -1;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // Depth 1 is the root whatever its name. Only SERVICE at depth 2 starts a service, and
            // a missing name attribute gives lines starting with "=".
            if (depth == 2 && isElement(xml, QLatin1String("SERVICE"))) {
                service = attributeOf(xml, QLatin1String("name"));
                serviceDepth = depth;
            } else if (serviceDepth > 0 && depth == serviceDepth + 1 && isElement(xml, QLatin1String("ACTION"))) {
                lines << service + QLatin1Char('=') + elementText(xml).trimmed();
                --depth; // readElementText consumed the end element
            }
            break;
        case QXmlStreamReader::EndElement:
            // Leaving the SERVICE element stops later ACTION elements outside it from being taken.
            if (depth == serviceDepth) serviceDepth = -1;
            --depth;
            break;
        default:
            break;
        }
    }
    // Lines gathered before the error are discarded with the throw.
    if (xml.hasError()) throw std::runtime_error(xml.errorString().toStdString());
    return lines;
}

QDateTime parseNewsDate(const QString& text) {
    const QString t = text.trimmed();
    // Formats with seconds are tried before those without, and time formats before date-only ones;
    // QDateTime::fromString needs the whole text to match.
    for (const char* format : {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy HH:mm", "dd/MM/yyyy H:mm:ss", "dd/MM/yyyy H:mm",
                               "d/M/yyyy H:mm:ss", "d/M/yyyy H:mm"}) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
        if (dt.isValid()) return dt;
    }
    for (const char* format : {"dd/MM/yyyy", "d/M/yyyy"}) {
        const QDate d = QDate::fromString(t, QLatin1String(format));
        // Example: "05/03/2021" fails every time format and becomes midnight of that day.
        if (d.isValid()) return d.startOfDay();
    }
    return {};
}

bool parseNewsList(const QString& text, TarvoNewsItems& items) {
    QXmlStreamReader xml(text);
    int depth = 0;
    int newsDepth = -1;
    TTarvoNews current;
    qsizetype joined = -1; // index of the current item once its NEWSID was read
    // Writes each value to the working item and, once the item is in the list, to its list entry
    // as well, so fields read after NEWSID still reach the list.
    auto fill = [&](auto&& change) {
        change(current);
        if (joined >= 0) change(items[joined].news);
    };
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 2 && isElement(xml, QLatin1String("NEWS"))) {
                newsDepth = depth;
                // Each NEWS element starts a fresh item; one without a NEWSID never joins the
                // list.
                current = TTarvoNews{};
                joined = -1;
            } else if (newsDepth > 0 && depth == newsDepth + 1) {
                const bool isId = isElement(xml, QLatin1String("NEWSID"));
                const bool isTitle = isElement(xml, QLatin1String("NEWSTITLE"));
                const bool isRule = isElement(xml, QLatin1String("SHOWSTARTUP"));
                const bool isDate = isElement(xml, QLatin1String("NEWSDATE"));
                // Other child elements are left to the loop, which steps into them but takes
                // nothing below this depth.
                if (!isId && !isTitle && !isRule && !isDate) break;
                const QString value = elementText(xml);
                --depth; // readElementText consumed the end element
                if (xml.hasError()) return false;
                if (isId) {
                    int id = 0;
                    if (!wholeNumber(value, id)) return false;
                    fill([id](TTarvoNews& n) { n.JID = id; });
                    // Fields read before NEWSID travel in the copy appended here; a second NEWSID
                    // replaces only the id and JID.
                    if (joined < 0) {
                        items.append({value.trimmed(), current});
                        joined = items.size() - 1;
                    } else {
                        items[joined].id = value.trimmed();
                    }
                } else if (isTitle) {
                    fill([&value](TTarvoNews& n) { n.JTitle = value; });
                } else if (isRule) {
                    int rule = 0;
                    if (!wholeNumber(value, rule)) return false;
                    fill([rule](TTarvoNews& n) { n.JWar = rule; });
                } else {
                    const QDateTime date = parseNewsDate(value);
                    // A date that does not convert is skipped, and the item keeps its earlier
                    // date.
                    if (date.isValid()) fill([&date](TTarvoNews& n) { n.JDate = date; });
                }
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == newsDepth) newsDepth = -1;
            --depth;
            break;
        default:
            break;
        }
    }
    // Items appended before a malformed part stay in items.
    return !xml.hasError();
}

QString serviceAddress(const QStringList& directory, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : directory)
        if (line.startsWith(prefix, Qt::CaseInsensitive)) return line.mid(prefix.size());
    return {};
}

bool hasService(const QStringList& directory, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : directory)
        if (line.startsWith(prefix, Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace OnlineXml
