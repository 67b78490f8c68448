#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "data/ui/ConnectionEditor.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "settings/ui/SettingsPage.h"
#include "support/FbTestEnv.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"
#include "update/ui/UpDockPanel.h"
#include "widgets/TFlatHTMLHint.h"
#include "widgets/Theme.h"
#include "widgets/WindowFit.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

using SettingKeys::Key;

// The main window's shell: the backstage tabs while an update runs, the log
// pane, the hint object's look and delays.
class TestMainWindowShell : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;
    ScriptedPrompt m_prompt;

    std::unique_ptr<TZQConnectFormMain> makeWindow() {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ Тест"));
            return false;
        };
        auto w =
            std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, m_prompt, services);
        if (!w->create()) return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        Theme::apply(*qApp);
        m_rig.createDatabase();
        m_rig.connect();
    }
    void cleanupTestCase() {
        m_rig.disconnect();
        m_rig.env.reset();
    }

    // The window fits the screen with its frame: before the window manager
    // has framed it, room for a title bar is kept, so a window as large as
    // the screen is made smaller before it is mapped.
    void windowFitsWithItsFrame_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("tooLarge");
        const QMargins assumed = WindowFit::AssumedFrame;
        QTest::newRow("1000x700 on 1000x700, frame not known")
            << QSize(1000, 700) << assumed << QRect(0, 0, 1000, 700) << true;
        QTest::newRow("1000x700 on 1366x768")
            << QSize(1000, 700) << assumed << QRect(0, 0, 1366, 768) << false;
        QTest::newRow("1000x700 on 1024x768")
            << QSize(1000, 700) << assumed << QRect(0, 0, 1024, 768) << false;
        QTest::newRow("just the title bar too tall")
            << QSize(900, 700) << QMargins(0, 20, 0, 0) << QRect(0, 0, 1000, 719) << true;
        QTest::newRow("frame fits exactly")
            << QSize(900, 700) << QMargins(1, 20, 1, 1) << QRect(0, 0, 902, 721) << false;
        QTest::newRow("too wide by the borders")
            << QSize(1000, 600) << QMargins(1, 20, 1, 1) << QRect(0, 0, 1001, 700) << true;
        QTest::newRow("free area below a panel")
            << QSize(950, 650) << assumed << QRect(0, 30, 1000, 670) << true;
    }
    void windowFitsWithItsFrame() {
        QFETCH(QSize, size);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(bool, tooLarge);
        QCOMPARE(WindowFit::tooLarge(size, frame, available), tooLarge);
    }

    // The start builds the window while the database is still being
    // attached: building it needs no connection and shows no window of its
    // own (the floating update panel included); handed the attachment
    // afterwards, the window is created and shown as ever.
    void windowIsBuiltBeforeTheAttachment() {
        QTemporaryDir dir;
        Registry registry(dir.filePath(QStringLiteral("reg.ini")));
        registry.writeString(QString(), QStringLiteral("ZQConnectFileDB"), m_rig.env->connectionString());
        TZQDataBaseModule dm;
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            return false;
        };
        TZQConnectFormMain w(dm, registry, *m_rig.log, m_prompt, services);
        QVERIFY(!dm.CDatabase.connected());
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (const QWidget* window : windows)
            QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
        QVERIFY(w.updatePanel()->isFloating());
        QVERIFY(w.updatePanel()->isHidden());
        QVERIFY(!w.updatePanel()->testAttribute(Qt::WA_WState_Created));

        const ConnectorSite site{dir.path(), QStringLiteral("deploy-default"), false};
        const std::unique_ptr<ConnectorOpening> opening =
            dm.startConnectorOpen(dm.CDatabase, registry, 0, site);
        bool connected = false;
        dm.finishConnectorOpen(*opening, dm.CDatabase, registry, site, ConnectionDialog{}, connected);
        QVERIFY(connected);
        QVERIFY(w.create());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.updatePanel()->isVisible());
    }

    void backstageTabStaysWhileUpdateRuns() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        w->openBackstage(0);
        auto* tabs = w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"));
        QVERIFY(tabs);
        sendHostMessage(HostMsg::UpdateBegin);
        QVERIFY(!w->RibbonBackstageViewTabChanging(1));
        tabs->setCurrentRow(1); // the user clicks "Обслуговування бази даних"
        QCOMPARE(w->backstageTab(), 0);
        QCOMPARE(tabs->currentRow(), 0);
        w->closeBackstage(); // nor can it close
        QVERIFY(w->isBackstageOpen());
        sendHostMessage(HostMsg::UpdateEnd);
        tabs->setCurrentRow(1);
        QCOMPARE(w->backstageTab(), 1);
        w->closeBackstage();
        QVERIFY(!w->isBackstageOpen());
    }

    // Escape closes the backstage from wherever the focus is in it; an
    // update that holds the backstage open holds it against Escape too.
    void escapeClosesTheBackstage() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (int tab : {0, 1}) {
            w->openBackstage(tab);
            QVERIFY(w->isBackstageOpen());
            // a line edit of the settings page, the list of backstage tabs
            QWidget* target =
                tab == 0 ? static_cast<QWidget*>(w->settingsPage()->ServerA->findChild<QLineEdit*>())
                         : static_cast<QWidget*>(w->findChild<QListWidget*>(QStringLiteral("BackstageTabs")));
            QVERIFY(target);
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY2(!w->isBackstageOpen(), qPrintable(QString::number(tab)));
        }
        w->openBackstage(0);
        sendHostMessage(HostMsg::UpdateBegin);
        QTest::keyClick(w->findChild<QListWidget*>(QStringLiteral("BackstageTabs")), Qt::Key_Escape);
        QVERIFY(w->isBackstageOpen());
        sendHostMessage(HostMsg::UpdateEnd);
        // Escape on the work page does nothing to it.
        QTest::keyClick(w->findChild<QListWidget*>(QStringLiteral("BackstageTabs")), Qt::Key_Escape);
        QVERIFY(!w->isBackstageOpen());
        QTest::keyClick(w->LogMemo, Qt::Key_Escape);
        QVERIFY(!w->isBackstageOpen());
    }

    // The backstage's items all start their text at the same distance from
    // the left edge, the selected one as the others, in both looks.
    void backstageItemsShareTheirLeftPadding() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->openBackstage(0);
        auto* tabs = w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"));
        QVERIFY(tabs && tabs->count() >= 3);
        for (bool touch : {false, true}) {
            Theme::setTouchMode(touch);
            QApplication::processEvents();
            const QImage image = tabs->viewport()->grab().toImage();
            QList<int> starts;
            for (int row = 0; row < tabs->count(); ++row) {
                const QRect r = tabs->visualItemRect(tabs->item(row)).intersected(image.rect());
                int first = -1;
                for (int x = r.left(); x <= r.right() && first < 0; ++x)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        if (qGray(image.pixel(x, y)) > 200) { // the white text
                            first = x - r.left();
                            break;
                        }
                QVERIFY2(first > 0, qPrintable(tabs->item(row)->text()));
                starts << first;
            }
            for (int row = 1; row < starts.size(); ++row)
                QVERIFY2(qAbs(starts[row] - starts[0]) <= 1,
                         qPrintable(QStringLiteral("touch %1: text starts at %2 px, selected at %3 px")
                                        .arg(touch)
                                        .arg(starts[row])
                                        .arg(starts[0])));
        }
        Theme::setTouchMode(false);
    }

    // A long line (a portal's answer without a space) wraps at the pane's
    // edge: all of it is read without scrolling sideways; the pane keeps a
    // large number of lines.
    void logPaneWrapsLongLines() {
        auto w = makeWindow();
        QVERIFY(w);
        w->resize(1000, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->LogMemo->maximumBlockCount(), TZQConnectFormMain::LogMemoLineLimit);
        QVERIFY(TZQConnectFormMain::LogMemoLineLimit >= 100000);
        m_rig.log->AddLog(LogSeverity::Info,
                          QStringLiteral("Msg 00000001 Ok: ") + QString(2000, QLatin1Char('x')));
        const QTextBlock line = w->LogMemo->document()->lastBlock();
        QVERIFY2(line.text().contains(QStringLiteral("Msg 00000001 Ok: xxx")), qPrintable(line.text()));
        QTRY_VERIFY(line.layout()->lineCount() > 3);
        QCOMPARE(w->LogMemo->horizontalScrollBar()->maximum(), 0);
    }

    // Lines that arrive while the backstage hides the pane (a pass runs
    // meanwhile) leave it at the newest line; so do new lines and a new
    // layout (touch mode on and off); a user who scrolled away keeps the view.
    void logPaneStaysReadable() {
        auto w = makeWindow();
        QVERIFY(w);
        w->resize(1000, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QScrollBar* v = w->LogMemo->verticalScrollBar();
        const auto answer = [](int n) {
            return QStringLiteral("Msg %1 Ok: <?xml version=\"1.0\"?>").arg(n, 8, 10, QLatin1Char('0')) +
                   QString(600, QLatin1Char('x')) + QStringLiteral("</end>");
        };
        const auto newestInView = [&] {
            QTextCursor end(w->LogMemo->document());
            end.movePosition(QTextCursor::End);
            const QRect shown = w->LogMemo->cursorRect(end);
            return v->value() == v->maximum() && shown.top() >= 0 &&
                   shown.bottom() <= w->LogMemo->viewport()->height() + 1;
        };
        for (int i = 0; i < 60; ++i)
            m_rig.log->AddLog(LogSeverity::Info, answer(i));
        QTRY_VERIFY(v->maximum() > 0);
        QVERIFY(newestInView());

        w->openBackstage(0);
        for (int i = 60; i < 120; ++i)
            m_rig.log->AddLog(LogSeverity::Info, answer(i));
        w->closeBackstage();
        QTest::qWait(50);
        QVERIFY(newestInView());
        for (int i = 120; i < 130; ++i)
            m_rig.log->AddLog(LogSeverity::Info, answer(i));
        QVERIFY(newestInView());
        for (bool touch : {true, false}) {
            w->bTouchClick(touch);
            QTest::qWait(50);
            QVERIFY2(newestInView(), touch ? "touch on" : "touch off");
        }

        // The user scrolls up: new lines and a new layout leave the view there.
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        const int top = v->value();
        QVERIFY(top < v->maximum());
        m_rig.log->AddLog(LogSeverity::Info, answer(130));
        QCOMPARE(v->value(), top);
        // Back at the newest line, the pane follows again.
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        m_rig.log->AddLog(LogSeverity::Info, answer(131));
        QVERIFY(newestInView());
    }

    // The hint object takes its colours from the theme along with the
    // "Документ" font; the application's hint delays are the program's.
    void hintLookAndDelays() {
        auto w = makeWindow();
        QVERIFY(w);
        SettingKeys::add(w->controller().store(), Key::ZQE_FontDoc, QStringLiteral("DejaVu Serif"));
        SettingKeys::add(w->controller().store(), Key::ZQE_FontSizeDoc, QStringLiteral("12"));
        TFlatHTMLHint* hint = w->flatHint();
        QVERIFY(hint);
        hint->setColor(0, Qt::red);
        hint->setColor(1, Qt::green);
        hint->setFontColor(Qt::blue);
        sendHostMessage(HostMsg::ApplyFonts);
        const Theme::Tones tones = Theme::tones();
        QCOMPARE(hint->color(0), tones.background);
        QCOMPARE(hint->color(1), tones.separator);
        QCOMPARE(hint->fontColor(), tones.text);
        QCOMPARE(hint->hintFont().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(hint->hintFont().pointSize(), 12);
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));

        QStyle* style = QApplication::style();
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w.get()),
                 TFlatHTMLHint::HintPause);
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_FallAsleepDelay, nullptr, w.get()),
                 TFlatHTMLHint::HidePause);
        QCOMPARE(TFlatHTMLHint::HintPause, 500);
        QCOMPARE(TFlatHTMLHint::HidePause, 5000);
    }
};

QTEST_MAIN(TestMainWindowShell)
#include "tst_main_window_shell.moc"
