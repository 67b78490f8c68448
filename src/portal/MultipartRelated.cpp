/*
 * Builds the HTTP Content-Type and body of a multipart/related request: a root part holding the
 * envelope as 8bit UTF-8 XML, then the message file as a quoted-printable attachment named after
 * the message id, then the closing delimiter. The caller passes the boundary or newBoundary makes
 * one. The Content-Type carries the boundary unquoted and names the root part's Content-ID as its
 * start.
 */
#include "portal/MultipartRelated.h"

#include "portal/QuotedPrintable.h"

#include <QRandomGenerator>

QString MultipartRelated::messageFileName(qint32 messageId) {
    // "%.8d" pads the id with zeros to eight digits: 42 gives "NCCD_00000042.xml", while a longer
    // id keeps all its digits.
    return QString::asprintf("NCCD_%.8d.xml", messageId);
}

QByteArray MultipartRelated::newBoundary() {
    QByteArray random(16, Qt::Uninitialized);
    for (char& c : random)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    // Sixteen random bytes in hex give 32 characters from 0-9 and a-f after the prefix, so the
    // boundary never needs quoting.
    return "MIMEBoundary_" + random.toHex();
}

MultipartRelated::Message MultipartRelated::build(const QString& envelope, const QString& rootContentId,
                                                  qint32 messageId, const QByteArray& messageData,
                                                  const QByteArray& boundary) {
    const QByteArray rootId = rootContentId.toUtf8();
    const QByteArray fileName = messageFileName(messageId).toLatin1();
    const QByteArray delimiter = "--" + boundary;

    Message message;
    message.contentType = "multipart/related; boundary=" + boundary +
                          "; charset=utf-8; type=\"text/xml\"; start=\"" + rootId + "\"";

    QByteArray& body = message.body;
    const QByteArray envelopeBytes = envelope.toUtf8();
    // One allocation for the whole body: the headers, the envelope and the
    // encoded message at its longest.
    body.reserve(1024 + envelopeBytes.size() + QuotedPrintable::maxEncodedSize(messageData.size()));
    body += delimiter + "\r\n";
    body += "Content-Type: text/xml; charset=UTF-8\r\n";
    body += "Content-ID: " + rootId + "\r\n";
    body += "Content-Transfer-Encoding: 8bit\r\n";
    body += "\r\n";
    body += envelopeBytes;
    // The CR LF before a delimiter belongs to the delimiter, not to the part.
    body += "\r\n" + delimiter + "\r\n";
    // The attachment is labelled Cp1251, but its bytes are encoded exactly as passed and are not
    // converted.
    body += "Content-Type: text/xml; charset=Cp1251; name=" + fileName + "\r\n";
    body += "Content-ID: <" + fileName + ">\r\n";
    body += "Content-Transfer-Encoding: quoted-printable\r\n";
    body += "Content-Disposition: attachment; name=\"" + fileName + "\"; filename=\"" + fileName + "\"\r\n";
    body += "\r\n";
    QuotedPrintable::appendEncoded(body, messageData);
    // The closing delimiter "--boundary--" ends the body.
    body += "\r\n" + delimiter + "--\r\n";
    return message;
}
