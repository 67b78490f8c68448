#pragma once

#include <QByteArray>
#include <QString>

// A SOAP-with-attachments request (multipart/related): the envelope as the
// root part and one message file as a quoted-printable attachment.
class MultipartRelated {
public:
    struct Message {
        QByteArray contentType; // the HTTP Content-Type of the whole request
        QByteArray body;
    };

    // "NCCD_" + the id with at least eight digits + ".xml".
    static QString messageFileName(qint32 messageId);
    // A fresh boundary made of token characters only, so it needs no quoting.
    static QByteArray newBoundary();

    static Message build(const QString& envelope, const QString& rootContentId, qint32 messageId,
                         const QByteArray& messageData, const QByteArray& boundary = newBoundary());
};
