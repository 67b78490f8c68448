#include <QtTest>

#include "config/SecretProtection.h"

#include <QStringEncoder>

#include <sys/stat.h>

using SecretProtection::LegacyForm;

class TestSecretProtection : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_keyFile;

    static QString flipByte(const QString& stored, int position) {
        const QString prefix = stored.left(stored.indexOf(u':') + 1);
        QByteArray blob = QByteArray::fromBase64(stored.mid(prefix.size()).toLatin1());
        const int at = position < 0 ? int(blob.size()) + position : position;
        blob[at] = char(blob[at] ^ 0x01);
        return prefix + QString::fromLatin1(blob.toBase64());
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_keyFile = m_dir.filePath(QStringLiteral("cfg/Orvexa/ZQConnect.key"));
        QFile::remove(m_keyFile);
        SecretProtection::setKeyFilePath(m_keyFile);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << QStringLiteral("masterkey");
        QTest::newRow("cyrillic") << QStringLiteral("Пароль-Їжак");
        QTest::newRow("astral and blanks") << QStringLiteral(" \U0001F511 key ");
        QTest::newRow("long") << QString(5000, u'ж');
        QTest::newRow("looks protected") << QStringLiteral("zqp1:abc");
    }
    void roundTrip() {
        QFETCH(QString, secret);
        const QString stored = SecretProtection::protect(secret);
        QVERIFY(SecretProtection::isProtected(stored));
        QVERIFY(!stored.contains(secret));
        // the same secret never gives the same text twice
        QVERIFY(SecretProtection::protect(secret) != stored);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), secret);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Base64Ansi), secret);
    }

    void emptyStaysEmpty() {
        QCOMPARE(SecretProtection::protect(QString()), QString());
        QCOMPARE(SecretProtection::unprotect(QString(), LegacyForm::Plain), QString());
        QCOMPARE(SecretProtection::unprotect(QString(), LegacyForm::Base64Ansi), QString());
        QVERIFY(!QFile::exists(m_keyFile)); // nothing to protect, no key made
    }

    void legacyForms_data() {
        QStringEncoder cp1251("windows-1251");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base64 of windows-1251 cyrillic")
            << QString::fromLatin1(QByteArray(cp1251.encode(QStringLiteral("Пароль№1"))).toBase64())
            << int(LegacyForm::Base64Ansi) << QStringLiteral("Пароль№1");
        QTest::newRow("base64 of ascii")
            << QStringLiteral("bWFzdGVya2V5") << int(LegacyForm::Base64Ansi) << QStringLiteral("masterkey");
        QTest::newRow("base64 with line end") << QStringLiteral("bWFzdGVya2V5\r\n")
                                              << int(LegacyForm::Base64Ansi) << QStringLiteral("masterkey");
        QTest::newRow("not base64") << QStringLiteral("pass word!") << int(LegacyForm::Base64Ansi)
                                    << QString();
        QTest::newRow("cyrillic text is not base64")
            << QStringLiteral("Пароль") << int(LegacyForm::Base64Ansi) << QString();
        QTest::newRow("plain") << QStringLiteral("pass word!") << int(LegacyForm::Plain)
                               << QStringLiteral("pass word!");
        QTest::newRow("plain cyrillic")
            << QStringLiteral("Пароль") << int(LegacyForm::Plain) << QStringLiteral("Пароль");
    }
    void legacyForms() {
        QFETCH(QString, stored);
        QFETCH(int, form);
        QFETCH(QString, expected);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm(form)), expected);
    }

    void valueNamesHaveTheirLegacyForms() {
        QCOMPARE(SecretProtection::DBUserPassForm, LegacyForm::Base64Ansi);
        QCOMPARE(SecretProtection::TarvoProxyPassForm, LegacyForm::Base64Ansi);
        QCOMPARE(SecretProtection::ProxyPassForm, LegacyForm::Plain);
    }

    void tamperedValuesGiveEmpty_data() {
        QTest::addColumn<QString>("tampered");
        const QString stored = SecretProtection::protect(QStringLiteral("секрет"));
        QTest::newRow("nonce") << flipByte(stored, 0);
        QTest::newRow("ciphertext") << flipByte(stored, 13);
        QTest::newRow("tag") << flipByte(stored, -1);
        QTest::newRow("truncated") << stored.left(stored.size() - 8);
        QTest::newRow("prefix only") << stored.left(5);
        QTest::newRow("bad base64") << stored.left(5) + QStringLiteral("!!!***");
        QTest::newRow("short blob") << stored.left(5) + QStringLiteral("AAAA");
    }
    void tamperedValuesGiveEmpty() {
        QFETCH(QString, tampered);
        QCOMPARE(SecretProtection::unprotect(tampered, LegacyForm::Plain), QString());
        QCOMPARE(SecretProtection::unprotect(tampered, LegacyForm::Base64Ansi), QString());
    }

    void keyFileIsPrivate() {
        const QString stored = SecretProtection::protect(QStringLiteral("x"));
        QVERIFY(!stored.isEmpty());
        QFileInfo info(m_keyFile);
        QVERIFY(info.exists());
        QCOMPARE(info.size(), qint64(32));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_keyFile).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(QDir(info.absolutePath()).entryList(QDir::Files), QStringList({info.fileName()}));
    }

    void looseKeyFileModeIsTightened() {
        QVERIFY(!SecretProtection::protect(QStringLiteral("x")).isEmpty());
        QVERIFY(QFile::setPermissions(m_keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        SecretProtection::setKeyFilePath(m_keyFile); // forget the loaded key
        QVERIFY(!SecretProtection::protect(QStringLiteral("y")).isEmpty());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_keyFile).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void anotherUsersKeyCannotRead() {
        const QString stored = SecretProtection::protect(QStringLiteral("секрет"));
        SecretProtection::setKeyFilePath(m_dir.filePath(QStringLiteral("other/ZQConnect.key")));
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QString()); // no key there
        QVERIFY(!SecretProtection::protect(QStringLiteral("z")).isEmpty());          // makes its own
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QString());
        SecretProtection::setKeyFilePath(m_keyFile);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QStringLiteral("секрет"));
    }

    void damagedKeyFileIsReplaced() {
        QDir().mkpath(QFileInfo(m_keyFile).absolutePath());
        QFile f(m_keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("short");
        f.close();
        const QString stored = SecretProtection::protect(QStringLiteral("abc"));
        QVERIFY(SecretProtection::isProtected(stored));
        QCOMPARE(QFileInfo(m_keyFile).size(), qint64(32));
        SecretProtection::setKeyFilePath(m_keyFile);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QStringLiteral("abc"));
    }
};

QTEST_GUILESS_MAIN(TestSecretProtection)
#include "tst_secret_protection.moc"
