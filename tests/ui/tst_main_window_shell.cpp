#include <QtTest>

#include "app/ActivityLog.h"
#include "app/HostMessages.h"
#include "app/StartupValues.h"
#include "app/ui/TFlatHTMLHint.h"
#include "app/ui/TZQConnectFormMain.h"
#include "app/ui/Theme.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>

using SettingKeys::Key;

// The main window's shell: the backstage tabs while an update runs, the log
// pane, the hint object's look and delays.
class TestMainWindowShell : public QObject {
    Q_OBJECT

    std::unique_ptr<FbTestEnv> m_env;
    std::unique_ptr<TZQDataBaseModule> m_dm;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ActivityLog> m_log;
    ScriptedPrompt m_prompt;

    std::unique_ptr<TZQConnectFormMain> makeWindow() {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ Тест"));
            return false;
        };
        auto w = std::make_unique<TZQConnectFormMain>(*m_dm, *m_registry, *m_log, m_prompt, services);
        if (!w->create()) return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        Theme::apply(*qApp);
        m_env = std::make_unique<FbTestEnv>(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        {
            FbTransaction tr(m_env->db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',1,2)"));
            tr.commit();
        }
        m_env->db().close();
        m_dm = std::make_unique<TZQDataBaseModule>();
        m_dm->CDatabase.setDatabaseName(m_env->connectionString());
        m_dm->CDatabase.setParams(FbTestEnv::sysdbaParams());
        m_dm->CDatabase.open();
        m_dir = std::make_unique<QTemporaryDir>();
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        m_log = std::make_unique<ActivityLog>();
        m_log->setFolder(m_dir->path());
    }
    void cleanupTestCase() {
        m_log.reset();
        m_dm.reset();
        m_env.reset();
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

    // Long lines scroll sideways instead of wrapping; the pane keeps a large
    // number of lines.
    void logPaneDoesNotWrap() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QCOMPARE(w->LogMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(w->LogMemo->maximumBlockCount(), TZQConnectFormMain::LogMemoLineLimit);
        QVERIFY(TZQConnectFormMain::LogMemoLineLimit >= 100000);
        m_log->AddLog(QStringLiteral("Msg 00000001 Ok: ") + QString(2000, QLatin1Char('x')));
        QCOMPARE(w->LogMemo->document()->blockCount(), 1);
        QTRY_VERIFY(w->LogMemo->horizontalScrollBar()->maximum() > 0);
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
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w.get()), TFlatHTMLHint::HintPause);
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_FallAsleepDelay, nullptr, w.get()), TFlatHTMLHint::HidePause);
        QCOMPARE(TFlatHTMLHint::HintPause, 500);
        QCOMPARE(TFlatHTMLHint::HidePause, 5000);
    }
};

QTEST_MAIN(TestMainWindowShell)
#include "tst_main_window_shell.moc"
