/*
 * Splits a multipart body at its boundary into parts, each parsed into headers (with continuation
 * lines folded in) and a raw body, and decodes a part's transfer encoding and charset into text.
 * read() first scans the preamble for the opening delimiter, where only CR ends a line, then cuts
 * parts at each delimiter line, where LF also ends one, and hands each slice to parsePart().
 * Header values are split at unquoted semicolons, and mediaType() and parameter() both build on
 * that split. decodeCharsetHead() returns a bounded prefix of the text plus its full length in
 * characters.
 */
#include "portal/MimePartReader.h"

#include "portal/QuotedPrintable.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Blanks are spaces and tabs only; stripping them lets a delimiter line followed by padding still
// match.
QByteArray withoutTrailingBlanks(QByteArray line) {
    while (!line.isEmpty() && isBlank(line.back()))
        line.chop(1);
    return line;
}

// Splits "value; a=1; b=\"x;y\"" at the semicolons outside quotes.
QList<QByteArray> splitParameters(const QByteArray& value) {
    QList<QByteArray> items;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // Inside quotes a backslash stays together with the character after it, so an escaped
        // quote does not end the quoted run; unquote() resolves the escape later.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            items.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    // The last item is always appended, so an empty value gives one empty item and "a;" gives "a"
    // and an empty item.
    items.append(current.trimmed());
    return items;
}

QByteArray unquote(const QByteArray& value) {
    // Only a value with a quote at both ends is changed; for example "a\"b" in quotes becomes a"b,
    // while a backslash just before the closing quote is kept.
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) return value;
    QByteArray out;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        char c = value.at(i);
        if (c == '\\' && i + 1 < value.size() - 1) c = value.at(++i);
        out += c;
    }
    return out;
}

struct Line {
    qsizetype start;
    qsizetype end;  // content end (before the line break)
    qsizetype next; // start of the following line
};

// The line starting at pos; a line ends at CR, CR LF or LF (the lenient
// reading for the inside of parts).
Line lineAt(const QByteArray& data, qsizetype pos, bool lfEndsLine) {
    // With lfEndsLine false only CR or CR LF ends a line, and a bare LF stays part of the line's
    // content.
    qsizetype i = pos;
    while (i < data.size() && data.at(i) != '\r' && !(lfEndsLine && data.at(i) == '\n'))
        ++i;
    // At the end of data, end and next both equal data.size(), which stops the callers' loops.
    Line line{pos, i, i};
    if (i < data.size()) {
        line.next = i + 1;
        if (data.at(i) == '\r' && line.next < data.size() && data.at(line.next) == '\n') ++line.next;
    }
    return line;
}

MimePartReader::Part parsePart(const QByteArray& data) {
    MimePartReader::Part part;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const Line line = lineAt(data, pos, true);
        const QByteArray text = data.mid(line.start, line.end - line.start);
        pos = line.next;
        // The first empty or blanks-only line ends the headers; everything from the following line
        // on is the body, untouched.
        if (text.trimmed().isEmpty()) {
            part.body = data.mid(pos);
            return part;
        }
        // A line starting with a space or tab continues the previous header, trimmed and joined
        // with one space; before any header it is read as an ordinary line.
        if (isBlank(text.front()) && !part.headers.isEmpty()) {
            part.headers.last().second += ' ' + text.trimmed();
            continue;
        }
        const qsizetype colon = text.indexOf(':');
        // A line without a colon, or with the colon first (an empty name), is dropped.
        if (colon > 0) part.headers.append({text.left(colon).trimmed(), text.mid(colon + 1).trimmed()});
    }
    // Headers up to the end: a part without body.
    return part;
}
} // namespace

QByteArray MimePartReader::Part::header(const QByteArray& name) const {
    // The first header of that name wins, compared without case; a missing header gives an empty
    // array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QByteArray MimePartReader::Part::decodedBody() const {
    return decodeTransfer(body, header("Content-Transfer-Encoding"));
}

bool MimePartReader::Part::isTextPart() const {
    const QByteArray contentType = header("Content-Type");
    // A part without Content-Type is text/plain (RFC 2045, 5.2).
    const QByteArray type = contentType.isEmpty() ? QByteArray("text/plain") : mediaType(contentType);
    const QByteArray topLevel = type.left(type.indexOf('/'));
    // Only text and multipart media types count, and even those do not when the disposition is
    // attachment; for example "text/html; charset=utf-8" with no disposition is a text part.
    if (topLevel != "text" && topLevel != "multipart") return false;
    const QByteArray disposition = splitParameters(header("Content-Disposition")).value(0).toLower();
    return disposition != "attachment";
}

QString MimePartReader::Part::decodedText() const {
    return decodeCharset(decodedBody(), parameter(header("Content-Type"), "charset"));
}

QByteArray MimePartReader::mediaType(const QByteArray& headerValue) {
    return splitParameters(headerValue).value(0).toLower();
}

