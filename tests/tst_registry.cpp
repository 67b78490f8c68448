/*
 * Qt Test cases that pin down how Registry reads and writes an INI settings file and how
 * RegistrySettings maps its sections onto a TSystemDescription store. Each case gets a fresh
 * numbered folder from init(), puts raw bytes or QSettings values on disk, then opens Registry on
 * that path and checks values, defaults and the bytes saved back. The cases cover case-insensitive
 * names, boolean and integer parsing, protected and legacy Base64 passwords, damaged files moved
 * aside as .corrupt with a one-time notice, whole-file replacement on sync, an owner-only file
 * mode, and round trips through save, close and first show. SecretProtection is pointed at a key
 * file under the temporary root, so every case uses that key.
 */
#include <QtTest>

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"

#include <QStringEncoder>

#include <sys/stat.h>

using SettingKeys::Key;
namespace N = RegistryNames;

// Test fixture; m_root lives for the whole run, and each case writes only inside its own numbered
// subfolder of it.
class TestRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Folder of the current case, m_root/<m_case>; writesReplaceTheFileWhole lists it to prove no
    // other file is left there.
    QDir m_dir;
    // Settings path inside m_dir that writeRaw, readRaw and most cases open.
    QString m_file;
    // Advanced by init() before use, so the first case gets folder 1, the next folder 2, and so
    // on.
    int m_case = 0;

    // Replaces the file with exactly these bytes, bypassing Registry and QSettings, so malformed
    // content reaches the parser unchanged; a failing QVERIFY here returns from the helper only,
    // while the failure is still recorded for the calling case.
    void writeRaw(const QByteArray& bytes) {
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Returns the bytes as saved, or an empty array when the file cannot be opened, so byte-level
    // checks see exactly what Registry wrote.
    QByteArray readRaw() {
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // The settings file holds protected passwords and portal logins: it is
    // the owner's alone after every save, whatever the umask and whatever
    // mode an earlier version left it with.
    void settingsFileIsPrivate_data() {
        QTest::addColumn<int>("before"); // -1: no file yet
        // When true, the existing file gets an unterminated quote and a bare bracket, so Registry
        // has to replace it, and the new file must still end up 0600.
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("new file") << -1 << false;
        QTest::newRow("left readable by all") << 0644 << false;
        QTest::newRow("left writable by the group") << 0664 << false;
        QTest::newRow("already private") << 0600 << false;
        QTest::newRow("damaged, written anew") << 0644 << true;
    }
    // The umask 022 set below would give a newly created file 0644, so only Registry's own
    // handling can produce 0600; the mode is checked after an explicit sync and again after the
    // Registry leaves scope with a further write pending.
    void settingsFileIsPrivate() {
        QFETCH(int, before);
        QFETCH(bool, corrupt);
        QTemporaryDir dir;
        // The folder does not exist yet, so for the "new file" row Registry must create it before
        // the save can succeed.
        const QString path = dir.filePath(QStringLiteral("Orvexa/ZQConnect.conf"));
        const mode_t oldMask = ::umask(022);
        // Restores the caller's umask even when a QCOMPARE below returns early.
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        if (before >= 0) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(corrupt ? QByteArray("[Main]\nA=\"unterminated\n[\n") : QByteArray("[Main]\nA=1\n"));
            f.close();
            // chmod after writing, so the starting mode is the row's value and not whatever the
            // umask gave; 0664 adds group write, 0644 world read.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        }
        {
            Registry registry(path);
            registry.writeString(QStringLiteral("Main"), QStringLiteral("ProxyPass"), QStringLiteral("zqp1:x"));
            QVERIFY(registry.sync());
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits, so the comparison is against exactly 0600.
            QCOMPARE(int(st.st_mode & 07777), 0600);
            // Left unsynced on purpose: the check after the block covers the save made as the
            // Registry goes out of scope.
            registry.writeString(QStringLiteral("Main"), QStringLiteral("B"), QStringLiteral("2"));
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        // A fresh Registry on the same path confirms the value survived both saves, including in
        // the row whose damaged file was replaced.
        QCOMPARE(Registry(path).readString(QStringLiteral("Main"), QStringLiteral("ProxyPass")), QStringLiteral("zqp1:x"));
    }

    // Qt Test calls this before each case and before each data row, so even rows of one case get
    // separate folders.
    void init() {
        // a folder of its own for every case: QSettings caches parsed files
        // by path and modification time
        QVERIFY(m_root.isValid());
        m_dir.setPath(m_root.filePath(QString::number(++m_case)));
        QVERIFY(m_dir.mkpath(QStringLiteral(".")));
        m_file = m_dir.filePath(QStringLiteral("ZQConnect.conf"));
        SecretProtection::setKeyFilePath(m_root.filePath(QStringLiteral("ZQConnect.key")));
    }

    // Section and value names match in any letter case for existence checks, reads and writes,
    // while the file keeps the spelling it first held.
    void namesCompareCaseInsensitively() {
        writeRaw("[AppFont]\nFontDoc=Arial\n[ZQConnectMainForm]\nServADR=http://a\n");
        {
            Registry reg(m_file);
            QVERIFY(reg.keyExists(QStringLiteral("appfont")));
            QVERIFY(reg.keyExists(QStringLiteral("APPFONT")));
            QVERIFY(!reg.keyExists(QStringLiteral("UpdateBase")));
            QCOMPARE(reg.readString(QStringLiteral("appfont"), QStringLiteral("fontdoc")),
                     QStringLiteral("Arial"));
            QCOMPARE(reg.readString(QStringLiteral("zqconnectmainform"), QStringLiteral("SERVADR")),
                     QStringLiteral("http://a"));
            QVERIFY(reg.valueExists(QStringLiteral("APPFONT"), QStringLiteral("FONTDOC")));

            // a write in another spelling reaches the stored entry and keeps its spelling
            reg.writeString(QStringLiteral("APPFONT"), QStringLiteral("FONTDOC"), QStringLiteral("Verdana"));
            // A new value under a lower-case section name lands in the existing AppFont section
            // instead of starting a second one.
            reg.writeString(QStringLiteral("appfont"), QStringLiteral("FontTree"), QStringLiteral("Courier"));
            QVERIFY(reg.sync());
        }
        // Plain QSettings shows the section and key spellings actually stored on disk.
        QSettings raw(m_file, QSettings::IniFormat);
        QCOMPARE(raw.childGroups(),
                 QStringList({QStringLiteral("AppFont"), QStringLiteral("ZQConnectMainForm")}));
        raw.beginGroup(QStringLiteral("AppFont"));
        // Only two keys: the upper-case FONTDOC write reused FontDoc instead of adding an entry.
        QCOMPARE(raw.childKeys(), QStringList({QStringLiteral("FontDoc"), QStringLiteral("FontTree")}));
        QCOMPARE(raw.value(QStringLiteral("FontDoc")).toString(), QStringLiteral("Verdana"));
    }

    // Three spellings of one value, as a hand edit might leave them, collapse into a single entry
    // once Registry writes that value, and a remove in yet another spelling clears it.
    void handEditedDuplicateSpellingsBecomeOne() {
        writeRaw("[AppFont]\nFontDoc=A\nfontdoc=B\nFONTDOC=C\n");
        {
            Registry reg(m_file);
            reg.writeString(N::AppFont, QStringLiteral("FontDoc"), QStringLiteral("Z"));
            QVERIFY(reg.sync());
        }
        Registry again(m_file);
        QCOMPARE(again.valueNames(N::AppFont).size(), 1);
        QCOMPARE(again.readString(N::AppFont, QStringLiteral("fontDOC")), QStringLiteral("Z"));
        again.remove(QStringLiteral("appfont"), QStringLiteral("FONTDOC"));
        QVERIFY(!again.valueExists(N::AppFont, QStringLiteral("FontDoc")));
    }

    // The database path and login are stored outside any section, and the password goes in
    // protected form.
    void rootValuesLiveAtTheTopLevel() {
        {
            Registry reg(m_file);
            RegistrySettings::writeConnectorFileDB(reg, QStringLiteral("server:/db/zq.fdb"));
            RegistrySettings::writeDatabaseLogin(reg, {QStringLiteral("SYSDBA"), QStringLiteral("Пароль-1")});
            QVERIFY(reg.sync());
        }
        QSettings raw(m_file, QSettings::IniFormat);
        // No child groups, so both values sit at the top level rather than inside a section.
        QVERIFY(raw.childGroups().isEmpty());
        QCOMPARE(raw.value(QStringLiteral("ZQConnectFileDB")).toString(),
                 QStringLiteral("server:/db/zq.fdb"));
        // The file holds the protected form, yet readDatabaseLogin below returns the clear text,
        // Cyrillic letters included.
        QVERIFY(SecretProtection::isProtected(raw.value(QStringLiteral("DBUserPass")).toString()));

        Registry reg(m_file);
        QCOMPARE(RegistrySettings::readConnectorFileDB(reg), QStringLiteral("server:/db/zq.fdb"));
        const auto login = RegistrySettings::readDatabaseLogin(reg);
        QCOMPARE(login.user, QStringLiteral("SYSDBA"));
        QCOMPARE(login.password, QStringLiteral("Пароль-1"));
    }

    void legacyDatabasePassword() {
        // earlier installations kept Base64 of the windows-1251 bytes
        QStringEncoder cp1251("windows-1251");
        const QByteArray ansi = cp1251.encode(QStringLiteral("Секрет9"));
        QSettings raw(m_file, QSettings::IniFormat);
        // These spellings differ in letter case from DBUserPass as read in
        // rootValuesLiveAtTheTopLevel, so the legacy read also depends on case-insensitive lookup.
        raw.setValue(QStringLiteral("dbuser"), QStringLiteral("ADMIN"));
        // Not in protected form, so readDatabaseLogin must undo Base64 and then windows-1251 to
        // get back the text.
        raw.setValue(QStringLiteral("DBUSERPASS"), QString::fromLatin1(ansi.toBase64()));
        // Flushes before Registry opens the same path, so Registry parses the written file and not
        // an empty one.
        raw.sync();
        Registry reg(m_file);
        const auto login = RegistrySettings::readDatabaseLogin(reg);
        QCOMPARE(login.user, QStringLiteral("ADMIN"));
        QCOMPARE(login.password, QStringLiteral("Секрет9"));
    }

    // Only TRUE/YES/Y and FALSE/NO/N, in the letter cases listed, are understood; a digit, empty
    // text or any other word gives the caller's default.
    void booleanTexts_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 the default
        QTest::newRow("TRUE") << QByteArray("TRUE") << 1;
        QTest::newRow("true") << QByteArray("true") << 1;
        QTest::newRow("Yes") << QByteArray("Yes") << 1;
        QTest::newRow("y") << QByteArray("y") << 1;
        QTest::newRow("FALSE") << QByteArray("FALSE") << 0;
        QTest::newRow("no") << QByteArray("no") << 0;
        QTest::newRow("N") << QByteArray("N") << 0;
        QTest::newRow("1") << QByteArray("1") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("maybe") << QByteArray("maybe") << -1;
    }
    // Reading with both defaults tells a parsed value from a fallback: "maybe" gives false with
    // default false and true with default true, which is what expected -1 means.
    void booleanTexts() {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        writeRaw("[ZQConnectMainForm]\nTarvo=" + stored + "\n");
        Registry reg(m_file);
        const bool withFalse = reg.readBool(N::MainForm, N::Tarvo, false);
        const bool withTrue = reg.readBool(N::MainForm, N::Tarvo, true);
        QCOMPARE(withFalse, expected == -1 ? false : expected == 1);
        QCOMPARE(withTrue, expected == -1 ? true : expected == 1);
    }

    // writeBool stores the words TRUE and FALSE, the spelling readBool accepts; no sync is called,
    // so only the destructor can have saved them.
    void booleansWrittenInTheStoragesForm() {
        {
            Registry reg(m_file);
            reg.writeBool(N::MainForm, QStringLiteral("A"), true);
            reg.writeBool(N::MainForm, QStringLiteral("B"), false);
        }
        const QByteArray text = readRaw();
        // On failure the file text is printed with the message.
        QVERIFY2(text.contains("A=TRUE") && text.contains("B=FALSE"), text.constData());
    }

    // readInteger accepts a whole number, blanks kept by quotes, and a minus sign; fractions,
    // words, values beyond int, lists and empty text give the default 55.
    void integers_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("plain") << QByteArray("12") << 12;
        // The quotes keep the spaces that QSettings trims from unquoted values, so readInteger
        // must trim them itself.
        QTest::newRow("blanks") << QByteArray("\" 7 \"") << 7;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        QTest::newRow("word") << QByteArray("abc") << 55;
        QTest::newRow("fraction") << QByteArray("1.5") << 55;
        // 99999999999 is far above the int maximum of 2147483647, so it must fall back to the
        // default rather than be cut down.
        QTest::newRow("too large") << QByteArray("99999999999") << 55;
        // Unquoted, QSettings reads "1, 2" as a list of two strings, not as one number.
        QTest::newRow("list") << QByteArray("1, 2") << 55;
        QTest::newRow("empty") << QByteArray("") << 55;
    }
    void integers() {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        writeRaw("[UpdateBase]\nValue=" + stored + "\n");
        Registry reg(m_file);
        // Lower-case "value" still reaches the stored Value.
        QCOMPARE(reg.readInteger(N::UpdateBase, QStringLiteral("value"), 55), expected);
    }

    // Four kinds of damage: arbitrary bytes, values in QSettings' typed @ forms, broken section
    // headers, and NUL bytes.
    void corruptedFileGivesDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QByteArray garbage;
        // A fixed formula fills 4096 bytes, so every run parses identical content.
        for (int i = 0; i < 4096; ++i)
            garbage.append(char((i * 7919 + 13) % 256));
        QTest::newRow("garbage bytes") << garbage;
        // Each line uses QSettings' @ prefix for typed values, so readers get a variant of another
        // type, or an invalid one, where text or a number is expected.
        QTest::newRow("wrong-typed values")
            << QByteArray("[AppFont]\nFontDoc=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xffgarb)\n"
                          "FontSizeDoc=@ByteArray(\\xff\\xfe)\n"
                          "[ZQConnectMainForm]\nWaitSplash=@Invalid()\n"
                          "AutoVis=@Rect(1 2 3 4)\nServADR=@Variant(zz)\n"
                          "ServNewM=@Point(1 1)\n");
        QTest::newRow("sections only") << QByteArray("[AppFont\n[[ZQConnectMainForm]]]\n=\n==\n\\\n");
        QTest::newRow("binary zeros") << QByteArray(2048, '\0');
    }
    // Whatever the damage, the loaders fill the store with defaults: Tahoma, size 9, WaitSplash
    // on, AutoVis off, the server address passed in, ServNewM 0, and no geometry.
    void corruptedFileGivesDefaults() {
        QFETCH(QByteArray, content);
        writeRaw(content);
        Registry reg(m_file);
        TSystemDescription store;
        RegistrySettings::loadInterfaceFonts(reg, store);
        RegistrySettings::readFirstShow(reg, store, true, QStringLiteral("http://default/axis/services"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("Tahoma"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeTest), QStringLiteral("9"));
        QVERIFY(SettingKeys::getBoolean(&store, Key::ZQE_WaitSplash));
        QVERIFY(!SettingKeys::getBoolean(&store, Key::ZQE_AutoVis));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_SRV_ADR),
                 QStringLiteral("http://default/axis/services"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_STR_NEW), QStringLiteral("0"));
        QVERIFY(reg.restoreGeometry(N::UpdateBase).isEmpty());

        // and the file can be written again; an unparsable one was kept aside
        if (QFile::exists(m_file + QStringLiteral(".corrupt"))) QVERIFY(!QFile::exists(m_file));
        reg.writeString(N::AppFont, QStringLiteral("FontDoc"), QStringLiteral("Arial"));
        QVERIFY(reg.sync());
        // Reopening proves the newly written file parses and holds the one value.
        Registry again(m_file);
        QCOMPARE(again.readString(N::AppFont, QStringLiteral("FontDoc")), QStringLiteral("Arial"));
    }

    // A file set aside is said once, with both names; the copy keeps every byte.
    void damagedFileIsSaid() {
        // takeNotices also empties the list, so this call drops notices left by earlier cases.
        Registry::takeNotices();
        const QByteArray damaged(2048, '\0');
        writeRaw(damaged);
        {
            Registry reg(m_file);
            // The default comes back, and this opening is what moves the damaged file aside.
            QCOMPARE(reg.readString(N::MainForm, N::ServADR, QStringLiteral("default")), QStringLiteral("default"));
        }
        const QString aside = m_file + QStringLiteral(".corrupt");
        // Exactly one notice, with %1 filled by the settings path and %2 by the .corrupt path.
        QCOMPARE(Registry::takeNotices(),
                 QStringList{QStringLiteral("Файл налаштувань %1 пошкоджено, його не прочитано: діють значення за "
                                            "замовчуванням. Пошкоджений файл збережено як %2.")
                                 .arg(m_file, aside)});
        // A second call is empty: each notice is handed out once.
        QCOMPARE(Registry::takeNotices(), QStringList());
        QFile copy(aside);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy set aside keeps all 2048 NUL bytes unchanged.
        QCOMPARE(copy.readAll(), damaged);
        // A sound file is read without a word.
        Registry again(m_file);
        // Reopening the path afterwards adds no notice.
        QCOMPARE(Registry::takeNotices(), QStringList());
    }

    // The file is overwritten with NULs after Registry has read it; sync must still succeed, move
    // the damaged file aside and save the pending AutoVis.
    void fileDamagedWhileOpen() {
        writeRaw("[AppFont]\nFontDoc=Arial\n");
        Registry reg(m_file);
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontDoc")), QStringLiteral("Arial"));
        writeRaw(QByteArray(3000, '\0'));
        reg.writeInteger(N::MainForm, N::AutoVis, 1);
        QVERIFY(reg.sync());
        QVERIFY(QFile::exists(m_file + QStringLiteral(".corrupt")));
        Registry again(m_file);
        QCOMPARE(again.readInteger(N::MainForm, N::AutoVis, 0), 1);
    }

    // A 1 MiB value is read back at full length without disturbing the section after it, and the
    // file still saves.
    void hugeValue() {
        const QByteArray big(1024 * 1024, 'x');
        writeRaw("[AppFont]\nFontDoc=" + big + "\n[ZQConnectMainForm]\nWaitSplash=0\n");
        Registry reg(m_file);
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontDoc")).size(), big.size());
        QCOMPARE(reg.readInteger(N::MainForm, N::WaitSplash, 1), 0);
        reg.writeInteger(N::MainForm, N::AutoVis, 1);
        QVERIFY(reg.sync());
    }

    // Fifty values of 1000 letters each, cycling a to z, make a file of over 50,000 bytes; after
    // sync only the settings file remains in the folder, and the section that was already there
    // survives.
    void writesReplaceTheFileWhole() {
        writeRaw("[AppFont]\nFontDoc=Old\n");
        {
            Registry reg(m_file);
            for (int i = 0; i < 50; ++i)
                reg.writeString(N::MainForm, QStringLiteral("V%1").arg(i),
                                QString(1000, QChar(u'a' + i % 26)));
            QVERIFY(reg.sync());
        }
        // no temporary or lock file is left beside the settings
        const QStringList files = m_dir.entryList(QDir::Files);
        QCOMPARE(files, QStringList({QStringLiteral("ZQConnect.conf")}));
        Registry reg(m_file);
        QCOMPARE(reg.valueNames(N::MainForm).size(), 50);
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontDoc")), QStringLiteral("Old"));
    }

    void syncReportsAnUnwritableLocation() {
        // a file path below a regular file can never be created
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Registry reg(m_dir.filePath(QStringLiteral("blocker/ZQConnect.conf")));
        reg.writeString(N::AppFont, QStringLiteral("FontDoc"), QStringLiteral("x"));
        // The result carries ok false and an error text rather than failing silently.
        const Registry::SyncResult result = reg.sync();
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
    }

    // With no AppFont section, every font key gets its value from SettingKeys::defaultValue, and
    // neither mail switch is added.
    void appFontMissing() {
        writeRaw("[ZQConnectMainForm]\nServADR=x\n");
        Registry reg(m_file);
        TSystemDescription store;
        RegistrySettings::loadInterfaceFonts(reg, store);
        for (Key k : SettingKeys::fontKeys())
            QCOMPARE(SettingKeys::getString(&store, k), SettingKeys::defaultValue(k).toString());
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontGoods), QStringLiteral("Tahoma"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeGoods), QStringLiteral("9"));
        // the two mail switches stay unset
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQR_EMailAuto)), nullptr);
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQR_EMailMSGDel)), nullptr);
        // getString on an entry that is absent gives empty text.
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_EMailAuto), QString());
        QCOMPARE(store.Count(), 12); // ten fonts, WaitSplash, AutoVis
    }

    // A lower-case section with some values: empty or blank sizes fall back to 9, missing fonts to
    // Tahoma, and a present emailauto brings both mail switches in, the one not in the file as
    // empty text.
    void appFontPartial() {
        writeRaw(
            "[appfont]\nfontdoc=Arial\nFontSizeDoc=\nFontSizeTree=\"  \"\nFontList=Verdana\nemailauto=1\n");
        Registry reg(m_file);
        TSystemDescription store;
        RegistrySettings::loadInterfaceFonts(reg, store);
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("Arial"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeDoc), QStringLiteral("9"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeTree), QStringLiteral("9"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontList), QStringLiteral("Verdana"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontTest), QStringLiteral("Tahoma"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_EMailAuto), QStringLiteral("1"));
        QVERIFY(store.ItemsByName(SettingKeys::name(Key::ZQR_EMailMSGDel)) != nullptr);
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_EMailMSGDel), QString());
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQE_FontDoc))->FIndex, 2000002);
    }

    // Only the integer 1 switches either one on; an absent or non-numeric value keeps the default,
    // on for WaitSplash and off for AutoVis, so "yes" leaves them on and off, while 2 turns both
    // off.
    void splashSwitches_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("waitSplash");
        QTest::addColumn<bool>("autoVis");
        QTest::newRow("missing") << QByteArray() << true << false;
        QTest::newRow("1 and 1") << QByteArray("WaitSplash=1\nAutoVis=1\n") << true << true;
        QTest::newRow("2 and 2") << QByteArray("WaitSplash=2\nAutoVis=2\n") << false << false;
        QTest::newRow("0 and 0") << QByteArray("WaitSplash=0\nAutoVis=0\n") << false << false;
        QTest::newRow("words") << QByteArray("WaitSplash=yes\nAutoVis=yes\n") << true << false;
        QTest::newRow("other case") << QByteArray("waitsplash=0\nAUTOVIS=1\n") << false << true;
    }
    void splashSwitches() {
        QFETCH(QByteArray, content);
        QFETCH(bool, waitSplash);
        QFETCH(bool, autoVis);
        writeRaw("[ZQConnectMainForm]\n" + content);
        Registry reg(m_file);
        TSystemDescription store;
        RegistrySettings::loadInterfaceFonts(reg, store);
        QCOMPARE(SettingKeys::getBoolean(&store, Key::ZQE_WaitSplash), waitSplash);
        QCOMPARE(SettingKeys::getBoolean(&store, Key::ZQE_AutoVis), autoVis);
    }

    // readFirstShow returns the main user and the new-message flag and puts server, proxy and flag
    // entries into the store; the file has no ServADR, so the address passed in is used.
    void firstShow() {
        writeRaw("[ZQConnectMainForm]\nMAINUSER=operator\nServNewM=1\nProxyServ=proxy.local\nProxyPort=3128\n"
                 "ProxyUser=bob\nProxyPass=plain-old\n");
        Registry reg(m_file);
        TSystemDescription store;
        const auto v =
            RegistrySettings::readFirstShow(reg, store, false, QStringLiteral("http://portal/axis/services"));
        QCOMPARE(v.mainUser, QStringLiteral("operator"));
        QVERIFY(v.newMessages);
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_STR_NEW), QStringLiteral("1"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_SRV_ADR),
                 QStringLiteral("http://portal/axis/services"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyServ), QStringLiteral("proxy.local"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyPort), QStringLiteral("3128"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyUser), QStringLiteral("bob"));
        // a password stored before protection existed is read as is
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyPass), QStringLiteral("plain-old"));
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQC_ProxyPass))->FIndex, 8000014);
        // no organisation: the program user is not put into the store
        QCOMPARE(store.ItemsByName(SettingKeys::name(Key::ZQX_MS_USER)), nullptr);

        // With the organisation flag true, the same file yields ZQX_MS_USER, and an empty default
        // address is accepted.
        TSystemDescription withOrg;
        RegistrySettings::readFirstShow(reg, withOrg, true, QString());
        QCOMPARE(SettingKeys::getString(&withOrg, Key::ZQX_MS_USER), QStringLiteral("operator"));
    }

    // Saves a store of defaults plus edits, checks the password appears in the file in no readable
    // form, then reloads through both loaders and gets every edit back.
    void settingsSaveRoundTrip() {
        const QString password = QStringLiteral("Проксі-пароль!");
        {
            TSystemDescription store;
            // Starts from the defaults loadInterfaceFonts gives for a file that does not exist
            // yet.
            RegistrySettings::loadInterfaceFonts(Registry(m_file), store);
            SettingKeys::add(store, Key::ZQE_FontDoc, QStringLiteral("DejaVu Sans"));
            SettingKeys::add(store, Key::ZQE_FontSizeList, QStringLiteral("11"));
            SettingKeys::add(store, Key::ZQR_EMailAuto, QStringLiteral("1"));
            SettingKeys::add(store, Key::ZQR_EMailMSGDel, QStringLiteral("0"));
            SettingKeys::add(store, Key::ZQE_WaitSplash, false);
            SettingKeys::add(store, Key::ZQE_AutoVis, true);
            SettingKeys::add(store, Key::ZQC_ProxyServ, QStringLiteral("10.0.0.1"));
            SettingKeys::add(store, Key::ZQC_ProxyPort, QStringLiteral("8080"));
            SettingKeys::add(store, Key::ZQC_ProxyUser, QStringLiteral("u"));
            SettingKeys::add(store, Key::ZQC_ProxyPass, password);
            Registry reg(m_file);
            RegistrySettings::saveInterfaceSettings(reg, store);
            QVERIFY(reg.sync());
        }
        const QByteArray raw = readRaw();
        QVERIFY(!raw.contains(password.toUtf8()));
        QVERIFY(!raw.contains("%U041F%U0440%U043E")); // nor the escaped form QSettings uses

        Registry reg(m_file);
        // The switches are stored as integers; the default -5 shows both values were actually
        // written.
        QCOMPARE(reg.readInteger(N::MainForm, N::WaitSplash, -5), 0);
        QCOMPARE(reg.readInteger(N::MainForm, N::AutoVis, -5), 1);
        TSystemDescription store;
        RegistrySettings::loadInterfaceFonts(reg, store);
        RegistrySettings::readFirstShow(reg, store, true, QString());
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("DejaVu Sans"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeList), QStringLiteral("11"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontTree), QStringLiteral("Tahoma"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_EMailAuto), QStringLiteral("1"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_EMailMSGDel), QStringLiteral("0"));
        QVERIFY(!SettingKeys::getBoolean(&store, Key::ZQE_WaitSplash));
        QVERIFY(SettingKeys::getBoolean(&store, Key::ZQE_AutoVis));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyServ), QStringLiteral("10.0.0.1"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_ProxyPass), password);
    }

    // With neither switch in the store, saving writes WaitSplash 1 and AutoVis 0, the loader's
    // defaults, and empty text for the empty password and the font that is absent; no sync is
    // needed to read them back through the same instance.
    void settingsSaveWithUnreadableSwitches() {
        TSystemDescription store; // neither switch was ever set
        SettingKeys::add(store, Key::ZQC_ProxyPass, QString());
        Registry reg(m_file);
        RegistrySettings::saveInterfaceSettings(reg, store);
        QCOMPARE(reg.readInteger(N::MainForm, N::WaitSplash, -5), 1);
        QCOMPARE(reg.readInteger(N::MainForm, N::AutoVis, -5), 0);
        QCOMPARE(reg.readString(N::MainForm, N::ProxyPass, QStringLiteral("x")), QString());
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontDoc"), QStringLiteral("x")), QString());
    }

    // writeAtClose copies server, new-message flag, code and user from the store into the main
    // section and empties WinSave; UpdateStatus is written only when a value is passed, not for
    // std::nullopt.
    void closeWrites() {
        TSystemDescription store;
        SettingKeys::add(store, Key::ZQC_SRV_ADR, QStringLiteral("http://srv/axis/services"));
        SettingKeys::add(store, Key::ZQC_STR_NEW, QStringLiteral("1"));
        SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("1234567890"));
        SettingKeys::add(store, Key::ZQX_MS_USER, QStringLiteral("operator"));
        {
            Registry reg(m_file);
            reg.writeString(N::MainForm, N::WinSave, QStringLiteral("old"));
            RegistrySettings::writeAtClose(reg, store, std::nullopt);
            QVERIFY(!reg.valueExists(N::MainForm, N::UpdateStatus));
            // The second call shows a status given as -1 is stored even though it is negative.
            RegistrySettings::writeAtClose(reg, store, -1);
        }
        Registry reg(m_file);
        QCOMPARE(reg.readString(N::MainForm, N::ServADR), QStringLiteral("http://srv/axis/services"));
        QCOMPARE(reg.readString(N::MainForm, N::ServNewM), QStringLiteral("1"));
        QCOMPARE(reg.readString(N::MainForm, N::MainCode), QStringLiteral("1234567890"));
        QCOMPARE(reg.readString(N::MainForm, N::MainUser), QStringLiteral("operator"));
        // Empty text rather than the default "x", so WinSave still exists but was emptied, not
        // removed.
        QCOMPARE(reg.readString(N::MainForm, N::WinSave, QStringLiteral("x")), QString());
        QCOMPARE(reg.readInteger(N::MainForm, N::UpdateStatus, 5), -1);

        // what close writes, the next first show reads
        TSystemDescription next;
        RegistrySettings::readFirstShow(reg, next, true, QStringLiteral("http://default"));
        QCOMPARE(SettingKeys::getString(&next, Key::ZQC_SRV_ADR), QStringLiteral("http://srv/axis/services"));
        QCOMPARE(SettingKeys::getString(&next, Key::ZQC_STR_NEW), QStringLiteral("1"));
        QCOMPARE(SettingKeys::getString(&next, Key::ZQX_MS_USER), QStringLiteral("operator"));
    }

    // Tarvo holds isNoTarvo directly (FALSE reads as false), the legacy password decodes from
    // Base64 of windows-1251, writing protects the password, and with isNoTarvo set the changed
    // tarvoProxy is not stored.
    void mainFormExtras() {
        QStringEncoder cp1251("windows-1251");
        writeRaw("[ZQConnectMainForm]\nBackPath=/backup\nTarvo=FALSE\nTarvoProxy=p\nTarvoProxyPass=" +
                 QByteArray(cp1251.encode(QStringLiteral("Ключ"))).toBase64() + "\n");
        Registry reg(m_file);
        RegistrySettings::MainFormExtras v = RegistrySettings::readMainFormExtras(reg);
        QCOMPARE(v.backPath, QStringLiteral("/backup"));
        QVERIFY(!v.isNoTarvo);
        QCOMPARE(v.tarvoProxy, QStringLiteral("p"));
        QCOMPARE(v.tarvoProxyPass, QStringLiteral("Ключ"));

        v.tarvoProxyPass = QStringLiteral("нове");
        RegistrySettings::writeMainFormExtras(reg, v);
        // The raw read gives the protected text, not the clear password.
        QVERIFY(SecretProtection::isProtected(reg.readString(N::MainForm, N::TarvoProxyPass)));
        QCOMPARE(RegistrySettings::readMainFormExtras(reg).tarvoProxyPass, QStringLiteral("нове"));

        v.isNoTarvo = true;
        v.tarvoProxy = QStringLiteral("changed");
        RegistrySettings::writeMainFormExtras(reg, v);
        QCOMPARE(reg.readString(N::MainForm, N::Tarvo), QStringLiteral("TRUE"));
        QCOMPARE(reg.readString(N::MainForm, N::TarvoProxy), QStringLiteral("p"));
    }

    // saveGeometry bytes come back through restoreGeometry under any spelling of the section name;
    // text stored as Geometry, or no entry at all, gives an empty array, and removeKey deletes the
    // whole section.
    void geometry() {
        // The explicit length of 9 keeps the embedded zero bytes that a plain C string would cut
        // off.
        const QByteArray placement("\x01\xd9\xd0\xcb\x00\x03\x00\x00\xff", 9);
        {
            Registry reg(m_file);
            reg.saveGeometry(N::UpdateBase, placement);
            reg.writeString(N::TarvoNews, QStringLiteral("Geometry"), QStringLiteral("not bytes"));
        }
        Registry reg(m_file);
        QCOMPARE(reg.restoreGeometry(QStringLiteral("updatebase")), placement);
        QVERIFY(reg.restoreGeometry(N::TarvoNews).isEmpty());
        QVERIFY(reg.restoreGeometry(N::MainForm).isEmpty());
        reg.removeKey(QStringLiteral("UPDATEBASE"));
        QVERIFY(!reg.keyExists(N::UpdateBase));
    }
};

// Builds a main with QCoreApplication, so the cases run without a display.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
