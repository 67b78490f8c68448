/*
 * Exercises the signature library binding from SignLib.h against a library that FakeSignLib
 * installs into a folder and that records each call as a journal line. Each case compares that
 * journal against an exact list, so the order of calls is part of what is tested. Cases cover
 * binding and unbinding, refusal of a library missing an entry point, start and stop, the
 * first-use settings sequence, copying the certificate folder into the store the library reports,
 * and the text conversion. cleanup stops and unloads after every case, so each case begins with
 * nothing bound.
 */
#include <QtTest>

#include "signing/SignLib.h"
#include "support/FakeSignLib.h"

// The signature library binding against the stand-in library built with the
// tests: loading, the entry-point table, start and stop, the first-time
// settings and the certificate copy into the library's store.
class TestSignLib : public QObject {
    Q_OBJECT

    static QStringList withoutLoads(const QStringList& journal) {
        // Keeps the journal in order and drops only the load and unload lines, so a case can
        // compare the library calls without counting how often the file was bound.
        QStringList out;
        for (const QString& line : journal)
            if (line != QLatin1String("load") && line != QLatin1String("unload")) out << line;
        return out;
    }

private slots:
    void cleanup() {
        // Stop comes first because it finalises an initialised library and then unloads it. The
        // extra UnloadSignLib does nothing when nothing is left bound.
        StopSignLib();
        UnloadSignLib();
    }

    void loadsOnceAndUnloads() {
        FakeSignLib site;
        QVERIFY(site.install());
        // The folder is passed with a trailing slash here and without one below, and both must
        // reach the same library.
        QVERIFY(LoadSignLib(site.libFolder() + QLatin1Char('/')));
        QVERIFY(GetSignLibInterface() != nullptr);
        // Bound already: true without loading the file again, even when it is gone.
        site.uninstall();
        QVERIFY(LoadSignLib(site.libFolder()));
        // A single load in the journal shows that the second call reused the binding rather than
        // opening the removed file.
        QCOMPARE(site.calls(QStringLiteral("load")).size(), 1);
        UnloadSignLib();
        QVERIFY(GetSignLibInterface() == nullptr);
        QCOMPARE(site.journal(), QStringList({QStringLiteral("load"), QStringLiteral("unload")}));
        UnloadSignLib(); // nothing bound: nothing happens
        // After the unload the file is uninstalled, so a fresh load has nothing to open and must
        // fail.
        QVERIFY(!LoadSignLib(site.libFolder()));
    }

    // Rows hold the variant as an int, which the test casts back to FakeSignLib::Variant.
    void libraryLackingAFunctionIsNotUsed_data() {
        QTest::addColumn<int>("variant");
        QTest::newRow("settings function") << int(FakeSignLib::Variant::WithoutCmp);
        QTest::newRow("owner record function") << int(FakeSignLib::Variant::WithoutFree);
    }
    void libraryLackingAFunctionIsNotUsed() {
        QFETCH(int, variant);
        FakeSignLib site;
        QVERIFY(site.install(FakeSignLib::Variant(variant)));
        QVERIFY(!LoadSignLib(site.libFolder()));
        // StartSignLib must refuse as well, so neither way in leaves a table with a missing
        // function.
        QVERIFY(!StartSignLib(site.libFolder()));
        QVERIFY(GetSignLibInterface() == nullptr);
        QVERIFY(!IsSignLibInitialised());
        // Never initialised, and released again each time.
        QVERIFY(site.calls(QStringLiteral("EUInitialize")).isEmpty());
        // Equal load and unload counts mean every failed attempt released the file it had opened.
        QCOMPARE(site.calls(QStringLiteral("load")).size(), site.calls(QStringLiteral("unload")).size());
    }

    void notALibraryOrMissingFails() {
        FakeSignLib site;
        // The case first tries a folder with no file at all, then one holding a file that cannot
        // be loaded as a library. Both attempts must leave no table.
        QVERIFY(!StartSignLib(site.libFolder()));
        QVERIFY(FakeSignLib::writeFile(site.libFolder(), kSignLibFileName, "not a library"));
        QVERIFY(!StartSignLib(site.libFolder()));
        QVERIFY(GetSignLibInterface() == nullptr);
    }