QByteArray MimePartReader::parameter(const QByteArray& headerValue, const QByteArray& name) {
    const QList<QByteArray> items = splitParameters(headerValue);
    // Item 0 is the media type, so parameters start at 1; an item with nothing before '=' is
    // skipped, and the first matching name wins.
    for (qsizetype i = 1; i < items.size(); ++i) {
        const qsizetype eq = items.at(i).indexOf('=');
        if (eq <= 0) continue;
        if (items.at(i).left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return unquote(items.at(i).mid(eq + 1).trimmed());
    }
    return {};
}

QByteArray MimePartReader::decodeTransfer(const QByteArray& body, const QByteArray& transferEncoding) {
    const QByteArray encoding = transferEncoding.trimmed().toLower();
    if (encoding == "base64")
        return QByteArray::fromBase64(body); // characters outside the alphabet (line breaks) are skipped
    if (encoding == "quoted-printable") return QuotedPrintable::decode(body);
    return body; // 7bit, 8bit, binary and anything unknown
}

QString MimePartReader::decodeCharset(const QByteArray& bytes, const QByteArray& charset) {
    const QByteArray name = charset.trimmed();
    // An empty charset name, or one the decoder does not know, falls back to UTF-8.
    if (!name.isEmpty()) {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

bool MimePartReader::plainAscii(const QByteArray& bytes, const QByteArray& charset) {
    // The names an answer's charset is given by that read ASCII as ASCII (an
    // unknown name reads as UTF-8, which does too); UTF-16 and the like do not.
    static const char* const kAsciiKeeping[] = {
        "utf-8",  "utf8",         "us-ascii",     "ascii",  "iso-8859-1", "iso-8859-5", "iso-8859-15",
        "latin1", "windows-1251", "windows-1252", "cp1251", "cp1252",     "koi8-r",     "koi8-u"};
    const QByteArray name = charset.trimmed();
    // An empty charset counts as keeping ASCII; a named one must be on the list, otherwise the
    // answer is false even for pure ASCII bytes.
    if (!name.isEmpty() &&
        std::none_of(std::begin(kAsciiKeeping), std::end(kAsciiKeeping),
                     [&name](const char* known) { return name.compare(known, Qt::CaseInsensitive) == 0; }))
        return false;
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QString MimePartReader::decodeCharsetHead(const QByteArray& bytes, const QByteArray& charset,
                                          qsizetype maxChars, qsizetype& fullChars) {
    // Each ASCII byte is one character, so the full length is the byte count, and Latin-1 of the
    // first maxChars bytes equals the decoded head.
    if (plainAscii(bytes, charset)) {
        fullChars = bytes.size();
        return QString::fromLatin1(QByteArrayView(bytes).first(qMin(maxChars, bytes.size())));
    }
    const QByteArray name = charset.trimmed();
    // As decodeCharset(): a named charset through its decoder, else UTF-8 as
    // QString::fromUtf8 reads it (a byte order mark kept).
    QStringDecoder decoder = name.isEmpty() ? QStringDecoder() : QStringDecoder(name.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    constexpr qsizetype kPiece = 64 * 1024;
    QString head;
    fullChars = 0;
    // One decoder runs over all pieces, so a multibyte sequence cut at a piece edge is completed
    // by the next piece. For example, with maxChars 100 and pieces of 70 and 70 characters, the
    // head keeps 70 and then 30, while fullChars becomes 140.
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const QString piece =
            decoder.decode(QByteArrayView(bytes).sliced(at, qMin(kPiece, bytes.size() - at)));
        fullChars += piece.size();
        if (head.size() < maxChars) head += piece.left(maxChars - head.size());
    }
    return head;
}

MimePartReader::Result MimePartReader::read(const QByteArray& body, const QByteArray& boundary) {
    Result result;
    // Without a boundary no delimiter can match: the result keeps its default start and has no
    // parts.
    if (boundary.isEmpty()) return result;
    const QByteArray opening = "--" + boundary;
    const QByteArray closing = opening + "--";

    qsizetype pos = 0;
    bool found = false;
    // If a closing delimiter appears before any opening one, the read ends with no parts.
    while (pos < body.size()) {
        const Line line = lineAt(body, pos, false);
        const QByteArray text = withoutTrailingBlanks(body.mid(line.start, line.end - line.start));
        pos = line.next;
        if (text == closing) {
            result.start = Start::Closing;
            return result;
        }
        if (text == opening) {
            found = true;
            break;
        }
    }
    if (!found) return result;
    result.start = Start::Opening;

    // Parts: the line break before a delimiter line belongs to the delimiter.
    qsizetype partStart = pos;
    qsizetype contentEnd = pos; // end of the last content line seen in the current part
    // contentEnd is the end of the last non-delimiter line without its line break, so the break
    // before a delimiter is left out of the part; for example "A\r\n--b" gives the part "A".
    while (pos < body.size()) {
        const Line line = lineAt(body, pos, true);
        const QByteArray text = withoutTrailingBlanks(body.mid(line.start, line.end - line.start));
        if (text == opening || text == closing) {
            result.parts.append(parsePart(body.mid(partStart, contentEnd - partStart)));
            if (text == closing) return result;
            // The next part begins after the delimiter line's own line break.
            partStart = line.next;
            contentEnd = line.next;
        } else {
            contentEnd = line.end;
        }
        pos = line.next;
    }
    // No closing delimiter: the last part runs to the end of the body.
    if (partStart < body.size()) result.parts.append(parsePart(body.mid(partStart)));
    return result;
}
