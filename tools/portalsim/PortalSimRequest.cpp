/*
 * Parses one HTTP request received by the portal simulator and records every deviation from strict
 * HTTP, MIME and SOAP framing in errors instead of stopping at the first. parseHead splits the
 * request line and header lines and checks Content-Length, which the caller then uses to cut the
 * body. parseBody picks either the whole text/xml body or the root part of a multipart/related
 * body as the envelope, decoding each part's transfer encoding on the way, and parseEnvelope
 * collects the children of soap:Body. Shared helpers keep header lookups case-insensitive and
 * check token characters the same way in both header blocks.
 */
#include "portalsim/PortalSimRequest.h"

#include <QXmlStreamReader>

namespace {
// Both the root Envelope and Body must carry exactly this namespace URI; the prefix does not
// matter because QXmlStreamReader resolves it.
const QString kSoapNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// A token character is a printable ASCII byte other than a space and the listed separators; bytes
// above 126, including every non-ASCII byte once cast to unsigned, are rejected.
bool isTokenChar(char c) {
    static const QByteArray specials("()<>@,;:\\\"/[]?={} \t");
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !specials.contains(c);
}

// An empty name is not a token, so a header line starting with a colon fails.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// The first header with a matching name wins, compared without case; a missing header and one sent
// with an empty value both give an empty result.
QByteArray findHeader(const PortalSimHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// "type/subtype; name=value; ..." with token names and token or quoted
// values. Like the portal, an unquoted value may hold the characters < @ >
// (seen in a start parameter of single-part requests).
struct ParsedType {
    // Lower-cased type/subtype; parameter names keep their case and are looked up without case, a
    // duplicate name returning its first value.
    QByteArray mediaType;
    QList<QPair<QByteArray, QByteArray>> parameters;
    QByteArray parameter(const QByteArray& name) const {
        for (const auto& [key, value] : parameters)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
};

// Walks the value with one index shared by the lambdas; what prefixes each error so a request's
// Content-Type can be told from a part's. It stops at the first structural error and returns what
// it has, so text/xml; ; yields media type text/xml with no parameters.
ParsedType parseType(const QByteArray& value, const QString& what, QStringList& errors) {
    ParsedType parsed;
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < value.size() && (value.at(i) == ' ' || value.at(i) == '\t'))
            ++i;
    };
    auto readToken = [&] {
        const qsizetype start = i;
        while (i < value.size() && isTokenChar(value.at(i)))
            ++i;
        return value.mid(start, i - start);
    };
    skipBlanks();
    const QByteArray type = readToken();
    // A value without a slash, such as xml, gives no media type at all, so every comparison
    // against text/xml or multipart/related fails.
    if (i >= value.size() || value.at(i) != '/') {
        errors << what + QStringLiteral(": no media type in \"%1\"").arg(QString::fromLatin1(value));
        return parsed;
    }
    ++i;
    const QByteArray subtype = readToken();
    // An empty side is reported but parsing goes on, so /xml still yields the media type /xml.
    if (type.isEmpty() || subtype.isEmpty()) errors << what + QStringLiteral(": bad media type");
    parsed.mediaType = (type + '/' + subtype).toLower();
    skipBlanks();
    while (i < value.size()) {
        if (value.at(i) != ';') {
            errors << what + QStringLiteral(": junk after parameter at %1").arg(i);
            return parsed;
        }
        ++i;
        skipBlanks();
        const QByteArray name = readToken();
        if (name.isEmpty() || i >= value.size() || value.at(i) != '=') {
            errors << what + QStringLiteral(": bad parameter name at %1").arg(i);
            return parsed;
        }
        ++i;
        QByteArray paramValue;
        // Inside quotes a backslash keeps the next byte as is, so the quoted text a\"b yields a"b;
        // a missing closing quote is reported but the collected text is kept.
        if (i < value.size() && value.at(i) == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                const char c = value.at(i++);
                if (c == '\\' && i < value.size()) {
                    paramValue += value.at(i++);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    paramValue += c;
                }
            }
            if (!closed) errors << what + QStringLiteral(": unterminated quoted value");
        } else {
            // Unquoted values stop at a semicolon, blank, quote or control byte but, unlike
            // tokens, accept the other separators, so start=<root@x> yields <root@x>.
            const qsizetype start = i;
            while (i < value.size() && value.at(i) != ';' && value.at(i) != ' ' && value.at(i) != '"' &&
                   value.at(i) != '\t' && static_cast<unsigned char>(value.at(i)) > 32)
                ++i;
            paramValue = value.mid(start, i - start);
            if (paramValue.isEmpty())
                errors << what + QStringLiteral(": empty value of %1").arg(QString::fromLatin1(name));
        }
        // Parameters keep the order sent, and a repeated name is appended again.
        parsed.parameters.append({name, paramValue});
        skipBlanks();
    }
    return parsed;
}

