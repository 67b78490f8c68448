/*
 * Tests the settings store and the helpers around it. A store's entries are matched by name with
 * case ignored and surrounding blanks trimmed, and adding under a known name updates that entry in
 * place. Each entry gets a field width from the kind of its value. The string and boolean readers
 * convert any stored kind and return empty or false when no entry is found. The one-argument
 * readers find their store through a replaceable provider. SettingKeys holds the table of known
 * keys and converts values to each key's kind before storing them.
 */
#include <QtTest>

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"

#include <set>

using SettingKeys::Key;

class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function. storeProviderSeam installs a provider that captures a local
    // object by reference, so clearing it here keeps later lookups from reaching a destroyed
    // object. It also restores the no-store state that test expects at its start.
    void cleanup() { setSetupStoreProvider({}); }

    // Adding under a name that matches an entry returns that same object and keeps it second of
    // three. The entry still takes the new spelling, index and value, and its width is recomputed
    // from the new value.
    void addReplacesInPlaceKeepingPosition() {
        TSystemDescription store;
        store.Add(QStringLiteral("Налагодження.ZQC.User"), 3000002, QStringLiteral("pc/user"));
        TVarDescription* code =
            store.Add(QStringLiteral("Налагодження.ZQR.MS_CODE"), 6000001, QStringLiteral("111"));
        store.Add(QStringLiteral("Налагодження.ZQR.MS_NAME"), 6000003, QStringLiteral("Firm"));

        // Lower case and outer blanks still match the Cyrillic name stored above.
        const QString renamed = QStringLiteral("  налагодження.zqr.ms_code ");
        TVarDescription* again = store.Add(renamed, 42, 7);
        QCOMPARE(again, code);
        QCOMPARE(store.Count(), 3);
        QCOMPARE(store.Items(1), code);
        QCOMPARE(code->FName, renamed);
        QCOMPARE(code->FIndex, 42);
        QCOMPARE(code->FVar, QVariant(7));
        // An integer value gives width 9, so the earlier text value's width of 0 has been
        // replaced.
        QCOMPARE(code->FLen, 9);
        // and back to text: the width follows the new value
        store.Add(QStringLiteral("Налагодження.ZQR.MS_CODE"), 6000001, QStringLiteral("222"));
        QCOMPARE(code->FLen, 0);
        QCOMPARE(store.Count(), 3);
    }

    // Matching trims outer whitespace, tabs included, and ignores case in Cyrillic as well as
    // Latin. A blank inside the name makes it a different name, and an empty query finds nothing.
    void itemsByName_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("as stored") << QStringLiteral("Налагодження.ZQE.FontDoc") << true;
        QTest::newRow("lower case cyrillic") << QStringLiteral("налагодження.zqe.fontdoc") << true;
        QTest::newRow("upper case cyrillic") << QStringLiteral("НАЛАГОДЖЕННЯ.ZQE.FONTDOC") << true;
        QTest::newRow("blanks around") << QStringLiteral("\t Налагодження.ZQE.FontDoc  ") << true;
        QTest::newRow("blank inside") << QStringLiteral("Налагодження. ZQE.FontDoc") << false;
        QTest::newRow("other key") << QStringLiteral("Налагодження.ZQE.FontSizeDoc") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void itemsByName() {
        QFETCH(QString, query);
        QFETCH(bool, found);
        TSystemDescription store;
        TVarDescription* item =
            store.Add(QStringLiteral("Налагодження.ZQE.FontDoc"), 2000002, QStringLiteral("Arial"));
        QCOMPARE(store.ItemsByName(query), found ? item : nullptr);
    }

    // Widths by kind. An int gives FLen 9 and FDLen 0. Double and float both give 18 and 2. A
    // QByteArray gives 250. QString, bool, uchar, qint64 and a null variant all give 0 and 0.
    void lengthsFollowTheKind_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("dlen");
        QTest::newRow("integer") << QVariant(12) << 9 << 0;
        QTest::newRow("double") << QVariant(1.25) << 18 << 2;
        QTest::newRow("float") << QVariant(1.5f) << 18 << 2;
        QTest::newRow("8-bit string") << QVariant(QByteArray("abc")) << 250 << 0;
        QTest::newRow("text") << QVariant(QStringLiteral("abc")) << 0 << 0;
        QTest::newRow("boolean") << QVariant(true) << 0 << 0;
        QTest::newRow("byte") << QVariant::fromValue<uchar>(1) << 0 << 0;
        QTest::newRow("64-bit integer") << QVariant(qint64(5)) << 0 << 0;
        QTest::newRow("null") << QVariant() << 0 << 0;
    }
    void lengthsFollowTheKind() {
        QFETCH(QVariant, value);
        QFETCH(int, len);
        QFETCH(int, dlen);
        TSystemDescription store;
        TVarDescription* item = store.Add(QStringLiteral("k"), 1, value);
        QCOMPARE(item->FLen, len);
        QCOMPARE(item->FDLen, dlen);
    }

    // GetSetupString gives the value's text, with booleans as "True" and "False", and gives an
    // empty string for lists, maps and null. GetSetupBoolean is true for nonzero numbers. Text is
    // true only for true, yes, y or 1, in any case and after trimming, so " y " is true while "2"
    // and "Tahoma" are false.
    void conversions_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::newRow("integer 1") << QVariant(1) << QStringLiteral("1") << true;
        QTest::newRow("integer 0") << QVariant(0) << QStringLiteral("0") << false;
        QTest::newRow("integer -3") << QVariant(-3) << QStringLiteral("-3") << true;
        QTest::newRow("byte 1") << QVariant::fromValue<uchar>(1) << QStringLiteral("1") << true;
        QTest::newRow("bool true") << QVariant(true) << QStringLiteral("True") << true;
        QTest::newRow("bool false") << QVariant(false) << QStringLiteral("False") << false;
        QTest::newRow("double") << QVariant(1.5) << QStringLiteral("1.5") << true;
        QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << QStringLiteral("TRUE") << true;
        QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << QStringLiteral("yes") << true;
        QTest::newRow("text y") << QVariant(QStringLiteral(" y ")) << QStringLiteral(" y ") << true;
        QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << QStringLiteral("1") << true;
        QTest::newRow("text False") << QVariant(QStringLiteral("False")) << QStringLiteral("False") << false;
        QTest::newRow("text No") << QVariant(QStringLiteral("No")) << QStringLiteral("No") << false;
        QTest::newRow("text n") << QVariant(QStringLiteral("n")) << QStringLiteral("n") << false;
        QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << QStringLiteral("0") << false;
        QTest::newRow("text empty") << QVariant(QString()) << QString() << false;
        QTest::newRow("text 2") << QVariant(QStringLiteral("2")) << QStringLiteral("2") << false;
        QTest::newRow("text word") << QVariant(QStringLiteral("Tahoma")) << QStringLiteral("Tahoma") << false;
        QTest::newRow("null") << QVariant() << QString() << false;
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << QString() << false;
        QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}}) << QString() << false;
    }
    void conversions() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QFETCH(bool, flag);
        TSystemDescription store;
        store.Add(QStringLiteral("Налагодження.ZQC.X"), 1, value);
        // The lower-case query shows the helpers look entries up with the same case-insensitive
        // match as ItemsByName.
        QCOMPARE(GetSetupString(&store, QStringLiteral("налагодження.zqc.x")), text);
        QCOMPARE(GetSetupBoolean(&store, QStringLiteral("налагодження.zqc.x")), flag);
        // A name with no entry reads as an empty string and as false, whatever the stored kind.
        QCOMPARE(GetSetupString(&store, QStringLiteral("Налагодження.ZQC.Missing")), QString());
        QCOMPARE(GetSetupBoolean(&store, QStringLiteral("Налагодження.ZQC.Missing")), false);
    }

    // The one-argument readers and SettingKeys::getString or getBoolean read the store the
    // provider returns. With no provider, or one that returns null, they give an empty string and
    // false rather than failing.
    void storeProviderSeam() {
        TProgrammSetUp setUp;
        SettingKeys::add(setUp.FSystem, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
        SettingKeys::add(setUp.FSystem, Key::ZQE_WaitSplash, true);

        // no main window yet: the store is absent
        QCOMPARE(currentSetupStore(), nullptr);
        QCOMPARE(GetSetupString(SettingKeys::name(Key::ZQR_MS_CODE)), QString());
        QCOMPARE(GetSetupBoolean(SettingKeys::name(Key::ZQE_WaitSplash)), false);

        // The lambda captures setUp by reference, so it is valid only until this function returns;
        // cleanup removes it.
        setSetupStoreProvider([&setUp] { return &setUp.FSystem; });
        QCOMPARE(GetSetupString(SettingKeys::name(Key::ZQR_MS_CODE)), QStringLiteral("12345678"));
        QCOMPARE(SettingKeys::getString(Key::ZQR_MS_CODE), QStringLiteral("12345678"));
        QVERIFY(SettingKeys::getBoolean(Key::ZQE_WaitSplash));

        setSetupStoreProvider([] { return static_cast<TSystemDescription*>(nullptr); });
        QCOMPARE(SettingKeys::getString(Key::ZQR_MS_CODE), QString());
        QCOMPARE(SettingKeys::getBoolean(Key::ZQE_WaitSplash), false);
    }

    // Checks the whole key table. Entries follow the enum from 0, and normalized names are unique.
    // find accepts a lower-cased name, and every key with index 0 is marked neverSet. Each nonzero
    // index belongs to one key, except 8000014, which the proxy user and password share in that
    // order.
    void keyTableIsConsistent() {
        std::set<QString> names;
        std::map<int, QStringList> byIndex;
        int position = 0;
        for (const SettingKeys::KeyInfo& k : SettingKeys::all()) {
            QCOMPARE(int(k.key), position++); // the table follows the enum
            // normalizedName is the form lookups compare, so two names differing only in case or
            // outer blanks would reach the same entry.
            QVERIFY2(names.insert(TSystemDescription::normalizedName(k.name)).second, qPrintable(k.name));
            QCOMPARE(SettingKeys::find(k.name.toLower()), std::optional<Key>(k.key));
            if (k.index != 0) byIndex[k.index] << k.name;
            QVERIFY2(k.index != 0 || k.neverSet, qPrintable(k.name));
        }
        for (const auto& [index, keys] : byIndex) {
            if (index == 8000014)
                QCOMPARE(keys, QStringList({SettingKeys::name(Key::ZQC_ProxyUser),
                                            SettingKeys::name(Key::ZQC_ProxyPass)}));
            else
                QVERIFY2(keys.size() == 1, qPrintable(keys.join(u',')));
        }
        QCOMPARE(SettingKeys::name(Key::ZQR_MS_CODE), QStringLiteral("Налагодження.ZQR.MS_CODE"));
        QCOMPARE(SettingKeys::name(Key::Language), QStringLiteral("Налагодження.Мова"));
        QCOMPARE(SettingKeys::name(Key::InstallEvent), QStringLiteral("Установка.ZQC.Користувач.Event"));
        QCOMPARE(SettingKeys::index(Key::ZQE_FontSizeTest), 2000031);
        QVERIFY(SettingKeys::info(Key::ZQX_MU_FIO).neverSet);
        QCOMPARE(SettingKeys::find(QStringLiteral("Налагодження.ZQR.Unknown")), std::nullopt);
        // fontKeys lists exactly ten keys.
        QCOMPARE(SettingKeys::fontKeys().size(), size_t(10));
    }

    // SettingKeys::add converts to the key's kind. A text key turns 12345 into "12345". An integer
    // key parses " 995 " as 995, truncates 3.9 to 3 and turns "x" into 0. A byte key stores true
    // as uchar 1, and a boolean key reads "YES" as true. ZQR_MS_USER is trimmed and cut to 10
    // characters, counted per character for Cyrillic, but ZQX_MS_USER is kept whole.
    void addConvertsToTheKeysKind_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text keeps digits as text")
            << int(Key::ZQR_MS_CODE) << QVariant(12345) << QVariant(QStringLiteral("12345"));
        QTest::newRow("integer from text")
            << int(Key::ZQR_MS_EMAIL_IN_PORT) << QVariant(QStringLiteral(" 995 ")) << QVariant(995);
        QTest::newRow("integer drops fraction") << int(Key::ZQR_MS_FIL_NUM) << QVariant(3.9) << QVariant(3);
        QTest::newRow("integer from garbage")
            << int(Key::ZQR_MS_FIL_NUM) << QVariant(QStringLiteral("x")) << QVariant(0);
        QTest::newRow("byte from bool")
            << int(Key::ZQR_MS_EMAIL_IN_SSL) << QVariant(true) << QVariant::fromValue<uchar>(1);
        QTest::newRow("boolean from text")
            << int(Key::ZQR_MS_BOS_S) << QVariant(QStringLiteral("YES")) << QVariant(true);
        QTest::newRow("portal user cut")
            << int(Key::ZQR_MS_USER) << QVariant(QStringLiteral("  ABCDEFGHIJKL "))
            << QVariant(QStringLiteral("ABCDEFGHIJ"));
        QTest::newRow("portal user cyrillic")
            << int(Key::ZQR_MS_USER) << QVariant(QStringLiteral("КористувачXYZ"))
            << QVariant(QStringLiteral("Користувач"));
        QTest::newRow("portal user short") << int(Key::ZQR_MS_USER) << QVariant(QStringLiteral(" user "))
                                           << QVariant(QStringLiteral("user"));
        QTest::newRow("program user not cut")
            << int(Key::ZQX_MS_USER) << QVariant(QStringLiteral("ABCDEFGHIJKL"))
            << QVariant(QStringLiteral("ABCDEFGHIJKL"));
    }
    void addConvertsToTheKeysKind() {
        QFETCH(int, key);
        QFETCH(QVariant, value);
        QFETCH(QVariant, stored);
        TSystemDescription store;
        TVarDescription* item = SettingKeys::add(store, Key(key), value);
        // QVariant equality can hold between different numeric types, so the stored type is
        // compared on its own first.
        QCOMPARE(item->FVar.metaType(), stored.metaType());
        QCOMPARE(item->FVar, stored);
        // add takes both the index and the exact spelling of the name from the key table.
        QCOMPARE(item->FIndex, SettingKeys::index(Key(key)));
        QCOMPARE(item->FName, SettingKeys::name(Key(key)));
    }

    // addDefault stores each key's table default. FontSizeDoc reads back as "9", and ZQC_STR_NEW
    // as "0".
    void defaults() {
        TSystemDescription store;
        SettingKeys::addDefault(store, Key::ZQE_FontDoc);
        SettingKeys::addDefault(store, Key::ZQE_FontSizeDoc);
        SettingKeys::addDefault(store, Key::ZQE_WaitSplash);
        SettingKeys::addDefault(store, Key::ZQC_STR_NEW);
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("Tahoma"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontSizeDoc), QStringLiteral("9"));
        QVERIFY(SettingKeys::getBoolean(&store, Key::ZQE_WaitSplash));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_STR_NEW), QStringLiteral("0"));
        // portalUserName trims first and then keeps 10 characters, so " 123456789012 " becomes
        // "1234567890".
        QCOMPARE(SettingKeys::portalUserName(QStringLiteral(" 123456789012 ")), QStringLiteral("1234567890"));
    }
};

// Runs the slots under a core application without a GUI. The store tests need no window.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
