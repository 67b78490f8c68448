/*
 * Tests the zqc-admin test-mail command by launching it as a child process with a private home
 * directory, against loopback POP3/IMAP and SMTP servers that use freshly made test certificates.
 * initTestCase must run first: it starts both servers, adds organisation 30000003 to the database,
 * and saves that organisation's mail settings into the registry and key file under the child's
 * home. Each test then calls run, which puts the database login and CA file ahead of the per-test
 * options. The tests check the exit code, the exact standard output lines and the messages the
 * SMTP peer captured.
 */
#include <QtTest>

#include <QJsonArray>

#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbTransaction.h"
#include "mail/MailSettings.h"
#include "support/ConnectorDatabase.h"
#include "support/MailPeers.h"
#include "support/ToolRun.h"

// zqc-admin test-mail, run as the program it is, on the stored settings of
// the current organisation and against loopback mail servers.
class TestAdminMail : public QObject {
    Q_OBJECT

    using Outcome = ToolRun;

    // Serves as the child's HOME; config(), the certificates and both servers' folders all lie
    // inside it, so they go away with the temporary directory.
    QTemporaryDir m_home;
    std::unique_ptr<FbTestEnv> m_env;
    TestCertificates m_certs;
    DovecotPeer m_dovecot;
    SmtpPeer m_smtp;

    QString config() const { return m_home.filePath(QStringLiteral("config")); }

    // Both password variables are stripped from the inherited environment before extraEnv is
    // applied. A value set in the test runner's own environment therefore never reaches a case
    // that expects the stored passwords. The fixed arguments come first, so per-test options
    // follow the connection string.
    Outcome run(const QStringList& args, const QHash<QString, QString>& extraEnv = {}) {
        QProcessEnvironment env = withOwnHome(QProcessEnvironment::systemEnvironment(), m_home.path());
        env.remove(QStringLiteral("ZQC_MAIL_IN_PASSWORD"));
        env.remove(QStringLiteral("ZQC_MAIL_OUT_PASSWORD"));
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it) env.insert(it.key(), it.value());
        return runProgram(QStringLiteral("zqc-admin"),
                          QStringList{QStringLiteral("test-mail"), m_env->connectionString(), QStringLiteral("--db-user"),
                                      QStringLiteral("SYSDBA"), QStringLiteral("--db-password"),
                                      FbTestEnv::sysdbaPassword(), QStringLiteral("--ca-file"), m_certs.caFile} +
                              args,
                          env);
    }

