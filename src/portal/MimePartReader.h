#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Reads MIME structures of portal answers (RFC 2045/2046): header field
// parameters, the body parts between boundary delimiters, and part bodies by
// their transfer encoding.
class MimePartReader {
public:
    struct Part {
        QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values unfolded and trimmed
        QByteArray body;                              // raw, still transfer-encoded

        QByteArray header(const QByteArray& name) const; // case-insensitive; empty when missing
        QByteArray decodedBody() const;                  // by Content-Transfer-Encoding
        // Media type "text" or "multipart" and not a Content-Disposition "attachment".
        bool isTextPart() const;
        QString decodedText() const; // decodedBody in the part's charset (UTF-8 when none)
    };

    enum class Start {
        Opening,  // "--boundary" found first: parts follow
        Closing,  // "--boundary--" found first: no parts
        NotFound, // neither line in the whole body
    };

    struct Result {
        Start start = Start::NotFound;
        QList<Part> parts;
    };

    // Scans the body line by line (a line ends at CR, an LF right after it
    // belongs to the line end) for the opening or closing delimiter line and,
    // after an opening line, reads the parts up to the closing delimiter or
    // the end of the body.
    static Result read(const QByteArray& body, const QByteArray& boundary);

    // The first `maxChars` characters of `bytes` decoded as decodeCharset()
    // decodes them, and in `fullChars` how many the whole text has, decoded
    // piece by piece: a long answer is never held as one string for a log
    // line that shows its beginning.
    static QString decodeCharsetHead(const QByteArray& bytes, const QByteArray& charset, qsizetype maxChars,
                                     qsizetype& fullChars);

    // "type/subtype" of a Content-Type value, lower case; empty for an empty value.
    static QByteArray mediaType(const QByteArray& headerValue);
    // A parameter of a header value such as Content-Type (name case-insensitive,
    // quoted values unquoted); empty when missing.
    static QByteArray parameter(const QByteArray& headerValue, const QByteArray& name);
    static QByteArray decodeTransfer(const QByteArray& body, const QByteArray& transferEncoding);
    // Whether decodeCharset() reads `bytes` as the Latin-1 reading of them:
    // ASCII only, in a character set that keeps ASCII as it is. Such text
    // needs no decoder.
    static bool plainAscii(const QByteArray& bytes, const QByteArray& charset);
    // Bytes as text in the named character set; UTF-8 when none is named or it is unknown.
    static QString decodeCharset(const QByteArray& bytes, const QByteArray& charset);
};
