/*
 * Tests the settings page's save and fill logic, along with layout-key removal and the restart
 * through a copier, without opening any window. Each test function, and each data row, gets its
 * own numbered folder under one temporary directory, so registry files never carry over between
 * cases. The password key file is shared by all cases at the root of that directory.
 * `SettingsSave` is driven directly with a `TSystemDescription` store, a `Registry` on a file and
 * `MainWindowFlags`. The tests then check the store, the registry file, the flags and the files it
 * stages.
 */
#include <QtTest>

#include "base/ProgramVersion.h"
#include "config/MainWindowFlags.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "settings/SettingsSave.h"

using SettingKeys::Key;
namespace N = RegistryNames;

// The settings page's save action and filling, without windows.
class TestSettingsSave : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Folder of the current case. `init` sets it to `m_root/<m_case>` before every test and data
    // row.
    QDir m_dir;
    // Counter that `init` increments, so that case folders are named 1, 2, 3 and so on.
    int m_case = 0;
    // Registry file inside the case folder, so each case starts with nothing stored.
    QString regFile() const { return m_dir.filePath(QStringLiteral("ZQConnect.conf")); }
    // Program folder passed to the save. `init` creates it, and the database rows below build the
    // default path `prog/local/db/ZQConnect.fd2` under it.
    QString programFolder() const { return m_dir.filePath(QStringLiteral("prog")); }

    // Page values with every field set. The blanks around `tin` and `user`, the decimal
    // `filialNumber` and the numeric port strings exercise the trimming and conversions done by
    // the save.
    static SettingsPageValues filled() {
        SettingsPageValues v;
        v.serverA = QStringLiteral("server1/3051:D:\\Base\\db.fd2");
        v.autoUpdate = false;
        v.serviceAddress = QStringLiteral("http://portal.example:8080/axis/services");
        v.newMessages = true;
        // Five name/size pairs in the order Doc, Tree, List, Goods, Test. For example, `fonts[5]`
        // is the List size, which `registryAfterSave` reads back as FontSizeList "8".
        v.fonts = {QStringLiteral("DejaVu Sans"),      QStringLiteral("10"),
                   QStringLiteral("Liberation Serif"), QStringLiteral("12"),
                   QStringLiteral("DejaVu Serif"),     QStringLiteral("8"),
                   QStringLiteral("Tahoma"),           QStringLiteral("9"),
                   QStringLiteral("DejaVu Sans Mono"), QStringLiteral("14")};
        // Saved trimmed, as "12345678", both to ZQR_MS_CODE and to the code the flags point at.
        v.tin = QStringLiteral(" 12345678 ");
        // Stored as the integer 12; the fraction is dropped.
        v.filialNumber = QStringLiteral("12.7");
        v.name = QStringLiteral("ТОВ \"Ромашка\"");
        v.address = QStringLiteral("Київ");
        v.bos = QStringLiteral("Іваненко І.І.");
        v.bosCode = QStringLiteral("1234567890");
        v.bosSigns = true;
        // Twelve letters between blanks. The save trims it and keeps the first ten, "abcdefghij".
        v.user = QStringLiteral("  abcdefghijkl  ");
        v.userPassword = QStringLiteral("portal-secret");
        v.mailBox = QStringLiteral("box@example.com");
        v.inProtocol = 1;
        v.inHost = QStringLiteral("imap.example.com");
        v.inPort = QStringLiteral("993");
        v.inSsl = true;
        v.inUser = QStringLiteral("in-user");
        v.inPassword = QStringLiteral("in-secret");
        v.outProtocol = 0;
        v.outHost = QStringLiteral("smtp.example.com");
        v.outPort = QStringLiteral("465");
        v.outSsl = false;
        v.outUser = QStringLiteral("out-user");
        v.outPassword = QStringLiteral("out-secret");
        v.eMailAuto = true;
        v.eMailMsgDelete = false;
        v.proxyServ = QStringLiteral("127.0.0.1");
        v.proxyPort = QStringLiteral("8888");
        v.proxyUser = QStringLiteral("proxy-user");
        v.proxyPass = QStringLiteral("Proxy-Pa55-secret");
        return v;
    }

