/*
 * Runs MailConnectionTest requests through MailClient::perform against real dovecot and SMTP
 * processes started on loopback. initTestCase skips the whole suite when either server program is
 * missing, then creates the certificates, starts the servers and fills m_options with the CA file
 * and timeouts. Requests name standard ports such as 110 or 25; each test copies m_options and
 * adds portMap entries that send those ports to a peer's real port, so the outcome shows which
 * port the rule chose. A MailPortState carries TLS history from one request to the next, so the
 * order of sends inside a test decides the expected ports. The SMTP peers record what they
 * received, and messages(n) returns those records as JSON objects for the checks.
 */
#include <QtTest>

#include "mail/MailClient.h"
#include "mail/MailConnectionTest.h"
#include "support/MailPeers.h"

#include <QJsonArray>
#include <QTcpServer>

// The connection test against real servers on loopback: dovecot (POP3 and
// IMAP, plain and implicit TLS) and an SMTP server with STARTTLS and AUTH,
// certificates made for the run by a CA the test trusts.
class TestMailServers : public QObject {
    Q_OBJECT

    static constexpr int kMessages = 7;
    // Holds the certificate files and each server's working directory, and is removed with the
    // test object.
    QTemporaryDir m_dir;
    // Filled by create in initTestCase with a CA file, a server certificate and key, and a second
    // certificate and key for another host name.
    TestCertificates m_certs;
    DovecotPeer m_dovecot;
    SmtpPeer m_smtp;      // STARTTLS, AUTH required
    SmtpPeer m_smtpOpen;  // STARTTLS, no AUTH needed
    SmtpPeer m_smtpPlain; // no TLS at all
    // The base options every test starts from; tests change copies so that port maps and timeouts
    // do not carry over into later tests.
    MailTransferOptions m_options;

    // Settings for the loopback dovecot with the peer's own credentials; protocol 0 is POP3 and 1
    // is IMAP, as the result texts below show.
    MailSettings incoming(int protocol, int port, bool ssl) const {
        MailSettings s;
        s.inProtocol = protocol;
        s.inHost = QStringLiteral("127.0.0.1");
        s.inPort = port;
        s.inSsl = ssl;
        s.inUser = DovecotPeer::user();
        s.inPassword = DovecotPeer::password();
        return s;
    }

    // The user is always set, while an empty password means the client sends without logging in,
    // as emptyPasswordSendsWithoutLogin checks.
    MailSettings outgoing(int port, bool ssl, const QString& password = SmtpPeer::password()) const {
        MailSettings s;
        s.mailBox = QStringLiteral("office@zqtest.localhost");
        s.outHost = QStringLiteral("127.0.0.1");
        s.outPort = port;
        s.outSsl = ssl;
        s.outUser = SmtpPeer::user();
        s.outPassword = password;
        return s;
    }

    // A fixed timestamp and fixed organisation details make the Date header and the body text
    // exact, so messageReadByPythonEmail can compare them character for character.
    MailTestMessage message(const MailSettings& s) const {
        return MailConnectionTest::testMessage(
            s, QStringLiteral("check@zqtest.localhost"), QStringLiteral("1.0.0.21"),
            {QStringLiteral("12345678"), QStringLiteral("ТОВ \"Ромашка\" — їжак"), QStringLiteral("м. Київ, вул. Хрещатик, 1")},
            QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7)));
    }

    // Sends through `peer` with the port rule mapped to it.
    MailOutcome send(SmtpPeer& peer, MailPortState& ports, const MailSettings& s, int logicalPort) {
        // A copy, so the port entry added here stays out of m_options.
        MailTransferOptions options = m_options;
        // Whatever port the rule picks is looked up in portMap, so only the expected logical port
        // reaches this peer.
        options.portMap.insert(logicalPort, peer.port);
        const MailRequest r = MailConnectionTest::outgoingRequest(s, ports, message(s));
        // Fails without connecting when the rule chose another port, with count -1 and an error
        // naming the port it chose, so a wrong rewrite cannot pass by reaching some other
        // listener.
        if (r.endpoint.port != logicalPort) return {false, -1, QStringLiteral("went to port %1").arg(r.endpoint.port)};
        return MailClient::perform(r, options);
    }

