/*
 * Tests the main window without a screen, through a shared rig that creates and connects a test
 * database before each test function and resets it afterwards. Each test builds a window with
 * makeWindow, whose loadCurrentOrganisation service either fills the setup store with an
 * organisation or leaves it untouched. The test then calls create() before it shows, closes or
 * messages the window. A ScriptedPrompt stands in for every dialog: tests queue answers in the
 * order the window is expected to ask, and read its shown() list to count the questions. Host
 * messages go through sendHostMessage, and their effects are read back from the controller, the
 * status bar and the widgets.
 */
#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/IZQDoc.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "data/ui/OrganisationsPage.h"
#include "host/DocumentRegistry.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "portal/ExchangeRuntime.h"
#include "settings/ui/SettingsPage.h"
#include "support/FbTestEnv.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

using SettingKeys::Key;

// The main window driven without a screen: close rules, the Exit command,
// host messages that change its state, the log pane.
class TestMainWindow : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;

    // With organisation false the lambda adds nothing and returns true; otherwise it stores code,
    // name and portal login and returns false. Tests that pass false expect the backstage to open
    // on the organisation page.
    std::unique_ptr<TZQConnectFormMain> makeWindow(UserPrompt& prompt, bool organisation = true) {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [organisation](TSystemDescription& store) {
            if (!organisation) return true;
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            // The long name exercises the caption's shortening: once the window is shown, the
            // caption keeps only the start of the name and ends it with "...".
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ \"Дуже довга назва підприємства для заголовка\""));
            SettingKeys::add(store, Key::ZQR_MS_USER, QStringLiteral("portal"));
            SettingKeys::add(store, Key::ZQR_MS_USER_PASS, QStringLiteral("secret"));
            return false;
        };
        // Every test declares its prompt before the window, so the prompt is destroyed after the
        // window that uses it.
        auto w = std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, prompt, services);
        return w;
    }

