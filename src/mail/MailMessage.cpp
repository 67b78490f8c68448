/*
 * Produces the test message as bytes ready for SMTP. build writes the headers and a
 * multipart/mixed body with one base64 text part, supplying a random boundary, a Message-ID and
 * the current time when they are not set. MailEncoding converts text to windows-1251, turns
 * non-ASCII header values into encoded words, and wraps base64 at 76 characters.
 */
#include "mail/MailMessage.h"

#include <QLocale>
#include <QStringEncoder>
#include <QUrl>
#include <QUuid>

namespace MailEncoding {

QByteArray windows1251(const QString& text) {
    QStringEncoder encoder("windows-1251", QStringConverter::Flag::Default);
    return encoder.encode(text);
}

QByteArray headerValue(const QString& text) {
    bool plain = true;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) plain = false;
    if (plain) return text.toLatin1();
    // 75 characters per word: 19 go to "=?windows-1251?B?" and "?=", 56 to
    // base64, which carries 42 bytes. windows-1251 has one byte a character,
    // so a cut never splits one.
    static const QByteArray prefix = "=?windows-1251?B?";
    const QByteArray bytes = windows1251(text);
    QByteArray out;
    // Each 42-byte slice becomes 56 base64 characters. Example: 100 characters give words of 42,
    // 42 and 16 bytes, joined by CRLF and a space so the header continues on the next line.
    for (qsizetype i = 0; i < bytes.size(); i += 42) {
        if (!out.isEmpty()) out += "\r\n ";
        out += prefix + bytes.mid(i, 42).toBase64() + "?=";
    }
    return out;
}

QByteArray base64Lines(const QByteArray& data) {
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // Example: 100 bytes encode to 136 characters, written as one line of 76 and one of 60.
    for (qsizetype i = 0; i < encoded.size(); i += 76) out += encoded.mid(i, 76) + "\r\n";
    return out;
}

} // namespace MailEncoding

namespace {

QByteArray dateHeader(const QDateTime& date) {
    const QLocale c = QLocale::c();
    // The offset is in minutes: 10800 seconds gives 180 and "+0300"; -5400 gives -90 and "-0130".
    const int offset = date.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names in English whatever the user's locale is.
    return (c.toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + zone).toLatin1();
}

QByteArray randomToken() {
    // Id128 gives 32 hex digits with no braces or hyphens.
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

// An address goes into a header as typed, without line breaks.
QByteArray addressHeader(const QString& address) {
    QString a = address.trimmed();
    a.remove(QLatin1Char('\r'));
    a.remove(QLatin1Char('\n'));
    return a.toUtf8();
}

} // namespace

QStringList MailTestMessage::testLines(const QDateTime& now, const QString& code, const QString& name,
                                       const QString& address) {
    return {QStringLiteral("Тестування налагодження пошти ") + now.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
            QStringLiteral("Код: ") + code, QStringLiteral("Назва: ") + name, QStringLiteral("Адреса: ") + address};
}

QString MailTestMessage::testSubject(const QString& version) {
    return QStringLiteral("ZQ Connect ") + version + QStringLiteral(" Тест пошти");
}

QByteArray MailTestMessage::build() const {
    // '_' is not a base64 character, so a generated boundary can never occur inside the encoded
    // text.
    const QByteArray mark = boundary.isEmpty() ? "=_ZQ_" + randomToken() : boundary;
    QByteArray id = messageId;
    if (id.isEmpty()) {
        const QString box = from.trimmed();
        const qsizetype at = box.lastIndexOf(QLatin1Char('@'));
        // The Message-ID takes the mailbox's domain in ASCII form; with no '@' or no usable
        // domain, a fixed local name is used.
        QByteArray domain = at >= 0 ? QUrl::toAce(box.mid(at + 1)) : QByteArray();
        if (domain.isEmpty()) domain = "zqconnect.localhost";
        id = "<" + randomToken() + "@" + domain + ">";
    }
    const QDateTime when = date.isValid() ? date : QDateTime::currentDateTime();
    QByteArray m;
    m += "From: " + addressHeader(from) + "\r\n";
    m += "Reply-To: " + addressHeader(from) + "\r\n";
    m += "To: " + addressHeader(to) + "\r\n";
    m += "Subject: " + MailEncoding::headerValue(subject) + "\r\n";
    m += "Date: " + dateHeader(when) + "\r\n";
    m += "Message-ID: " + id + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + mark + "\"\r\n";
    m += "\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "\r\n--" + mark + "\r\n";
    m += "Content-Type: text/plain; charset=\"windows-1251\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    // The lines are joined with CRLF before encoding, so the decoded text has mail line ends.
    m += MailEncoding::base64Lines(MailEncoding::windows1251(lines.join(QStringLiteral("\r\n"))));
    m += "\r\n--" + mark + "--\r\n";
    return m;
}
