#pragma once

#include <QByteArray>

// Quoted-printable content transfer encoding (RFC 2045, 6.7) for text bytes
// in any single-byte code page. encode() keeps every byte recoverable:
// CR LF pairs become hard line breaks, lone CR or LF, '=', control bytes and
// bytes above 126 are written as =XX, space and tab before a line break or
// at the very end are written as =20/=09, and lines are broken with soft
// breaks so that no encoded line exceeds 76 characters.
class QuotedPrintable {
public:
    static constexpr int kMaxLineLength = 76;

    static QByteArray encode(const QByteArray& data);
    // The same encoding appended to `out`, without an intermediate copy.
    static void appendEncoded(QByteArray& out, const QByteArray& data);
    // The most characters the encoding of `size` bytes can take.
    static qsizetype maxEncodedSize(qsizetype size);
    // Lenient decoder for what peers send: soft breaks ("=" at the end of a
    // line, also with transport padding after it), =XX in either case,
    // trailing blanks of encoded lines dropped; a malformed "=" is kept as is.
    // Line ends (CR LF or a bare LF) are kept as they were sent.
    static QByteArray decode(const QByteArray& encoded);
};
