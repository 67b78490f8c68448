/*
 * Builds the requests, the test message and the dialog texts of the mail settings test, and runs a
 * transfer off the window's thread. incomingRequest and outgoingRequest choose ports through a
 * MailPortState they update. MailTestRunner owns one std::thread at a time: start launches it, and
 * the worker posts its outcome back as a queued call. That call joins the worker before emitting
 * finished.
 */
#include "mail/MailConnectionTest.h"

#include <QMetaObject>

namespace MailConnectionTest {

MailRequest incomingRequest(const MailSettings& s, MailPortState& ports) {
    MailRequest r;
    // Any inProtocol other than Pop3 means IMAP.
    r.protocol = s.inProtocol == MailSettings::Pop3 ? MailProtocol::Pop3 : MailProtocol::Imap;
    r.host = s.inHost;
    r.endpoint = ports.resolve(r.protocol, s.inPort, s.inSsl);
    r.user = s.inUser;
    r.password = s.inPassword;
    return r;
}

MailRequest outgoingRequest(const MailSettings& s, MailPortState& ports, const MailTestMessage& message) {
    MailRequest r;
    r.protocol = MailProtocol::Smtp;
    r.host = s.outHost;
    r.endpoint = ports.resolve(MailProtocol::Smtp, s.outPort, s.outSsl);
    r.user = s.outUser;
    r.password = s.outPassword;
    // An empty password means the message is sent without logging in.
    r.authenticate = !s.outPassword.isEmpty();
    r.from = message.from;
    r.recipients = {message.to};
    r.message = message.build();
    return r;
}

MailTestMessage testMessage(const MailSettings& s, const QString& recipient, const QString& version,
                            const Organisation& o, const QDateTime& now) {
    MailTestMessage m;
    m.from = s.mailBox;
    m.to = recipient;
    m.subject = MailTestMessage::testSubject(version);
    m.lines = MailTestMessage::testLines(now, o.code, o.name, o.address);
    m.date = now;
    return m;
}

QString incomingSuccessText(qint64 count, bool imap) {
    // Only the wording differs: the IMAP text names the INBOX folder.
    return (imap ? QStringLiteral("<font size=\"2\">Тестування вхідної пошти проведено успішно.<br>В поштовій скринці "
                                  "(INBOX) знаходиться ")
                 : QStringLiteral("<font size=\"2\">Тестування вхідної пошти проведено успішно.<br>В поштовій скринці "
                                  "знаходиться ")) +
           QString::number(count) + QStringLiteral(" повідомлень.");
}

QString incomingErrorText(const QString& error) {
    // The error is HTML-escaped because the dialog shows rich text and server replies may hold '<'
    // or '&'.
    return QStringLiteral("<font size=\"2\">При тестуванні вхідної пошти виникла помилка!<br>Детальний опис помилки: ") +
           error.toHtmlEscaped();
}

QString outgoingSuccessText() {
    return QStringLiteral("<font size=\"2\">Тестування вихідної пошти проведено успішно.");
}

QString outgoingErrorText(const QString& error) {
    return QStringLiteral("<font size=\"2\">При тестуванні вихідної пошти виникла помилка!<br>Детальний опис помилки: ") +
           error.toHtmlEscaped();
}

QString resultText(const MailRequest& request, const MailOutcome& outcome) {
    if (request.protocol == MailProtocol::Smtp)
        return outcome.ok ? outgoingSuccessText() : outgoingErrorText(outcome.error);
    return outcome.ok ? incomingSuccessText(outcome.count, request.protocol == MailProtocol::Imap)
                      : incomingErrorText(outcome.error);
}

QString progressText(const MailRequest& r) {
    QString protocol;
    switch (r.protocol) {
    case MailProtocol::Pop3: protocol = QStringLiteral("POP3"); break;
    case MailProtocol::Imap: protocol = QStringLiteral("IMAP"); break;
    case MailProtocol::Smtp: protocol = QStringLiteral("SMTP"); break;
    }
    if (r.endpoint.tls == MailTls::Implicit) protocol += QStringLiteral(" з TLS");
    else if (r.endpoint.tls == MailTls::StartTls) protocol += QStringLiteral(" зі STARTTLS");
    QString text = (r.protocol == MailProtocol::Smtp ? QStringLiteral("Вихідна пошта: ") : QStringLiteral("Вхідна пошта: ")) +
                   protocol + QStringLiteral(", ") + r.host.trimmed() + QLatin1Char(':') +
                   QString::number(r.endpoint.port);
    // The user is shown only when a login is actually made: never for SMTP without authentication,
    // never when blank.
    if (!r.user.trimmed().isEmpty() && (r.protocol != MailProtocol::Smtp || r.authenticate))
        text += QStringLiteral(", користувач ") + r.user.trimmed();
    return text;
}

} // namespace MailConnectionTest

MailTestRunner::MailTestRunner(QObject* parent) : QObject(parent) {}

MailTestRunner::~MailTestRunner() {
    // Setting m_abort before join makes a running transfer end soon, so the wait stays short.
    m_abort = true;
    join();
}

void MailTestRunner::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool MailTestRunner::start(const MailRequest& request, const MailTransferOptions& options) {
    // After the worker returns, m_thread stays joinable until the queued call joins it; m_done
    // marks that the queued call has run.
    if (isRunning()) return false;
    // Assigning to a joinable std::thread calls std::terminate, so any earlier thread is joined
    // first.
    join();
    m_abort = false;
    m_done = false;
    // The request and options are copied into the thread; only m_abort is shared, by pointer.
    m_thread = std::thread([this, request, options] {
        const MailOutcome outcome = MailClient::perform(request, options, &m_abort);
        // delivered on the runner's thread; dropped if the runner is gone by then
        QMetaObject::invokeMethod(
            this,
            [this, request, outcome] {
                m_done = true;
                // The worker has already posted this call and only returns afterwards, so this
                // join waits briefly at most.
                join();
                emit finished(request, outcome);
            },
            Qt::QueuedConnection);
    });
    return true;
}
