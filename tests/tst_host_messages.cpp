/*
 * Exercises the host-message layer without any bus: the numeric message table, dispatch through
 * the one global handler (sent messages reach it at once, posted ones on a later event-loop pass),
 * the critical-section helper, header-tag and link decisions, and the creation, preparation,
 * lookup and refresh of document windows. Document windows come from a factory registered in init
 * under docClassName(19002) and removed in cleanup, which also clears the handler and the URL
 * opener. TestDoc keeps its journal and scripted answers in statics, so each test reads the calls
 * of every window it made in one list, and init resets them.
 */
#include <QtTest>

#include "host/DocumentRegistry.h"
#include "host/HostLinks.h"
#include "host/HostMessages.h"

#include <stdexcept>

namespace {

// Records the messages it receives and answers with a fixed value.
struct RecordingHandler : HostMessageHandler {
    // One received message; text is filled only for OpenDoc with a nonzero lParam and is empty
    // otherwise.
    struct Call {
        HostMessageId msg;
        qintptr wParam;
        QString text;
    };
    QList<Call> calls;
    HostResult answer = 0;
    // Decodes lParam only for OpenDoc, the one message these tests send with text, and returns the
    // same answer whatever the message.
    HostResult hostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) override {
        const QString* text = (msg == HostMsg::OpenDoc && lParam) ? hostTextFromParam(lParam) : nullptr;
        calls.append({msg, wParam, text ? *text : QString()});
        return answer;
    }
};

// Installs the handler for one scope; the destructor sets it back to nullptr, so a QCOMPARE that
// fails and returns early still leaves no handler pointing at a destroyed stack object.
struct HandlerScope {
    explicit HandlerScope(HostMessageHandler* h) { setHostMessageHandler(h); }
    ~HandlerScope() { setHostMessageHandler(nullptr); }
};

// A document window whose answers a test scripts; every call is recorded.
class TestDoc : public QObject, public IZQDoc {
public:
    // Shared by every TestDoc, because the factory builds windows inside prepareDocWindow before a
    // test holds any pointer to them.
    static inline QStringList journal;
    // Scripted results for InitDoc and LoadDoc; throwOnLoad makes LoadDoc throw before anything is
    // journaled.
    static inline bool initAnswer = true;
    static inline bool loadAnswer = true;
    static inline bool throwOnLoad = false;
    // Counted in the destructor; a failed preparation must bring this to exactly 1.
    static inline int destroyed = 0;
    int number = 0;
    // Set by SetNumScreenDoc and written into the ReInitDoc journal line, so a refresh shows which
    // window it reached.
    QString screen;
    explicit TestDoc(QObject* owner, int n) : QObject(owner), number(n) {}
    ~TestDoc() override { ++destroyed; }

    bool CopyDoc() override { return log(QStringLiteral("CopyDoc"), true); }
    // The operations that no test observes answer with fixed values and record nothing.
    bool DeleteDoc(const QString&) override { return false; }
    void SetLangNum(int l) override { journal << QStringLiteral("SetLangNum %1").arg(l); }
    QObject* EventDoc(int, QObject*) override { return nullptr; }
    bool InitDoc() override { return log(QStringLiteral("InitDoc"), initAnswer); }
    bool IsPrintDoc() override { return false; }
    bool ReInitDoc() override { return log(QStringLiteral("ReInitDoc ") + screen, true); }
    QString GetNameDoc() override { return QStringLiteral("test"); }
    int GetNumDoc() override { return number; }
    QString GetNumScreenDoc() override { return screen; }
    bool LoadDoc() override {
        if (throwOnLoad) throw std::runtime_error("load failed");
        return log(QStringLiteral("LoadDoc"), loadAnswer);
    }
    bool NewDoc() override { return log(QStringLiteral("NewDoc"), true); }
    bool PrintDoc(QObject*) override { return false; }
    bool SaveDoc() override { return false; }
    void SetEdit(bool) override {}
    // Only records whether a database was given; these tests pass nullptr, so they expect
    // "SetDataBase none".
    void SetDataBase(FbDatabase* db) override {
        journal << (db ? QStringLiteral("SetDataBase db") : QStringLiteral("SetDataBase none"));
    }
    void SetNumScreenDoc(const QString& s) override {
        screen = s;
        journal << QStringLiteral("SetNumScreenDoc ") + s;
    }
    void SetTemplate(const QString& t) override { journal << QStringLiteral("SetTemplate ") + t; }
    void SetMenu() override {}
    bool IsCloseDoc() override { return true; }
    bool IsMDIDoc() override { return false; }
    bool IsEmbDoc() override { return false; }
    void SetRibbonCnt(QWidget*) override {}

private:
    // Journals the operation name and returns the scripted answer, letting each override stay one
    // line.
    bool log(const QString& what, bool answer) {
        journal << what;
        return answer;
    }
};

} // namespace

