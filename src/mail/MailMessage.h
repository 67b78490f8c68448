#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The test message of the mail connection test: a MIME message of type
// multipart/mixed with one text/plain part in windows-1251, base64 encoded;
// header texts beyond ASCII as base64 encoded words in windows-1251.
struct MailTestMessage {
    QString from;      // From and Reply-To: the organisation's mailbox
    QString to;        // the test recipient
    QString subject;
    QStringList lines; // the text, one entry a line
    QDateTime date;    // the Date header
    QByteArray boundary;  // generated when empty
    QByteArray messageId; // "<...>", generated when empty

    // The four lines of the test: the time of the test, then the
    // organisation's code, name and address.
    static QStringList testLines(const QDateTime& now, const QString& code, const QString& name,
                                 const QString& address);
    // "ZQ Connect " + version + " Тест пошти".
    static QString testSubject(const QString& version);

    // The message as sent (CRLF line ends).
    QByteArray build() const;
};

namespace MailEncoding {
// The text in windows-1251 (characters it lacks become "?").
QByteArray windows1251(const QString& text);
// A header value: as is when it is printable ASCII, else base64 encoded
// words in windows-1251 ("=?windows-1251?B?...?="), each at most 75
// characters long, folded onto continuation lines.
QByteArray headerValue(const QString& text);
// Base64 in lines of 76 characters, each ended by CRLF.
QByteArray base64Lines(const QByteArray& data);
} // namespace MailEncoding