// Maps 0-9 and A-F to 0..15; any other byte gives -1, which the quoted-printable decoder reports
// as a bad escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1; // lower case is not allowed for an encoder (RFC 2045 6.7 (1))
}

// Header block of a MIME part: CR LF line ends, "Name: value", no folding needed.
bool parsePartHeaders(const QByteArray& block, PortalSimHeaders& headers, QStringList& errors, int index) {
    // The block handed in ends with the CR LF of its last header, so splitting on LF leaves one
    // empty tail that is dropped and every other line must still end in CR. Parsing stops at the
    // first bad line, leaving the headers read so far in place; index only labels the messages.
    QList<QByteArray> lines = block.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (const QByteArray& raw : lines) {
        if (!raw.endsWith('\r')) {
            errors << QStringLiteral("part %1: header line without CR LF").arg(index);
            return false;
        }
        const QByteArray line = raw.chopped(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            errors << QStringLiteral("part %1: bad header line \"%2\"")
                          .arg(index)
                          .arg(QString::fromLatin1(line));
            return false;
        }
        // The value is trimmed of surrounding whitespace; the name is stored as sent.
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}
} // namespace

QByteArray PortalSimPart::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

QByteArray PortalSimRequest::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

// Counts repeats too, which parseHead uses to flag several Host or Content-Length lines.
int PortalSimRequest::headerCount(const QByteArray& name) const {
    int count = 0;
    for (const auto& pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) ++count;
    return count;
}

// Exact, case-sensitive match on the local name; the first of repeated elements wins, and a
// missing element gives an empty string just like an empty one.
QString PortalSimRequest::element(const QString& name) const {
    for (const auto& [key, value] : elements)
        if (key == name) return value;
    return {};
}

bool PortalSimRequest::parseHead(const QByteArray& head) {
    // The final CR LF leaves an empty tail that is dropped, and every remaining line is checked
    // for its CR before any line is parsed.
    QList<QByteArray> lines = head.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].endsWith('\r')) {
            errors << QStringLiteral("line %1 of the header block does not end with CR LF").arg(i + 1);
            return false;
        }
        lines[i].chop(1);
    }
    // The request line needs exactly three space-separated fields; a double space or a space
    // inside the target gives more and fails.
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty()) {
        errors << QStringLiteral("bad request line \"%1\"").arg(QString::fromLatin1(lines.value(0)));
        return false;
    }
    method = requestLine[0];
    target = requestLine[1];
    version = requestLine[2];
    // A wrong version is only recorded and parsing continues; false is returned only where framing
    // itself breaks.
    if (version != "HTTP/1.1")
        errors << QStringLiteral("version %1 instead of HTTP/1.1").arg(QString::fromLatin1(version));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // A continuation line starting with a blank is refused outright rather than joined to the
        // header above it.
        if (line.startsWith(' ') || line.startsWith('\t')) {
            errors << QStringLiteral("folded header line \"%1\"").arg(QString::fromLatin1(line));
            return false;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            errors << QStringLiteral("bad header line \"%1\"").arg(QString::fromLatin1(line));
            return false;
        }
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // A missing or repeated Host is only reported, while a repeated Content-Length returns false
    // because the body length would be ambiguous.
    if (headerCount("Host") != 1) errors << QStringLiteral("%1 Host headers").arg(headerCount("Host"));
    if (headerCount("Content-Length") > 1) {
        errors << QStringLiteral("more than one Content-Length");
        return false;
    }
    // Any Transfer-Encoding ends parsing, even beside a Content-Length, since bodies are read only
    // by Content-Length.
    if (!header("Transfer-Encoding").isEmpty()) {
        errors << QStringLiteral("Transfer-Encoding is not accepted here");
        return false;
    }
    // A GET without Content-Length counts as 0; every other method needs a valid one.
    if (contentLength() < 0) {
        errors << QStringLiteral("bad or missing Content-Length");
        return false;
    }
    // Origin form "/path" or, through a proxy, absolute form "http://host/path".
    QByteArray path = target;
    if (path.startsWith("http://")) {
        const qsizetype slash = path.indexOf('/', 7);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    if (!path.startsWith('/'))
        errors << QStringLiteral("bad request target \"%1\"").arg(QString::fromLatin1(target));
    // The operation is the text after the last slash, so /axis/services/SubmitMessage gives
    // SubmitMessage and a target ending in a slash gives an empty operation.
    operation = QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
    return true;
}