class TestHostMessages : public QObject {
    Q_OBJECT
private slots:
    // The statics outlive a test function, so every answer goes back to success and the counters
    // to zero before the factory is registered again.
    void init() {
        TestDoc::journal.clear();
        TestDoc::initAnswer = true;
        TestDoc::loadAnswer = true;
        TestDoc::throwOnLoad = false;
        TestDoc::destroyed = 0;
        registerDocClass(docClassName(19002), [](QObject* owner) { return new TestDoc(owner, 19002); });
    }
    void cleanup() {
        unregisterDocClass(docClassName(19002));
        setHostMessageHandler(nullptr);
        setExternalUrlOpener({});
    }

    // Each HostMsg constant beside the number another program sends for it; there are 35 rows,
    // matching the size checked in tableIsCompleteAndInRange.
    void numbers_data() {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<quint32>("number");
        QTest::newRow("EDatabase") << HostMsg::GetEDatabase << 0x0BD0u;
        QTest::newRow("IDatabase") << HostMsg::GetIDatabase << 0x0BD1u;
        QTest::newRow("CloseBackstage") << HostMsg::CloseBackstage << 0x0BD3u;
        QTest::newRow("OpenOrganisations") << HostMsg::OpenOrganisations << 0x0BD4u;
        QTest::newRow("DDatabase") << HostMsg::GetDDatabase << 0x0BD6u;
        QTest::newRow("CDatabase") << HostMsg::GetCDatabase << 0x0BD7u;
        QTest::newRow("SetupObject") << HostMsg::GetSetupObject << 0x0BDBu;
        QTest::newRow("SetupStore") << HostMsg::GetSetupStore << 0x0BDCu;
        QTest::newRow("OpenDoc") << HostMsg::OpenDoc << 0x0BE4u;
        QTest::newRow("CopyDoc") << HostMsg::CopyDoc << 0x0BE5u;
        QTest::newRow("RefreshDoc") << HostMsg::RefreshDoc << 0x0BE7u;
        QTest::newRow("NewDoc") << HostMsg::NewDoc << 0x0BE9u;
        QTest::newRow("OpenDocModal") << HostMsg::OpenDocModal << 0x0BEDu;
        QTest::newRow("NewDocModal") << HostMsg::NewDocModal << 0x0BEEu;
        QTest::newRow("ActivateMergedTab") << HostMsg::ActivateMergedTab << 0x0BF3u;
        QTest::newRow("MergeRibbon") << HostMsg::MergeRibbon << 0x0BF4u;
        QTest::newRow("UnmergeRibbons") << HostMsg::UnmergeRibbons << 0x0BF5u;
        QTest::newRow("Reserved0BF8") << HostMsg::Reserved0BF8 << 0x0BF8u;
        QTest::newRow("HeaderTag") << HostMsg::HeaderTag << 0x0BFAu;
        QTest::newRow("GetLanguage") << HostMsg::GetLanguage << 0x0C0Cu;
        QTest::newRow("ApplyFonts") << HostMsg::ApplyFonts << 0x0C0Du;
        QTest::newRow("Critical") << HostMsg::Critical << 0x0C16u;
        QTest::newRow("SaveInterface") << HostMsg::SaveInterface << 0x0C21u;
        QTest::newRow("Link") << HostMsg::Link << 0x0C2Bu;
        QTest::newRow("RateImport") << HostMsg::RateImport << 0x0C2Du;
        QTest::newRow("Log") << HostMsg::Log << 0x0C2Fu;
        QTest::newRow("SignLibLoaded") << HostMsg::SignLibLoaded << 0x0C34u;
        QTest::newRow("LoadKey") << HostMsg::LoadKey << 0x0C35u;
        QTest::newRow("SignLibCheck") << HostMsg::SignLibCheck << 0x0C38u;
        QTest::newRow("Reserved0C39") << HostMsg::Reserved0C39 << 0x0C39u;
        QTest::newRow("ShowNews") << HostMsg::ShowNews << 0x0C3Eu;
        QTest::newRow("RunUpdate") << HostMsg::RunUpdate << 0x0C48u;
        QTest::newRow("UpdateBegin") << HostMsg::UpdateBegin << 0x0C49u;
        QTest::newRow("UpdateEnd") << HostMsg::UpdateEnd << 0x0C4Au;
        QTest::newRow("UpdateNote") << HostMsg::UpdateNote << 0x0C4Bu;
    }
    void numbers() {
        QFETCH(quint32, id);
        QFETCH(quint32, number);
        QCOMPARE(id, number);
        // A constant with the right value must also be listed in all(), otherwise code iterating
        // the table would skip it.
        QVERIFY(HostMsg::all().contains(id));
    }
    void tableIsCompleteAndInRange() {
        // The pairwise comparison makes all() strictly ascending, so it has no duplicates, and
        // First and Last must be its ends.
        QCOMPARE(HostMsg::all().size(), 35);
        QCOMPARE(HostMsg::Base, HostMsg::WM_USER + 2000);
        for (qsizetype i = 1; i < HostMsg::all().size(); ++i)
            QVERIFY(HostMsg::all()[i - 1] < HostMsg::all()[i]);
        QCOMPARE(HostMsg::all().first(), HostMsg::First);
        QCOMPARE(HostMsg::all().last(), HostMsg::Last);
    }

