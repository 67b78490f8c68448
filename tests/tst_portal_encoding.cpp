/*
 * Qt Test cases for the portal client's wire formats: SOAP envelopes and XML escaping,
 * quoted-printable encoding and decoding, multipart/related request building, and reading of the
 * portal's answers. Built requests go through receive() to the simulator's strict request parser,
 * so a build passes only when that independent reader reports no errors and recovers the same
 * bytes. Quoted-printable output is also compared byte for byte with the small reference encoder
 * below, over fixed samples and seeded random ones. Each data-driven slot pairs a foo_data() table
 * with a foo() that fetches the columns and compares.
 */
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QtTest>

#include "portal/MimePartReader.h"
#include "portal/MultipartRelated.h"
#include "portal/PortalAnswerReader.h"
#include "portal/QuotedPrintable.h"
#include "portal/SoapEnvelope.h"
#include "portalsim/PortalSimRequest.h"

namespace {
// Namespace handed to every SoapEnvelope builder; kHead expects it back as the URI of the ser
// prefix, so the two must change together.
const QString kNs = QStringLiteral("urn:test:portal");
// Fixed start of every expected envelope text: lines end in CR LF and body elements are indented
// six spaces, so any whitespace change in the builder breaks the comparisons.
const QByteArray kHead = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                         "xmlns:ser=\"urn:test:portal\">\r\n"
                         "   <soap:Header/>\r\n"
                         "   <soap:Body>\r\n";
const QByteArray kTail = "   </soap:Body>\r\n"
                         "</soap:Envelope>\r\n";

// Turns test text into windows-1251 bytes, so cases can give Cyrillic data as readable literals
// instead of byte escapes.
QByteArray cp1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

// Quoted-printable the plain way, byte by byte: each byte stands for itself
// (33 to 126 but "=", or a blank not ending its line) or becomes "=XX"; a
// soft break goes where the next token would pass column 75, or 76 for the
// last token of a line. The encoder must write exactly this.
QByteArray referenceQpEncode(const QByteArray& data) {
    QByteArray out;
    // Lines end at CR LF only; a lone CR or LF is data.
    qsizetype start = 0;
    // The <= lets a trailing empty line run once. For input ending in CR LF, start equals size,
    // the search fails, the empty line adds nothing and the loop breaks, so no extra break is
    // written; empty input gives empty output.
    while (start <= data.size()) {
        qsizetype end = data.indexOf("\r\n", start);
        const bool hardBreak = end >= 0;
        if (!hardBreak) end = data.size();
        const QByteArray line = data.mid(start, end - start);
        int column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool lastOfLine = i + 1 == line.size();
            // A blank is literal only when another byte of the same line follows it; "a \r\n"
            // therefore gives "a=20\r\n", because the space is the last byte before the hard
            // break.
            const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOfLine);
            // An escape is "=" plus two upper-case hex digits; rightJustified pads a value such as
            // 0x0A to "0A".
            const QByteArray token = plain ? QByteArray(1, char(c))
                                           : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            // The limits leave room for the "=" of a soft break: a token that is not last may end
            // at column 75, so the "=" lands on 76, while the last token of a line may end on 76
            // itself. Example: 77 letters give 75, a soft break, then 2; a "=3D" starting at
            // column 74 would end at 77, so it moves whole to the next line and is never split.
            if (column + token.size() > (lastOfLine ? 76 : 75)) {
                out += "=\r\n";
                column = 0;
            }
            out += token;
            column += int(token.size());
        }
        // With no CR LF left, the remainder was the final line; otherwise the hard break is copied
        // and scanning resumes just after it.
        if (!hardBreak) break;
        out += "\r\n";
        start = end + 2;
    }
    return out;
}

// True when the encoded bytes are only CR, LF, space, tab or printable ASCII, the only bytes
// quoted-printable output may hold.
bool onlyQpCharacters(const QByteArray& encoded) {
    for (char c : encoded) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\r' || u == '\n' || u == ' ' || u == '\t' || (u >= 33 && u <= 126))) return false;
    }
    return true;
}

// Length of the longest line without its line end: splits on LF and drops one trailing CR;
// qpRoundTrip compares it with the 76 limit.
int longestLine(const QByteArray& encoded) {
    int longest = 0;
    for (const QByteArray& line : encoded.split('\n'))
        longest = qMax(longest, static_cast<int>(line.endsWith('\r') ? line.size() - 1 : line.size()));
    return longest;
}