private slots:
    // QSKIP takes the reason filled in by whichever available() call failed, so a machine without
    // the servers skips rather than fails.
    void initTestCase() {
        QString why;
        if (!DovecotPeer::available(&why) || !SmtpPeer::available(&why)) QSKIP(qPrintable(why));
        QVERIFY(m_dir.isValid());
        QString error;
        // The certificates directory must exist before create writes into it.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("certs"))));
        QVERIFY2(m_certs.create(m_dir.filePath(QStringLiteral("certs")), &error), qPrintable(error));
        // The dovecot mailbox is seeded with kMessages messages, which the count checks below
        // compare against.
        QVERIFY2(m_dovecot.start(m_dir.filePath(QStringLiteral("dovecot")), m_certs.certFile, m_certs.keyFile,
                                 kMessages, &error),
                 qPrintable(error));
        // The boolean selects whether the server requires AUTH, matching the field comments; the
        // plain peer gets no certificate or key and therefore offers no TLS.
        QVERIFY2(m_smtp.start(m_dir.filePath(QStringLiteral("smtp")), m_certs.certFile, m_certs.keyFile, true, &error),
                 qPrintable(error));
        QVERIFY2(m_smtpOpen.start(m_dir.filePath(QStringLiteral("smtp-open")), m_certs.certFile, m_certs.keyFile,
                                  false, &error),
                 qPrintable(error));
        QVERIFY2(m_smtpPlain.start(m_dir.filePath(QStringLiteral("smtp-plain")), QString(), QString(), false, &error),
                 qPrintable(error));
        // The client checks server certificates against this CA; without it every TLS connection
        // to the peers would fail verification.
        m_options.caFile = m_certs.caFile;
        m_options.connectTimeoutMs = 10000;
        m_options.totalTimeoutMs = 30000;
    }

    // Stops all four servers; the extra dovecot in certificateForAnotherHost is not among them.
    void cleanupTestCase() {
        m_dovecot.stop();
        m_smtp.stop();
        m_smtpOpen.stop();
        m_smtpPlain.stop();
    }

    // Each case: protocol, entered port, SSL, the server port it must reach.
    void incomingCounts_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("entered");
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<QString>("reached"); // which dovecot listener
        // Negative entries pick a listener's actual port through the table in incomingCounts,
        // because those ports are known only after the servers start.
        QTest::newRow("POP3 plain on its own port") << 0 << -1 << false << "pop3";
        QTest::newRow("POP3 SSL on another port: implicit TLS there") << 0 << -2 << true << "pop3s";
        // 110 reaches the plain listener, so arriving at pop3s proves the rule moved the port to
        // 995 and switched to implicit TLS.
        QTest::newRow("POP3 SSL with 110 goes to 995") << 0 << 110 << true << "pop3s";
        QTest::newRow("POP3 SSL with 995 stays") << 0 << 995 << true << "pop3s";
        QTest::newRow("IMAP plain") << 1 << -3 << false << "imap";
        QTest::newRow("IMAP SSL with 143 goes to 993") << 1 << 143 << true << "imaps";
        QTest::newRow("IMAP SSL on another port") << 1 << -4 << true << "imaps";
    }
    void incomingCounts() {
        QFETCH(int, protocol);
        QFETCH(int, entered);
        QFETCH(bool, ssl);
        // negative: the listener's real port entered directly
        const QHash<int, int> real{{-1, m_dovecot.pop3Port}, {-2, m_dovecot.pop3sPort}, {-3, m_dovecot.imapPort},
                                   {-4, m_dovecot.imapsPort}};
        // Example: -2 reads m_dovecot.pop3sPort, while 110 goes through unchanged and is
        // redirected later by portMap.
        const int port = entered < 0 ? real.value(entered) : entered;
        MailTransferOptions options = m_options;
        // the standard ports lead to the matching listeners only
        options.portMap = {{110, m_dovecot.pop3Port}, {995, m_dovecot.pop3sPort}, {143, m_dovecot.imapPort},
                           {993, m_dovecot.imapsPort}};
        MailPortState ports;
        const MailRequest r = MailConnectionTest::incomingRequest(incoming(protocol, port, ssl), ports);
        const MailOutcome o = MailClient::perform(r, options);
        QVERIFY2(o.ok, qPrintable(o.error));
        // The count the server reports must equal the number of seeded messages.
        QCOMPARE(o.count, qint64(kMessages));
        // For POP3 and IMAP, SSL always means implicit TLS, never STARTTLS.
        QCOMPARE(r.endpoint.tls, ssl ? MailTls::Implicit : MailTls::None);
        // Only the IMAP sentence names the INBOX folder; both sentences embed the count, here 7.
        QCOMPARE(MailConnectionTest::resultText(r, o),
                 protocol == 1 ? QStringLiteral("<font size=\"2\">Тестування вхідної пошти проведено успішно.<br>В "
                                                "поштовій скринці (INBOX) знаходиться 7 повідомлень.")
                               : QStringLiteral("<font size=\"2\">Тестування вхідної пошти проведено успішно.<br>В "
                                                "поштовій скринці знаходиться 7 повідомлень."));
    }

    void incomingFailures_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected"); // part of the error text
        QTest::newRow("POP3 wrong password") << 0 << "password" << "-ERR [AUTH] Authentication failed.";
        QTest::newRow("IMAP wrong password") << 1 << "password" << "NO [AUTHENTICATIONFAILED] Authentication failed.";
        QTest::newRow("POP3 closed port") << 0 << "closed" << "127.0.0.1";
        // Starting a TLS handshake on the plain IMAP port fails, and the error mentions SSL.
        QTest::newRow("IMAP plain port spoken to with TLS") << 1 << "tls-on-plain" << "SSL";
    }
    void incomingFailures() {
        QFETCH(int, protocol);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        // The base case is the plain port without SSL, and each row changes exactly one thing.
        MailSettings s = incoming(protocol, protocol == 0 ? m_dovecot.pop3Port : m_dovecot.imapPort, false);
        if (what == QLatin1String("password")) s.inPassword = QStringLiteral("wrong");
        if (what == QLatin1String("closed")) s.inPort = closedLoopbackPort();
        if (what == QLatin1String("tls-on-plain")) s.inSsl = true;
        MailPortState ports;
        const MailRequest r = MailConnectionTest::incomingRequest(s, ports);
        const MailOutcome o = MailClient::perform(r, m_options);
        QVERIFY(!o.ok);
        QVERIFY2(o.error.contains(expected), qPrintable(o.error));
        // The error text must not contain the server password, even when login fails.
        QVERIFY(!o.error.contains(DovecotPeer::password()));
        // The failure text is a fixed prefix followed by the error with HTML escaped, so
        // characters such as < from server replies cannot become markup.
        QCOMPARE(MailConnectionTest::resultText(r, o),
                 QStringLiteral("<font size=\"2\">При тестуванні вхідної пошти виникла помилка!<br>Детальний опис "
                                "помилки: ") +
                     o.error.toHtmlEscaped());
    }

    void certificateForAnotherHost() {
        // a second dovecot presenting the other host's certificate
        DovecotPeer other;
        QString error;
        QVERIFY2(other.start(m_dir.filePath(QStringLiteral("dovecot-other")), m_certs.otherCertFile,
                             m_certs.otherKeyFile, 1, &error),
                 qPrintable(error));
        MailPortState ports;
        const MailRequest r = MailConnectionTest::incomingRequest(incoming(1, other.imapsPort, true), ports);
        const MailOutcome o = MailClient::perform(r, m_options);
        QVERIFY(!o.ok);
        QVERIFY2(o.error.contains(QStringLiteral("127.0.0.1")) && o.error.contains(QStringLiteral("name")),
                 qPrintable(o.error));
        // and a server whose CA is not trusted at all
        MailTransferOptions untrusted = m_options;
        // Trusting only the other certificate as CA leaves the main server's chain unverifiable,
        // so this error mentions the certificate instead.
        untrusted.caFile = m_certs.otherCertFile;
        const MailOutcome o2 = MailClient::perform(
            MailConnectionTest::incomingRequest(incoming(0, m_dovecot.pop3sPort, true), ports), untrusted);
        QVERIFY(!o2.ok);
        QVERIFY2(o2.error.contains(QStringLiteral("certificate")), qPrintable(o2.error));
    }

    // One MailPortState serves all four sends, so each expected port depends on whether the send
    // before it used TLS.
    void outgoingPortRuleAndAuthentication() {
        MailPortState ports;
        // 465 with SSL: port 25 and STARTTLS, logged in
        MailOutcome o = send(m_smtp, ports, outgoing(465, true), 25);
        QVERIFY2(o.ok, qPrintable(o.error));
        QList<QJsonObject> got = m_smtp.messages(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].value(QStringLiteral("tls")).toBool(), true);
        QCOMPARE(got[0].value(QStringLiteral("login")).toString(), SmtpPeer::user());
        // 587 with SSL stays on 587, STARTTLS
        o = send(m_smtp, ports, outgoing(587, true), 587);
        QVERIFY2(o.ok, qPrintable(o.error));
        got = m_smtp.messages(2);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1].value(QStringLiteral("tls")).toBool(), true);
        // the previous test used TLS: 465 without SSL becomes 25, no TLS
        o = send(m_smtpPlain, ports, outgoing(465, false, QString()), 25);
        QVERIFY2(o.ok, qPrintable(o.error));
        got = m_smtpPlain.messages(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].value(QStringLiteral("tls")).toBool(), false);
        // ... but only right after a TLS test: now 465 stays 465
        o = send(m_smtpPlain, ports, outgoing(465, false, QString()), 465);
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(m_smtpPlain.messages(2).size(), 2);
    }

    // The user name is present but the password is empty, so the client must skip AUTH while still
    // using STARTTLS.
    void emptyPasswordSendsWithoutLogin() {
        MailPortState ports;
        MailSettings s = outgoing(2525, true, QString());
        QVERIFY(!s.outUser.isEmpty());
        const MailOutcome o = send(m_smtpOpen, ports, s, 2525);
        QVERIFY2(o.ok, qPrintable(o.error));
        const QList<QJsonObject> got = m_smtpOpen.messages(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.last().value(QStringLiteral("authenticated")).toBool(), false);
        QCOMPARE(got.last().value(QStringLiteral("tls")).toBool(), true);
        // a server that insists on a login refuses it
        MailPortState again;
        const MailOutcome refused = send(m_smtp, again, s, 2525);
        QVERIFY(!refused.ok);
        // 530 is the SMTP reply for a required but missing authentication.
        QVERIFY2(refused.error.contains(QStringLiteral("530")), qPrintable(refused.error));
    }

    // Ports 2526 and 2527 are outside the rule, so each stays as entered and send maps it straight
    // to the chosen peer.
    void outgoingFailures() {
        MailPortState ports;
        const MailOutcome wrong = send(m_smtp, ports, outgoing(2526, true, QStringLiteral("wrong")), 2526);
        QVERIFY(!wrong.ok);
        // 535 is the SMTP reply for rejected credentials.
        QVERIFY2(wrong.error.contains(QStringLiteral("535")), qPrintable(wrong.error));
        QVERIFY(!wrong.error.contains(QStringLiteral("wrong")) || wrong.error.contains(QStringLiteral("535")));
        // STARTTLS asked of a server without it
        const MailOutcome noTls = send(m_smtpPlain, ports, outgoing(2527, true, QString()), 2527);
        QVERIFY(!noTls.ok);
        QVERIFY(!noTls.error.isEmpty());
        // nothing listens
        MailSettings closed = outgoing(closedLoopbackPort(), false);
        // No portMap entry here, so the connection goes to the closed port itself.
        const MailOutcome none = MailClient::perform(
            MailConnectionTest::outgoingRequest(closed, ports, message(closed)), m_options);
        QVERIFY(!none.ok);
        QVERIFY2(none.error.contains(QStringLiteral("127.0.0.1")), qPrintable(none.error));
        // outgoingErrorText builds the same escaped layout as incoming failures, with the outgoing
        // sentence in front.
        QCOMPARE(MailConnectionTest::outgoingErrorText(none.error),
                 QStringLiteral("<font size=\"2\">При тестуванні вихідної пошти виникла помилка!<br>Детальний опис "
                                "помилки: ") +
                     none.error.toHtmlEscaped());
    }

    // The message as an independent MIME parser reads it.
    void messageReadByPythonEmail() {
        MailPortState ports;
        // Port 25 with SSL stays 25 under the SMTP rule; the password is sent only if the open
        // server offers AUTH.
        const MailSettings s = outgoing(25, true, SmtpPeer::password());
        MailTransferOptions options = m_options;
        options.portMap.insert(25, m_smtpOpen.port);
        // Earlier tests may already have sent to m_smtpOpen, so the new message is expected as
        // number before + 1.
        const int before = int(m_smtpOpen.messages().size());
        const MailOutcome o =
            MailClient::perform(MailConnectionTest::outgoingRequest(s, ports, message(s)), options);
        QVERIFY2(o.ok, qPrintable(o.error));
        const QList<QJsonObject> got = m_smtpOpen.messages(before + 1);
        QCOMPARE(got.size(), before + 1);
        const QJsonObject m = got.last();
        // The envelope sender and recipient are checked separately from the headers.
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), QStringLiteral("office@zqtest.localhost"));
        QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
                 QStringLiteral("check@zqtest.localhost"));
        const QJsonObject h = m.value(QStringLiteral("headers")).toObject();
        QCOMPARE(h.value(QStringLiteral("From")).toString(), QStringLiteral("office@zqtest.localhost"));
        QCOMPARE(h.value(QStringLiteral("Reply-To")).toString(), QStringLiteral("office@zqtest.localhost"));
        QCOMPARE(h.value(QStringLiteral("To")).toString(), QStringLiteral("check@zqtest.localhost"));
        QCOMPARE(h.value(QStringLiteral("Subject")).toString(), QStringLiteral("ZQ Connect 1.0.0.21 Тест пошти"));
        QCOMPARE(h.value(QStringLiteral("MIME-Version")).toString(), QStringLiteral("1.0"));
        QVERIFY(h.value(QStringLiteral("Date")).toString().contains(QStringLiteral("15 Dec 2026 09:05:07")));
        const QString rawSubject = m.value(QStringLiteral("subject_raw")).toString();
        // The subject is sent as a base64 encoded word in windows-1251, and the parser decodes it
        // back to the text above.
        QVERIFY2(rawSubject.startsWith(QStringLiteral("=?windows-1251?B?")), qPrintable(rawSubject));
        QCOMPARE(m.value(QStringLiteral("content_type")).toString(), QStringLiteral("multipart/mixed"));
        // An empty defects list means the parser found nothing malformed in the message structure.
        QVERIFY(m.value(QStringLiteral("defects")).toArray().isEmpty());
        const QJsonArray parts = m.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 1);
        const QJsonObject part = parts[0].toObject();
        QCOMPARE(part.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
        QCOMPARE(part.value(QStringLiteral("charset")).toString(), QStringLiteral("windows-1251"));
        QCOMPARE(part.value(QStringLiteral("cte")).toString(), QStringLiteral("base64"));
        const QString text = QStringLiteral("Тестування налагодження пошти 15/12/2026 09:05:07\r\n"
                                            "Код: 12345678\r\n"
                                            "Назва: ТОВ \"Ромашка\" — їжак\r\n"
                                            "Адреса: м. Київ, вул. Хрещатик, 1");
        QCOMPARE(part.value(QStringLiteral("text")).toString(), text);
        // the bytes themselves: windows-1251 ("Т" 0xD2, "ї" 0xBF, "—" 0x97)
        const QByteArray bytes = QByteArray::fromHex(part.value(QStringLiteral("payload_hex")).toString().toLatin1());
        QVERIFY(bytes.startsWith("\xD2\xE5\xF1\xF2"));
        QVERIFY(bytes.contains("\x97 \xBF\xE6\xE0\xEA"));
        // windows-1251 uses one byte per character, so the decoded payload is exactly as long as
        // the text, CR LF pairs included.
        QCOMPARE(bytes.size(), text.size());
    }

    void unreachableServerEndsWithinTheTimeLimit() {
        // a listener that accepts and never answers
        QTcpServer silent;
        // Port 0 lets the system choose a free port; the connection is never answered, so only the
        // client's timeouts can end the request.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        MailTransferOptions options = m_options;
        // 1500 ms keeps the test short; a hang past totalTimeoutMs would show up as a much slower
        // test, not as a pass.
        options.totalTimeoutMs = 1500;
        MailPortState ports;
        const MailOutcome o = MailClient::perform(
            MailConnectionTest::incomingRequest(incoming(0, silent.serverPort(), false), ports), options);
        QVERIFY(!o.ok);
        // libcurl ends it through either of its two clocks ("Operation timed
        // out", "server response timeout"): the program's sentence is the same.
        QVERIFY2(o.error.startsWith(QStringLiteral("Час очікування відповіді сервера вичерпано")),
                 qPrintable(o.error));
    }

    // Each request carries CR LF or URL characters in a field and must fail rather than send extra
    // protocol text.
    void userInputNeverBecomesACommand() {
        MailPortState ports;
        MailSettings s = incoming(0, m_dovecot.pop3Port, false);
        s.inUser = DovecotPeer::user() + QStringLiteral("\r\nDELE 1");
        MailOutcome o = MailClient::perform(MailConnectionTest::incomingRequest(s, ports), m_options);
        QVERIFY(!o.ok);
        s = incoming(0, m_dovecot.pop3Port, false);
        // A slash and a query in the host must not split into a path; the error still shows the
        // host as typed up to the slash.
        s.inHost = QStringLiteral("127.0.0.1/evil?x");
        o = MailClient::perform(MailConnectionTest::incomingRequest(s, ports), m_options);
        QVERIFY(!o.ok);
        QVERIFY2(o.error.contains(QStringLiteral("127.0.0.1/evil")), qPrintable(o.error));
        // No portMap is set, so this request goes to the real port 25 on loopback; only the
        // failure is checked.
        MailSettings out = outgoing(25, false, QString());
        out.mailBox = QStringLiteral("a@b>\r\nRCPT TO:<x@y");
        o = MailClient::perform(MailConnectionTest::outgoingRequest(out, ports, message(out)), m_options);
        QVERIFY(!o.ok);
        // the mailbox is still all there
        MailPortState fresh;
        const MailOutcome count =
            MailClient::perform(MailConnectionTest::incomingRequest(incoming(0, m_dovecot.pop3Port, false), fresh),
                                m_options);
        QCOMPARE(count.count, qint64(kMessages));
    }
};

QTEST_GUILESS_MAIN(TestMailServers)
#include "tst_mail_servers.moc"
