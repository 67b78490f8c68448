/*
 * Checks the update commands of the main window end to end: the ribbon actions, the floating
 * update panel, the folder dialog and how the backstage behaves during and after an update. One
 * database is created for the whole test case; each test connects to it, installs a new m_site
 * whose program folder the window is given, and clears the global startupValues, so no library or
 * update state carries over between tests. Windows come from makeWindow, and prompts are answered
 * by a ScriptedPrompt. During a run, checks are made from single-shot timers that fire inside the
 * command's event loop.
 */
#include <QtTest>

#include "app/StartupSteps.h"
#include "app/ui/TZQConnectFormMain.h"
#include "base/DataFolder.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "signing/SignLib.h"
#include "support/FakeSignLib.h"
#include "support/FbTestEnv.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"
#include "update/ui/UpDockPanel.h"
#include "widgets/CircularProgress.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

using SettingKeys::Key;

// The update commands as the user meets them in the main window: the ribbon
// buttons, the floating panel, the folder dialog and the backstage rules,
// with the stand-in signature library in the window's program folder.
class TestUpdatePanel : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;
    // Recreated in init() and destroyed in cleanup(); its program folder is passed to every
    // window, and its journal records the library calls made on it.
    std::unique_ptr<FakeSignLib> m_site;

    // When organisation is false, the loader returns true without writing anything to the store;
    // otherwise it writes the organisation code and name and returns false. A null result means
    // create() failed, which callers catch with QVERIFY(w).
    std::unique_ptr<TZQConnectFormMain> makeWindow(UserPrompt& prompt, bool organisation = true) {
        TZQConnectFormMain::Services services;
        services.site.programFolder = m_site->programFolder();
        services.loadCurrentOrganisation = [organisation](TSystemDescription& store) {
            if (!organisation) return true;
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ Тест"));
            return false;
        };
        auto w = std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, prompt, services);
        if (!w->create()) return {};
        return w;
    }

    // Finds the action by object name among all descendants and returns null if there is none;
    // callers dereference it directly, so a renamed action crashes the test instead of failing a
    // check.
    static QAction* action(QWidget* w, const char* name) {
        return w->findChild<QAction*>(QLatin1String(name));
    }