private slots:
    // startupValues() is shared state that create() sets, for example StartAllowed and
    // isNoOrganisation. Resetting it keeps one test's flags from leaking into the next.
    void init() {
        m_rig.createDatabase();
        m_rig.connect();
        startupValues() = StartupValues{};
    }
    // Undoes init in reverse order: the connection is dropped before the environment that owns the
    // database is reset.
    void cleanup() {
        m_rig.disconnect();
        m_rig.env.reset();
    }

    void createsAndShowsOrganisationCaption() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        QVERIFY(startupValues().StartAllowed);
        QCOMPARE(w->windowTitle(), QStringLiteral("ZQ Office™. ZQ Connect. Версія 1.0.0.21 (04/04/2023)"));
        w->show();
        // Showing the window starts the loading that writes this log line. After it, the caption
        // is checked again and has gained the role, the organisation code and the shortened name.
        QTRY_VERIFY_WITH_TIMEOUT(w->LogMemo->toPlainText().contains(QStringLiteral("Завантаження програми")), 5000);
        QCOMPARE(w->windowTitle(),
                 QStringLiteral("ZQ Office™. ZQ Connect. Адміністратор Версія 1.0.0.21 (04/04/2023). Підприємство: "
                                "12345678 ТОВ \"Дуже довга назва ..."));
        QVERIFY(w->serverInformation().contains(QStringLiteral("Cервер: локальний")));
        // With an organisation present, start-up asks nothing.
        QVERIFY(prompt.shown().isEmpty());
        // The first log line reaches the day's file on the writer's ticks.
        const QString file = m_rig.log->fileNameFor(QDate::currentDate());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 5000);
    }

    void emptyRegisterOpensOrganisationPage() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt, false);
        QVERIFY(w->create());
        w->show();
        // With no organisation, showing the window opens the backstage by itself; the wait allows
        // up to 5 s for that.
        QTRY_VERIFY_WITH_TIMEOUT(w->isBackstageOpen(), 5000);
        QCOMPARE(w->settingsTabs()->tabText(w->settingsTabs()->currentIndex()), QStringLiteral("Підприємство"));
    }

    // The first organisation of an empty register is usable at once: the
    // exchange starts without a save or a restart, and the caption names it.
    void firstOrganisationAddedIsCurrent() {
        // Rebuilds the database with createDatabase(true) for this test alone. The test expects an
        // empty register: zero grid rows and isNoOrganisation set after create().
        m_rig.disconnect();
        m_rig.createDatabase(true);
        m_rig.connect();
        ScriptedPrompt prompt;
        TZQConnectFormMain::Services services; // the register's own current organisation
        auto w =
            std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, prompt, services);
        QVERIFY(w->create());
        QVERIFY(startupValues().isNoOrganisation);
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w->isBackstageOpen(), 5000);
        OrganisationsPage* org = w->settingsPage()->organisations();
        QCOMPARE(org->EntGrid->rowCount(), 0);
        QTest::keyClicks(org->ZQ_HTIN, QStringLiteral("31234567"));
        org->ZQ_HNAME->insert(QStringLiteral("ТОВ Перше")); // as an input method puts it
        QTest::keyClicks(org->ZQ_USER, QStringLiteral("portal"));
        QTest::keyClicks(org->ZQ_USER_PASS, QStringLiteral("secret"));
        // Queued for the message that confirms the organisation was added to the list.
        prompt.addAnswer(mrOk);
        QTest::mouseClick(org->AddEntButton, Qt::LeftButton);
        QCOMPARE(org->EntGrid->rowCount(), 1);
        // The first organisation added becomes the controller's current one at once, and the
        // caption follows it.
        QCOMPARE(w->controller().MS_CODE, QStringLiteral("31234567"));
        QVERIFY(w->windowTitle().endsWith(QStringLiteral("Підприємство: 31234567 ТОВ Перше")));
        QVERIFY(!startupValues().isNoOrganisation);

        w->closeBackstage(); // no reminder: the TIN is there
        w->ServisStartClick();
        QVERIFY(w->exchange().service().ServV);
        QCOMPARE(prompt.shown().size(), 1); // only the "внесено до переліку" message
        w->ServisStopClick();

        // A second organisation leaves the current one as it is.
        org->EntGridRowChanging(-1);
        QTest::keyClicks(org->ZQ_HTIN, QStringLiteral("11111111"));
        org->ZQ_HNAME->insert(QStringLiteral("ТОВ Друге"));
        prompt.addAnswer(mrOk);
        QTest::mouseClick(org->AddEntButton, Qt::LeftButton);
        QCOMPARE(org->EntGrid->rowCount(), 2);
        // After the second add the grid has two rows, but the current code, the stored name and
        // the caption still name the first organisation.
        QCOMPARE(w->controller().MS_CODE, QStringLiteral("31234567"));
        QCOMPARE(SettingKeys::getString(&w->controller().store(), Key::ZQR_MS_NAME),
                 QStringLiteral("ТОВ Перше"));
        QVERIFY(w->windowTitle().endsWith(QStringLiteral("Підприємство: 31234567 ТОВ Перше")));
    }

    // Answers No, then Yes. The two refused attempts while the service runs ask nothing, so
    // neither answer is used until after ServisStopClick.
    void closeRefusedWhileServiceRunsThenAsked() {
        ScriptedPrompt prompt({mrNo, mrYes});
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        w->show();
        w->ServisStartClick();
        QVERIFY(w->exchange().service().ServV);
        QVERIFY(!w->ServisStart->isEnabled());
        QVERIFY(w->ServisStop->isEnabled());
        // Refused without a question, but not silently: the status bar says
        // why, for a close (Alt+F4, the window's close mark) and for "Вихід".
        const QString why =
            QStringLiteral("Програму не закрито: працює сервіс обміну. Спочатку зупиніть його "
                           "(\"Стоп сервісу обміну\")");
        // close() returns false and no prompt is recorded; only the status bar explains the
        // refusal.
        QVERIFY(!w->close());
        QVERIFY(prompt.shown().isEmpty());
        QCOMPARE(w->statusBar()->currentMessage(), why);
        // Cleared so the next check proves that ExitClick writes the same message again.
        w->statusBar()->clearMessage();
        w->ExitClick();
        QVERIFY(w->isVisible());
        QCOMPARE(w->statusBar()->currentMessage(), why);
        QVERIFY(!w->controller().isAutoClose); // a later close still asks
        w->ServisStopClick();
        QVERIFY(w->ServisStart->isEnabled());
        // The question now appears, and the queued No keeps the window open.
        QVERIFY(!w->close()); // answered No
        QCOMPARE(prompt.shown().size(), 1);
        QCOMPARE(prompt.shown().at(0).html, QStringLiteral("<font size=\"2\">Бажаєте вийти з програми ZQ Office™. ZQ Connect?"));
        QVERIFY(w->close()); // answered Yes
        // A close that goes through stores the current organisation code under MAINCODE in the
        // ZQConnectMainForm section.
        QCOMPARE(m_rig.registry->readString(QStringLiteral("ZQConnectMainForm"), QStringLiteral("MAINCODE")),
                 QStringLiteral("12345678"));
    }

    void exitClosesWithoutQuestionUnlessCritical() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        w->show();
        // The return values are pinned per send: 0 for the first raise, 1 for a second raise, 0
        // when cleared with 0.
        QCOMPARE(sendHostMessage(HostMsg::Critical, 1), 0);
        QCOMPARE(sendHostMessage(HostMsg::Critical, 1), 1);
        // While the critical state is raised, Exit keeps the window visible and gives the reason
        // in the status bar.
        w->ExitClick();
        QVERIFY(w->isVisible());
        QVERIFY(w->statusBar()->currentMessage().startsWith(
            QStringLiteral("Програму не закрито: триває операція")));
        QCOMPARE(sendHostMessage(HostMsg::Critical, 0), 0);
        // Once cleared, Exit closes the window without any question.
        w->ExitClick();
        QVERIFY(!w->isVisible());
        QVERIFY(prompt.shown().isEmpty());
    }

    void hostMessagesReachTheWindow() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        // GetCDatabase answers with the address of the data module's database object, and
        // GetSetupStore with the address of the controller's store, both cast to the host result
        // type.
        QCOMPARE(sendHostMessage(HostMsg::GetCDatabase), reinterpret_cast<HostResult>(&m_rig.dm->CDatabase));
        auto* store = reinterpret_cast<TSystemDescription*>(sendHostMessage(HostMsg::GetSetupStore));
        QCOMPARE(store, &w->controller().store());
        QCOMPARE(GetSetupString(SettingKeys::name(Key::ZQR_MS_CODE)), QStringLiteral("12345678"));
        // HeaderTag fills the request in place through the pointer passed as the third argument.
        // HZIP comes back empty even though it was preset, and HTIN gets the organisation code.
        HeaderTagRequest zip{QStringLiteral("HZIP"), QStringLiteral("x")};
        sendHostMessage(HostMsg::HeaderTag, 0, reinterpret_cast<qintptr>(&zip));
        QVERIFY(zip.value.isEmpty());
        HeaderTagRequest tin{QStringLiteral("HTIN"), QString()};
        sendHostMessage(HostMsg::HeaderTag, 0, reinterpret_cast<qintptr>(&tin));
        QCOMPARE(tin.value, QStringLiteral("12345678"));
        HeaderTagRequest other{QStringLiteral("HOTHER"), QStringLiteral("x")};
        sendHostMessage(HostMsg::HeaderTag, 0, reinterpret_cast<qintptr>(&other));
        QVERIFY(other.value.isEmpty()); // the attribute database is never open
        // Text messages with no text do nothing.
        QCOMPARE(sendHostMessage(HostMsg::Link, 0, 0), 0);
        QCOMPARE(sendHostMessage(HostMsg::OpenDoc, 0, 0), 0);
        // A nonzero second argument with no text still returns 0.
        QCOMPARE(sendHostMessage(HostMsg::OpenDoc, 19002, 0), 0);
        // UpdateBegin and UpdateEnd set and clear the controller's isGetUpdate flag.
        sendHostMessage(HostMsg::UpdateBegin);
        QVERIFY(w->controller().isGetUpdate);
        sendHostMessage(HostMsg::UpdateEnd);
        QVERIFY(!w->controller().isGetUpdate);
    }

    void exceptionTextsShownUnlessViolation() {
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        // Access violations are swallowed; anything else opens the error dialog,
        // answered here by closing it.
        w->ExceptMain(QStringLiteral("Access violation at address 0"));
        // Armed before the second ExceptMain because that call blocks in the error dialog's modal
        // loop. The timer fires inside that loop and closes whatever modal widget is active, so
        // the call returns.
        QTimer::singleShot(200, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        w->ExceptMain(QStringLiteral("lock conflict on no wait transaction"));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init and cleanup
// around each one.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