    // With no handler, both send forms answer 0 and the posted message is dropped; processEvents
    // lets any queued delivery run inside this test rather than in a later one.
    void dispatchWithoutHandlerAnswersZero() {
        setHostMessageHandler(nullptr);
        QCOMPARE(sendHostMessage(HostMsg::GetCDatabase), HostResult(0));
        QCOMPARE(sendHostMessage(HostMsg::Log, 0, 0), HostResult(0));
        postHostMessage(HostMsg::OpenOrganisations); // lost, harmlessly
        QCoreApplication::processEvents();
    }
    void dispatchReachesRegisteredHandler() {
        RecordingHandler handler;
        handler.answer = 42;
        HandlerScope scope(&handler);
        // Sending is synchronous: the handler runs before the call returns, and its answer 42
        // comes back unchanged.
        QCOMPARE(sendHostMessage(HostMsg::GetLanguage, 7, 0), HostResult(42));
        QCOMPARE(handler.calls.size(), 1);
        QCOMPARE(handler.calls[0].msg, HostMsg::GetLanguage);
        QCOMPARE(handler.calls[0].wParam, qintptr(7));
        postHostMessage(HostMsg::OpenOrganisations, 5);
        QCOMPARE(handler.calls.size(), 1); // posted: not yet
        // QTRY_COMPARE spins the event loop, which is where the posted message is delivered.
        QTRY_COMPARE(handler.calls.size(), 2);
        QCOMPARE(handler.calls[1].msg, HostMsg::OpenOrganisations);
    }