// A receiver's view of a request body, parsed by the simulator's strict parser.
PortalSimRequest receive(const QByteArray& contentType, const QByteArray& body) {
    PortalSimRequest request;
    // Minimal HTTP/1.1 head with Host and an exact Content-Length; the "no Host" and "HTTP/1.0"
    // rows of strictReceiverRejects expect errors without these.
    const QByteArray head =
        "POST /axis/services/SubmitMessage HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The head is parsed before the body is attached, the same order strictReceiverRejects uses;
    // its result is not checked here, and callers read request.errors instead.
    request.parseHead(head);
    request.body = body;
    request.parseBody();
    return request;
}
} // namespace

// QTest runs these private slots in declaration order; they are grouped as envelopes,
// quoted-printable, multipart requests, strict-receiver rejections and answer reading.
class TestPortalEncoding : public QObject {
    Q_OBJECT
private slots:
    // --- envelope -------------------------------------------------------
    void envelopeTexts_data() {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QByteArray>("expected");
        // The aggregate order is TIN, UserID, Password, as the expected XML shows.
        const PortalCredentials c{QStringLiteral("12345678"), QStringLiteral("user1"),
                                  QStringLiteral("secret")};
        // accDocRequest writes MRN first and then the three credentials.
        QTest::newRow("AccDocRequest")
            << SoapEnvelope::accDocRequest(kNs, c, QStringLiteral("24UA1000"))
            << kHead +
                   "      <MRN>24UA1000</MRN>\r\n      <TIN>12345678</TIN>\r\n"
                   "      <UserID>user1</UserID>\r\n      <Password>secret</Password>\r\n" +
                   kTail;
        // messagesRequest writes the credentials and then ReqType, ReqMode and InputValue; the
        // bool picks ReqType, MOV for true and DCL for false, while ReqMode is ALL in both.
        QTest::newRow("MessagesRequest movements")
            << SoapEnvelope::messagesRequest(kNs, c, QStringLiteral("K-1"), true)
            << kHead +
                   "      <TIN>12345678</TIN>\r\n      <UserID>user1</UserID>\r\n      "
                   "<Password>secret</Password>\r\n"
                   "      <ReqType>MOV</ReqType>\r\n      <ReqMode>ALL</ReqMode>\r\n"
                   "      <InputValue>K-1</InputValue>\r\n" +
                   kTail;
        QTest::newRow("MessagesRequest declarations")
            << SoapEnvelope::messagesRequest(kNs, c, QStringLiteral("K-1"), false)
            << kHead +
                   "      <TIN>12345678</TIN>\r\n      <UserID>user1</UserID>\r\n      "
                   "<Password>secret</Password>\r\n"
                   "      <ReqType>DCL</ReqType>\r\n      <ReqMode>ALL</ReqMode>\r\n"
                   "      <InputValue>K-1</InputValue>\r\n" +
                   kTail;
        QTest::newRow("message file requests")
            << SoapEnvelope::credentialsOnly(kNs, c)
            << kHead +
                   "      <TIN>12345678</TIN>\r\n      <UserID>user1</UserID>\r\n      "
                   "<Password>secret</Password>\r\n" +
                   kTail;
        // Only &, < and > are escaped: the quotes and apostrophe in the user name stay literal,
        // Cyrillic is compared as UTF-8, and an empty MRN still yields an empty element.
        const PortalCredentials special{QStringLiteral("1234"), QStringLiteral("Іван \"О'Ніл\""),
                                        QStringLiteral("a&b<c>d")};
        QTest::newRow("escaping and Cyrillic")
            << SoapEnvelope::accDocRequest(kNs, special, QString())
            << kHead + "      <MRN></MRN>\r\n      <TIN>1234</TIN>\r\n" +
                   QStringLiteral("      <UserID>Іван \"О'Ніл\"</UserID>\r\n").toUtf8() +
                   "      <Password>a&amp;b&lt;c&gt;d</Password>\r\n" + kTail;
    }
    void envelopeTexts() {
        QFETCH(QString, envelope);
        QFETCH(QByteArray, expected);
        // Compared as UTF-8 bytes, so the CR LF line ends and non-ASCII characters must match
        // exactly.
        QCOMPARE(envelope.toUtf8(), expected);
    }
    void escapeText_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "abc 123"
                               << "abc 123";
        QTest::newRow("ampersand") << "p&ss"
                                   << "p&amp;ss";
        // Escaping is not idempotent: the ampersand of an existing entity is escaped again, so a
        // raw value must be escaped exactly once.
        QTest::newRow("already escaped is escaped again") << "&amp;"
                                                          << "&amp;amp;";
        QTest::newRow("angle brackets") << "<x>"
                                        << "&lt;x&gt;";
        QTest::newRow("quotes stay") << "\"'"
                                     << "\"'";
        QTest::newRow("empty") << ""
                               << "";
    }
    void escapeText() {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(SoapEnvelope::escapeText(value), escaped);
    }
    // The escaped envelope must round-trip: the strict receiver has to parse it as XML and
    // unescape user name, password and input value back to the raw strings.
    void envelopeIsWellFormedSoap() {
        const PortalCredentials c{QStringLiteral("1"), QStringLiteral("u<&>"), QStringLiteral("p&")};
        const QByteArray envelope =
            SoapEnvelope::messagesRequest(kNs, c, QStringLiteral("&key"), true).toUtf8();
        const PortalSimRequest got =
            receive(SoapEnvelope::singlePartContentType(QStringLiteral("<r@x>")), envelope);
        // The errors are joined into the failure message, so a rejected envelope shows every
        // reason at once.
        QVERIFY2(got.errors.isEmpty(), qPrintable(got.errors.join(QLatin1Char('\n'))));
        QCOMPARE(got.element(QStringLiteral("UserID")), QStringLiteral("u<&>"));
        QCOMPARE(got.element(QStringLiteral("Password")), QStringLiteral("p&"));
        QCOMPARE(got.element(QStringLiteral("InputValue")), QStringLiteral("&key"));
    }
    // The single-part type carries the start id unquoted, unlike the multipart type in
    // multipartExactText, where start is quoted.
    void singlePartContentType() {
        QCOMPARE(SoapEnvelope::singlePartContentType(QStringLiteral("<rootpart@x.org>")),
                 QByteArray("text/xml; charset=utf-8; type=\"text/xml\"; start=<rootpart@x.org>"));
    }

    // --- quoted-printable -------------------------------------------------
    void qpEncode_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // In plain ASCII only "=" needs escaping; quotes, angle brackets and slashes pass through.
        QTest::newRow("plain ascii") << QByteArray("<a x=\"1\"/>") << QByteArray("<a x=3D\"1\"/>");
        QTest::newRow("cyrillic cp1251")
            << cp1251(QStringLiteral("Привіт")) << QByteArray("=CF=F0=E8=E2=B3=F2");
        QTest::newRow("crlf is a hard break") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("blank before break") << QByteArray("a \r\nb\t\r\n") << QByteArray("a=20\r\nb=09\r\n");
        QTest::newRow("blank at the end") << QByteArray("a b ") << QByteArray("a b=20");
        QTest::newRow("inner blanks stay") << QByteArray("a  b") << QByteArray("a  b");
        QTest::newRow("bare LF and CR") << QByteArray("a\nb\rc") << QByteArray("a=0Ab=0Dc");
        // A CR not followed by LF is data, so it is escaped even directly before a real line end.
        QTest::newRow("CR before CRLF") << QByteArray("a\r\r\n") << QByteArray("a=0D\r\n");
        QTest::newRow("control and NUL") << QByteArray("\x00\x1f\x7f", 3) << QByteArray("=00=1F=7F");
        // 76 is the longest line allowed, and the last token of a line may end exactly there.
        QTest::newRow("76 characters fit") << QByteArray(76, 'a') << QByteArray(76, 'a');
        QTest::newRow("77 characters break")
            << QByteArray(77, 'a') << QByteArray(75, 'a') + "=\r\n" + QByteArray(2, 'a');
        QTest::newRow("escape is never split")
            << QByteArray(74, 'a') + "=b" << QByteArray(74, 'a') + "=\r\n=3Db";
        QTest::newRow("escape ending on column 76")
            << QByteArray(73, 'a') + "=" << QByteArray(73, 'a') + "=3D";
        // The space at column 74 is not last in its line, so it stays literal and the soft break
        // follows it; the "=" after it keeps it from being read as trailing padding.
        QTest::newRow("blank before a soft break")
            << QByteArray(74, 'a') + " bc" << QByteArray(74, 'a') + " =\r\nbc";
    }
    void qpEncode() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, encoded);
        QCOMPARE(QuotedPrintable::encode(data), encoded);
        // Decoding the exact expected text must give the input back, so encode and decode are
        // tested as a pair.
        QCOMPARE(QuotedPrintable::decode(encoded), data);
    }
    // Inputs the encoder never writes but decode must accept: padding after a soft-break "=",
    // lower-case hex, blanks before a line end, malformed escapes, bare LF line ends and a final
    // "=".
    void qpDecodeLenient_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("soft break") << QByteArray("ab=\r\ncd") << QByteArray("abcd");
        QTest::newRow("soft break with padding") << QByteArray("ab= \t\r\ncd") << QByteArray("abcd");
        QTest::newRow("lower-case hex") << QByteArray("=cf=f0") << QByteArray("\xcf\xf0");
        // Blanks before a hard break are transport padding and are dropped, while the CR LF itself
        // is kept.
        QTest::newRow("transport padding dropped") << QByteArray("ab  \r\ncd") << QByteArray("ab\r\ncd");
        // Neither "=G1" nor a trailing "=4" is a valid escape, so both are copied unchanged
        // instead of failing the decode.
        QTest::newRow("malformed escape kept") << QByteArray("a=G1=4") << QByteArray("a=G1=4");
        QTest::newRow("LF line ends") << QByteArray("ab=\ncd\nef") << QByteArray("abcd\nef");
        QTest::newRow("final soft break") << QByteArray("ab=") << QByteArray("ab");
    }
    void qpDecodeLenient() {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, data);
        QCOMPARE(QuotedPrintable::decode(encoded), data);
    }
    // Whatever the bytes, a strict independent decoder gets them back and
    // every line obeys the rules.
    void qpRoundTrip() {
        QList<QByteArray> samples;
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += static_cast<char>(i);
        // Every byte value once, then three times in a row, so long escaped runs cross many soft
        // breaks.
        samples << all << all + all + all;
        samples << cp1251(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Док атрибут=\"Значення\">  "
                           "\r\nТекст із пробілами в кінці   \r\n\t\r\n</Док>\r\n"));
        // Edge cases: 1000 spaces where only the last must be escaped, 1000 "=" that are all
        // escaped, nothing but hard breaks, and a lone CR.
        samples << QByteArray(1000, ' ') << QByteArray(1000, '=') << QByteArray("\r\n\r\n\r\n")
                << QByteArray("\r");
        // The fixed seed keeps the random samples the same from run to run, so a failure can be
        // reproduced.
        QRandomGenerator random(20240501);
        // The alphabet gathers the bytes that need care: blanks, "=", tab, CR, LF, two high bytes
        // and plain characters.
        const QByteArray alphabet = "ab =\t\r\n\xff\xe0.";
        for (int n = 0; n < 600; ++n) {
            QByteArray sample;
            // Sample lengths run from 0 to 399 bytes.
            const int size = static_cast<int>(random.bounded(400));
            for (int i = 0; i < size; ++i) {
                // Samples rotate through three kinds by n: uniform random bytes, bytes from the
                // alphabet, and mostly "x" with an alphabet byte about one time in twelve.
                switch (n % 3) {
                case 0:
                    sample += static_cast<char>(random.bounded(256));
                    break;
                case 1:
                    sample += alphabet.at(random.bounded(alphabet.size()));
                    break;
                default: // long plain runs, now and then a byte to escape or a break
                    sample += random.bounded(12) ? 'x' : alphabet.at(random.bounded(alphabet.size()));
                }
            }
            samples << sample;
        }
        // Each sample must match the reference encoder exactly, use only allowed characters and
        // keep every line within 76. It must also decode back both with decode and with the
        // simulator's strict decoder, which must report no errors.
        for (const QByteArray& sample : samples) {
            const QByteArray encoded = QuotedPrintable::encode(sample);
            QCOMPARE(encoded, referenceQpEncode(sample));
            QVERIFY(onlyQpCharacters(encoded));
            QVERIFY(longestLine(encoded) <= 76);
            QCOMPARE(QuotedPrintable::decode(encoded), sample);
            QStringList errors;
            QCOMPARE(PortalSimRequest::decodeQuotedPrintableStrict(encoded, errors), sample);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        }
    }

    // --- multipart request ------------------------------------------------
    void messageFileName_data() {
        // Ids are zero-padded to eight digits after NCCD_; longer ids, up to the int maximum, are
        // written in full rather than cut.
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("7") << 7 << "NCCD_00000007.xml";
        QTest::newRow("42") << 42 << "NCCD_00000042.xml";
        QTest::newRow("0") << 0 << "NCCD_00000000.xml";
        QTest::newRow("eight digits") << 12345678 << "NCCD_12345678.xml";
        QTest::newRow("nine digits, no cut") << 123456789 << "NCCD_123456789.xml";
        QTest::newRow("largest") << 2147483647 << "NCCD_2147483647.xml";
    }
    void messageFileName() {
        QFETCH(int, id);
        QFETCH(QString, name);
        QCOMPARE(MultipartRelated::messageFileName(id), name);
    }
    // A fixed boundary "BND" as the last argument lets the whole body be compared as text; the
    // attachment data "a=b\r\n" must come out as "a=3Db\r\n".
    void multipartExactText() {
        const MultipartRelated::Message m = MultipartRelated::build(
            QStringLiteral("<e/>\r\n"), QStringLiteral("<root@x>"), 42, QByteArray("a=b\r\n"), "BND");
        QCOMPARE(
            m.contentType,
            QByteArray(
                "multipart/related; boundary=BND; charset=utf-8; type=\"text/xml\"; start=\"<root@x>\""));
        // The CR LF before each delimiter belongs to the delimiter, not the part, so the
        // envelope's own trailing CR LF shows as an extra blank line. The root part is 8bit UTF-8,
        // the attachment is Cp1251 quoted-printable named after file id 42, and "--BND--" closes
        // the body.
        QCOMPARE(m.body, QByteArray("--BND\r\n"
                                    "Content-Type: text/xml; charset=UTF-8\r\n"
                                    "Content-ID: <root@x>\r\n"
                                    "Content-Transfer-Encoding: 8bit\r\n"
                                    "\r\n"
                                    "<e/>\r\n"
                                    "\r\n--BND\r\n"
                                    "Content-Type: text/xml; charset=Cp1251; name=NCCD_00000042.xml\r\n"
                                    "Content-ID: <NCCD_00000042.xml>\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n"
                                    "Content-Disposition: attachment; name=\"NCCD_00000042.xml\"; "
                                    "filename=\"NCCD_00000042.xml\"\r\n"
                                    "\r\n"
                                    "a=3Db\r\n"
                                    "\r\n--BND--\r\n"));
    }
    // Attachments a receiver could misread: an empty file, cp1251 text with trailing blanks and a
    // long run of high bytes, and data holding lines that look like multipart delimiters.
    void multipartAsReceived_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("cp1251 document")
            << cp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Декларація>\r\n"
                                     "  <Назва>ТОВ \"Ромашка\" & Ко</Назва>   \r\n</Декларація>\r\n")) +
                   QByteArray(300, '\xe0');
        // build is called here without a boundary, so this data must survive whatever boundary
        // build chooses.
        QTest::newRow("looks like a delimiter") << QByteArray("\r\n--MIMEBoundary_x\r\n--\r\n");
    }
    void multipartAsReceived() {
        QFETCH(QByteArray, data);
        const PortalCredentials c{QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("p")};
        const QString envelope = SoapEnvelope::credentialsOnly(kNs, c);
        const MultipartRelated::Message m =
            MultipartRelated::build(envelope, QStringLiteral("<rootpart@soapui.org>"), 7, data);
        // The strict receiver must find no errors and exactly two parts: the envelope as root and
        // first part, the attachment decoded to the original bytes, and a Content-ID derived from
        // file id 7.
        const PortalSimRequest got = receive(m.contentType, m.body);
        QVERIFY2(got.errors.isEmpty(), qPrintable(got.errors.join(QLatin1Char('\n'))));
        QCOMPARE(got.parts.size(), 2);
        QCOMPARE(got.parts[0].decoded, envelope.toUtf8());
        QCOMPARE(got.envelope, envelope.toUtf8());
        QCOMPARE(got.parts[1].decoded, data);
        QCOMPARE(got.parts[1].header("Content-ID"), QByteArray("<NCCD_00000007.xml>"));
        QCOMPARE(got.element(QStringLiteral("TIN")), QStringLiteral("1"));
    }
    // Two calls must differ, and a boundary must stay within 70 characters and use only letters,
    // digits, underscore, hyphen and dot.
    void boundariesAreFreshTokens() {
        const QByteArray a = MultipartRelated::newBoundary();
        const QByteArray b = MultipartRelated::newBoundary();
        QVERIFY(a != b);
        QVERIFY(a.size() <= 70);
        for (char c : a)
            QVERIFY(
                QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.").contains(c));
    }

    // --- the strict receiver really is strict ------------------------------
    void strictReceiverRejects_data() {
        // Each row breaks one rule, and the receiver must record at least one error, whether in
        // the head or in the body.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        // ok lacks Content-Type and Content-Length; mp adds a multipart type with boundary B and
        // root <r>; part1 is a complete root part followed by the delimiter opening a second part,
        // so rows only add that part's headers and body.
        const QByteArray ok = "POST /axis/services/SubmitMessage HTTP/1.1\r\nHost: x\r\n";
        const QByteArray mp =
            "Content-Type: multipart/related; boundary=B; type=\"text/xml\"; start=\"<r>\"\r\n";
        const QByteArray part1 = "--B\r\nContent-Type: text/xml\r\nContent-ID: <r>\r\n\r\n<a/>\r\n--B\r\n";
        QTest::newRow("bare LF header") << QByteArray("POST /a HTTP/1.1\nHost: x\r\n") << QByteArray();
        QTest::newRow("no Host") << QByteArray("POST /a HTTP/1.1\r\nContent-Type: text/xml\r\n")
                                 << QByteArray("<a/>");
        QTest::newRow("HTTP/1.0") << QByteArray("POST /a HTTP/1.0\r\nHost: x\r\nContent-Type: text/xml\r\n")
                                  << QByteArray("<a/>");
        QTest::newRow("space before colon") << ok + "Content-Type : text/xml\r\n" << QByteArray("<a/>");
        QTest::newRow("bad xml") << ok + "Content-Type: text/xml\r\n" << QByteArray("<a>");
        // Quoted-printable faults the strict receiver must refuse: a 77-character line, a raw
        // 8-bit byte and a lower-case escape, which the lenient decode accepts.
        QTest::newRow("QP line too long")
            << ok + mp
            << part1 + "Content-Type: text/xml\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   QByteArray(77, 'a') + "\r\n--B--\r\n";
        QTest::newRow("QP raw 8-bit byte") << ok + mp
                                           << part1 + "Content-Type: text/xml\r\nContent-Transfer-Encoding: "
                                                      "quoted-printable\r\n\r\n\xe0\r\n--B--\r\n";
        QTest::newRow("QP lower-case escape")
            << ok + mp
            << part1 + "Content-Type: text/xml\r\nContent-Transfer-Encoding: "
                       "quoted-printable\r\n\r\n=e0\r\n--B--\r\n";
        // The body never closes with "--B--".
        QTest::newRow("no closing delimiter") << ok + mp << part1 + "Content-Type: text/xml\r\n\r\nabc\r\n";
        // start names <other>, but the only root part is <r>.
        QTest::newRow("start names no part")
            << ok + "Content-Type: multipart/related; boundary=B; type=\"text/xml\"; start=\"<other>\"\r\n"
            << part1 + "Content-Type: text/xml\r\n\r\nabc\r\n--B--\r\n";
    }
    void strictReceiverRejects() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        PortalSimRequest request;
        // Body parsing runs only when the head parses; rows such as the bare-LF head already fail
        // in parseHead, and errors is checked either way.
        if (request.parseHead(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n")) {
            request.body = body;
            request.parseBody();
        }
        QVERIFY(!request.errors.isEmpty());
    }

    // --- answers ----------------------------------------------------------
    void headerParameters_data() {
        // mediaType comes back lower-cased and trimmed. Parameter names match case-insensitively
        // while values keep their case; quotes are removed, a ";" inside quotes does not end the
        // value, spaces around "=" are allowed and a backslash escapes a quote. An absent
        // parameter gives an empty array.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("mediaType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("plain") << QByteArray("text/xml") << QByteArray("text/xml") << QByteArray()
                               << QByteArray();
        QTest::newRow("quoted, mixed case")
            << QByteArray("Multipart/Related; TYPE=\"text/xml\"; Boundary=\"uuid:a;b\"; charset=UTF-8")
            << QByteArray("multipart/related") << QByteArray("uuid:a;b") << QByteArray("UTF-8");
        QTest::newRow("spaces around")
            << QByteArray("  multipart/mixed ;  boundary = xyz ; charset=\"cp1251\"")
            << QByteArray("multipart/mixed") << QByteArray("xyz") << QByteArray("cp1251");
        QTest::newRow("escaped quote") << QByteArray("text/plain; boundary=\"a\\\"b\"")
                                       << QByteArray("text/plain") << QByteArray("a\"b") << QByteArray();
    }
    void headerParameters() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, mediaType);
        QFETCH(QByteArray, boundary);
        QFETCH(QByteArray, charset);
        QCOMPARE(MimePartReader::mediaType(value), mediaType);
        QCOMPARE(MimePartReader::parameter(value, "boundary"), boundary);
        QCOMPARE(MimePartReader::parameter(value, "charset"), charset);
    }

    // Declared here and defined after the class, since their table is long.
    void attachmentAnswers_data();
    void attachmentAnswers();

    // readText decodes by the charset parameter and treats a missing one as UTF-8. An unknown name
    // still gives a result, checked only with ASCII; a multipart body comes back whole, not split
    // into parts.
    void textAnswers_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8 named") << QByteArray("text/xml; charset=utf-8")
                                     << QStringLiteral("Прийнято").toUtf8() << QStringLiteral("Прийнято");
        QTest::newRow("no charset is utf-8")
            << QByteArray("text/xml") << QStringLiteral("Прийнято").toUtf8() << QStringLiteral("Прийнято");
        QTest::newRow("windows-1251") << QByteArray("text/xml; charset=\"windows-1251\"")
                                      << cp1251(QStringLiteral("Прийнято")) << QStringLiteral("Прийнято");
        QTest::newRow("unknown charset falls back")
            << QByteArray("text/xml; charset=x-nonsense") << QByteArray("OK") << QStringLiteral("OK");
        QTest::newRow("multipart kept whole")
            << QByteArray("multipart/related; boundary=b") << QByteArray("--b\r\n\r\nx\r\n--b--")
            << "--b\r\n\r\nx\r\n--b--";
    }
    void textAnswers() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(PortalAnswerReader::readText(contentType, body), text);
    }
};

