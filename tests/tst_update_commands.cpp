/*
 * Tests MainController's update commands, its cancel, and the host messages for loading keys,
 * running against a FakeSignLib in a temporary program folder. init builds fresh StartupValues, a
 * registry, a log, a database module, the library, a prompt and a RecordingPanel, then a
 * controller bound to them, and seeds the three code settings. cleanup destroys the controller
 * first, then stops the library, then removes the rest. Tests observe the panel's call list and
 * status, the library's journal and per-call lists, and the prompts shown. They also read the
 * replies of sendHostMessage and the controller fields CurCertLoad, isGetUpdate and isTestUpdate.
 * Some tests act from inside a running command through QTimer::singleShot(0).
 */
#include <QtTest>

#include "app/MainController.h"
#include "app/StartupSteps.h"
#include "base/DataFolder.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "signing/SignKeyRequest.h"
#include "signing/SignLib.h"
#include "support/FakeSignLib.h"
#include "support/ScriptedPrompt.h"
#include "update/UpdateCommands.h"
#include "update/UpdatePanel.h"

#include <memory>
#include <stdexcept>

using SettingKeys::Key;

namespace {

// Records what the commands do to the panel.
struct RecordingPanel : UpdatePanel {
    // Panel calls in the order the commands made them; setStatusText and chooseFolder's answer are
    // kept separately.
    QStringList calls;
    // Starts non-empty, so a test can see that showRunning cleared it.
    QString status = QStringLiteral("old status");
    // What chooseFolder returns: true means a folder was chosen, false means the dialog was
    // cancelled.
    bool folderAnswer = true;
    QString title, start;
    // Makes showRunning throw after recording and clearing, to check that the command still
    // restores everything when a step fails.
    bool throwOnShow = false;
    void showRunning() override {
        calls << QStringLiteral("showRunning");
        status.clear();
        if (throwOnShow) throw std::runtime_error("panel broke");
    }
    void showFinished(bool startButtonDisabled) override {
        calls << (startButtonDisabled ? QStringLiteral("showFinished disabled")
                                      : QStringLiteral("showFinished"));
    }
    void setStatusText(const QString& html) override { status = html; }
    void hidePanel() override { calls << QStringLiteral("hide"); }
    // Records the dialog's title and start folder, and hands the start folder back as the choice.
    bool chooseFolder(const QString& t, const QString& s, QString& chosen) override {
        calls << QStringLiteral("chooseFolder");
        title = t;
        start = s;
        chosen = s;
        return folderAnswer;
    }
};

} // namespace

// The update commands and the key requests as the main window runs them,
// against the stand-in signature library in a program folder of the test.
class TestUpdateCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ActivityLog> m_log;
    std::unique_ptr<TZQDataBaseModule> m_dm;
    std::unique_ptr<FakeSignLib> m_site;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    RecordingPanel m_panel;
    // Built from the objects above; cleanup resets it before any of them.
    std::unique_ptr<MainController> m_ctl;

    MainController& ctl() { return *m_ctl; }
    FakeSignLib& site() { return *m_site; }

    // The three settings belong to role 0 (accountant DRFO), role 1 (head DRFO) and role 2
    // (company EDRPOU), as keyMismatchWarns maps them.
    void setCodes(const QString& buh, const QString& bos, const QString& org) {
        SettingKeys::add(ctl().store(), Key::ZQR_MS_BUH_CODE, buh);
        SettingKeys::add(ctl().store(), Key::ZQR_MS_BOS_CODE, bos);
        SettingKeys::add(ctl().store(), Key::ZQR_MS_CODE, org);
    }

    // Runs the update command with the library installed: it is started then.
    void startLibrary() {
        // With the library file present, the update command starts it, which is what the following
        // check requires.
        QVERIFY(site().install());
        ctl().UpButtonClick();
        QVERIFY(startupValues().SignLibReady);
        // Clears the journal and the panel log, so a test sees only the calls made after setup.
        site().clearJournal();
        m_panel.calls.clear();
    }

