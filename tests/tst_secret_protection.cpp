/*
 * Tests that secrets are protected with a per-user key file and that values in older stored forms
 * still read. Each test first gets a fresh key path from init, so the key is created lazily by the
 * first protect of a non-empty secret. A path change through setKeyFilePath makes the next call
 * load the key from the file again. The later tests damage, loosen, move or replace the key file
 * and check what protect, unprotect, lastError and Registry::writeSecret then do. They also check
 * what is left on disk.
 */
#include <QtTest>

#include "config/Registry.h"
#include "config/SecretProtection.h"

#include <QStringEncoder>

#include <sys/stat.h>

using SecretProtection::LegacyForm;

class TestSecretProtection : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Absolute path of the key inside m_dir; init sets it and points SecretProtection at it before
    // every test.
    QString m_keyFile;

    // Changes one bit of the decoded blob after the first ':' and re-encodes it, so the text keeps
    // its prefix and stays valid base64 while its content no longer matches.
    static QString flipByte(const QString& stored, int position) {
        // With no ':' indexOf gives -1, so the prefix is empty and the whole string is decoded.
        const QString prefix = stored.left(stored.indexOf(u':') + 1);
        QByteArray blob = QByteArray::fromBase64(stored.mid(prefix.size()).toLatin1());
        // A negative position counts from the end: on a 40-byte blob, -1 gives index 39.
        const int at = position < 0 ? int(blob.size()) + position : position;
        blob[at] = char(blob[at] ^ 0x01);
        return prefix + QString::fromLatin1(blob.toBase64());
    }