    // Trace: entering with the flag clear sets it and answers 0; entering again answers 1 and
    // leaves it set; wParam 0 clears it and answers 0.
    void criticalSection() {
        bool isCritical = false;
        QCOMPARE(criticalSectionMessage(isCritical, 1), HostResult(0));
        QVERIFY(isCritical);
        QCOMPARE(criticalSectionMessage(isCritical, 1), HostResult(1));
        QCOMPARE(criticalSectionMessage(isCritical, 0), HostResult(0));
        QVERIFY(!isCritical);
    }

    // Each known header tag maps to its settings key; an unknown tag and the empty tag both give
    // an empty key.
    void headerTags_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("key");
        QTest::newRow("HTIN") << "HTIN"
                              << "Налагодження.ZQR.MS_CODE";
        QTest::newRow("HLOC") << "HLOC"
                              << "Налагодження.ZQR.MS_ADR";
        QTest::newRow("HZIP") << "HZIP"
                              << "Налагодження.ZQR.MS_ZIP";
        QTest::newRow("HNAME") << "HNAME"
                               << "Налагодження.ZQR.MS_NAME";
        QTest::newRow("HNPDV") << "HNPDV"
                               << "Налагодження.ZQR.MS_INN";
        QTest::newRow("HFAX") << "HFAX"
                              << "Налагодження.ZQR.MS_FAX";
        QTest::newRow("HTEL") << "HTEL"
                              << "Налагодження.ZQR.MS_TEL";
        QTest::newRow("HMTEL") << "HMTEL"
                               << "Налагодження.ZQR.MS_MTEL";
        QTest::newRow("HEMAIL") << "HEMAIL"
                                << "Налагодження.ZQR.MS_EMAIL";
        QTest::newRow("HBOS") << "HBOS"
                              << "Налагодження.ZQR.MS_BOS";
        QTest::newRow("HKBOS") << "HKBOS"
                               << "Налагодження.ZQR.MS_BOS_CODE";
        QTest::newRow("other tag: database") << "HDIR"
                                             << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void headerTags() {
        QFETCH(QString, tag);
        QFETCH(QString, key);
        QCOMPARE(headerTagSettingsKey(tag), key);
    }