private slots:
    // Qt calls this before every test function and every data row. The `mkpath` of "prog" also
    // creates the numbered case folder itself.
    void init() {
        QVERIFY(m_root.isValid());
        m_dir.setPath(m_root.filePath(QString::number(++m_case)));
        QVERIFY(m_dir.mkpath(QStringLiteral("prog")));
        // Points password protection at a key file in the temporary root, so that saves in every
        // case use the same key.
        SecretProtection::setKeyFilePath(m_root.filePath(QStringLiteral("ZQConnect.key")));
    }

    // A TIN made only of blanks counts as missing. The save returns false and leaves the store,
    // both flag targets and the registry unchanged.
    void blankTinSavesNothing() {
        TSystemDescription store;
        Registry reg(regFile());
        int updateStatus = -1;
        QString code = QStringLiteral("old");
        MainWindowFlags flags;
        flags.isUpdateStatus = &updateStatus;
        flags.MS_CODE = &code;
        SettingsPageValues v = filled();
        v.tin = QStringLiteral("   ");
        // Start values of -1 and "old" show that neither flag target is written when the save is
        // refused.
        QVERIFY(!SettingsSave::saveSettings(v, store, reg, flags, programFolder()));
        QCOMPARE(store.Count(), 0);
        QCOMPARE(updateStatus, -1);
        QCOMPARE(code, QStringLiteral("old"));
        QVERIFY(!reg.keyExists(QString()));
        // The warning text is fixed, markup included.
        QCOMPARE(SettingsSave::tinMissingWarning(),
                 QStringLiteral("<font size=\"2\">TIN підприємства повинен бути заповненим!"));
    }

    // A save of `filled()` writes each key once, in a fixed order, and sets the flag targets.
    // `autoUpdate` false gives update status 0, and the trimmed TIN becomes the code.
    void storeAfterSave() {
        TSystemDescription store;
        Registry reg(regFile());
        int updateStatus = -1;
        QString code;
        MainWindowFlags flags;
        flags.isUpdateStatus = &updateStatus;
        flags.MS_CODE = &code;
        QVERIFY(SettingsSave::saveSettings(filled(), store, reg, flags, programFolder()));
        QCOMPARE(updateStatus, 0);
        QCOMPARE(code, QStringLiteral("12345678"));

        // every key once, in the order of the save
        const QList<Key> order{Key::ZQR_EMailAuto,
                               Key::ZQR_EMailMSGDel,
                               Key::ZQC_SRV_ADR,
                               Key::ZQC_STR_NEW,
                               Key::ZQE_FontDoc,
                               Key::ZQE_FontSizeDoc,
                               Key::ZQE_FontTree,
                               Key::ZQE_FontSizeTree,
                               Key::ZQE_FontList,
                               Key::ZQE_FontSizeList,
                               Key::ZQE_FontGoods,
                               Key::ZQE_FontSizeGoods,
                               Key::ZQE_FontTest,
                               Key::ZQE_FontSizeTest,
                               Key::ZQR_MS_CODE,
                               Key::ZQR_MS_FIL_NUM,
                               Key::ZQR_MS_NAME,
                               Key::ZQR_MS_ADR,
                               Key::ZQR_MS_BOS,
                               Key::ZQR_MS_BOS_CODE,
                               Key::ZQR_MS_BOS_S,
                               Key::ZQR_MS_USER,
                               Key::ZQR_MS_USER_PASS,
                               Key::ZQR_MS_EMAIL_BOX,
                               Key::ZQR_MS_EMAIL_IN_PROT,
                               Key::ZQR_MS_EMAIL_IN_HOST,
                               Key::ZQR_MS_EMAIL_IN_PORT,
                               Key::ZQR_MS_EMAIL_IN_SSL,
                               Key::ZQR_MS_EMAIL_IN_PASS,
                               Key::ZQR_MS_EMAIL_OUT_PROT,
                               Key::ZQR_MS_EMAIL_OUT_HOST,
                               Key::ZQR_MS_EMAIL_OUT_PORT,
                               Key::ZQR_MS_EMAIL_OUT_SSL,
                               Key::ZQR_MS_EMAIL_OUT_PASS,
                               Key::ZQR_MS_EMAIL_IN_USER,
                               Key::ZQR_MS_EMAIL_OUT_USER,
                               Key::ZQC_ProxyServ,
                               Key::ZQC_ProxyPort,
                               Key::ZQC_ProxyUser,
                               Key::ZQC_ProxyPass};
        // Equal counts plus the per-position check of name and index mean that no key is missing,
        // duplicated or out of order.
        QCOMPARE(store.Count(), order.size());
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(store.Items(i)->FName, SettingKeys::name(order.at(i)));
            QCOMPARE(store.Items(i)->FIndex, SettingKeys::index(order.at(i)));
        }

        auto value = [&](Key k) { return store.ItemsByName(SettingKeys::name(k))->FVar; };
        // Page booleans for mail are stored as the strings "1" and "0". `bosSigns`, however, stays
        // a bool, and the SSL flags read back as 1 and 0 through `toInt`.
        QCOMPARE(value(Key::ZQR_EMailAuto), QVariant(QStringLiteral("1")));
        QCOMPARE(value(Key::ZQR_EMailMSGDel), QVariant(QStringLiteral("0")));
        QCOMPARE(value(Key::ZQC_STR_NEW), QVariant(QStringLiteral("1")));
        QCOMPARE(value(Key::ZQC_SRV_ADR).toString(),
                 QStringLiteral("http://portal.example:8080/axis/services"));
        QCOMPARE(value(Key::ZQE_FontTree).toString(), QStringLiteral("Liberation Serif"));
        QCOMPARE(value(Key::ZQE_FontSizeTest), QVariant(QStringLiteral("14")));
        QCOMPARE(value(Key::ZQR_MS_CODE).toString(), QStringLiteral("12345678"));
        // "12.7" from the page arrives as the integer 12.
        QCOMPARE(value(Key::ZQR_MS_FIL_NUM), QVariant(12));
        QCOMPARE(value(Key::ZQR_MS_BOS_S), QVariant(true));
        QCOMPARE(value(Key::ZQR_MS_USER).toString(), QStringLiteral("abcdefghij"));
        // In the store the portal password stays as typed; the protection is checked on the
        // registry file in `registryAfterSave`.
        QCOMPARE(value(Key::ZQR_MS_USER_PASS).toString(), QStringLiteral("portal-secret"));
        QCOMPARE(value(Key::ZQR_MS_EMAIL_IN_PROT), QVariant(1));
        // Port strings become integers, so "993" is stored as 993 and "465" as 465.
        QCOMPARE(value(Key::ZQR_MS_EMAIL_IN_PORT), QVariant(993));
        QCOMPARE(value(Key::ZQR_MS_EMAIL_IN_SSL).toInt(), 1);
        QCOMPARE(value(Key::ZQR_MS_EMAIL_OUT_SSL).toInt(), 0);
        QCOMPARE(value(Key::ZQR_MS_EMAIL_OUT_PORT), QVariant(465));
        QCOMPARE(value(Key::ZQR_MS_EMAIL_OUT_USER).toString(), QStringLiteral("out-user"));
        QCOMPARE(value(Key::ZQC_ProxyPass).toString(), QStringLiteral("Proxy-Pa55-secret"));
    }

    // WaitSplash and AutoVis are added to the store first. They are not page fields, and the save
    // writes them to the MainForm section as 0 and 1.
    void registryAfterSave() {
        TSystemDescription store;
        SettingKeys::add(store, Key::ZQE_WaitSplash, false);
        SettingKeys::add(store, Key::ZQE_AutoVis, true);
        {
            // The block ends the Registry's life before the raw read, so the bytes checked are the
            // ones it leaves in the file.
            Registry reg(regFile());
            // Empty flags: this case checks only the store and the file.
            QVERIFY(SettingsSave::saveSettings(filled(), store, reg, {}, programFolder()));
        }
        QFile raw(regFile());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // None of the four password values may appear as plain bytes anywhere in the file.
        for (const char* secret : {"Proxy-Pa55-secret", "portal-secret", "in-secret", "out-secret"})
            QVERIFY2(!bytes.contains(secret), secret);

        Registry reg(regFile());
        QCOMPARE(RegistrySettings::readConnectorFileDB(reg), QStringLiteral("server1/3051:D:\\Base\\db.fd2"));
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontDoc")), QStringLiteral("DejaVu Sans"));
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontSizeList")), QStringLiteral("8"));
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontGoods")), QStringLiteral("Tahoma"));
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("FontSizeTest")), QStringLiteral("14"));
        // The two mail switches are written under the AppFont section, next to the fonts, as "1"
        // and "0".
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("EMailAuto")), QStringLiteral("1"));
        QCOMPARE(reg.readString(N::AppFont, QStringLiteral("EMailMSGDel")), QStringLiteral("0"));
        // The default of -5 tells a missing value apart from a stored 0 or 1.
        QCOMPARE(reg.readInteger(N::MainForm, N::WaitSplash, -5), 0);
        QCOMPARE(reg.readInteger(N::MainForm, N::AutoVis, -5), 1);
        QCOMPARE(reg.readString(N::MainForm, N::ProxyServ), QStringLiteral("127.0.0.1"));
        QCOMPARE(reg.readString(N::MainForm, N::ProxyPort), QStringLiteral("8888"));
        QCOMPARE(reg.readString(N::MainForm, N::ProxyUser), QStringLiteral("proxy-user"));
        // The proxy password is stored in protected form; unprotecting it with `ProxyPassForm`
        // gives back the page's text.
        const QString storedPass = reg.readString(N::MainForm, N::ProxyPass);
        QVERIFY(SecretProtection::isProtected(storedPass));
        QCOMPARE(SecretProtection::unprotect(storedPass, SecretProtection::ProxyPassForm),
                 QStringLiteral("Proxy-Pa55-secret"));
        // what the next start reads back
        TSystemDescription next;
        // A fresh store filled the way a later start fills it returns the plain proxy password, so
        // protection round-trips through the file.
        RegistrySettings::readFirstShow(reg, next, true, QString());
        QCOMPARE(SettingKeys::getString(&next, Key::ZQC_ProxyPass), QStringLiteral("Proxy-Pa55-secret"));
    }

    // What a save leaves of the stored database name: another database is
    // written; the program folder's default (any letter case) removes a
    // stored name, so that the default applies again; a blank field keeps it.
    void databaseNameStoredUnlessDefault_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("serverA");
        QTest::addColumn<QString>("expected"); // "" = no value
        const QString other = QStringLiteral("srv:/x.fdb");
        // Paths in these rows are relative to the case folder, and the test function prefixes
        // them. The default is `prog/local/db/ZQConnect.fd2`; the rows with a different letter
        // case and with "./" still match it.
        QTest::newRow("default, nothing stored") << ""
                                                 << "prog/local/db/ZQConnect.fd2"
                                                 << "";
        QTest::newRow("back to the default") << other << "prog/local/db/ZQConnect.fd2"
                                             << "";
        QTest::newRow("back to the default, other case") << other << "PROG/LOCAL/DB/zqconnect.FD2"
                                                         << "";
        QTest::newRow("back to the default, dots") << other << "prog/./local/db/zqconnect.fd2"
                                                   << "";
        QTest::newRow("blank keeps the stored one") << other << "   " << other;
        QTest::newRow("another database") << ""
                                          << "prog/local/db/other.fd2"
                                          << "prog/local/db/other.fd2";
        QTest::newRow("from one to another") << other << "prog/local/db/other.fd2"
                                             << "prog/local/db/other.fd2";
    }
    // Seeds the stored name when the row has one, saves, and checks both whether the value exists
    // and what is read back. Reading through a second `Registry` shows that a write or removal
    // reached the file.
    void databaseNameStoredUnlessDefault() {
        QFETCH(QString, stored);
        QFETCH(QString, serverA);
        QFETCH(QString, expected);
        TSystemDescription store;
        Registry reg(regFile());
        if (!stored.isEmpty()) RegistrySettings::writeConnectorFileDB(reg, stored);
        SettingsPageValues v = filled();
        // relative to the case folder
        const auto inCase = [this](const QString& path) {
            return path.trimmed().isEmpty() || path.contains(QLatin1Char(':'))
                       ? path
                       : m_dir.path() + QLatin1Char('/') + path.trimmed();
        };
        v.serverA = inCase(serverA);
        QVERIFY(SettingsSave::saveSettings(v, store, reg, {}, programFolder()));
        // A value must exist only for rows that expect a name; default and nothing-stored rows
        // leave none.
        QCOMPARE(reg.valueExists(N::Root, N::ConnectorFileDB), !expected.isEmpty());
        QCOMPARE(RegistrySettings::readConnectorFileDB(reg), inCase(expected));
        // and so after the registry is read again
        Registry again(regFile());
        QCOMPARE(RegistrySettings::readConnectorFileDB(again), inCase(expected));
    }

    // `fontSizes` offers 17 sizes from "6" to "72". `offeredFontSize` keeps a size from that list,
    // such as "36", and turns a size outside it ("13") or a non-number ("abc") into "9".
    void sizesOutsideTheListBecomeNine() {
        QCOMPARE(SettingsSave::fontSizes().size(), 17);
        QCOMPARE(SettingsSave::fontSizes().first(), QStringLiteral("6"));
        QCOMPARE(SettingsSave::fontSizes().last(), QStringLiteral("72"));
        QCOMPARE(SettingsSave::offeredFontSize(QStringLiteral("13")), QStringLiteral("9"));
        QCOMPARE(SettingsSave::offeredFontSize(QStringLiteral("abc")), QStringLiteral("9"));
        QCOMPARE(SettingsSave::offeredFontSize(QStringLiteral("36")), QStringLiteral("36"));

        TSystemDescription store;
        SettingKeys::add(store, Key::ZQE_FontSizeDoc, QStringLiteral("13"));
        SettingKeys::add(store, Key::ZQE_FontDoc, QStringLiteral("Liberation Sans"));
        Registry reg(regFile());
        SettingsPageValues v;
        // The fill snaps the stored size "13" to "9" and leaves the stored font name as it is.
        SettingsSave::fillSettingsPage(v, store, reg, QStringLiteral("/db/current.fdb"), -1);
        QCOMPARE(v.fonts[0], QStringLiteral("Liberation Sans"));
        QCOMPARE(v.fonts[1], QStringLiteral("9"));
        // a size that reaches the save unsnapped is written as 9
        SettingsPageValues s = filled();
        // A size put on the page directly skips the fill's snapping, so the save applies the same
        // rule.
        s.fonts[1] = QStringLiteral("13");
        QVERIFY(SettingsSave::saveSettings(s, store, reg, {}, programFolder()));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeDoc), QStringLiteral("9"));
    }

    void fillFromStoreAndRegistry_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("updateStatus");
        QTest::addColumn<QString>("mailAuto");
        QTest::addColumn<QString>("expectedServer");
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<bool>("mailAutoOn");
        // Update status -1 and 1 turn auto update on and 0 turns it off. The mail switch is on for
        // "1" and " 1 " but off for "2" and "". A stored database name made of blanks is ignored
        // in favour of the current database path.
        QTest::newRow("nothing stored") << "" << -1 << "1"
                                        << "/db/current.fdb" << true << true;
        QTest::newRow("stored database") << "srv:/x.fdb" << 0 << "2"
                                         << "srv:/x.fdb" << false << false;
        QTest::newRow("blank stored database") << "   " << 1 << ""
                                               << "/db/current.fdb" << true << false;
        QTest::newRow("switch with blanks") << "" << 0 << " 1 "
                                            << "/db/current.fdb" << false << true;
    }
    // Writes the stored database name when there is one, puts only the two mail keys in the store,
    // fills a blank page and checks the resulting fields.
    void fillFromStoreAndRegistry() {
        QFETCH(QString, stored);
        QFETCH(int, updateStatus);
        QFETCH(QString, mailAuto);
        QFETCH(QString, expectedServer);
        QFETCH(bool, autoUpdate);
        QFETCH(bool, mailAutoOn);
        Registry reg(regFile());
        if (!stored.isEmpty()) RegistrySettings::writeConnectorFileDB(reg, stored);
        TSystemDescription store;
        SettingKeys::add(store, Key::ZQR_EMailAuto, mailAuto);
        SettingKeys::add(store, Key::ZQR_EMailMSGDel, QStringLiteral("0"));
        SettingsPageValues v;
        SettingsSave::fillSettingsPage(v, store, reg, QStringLiteral("/db/current.fdb"), updateStatus);
        QCOMPARE(v.serverA, expectedServer);
        QCOMPARE(v.autoUpdate, autoUpdate);
        QCOMPARE(v.eMailAuto, mailAutoOn);
        // The stored "0" leaves message deletion off.
        QVERIFY(!v.eMailMsgDelete);
        // no store values at all: defaults of the key table
        QCOMPARE(v.fonts[2], QString());
        QCOMPARE(v.fonts[3], QStringLiteral("9"));
    }

    // Writes nested and direct keys under DockFrm, plus a MainBar key and one unrelated key.
    // `removeLayoutKeys` must leave only `Keep/Value`.
    void layoutKeysAreRemoved() {
        const QString file = m_dir.filePath(QStringLiteral("ZQLumbra.conf"));
        {
            // The first `QSettings` is destroyed at the end of the block, so its values are on
            // disk before the file is opened again.
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("DockFrm/MainForm/Left"), 10);
            s.setValue(QStringLiteral("DockFrm/LumbraComplete/Top"), 20);
            s.setValue(QStringLiteral("DockFrm/Other"), 1);
            s.setValue(QStringLiteral("MainBar/Visible"), true);
            s.setValue(QStringLiteral("Keep/Value"), 5);
        }
        QSettings s(file, QSettings::IniFormat);
        SettingsSave::removeLayoutKeys(s);
        // An exact list comparison: any key left under DockFrm or MainBar fails it.
        QCOMPARE(s.allKeys(), QStringList{QStringLiteral("Keep/Value")});
    }

    // The launch lambda records the program and arguments and reports success instead of starting
    // a process. Without the copier, the call returns false, launches nothing and stages no file.
    // With an empty copier present, it launches the copier with the staged path as its only
    // argument, in native separators.
    void restartThroughCopier() {
        const QString folder = programFolder();
        const QString exe = m_dir.filePath(QStringLiteral("prog/ZQConnect"));
        QFile f(exe);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // These bytes are only compared later, against the staged copy.
        f.write("\x7f"
                "ELF running image");
        f.close();
        QString started;
        QStringList args;
        auto launch = [&](const QString& program, const QStringList& arguments) {
            started = program;
            args = arguments;
            return true;
        };
        // without the copier: no restart, nothing staged
        QVERIFY(!SettingsSave::restartThroughCopier(folder, exe, launch));
        QVERIFY(started.isEmpty());
        QVERIFY(!QFile::exists(folder + QStringLiteral("/ZQConnect.e32")));

        QFile copier(staging::copierPath(folder));
        QVERIFY(copier.open(QIODevice::WriteOnly));
        copier.close();
        // A stale staged file with other contents shows that staging replaces it with the
        // executable's bytes.
        QFile stale(folder + QStringLiteral("/ZQConnect.e32"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
        stale.close();
        QVERIFY(SettingsSave::restartThroughCopier(folder, exe, launch));
        QCOMPARE(started, staging::copierPath(folder));
        QCOMPARE(args, QStringList{QDir::toNativeSeparators(folder + QStringLiteral("/ZQConnect.e32"))});
        QFile staged(folder + QStringLiteral("/ZQConnect.e32"));
        QVERIFY(staged.open(QIODevice::ReadOnly));
        QCOMPARE(staged.readAll(), QByteArray("\x7f"
                                              "ELF running image"));
    }
};

// Runs the tests on a core application, without a GUI. The moc include is needed because the
// `Q_OBJECT` class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSettingsSave)
#include "tst_settings_save.moc"