// Only plain decimal digits are valid: a sign or a blank inside makes it -1 even where toLongLong
// would accept it, and a number too large for qint64 fails ok. An empty value outside GET also
// gives -1.
qint64 PortalSimRequest::contentLength() const {
    const QByteArray value = header("Content-Length");
    if (method == "GET" && value.isEmpty()) return 0;
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    for (char c : value)
        if (c < '0' || c > '9') return -1;
    return ok && length >= 0 ? length : -1;
}

// Splits on LF and treats each piece alone: every piece but the last must end in CR, whose CR LF
// is dropped and added back unless the line ends in a soft break. Problems are collected per line
// and decoding goes on where it can, so one call reports every bad line.
QByteArray PortalSimRequest::decodeQuotedPrintableStrict(const QByteArray& encoded, QStringList& errors) {
    QByteArray out;
    out.reserve(encoded.size());
    const QList<QByteArray> lines = encoded.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        const bool last = n == lines.size() - 1;
        if (!last) {
            if (!line.endsWith('\r')) {
                // A bare-LF line is reported and skipped entirely, so its text is missing from the
                // output.
                errors << QStringLiteral("QP line %1: bare LF").arg(n + 1);
                continue;
            }
            line.chop(1);
        }
        // The length is taken without the CR LF but with any soft-break =, so a 76-character line
        // including that = passes.
        if (line.size() > 76)
            errors << QStringLiteral("QP line %1: %2 characters").arg(n + 1).arg(line.size());
        if (line.endsWith(' ') || line.endsWith('\t'))
            errors << QStringLiteral("QP line %1: trailing blank").arg(n + 1);
        const bool soft = line.endsWith('='); // an escape always ends in a hex digit
        // For example A=3D= is a soft break after A=3D and decodes to A= with nothing appended.
        if (soft) line.chop(1);
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line.at(i));
            if (c == '=') {
                // An escape needs two more bytes on the line; after a short or bad escape the rest
                // of that line is dropped.
                if (i + 2 >= line.size()) {
                    errors << QStringLiteral("QP line %1: incomplete escape").arg(n + 1);
                    break;
                }
                const int h = hexDigit(line.at(i + 1));
                const int l = hexDigit(line.at(i + 2));
                if (h < 0 || l < 0) {
                    errors << QStringLiteral("QP line %1: bad escape").arg(n + 1);
                    break;
                }
                // Two hex digits give one byte, e.g. =C3 gives 12 * 16 + 3 = 195.
                out += static_cast<char>(h * 16 + l);
                i += 2;
            } else if (c == ' ' || c == '\t' || (c >= 33 && c <= 126)) {
                out += static_cast<char>(c);
            } else {
                errors << QStringLiteral("QP line %1: literal byte %2").arg(n + 1).arg(c);
                out += static_cast<char>(c);
            }
        }
        // Hard breaks come back as CR LF and nothing follows the last piece, so abc followed by CR
        // LF splits into abc with CR and an empty tail and decodes to abc with its CR LF.
        if (!soft && !last) out += "\r\n";
    }
    return out;
}

namespace {
// Reads the envelope with QXmlStreamReader: the first start element must be soap:Envelope,
// elements outside Body such as a SOAP Header are skipped, and each start element inside soap:Body
// is stored as a name and text pair. readElementText consumes the element up to its end tag and
// raises a reader error on a nested element, which ends the scan.
void parseEnvelope(PortalSimRequest& request) {
    QXmlStreamReader xml(request.envelope);
    bool inBody = false;
    bool sawEnvelope = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (!sawEnvelope) {
                sawEnvelope = true;
                if (xml.name() != QLatin1String("Envelope") || xml.namespaceUri() != kSoapNs)
                    request.errors << QStringLiteral("envelope: root element is not soap:Envelope");
            } else if (!inBody && xml.name() == QLatin1String("Body") && xml.namespaceUri() == kSoapNs) {
                inBody = true;
            } else if (inBody) {
                const QString name = xml.name().toString();
                request.elements.append(
                    {name, xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement)});
            }
        } else if (xml.isEndElement() && inBody && xml.name() == QLatin1String("Body")) {
            inBody = false;
        }
    }
    // A reader error is reported before the empty check; the line number refers to the decoded
    // envelope, not the HTTP body.
    if (xml.hasError())
        request.errors
            << QStringLiteral("envelope: %1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
    else if (!sawEnvelope)
        request.errors << QStringLiteral("envelope: empty");
}