    // Rules shown by the rows: MDI_CH activates the merged tab; an uppercase WNEW_ prefix is
    // stripped; document extensions match in any case; a .drf tail is opened only behind the
    // prefix, while .trf and .RLS are ignored even with it; http, https, mailto and ftp open
    // externally in any case, but only at the start of the text; everything else is ignored.
    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("MDI_CH") << "MDI_CH" << int(LinkAction::ActivateMergedTab) << "";
        QTest::newRow("WNEW zqd") << "WNEW_/home/u/doc/a.zqd" << int(LinkAction::OpenDocument)
                                  << "/home/u/doc/a.zqd";
        QTest::newRow("plain zqf") << "c:/x/B.ZQF" << int(LinkAction::OpenDocument) << "c:/x/B.ZQF";
        QTest::newRow("doc") << "report.doc" << int(LinkAction::OpenDocument) << "report.doc";
        QTest::newRow("zqd with drf, no prefix") << "a.zqd.drf" << int(LinkAction::Ignore) << "";
        QTest::newRow("zqd with drf, prefix")
            << "WNEW_a.zqd.drf" << int(LinkAction::OpenDocument) << "a.zqd.drf";
        QTest::newRow("trf") << "x.trf" << int(LinkAction::Ignore) << "";
        QTest::newRow("rls") << "WNEW_x.RLS" << int(LinkAction::Ignore) << "";
        QTest::newRow("https") << "https://example.org/a" << int(LinkAction::OpenExternal)
                               << "https://example.org/a";
        QTest::newRow("mailto") << "mailto:a@example.org" << int(LinkAction::OpenExternal)
                                << "mailto:a@example.org";
        QTest::newRow("ftp upper") << "FTP://example.org/" << int(LinkAction::OpenExternal)
                                   << "FTP://example.org/";
        QTest::newRow("scheme only inside") << "file:///etc/passwd?http:" << int(LinkAction::Ignore) << "";
        QTest::newRow("javascript") << "javascript:x('http:')" << int(LinkAction::Ignore) << "";
        QTest::newRow("plain word") << "something" << int(LinkAction::Ignore) << "";
        // The lowercase form is not the prefix: it stays in the path, and the .zqd ending alone
        // makes it a document.
        QTest::newRow("prefix is case-sensitive")
            << "wnew_a.zqd" << int(LinkAction::OpenDocument) << "wnew_a.zqd";
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const LinkAction action = decideLink(link);
        QCOMPARE(int(action.kind), kind);
        QCOMPARE(action.text, text);
    }
    // Document and tab links become handler messages, web links go to the opener, and ignored
    // links do nothing, so four links give two messages and one URL.
    void followLinkSendsMessagesAndOpensUrls() {
        RecordingHandler handler;
        HandlerScope scope(&handler);
        QList<QUrl> opened;
        setExternalUrlOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        followLink(QStringLiteral("WNEW_/d/a.zqd"));
        followLink(QStringLiteral("MDI_CH"));
        followLink(QStringLiteral("https://example.org/x"));
        followLink(QStringLiteral("x.trf"));
        QCOMPARE(handler.calls.size(), 2);
        QCOMPARE(handler.calls[0].msg, HostMsg::OpenDoc);
        // The document path travels as OpenDoc with wParam 19002, the class number registered in
        // init, and the stripped path in lParam.
        QCOMPARE(handler.calls[0].wParam, qintptr(19002));
        QCOMPARE(handler.calls[0].text, QStringLiteral("/d/a.zqd"));
        QCOMPARE(handler.calls[1].msg, HostMsg::ActivateMergedTab);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))});
        setExternalUrlOpener({});
        // Without an opener, an external link is dropped rather than sent to the handler.
        followLink(QStringLiteral("https://example.org/y")); // no opener: ignored
        QCOMPARE(opened.size(), 1);
    }

    // The number is zero-padded to six digits after "TDoc"; longer numbers keep every digit, so
    // 1234567 gives TDoc1234567.
    void docClassNames() {
        QCOMPARE(docClassName(19002), QStringLiteral("TDoc019002"));
        QCOMPARE(docClassName(7), QStringLiteral("TDoc000007"));
        QCOMPARE(docClassName(1234567), QStringLiteral("TDoc1234567"));
    }

    // An unregistered number yields null from both entry points and leaves no child under the
    // owner.
    void unregisteredClassCreatesNothing() {
        QObject owner;
        QVERIFY(!createDocWindow(4711, &owner));
        QVERIFY(!prepareDocWindow(DocOpenKind::Open, 4711, QStringLiteral("1"), nullptr, 0, &owner));
        QVERIFY(owner.children().isEmpty());
    }
    // The factory's object does not implement IZQDoc, so it is refused and removed from the owner.
    void factoryWithoutInterfaceIsRefused() {
        registerDocClass(docClassName(5), [](QObject* owner) { return new QObject(owner); });
        QObject owner;
        QVERIFY(!createDocWindow(5, &owner));
        QVERIFY(owner.children().isEmpty());
        unregisterDocClass(docClassName(5));
    }

    // Every kind starts with the language and database, then passes the string as screen number
    // (Open, Copy) or as template (New), then InitDoc, then its own operation.
    void prepareRunsOperationsInOrder_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("open") << int(DocOpenKind::Open)
                              << QStringList{"SetLangNum 0", "SetDataBase none", "SetNumScreenDoc S-1",
                                             "InitDoc", "LoadDoc"};
        QTest::newRow("copy") << int(DocOpenKind::Copy)
                              << QStringList{"SetLangNum 0", "SetDataBase none", "SetNumScreenDoc S-1",
                                             "InitDoc", "CopyDoc"};
        QTest::newRow("new") << int(DocOpenKind::New)
                             << QStringList{"SetLangNum 0", "SetDataBase none", "SetTemplate S-1", "InitDoc",
                                            "NewDoc"};
    }
    void prepareRunsOperationsInOrder() {
        QFETCH(int, kind);
        QFETCH(QStringList, expected);
        QObject owner;
        QObject* window =
            prepareDocWindow(DocOpenKind(kind), 19002, QStringLiteral("S-1"), nullptr, 0, &owner);
        QVERIFY(window);
        QCOMPARE(window->parent(), &owner);
        QCOMPARE(TestDoc::journal, expected);
        // zqDocOf reaches the interface behind the returned QObject; the number proves it is the
        // factory's TestDoc.
        QCOMPARE(zqDocOf(window)->GetNumDoc(), 19002);
    }
    // Preparation fails on InitDoc false, LoadDoc false, or LoadDoc throwing; in each case it
    // returns null instead of letting the exception escape.
    void failedPreparationDestroysWindow_data() {
        QTest::addColumn<bool>("init");
        QTest::addColumn<bool>("load");
        QTest::addColumn<bool>("raise");
        QTest::newRow("InitDoc false") << false << true << false;
        QTest::newRow("LoadDoc false") << true << false << false;
        QTest::newRow("LoadDoc throws") << true << true << true;
    }
    void failedPreparationDestroysWindow() {
        QFETCH(bool, init);
        QFETCH(bool, load);
        QFETCH(bool, raise);
        TestDoc::initAnswer = init;
        TestDoc::loadAnswer = load;
        TestDoc::throwOnLoad = raise;
        QObject owner;
        QVERIFY(!prepareDocWindow(DocOpenKind::Open, 19002, QStringLiteral("S"), nullptr, 0, &owner));
        QCOMPARE(TestDoc::destroyed, 1);
        QVERIFY(owner.children().isEmpty());
    }

    // Lookup skips objects that are not document windows, and compares screen numbers with
    // surrounding spaces trimmed on both sides, so " A1 " matches "A1" and "B2" matches "B2 ".
    void findAndRefreshOpenWindows() {
        QObject owner;
        QObject* a = prepareDocWindow(DocOpenKind::Open, 19002, QStringLiteral(" A1 "), nullptr, 0, &owner);
        QObject* b = prepareDocWindow(DocOpenKind::Open, 19002, QStringLiteral("B2"), nullptr, 0, &owner);
        QObject plain; // not a document window
        const QList<QObject*> windows{&plain, a, b};
        QCOMPARE(findDocWindow(windows, 19002, QStringLiteral("A1")), a);
        QCOMPARE(findDocWindow(windows, 19002, QStringLiteral("B2 ")), b);
        QVERIFY(!findDocWindow(windows, 19003, QStringLiteral("A1")));
        QVERIFY(!findDocWindow(windows, 19002, QStringLiteral("C3")));

        TestDoc::journal.clear();
        const QString b2 = QStringLiteral("B2");
        // A screen number restricts the refresh to that window and the count says how many were
        // refreshed; nullptr refreshes every window of the number, and an unused number refreshes
        // none.
        QCOMPARE(refreshDocWindows(windows, 19002, &b2), 1);
        QCOMPARE(TestDoc::journal, QStringList{QStringLiteral("ReInitDoc B2")});
        QCOMPARE(refreshDocWindows(windows, 19002, nullptr), 2);
        QCOMPARE(refreshDocWindows(windows, 1, nullptr), 0);
    }
};

// A QCoreApplication is enough, because every window here is a plain QObject.
QTEST_GUILESS_MAIN(TestHostMessages)
#include "tst_host_messages.moc"