    void startInitialisesWithWindowsOff() {
        FakeSignLib site;
        QVERIFY(site.install());
        QVERIFY(StartSignLib(site.libFolder() + QLatin1Char('/')));
        QVERIFY(IsSignLibInitialised());
        // EUSetUIMode 0 is journalled before EUInitialize, so the library is told to show no
        // windows before it starts.
        QCOMPARE(withoutLoads(site.journal()),
                 QStringList({QStringLiteral("EUSetUIMode 0"), QStringLiteral("EUInitialize")}));
        StopSignLib();
        QVERIFY(!IsSignLibInitialised());
        // mid(3) skips load, EUSetUIMode 0 and EUInitialize, which leaves what stop did: finalise
        // first, then unload.
        QCOMPARE(site.journal().mid(3),
                 QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload")}));
        StopSignLib(); // no table: nothing
        // Five lines are expected: three from the start and two from the first stop. The second
        // stop added none.
        QCOMPARE(site.journal().size(), 5);
    }

    void failedInitialiseUnloads() {
        FakeSignLib site;
        QVERIFY(site.install());
        // With initialize set to 5, start fails. The journal shows the attempt followed straight
        // by an unload, with no EUFinalize.
        site.set("initialize", 5);
        QVERIFY(!StartSignLib(site.libFolder()));
        QVERIFY(GetSignLibInterface() == nullptr);
        QCOMPARE(site.journal(), QStringList({QStringLiteral("load"), QStringLiteral("EUSetUIMode 0"),
                                              QStringLiteral("EUInitialize"), QStringLiteral("unload")}));
    }

    void stopOfBoundButUninitialisedOnlyUnloads() {
        FakeSignLib site;
        QVERIFY(site.install());
        QVERIFY(LoadSignLib(site.libFolder()));
        // The library is bound but was never initialised, so stop must skip EUFinalize and only
        // release the file.
        StopSignLib();
        QCOMPARE(site.journal(), QStringList({QStringLiteral("load"), QStringLiteral("unload")}));
    }

    void firstUseConfiguresInOrder() {
        // A program folder with Cyrillic letters: the library gets the path
        // in windows-1251.
        FakeSignLib site(QStringLiteral("Програма"));
        QVERIFY(site.install());
        // needSettings 1 makes EUDoesNeedSetSettings ask for configuration, which triggers the
        // full sequence below.
        site.set("needSettings", 1);
        site.set("ocspBeforeStore", -1);
        QVERIFY(StartSignLib(site.libFolder()));
        // Clearing the journal after start leaves only the calls that SetUpSignLibStore makes.
        site.clearJournal();
        SetUpSignLibStore(site.certFolder());
        const QString cert = site.certFolder();
        // Each settings group is written and then committed with EUSetSettings. Next the library
        // is finalised and initialised again with windows off, and only then is the store folder
        // read back.
        QCOMPARE(site.journal(),
                 QStringList({
                     QStringLiteral("EUDoesNeedSetSettings"),
                     QStringLiteral("EUSetFileStoreSettings \"%1\" 0 -1 -1 0 0 -1 3600").arg(cert),
                     QStringLiteral("EUSetProxySettings 0 0 null null null null 0"),
                     QStringLiteral("EUGetOCSPSettings"),
                     QStringLiteral("EUSetOCSPSettings 0 -1 null null"),
                     QStringLiteral("EUSetTSPSettings 0 null null"),
                     QStringLiteral("EUSetLDAPSettings 0 null null 0 null null"),
                     QStringLiteral("EUSetCMPSettings 0 null null null"),
                     QStringLiteral("EUSetSettings"),
                     QStringLiteral("EUFinalize"),
                     QStringLiteral("EUSetUIMode 0"),
                     QStringLiteral("EUInitialize"),
                     QStringLiteral("EUGetFileStoreSettings"),
                 }));
        // The library is still initialised after the restart inside SetUpSignLibStore.
        QVERIFY(IsSignLibInitialised());
        // The raw bytes really are windows-1251, not UTF-8.
        const QByteArray raw =
            FakeSignLib::readFile(QDir(site.libFolder()).filePath(QStringLiteral("fake-eusign.log")));
        // The log holds the bytes the library received, so finding the folder name in that
        // encoding proves the path was converted before the call.
        QVERIFY(raw.contains(QByteArray("\xcf\xf0\xee\xe3\xf0\xe0\xec\xe0")));
    }

    void configuredLibraryOnlyReadsTheStore() {
        FakeSignLib site;
        QVERIFY(site.install());
        // needSettings 0 means no settings are written and there is no restart; only the store
        // folder is read.
        site.set("needSettings", 0);
        QVERIFY(StartSignLib(site.libFolder()));
        site.clearJournal();
        SetUpSignLibStore(site.certFolder());
        QCOMPARE(site.journal(), QStringList({QStringLiteral("EUDoesNeedSetSettings"),
                                              QStringLiteral("EUGetFileStoreSettings")}));
    }

    void noTableNoCalls() {
        FakeSignLib site;
        QVERIFY(site.install());
        // The library is installed but not started, so with no table SetUpSignLibStore must return
        // without calling into it.
        SetUpSignLibStore(site.certFolder());
        QVERIFY(site.journal().isEmpty());
    }

    // The store folder the library reports decides whether the certificates
    // are copied into it.
    void certificateCopy_data() {
        QTest::addColumn<QString>("store"); // relative to the temporary root; "<cert>" variants below
        QTest::addColumn<bool>("copied");
        // copied is true only when the reported folder exists and is not the certificate folder
        // itself. A folder inside the certificate folder still gets the copy.
        QTest::newRow("another folder") << QStringLiteral("store") << true;
        QTest::newRow("another folder, trailing slash") << QStringLiteral("store/") << true;
        QTest::newRow("cyrillic folder") << QStringLiteral("Сховище") << true;
        QTest::newRow("the certificate folder") << QStringLiteral("program/Cert") << false;
        QTest::newRow("the certificate folder, trailing slash") << QStringLiteral("program/Cert/") << false;
        // This path resolves to program/Cert, so the comparison must normalise paths before
        // deciding.
        QTest::newRow("the certificate folder, other spelling")
            << QStringLiteral("program/EULib/../Cert") << false;
        // Letter case names different folders here: one that exists gets the copy.
        QTest::newRow("other letter case, existing") << QStringLiteral("program/CERT") << true;
        QTest::newRow("other letter case, missing") << QStringLiteral("program/cert") << false;
        QTest::newRow("missing folder") << QStringLiteral("nowhere") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("inside the certificate folder") << QStringLiteral("program/Cert/store") << true;
    }
    void certificateCopy() {
        QFETCH(QString, store);
        QFETCH(bool, copied);
        FakeSignLib site;
        QVERIFY(site.install());
        QVERIFY(FakeSignLib::writeFile(site.certFolder(), QStringLiteral("root.cer"), "ROOT-NEW"));
        QVERIFY(FakeSignLib::writeFile(site.certFolder(), QStringLiteral("CA/ca.p7b"), "CA"));
        QVERIFY(FakeSignLib::writeFile(site.certFolder(), QStringLiteral("noext"), "N"));
        const QDir root(site.root());
        QString storePath;
        if (!store.isEmpty()) {
            storePath = root.filePath(store);
            // Every store except the two missing ones is created. For the certificate folder rows
            // the folder already exists.
            if (store != QLatin1String("nowhere") && store != QLatin1String("program/cert"))
                QDir().mkpath(storePath);
            // An older copy of one certificate is in the store already.
            if (copied)
                QVERIFY(FakeSignLib::writeFile(storePath, QStringLiteral("root.cer"), "ROOT-OLD-LONGER"));
        }
        // For the empty row storePath stays empty, so the library reports an empty store folder.
        site.set("storeFolder", storePath);
        QVERIFY(StartSignLib(site.libFolder()));
        SetUpSignLibStore(site.certFolder());

        if (copied) {
            // The new content is shorter than the old file, so an exact match shows the file was
            // replaced whole, with no old tail left.
            QCOMPARE(FakeSignLib::readFile(QDir(storePath).filePath(QStringLiteral("root.cer"))),
                     QByteArray("ROOT-NEW"));
            QCOMPARE(FakeSignLib::readFile(QDir(storePath).filePath(QStringLiteral("CA/ca.p7b"))),
                     QByteArray("CA"));
            QCOMPARE(FakeSignLib::readFile(QDir(storePath).filePath(QStringLiteral("noext"))),
                     QByteArray("N"));
            // No temporary files left behind.
            QCOMPARE(QDir(storePath).entryList(QDir::Files | QDir::Hidden).size(), 2);
        } else if (!storePath.isEmpty() && QFileInfo(storePath).isDir() &&
                   !store.contains(QLatin1String("Cert"))) {
            // A folder that exists but must not get the copy, and is not a Cert path, stays
            // completely empty.
            QVERIFY(QDir(storePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
        // The certificate folder itself is never changed.
        QCOMPARE(FakeSignLib::readFile(QDir(site.certFolder()).filePath(QStringLiteral("root.cer"))),
                 QByteArray("ROOT-NEW"));
        // A store inside the certificate folder must not be copied into itself: there is no nested
        // store/store, and CA is not copied into CA.
        QVERIFY(!QFileInfo::exists(QDir(site.certFolder()).filePath(QStringLiteral("store/store"))));
        QVERIFY(!QFileInfo::exists(QDir(site.certFolder()).filePath(QStringLiteral("CA/CA"))));
    }

    void failedCopyKeepsTheGoodFile() {
        // This case calls copyFolderContents directly, with no library involved.
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("from"));
        const QString to = dir.filePath(QStringLiteral("to"));
        QVERIFY(FakeSignLib::writeFile(from, QStringLiteral("a.cer"), "NEW-A"));
        QVERIFY(FakeSignLib::writeFile(from, QStringLiteral("b.cer"), "NEW-B"));
        QVERIFY(FakeSignLib::writeFile(to, QStringLiteral("a.cer"), "GOOD-A"));
        QVERIFY(FakeSignLib::writeFile(to, QStringLiteral("b.cer"), "GOOD-B"));
        // The source of a.cer fails on its first read (a link to a file of
        // the kernel that answers reads at offset 0 with an error).
        QFile::remove(QDir(from).filePath(QStringLiteral("a.cer")));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), QDir(from).filePath(QStringLiteral("a.cer"))));
        // The call reports failure but still goes on to the other files, so b.cer is replaced.
        QVERIFY(!copyFolderContents(from, to));
        // a.cer keeps its earlier content, so a failed copy never empties the destination first.
        QCOMPARE(FakeSignLib::readFile(QDir(to).filePath(QStringLiteral("a.cer"))), QByteArray("GOOD-A"));
        QCOMPARE(FakeSignLib::readFile(QDir(to).filePath(QStringLiteral("b.cer"))), QByteArray("NEW-B"));
        // Only a.cer and b.cer remain, so the temporary file from the failed copy was removed.
        QCOMPARE(QDir(to).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void textsAreWindows1251() {
        // The same bytes are used in both directions, so the conversion must round-trip exactly.
        QCOMPARE(toSignLibText(QStringLiteral("ЄДРПОУ")), QByteArray("\xaa\xc4\xd0\xcf\xce\xd3"));
        QCOMPARE(fromSignLibText("\xaa\xc4\xd0\xcf\xce\xd3"), QStringLiteral("ЄДРПОУ"));
        // A null pointer gives an empty QString.
        QCOMPARE(fromSignLibText(nullptr), QString());
    }
};

// Runs the cases under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSignLib)
#include "tst_sign_lib.moc"