void TestPortalEncoding::attachmentAnswers_data() {
    // Each row gives the answer's type and body, the attachment bytes expected joined in order,
    // whether any attachment was found, and the lines the logging callback should receive.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("hasAttachment");
    QTest::addColumn<QStringList>("log");

    // The boundary is quoted and contains a colon, so the reader must use the unquoted parameter
    // value.
    const QByteArray mp = "multipart/related; type=\"text/xml\"; boundary=\"uuid:b1\"";
    const QByteArray env = "<soapenv:Envelope>Т</soapenv:Envelope>";
    // A UTF-8 text part whose body is env; two rows use it as their first part.
    const QByteArray textPart = "--uuid:b1\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                                env + "\r\n";
    const QByteArray doc1 = cp1251(QStringLiteral("<Док>Перший</Док>\r\n"));
    // The length is given explicitly because the data starts with a NUL byte.
    const QByteArray doc2 = QByteArray("\x00\x01\x02\xff binary", 11);

    // A non-multipart answer is returned whole and logged once with a "Response: " prefix, with no
    // attachment.
    QTest::newRow("plain answer") << QByteArray("text/xml; charset=utf-8") << QByteArray("<r>Готово</r>")
                                  << QByteArray("<r>Готово</r>") << false
                                  << QStringList{QStringLiteral("Response: <r>Готово</r>")};
    // A boundary parameter only matters for a multipart media type.
    QTest::newRow("boundary on a non-multipart type is ignored")
        << QByteArray("text/xml; boundary=x") << QByteArray("--x\r\n\r\nabc") << QByteArray("--x\r\n\r\nabc")
        << false << QStringList{QStringLiteral("Response: --x\r\n\r\nabc")};
    // When the first delimiter found is the closing one, no parts are read; the body is returned
    // whole and logged with "No Attachment: ".
    QTest::newRow("closing line first")
        << mp << QByteArray("preamble\r\n--uuid:b1--\r\n--uuid:b1\r\n\r\nx")
        << QByteArray("preamble\r\n--uuid:b1--\r\n--uuid:b1\r\n\r\nx") << false
        << QStringList{QStringLiteral("No Attachment: preamble\r\n--uuid:b1--\r\n--uuid:b1\r\n\r\nx")};
    QTest::newRow("boundary never appears")
        << mp << QByteArray("<fault>no parts</fault>") << QByteArray("<fault>no parts</fault>") << false
        << QStringList{QStringLiteral("No Attachment: <fault>no parts</fault>")};
    // The text part is logged with "Text Attachment: " and left out of result. doc1 counts as an
    // attachment by its disposition despite its text type; it is base64-decoded, and doc2 is
    // quoted-printable-decoded, so result is doc1 then doc2. The epilogue after the closing
    // delimiter is ignored.
    QTest::newRow("text part and two attachments")
        << mp
        << textPart +
               "--uuid:b1\r\nContent-Type: text/xml; charset=windows-1251\r\n"
               "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
               "filename=\"a.xml\"\r\n\r\n" +
               doc1.toBase64() +
               "\r\n--uuid:b1\r\nContent-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
               QuotedPrintable::encode(doc2) + "\r\n--uuid:b1--\r\nepilogue"
        << doc1 + doc2 << true
        << QStringList{QStringLiteral("Text Attachment: <soapenv:Envelope>Т</soapenv:Envelope>")};
    // When every part is text, each is logged, result stays empty and hasAttachment is false.
    QTest::newRow("all parts text")
        << mp << textPart + "--uuid:b1\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--uuid:b1--\r\n"
        << QByteArray() << false
        << QStringList{QStringLiteral("Text Attachment: <soapenv:Envelope>Т</soapenv:Envelope>"),
                       QStringLiteral("Text Attachment: second")};
    // The attachment disposition is matched case-insensitively and overrides the text type, so
    // nothing is logged.
    QTest::newRow("text type with attachment disposition")
        << mp
        << QByteArray("--uuid:b1\r\nContent-Type: text/plain\r\nContent-Disposition: "
                      "ATTACHMENT\r\n\r\nfile\r\n--uuid:b1--")
        << QByteArray("file") << true << QStringList{};
    // A part without headers is treated as text.
    QTest::newRow("part without headers is text")
        << mp << QByteArray("--uuid:b1\r\n\r\nhello\r\n--uuid:b1--\r\n") << QByteArray() << false
        << QStringList{QStringLiteral("Text Attachment: hello")};
    // A quoted-printable text part is decoded through its cp1251 charset before it is logged.
    QTest::newRow("qp text part in cp1251")
        << mp
        << "--uuid:b1\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: "
           "quoted-printable\r\n\r\n" +
               QuotedPrintable::encode(cp1251(QStringLiteral("Помилка схеми"))) + "\r\n--uuid:b1--\r\n"
        << QByteArray() << false << QStringList{QStringLiteral("Text Attachment: Помилка схеми")};
    // Without a closing delimiter the last part runs to the end of the body, so its trailing CR LF
    // stays in result.
    QTest::newRow("no closing delimiter: last part runs to the end")
        << mp << QByteArray("--uuid:b1\r\nContent-Type: application/zip\r\n\r\nPK\x03\x04tail\r\n")
        << QByteArray("PK\x03\x04tail\r\n") << true << QStringList{};
    // Padding after delimiters is tolerated and the folded Content-Type is unfolded to
    // application/xml, which makes the part an attachment.
    QTest::newRow("preamble, padding after delimiters, folded header")
        << mp
        << QByteArray("This is a preamble\r\n--uuid:b1  \r\nContent-Type:\r\n "
                      "application/xml\r\n\r\n<x/>\r\n--uuid:b1-- \r\n")
        << QByteArray("<x/>") << true << QStringList{};
    // LF-only line ends inside the parts are accepted; the base64 body decodes to the expected
    // "ABC".
    QTest::newRow("LF line ends inside parts")
        << mp
        << QByteArray("--uuid:b1\r\nContent-Type: image/png\nContent-Transfer-Encoding: "
                      "base64\n\nQUJD\n--uuid:b1--\n")
        << QByteArray("ABC") << true << QStringList{};
    // The first, empty part has no headers, so it is text and logged as empty; the empty pdf part
    // sets hasAttachment while adding no bytes.
    QTest::newRow("empty parts")
        << mp << QByteArray("--uuid:b1\r\n--uuid:b1\r\nContent-Type: application/pdf\r\n\r\n\r\n--uuid:b1--")
        << QByteArray() << true << QStringList{QStringLiteral("Text Attachment: ")};
    // Transfer encodings other than base64 and quoted-printable leave the bytes as they are, so
    // "=41" stays literal.
    QTest::newRow("7bit, binary and unknown encodings kept")
        << mp
        << QByteArray(
               "--uuid:b1\r\nContent-Type: application/a\r\nContent-Transfer-Encoding: binary\r\n\r\n=41\r\n"
               "--uuid:b1\r\nContent-Type: application/b\r\nContent-Transfer-Encoding: "
               "x-custom\r\n\r\n=42\r\n"
               "--uuid:b1--")
        << QByteArray("=41=42") << true << QStringList{};
}

void TestPortalEncoding::attachmentAnswers() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, result);
    QFETCH(bool, hasAttachment);
    QFETCH(QStringList, log);
    QStringList lines;
    // The callback collects each log line; its second argument is ignored here.
    const PortalAnswer answer = PortalAnswerReader::readAttachments(
        contentType, body, [&lines](const QString& line, qsizetype) { lines << line; });
    QCOMPARE(answer.result, result);
    QCOMPARE(answer.hasAttachment, hasAttachment);
    QCOMPARE(lines, log);
}

// Runs the test object with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestPortalEncoding)
#include "tst_portal_encoding.moc"