private slots:
    void initTestCase() {
        QString why;
        // The short-circuit means the SMTP check is skipped once the Dovecot check fails; why then
        // holds the first failing reason.
        if (!DovecotPeer::available(&why) || !SmtpPeer::available(&why)) QSKIP(qPrintable(why));
        QVERIFY2(QFileInfo(programPath(QStringLiteral("zqc-admin"))).isExecutable(), qPrintable(programPath(QStringLiteral("zqc-admin"))));
        QString error;
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("certs"))));
        QVERIFY2(m_certs.create(m_home.filePath(QStringLiteral("certs")), &error), qPrintable(error));
        QVERIFY2(m_dovecot.start(m_home.filePath(QStringLiteral("dovecot")), m_certs.certFile, m_certs.keyFile, 4,
                                 &error),
                 qPrintable(error));
        QVERIFY2(m_smtp.start(m_home.filePath(QStringLiteral("smtp")), m_certs.certFile, m_certs.keyFile, true, &error),
                 qPrintable(error));
        m_env = connectorDatabase1002();
        {
            // The organisation must exist because the outgoing test message carries its code, name
            // and address, as storedSettingsSucceed checks.
            FbTransaction tr(m_env->db(), FbTransaction::ReadWrite);
            Organisation o;
            o.code = QStringLiteral("30000003");
            o.name = QStringLiteral("ПП \"Третє\"");
            o.address = QStringLiteral("м. Харків");
            QVERIFY(OrganisationRegister(tr).add(o).changed);
        }
        // the settings the program saved for the organisation, in the
        // child's own registry and with its key
        QVERIFY(QDir().mkpath(config() + QStringLiteral("/Orvexa")));
        SecretProtection::setKeyFilePath(config() + QStringLiteral("/Orvexa/ZQConnect.key"));
        Registry registry(config() + QStringLiteral("/Orvexa/ZQConnect.conf"));
        MailSettings s;
        s.mailBox = QStringLiteral("third@zqtest.localhost");
        s.inProtocol = MailSettings::Pop3;
        s.inHost = QStringLiteral("127.0.0.1");
        s.inPort = m_dovecot.pop3sPort;
        s.inSsl = true;
        s.inUser = DovecotPeer::user();
        s.inPassword = DovecotPeer::password();
        s.outHost = QStringLiteral("127.0.0.1");
        s.outPort = m_smtp.port;
        s.outSsl = true;
        s.outUser = SmtpPeer::user();
        s.outPassword = SmtpPeer::password();
        MailSettingsStore::save(registry, QStringLiteral("30000003"), s);
        // The registry must reach disk before any test runs, since the child reads it from the
        // file, not from this process.
        QVERIFY(registry.sync());
    }
    void cleanupTestCase() {
        m_dovecot.stop();
        m_smtp.stop();
        m_env.reset();
    }

    void storedSettingsSucceed() {
        const Outcome o = run({QStringLiteral("--recipient"), QStringLiteral("admin@zqtest.localhost")});
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        // SkipEmptyParts drops blank lines, and the comparison is exact, so any additional
        // non-empty output line fails the test.
        QCOMPARE(o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("Тестування вхідної пошти проведено успішно."),
                              QStringLiteral("В поштовій скринці знаходиться 4 повідомлень."),
                              QStringLiteral("Тестування вихідної пошти проведено успішно.")}));
        const QList<QJsonObject> got = m_smtp.messages(1);
        QVERIFY(!got.isEmpty());
        const QJsonObject m = got.last();
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), QStringLiteral("third@zqtest.localhost"));
        QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray().first().toString(), QStringLiteral("admin@zqtest.localhost"));
        // Takes the text of the first part only; its lines end in CRLF, which is why the expected
        // organisation block uses \r\n.
        const QString text = m.value(QStringLiteral("parts")).toArray()[0].toObject().value(QStringLiteral("text")).toString();
        QVERIFY2(text.contains(QStringLiteral("Код: 30000003\r\nНазва: ПП \"Третє\"\r\nАдреса: м. Харків")),
                 qPrintable(text));
    }

    void optionsAndEnvironmentOverride() {
        // IMAP on the implicit-TLS port, passwords from the environment only
        const int before = int(m_smtp.messages().size());
        // --mailbox replaces the stored address, and the mail_from check shows it is also used as
        // the sender.
        Outcome o = run({QStringLiteral("--in-prot"), QStringLiteral("imap"), QStringLiteral("--in-port"),
                         QString::number(m_dovecot.imapsPort), QStringLiteral("--mailbox"),
                         QStringLiteral("override@zqtest.localhost")},
                        {{QStringLiteral("ZQC_MAIL_IN_PASSWORD"), DovecotPeer::password()},
                         {QStringLiteral("ZQC_MAIL_OUT_PASSWORD"), SmtpPeer::password()}});
        QVERIFY2(o.exitCode == 0, qPrintable(o.describe()));
        QVERIFY(o.out.contains(QStringLiteral("В поштовій скринці (INBOX) знаходиться 4 повідомлень.")));
        QCOMPARE(m_smtp.messages(before + 1).last().value(QStringLiteral("mail_from")).toString(),
                 QStringLiteral("override@zqtest.localhost"));

        // a wrong incoming password: both results, exit 1
        o = run({}, {{QStringLiteral("ZQC_MAIL_IN_PASSWORD"), QStringLiteral("wrong")}});
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.out.contains(QStringLiteral("При тестуванні вхідної пошти виникла помилка!\nДетальний опис помилки: ")),
                 qPrintable(o.describe()));
        QVERIFY(o.out.contains(QStringLiteral("-ERR [AUTH] Authentication failed.")));
        QVERIFY(o.out.contains(QStringLiteral("Тестування вихідної пошти проведено успішно.")));
        // No '<' may appear anywhere in standard output, so the server's error text is printed
        // without markup.
        QVERIFY(!o.out.contains(QLatin1Char('<')));

        // an outgoing server that is not there
        o = run({QStringLiteral("--out-port"), QString::number(closedLoopbackPort()), QStringLiteral("--out-ssl"),
                 QStringLiteral("0")});
        QCOMPARE(o.exitCode, 1);
        QVERIFY(o.out.contains(QStringLiteral("При тестуванні вихідної пошти виникла помилка!")));
    }

    void badOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown protocol") << QStringList{QStringLiteral("--in-prot"), QStringLiteral("smtp")};
        // 70000 lies above 65535, the largest TCP port.
        QTest::newRow("port out of range") << QStringList{QStringLiteral("--out-port"), QStringLiteral("70000")};
        QTest::newRow("switch not 0/1") << QStringList{QStringLiteral("--in-ssl"), QStringLiteral("yes")};
        // A password given as an option is a usage error; passwords come from the stored settings
        // or the environment.
        QTest::newRow("no passwords on the command line")
            << QStringList{QStringLiteral("--in-password"), QStringLiteral("x")};
    }
    // Every row otherwise uses valid stored settings, so exit 2 and a non-empty standard error
    // come from option parsing alone.
    void badOptions() {
        QFETCH(QStringList, args);
        const Outcome o = run(args);
        QCOMPARE(o.exitCode, 2); // the usage error of every zqc-admin command
        QVERIFY(!o.err.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAdminMail)
#include "tst_admin_mail.moc"