private slots:
    void initTestCase() {
        m_rig.createDatabase();
    }
    void cleanupTestCase() { m_rig.env.reset(); }

    void init() {
        m_rig.connect();
        m_site = std::make_unique<FakeSignLib>();
        QVERIFY(m_site->install());
        // Clears SignLibReady and the other startup flags, so a library loaded in one test does
        // not look ready in the next.
        startupValues() = StartupValues{};
    }
    void cleanup() {
        m_rig.disconnect();
        m_site.reset();
    }

    void firstShowDisablesUpdateUnlessRegisterEmpty_data() {
        QTest::addColumn<bool>("organisation");
        QTest::newRow("organisation") << true;
        QTest::newRow("empty register") << false;
    }
    // The update action and the panel's start button are enabled only when no organisation is
    // loaded; the folder action stays enabled in both rows.
    void firstShowDisablesUpdateUnlessRegisterEmpty() {
        QFETCH(bool, organisation);
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt, organisation);
        QVERIFY(w);
        w->show();
        // The log line marks the end of the first show's loading; processEvents then lets queued
        // work settle before the enabled states are read.
        QTRY_VERIFY_WITH_TIMEOUT(w->LogMemo->toPlainText().contains(QStringLiteral("Завантаження програми")),
                                 5000);
        QCoreApplication::processEvents();
        QCOMPARE(action(w.get(), "UpdateLargeButton")->isEnabled(), !organisation);
        QCOMPARE(w->updatePanel()->UpButton->isEnabled(), !organisation);
        QVERIFY(action(w.get(), "UpFolderButton")->isEnabled());
        QCOMPARE(action(w.get(), "UpdateLargeButton")->text(),
                 QStringLiteral("Поновлення ZQ Office™. ZQ Connect"));
        QCOMPARE(action(w.get(), "UpFolderButton")->text(),
                 QStringLiteral("Поновлення ZQ Office™. ZQ Connect з файлів"));
    }

    void updateCommandShowsPanelAndCancels() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        w->show();
        UpDockPanel* panel = w->updatePanel();
        QCOMPARE(panel->windowTitle(), QStringLiteral("Поновлення "));
        QCOMPARE(panel->UpButton->text(), QStringLiteral("Почати"));
        QCOMPARE(panel->UpCancelButton->text(), QStringLiteral("Перервати "));
        panel->UpLabel->setText(QStringLiteral("old"));
        panel->resize(300, 200);
        // Each default is the opposite of what the timer is expected to record, so if the timer
        // never fires inside the run, every check below fails.
        struct During {
            bool visible = false, floating = false, startVisible = true, startEnabled = true,
                 cancelVisible = false, cancelEnabled = false, allGauge = false, currGauge = false,
                 closed = true, backstageClosed = true, tabChanged = true;
            int width = 0;
            QString label = QStringLiteral("x");
        } during;
        // The backstage is opened first, so the timer can check that it cannot be closed or
        // switched to another tab while the update runs.
        w->openBackstage(0);
        // A zero timer fires only once the update command is running its own event loop, because
        // trigger() returns after the run has ended.
        QTimer::singleShot(0, this, [&] {
            during.visible = panel->isVisible();
            during.floating = panel->isFloating();
            during.width = panel->width();
            during.startVisible = panel->UpButton->isVisible();
            during.startEnabled = panel->UpButton->isEnabled();
            during.cancelVisible = panel->UpCancelButton->isVisible();
            during.cancelEnabled = panel->UpCancelButton->isEnabled();
            during.allGauge = panel->UpAllGauge->isVisible() && panel->UpAllGauge->isEnabled();
            during.currGauge = panel->UpCurrGauge->isVisible();
            during.label = panel->UpLabel->text();
            // close() returns false when the panel refuses to close, which is expected while the
            // update runs.
            during.closed = !panel->close() ? false : true;
            w->closeBackstage();
            during.backstageClosed = !w->isBackstageOpen();
            w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"))->setCurrentRow(1);
            during.tabChanged =
                w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"))->currentRow() != 0;
            // Cancelling ends the run, which lets trigger() return to the checks below.
            panel->UpCancelButton->click();
        });
        action(w.get(), "UpdateLargeButton")->trigger();

        QVERIFY(during.visible);
        QVERIFY(during.floating);
        QVERIFY(during.width >= UpDockPanel::MinimumFloatingWidth);
        QVERIFY(!during.startVisible);
        QVERIFY(!during.startEnabled);
        QVERIFY(during.cancelVisible);
        QVERIFY(during.cancelEnabled);
        QVERIFY(during.allGauge);
        QVERIFY(during.currGauge);
        QVERIFY(during.label.isEmpty());
        QVERIFY(!during.closed);
        QVERIFY(!during.backstageClosed);
        QVERIFY(!during.tabChanged);

        // Restored: hidden, the start button enabled but hidden, the text of the cancel kept.
        QVERIFY(!panel->isVisible());
        // After the run the label keeps the cancellation message, while the buttons, gauges and
        // the isGetUpdate flag return to their idle states.
        QCOMPARE(panel->UpLabel->text(), QStringLiteral("<b>Процес поновлення перерваний користувачем</b>"));
        QVERIFY(!panel->UpButton->isVisible());
        QVERIFY(panel->UpButton->isEnabled());
        QVERIFY(!panel->UpCancelButton->isEnabled());
        QVERIFY(!panel->UpAllGauge->isVisible());
        QVERIFY(!panel->UpAllGauge->isEnabled());
        QVERIFY(!panel->UpCurrGauge->isVisible());
        QVERIFY(!w->controller().isGetUpdate);
        // Cancelling leaves the signature library loaded: SignLibReady stays set, and the host
        // message query answers 1.
        QVERIFY(startupValues().SignLibReady);
        QCOMPARE(sendHostMessage(HostMsg::SignLibLoaded), 1);
        // Nothing runs now: the backstage changes tabs and closes again.
        w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"))->setCurrentRow(1);
        QCOMPARE(w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"))->currentRow(), 1);
        w->closeBackstage();
        QVERIFY(!w->isBackstageOpen());
    }

    // Resized to 200 wide and shown, the panel floats and ends up exactly MinimumFloatingWidth
    // wide.
    void panelFloatsAndClosesWhenIdle() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        w->show();
        UpDockPanel* panel = w->updatePanel();
        panel->resize(200, 150);
        panel->show();
        QVERIFY(panel->isFloating());
        QCOMPARE(panel->width(), UpDockPanel::MinimumFloatingWidth);
        // Docking is refused.
        panel->setFloating(false);
        QVERIFY(panel->isFloating());
        QCOMPARE(panel->allowedAreas(), Qt::NoDockWidgetArea);
        // Closing only while nothing critical runs.
        sendHostMessage(HostMsg::Critical, 1);
        QVERIFY(!panel->close());
        QVERIFY(panel->isVisible());
        sendHostMessage(HostMsg::Critical, 0);
        QVERIFY(panel->close());
        QVERIFY(!panel->isVisible());
    }

    void folderCommandAsksWithItsDialog_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancelled") << false;
        QTest::newRow("chosen") << true;
    }
    void folderCommandAsksWithItsDialog() {
        QFETCH(bool, accept);
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        w->show();
        // The data folders are created first, so the dialog can open in the Update subfolder of
        // the program data folder.
        startup::createDataFolders();
        QString title, directory;
        bool seen = false;
        // The 100 ms timer runs while trigger() waits on the modal dialog; if no dialog is active,
        // seen stays false and the test fails.
        QTimer::singleShot(100, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            if (accept)
                static_cast<QDialog*>(dialog)->accept();
            else
                dialog->reject();
        });
        action(w.get(), "UpFolderButton")->trigger();
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Вибір каталогу з файлами поновлень"));
        QCOMPARE(directory, QDir(programDataFolder()).filePath(QStringLiteral("Update")));
        UpDockPanel* panel = w->updatePanel();
        // In both rows the panel stays hidden and no update is in progress; only an accepted
        // dialog loads the library.
        QVERIFY(!panel->isVisible());
        QVERIFY(!panel->UpButton->isVisible());
        QVERIFY(!panel->UpButton->isEnabled());
        QVERIFY(!w->controller().isGetUpdate);
        // A cancelled dialog leaves the library as it was (not started here).
        QCOMPARE(startupValues().SignLibReady, accept);
    }

    void backstageForgetsKeyAndWindowEndStopsLibrary() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        w->show();
        // Starting an update from the panel loads the library, so the key and shutdown steps below
        // have a loaded library to work with.
        w->UpButtonClick();
        QVERIFY(startupValues().SignLibReady);
        // The key's organisation code matches the one makeWindow writes, and the scripted Yes
        // answers the question the key load asks.
        m_site->set("edrpou", QStringLiteral("12345678"));
        prompt.addAnswer(mrYes);
        QCOMPARE(sendHostMessage(HostMsg::LoadKey, 2), 1);
        QCOMPARE(w->controller().CurCertLoad, 2);
        w->openBackstage(0);
        // Opening the backstage drops the loaded key, so CurCertLoad goes back to -1.
        QCOMPARE(w->controller().CurCertLoad, -1);
        w->closeBackstage();
        // The journal is cleared, so only the calls made while the window is destroyed are
        // compared: finalizing first, then unloading.
        m_site->clearJournal();
        w.reset();
        QVERIFY(!startupValues().SignLibReady);
        QVERIFY(GetSignLibInterface() == nullptr);
        QCOMPARE(m_site->journal(), QStringList({QStringLiteral("EUFinalize"), QStringLiteral("unload")}));
    }
};

QTEST_MAIN(TestUpdatePanel)
#include "tst_update_panel.moc"