private slots:
    // Runs before every test, so nothing carries over except what lives outside these objects.
    void init() {
        // startupValues() is process-wide and the commands set flags such as SignLibReady in it,
        // so it is reset here.
        startupValues() = StartupValues{};
        m_dir = std::make_unique<QTemporaryDir>();
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        m_log = std::make_unique<ActivityLog>();
        m_log->setFolder(m_dir->path());
        m_dm = std::make_unique<TZQDataBaseModule>();
        m_site = std::make_unique<FakeSignLib>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        // The panel is a member value, not a pointer, so it is reset by assignment.
        m_panel = RecordingPanel{};
        m_ctl = std::make_unique<MainController>(*m_dm, *m_log, *m_registry);
        // The controller looks for EULib and Cert under this folder, so install and uninstall on
        // site() decide whether a library is found.
        ctl().setProgramFolder(site().programFolder());
        ctl().setPrompt(m_prompt.get());
        ctl().setUpdatePanel(&m_panel);
        setCodes(QStringLiteral("1111111111"), QStringLiteral("2222222222"), QStringLiteral("12345678"));
    }
    void cleanup() {
        m_ctl.reset();
        // Stops the library while the FakeSignLib object behind it still exists.
        StopSignLib();
        m_site.reset();
        m_prompt.reset();
        m_dm.reset();
        m_log.reset();
        m_registry.reset();
        m_dir.reset();
    }

    void updateCommandStartsAndConfiguresLibrary() {
        QVERIFY(site().install());
        // needSettings 1 makes the library report that settings are needed, so the command must
        // set them: once for the file store and once overall.
        site().set("needSettings", 1);
        const QString store = QDir(site().root()).filePath(QStringLiteral("store"));
        QDir().mkpath(store);
        site().set("storeFolder", store);
        // A certificate in the program's Cert folder must end up in the library's store folder, as
        // checked below.
        QVERIFY(FakeSignLib::writeFile(site().certFolder(), QStringLiteral("ca.cer"), "CA"));
        // Before the command, the host is told the library is not loaded.
        QCOMPARE(sendHostMessage(HostMsg::SignLibLoaded), 0);

        ctl().UpButtonClick();

        QVERIFY(startupValues().SignLibReady);
        QVERIFY(IsSignLibInitialised());
        QCOMPARE(sendHostMessage(HostMsg::SignLibLoaded), 1);
        QCOMPARE(site().calls(QStringLiteral("EUSetFileStoreSettings")).size(), 1);
        QCOMPARE(site().calls(QStringLiteral("EUSetSettings")).size(), 1);
        QCOMPARE(FakeSignLib::readFile(QDir(store).filePath(QStringLiteral("ca.cer"))), QByteArray("CA"));
        // A successful run shows progress, finishes with the start button enabled, then hides the
        // panel.
        QCOMPARE(m_panel.calls, QStringList({QStringLiteral("showRunning"), QStringLiteral("showFinished"),
                                             QStringLiteral("hide")}));
        QVERIFY(m_panel.status.isEmpty());
        QVERIFY(!ctl().isGetUpdate);
        QVERIFY(!ctl().isTestUpdate);
        // -1 means no key is current.
        QCOMPARE(ctl().CurCertLoad, -1);
        QVERIFY(m_prompt->shown().isEmpty());
    }

    void updateCommandRestartsLibraryAndForgetsKey() {
        startLibrary();
        setCodes(QStringLiteral("1111111111"), QStringLiteral("2222222222"), QStringLiteral("12345678"));
        site().set("drfo", QStringLiteral("2222222222"));
        // The answer accepts the key question, so role 1's key is read and becomes current.
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 1);
        QCOMPARE(ctl().CurCertLoad, 1);
        site().clearJournal();

        ctl().UpButtonClick();

        QCOMPARE(ctl().CurCertLoad, -1);
        QVERIFY(startupValues().SignLibReady);
        const QStringList j = site().journal();
        // A restart finalizes and unloads before loading again. It sets UI mode 0 and initializes,
        // then asks whether settings are needed.
        QCOMPARE(j.mid(0, 6),
                 QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload"), QStringLiteral("load"),
                              QStringLiteral("EUSetUIMode 0"), QStringLiteral("EUInitialize"),
                              QStringLiteral("EUDoesNeedSetSettings")}));
        // The role that was current is asked for again.
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 1);
        // The second question shows that the restart made the controller forget the loaded key.
        QCOMPARE(m_prompt->shown().size(), 2);
    }

    // Each run says in the log what became of the signature library, so a
    // run without one is not silent.
    void runsSayWhatBecameOfTheLibrary() {
        // Each memoLine emission is one log line; last() reads its first argument.
        QSignalSpy lines(m_log.get(), &ActivityLog::memoLine);
        const auto last = [&lines] { return lines.isEmpty() ? QString() : lines.last().at(0).toString(); };
        m_panel.folderAnswer = true;
        ctl().UpFolderButtonClick();
        // First run with no library: one line that names the EULib path in native separators and
        // the database route for updates.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(last().contains(QStringLiteral("Поновлення з файлів: бібліотеку підпису не знайдено (")),
                 qPrintable(last()));
        QVERIFY2(last().contains(QDir::toNativeSeparators(
                     QDir(site().programFolder()).filePath(QStringLiteral("EULib")))),
                 qPrintable(last()));
        QVERIFY(last().contains(QStringLiteral("через базу даних ZQ Connect")));

        QVERIFY(site().install());
        // A non-zero initialize result makes EUInitialize fail, so the run logs that the library
        // could not start.
        site().set("initialize", 7);
        ctl().UpFolderButtonClick();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(last().contains(QStringLiteral("не вдалося запустити")), qPrintable(last()));

        site().set("initialize", 0);
        ctl().UpButtonClick();
        // With initialize back at 0, the plain update command restarts the library and logs
        // exactly one more line.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(last().endsWith(QStringLiteral("Поновлення: бібліотеку підпису перезапущено")),
                 qPrintable(last()));

        // A cancelled folder dialog ran nothing and says nothing.
        m_panel.folderAnswer = false;
        ctl().UpFolderButtonClick();
        // Still three lines: the cancelled dialog added none.
        QCOMPARE(lines.size(), 3);
        QVERIFY(m_prompt->shown().isEmpty());
    }

    void withoutLibraryNothingFailsNothingShown() {
        // No file in EULib: the command leaves the library stopped.
        ctl().UpButtonClick();
        QVERIFY(!startupValues().SignLibReady);
        QCOMPARE(sendHostMessage(HostMsg::SignLibLoaded), 0);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 0), 0);
        QCOMPARE(sendHostMessage(HostMsg::SignLibCheck), 0);
        // Reserved0C39 also answers 0 without a library.
        QCOMPARE(sendHostMessage(HostMsg::Reserved0C39), 0);
        QVERIFY(m_prompt->shown().isEmpty());
        // The panel still gets its three usual calls.
        QCOMPARE(m_panel.calls.size(), 3);
        // A library that was ready and whose file is gone afterwards is stopped.
        startLibrary();
        // The library was ready, then its file disappeared; the next run only stops it.
        site().uninstall();
        ctl().UpButtonClick();
        QVERIFY(!startupValues().SignLibReady);
        QVERIFY(GetSignLibInterface() == nullptr);
        // Only finalize and unload: nothing is loaded again.
        QCOMPARE(site().journal(), QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload")}));
    }

    void libraryThatFailsLeavesStoreAlone() {
        QVERIFY(site().install());
        // EUInitialize fails, so even with needSettings 1 the settings and the file store are
        // never touched.
        site().set("initialize", 7);
        site().set("needSettings", 1);
        ctl().UpButtonClick();
        QVERIFY(!startupValues().SignLibReady);
        QCOMPARE(sendHostMessage(HostMsg::SignLibLoaded), 0);
        QVERIFY(site().calls(QStringLiteral("EUDoesNeedSetSettings")).isEmpty());
        QVERIFY(site().calls(QStringLiteral("EUGetFileStoreSettings")).isEmpty());
        QVERIFY(m_prompt->shown().isEmpty());
    }

    void criticalBlocksBothCommands() {
        QVERIFY(site().install());
        // While Critical is set to 1, both commands must do nothing at all.
        QCOMPARE(sendHostMessage(HostMsg::Critical, 1), 0);
        ctl().UpButtonClick();
        ctl().UpFolderButtonClick();
        QVERIFY(m_panel.calls.isEmpty());
        QVERIFY(site().journal().isEmpty());
        QVERIFY(!ctl().isGetUpdate);
        // Critical is cleared at the end, so the state does not carry into later work.
        QCOMPARE(sendHostMessage(HostMsg::Critical, 0), 0);
    }

    // Pending events run while a command prepares its panel: a click that
    // arrives then finds the command running and does nothing, and the
    // window's busy rules hold.
    void secondClickWhileRunningDoesNothing() {
        QVERIFY(site().install());
        // These start true, so a false value proves the nested call was refused.
        bool closeAllowed = true, exitAllowed = true, panelMayClose = true;
        ScriptedPrompt closePrompt({mrYes});
        // Runs when the outer UpButtonClick processes pending events, so every call here meets a
        // command already running.
        QTimer::singleShot(0, this, [&] {
            ctl().UpButtonClick();
            ctl().UpFolderButtonClick();
            sendHostMessage(HostMsg::RunUpdate);
            closeAllowed = ctl().closeAllowed(closePrompt);
            exitAllowed = ctl().exitRequested();
            panelMayClose = ctl().UpDockPanelCloseQuery();
        });
        ctl().UpButtonClick();
        QCOMPARE(m_panel.calls, QStringList({QStringLiteral("showRunning"), QStringLiteral("showFinished"),
                                             QStringLiteral("hide")}));
        // Only one load and one initialize, so the nested commands and RunUpdate did nothing.
        QCOMPARE(site().calls(QStringLiteral("load")).size(), 1);
        QCOMPARE(site().calls(QStringLiteral("EUInitialize")).size(), 1);
        QVERIFY(!closeAllowed);
        QVERIFY(closePrompt.shown().isEmpty()); // refused silently
        QVERIFY(!exitAllowed);
        // The refused exit is not remembered as a request to close after the run.
        QVERIFY(!ctl().isAutoClose);
        QVERIFY(!panelMayClose);
        // Once the run is over, the panel may close again.
        QVERIFY(ctl().UpDockPanelCloseQuery());
        QVERIFY(!ctl().isTestUpdate);
    }

    void cancelLeavesTextAndHidesPanel() {
        // Cancels from inside the run.
        QTimer::singleShot(0, this, [this] { ctl().UpCancelButtonClick(); });
        ctl().UpButtonClick();
        // The cancel text stays in the status after the panel is hidden.
        QCOMPARE(m_panel.status, QStringLiteral("<b>Процес поновлення перерваний користувачем</b>"));
        QCOMPARE(m_panel.calls.last(), QStringLiteral("hide"));
        // The cancel flag is cleared once the run ends, so the next run is not cancelled too.
        QVERIFY(!startupValues().isUpdateCancelled);
        QVERIFY(!ctl().isGetUpdate);
        // The next run starts with an empty status line and keeps it.
        ctl().UpButtonClick();
        // A fresh run clears the old text and, with no cancel, leaves the status empty.
        QVERIFY(m_panel.status.isEmpty());
    }

    void folderCommandAsksForFolder() {
        startLibrary();
        m_panel.folderAnswer = false;
        ctl().UpFolderButtonClick();
        QCOMPARE(m_panel.title, QStringLiteral("Вибір каталогу з файлами поновлень"));
        // The dialog starts in the Update folder under programDataFolder().
        QCOMPARE(m_panel.start, QDir(programDataFolder()).filePath(QStringLiteral("Update")));
        // Cancelled: only the restoring step, the library untouched.
        QCOMPARE(m_panel.calls,
                 QStringList({QStringLiteral("chooseFolder"), QStringLiteral("showFinished disabled"),
                              QStringLiteral("hide")}));
        // A cancelled dialog restores the panel with the start button disabled and never touches
        // the library.
        QVERIFY(site().journal().isEmpty());
        QVERIFY(startupValues().SignLibReady);
        QVERIFY(!ctl().isGetUpdate);

        m_panel.calls.clear();
        m_panel.folderAnswer = true;
        // A key is made current so the check below can show that the folder run forgets it.
        ctl().CurCertLoad = 2;
        QTimer::singleShot(0, this, [this] { ctl().UpCancelButtonClick(); });
        ctl().UpFolderButtonClick();
        QCOMPARE(m_panel.calls,
                 QStringList({QStringLiteral("chooseFolder"), QStringLiteral("showRunning"),
                              QStringLiteral("showFinished disabled"), QStringLiteral("hide")}));
        // Even though the run is cancelled, the library is restarted before the command ends.
        QCOMPARE(site().journal().mid(0, 5),
                 QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload"), QStringLiteral("load"),
                              QStringLiteral("EUSetUIMode 0"), QStringLiteral("EUInitialize")}));
        QVERIFY(startupValues().SignLibReady);
        QCOMPARE(ctl().CurCertLoad, -1);
        // The status holds exactly UpdateCommands::cancelledText().
        QCOMPARE(m_panel.status, UpdateCommands::cancelledText());
    }

    void failedStepStillReinstatesAndRestores() {
        startLibrary();
        m_panel.throwOnShow = true;
        // The exception from the panel leaves UpButtonClick, but only after the steps checked
        // below.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ctl().UpButtonClick());
        // The library was stopped and started again all the same.
        QVERIFY(startupValues().SignLibReady);
        QCOMPARE(site().calls(QStringLiteral("EUFinalize")).size(), 1);
        QCOMPARE(site().calls(QStringLiteral("EUInitialize")).size(), 1);
        QCOMPARE(m_panel.calls, QStringList({QStringLiteral("showRunning"), QStringLiteral("showFinished"),
                                             QStringLiteral("hide")}));
        QVERIFY(!ctl().isGetUpdate);
        QCOMPARE(ctl().CurCertLoad, -1);
    }

    void hostRunsUpdateUnlessRunning() {
        QVERIFY(site().install());
        // UpdateBegin marks an update as being fetched; RunUpdate is then ignored and answers 0.
        sendHostMessage(HostMsg::UpdateBegin);
        QVERIFY(ctl().isGetUpdate);
        QCOMPARE(sendHostMessage(HostMsg::RunUpdate), 0);
        QVERIFY(m_panel.calls.isEmpty());
        QVERIFY(!ctl().isTestUpdate);
        sendHostMessage(HostMsg::UpdateEnd);
        QVERIFY(!ctl().isGetUpdate);
        bool testUpdateDuringRun = false;
        // Captures isTestUpdate from inside the run that RunUpdate starts; it must be true there
        // and false afterwards.
        QTimer::singleShot(0, this, [&] { testUpdateDuringRun = ctl().isTestUpdate; });
        QCOMPARE(sendHostMessage(HostMsg::RunUpdate), 0);
        QVERIFY(testUpdateDuringRun);
        QVERIFY(!ctl().isTestUpdate);
        QVERIFY(startupValues().SignLibReady);
        // UpdateNote carries its text through hostTextParam and answers 0.
        QCOMPARE(sendHostMessage(HostMsg::UpdateNote, 2, hostTextParam(QStringLiteral("крок"))), 0);
    }

    void keyRequestAsksOnceForARole() {
        startLibrary();
        site().set("drfo", QStringLiteral("2222222222"));
        site().set("edrpou", QStringLiteral("12345678"));
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 1);
        // A second request for the current role answers 1 without asking again.
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 1);
        QCOMPARE(m_prompt->shown().size(), 1);
        const auto& q = m_prompt->shown().at(0);
        QCOMPARE(q.html,
                 QStringLiteral("<font size=\"2\">Для роботи програми потрібно завантажити приватний ключ "
                                "<b>\"Керівник підприємства\"</b>.<br>Ви готові завантажити приватний ключ "
                                "<b>\"Керівник підприємства\"</b> та продовжити дію програми?"));
        QCOMPARE(q.kind, MessageKind::Confirmation);
        QCOMPARE(q.buttons, MessageButton::Yes | MessageButton::No);
        // Reading a key resets the old one and sets UI mode -1. It reads with a null argument and
        // result 0, then frees the owner information.
        QCOMPARE(
            site().journal(),
            QStringList({QStringLiteral("EUResetPrivateKey"), QStringLiteral("EUSetUIMode -1"),
                         QStringLiteral("EUReadPrivateKey null 0"), QStringLiteral("EUFreeCertOwnerInfo")}));
        QCOMPARE(ctl().CurCertLoad, 1);

        // Another role asks again; its code matches too.
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 2), 1);
        QCOMPARE(m_prompt->shown().size(), 2);
        QVERIFY(m_prompt->shown().at(1).html.contains(QStringLiteral("\"Печатка підприємства\"")));
        QCOMPARE(ctl().CurCertLoad, 2);
        QCOMPARE(site().calls(QStringLiteral("EUFreeCertOwnerInfo")).size(), 2);

        // The backstage view or an update forgets the key: asked again.
        ctl().CurCertLoad = -1;
        m_prompt->addAnswer(mrNo);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 2), 0);
        QCOMPARE(m_prompt->shown().size(), 3);
    }

    // Roles 0 and 1 compare their setting with the certificate's DRFO; role 2 compares with its
    // EDRPOU. The comparison is exact, so case counts, and an empty setting still warns.
    void keyMismatchWarns_data() {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("drfo");
        QTest::addColumn<QString>("edrpou");
        QTest::addColumn<QString>("warning");
        QTest::newRow("accountant")
            << 0 << QStringLiteral("1111111111") << QStringLiteral("9999999999") << QStringLiteral("12345678")
            << QStringLiteral("<font size=\"2\">Код ДРФО бухгалтера підприємства <b>1111111111</b> "
                              "не відповідає коду ДРФО в завантаженому сертифікаті "
                              "<b>9999999999</b>!");
        QTest::newRow("head") << 1 << QStringLiteral("2222222222") << QStringLiteral("1111111111")
                              << QStringLiteral("12345678")
                              << QStringLiteral(
                                     "<font size=\"2\">Код ДРФО керівника підприємства <b>2222222222</b> не "
                                     "відповідає коду ДРФО в завантаженому сертифікаті <b>1111111111</b>!");
        QTest::newRow("seal") << 2 << QStringLiteral("12345678") << QStringLiteral("12345678")
                              << QStringLiteral("87654321")
                              << QStringLiteral(
                                     "<font size=\"2\">Код ЄДРПОУ підприємства <b>12345678</b> не відповідає "
                                     "коду ЄДРПОУ в завантаженому сертифікаті печатки підприємства "
                                     "<b>87654321</b>!");
        QTest::newRow("letter case counts")
            << 1 << QStringLiteral("ab123456") << QStringLiteral("AB123456") << QString()
            << QStringLiteral("<font size=\"2\">Код ДРФО керівника підприємства "
                              "<b>ab123456</b> не відповідає коду ДРФО в завантаженому "
                              "сертифікаті <b>AB123456</b>!");
        QTest::newRow("empty setting")
            << 0 << QString() << QStringLiteral("ПН123456") << QString()
            << QStringLiteral("<font size=\"2\">Код ДРФО бухгалтера підприємства <b></b> не "
                              "відповідає коду ДРФО в завантаженому сертифікаті "
                              "<b>ПН123456</b>!");
        // Matching codes: only the key question is shown.
        QTest::newRow("match") << 2 << QStringLiteral("12345678") << QString() << QStringLiteral("12345678")
                               << QString();
    }
    void keyMismatchWarns() {
        QFETCH(int, role);
        QFETCH(QString, setting);
        QFETCH(QString, drfo);
        QFETCH(QString, edrpou);
        QFETCH(QString, warning);
        startLibrary();
        const Key key = role == 0   ? Key::ZQR_MS_BUH_CODE
                        : role == 1 ? Key::ZQR_MS_BOS_CODE
                                    : Key::ZQR_MS_CODE;
        SettingKeys::add(ctl().store(), key, setting);
        site().set("drfo", drfo);
        site().set("edrpou", edrpou);
        m_prompt->addAnswer(mrYes);
        // mrOk is for the warning; it stays unused when no warning appears.
        m_prompt->addAnswer(mrOk);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, role), 1);
        QCOMPARE(ctl().CurCertLoad, role);
        if (warning.isEmpty()) {
            QCOMPARE(m_prompt->shown().size(), 1);
        } else {
            QCOMPARE(m_prompt->shown().size(), 2);
            QCOMPARE(m_prompt->shown().at(1).html, warning);
            QCOMPARE(m_prompt->shown().at(1).kind, MessageKind::Warning);
            QCOMPARE(m_prompt->shown().at(1).buttons, Buttons(MessageButton::Ok));
        }
        // The owner information is freed exactly once, warning or not.
        QCOMPARE(site().calls(QStringLiteral("EUFreeCertOwnerInfo")),
                 QStringList({QStringLiteral("EUFreeCertOwnerInfo")}));
    }

    void keyRequestRefusedOrFailed() {
        startLibrary();
        site().set("drfo", QStringLiteral("1111111111"));
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 0), 1);
        site().clearJournal();
        // Declined: nothing read, the current role stays.
        m_prompt->addAnswer(mrNo);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 0);
        // Declining leaves role 0 current, as loaded above.
        QCOMPARE(ctl().CurCertLoad, 0);
        // A prompt closed without a button counts as declined.
        m_prompt->addAnswer(mrNone); // closed without a button
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 0);
        QVERIFY(site().journal().isEmpty());
        // The library reports an error: no message of ours, no key current,
        // and no owner record to free.
        site().set("readKey", 0x21);
        m_prompt->addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 1), 0);
        // After a failed read no key is current, not even the earlier role 0.
        QCOMPARE(ctl().CurCertLoad, -1);
        // Four questions: the first yes, the no, the closed dialog, and this last yes.
        QCOMPARE(m_prompt->shown().size(), 4);
        QVERIFY(site().calls(QStringLiteral("EUFreeCertOwnerInfo")).isEmpty());
        QCOMPARE(site().calls(QStringLiteral("EUReadPrivateKey")),
                 QStringList({QStringLiteral("EUReadPrivateKey null 33")}));
    }

    void otherRolesAnswerZeroWithoutDialog_data() {
        QTest::addColumn<qlonglong>("role");
        QTest::newRow("3") << 3LL;
        QTest::newRow("-1") << -1LL;
        // 0x100000000 has all low 32 bits zero, so it must not be taken as role 0; it too answers
        // 0 without a question.
        QTest::newRow("large") << 0x100000000LL;
    }
    void otherRolesAnswerZeroWithoutDialog() {
        QFETCH(qlonglong, role);
        startLibrary();
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, qintptr(role)), 0);
        QVERIFY(m_prompt->shown().isEmpty());
        QVERIFY(site().journal().isEmpty());
        QCOMPARE(ctl().CurCertLoad, -1);
    }

    void windowEndStopsLibrary() {
        startLibrary();
        // Destroying the controller stops the library: only finalize and unload, and the interface
        // becomes null.
        m_ctl.reset();
        QVERIFY(!startupValues().SignLibReady);
        QVERIFY(GetSignLibInterface() == nullptr);
        QCOMPARE(site().journal(), QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload")}));
    }
};

// Runs without a GUI application object; every dialog goes through ScriptedPrompt and
// RecordingPanel.
QTEST_GUILESS_MAIN(TestUpdateCommands)
#include "tst_update_commands.moc"
