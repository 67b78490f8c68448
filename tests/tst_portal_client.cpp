/*
 * Tests PortalClient against a local PortalSimulator that records every HTTP request it receives
 * and answers through a handler each test can replace. init() builds a fresh simulator and client
 * for each test. The client reads m_settings through a lambda on every call, logs into m_log, and
 * takes its namespace and root Content-ID from a deployment.ini written by testDeployment(). The
 * tests check the exact wire form of the four operations, how answers are decoded, and the retry
 * rules: a failed send is repeated once, while "not now" statuses, time-outs and abandon() are
 * not. Failures come back as PortalError or PortalAbandoned exceptions, which failureOf() turns
 * into text.
 */
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "portal/MultipartRelated.h"
#include "portal/PortalAnswerReader.h"
#include "portal/PortalClient.h"
#include "portal/SoapEnvelope.h"
#include "portalsim/PortalSimulator.h"

namespace {
// Written into deployment.ini and compared with what the client puts on the wire, so both ends use
// the same namespace.
const QString kNs = QStringLiteral("urn:test:portal");
// The root part's Content-ID; requests compare it against the single-part Content-Type and the
// multipart start parameter.
const QString kRootId = QStringLiteral("<root.test@zq.example>");
// The password holds &, < and >, so the request body has to escape it; elementValues checks the
// escaped form and passwordStaysOutOfLogsAndErrors looks for its first characters.
const PortalCredentials kCredentials{QStringLiteral("12345678"), QStringLiteral("user1"),
                                     QStringLiteral("S3cr&t<pass>")};

// Encodes text as windows-1251 bytes. It builds attachments and answers in the charset the client
// has to decode.
QByteArray cp1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

// The portal constants come from deployment.ini, as in an installation.
DeploymentSettings testDeployment() {
    // Static, so the directory and its ini outlive this call and stay for the whole run; each call
    // rewrites the same file before loading it.
    static QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("deployment.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Deployment]\nPortalNamespace=" + kNs.toUtf8() +
                  "\nPortalRootContentId=" + kRootId.toUtf8() + "\n");
    ini.close();
    return DeploymentSettings::load(dir.path());
}

// Builds a simulator answer with the given body and content type. Every other field keeps the
// default of PortalSimAnswer.
PortalSimAnswer plain(const QByteArray& body, const QByteArray& contentType = "text/xml; charset=utf-8") {
    PortalSimAnswer answer;
    answer.body = body;
    answer.contentType = contentType;
    return answer;
}

// One value per client operation, so data-driven tests can run the same check over all four.
enum class Op { AccDoc, Messages, Submit, Validate };
} // namespace
// Registers Op with the meta-type system so it can be a QTest data column; the macro has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Op)

class TestPortalClient : public QObject {
    Q_OBJECT
private:
    // Created in init() and deleted in cleanup(), so each test sees an empty request list and the
    // default handler.
    PortalSimulator* m_sim = nullptr;
    PortalClient* m_client = nullptr;
    // Returned by the settings lambda on every client call, so a test can change the address
    // between calls.
    PortalSettings m_settings;
    // Collects every line the client logs; tests compare it against the exact lines they expect.
    QStringList m_log;

    // Runs one operation with fixed arguments and returns its text. AccDoc and Messages return a
    // PortalAnswer whose result bytes are read as UTF-8. Submit and Validate return text directly.
    // The message id is always 42, and requestAsReceived builds its expected envelopes from the
    // same arguments.
    QString call(Op op, const QByteArray& data = QByteArray("<doc/>")) {
        switch (op) {
        case Op::AccDoc:
            return QString::fromUtf8(
                m_client->AccDocRequest(kCredentials, QStringLiteral("24UA000001")).result);
        case Op::Messages:
            return QString::fromUtf8(
                m_client->MessagesRequest(kCredentials, QStringLiteral("KEY-1"), true).result);
        case Op::Submit:
            return m_client->SubmitMessage(kCredentials, 42, data);
        case Op::Validate:
            return m_client->ValidateMessage(kCredentials, 42, data);
        }
        // Reached only for a value outside the enum.
        return {};
    }
    // Shared data table for the per-operation tests. The name column is the last path segment the
    // request target must end in.
    static void addOperations() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("name");
        QTest::newRow("AccDocRequest") << Op::AccDoc << "AccDocRequest";
        QTest::newRow("MessagesRequest") << Op::Messages << "MessagesRequest";
        QTest::newRow("SubmitMessage") << Op::Submit << "SubmitMessage";
        QTest::newRow("ValidateMessage") << Op::Validate << "ValidateMessage";
    }
    // Calls op and returns the failure text; fails the test when it succeeds.
    QString failureOf(Op op) {
        try {
            // The return value is dropped; only whether the call throws matters here.
            call(op);
        } catch (const PortalError& e) {
            return e.message();
        }
        // A sentinel text. Callers compare against it or check the content of the message to tell
        // that the call did not fail.
        return QStringLiteral("<no failure>");
    }

