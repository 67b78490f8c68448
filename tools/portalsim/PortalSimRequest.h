#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

using PortalSimHeaders = QList<QPair<QByteArray, QByteArray>>;

// One MIME part of a multipart request as the simulator received it.
struct PortalSimPart {
    PortalSimHeaders headers; // in the order sent
    QByteArray raw;           // content as sent
    QByteArray decoded;       // after the part's transfer encoding

    QByteArray header(const QByteArray& name) const;
};

// One HTTP request as the portal simulator parsed it. The parser is strict on
// purpose: whatever a conforming receiver would reject is listed in errors,
// so tests prove the client's requests are well-formed, not just accepted.
struct PortalSimRequest {
    int connectionId = 0; // TCP connection it came on, numbered from 1
    QByteArray method;
    QByteArray target;
    QByteArray version;
    PortalSimHeaders headers;                // in the order sent, names as sent
    QByteArray body;                         // exactly the Content-Length bytes received
    QString operation;                       // last segment of the target's path
    QList<PortalSimPart> parts;              // multipart/related requests only
    QByteArray envelope;                     // the SOAP envelope (whole body or root part)
    QList<QPair<QString, QString>> elements; // children of soap:Body, in order, text unescaped
    QStringList errors;

    QByteArray header(const QByteArray& name) const; // case-insensitive, empty when missing
    int headerCount(const QByteArray& name) const;
    QString element(const QString& name) const;

    // Parses the request line and header lines (each with its CR LF, without the blank line).
    // Returns false when the framing itself is broken (the connection is then closed).
    bool parseHead(const QByteArray& head);
    // Content-Length of a parsed head; -1 when it is invalid.
    qint64 contentLength() const;
    // Parses body, parts and envelope; adds to errors.
    void parseBody();

    // Strict quoted-printable check and decoding (RFC 2045 6.7): line length,
    // allowed characters, =XX in upper case, no trailing blanks.
    static QByteArray decodeQuotedPrintableStrict(const QByteArray& encoded, QStringList& errors);
};
