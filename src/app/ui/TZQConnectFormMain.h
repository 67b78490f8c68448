#pragma once

#include "app/MainController.h"
#include "data/TZQDataBaseModule.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <functional>
#include <memory>

class ActivityLog;
class ExchangeRuntime;
class MaintenancePage;
class OnlineCommands;
class QAction;
class SettingsPage;
class QDockWidget;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QueuePage;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class Registry;
class TFlatHTMLHint;
class TZQDataBaseModule;
class UpDockPanel;
class UserPrompt;

// The program's main window and host of the suite: the compact ribbon, the
// backstage with the settings and maintenance pages, the status bar with
// the server information, the update panel and the log pane. Decisions live
// in MainController; this class shows them. The ribbon, the status bar and
// the backstage are built in files of their own (TZQConnectFormMainRibbon,
// ...StatusBar, ...Backstage); this file's .cpp holds the window's logic.
class TZQConnectFormMain : public QMainWindow {
    Q_OBJECT
public:
    // Seams to work that other parts of the program provide.
    struct Services {
        // Runs the database update window for the connector database.
        std::function<void(QWidget* parent)> runUpdateWindow;
        // Loads the current organisation into the store; true when the
        // register is empty.
        std::function<bool(TSystemDescription& store)> loadCurrentOrganisation;
        // Where the program lives (the settings page's database field).
        ConnectorSite site;
    };

    TZQConnectFormMain(TZQDataBaseModule& dm, Registry& registry, ActivityLog& log, UserPrompt& prompt,
                       Services services = {}, QWidget* parent = nullptr);
    ~TZQConnectFormMain() override;

    // The creation steps; false when the program must not start
    // (StartAllowed false).
    bool create();

    MainController& controller() { return *m_ctl; }
    ExchangeRuntime& exchange() { return *m_exchange; }
    OnlineCommands& online() { return *m_online; }
    QPlainTextEdit* LogMemo = nullptr;
    QAction* ServisStart = nullptr;
    QAction* ServisStop = nullptr;

    bool isBackstageOpen() const;
    void openBackstage(int tab, int settingsPage = -1);
    void closeBackstage();
    // The backstage tab shown (0 "Налагодження", 1 "Обслуговування бази даних").
    int backstageTab() const;
    // Whether the backstage may change to another tab: not while an update runs.
    bool RibbonBackstageViewTabChanging(int newTab) const;
    // The backstage's pages; asking for one builds them when they are not yet.
    QTabWidget* settingsTabs();

    // Handlers.
    void ServisStartClick();
    void ServisStopClick();
    void ExitClick();
    void ExceptMain(const QString& message);
    void ShowHint(const QString& html);
    void AppIdle();
    void TranslationChanged();
    void ApplyInterfaceSettings();
    void BroadcastInterfaceSettings();
    void bTouchClick(bool checked);
    // The update commands; an error reaches ExceptMain.
    void UpButtonClick();
    void UpFolderButtonClick();
    void UpCancelButtonClick();
    UpDockPanel* updatePanel() const { return m_updatePanel; }
    SettingsPage* settingsPage();
    TFlatHTMLHint* flatHint() const { return FlatHint; }
    MaintenancePage* maintenancePage();
    FbTransaction& readWriteTransaction() { return *m_rw; }
    void activateFromOtherCopy();
    // A termination signal: the pass in flight finishes its row, the service
    // stops, the close-time values are written and the window closes
    // without the question; then the event loop ends with 0.
    void stopOnSignal(int signalNumber);
    bool isStoppingOnSignal() const { return m_stopOnSignal; }
    // Lines the log pane keeps; older ones leave it (the file keeps them all).
    static constexpr int LogMemoLineLimit = 100000;
    // How long the status bar says why the window did not close.
    static constexpr int CloseRefusalShownMs = 10000;
    void TarvoInitLargeButtonClick();

    QString serverInformation() const { return m_serverInfo; }
    // The status bar's picture that carries the server information.
    static constexpr int ServerPictureSize = 18;
    // While the window is visible the status bar's queue counts are read
    // again this often (one grouped count), also with the exchange stopped.
    static constexpr int QueueRefreshMs = 3000;
    QueuePage* queuePage();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // No pop-up list of bars: hidden panels cannot be made visible by hand.
    QMenu* createPopupMenu() override { return nullptr; }

private:
    void buildUi();
    QWidget* buildRibbon(QWidget* parent);
    void buildStatusBar();
    QWidget* buildBackstage(QWidget* parent);
    // The settings, maintenance and queue pages of the backstage, once.
    void ensureBackstagePages();
    void firstShow();
    void fitIntoScreen(bool mapped);
    void updateServiceButtons(bool started);
    void scheduleIdle();
    // "Черга: N" (waiting messages) in the status bar and, while any
    // message was refused, the badge "Відмова: M".
    void refreshQueueStatus();
    void finishOnSignal();
    // A line of the activity log into the pane; the view follows it unless
    // the user scrolled away from the newest line or the left edge.
    void appendLogLine(const QString& line);
    void showNewestLogLine();
    // Says in the status bar why a close or "Вихід" did nothing.
    void showCloseRefusal();

    TZQDataBaseModule& m_dm;
    Registry& m_registry;
    ActivityLog& m_log;
    UserPrompt& m_prompt;
    Services m_services;
    std::unique_ptr<MainController> m_ctl;
    std::unique_ptr<ExchangeRuntime> m_exchange;
    void installTrayIcon();
    std::unique_ptr<FbTransaction> m_rw; // the window's read-write transaction
    SettingsPage* m_settingsPage = nullptr;
    MaintenancePage* m_maintenancePage = nullptr;
    QAction* bTouch = nullptr;
    TFlatHTMLHint* FlatHint = nullptr;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_backstage = nullptr;
    QTabWidget* m_ribbon = nullptr;
    QListWidget* m_backstageTabs = nullptr;
    QStackedWidget* m_backstagePages = nullptr;
    QTabWidget* m_settingsTabs = nullptr;
    bool m_backstagePagesBuilt = false;
    bool m_extrasLoaded = false; // create() has read the maintenance page's stored values
    QLabel* m_serverPicture = nullptr;
    QLabel* m_hintPanel = nullptr;
    UpDockPanel* m_updatePanel = nullptr;
    QAction* m_updateCommand = nullptr;
    QAction* m_updateFromFiles = nullptr;
    QAction* m_onlineService = nullptr;
    OnlineCommands* m_online = nullptr;
    QAction* m_exit = nullptr;
    QString m_serverInfo;
    bool m_firstShown = false;
    QueuePage* m_queuePage = nullptr;
    QLabel* m_queueStatus = nullptr;
    QLabel* m_refusedBadge = nullptr;
    QTimer* m_queueTimer = nullptr;
    bool m_idleQueued = false;
    bool m_firstShowDone = false;
    bool m_stopOnSignal = false;
    bool m_logFollows = true;
};
