/*
 * Covers the mail logic that needs no server. It checks the preset menu and how a preset rewrites
 * settings, and how MailPortState chooses port and TLS mode across successive tests. It also
 * checks how MailEncoding splits long headers into encoded words and how MailTestMessage lays out
 * the MIME text. Finally it checks that MailSettingsStore saves and loads settings under a
 * TIN-derived registry key. initTestCase points SecretProtection at a key file inside the
 * temporary directory before any save, so the stored passwords are protected with that key.
 */
#include <QtTest>

#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "mail/MailMessage.h"
#include "mail/MailPortRule.h"
#include "mail/MailPresets.h"
#include "mail/MailSettings.h"

#include <QStringDecoder>

using SettingKeys::Key;

// Presets, the port and TLS rule, header encoding and the per-organisation
// keeping of the mail settings.
class TestMailSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every field is filled, with non-ASCII and quote characters in the passwords, so the round
    // trip and the plain-text search in keptPerOrganisation have something to catch.
    static MailSettings sample() {
        MailSettings s;
        s.mailBox = QStringLiteral("office@firm.example");
        s.inProtocol = MailSettings::Imap;
        s.inHost = QStringLiteral("imap.firm.example");
        s.inPort = 993;
        s.inSsl = true;
        s.inUser = QStringLiteral("office");
        s.inPassword = QStringLiteral("вхід-Secret");
        s.outHost = QStringLiteral("smtp.firm.example");
        s.outPort = 587;
        s.outSsl = true;
        s.outUser = QStringLiteral("office@firm.example");
        s.outPassword = QStringLiteral("out'Secret\"2");
        return s;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        SecretProtection::setKeyFilePath(m_dir.filePath(QStringLiteral("key")));
    }

    // Four presets in a fixed order; only the third has separatorBefore, which splits the menu
    // between the two providers.
    void presetMenu() {
        const QList<MailPresets::Preset>& p = MailPresets::all();
        QCOMPARE(p.size(), 4);
        QStringList names, captions;
        for (const auto& preset : p) {
            names << preset.name;
            captions << preset.caption();
        }
        QCOMPARE(names, QStringList({QStringLiteral("ServisUkrButton"), QStringLiteral("ServisUkrIMAPButton"),
                                     QStringLiteral("ServisGMailButton"), QStringLiteral("ServisGMailIMAPButton")}));
        QCOMPARE(captions, QStringList({QStringLiteral("ukr.net (POP3)"), QStringLiteral("ukr.net (IMAP)"),
                                        QStringLiteral("gmail.com (POP3)"), QStringLiteral("gmail.com (IMAP)")}));
        QCOMPARE(p[2].separatorBefore, true);
        QCOMPARE(p[0].separatorBefore || p[1].separatorBefore || p[3].separatorBefore, false);
    }

    void presetApplied_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mailBox");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("inHost");
        QTest::addColumn<int>("inPort");
        QTest::addColumn<bool>("inSsl");
        QTest::addColumn<QString>("outHost");
        QTest::newRow("other domain replaced") << 0 << "ivan.petrenko@firm.example" << "ivan.petrenko@ukr.net" << 0
                                               << "pop3.ukr.net" << 110 << false << "smtp.ukr.net";
        // Blanks are trimmed, and with no at sign the preset domain is appended to the whole name.
        QTest::newRow("no at sign, blanks") << 1 << "  ivan  " << "ivan@ukr.net" << 1 << "imap.ukr.net" << 993
                                            << true << "smtp.ukr.net";
        // An empty name still receives the domain, leaving only the at sign and domain.
        QTest::newRow("empty") << 2 << "" << "@gmail.com" << 0 << "pop.gmail.com" << 995 << true << "smtp.gmail.com";
        // Blanks around the local part are trimmed, and everything from the first at sign on is
        // replaced by the preset domain.
        QTest::newRow("blanks around the at sign, two at signs")
            << 3 << " ivan @ one@two " << "ivan@gmail.com" << 1 << "imap.gmail.com" << 993 << true << "smtp.gmail.com";
        // Only outer blanks are trimmed; a blank inside the local part is kept.
        QTest::newRow("blank inside the local part kept") << 0 << " a b@x" << "a b@ukr.net" << 0 << "pop3.ukr.net"
                                                          << 110 << false << "smtp.ukr.net";
    }
    // The rewritten mailbox also becomes both user names, and every preset sets outgoing 465 with
    // SSL while leaving the passwords untouched.
    void presetApplied() {
        QFETCH(int, item);
        QFETCH(QString, typed);
        QFETCH(QString, mailBox);
        MailSettings before = sample();
        before.mailBox = typed;
        const MailSettings s = MailPresets::apply(MailPresets::all()[item], before);
        QCOMPARE(s.mailBox, mailBox);
        QCOMPARE(s.inUser, mailBox);
        QCOMPARE(s.outUser, mailBox);
        QTEST(s.inProtocol, "protocol");
        QTEST(s.inHost, "inHost");
        QTEST(s.inPort, "inPort");
        QTEST(s.inSsl, "inSsl");
        QTEST(s.outHost, "outHost");
        QCOMPARE(s.outPort, 465);
        QCOMPARE(s.outSsl, true);
        // passwords as they were
        QCOMPARE(s.inPassword, before.inPassword);
        QCOMPARE(s.outPassword, before.outPassword);
    }

    // One client's successive tests: entered port and SSL box, the port and
    // TLS mode it connects with.
    void portRule_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QList<int>>("entered");
        QTest::addColumn<QList<bool>>("ssl");
        QTest::addColumn<QList<int>>("ports");
        QTest::newRow("POP3 SSL: regular port to implicit, others stay")
            << 0 << QList<int>{110, 995, 1110} << QList<bool>{true, true, true} << QList<int>{995, 995, 1110};
        // Trace: 995 without SSL stays, 995 with SSL uses implicit TLS, then 995 without SSL right
        // after that TLS test becomes 110, and once more without SSL it stays 995.
        QTest::newRow("POP3 without SSL: 995 stays unless the previous test used TLS")
            << 0 << QList<int>{995, 995, 995, 995} << QList<bool>{false, true, false, false}
            << QList<int>{995, 995, 110, 995};
        // After the 993 TLS test, 993 without SSL drops to 143, and 143 without SSL then stays.
        QTest::newRow("IMAP SSL with 143 goes to 993; after TLS 993 becomes 143")
            << 1 << QList<int>{143, 993, 143} << QList<bool>{true, false, false} << QList<int>{993, 143, 143};
        // With SSL only 465 moves, to 25 with STARTTLS; 587, 25 and 2525 are kept.
        QTest::newRow("SMTP SSL: 465 to 25, other ports stay")
            << 2 << QList<int>{465, 587, 25, 2525} << QList<bool>{true, true, true, true}
            << QList<int>{25, 587, 25, 2525};
        QTest::newRow("SMTP without SSL: 465 stays, but becomes 25 right after a TLS test")
            << 2 << QList<int>{465, 587, 465, 465} << QList<bool>{false, true, false, false}
            << QList<int>{465, 587, 25, 465};
    }
    // One state runs through a row's entries in order, so each expected port reflects the entries
    // before it.
    void portRule() {
        QFETCH(int, protocol);
        QFETCH(QList<int>, entered);
        QFETCH(QList<bool>, ssl);
        QFETCH(QList<int>, ports);
        MailPortState state;
        const auto p = static_cast<MailProtocol>(protocol);
        for (qsizetype i = 0; i < entered.size(); ++i) {
            const MailEndpoint e = state.resolve(p, entered[i], ssl[i]);
            QCOMPARE(e.port, ports[i]);
            // Without SSL there is no TLS; with SSL, SMTP uses STARTTLS and POP3 and IMAP use
            // implicit TLS.
            const MailTls expected =
                !ssl[i] ? MailTls::None : (p == MailProtocol::Smtp ? MailTls::StartTls : MailTls::Implicit);
            QCOMPARE(e.tls, expected);
        }
    }

    // TLS history is kept per protocol: the POP3 TLS test changes the next POP3 result but not
    // IMAP's.
    void clientsKeepTheirOwnState() {
        MailPortState state;
        state.resolve(MailProtocol::Pop3, 110, true);
        // IMAP never used TLS: its 993 without SSL stays
        QCOMPARE(state.resolve(MailProtocol::Imap, 993, false).port, 993);
        QCOMPARE(state.resolve(MailProtocol::Pop3, 995, false).port, 110);
    }

    // Plain ASCII passes unchanged; a long Cyrillic subject must come back as several encoded
    // words, one per folded line.
    void headerEncoding() {
        QCOMPARE(MailEncoding::headerValue(QStringLiteral("plain ASCII")), QByteArray("plain ASCII"));
        const QString subject = QStringLiteral("ZQ Connect 1.0.0.21 Тест пошти — дуже довга тема листа, щоб "
                                               "вийшло кілька закодованих слів");
        const QByteArray encoded = MailEncoding::headerValue(subject);
        QByteArray joined;
        for (const QByteArray& line : encoded.split('\n')) {
            const QByteArray word = line.trimmed();
            // 75 characters is the longest encoded word RFC 2047 allows.
            QVERIFY(word.size() <= 75);
            QVERIFY(word.startsWith("=?windows-1251?B?") && word.endsWith("?="));
            // 17 is the length of the =?windows-1251?B? prefix, and 19 adds the closing ?=, so mid
            // keeps only the base64 text; the decoded pieces joined in order must rebuild the
            // subject.
            joined += QByteArray::fromBase64(word.mid(17, word.size() - 19));
        }
        QVERIFY(encoded.count('\n') >= 1);
        QStringDecoder decode("windows-1251");
        QCOMPARE(QString(decode(joined)), subject);
    }

    void messageStructure() {
        MailTestMessage m;
        m.from = QStringLiteral("office@firm.example");
        m.to = QStringLiteral("check@zq.example");
        m.subject = MailTestMessage::testSubject(QStringLiteral("2.3"));
        m.lines = MailTestMessage::testLines(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QStringLiteral("1"),
                                             QStringLiteral("N"), QStringLiteral("A"));
        // A fixed boundary makes the header and part markers exact strings to search for.
        m.boundary = "BOUNDARY";
        QCOMPARE(m.subject, QStringLiteral("ZQ Connect 2.3 Тест пошти"));
        QCOMPARE(m.lines, QStringList({QStringLiteral("Тестування налагодження пошти 02/01/2026 03:04:05"),
                                       QStringLiteral("Код: 1"), QStringLiteral("Назва: N"),
                                       QStringLiteral("Адреса: A")}));
        const QByteArray text = m.build();
        QVERIFY(text.contains("\r\nContent-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n"));
        QVERIFY(text.contains("\r\n--BOUNDARY\r\nContent-Type: text/plain; charset=\"windows-1251\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n"));
        QVERIFY(text.endsWith("\r\n--BOUNDARY--\r\n"));
        // Every line end is CR LF, so no LF pair appears anywhere in the message.
        QVERIFY(!text.contains("\n\n")); // no bare line ends
        // 78 characters is the line limit RFC 5322 recommends; splitting on LF leaves the CR on
        // each line.
        for (const QByteArray& line : text.split('\n')) QVERIFY(line.size() <= 78);
    }

    // Two TINs keep separate settings in one file, and reading through a second Registry on the
    // same file shows they survive a restart.
    void keptPerOrganisation() {
        const QString file = m_dir.filePath(QStringLiteral("per-org.conf"));
        const MailSettings first = sample();
        MailSettings second = sample();
        second.mailBox = QStringLiteral("other@firm.example");
        second.inProtocol = MailSettings::Pop3;
        second.inSsl = false;
        second.outPassword.clear();
        {
            Registry registry(file);
            // The TIN is trimmed before use, so loading with the bare digits finds these settings.
            MailSettingsStore::save(registry, QStringLiteral(" 12345678 "), first);
            MailSettingsStore::save(registry, QStringLiteral("1234567890"), second);
            MailSettingsStore::save(registry, QStringLiteral("   "), second); // a blank TIN keeps nothing
            QVERIFY(registry.sync());
        }
        // a restart: a new registry object on the same file
        Registry registry(file);
        // Unknown and empty TINs yield no settings rather than defaults.
        QCOMPARE(MailSettingsStore::load(registry, QStringLiteral("12345678")), std::optional<MailSettings>(first));
        QCOMPARE(MailSettingsStore::load(registry, QStringLiteral("1234567890")), std::optional<MailSettings>(second));
        QVERIFY(!MailSettingsStore::load(registry, QStringLiteral("99")).has_value());
        QVERIFY(!MailSettingsStore::load(registry, QString()).has_value());
        // passwords are not in the file in the clear
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        // Hosts are stored readable, but neither password appears as plain text.
        QVERIFY(!content.contains("out'Secret"));
        QVERIFY(!content.contains(QStringLiteral("вхід-Secret").toUtf8()));
        QVERIFY(content.contains("imap.firm.example"));

        TSystemDescription store;
        // A TIN with no saved settings returns false and adds nothing to the store.
        QVERIFY(!MailSettingsStore::loadIntoStore(registry, store, QStringLiteral("99")));
        QCOMPARE(store.Count(), 0);
        QVERIFY(MailSettingsStore::loadIntoStore(registry, store, QStringLiteral("12345678")));
        QCOMPARE(MailSettingsStore::fromStore(store), first);
        // Reading a password key from the store gives the plain password back.
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_IN_PASS), QStringLiteral("вхід-Secret"));
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQR_MS_EMAIL_IN_PORT))->FVar.toInt(), 993);
        // The port item is checked for both its value and its fixed FIndex.
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQR_MS_EMAIL_IN_PORT))->FIndex, 6000025);
    }

    // registryKey trims the TIN and escapes quote, slash, dot and backslash as an underscore plus
    // two hex digits, such as _2F for slash; the underscore itself becomes _5F, so the TIN 1_2
    // cannot collide with an escaped one.
    void tinCannotReachAnotherKey() {
        QCOMPARE(MailSettingsStore::registryKey(QStringLiteral(" 123 ")), QStringLiteral("Mail/123"));
        QCOMPARE(MailSettingsStore::registryKey(QStringLiteral("12'3/..\\x")), QStringLiteral("Mail/12_273_2F_2E_2E_5Cx"));
        QCOMPARE(MailSettingsStore::registryKey(QStringLiteral("1_2")), QStringLiteral("Mail/1_5F2"));
        Registry registry(m_dir.filePath(QStringLiteral("odd.conf")));
        MailSettingsStore::save(registry, QStringLiteral("../AppFont"), sample());
        // A TIN that looks like a relative path stays under Mail and creates no top-level key, yet
        // loads back by the same TIN.
        QVERIFY(!registry.keyExists(QStringLiteral("AppFont")));
        QCOMPARE(MailSettingsStore::load(registry, QStringLiteral("../AppFont")), std::optional<MailSettings>(sample()));
        QVERIFY(!MailSettingsStore::load(registry, QStringLiteral("..")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestMailSettings)
#include "tst_mail_settings.moc"