// Cuts the body at each CR LF followed by --boundary, so a delimiter counts only at the start of a
// line; each part needs a header block ended by a blank line. Parts are appended as they are
// parsed, so those read before a failing part stay in request.parts.
void parseMultipart(PortalSimRequest& request, const QByteArray& boundary) {
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = request.body;
    if (!body.startsWith(delimiter + "\r\n")) {
        request.errors << QStringLiteral("multipart: body does not start with the boundary line");
        return;
    }
    const QByteArray separator = "\r\n" + delimiter;
    // pos starts after the first delimiter line; boundary B gives --B plus CR LF, so pos is 5.
    qsizetype pos = delimiter.size() + 2;
    for (int index = 1;; ++index) {
        const qsizetype next = body.indexOf(separator, pos);
        if (next < 0) {
            request.errors << QStringLiteral("multipart: no closing delimiter");
            return;
        }
        const QByteArray whole = body.mid(pos, next - pos);
        PortalSimPart part;
        const qsizetype blank = whole.indexOf("\r\n\r\n");
        if (blank < 0) {
            request.errors << QStringLiteral("part %1: no blank line after the headers").arg(index);
            return;
        }
        // The header block is passed with the CR LF of its last line, as parsePartHeaders expects;
        // the content starts after the four bytes of the blank line.
        if (!parsePartHeaders(whole.left(blank + 2), part.headers, request.errors, index)) return;
        part.raw = whole.mid(blank + 4);
        // Encodings compare without case; a missing header is treated like 8bit and the raw bytes
        // are used.
        const QByteArray encoding = part.header("Content-Transfer-Encoding").toLower();
        if (encoding == "quoted-printable") {
            QStringList qpErrors;
            part.decoded = PortalSimRequest::decodeQuotedPrintableStrict(part.raw, qpErrors);
            for (const QString& e : qpErrors)
                request.errors << QStringLiteral("part %1: ").arg(index) + e;
        } else if (encoding == "8bit" || encoding == "7bit" || encoding == "binary" || encoding.isEmpty()) {
            part.decoded = part.raw;
        } else if (encoding == "base64") {
            // fromBase64 is lenient, so base64 content is not checked the way quoted-printable
            // content is.
            part.decoded = QByteArray::fromBase64(part.raw);
        } else {
            request.errors << QStringLiteral("part %1: unknown transfer encoding").arg(index);
        }
        // A part's Content-Type is checked only for syntax; its media type is compared with
        // nothing.
        if (part.header("Content-Type").isEmpty())
            request.errors << QStringLiteral("part %1: no Content-Type").arg(index);
        else
            parseType(part.header("Content-Type"), QStringLiteral("part %1 Content-Type").arg(index),
                      request.errors);
        request.parts.append(part);
        pos = next + separator.size();
        // After a delimiter, -- marks the close and only an optional final CR LF may follow;
        // otherwise CR LF must begin the next part, so --B-- ends the body and --B with CR LF
        // continues it.
        if (body.mid(pos, 2) == "--") {
            const QByteArray rest = body.mid(pos + 2);
            if (!rest.isEmpty() && rest != "\r\n")
                request.errors << QStringLiteral("multipart: data after the closing delimiter");
            return;
        }
        if (body.mid(pos, 2) != "\r\n") {
            request.errors << QStringLiteral("multipart: junk after a delimiter");
            return;
        }
        pos += 2;
    }
}
} // namespace

// Expects parseHead to have run and body to be set; errors are only added, never cleared. Only a
// POST with text/xml or multipart/related reaches parseEnvelope.
void PortalSimRequest::parseBody() {
    if (method != "POST") {
        errors << QStringLiteral("method %1 instead of POST").arg(QString::fromLatin1(method));
        return;
    }
    const QByteArray contentType = header("Content-Type");
    if (contentType.isEmpty()) {
        errors << QStringLiteral("no Content-Type");
        return;
    }
    const ParsedType type = parseType(contentType, QStringLiteral("Content-Type"), errors);
    if (type.mediaType == "multipart/related") {
        const QByteArray boundary = type.parameter("boundary");
        // A boundary must have 1 to 70 characters.
        if (boundary.isEmpty() || boundary.size() > 70) {
            errors << QStringLiteral("multipart: bad boundary");
            return;
        }
        parseMultipart(*this, boundary);
        // With no parts the envelope stays empty and only the errors of parseMultipart remain.
        if (parts.isEmpty()) return;
        // The root part is the one the start parameter names.
        const QByteArray start = type.parameter("start");
        qsizetype root = -1;
        // Content-ID values are compared byte for byte with start, angle brackets included, and
        // the last matching part wins.
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (parts[i].header("Content-ID") == start) root = i;
        if (start.isEmpty() || root < 0) {
            errors << QStringLiteral("multipart: start does not name a part");
            // Without a match the first part is used as root so the envelope checks still run.
            root = 0;
        }
        if (type.parameter("type") != "text/xml")
            errors << QStringLiteral("multipart: type parameter is not text/xml");
        envelope = parts[root].decoded;
    } else if (type.mediaType == "text/xml") {
        envelope = body;
    } else {
        errors << QStringLiteral("unexpected media type %1").arg(QString::fromLatin1(type.mediaType));
        return;
    }
    parseEnvelope(*this);
}