private slots:
    // Each test gets a new simulator on a fresh port, default settings pointing at it, and an
    // empty log.
    void init() {
        m_sim = new PortalSimulator(this);
        QVERIFY(m_sim->listen());
        m_settings = PortalSettings{};
        m_settings.serviceAddress = m_sim->serviceAddress();
        m_log.clear();
        // The settings lambda captures this, so every request reads m_settings as it stands at
        // that moment; settingsReadForEveryRequest relies on this.
        m_client = new PortalClient([this] { return m_settings; },
                                    [this](const QString& line) { m_log << line; }, testDeployment(), this);
        // Two seconds is enough for local answers. Tests that need a time-out or a long wait set
        // their own value.
        m_client->setRequestTimeout(2000);
    }
    void cleanup() {
        // The client is deleted before the simulator.
        delete m_client;
        delete m_sim;
    }

    void requestAsReceived_data() { addOperations(); }
    void requestAsReceived() {
        QFETCH(Op, op);
        QFETCH(QString, name);
        // Demo attachments are turned off so the simulator answers plainly and only the request is
        // under test.
        m_sim->setDemoAttachments(false);
        call(op);
        // Exactly one request: a successful call sends nothing more, neither a repeat nor an extra
        // request.
        QCOMPARE(m_sim->requests().size(), 1);
        const PortalSimRequest& r = m_sim->requests().first();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, "/axis/services/" + name.toLatin1());
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        // The User-Agent must match this fixed string byte for byte.
        QCOMPARE(r.header("User-Agent"), QByteArray("Apache-HttpClient/4.5.5 (Java/12.0.1)"));
        // SOAPAction is an empty quoted string, not an absent header.
        QCOMPARE(r.header("SOAPAction"), QByteArray("\"\""));
        QCOMPARE(r.header("MIME-Version"), QByteArray("1.0"));
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(r.header("Connection"), QByteArray("Keep-Alive"));
        QCOMPARE(r.header("Accept-Encoding"), QByteArray("gzip"));
        // The client must add no Accept, Cookie or Authorization header, and exactly one
        // Content-Type.
        QCOMPARE(r.headerCount("Accept"), 0);
        QCOMPARE(r.headerCount("Cookie"), 0);
        QCOMPARE(r.headerCount("Authorization"), 0);
        QCOMPARE(r.headerCount("Content-Type"), 1);
        // Exactly the headers we set and the ones any HTTP/1.1 client sends.
        const QList<QByteArray> known{"Host",         "Content-Type",  "Content-Length", "User-Agent", "SOAPAction",
                                      "MIME-Version", "Cache-Control", "Connection",     "Accept-Encoding"};
        // Any header outside the list fails the test, with the header's name as the message.
        for (const auto& header : r.headers)
            QVERIFY2(known.contains(header.first), header.first.constData());

        QCOMPARE(r.element(QStringLiteral("TIN")), kCredentials.TIN);
        QCOMPARE(r.element(QStringLiteral("UserID")), kCredentials.UserID);
        QCOMPARE(r.element(QStringLiteral("Password")), kCredentials.Password);
        // The two query operations send a single SOAP part whose body must equal SoapEnvelope's
        // output. The two message operations send multipart/related with two parts: an envelope
        // holding only the credentials, and the file.
        if (op == Op::AccDoc || op == Op::Messages) {
            QCOMPARE(r.header("Content-Type"), SoapEnvelope::singlePartContentType(kRootId));
            const QString expected =
                op == Op::AccDoc
                    ? SoapEnvelope::accDocRequest(kNs, kCredentials, QStringLiteral("24UA000001"))
                    : SoapEnvelope::messagesRequest(kNs, kCredentials, QStringLiteral("KEY-1"), true);
            QCOMPARE(r.body, expected.toUtf8());
        } else {
            QVERIFY(r.header("Content-Type").startsWith("multipart/related; boundary="));
            QVERIFY(r.header("Content-Type")
                        .endsWith("; charset=utf-8; type=\"text/xml\"; start=\"" + kRootId.toUtf8() + "\""));
            QCOMPARE(r.parts.size(), 2);
            QCOMPARE(r.envelope, SoapEnvelope::credentialsOnly(kNs, kCredentials).toUtf8());
        }
    }
    // Checks the values inside the envelope. MessagesRequest's flag sets ReqType: true gives MOV,
    // false gives DCL with ReqMode ALL. The input value goes into InputValue.
    void elementValues() {
        m_sim->setDemoAttachments(false);
        m_client->AccDocRequest(kCredentials, QStringLiteral("MRN-9"));
        m_client->MessagesRequest(kCredentials, QStringLiteral("IN-1"), true);
        m_client->MessagesRequest(kCredentials, QStringLiteral("IN-2"), false);
        const auto& r = m_sim->requests();
        QCOMPARE(r.size(), 3);
        QCOMPARE(r[0].element(QStringLiteral("MRN")), QStringLiteral("MRN-9"));
        QCOMPARE(r[1].element(QStringLiteral("ReqType")), QStringLiteral("MOV"));
        QCOMPARE(r[2].element(QStringLiteral("ReqType")), QStringLiteral("DCL"));
        QCOMPARE(r[2].element(QStringLiteral("ReqMode")), QStringLiteral("ALL"));
        QCOMPARE(r[2].element(QStringLiteral("InputValue")), QStringLiteral("IN-2"));
        // The password's &, < and > reach the body as entities, so the XML stays well formed.
        QVERIFY(r[0].body.contains("<Password>S3cr&amp;t&lt;pass&gt;</Password>"));
    }
    void messageFilePart_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArray>("data");
        // A windows-1251 document with CR LF line ends, trailing blanks, a tab and a line of 200
        // extra bytes. It exercises quoted-printable encoding of line ends, trailing whitespace
        // and long lines.
        QTest::newRow("cp1251 with CR LF and trailing blanks")
            << 7
            << cp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Декларація>  \r\n"
                                     "<Текст>Довгий рядок ")) +
                   QByteArray(200, '\xf0') + "</Текст>\t\r\n</Декларація>\r\n";
        // Empty data with a large id checks that an empty file part is still sent, with headers
        // named after that id.
        QTest::newRow("empty") << 123456789 << QByteArray();
    }
    void messageFilePart() {
        QFETCH(int, id);
        QFETCH(QByteArray, data);
        m_client->ValidateMessage(kCredentials, id, data);
        const PortalSimRequest& r = m_sim->requests().first();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
        const QByteArray file = MultipartRelated::messageFileName(id).toLatin1();
        const PortalSimPart& root = r.parts[0];
        const PortalSimPart& part = r.parts[1];
        const PortalSimHeaders rootHeaders{{"Content-Type", "text/xml; charset=UTF-8"},
                                           {"Content-ID", kRootId.toUtf8()},
                                           {"Content-Transfer-Encoding", "8bit"}};
        // The root part is 8bit UTF-8 XML whose Content-ID is kRootId; the list is compared whole,
        // so order and count matter.
        QCOMPARE(root.headers, rootHeaders);
        // The file part is named from messageFileName(id) in four places: the type's name
        // parameter, the Content-ID in angle brackets, and both disposition parameters.
        const PortalSimHeaders fileHeaders{
            {"Content-Type", "text/xml; charset=Cp1251; name=" + file},
            {"Content-ID", "<" + file + ">"},
            {"Content-Transfer-Encoding", "quoted-printable"},
            {"Content-Disposition", "attachment; name=\"" + file + "\"; filename=\"" + file + "\""}};
        QCOMPARE(part.headers, fileHeaders);
        // After the simulator decodes the quoted-printable, the bytes must round-trip exactly, CR
        // LF and trailing blanks included.
        QCOMPARE(part.decoded, data);
        // Empty data gives an empty encoded body, and non-empty data a non-empty one.
        QCOMPARE(part.raw.isEmpty(), data.isEmpty());
    }
    void addressEndingInSlash() {
        m_settings.serviceAddress = m_sim->serviceAddress() + QStringLiteral("/");
        m_sim->setDemoAttachments(false);
        m_client->AccDocRequest(kCredentials, QStringLiteral("M"));
        // The client joins the address and the operation with a slash and does not collapse a
        // doubled one, so the target shows two slashes.
        QCOMPARE(m_sim->requests().first().target, QByteArray("/axis/services//AccDocRequest"));
    }
    // The second call must go to the other simulator: the settings are read per request, not once
    // when the client is built.
    void settingsReadForEveryRequest() {
        PortalSimulator other;
        QVERIFY(other.listen());
        m_sim->setDemoAttachments(false);
        m_client->SubmitMessage(kCredentials, 1, "a");
        m_settings.serviceAddress = other.serviceAddress();
        m_client->SubmitMessage(kCredentials, 2, "b");
        QCOMPARE(m_sim->requests().size(), 1);
        QCOMPARE(other.requests().size(), 1);
    }

    // --- answers ----------------------------------------------------------
    void plainAnswer() {
        // A single-part answer in UTF-8; the result is its raw bytes, with no attachment flag.
        m_sim->setHandler(
            [](const PortalSimRequest&) { return plain(QStringLiteral("<ok>Готово</ok>").toUtf8()); });
        const PortalAnswer answer = m_client->AccDocRequest(kCredentials, QStringLiteral("M"));
        QCOMPARE(answer.result, QStringLiteral("<ok>Готово</ok>").toUtf8());
        QVERIFY(!answer.hasAttachment);
        // A plain answer is logged once, as "Response: " followed by the body text.
        QCOMPARE(m_log, QStringList{QStringLiteral("Response: <ok>Готово</ok>")});
    }
    // The two attachments use base64 and quoted-printable. doc2 holds "=" signs, a trailing blank
    // and CR LF so its decoding is exercised.
    void multipartAnswer() {
        const QByteArray doc1 = cp1251(QStringLiteral("<Документ>1</Документ>\r\n"));
        const QByteArray doc2 =
            cp1251(QStringLiteral("Рядок із =знаком= і пробілом \r\n")) + QByteArray(100, 'x');
        m_sim->setHandler([&](const PortalSimRequest&) {
            return PortalSimulator::multipartAnswer(
                "<env>Відповідь</env>",
                {{"text/xml; charset=windows-1251", "base64", doc1, "attachment; filename=\"1.xml\""},
                 {"text/xml; charset=windows-1251", "quoted-printable", doc2,
                  "attachment; filename=\"2.xml\""}});
        });
        const PortalAnswer answer = m_client->MessagesRequest(kCredentials, QStringLiteral("K"), false);
        // The result is the decoded attachments joined in order, and the envelope part goes only
        // to the log.
        QCOMPARE(answer.result, doc1 + doc2);
        QVERIFY(answer.hasAttachment);
        // With attachments, the envelope is logged with the "Text Attachment: " prefix instead of
        // "Response: ".
        QCOMPARE(m_log, QStringList{QStringLiteral("Text Attachment: <env>Відповідь</env>")});
    }
    void demoAnswers() {
        // With its default handler the simulator sends a windows-1251 attachment for AccDocRequest
        // and a text answer naming the submitted message for SubmitMessage.
        const PortalAnswer withFile = m_client->AccDocRequest(kCredentials, QStringLiteral("24UA1"));
        QVERIFY(withFile.hasAttachment);
        QVERIFY(withFile.result.contains(cp1251(QStringLiteral("Оформлено"))));
        const QString text = m_client->SubmitMessage(kCredentials, 42, "<doc/>");
        QVERIFY(text.contains(QStringLiteral("NCCD_00000042.xml")));
        QVERIFY(text.contains(QStringLiteral("прийнято")));
    }
    void textAnswerCharset() {
        m_sim->setHandler([](const PortalSimRequest&) {
            return plain(cp1251(QStringLiteral("<r>Помилка в рядку 3</r>")),
                         "text/xml; charset=windows-1251");
        });
        // ValidateMessage decodes the body using the charset in Content-Type, here windows-1251,
        // and for this answer writes nothing to the log.
        QCOMPARE(m_client->ValidateMessage(kCredentials, 1, "x"), QStringLiteral("<r>Помилка в рядку 3</r>"));
        QVERIFY(m_log.isEmpty());
    }
    // A SOAP fault sent with status 200 counts as an ordinary answer: its text is returned, and
    // nothing is repeated.
    void faultWithStatus200IsAnAnswer() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = PortalSimulator::soapFault(QStringLiteral("Невірний пароль"));
            a.status = 200;
            a.reason = "OK";
            return a;
        });
        QVERIFY(m_client->SubmitMessage(kCredentials, 1, "x").contains(QStringLiteral("Невірний пароль")));
        QCOMPARE(m_sim->requests().size(), 1);
    }
    void gzipAnswer_data() { addOperations(); }
    void gzipAnswer() {
        QFETCH(Op, op);
        // The body is 500 copies of one character, large enough that compressing it is worthwhile.
        const QByteArray body = QStringLiteral("<r>%1</r>").arg(QString(500, QChar(0x0416))).toUtf8();
        m_sim->setHandler([&](const PortalSimRequest&) {
            PortalSimAnswer a = plain(body);
            a.gzip = true;
            return a;
        });
        // Every operation returns the decompressed text, so the client must unpack gzip itself.
        QCOMPARE(call(op), QString::fromUtf8(body));
        // The simulator compresses only when the request offered gzip.
        QVERIFY(m_sim->requests().first().header("Accept-Encoding").contains("gzip"));
    }
    void redirectIsFollowed_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    // For each of the four redirect statuses, the POST must be sent again, with the same body, to
    // the Location target.
    void redirectIsFollowed() {
        QFETCH(int, status);
        // Only the original target is redirected, so the second request gets the real answer.
        m_sim->setHandler([status](const PortalSimRequest& r) {
            if (r.target.endsWith("/SubmitMessage")) {
                PortalSimAnswer a = plain("moved");
                a.status = status;
                a.reason = "Moved";
                a.extraHeaders = {{"Location", "/axis/services/moved/SubmitMessage2"}};
                return a;
            }
            return plain("<r>after redirect</r>");
        });
        QString text;
        try {
            text = m_client->SubmitMessage(kCredentials, 5, "data");
        } catch (const PortalError& e) {
            // A redirect that is not followed would fail the call; QFAIL reports the client's own
            // message.
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(text, QStringLiteral("<r>after redirect</r>"));
        const auto& r = m_sim->requests();
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[1].method, QByteArray("POST"));
        QCOMPARE(r[1].target, QByteArray("/axis/services/moved/SubmitMessage2"));
        // The repeated POST carries the same body, so the client does not turn it into a bodiless
        // GET.
        QCOMPARE(r[1].body, r[0].body);
        QVERIFY(r[1].errors.isEmpty());
    }
    // The Location points back at the same target, so redirects never end and the client must give
    // up.
    void redirectLoopFails() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = plain("again");
            a.status = 302;
            a.reason = "Found";
            a.extraHeaders = {{"Location", "/axis/services/AccDocRequest"}};
            return a;
        });
        const QString message = failureOf(Op::AccDoc);
        QVERIFY2(message.contains(QStringLiteral("переадресувань")), qPrintable(message));
        // Each send follows at most kMaxRedirects redirects, so it makes kMaxRedirects + 1
        // requests. The failed send is then repeated once, which doubles the count; a limit of 3
        // would give 8.
        QCOMPARE(m_sim->requests().size(), 2 * (PortalClient::kMaxRedirects + 1));
    }
    // The Set-Cookie from the first answer must not appear on the second request.
    void cookiesAreNeitherKeptNorSent() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = plain("<r/>");
            a.extraHeaders = {{"Set-Cookie", "JSESSIONID=abc123; Path=/"}};
            return a;
        });
        m_client->SubmitMessage(kCredentials, 1, "x");
        m_client->SubmitMessage(kCredentials, 2, "x");
        QCOMPARE(m_sim->requests().size(), 2);
        QCOMPARE(m_sim->requests()[1].headerCount("Cookie"), 0);
    }
    void connectionIsKeptAlive() {
        m_sim->setDemoAttachments(false);
        m_client->AccDocRequest(kCredentials, QStringLiteral("1"));
        m_client->SubmitMessage(kCredentials, 1, "x");
        m_client->MessagesRequest(kCredentials, QStringLiteral("2"), true);
        QCOMPARE(m_sim->requests().size(), 3);
        // All three calls share one TCP connection, so keep-alive works across different
        // operations.
        QCOMPARE(m_sim->connectionCount(), 1);
    }
    // The simulator closes the connection after each answer. Each call then opens a new connection
    // and still succeeds, with no extra requests.
    void serverClosingTheConnection() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = plain("<r/>");
            a.closeConnection = true;
            return a;
        });
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_client->SubmitMessage(kCredentials, i, "x"), QStringLiteral("<r/>"));
        QCOMPARE(m_sim->requests().size(), 3);
        QCOMPARE(m_sim->connectionCount(), 3);
    }

    // --- failures ---------------------------------------------------------
    void faultWithStatus500FailsAfterTwoSends_data() { addOperations(); }
    void faultWithStatus500FailsAfterTwoSends() {
        QFETCH(Op, op);
        // soapFault gives an error status, which the asserted message reflects.
        m_sim->setHandler(
            [](const PortalSimRequest&) { return PortalSimulator::soapFault(QStringLiteral("boom")); });
        const QString message = failureOf(op);
        QVERIFY2(message.contains(QStringLiteral("Internal Server Error")), qPrintable(message));
        // One repeat with an identical body, then failure: two requests and no more.
        QCOMPARE(m_sim->requests().size(), 2);
        QCOMPARE(m_sim->requests()[0].body, m_sim->requests()[1].body);
        // A failed call logs nothing.
        QVERIFY(m_log.isEmpty());
    }
    // An error answer carrying a SOAP fault says the fault's text beside
    // the HTTP error, whatever form the fault takes; other error answers
    // keep the HTTP error alone.
    void errorAnswerNamesTheFault_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // An empty fault means the message must not carry the portal-text suffix at all.
        QTest::addColumn<QString>("fault"); // "" = none expected
        const QByteArray soap11 =
            PortalSimulator::soapFault(QStringLiteral("Authentication failed: bad password")).body;
        QTest::newRow("SOAP 1.1") << QByteArray("text/xml; charset=utf-8") << soap11
                                  << "Authentication failed: bad password";
        QTest::newRow("SOAP 1.2, windows-1251")
            << QByteArray("application/soap+xml; charset=windows-1251")
            << cp1251(QStringLiteral(
                   "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/"
                   "soap-envelope\"><env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value>"
                   "</env:Code><env:Reason><env:Text xml:lang=\"uk\">Невірний\n   пароль</env:Text>"
                   "</env:Reason></env:Fault></env:Body></env:Envelope>"))
            << QStringLiteral("Невірний пароль");
        // The same SOAP 1.1 fault wrapped in a multipart answer with no attachments; its fault
        // text must still be found.
        QTest::newRow("multipart") << PortalSimulator::multipartAnswer(soap11, {}).contentType
                                   << PortalSimulator::multipartAnswer(soap11, {}).body
                                   << "Authentication failed: bad password";
        // Entities in the fault text are decoded before it goes into the message.
        QTest::newRow("escaped text")
            << QByteArray("text/xml")
            << QByteArray("<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault><faultstring>a &lt;b&gt; "
                          "&amp; c</faultstring></s:Fault></s:Body></s:Envelope>")
            << "a <b> & c";
        QTest::newRow("no fault") << QByteArray("text/html") << QByteArray("<html><body>Oops</body></html>")
                                  << "";
        // A faultstring counts only inside a Fault element.
        QTest::newRow("faultstring outside a fault")
            << QByteArray("text/xml")
            << QByteArray("<Envelope><Body><faultstring>not a fault</faultstring></Body></Envelope>") << "";
        // Unparsable XML gives no fault text; the HTTP error stands alone.
        QTest::newRow("broken XML") << QByteArray("text/xml")
                                    << QByteArray("<Envelope><Body><Fault><faultstr") << "";
    }
    // The message starts with the Ukrainian reason, the status line and the address. The fault
    // text, if any, comes last, after ". " and the portal-answer label. The SOAP 1.2 row shows a
    // newline and indent inside the text collapsed to one space.
    void errorAnswerNamesTheFault() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, fault);
        m_sim->setHandler([&](const PortalSimRequest&) {
            PortalSimAnswer a = plain(body, contentType);
            a.status = 500;
            a.reason = "Internal Server Error";
            return a;
        });
        const QString message = failureOf(Op::Submit);
        // the reason in Ukrainian first, the portal's text last
        QVERIFY2(message.startsWith(
                     QStringLiteral("Помилка передачі: Внутрішня помилка сервера (HTTP 500 Internal "
                                    "Server Error); адреса http://")),
                 qPrintable(message));
        if (fault.isEmpty())
            QVERIFY2(!message.contains(QStringLiteral("Відповідь порталу")), qPrintable(message));
        else
            QVERIFY2(message.endsWith(QStringLiteral(". Відповідь порталу: ") + fault) &&
                         message.indexOf(QStringLiteral("Відповідь порталу")) >
                             message.indexOf(QStringLiteral("адреса")),
                     qPrintable(message));
    }

    // Calls the answer reader directly. A 5000-character fault is cut so the result is exactly
    // kFaultChars characters, ending with the marker character.
    void longFaultIsCut() {
        const QString text(5000, QLatin1Char('x'));
        const QString fault =
            PortalAnswerReader::faultText("text/xml", PortalSimulator::soapFault(text).body);
        QCOMPARE(fault.size(), PortalAnswerReader::kFaultChars);
        QVERIFY(fault.endsWith(QChar(0x2026)));
    }

    void secondSendSucceeds() {
        int sends = 0;
        m_sim->setHandler([&sends](const PortalSimRequest&) {
            // Only the first send fails, so the client's one repeat gets the real answer and the
            // call succeeds.
            if (++sends == 1) {
                PortalSimAnswer a = plain("oops", "text/plain");
                a.status = 500;
                a.reason = "Internal Server Error";
                return a;
            }
            return plain("<r>second</r>");
        });
        const PortalAnswer answer = m_client->AccDocRequest(kCredentials, QStringLiteral("M"));
        QCOMPARE(answer.result, QByteArray("<r>second</r>"));
        QCOMPARE(sends, 2);
    }
    // The portal (or the gateway before it) says "not now": the failure
    // carries the status and what Retry-After asks for, and the request is
    // not repeated at once.
    void notNowIsNotRepeated_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("retryAfterMs");
        // -1 means no delay was given; otherwise the value is the Retry-After seconds times 1000,
        // so "120" gives 120000.
        QTest::newRow("502") << 502 << QByteArray() << qint64(-1);
        QTest::newRow("503") << 503 << QByteArray() << qint64(-1);
        QTest::newRow("504") << 504 << QByteArray() << qint64(-1);
        QTest::newRow("429") << 429 << QByteArray() << qint64(-1);
        QTest::newRow("503 with Retry-After") << 503 << QByteArray("120") << qint64(120000);
        QTest::newRow("429 with Retry-After") << 429 << QByteArray("7") << qint64(7000);
    }
    void notNowIsNotRepeated() {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, retryAfterMs);
        m_sim->setHandler([&](const PortalSimRequest&) {
            PortalSimAnswer a = plain("<html>later</html>", "text/html");
            a.status = status;
            a.reason = "Later";
            if (!retryAfter.isEmpty()) a.extraHeaders.append({"Retry-After", retryAfter});
            return a;
        });
        try {
            call(Op::Submit);
            QFAIL("the call succeeded");
        } catch (const PortalError& e) {
            // The exception carries the HTTP status and counts as the portal being unavailable,
            // not as a missing answer.
            QCOMPARE(e.status(), status);
            QVERIFY(e.portalUnavailable());
            QVERIFY(!e.noAnswer());
            QCOMPARE(e.retryAfterMs(), retryAfterMs);
        }
        // Only one request: these statuses are not repeated, unlike a plain 500.
        QCOMPARE(m_sim->requests().size(), 1);
    }
    // The "now" the dates of the cases are made from and read against: whole seconds, as in a date.
    static QDateTime retryReference() {
        // Static, so the data function and the test function read the same instant. The
        // milliseconds are dropped because an HTTP date holds whole seconds: 12:00:05.734 becomes
        // 12:00:05.000, and a date 90 s ahead then gives exactly 90000.
        static const QDateTime now = [] {
            const QDateTime t = QDateTime::currentDateTimeUtc();
            return t.addMSecs(-t.time().msec());
        }();
        return now;
    }
    void retryAfterValue_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("ms");
        const QDateTime now = retryReference();
        // Formats an HTTP date in the C locale, so day and month names are English whatever the
        // system locale, at the given offset in seconds from the reference.
        const auto httpDate = [&now](int seconds) {
            return QLocale::c()
                       .toString(now.addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                       .toLatin1() +
                   " GMT";
        };
        // 86,400,000 ms. Any delay longer than a day, whether given in seconds or as a date, is
        // capped to this value.
        constexpr qint64 day = qint64(24) * 3600 * 1000;
        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("blanks around") << QByteArray("  30 ") << qint64(30000);
        // 100000 s is more than the 86400 s in a day, so the result is the cap, not 100000000.
        QTest::newRow("more than a day") << QByteArray("100000") << day;
        // A number too large for any integer type is still capped to a day rather than treated as
        // invalid.
        QTest::newRow("huge") << QByteArray("99999999999999999999999") << day;
        // Negative, fractional, wordy and empty values all give -1, the same as no header.
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        QTest::newRow("words") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("date ahead") << httpDate(90) << qint64(90000);
        // A date already past gives 0, not a negative delay.
        QTest::newRow("date past") << httpDate(-90) << qint64(0);
        QTest::newRow("date far ahead") << httpDate(10 * 86400) << day;
        // The same instant, 60 s ahead, written on a +02:00 clock. The parser must apply the
        // offset to get 60000, not 60000 plus two hours.
        QTest::newRow("date with offset") << (QLocale::c()
                                                  .toString(now.addSecs(60).toOffsetFromUtc(7200),
                                                            QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                                                  .toLatin1() +
                                              " +0200")
                                          << qint64(60000);
    }
    void retryAfterValue() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, ms);
        QCOMPARE(PortalClient::retryAfterMs(value, retryReference()), ms);
    }
    void brokenPortal_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("garbage") << int(PortalSimAnswer::Kind::Garbage);
        QTest::newRow("truncated") << int(PortalSimAnswer::Kind::Truncated);
        QTest::newRow("reset") << int(PortalSimAnswer::Kind::Reset);
        QTest::newRow("hang (time-out)") << int(PortalSimAnswer::Kind::Hang);
    }
    void brokenPortal() {
        QFETCH(int, kind);
        // A hang waits out the whole time-out, so it gets a short one to keep the test quick.
        m_client->setRequestTimeout(kind == int(PortalSimAnswer::Kind::Hang) ? 500 : 2000);
        m_sim->setHandler([kind](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.kind = static_cast<PortalSimAnswer::Kind>(kind);
            return a;
        });
        // The window keeps working while the client waits.
        int ticks = 0;
        // The ticker counts only if the event loop runs during the call; for a hang the test
        // requires at least one tick.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(10);
        const QString message = failureOf(Op::Validate);
        QVERIFY(!message.isEmpty());
        QVERIFY(message != QStringLiteral("<no failure>"));
        // The one repeat and nothing more: the HTTP layer never resends by
        // itself. A time-out is not repeated at once: the whole time allowed
        // passed already.
        QCOMPARE(m_sim->requests().size(), kind == int(PortalSimAnswer::Kind::Hang) ? 1 : 2);
        if (kind == int(PortalSimAnswer::Kind::Hang)) {
            QVERIFY2(message.contains(QStringLiteral("Немає відповіді")), qPrintable(message));
            QVERIFY(ticks > 0);
        }
        // The client is usable again afterwards.
        m_sim->setHandler([](const PortalSimRequest&) { return plain("<r/>"); });
        // After any of these failures the next call must work, so no broken connection or busy
        // state is left behind.
        QCOMPARE(m_client->SubmitMessage(kCredentials, 1, "x"), QStringLiteral("<r/>"));
    }
    // A portal that drops a kept-alive connection after reading a request
    // on it: the request reached the portal, so the HTTP layer must not send
    // it again on its own; only the client's one repeat goes (on a new
    // connection, and is answered).
    void portalClosingReusedConnections_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("reset") << int(PortalSimAnswer::Kind::Reset);
        QTest::newRow("garbage, then close") << int(PortalSimAnswer::Kind::Garbage);
        QTest::newRow("truncated, then close") << int(PortalSimAnswer::Kind::Truncated);
    }
    void portalClosingReusedConnections() {
        QFETCH(int, kind);
        QHash<int, int> served;
        // Counts requests per connection. The first request on each connection is answered
        // normally; any later one gets the broken kind.
        m_sim->setHandler([&served, kind](const PortalSimRequest& r) {
            PortalSimAnswer a = plain("<r>ok</r>");
            if (served[r.connectionId]++ > 0) a.kind = static_cast<PortalSimAnswer::Kind>(kind);
            return a;
        });
        // Call 1 opens connection A and succeeds. Call 2 reuses A, is broken, and its repeat opens
        // B and succeeds. Call 3 likewise goes through B and then C.
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(m_client->SubmitMessage(kCredentials, i, "x"), QStringLiteral("<r>ok</r>"));
        // 1 + 2 + 2: each later call met a dropped connection once.
        QCOMPARE(m_sim->requests().size(), 5);
    }
    // Whether a failure means "no HTTP answer at all" (the portal is out of
    // reach) or an answer that was an error.
    void failureKinds_data() {
        QTest::addColumn<int>("kind"); // PortalSimAnswer::Kind; -1: status 500; -2: nobody listens
        QTest::addColumn<bool>("noAnswer");
        QTest::newRow("refused") << -2 << true;
        QTest::newRow("reset") << int(PortalSimAnswer::Kind::Reset) << true;
        QTest::newRow("time-out") << int(PortalSimAnswer::Kind::Hang) << true;
        QTest::newRow("500 with a fault") << -1 << false;
        QTest::newRow("garbage") << int(PortalSimAnswer::Kind::Garbage) << false;
        QTest::newRow("truncated") << int(PortalSimAnswer::Kind::Truncated) << false;
    }
    void failureKinds() {
        QFETCH(int, kind);
        QFETCH(bool, noAnswer);
        m_client->setRequestTimeout(400);
        // The probe is destroyed at the end of this block, so nothing listens on its port when the
        // call is made and the connection is refused.
        if (kind == -2) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            m_settings.serviceAddress = QStringLiteral("http://127.0.0.1:%1/axis/services").arg(probe.serverPort());
        }
        m_sim->setHandler([kind](const PortalSimRequest&) {
            // A 500 with a fault: an answer was received, so noAnswer must be false.
            if (kind == -1) return PortalSimulator::soapFault(QStringLiteral("boom"));
            PortalSimAnswer a;
            a.kind = static_cast<PortalSimAnswer::Kind>(kind);
            return a;
        });
        try {
            m_client->SubmitMessage(kCredentials, 1, "x");
            QFAIL("the call succeeded");
        } catch (const PortalError& e) {
            // Refusal, reset and time-out mean no HTTP answer arrived. A 500, garbage and a
            // truncated answer count as answers that were errors.
            QCOMPARE(e.noAnswer(), noAnswer);
        }
    }
    // abandon() ends a hanging call at once, without the repeat.
    void abandonEndsTheWait() {
        // A time-out of a minute, so only abandon() can end the call within the test's time.
        m_client->setRequestTimeout(60000);
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.kind = PortalSimAnswer::Kind::Hang;
            return a;
        });
        // Abandon is scheduled 50 ms after the request arrives. The timer runs inside the event
        // loop the client spins while it waits.
        connect(m_sim, &PortalSimulator::requestReceived, m_client, [this] {
            QTimer::singleShot(50, m_client, [this] { m_client->abandon(); });
        });
        bool abandoned = false;
        try {
            m_client->ValidateMessage(kCredentials, 1, "x");
        } catch (const PortalAbandoned&) {
            abandoned = true;
        } catch (const PortalError& e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(abandoned);
        // Abandoning sends no repeat: one request.
        QCOMPARE(m_sim->requests().size(), 1);
        // The next call goes out normally.
        m_sim->setHandler([](const PortalSimRequest&) { return plain("<r/>"); });
        QCOMPARE(m_client->SubmitMessage(kCredentials, 2, "x"), QStringLiteral("<r/>"));
    }
    // A 300 ms delay stays under the two-second time-out. The zero-delay timer fires only if
    // events are processed while the client waits.
    void slowAnswerWithinTimeout() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = plain("<r>slow</r>");
            a.delayMs = 300;
            return a;
        });
        bool ranMeanwhile = false;
        QTimer::singleShot(0, this, [&ranMeanwhile] { ranMeanwhile = true; });
        QCOMPARE(m_client->SubmitMessage(kCredentials, 1, "x"), QStringLiteral("<r>slow</r>"));
        QVERIFY(ranMeanwhile);
        QCOMPARE(m_sim->requests().size(), 1);
    }
    void connectionRefused() {
        QTcpServer probe;
        // Listens only to get a free port, then closes it so a connection to that port is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_settings.serviceAddress = QStringLiteral("http://127.0.0.1:%1/axis/services").arg(port);
        const QString message = failureOf(Op::AccDoc);
        QVERIFY2(message.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(message));
    }
    // An empty address must fail with some non-empty message rather than succeed or send anything.
    void noAddress() {
        m_settings.serviceAddress = QString();
        const QString message = failureOf(Op::Submit);
        QVERIFY(message != QStringLiteral("<no failure>"));
        QVERIFY(!message.isEmpty());
    }
    void overlappingCallIsRefused() {
        m_sim->setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a = plain("<r>first</r>");
            a.delayMs = 200;
            return a;
        });
        QString nested;
        // Fires 20 ms into the 200 ms wait of the first call, inside its event loop. The nested
        // call must be refused with the "not yet finished" text and never reach the simulator.
        QTimer::singleShot(20, this, [this, &nested] {
            try {
                m_client->SubmitMessage(kCredentials, 2, "x");
                nested = QStringLiteral("sent");
            } catch (const PortalError& e) {
                nested = e.message();
            }
        });
        QCOMPARE(m_client->SubmitMessage(kCredentials, 1, "x"), QStringLiteral("<r>first</r>"));
        QVERIFY2(nested.contains(QStringLiteral("ще не завершено")), qPrintable(nested));
        // Only the first call's request reached the simulator.
        QCOMPARE(m_sim->requests().size(), 1);
    }
    void passwordStaysOutOfLogsAndErrors() {
        m_sim->setHandler([](const PortalSimRequest& r) {
            // The answer echoes the request body, so logging it unfiltered would put the password
            // in the log. SubmitMessage gets status 500, so its failure message can be checked
            // too.
            PortalSimAnswer a = plain("<echo>" + r.body + "</echo>");
            if (r.operation == QLatin1String("SubmitMessage")) a.status = 500;
            return a;
        });
        m_client->AccDocRequest(kCredentials, QStringLiteral("M"));
        QCOMPARE(m_log.size(), 1);
        // The logged answer keeps the TIN but not the password, so only the password is hidden.
        QVERIFY(m_log.first().contains(QStringLiteral("<TIN>12345678</TIN>")));
        QVERIFY(!m_log.first().contains(QStringLiteral("S3cr")));
        // A password in the service address stays out of failure texts.
        m_settings.serviceAddress =
            m_sim->serviceAddress().replace(QStringLiteral("http://"), QStringLiteral("http://u:Adr3ssPw@"));
        const QString message = failureOf(Op::Submit);
        QVERIFY2(!message.contains(QStringLiteral("Adr3ssPw")), qPrintable(message));
        QVERIFY(!message.contains(QStringLiteral("S3cr")));
    }
};

// Runs the tests under a QCoreApplication with no GUI; the event loop is still there for the
// timers and sockets the client waits on.
QTEST_GUILESS_MAIN(TestPortalClient)
#include "tst_portal_client.moc"