private slots:
    // m_dir lives as long as the test object, so a key from an earlier test would stay on disk;
    // removing it gives every test a start with no key.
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
        // A plain secret that already looks like a protected value must still be protected and
        // read back as itself.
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
        // A protected value reads the same whatever legacy form is named; the form only matters
        // for values that are not protected.
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Base64Ansi), secret);
    }

    void emptyStaysEmpty() {
        QCOMPARE(SecretProtection::protect(QString()), QString());
        QCOMPARE(SecretProtection::unprotect(QString(), LegacyForm::Plain), QString());
        QCOMPARE(SecretProtection::unprotect(QString(), LegacyForm::Base64Ansi), QString());
        // The key is made only when there is something to protect.
        QVERIFY(!QFile::exists(m_keyFile)); // nothing to protect, no key made
    }

    void legacyForms_data() {
        QStringEncoder cp1251("windows-1251");
        QTest::addColumn<QString>("stored");
        // The form travels as an int and is cast back to LegacyForm in legacyForms.
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base64 of windows-1251 cyrillic")
            << QString::fromLatin1(QByteArray(cp1251.encode(QStringLiteral("Пароль№1"))).toBase64())
            << int(LegacyForm::Base64Ansi) << QStringLiteral("Пароль№1");
        QTest::newRow("base64 of ascii")
            << QStringLiteral("bWFzdGVya2V5") << int(LegacyForm::Base64Ansi) << QStringLiteral("masterkey");
        // A trailing CR LF is tolerated in base64 text.
        QTest::newRow("base64 with line end") << QStringLiteral("bWFzdGVya2V5\r\n")
                                              << int(LegacyForm::Base64Ansi) << QStringLiteral("masterkey");
        // Text that is not base64 gives empty under Base64Ansi rather than being passed through.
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
        // One protected value is made once and then damaged in each row.
        const QString stored = SecretProtection::protect(QStringLiteral("секрет"));
        QTest::newRow("nonce") << flipByte(stored, 0);
        QTest::newRow("ciphertext") << flipByte(stored, 13);
        QTest::newRow("tag") << flipByte(stored, -1);
        // Dropping the last 8 characters cuts the end of the base64 blob.
        QTest::newRow("truncated") << stored.left(stored.size() - 8);
        // These rows rely on the protected prefix being exactly five characters long.
        QTest::newRow("prefix only") << stored.left(5);
        QTest::newRow("bad base64") << stored.left(5) + QStringLiteral("!!!***");
        // "AAAA" decodes to three zero bytes, too short to hold a protected value.
        QTest::newRow("short blob") << stored.left(5) + QStringLiteral("AAAA");
    }
    // A value with the protected prefix that fails to decrypt gives empty under both forms and is
    // not read as a legacy value.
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
        // The key is 32 bytes of raw data.
        QCOMPARE(info.size(), qint64(32));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_keyFile).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // The key file is the only file in its folder, so no temporary file is left beside it.
        QCOMPARE(QDir(info.absolutePath()).entryList(QDir::Files), QStringList({info.fileName()}));
    }

    void looseKeyFileModeIsTightened() {
        QVERIFY(!SecretProtection::protect(QStringLiteral("x")).isEmpty());
        // This sets mode 0604, one bit looser than 0600.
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
        // unprotect does not create a key where none exists.
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QString()); // no key there
        // protect does create one, and a value stored under the first key stays unreadable with
        // it.
        QVERIFY(!SecretProtection::protect(QStringLiteral("z")).isEmpty());          // makes its own
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QString());
        SecretProtection::setKeyFilePath(m_keyFile);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QStringLiteral("секрет"));
    }

    // A key file that is there but unusable holds the key of everything
    // stored so far: it is never replaced. Secrets are refused (with the
    // reason, through the reporter), the value stored before stays, and the
    // key works again once the file is mended.
    void unusableKeyFileIsKept_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("too short") << "short";
        QTest::newRow("too long") << "long";
        QTest::newRow("empty") << "empty";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a pipe") << "fifo";
        QTest::newRow("a dangling link") << "link";
        QTest::newRow("unreadable") << "unreadable";
    }
    void unusableKeyFileIsKept() {
        QFETCH(QString, kind);
        // A root process can read a mode-0 file, so the unreadable case proves nothing there.
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0) QSKIP("root reads any file");
        // A working key and a secret stored under it.
        const QString stored = SecretProtection::protect(QStringLiteral("старий"));
        QVERIFY(SecretProtection::isProtected(stored));
        QFile keyFile(m_keyFile);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray key = keyFile.readAll();
        keyFile.close();
        const QString settings = m_dir.filePath(QStringLiteral("settings.ini"));
        {
            // writeString stores the protected text as it is, giving a value to compare against
            // after the refused write.
            Registry registry(settings);
            registry.writeString(QStringLiteral("Main"), QStringLiteral("ProxyPass"), stored);
        }

        const QByteArray native = QFile::encodeName(m_keyFile);
        QVERIFY(QFile::remove(m_keyFile));
        // content stays null for the folder, pipe and link kinds, so no file is written for them.
        // For "empty" a zero-byte file is written.
        QByteArray content;
        if (kind == QLatin1String("short")) content = key.left(5);
        if (kind == QLatin1String("long")) content = key + "x";
        if (kind == QLatin1String("unreadable")) content = key;
        if (kind == QLatin1String("folder")) QVERIFY(QDir().mkdir(m_keyFile));
        if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        if (kind == QLatin1String("link")) QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("gone.key")), m_keyFile));
        if (!content.isNull() || kind == QLatin1String("empty")) {
            QFile f(m_keyFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        if (kind == QLatin1String("unreadable")) QCOMPARE(::chmod(native.constData(), 0), 0);
        struct stat before {};
        // lstat records the link itself rather than its missing target, so inode and type can be
        // compared afterwards.
        QCOMPARE(::lstat(native.constData(), &before), 0);
        SecretProtection::setKeyFilePath(m_keyFile); // forget the loaded key

        QCOMPARE(SecretProtection::protect(QStringLiteral("новий")), QString());
        QVERIFY2(SecretProtection::lastError().contains(m_keyFile), qPrintable(SecretProtection::lastError()));
        QStringList reported;
        // The reporter collects the text of each refusal; exactly one is expected, for the refused
        // ProxyPass write.
        SecretProtection::setRefusalReporter([&reported](const QString& text) { reported << text; });
        {
            Registry registry(settings);
            QVERIFY(!registry.writeSecret(QStringLiteral("Main"), QStringLiteral("ProxyPass"), QStringLiteral("новий")));
            QCOMPARE(registry.readString(QStringLiteral("Main"), QStringLiteral("ProxyPass")), stored);
            // clearing a password needs no key
            QVERIFY(registry.writeSecret(QStringLiteral("Main"), QStringLiteral("Other"), QString()));
        }
        // The reporter is cleared before reported goes out of scope, so no later refusal calls
        // into a dead reference.
        SecretProtection::setRefusalReporter({});
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported.first().contains(QStringLiteral("ProxyPass")));
        QVERIFY(reported.first().contains(QStringLiteral("не збережено")));
        QCOMPARE(Registry(settings).readString(QStringLiteral("Main"), QStringLiteral("ProxyPass")), stored);

        // The file is what it was: same kind, same inode, same content.
        struct stat after {};
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        // Mode 0600 is restored first so the unreadable file can be read back and compared.
        if (S_ISREG(after.st_mode)) {
            (void)::chmod(native.constData(), 0600);
            QFile f(m_keyFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
        // No "*.key.*" sibling (a backup or temporary copy) was made while the bad key file was in
        // place.
        QVERIFY(QDir(QFileInfo(m_keyFile).absolutePath()).entryList({QStringLiteral("*.key.*")}, QDir::Files).isEmpty());

        // Mended: the old secret reads again.
        if (QFileInfo(m_keyFile).isDir() && !QFileInfo(m_keyFile).isSymLink())
            QVERIFY(QDir(m_keyFile).removeRecursively());
        else
            QVERIFY(QFile::remove(m_keyFile));
        // The original 32 bytes are written back, and a fresh setKeyFilePath loads them.
        QFile mended(m_keyFile);
        QVERIFY(mended.open(QIODevice::WriteOnly) && mended.write(key) == key.size());
        mended.close();
        SecretProtection::setKeyFilePath(m_keyFile);
        QCOMPARE(SecretProtection::unprotect(stored, LegacyForm::Plain), QStringLiteral("старий"));
        QVERIFY(!SecretProtection::protect(QStringLiteral("новий")).isEmpty());
        // A successful protect leaves lastError empty again.
        QCOMPARE(SecretProtection::lastError(), QString());
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestSecretProtection)
#include "tst_secret_protection.moc"
