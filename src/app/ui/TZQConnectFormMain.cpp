#include "app/ui/TZQConnectFormMain.h"

#include "app/ProcessSignals.h"
#include "app/ServerInfo.h"
#include "app/StartupSteps.h"
#include "app/VersionGate.h"
#include "app/ui/TrayIcon.h"
#include "base/HtmlToText.h"
#include "base/IZQDoc.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/InterfaceFonts.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SettingKeys.h"
#include "data/OrganisationRegister.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbError.h"
#include "dbupdate/ui/TfrmUpdateBase.h"
#include "log/ActivityLog.h"
#include "mail/MailSettings.h"
#include "maintenance/ui/MaintenancePage.h"
#include "online/ui/OnlineCommands.h"
#include "portal/ExchangeRuntime.h"
#include "portal/QueueView.h"
#include "portal/ui/QueuePage.h"
#include "settings/ui/SettingsPage.h"
#include "update/ui/UpDockPanel.h"
#include "widgets/MessageBox.h"
#include "widgets/Splash.h"
#include "widgets/TFlatHTMLHint.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStyle>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using SettingKeys::Key;

namespace {
const QString kFormStorage = QStringLiteral("ZQConnectMainForm");

QString loginName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    return name;
}

// A large button's caption on two lines, as ribbons show them: broken at
// the space that makes the longer line shortest.
QString twoLineCaption(const QString& text) {
    qsizetype best = -1;
    qsizetype bestLength = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i >= 0; i = text.indexOf(QLatin1Char(' '), i + 1)) {
        const qsizetype longer = qMax(i, text.size() - i - 1);
        if (longer < bestLength) {
            bestLength = longer;
            best = i;
        }
    }
    if (best < 0) return text;
    return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

QToolButton* ribbonButton(QAction* action) {
    action->setIconText(twoLineCaption(action->text()));
    auto* b = new QToolButton;
    b->setObjectName(action->objectName() + QStringLiteral("Button"));
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(32, 32));
    b->setAutoRaise(true);
    // The button is as wide as its caption and is never squeezed below it.
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    return b;
}

QGroupBox* ribbonGroup(const QString& title, const QList<QWidget*>& items) {
    auto* group = new QGroupBox(title);
    group->setObjectName(QStringLiteral("RibbonGroup"));
    group->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(4, 4, 4, 4);
    for (QWidget* w : items) row->addWidget(w);
    return group;
}

// The status bar's hint: always one line, cut with an ellipsis where the
// bar is too narrow, so that the permanent panels keep their place.
class StatusHint : public QLabel {
public:
    StatusHint() {
        setObjectName(QStringLiteral("HintPanel"));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setWordWrap(false);
    }
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                              foregroundRole());
    }
};
} // namespace

TZQConnectFormMain::TZQConnectFormMain(TZQDataBaseModule& dm, Registry& registry, ActivityLog& log,
                                       UserPrompt& prompt, Services services, QWidget* parent)
    : QMainWindow(parent), m_dm(dm), m_registry(registry), m_log(log), m_prompt(prompt),
      m_services(std::move(services)) {
    setObjectName(QStringLiteral("TZQConnectFormMain"));
    m_ctl = std::make_unique<MainController>(dm, log, registry, this);
    m_exchange = std::make_unique<ExchangeRuntime>(
        dm.CDatabase, m_ctl->store(),
        [this](LogSeverity severity, const QString& line, const LogFields& fields) {
            m_log.AddLog(severity, line, fields);
        },
        [this](const QString& html) { m_prompt.ask(html, MessageKind::Warning, MessageButton::Ok); });
    m_ctl->setExchange(&m_exchange->service());
    m_rw = std::make_unique<FbTransaction>(dm.CDatabase, FbTransaction::ReadWrite);
    if (!m_services.loadCurrentOrganisation) {
        m_services.loadCurrentOrganisation = [this](TSystemDescription& store) {
            OrganisationRegister reg(*m_rw);
            return reg.LoadCurrentOrganisation(store, m_ctl->MS_CODE);
        };
    }
    if (!m_services.runUpdateWindow) {
        m_services.runUpdateWindow = [this](QWidget* parent) {
            TfrmUpdateBase window(m_prompt, &m_registry, parent);
            window.UDataBase = QStringLiteral("C");
            window.SetLangNum(startupValues().LangNum);
            window.SetDataBase(&m_dm.CDatabase);
            window.InitDoc();
            window.LoadDoc();
            window.exec();
        };
    }
    buildUi();
    m_online = new OnlineCommands(*m_ctl, m_prompt, m_onlineService, this);
    MainWindowFlags flags;
    flags.isCritical = &m_ctl->isCritical;
    flags.isUpdateStatus = &m_ctl->isUpdateStatus;
    flags.MS_CODE = &m_ctl->MS_CODE;
    flags.CurCertLoad = &m_ctl->CurCertLoad;
    flags.isAutoClose = &m_ctl->isAutoClose;
    m_settingsPage =
        new SettingsPage(m_ctl->store(), registry, dm.CDatabase, *m_rw, m_services.site, &prompt, flags,
                         [this](const QString& line) { m_log.AddLog(LogSeverity::Info, line); });
    setSettingsPage(m_settingsPage);
    connect(m_settingsPage, &SettingsPage::broadcastInterfaceSettings, this,
            &TZQConnectFormMain::BroadcastInterfaceSettings);
    connect(m_settingsPage, &SettingsPage::closeBackstageRequested, this, &TZQConnectFormMain::closeBackstage);
    connect(m_settingsPage, &SettingsPage::closeDocumentWindowsRequested, this, [this] {
        for (QObject* doc : m_ctl->documentWindows())
            if (auto* w = qobject_cast<QWidget*>(doc)) w->close();
    });
    connect(m_settingsPage, &SettingsPage::restartRequested, this, [this](bool) { close(); });
    connect(m_settingsPage, &SettingsPage::currentOrganisationChanged, this, [this] {
        startupValues().isNoOrganisation = false;
        setWindowTitle(m_ctl->organisationCaption());
    });

    MainController::UiHooks hooks;
    hooks.closeBackstage = [this] { closeBackstage(); };
    hooks.openOrganisationPage = [this] { openBackstage(0, 1); };
    hooks.activateMergedTab = [this] {
        if (m_ribbon->count() > 2) m_ribbon->setCurrentIndex(2);
    };
    hooks.showDocument = [this](QObject* window, bool modal) {
        auto* w = qobject_cast<QWidget*>(window);
        if (!w) return;
        w->setParent(this, Qt::Window);
        if (modal) {
            w->setWindowModality(Qt::ApplicationModal);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        } else {
            w->show();
        }
    };
    hooks.bringToFront = [](QObject* window) {
        if (auto* w = qobject_cast<QWidget*>(window)) {
            if (w->isMinimized()) w->showNormal();
            w->show();
            w->raise();
            w->activateWindow();
            w->setFocus();
        }
    };
    hooks.runUpdateCommand = [this] { UpButtonClick(); };
    hooks.applyFonts = [this] { ApplyInterfaceSettings(); };
    hooks.saveInterfaceSettings = [this] {
        RegistrySettings::saveInterfaceSettings(m_registry, m_ctl->store());
        m_registry.sync();
        BroadcastInterfaceSettings();
    };
    hooks.showNews = [this] { m_online->showNews(); };
    m_ctl->setUiHooks(std::move(hooks));
    m_ctl->setPrompt(&m_prompt);
    if (!m_services.site.programFolder.isEmpty()) m_ctl->setProgramFolder(m_services.site.programFolder);
    m_ctl->setUpdatePanel(m_updatePanel);
    m_updatePanel->setCloseQuery([this] { return m_ctl->UpDockPanelCloseQuery(); });
    connect(m_updatePanel, &UpDockPanel::startClicked, this, &TZQConnectFormMain::UpButtonClick);
    connect(m_updatePanel, &UpDockPanel::cancelClicked, this, &TZQConnectFormMain::UpCancelButtonClick);
    connect(m_updateCommand, &QAction::triggered, this, &TZQConnectFormMain::UpButtonClick);
    connect(m_updateFromFiles, &QAction::triggered, this, &TZQConnectFormMain::UpFolderButtonClick);

    connect(&m_log, &ActivityLog::memoLine, this, &TZQConnectFormMain::appendLogLine);
    ExchangeService& service = m_exchange->service();
    connect(&service, &ExchangeService::serviceStateChanged, this, &TZQConnectFormMain::updateServiceButtons);
    connect(&service, &ExchangeService::idleWanted, this, &TZQConnectFormMain::scheduleIdle);
    connect(&service, &ExchangeService::passFinished, this, &TZQConnectFormMain::refreshQueueStatus);
    installTrayIcon();
}

// The notification area's icon, where the desktop has one; elsewhere nothing changes.
void TZQConnectFormMain::installTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    TrayIcon::Hooks hooks;
    hooks.count = [this]() -> std::optional<QueueView::Counts> {
        if (!m_dm.CDatabase.connected()) return std::nullopt;
        try {
            return QueueView::stateCounts(m_dm.CDatabase); // the tray shows no age
        } catch (const FbError&) {
            return std::nullopt;
        }
    };
    hooks.showWindow = [this] {
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
    };
    hooks.start = [this] { ServisStartClick(); };
    hooks.stop = [this] { ServisStopClick(); };
    new TrayIcon(m_exchange->service(), std::move(hooks), this);
}

void TZQConnectFormMain::refreshQueueStatus() {
    if (!m_queueStatus || !m_dm.CDatabase.connected()) return;
    try {
        const QueueView::Counts counts = QueueView::stateCounts(m_dm.CDatabase);
        m_queueStatus->setText(QStringLiteral("Черга: %1").arg(counts.waiting()));
        m_queueStatus->setToolTip(QStringLiteral("Повідомлень, що чекають відправлення"));
        const int refused = counts.refused();
        m_refusedBadge->setText(QStringLiteral("Відмова: %1").arg(refused));
        m_refusedBadge->setToolTip(
            QStringLiteral("Повідомлень, у доставці яких відмовлено: %1 (див. \"Черга повідомлень\")").arg(refused));
        m_refusedBadge->setVisible(refused > 0);
    } catch (const FbError&) {
        m_queueStatus->setText(QStringLiteral("Черга: ?"));
        m_refusedBadge->setVisible(false);
    }
}

TZQConnectFormMain::~TZQConnectFormMain() {
    m_log.stopTimer();
    m_log.TimerLogTimer(); // what is still queued reaches the file
    m_exchange.reset();
}

void TZQConnectFormMain::buildUi() {
    m_pages = new QStackedWidget;
    auto* work = new QWidget;
    auto* workLayout = new QVBoxLayout(work);
    workLayout->setContentsMargins(0, 0, 0, 0);
    workLayout->setSpacing(0);
    workLayout->addWidget(buildRibbon());
    LogMemo = new QPlainTextEdit;
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setReadOnly(true);
    // One entry per line, long answers scroll sideways.
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LogMemo->setMaximumBlockCount(LogMemoLineLimit);
    // Only the user's own scrolling (bar, wheel, keys on the bar) decides
    // whether the pane follows the newest line at the left edge.
    for (QScrollBar* bar : {LogMemo->horizontalScrollBar(), LogMemo->verticalScrollBar()}) {
        connect(bar, &QAbstractSlider::actionTriggered, this, [this](int) {
            const QScrollBar* h = LogMemo->horizontalScrollBar();
            const QScrollBar* v = LogMemo->verticalScrollBar();
            m_logFollows = h->sliderPosition() <= h->minimum() && v->sliderPosition() >= v->maximum();
        });
    }
    workLayout->addWidget(LogMemo, 1);
    m_pages->addWidget(work);
    m_pages->addWidget(buildBackstage());
    setCentralWidget(m_pages);

    m_serverPicture = new QLabel;
    m_serverPicture->setPixmap(Theme::icon({"dialog-information"}).pixmap(18, 18));
    m_hintPanel = new StatusHint;
    statusBar()->addWidget(m_hintPanel, 1);
    m_queueStatus = new QLabel;
    m_queueStatus->setObjectName(QStringLiteral("QueueStatus"));
    // its colours come from the style sheet: light text on a light badge
    m_refusedBadge = new QLabel;
    m_refusedBadge->setObjectName(QStringLiteral("RefusedBadge"));
    m_refusedBadge->setVisible(false);
    statusBar()->addPermanentWidget(m_refusedBadge);
    statusBar()->addPermanentWidget(m_queueStatus);
    m_queueTimer = new QTimer(this);
    m_queueTimer->setInterval(QueueRefreshMs);
    connect(m_queueTimer, &QTimer::timeout, this, [this] {
        // a pass refreshes at its end; a hidden window needs no counts
        if (!isVisible() || isMinimized() || m_exchange->service().isMailAuto || m_ctl->isCritical) return;
        refreshQueueStatus();
    });
    statusBar()->addPermanentWidget(m_serverPicture);

    m_updatePanel = new UpDockPanel(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_updatePanel);
    m_updatePanel->setFloating(true);
    m_updatePanel->hide();
    resize(1000, 700);
}

QWidget* TZQConnectFormMain::buildRibbon() {
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* appButton = new QToolButton;
    appButton->setObjectName(QStringLiteral("AppButton"));
    appButton->setText(QStringLiteral("Файл"));
    connect(appButton, &QToolButton::clicked, this, [this] { openBackstage(0); });

    m_exit = new QAction(QStringLiteral("Вихід"), this);
    m_exit->setObjectName(QStringLiteral("Exit"));
    m_exit->setToolTip(QStringLiteral("Вихід з програми"));
    connect(m_exit, &QAction::triggered, this, &TZQConnectFormMain::ExitClick);
    m_exit->setIcon(Theme::icon({"application-exit"}));
    auto* quickExit = new QToolButton;
    quickExit->setDefaultAction(m_exit);
    quickExit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    ServisStart = new QAction(Theme::icon({"media-playback-start"}), QStringLiteral("Старт сервісу обміну"), this);
    ServisStart->setObjectName(QStringLiteral("ServisStart"));
    ServisStart->setToolTip(QStringLiteral("Старт сервісу відправлення та отримання повідомлень"));
    ServisStop = new QAction(Theme::icon({"media-playback-stop"}), QStringLiteral("Стоп сервісу обміну"), this);
    ServisStop->setObjectName(QStringLiteral("ServisStop"));
    ServisStop->setToolTip(QStringLiteral("Стоп сервісу відправлення та отримання повідомлень"));
    ServisStop->setEnabled(false);
    connect(ServisStart, &QAction::triggered, this, &TZQConnectFormMain::ServisStartClick);
    connect(ServisStop, &QAction::triggered, this, &TZQConnectFormMain::ServisStopClick);

    m_updateCommand = new QAction(QStringLiteral("Поновлення ZQ Office™. ZQ Connect"), this);
    m_updateFromFiles = new QAction(QStringLiteral("Поновлення ZQ Office™. ZQ Connect з файлів"), this);
    m_updateCommand->setObjectName(QStringLiteral("UpdateLargeButton"));
    m_updateFromFiles->setObjectName(QStringLiteral("UpFolderButton"));
    m_updateCommand->setIcon(Theme::icon({"system-software-update"}));
    m_updateFromFiles->setIcon(Theme::icon({"document-open"}));
    m_onlineService = new QAction(Theme::icon({"network-connect", "network-transmit-receive"}),
                                  QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"), this);
    m_onlineService->setEnabled(false);
    bTouch = new QAction(Theme::icon({"input-touchscreen", "input-tablet", "input-touchpad"}),
                         QStringLiteral("Режим дотика"), this);
    bTouch->setObjectName(QStringLiteral("bTouch"));
    bTouch->setCheckable(true);
    connect(bTouch, &QAction::toggled, this, &TZQConnectFormMain::bTouchClick);

    m_ribbon = new QTabWidget;
    m_ribbon->setObjectName(QStringLiteral("Ribbon"));
    m_ribbon->setDocumentMode(true);
    auto* home = new QWidget;
    auto* homeLayout = new QHBoxLayout(home);
    homeLayout->addWidget(ribbonGroup(QStringLiteral("Сервіс"), {ribbonButton(ServisStart), ribbonButton(ServisStop)}));
    homeLayout->addStretch();
    auto* extra = new QWidget;
    auto* extraLayout = new QHBoxLayout(extra);
    extraLayout->addWidget(ribbonGroup(QStringLiteral("Поновлення"),
                                       {ribbonButton(m_updateCommand), ribbonButton(m_updateFromFiles)}));
    extraLayout->addWidget(ribbonGroup(QStringLiteral("Сервіс WWW"), {ribbonButton(m_onlineService)}));
    extraLayout->addWidget(ribbonGroup(QStringLiteral("Вигляд"), {ribbonButton(bTouch)}));
    extraLayout->addStretch();
    m_ribbon->addTab(home, QStringLiteral("Головна"));
    m_ribbon->addTab(extra, QStringLiteral("Додатково"));
    m_ribbon->setCurrentIndex(0);
    m_ribbon->setCornerWidget(quickExit, Qt::TopRightCorner);

    layout->addWidget(appButton, 0, Qt::AlignTop);
    layout->addWidget(m_ribbon, 1);
    return bar;
}

QWidget* TZQConnectFormMain::buildBackstage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Backstage"));
    // Escape that no control inside took (a pop-up list or panel closes
    // itself first) closes the backstage, as its back button does.
    page->installEventFilter(this);
    m_backstage = page;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("AppButton"));
    back->setText(QStringLiteral("←"));
    connect(back, &QToolButton::clicked, this, &TZQConnectFormMain::closeBackstage);
    m_backstageTabs = new QListWidget;
    m_backstageTabs->setObjectName(QStringLiteral("BackstageTabs"));
    m_backstageTabs->addItems({QStringLiteral("Налагодження"), QStringLiteral("Обслуговування бази даних")});
    m_backstageTabs->setFixedWidth(260);
    m_backstageTabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left->addWidget(back, 0, Qt::AlignLeft);
    left->addWidget(m_backstageTabs, 1);
    layout->addLayout(left);

    m_backstagePages = new QStackedWidget;
    m_settingsHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(m_settingsHolder);
    m_settingsTabs = new QTabWidget;
    for (const char* name : {"Загальні", "Підприємство", "Інтерфейс", "Пошта", "Proxy"})
        m_settingsTabs->addTab(new QWidget, QString::fromUtf8(name));
    holderLayout->addWidget(m_settingsTabs);
    m_backstagePages->addWidget(m_settingsHolder);
    MaintenancePage::Context maintenance;
    maintenance.dm = &m_dm;
    maintenance.registry = &m_registry;
    maintenance.log = &m_log;
    maintenance.prompt = &m_prompt;
    maintenance.isCritical = &m_ctl->isCritical;
    maintenance.extras = &m_ctl->extras;
    maintenance.windows = [this] { return m_ctl->documentWindows(); };
    maintenance.defaultAdminPassword = m_services.site.defaultAdminPassword;
    m_maintenancePage = new MaintenancePage(std::move(maintenance));
    m_backstagePages->addWidget(m_maintenancePage);
    layout->addWidget(m_backstagePages, 1);
    m_queuePage = new QueuePage(m_dm.CDatabase, m_prompt);
    m_backstageTabs->addItem(QStringLiteral("Черга повідомлень"));
    m_backstagePages->addWidget(m_queuePage);
    connect(m_queuePage, &QueuePage::countsChanged, this, [this] { refreshQueueStatus(); });
    connect(m_backstagePages, &QStackedWidget::currentChanged, this, [this](int) {
        if (m_backstagePages->currentWidget() == m_queuePage) m_queuePage->refresh();
    });

    connect(m_backstageTabs, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row == m_backstagePages->currentIndex()) return;
        if (!RibbonBackstageViewTabChanging(row)) {
            const QSignalBlocker block(m_backstageTabs);
            m_backstageTabs->setCurrentRow(m_backstagePages->currentIndex());
            return;
        }
        m_backstagePages->setCurrentIndex(row);
    });
    m_backstageTabs->setCurrentRow(0);
    return page;
}

bool TZQConnectFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_backstage && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            closeBackstage();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TZQConnectFormMain::setSettingsPage(QWidget* page) {
    auto* layout = m_settingsHolder->layout();
    layout->removeWidget(m_settingsTabs);
    m_settingsTabs->deleteLater();
    m_settingsTabs = page->findChild<QTabWidget*>();
    layout->addWidget(page);
}

bool TZQConnectFormMain::isBackstageOpen() const { return m_pages->currentIndex() == 1; }

int TZQConnectFormMain::backstageTab() const { return m_backstagePages->currentIndex(); }

bool TZQConnectFormMain::RibbonBackstageViewTabChanging(int) const { return !m_ctl->isGetUpdate; }

void TZQConnectFormMain::openBackstage(int tab, int settingsPage) {
    m_ctl->CurCertLoad = -1;
    if (m_settingsPage && !isBackstageOpen()) {
        m_settingsPage->RibbonApplicationMenuClick();
        m_settingsPage->RibbonBackstageViewPopup();
    }
    m_pages->setCurrentIndex(1);
    if (!m_ctl->isGetUpdate) m_backstageTabs->setCurrentRow(tab);
    if (settingsPage >= 0 && m_settingsTabs) m_settingsTabs->setCurrentIndex(settingsPage);
}

void TZQConnectFormMain::appendLogLine(const QString& line) {
    LogMemo->appendPlainText(line);
    if (m_logFollows) showNewestLogLine();
}

void TZQConnectFormMain::showNewestLogLine() {
    // A pane that is hidden or laid out anew (the backstage over it) moves
    // its view by itself; the start of the newest line is what to read.
    QScrollBar* h = LogMemo->horizontalScrollBar();
    QScrollBar* v = LogMemo->verticalScrollBar();
    h->setValue(h->minimum());
    v->setValue(v->maximum());
}

void TZQConnectFormMain::closeBackstage() {
    if (m_ctl->isGetUpdate || !isBackstageOpen()) return;
    m_pages->setCurrentIndex(0);
    if (m_logFollows) {
        showNewestLogLine();
        // and again once the shown pane has its size back
        QTimer::singleShot(0, this, [this] {
            if (m_logFollows) showNewestLogLine();
        });
    }
    if (m_settingsPage) m_settingsPage->RibbonBackstageViewCloseUp();
}

bool TZQConnectFormMain::create() {
    StartupValues& sv = startupValues();
    sv.StartAllowed = true;
    FlatHint = new TFlatHTMLHint(this);
    FlatHint->setHintWidth(300);
    connect(FlatHint, &TFlatHTMLHint::hintChanged, this,
            [this](QWidget*, const QString& html) { ShowHint(html); });

    startup::createDataFolders();
    StepSplash(QStringLiteral("Ініціалізація довідників"));
    setWindowTitle(program::title());
    startup::applyProcessFormats();
    m_ctl->storeWorkstationValues(QSysInfo::machineHostName(), loginName(), sv.LangNum);

    VersionGateHooks gate;
    gate.hideSplash = [] { HideSplash(); };
    gate.reshowSplash = [] { ReshowSplash(); };
    if (m_services.runUpdateWindow) gate.runUpdateWindow = [this] { m_services.runUpdateWindow(this); };
    if (!runVersionGate(m_dm, m_prompt, gate)) {
        sv.StartAllowed = false;
        return false;
    }

    ReshowSplash();
    StepSplash(QStringLiteral("Ініціалізація ключової системи"));
    sv.SignLibReady = false;
    RegistrySettings::loadInterfaceFonts(m_registry, m_ctl->store());
    sv.isNoOrganisation =
        m_services.loadCurrentOrganisation ? m_services.loadCurrentOrganisation(m_ctl->store()) : true;
    m_ctl->MS_CODE = SettingKeys::getString(&m_ctl->store(), Key::ZQR_MS_CODE);
    // the current organisation's mail settings, kept from earlier runs
    MailSettingsStore::loadIntoStore(m_registry, m_ctl->store(), m_ctl->MS_CODE);
    setWindowTitle(program::title() + QStringLiteral(". Версія ") + program::version() + QStringLiteral(" (") +
                   program::date().toString(startup::shortDateFormat()) + QLatin1Char(')'));
    m_ctl->extras = RegistrySettings::readMainFormExtras(m_registry);
    m_maintenancePage->loadStoredValues();
    restoreGeometry(m_registry.restoreGeometry(kFormStorage));
    return true;
}

void TZQConnectFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_firstShown) return;
    m_firstShown = true;
    // The first show's work runs once the window is on screen.
    QTimer::singleShot(0, this, &TZQConnectFormMain::firstShow);
}

void TZQConnectFormMain::firstShow() {
    const StartupValues& sv = startupValues();
    m_log.AddLog(LogSeverity::Info, QStringLiteral("\rЗавантаження програми"));
    m_ctl->readFirstShowValues(!sv.isNoOrganisation);
    if (!sv.isNoOrganisation) setWindowTitle(m_ctl->organisationCaption());
    m_log.startTimer();

    if (!isMaximized()) {
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
        const QRect frame = frameGeometry();
        if (frame.bottom() > screen.height() || frame.right() > screen.width()) {
            move(10, 10);
            resize(screen.width() - 50, screen.height() - 50);
        }
    }
    refreshQueueStatus();
    m_queueTimer->start();
    StepSplash(QStringLiteral("Завантаження форм"));
    m_serverInfo = serverInformationHtml(m_dm.CDatabase);
    m_serverPicture->setToolTip(m_serverInfo);
    bTouchClick(SettingKeys::getString(&m_ctl->store(), Key::ZQE_TouchMode).toInt() != 0);
    QCoreApplication::processEvents();
    sendHostMessage(HostMsg::ApplyFonts);
    FreeSplash();
    m_online->firstShow();
    if (sv.isNoOrganisation) {
        postHostMessage(HostMsg::OpenOrganisations, qintptr(this));
    } else {
        m_updatePanel->UpButton->setEnabled(false);
        m_updateCommand->setEnabled(false);
    }
    if (sv.AutoStartService) ServisStartClick();
    m_firstShowDone = true;
}

void TZQConnectFormMain::closeEvent(QCloseEvent* event) {
    if (m_ctl->isAllClose) {
        event->accept();
        return;
    }
    if (!m_ctl->closeAllowed(m_prompt)) {
        event->ignore();
        showCloseRefusal();
        return;
    }
    m_registry.saveGeometry(kFormStorage, saveGeometry());
    m_ctl->acceptClose();
    event->accept();
}

void TZQConnectFormMain::stopOnSignal(int signalNumber) {
    if (!m_stopOnSignal) {
        m_stopOnSignal = true;
        m_log.AddLog(LogSeverity::Notice,
                     QStringLiteral("Завершення роботи за сигналом ") + ProcessSignals::name(signalNumber));
    }
    m_exchange->service().requestAbort();
    finishOnSignal();
}

void TZQConnectFormMain::finishOnSignal() {
    // Work on the call stack ends first: a pass between its rows, an update
    // or a critical operation; a dialog waiting for an answer is closed (a
    // question closed so counts as No). The values read by the first show
    // must be in the store before the close writes them back.
    const ExchangeService& service = m_exchange->service();
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) modal->close();
    if (modal || !m_firstShowDone || service.isMailAuto || m_ctl->isGetUpdate || m_ctl->isCritical) {
        QTimer::singleShot(100, this, &TZQConnectFormMain::finishOnSignal);
        return;
    }
    if (service.ServV) ServisStopClick();
    if (!m_ctl->isAllClose) {
        m_registry.saveGeometry(kFormStorage, saveGeometry());
        m_ctl->acceptClose();
    }
    close();
    m_log.TimerLogTimer();
    QCoreApplication::exit(0);
}

void TZQConnectFormMain::ExitClick() {
    const bool wasAutoClose = m_ctl->isAutoClose;
    if (!m_ctl->exitRequested()) {
        showCloseRefusal();
        return;
    }
    // A refused exit must not take the question away from a later close.
    if (!close()) m_ctl->isAutoClose = wasAutoClose;
}

void TZQConnectFormMain::showCloseRefusal() {
    const QString reason = m_ctl->closeRefusedReason();
    if (!reason.isEmpty()) statusBar()->showMessage(reason, CloseRefusalShownMs);
}

void TZQConnectFormMain::ServisStartClick() { m_exchange->service().ServisStartClick(); }

void TZQConnectFormMain::ServisStopClick() { m_exchange->service().ServisStopClick(); }

void TZQConnectFormMain::updateServiceButtons(bool started) {
    ServisStart->setEnabled(!started);
    ServisStop->setEnabled(started);
}

void TZQConnectFormMain::ExceptMain(const QString& message) {
    if (message.toUpper().contains(QLatin1String("VIOLATION"))) return;
    try {
        ShowMessageBox(QStringLiteral("<font size=\"2\">Виникла помилка при роботі програми!<br>Детальний опис "
                                      "помилки:<br>") +
                           message,
                       MessageKind::Error, MessageButton::Ok, 0, startupValues().LangNum);
    } catch (...) {
    }
}

void TZQConnectFormMain::ShowHint(const QString& html) {
    QString text = html;
    text.replace(QStringLiteral("<br>"), QStringLiteral(", "), Qt::CaseInsensitive);
    // The bar keeps one line: what the tag rule turns into line breaks
    // (a rule under a heading) is joined as well.
    text = HtmlToText(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(", "));
    text.replace(QLatin1Char('\n'), QStringLiteral(", "));
    text.replace(QLatin1Char('\r'), QStringLiteral(", "));
    m_hintPanel->setText(text);
}

void TZQConnectFormMain::scheduleIdle() {
    if (m_idleQueued) return;
    m_idleQueued = true;
    // Qt has no idle event: a zero timer runs when the queue is empty.
    QTimer::singleShot(0, this, &TZQConnectFormMain::AppIdle);
}

void TZQConnectFormMain::AppIdle() {
    m_idleQueued = false;
    try {
        m_ctl->AppIdle();
    } catch (const std::exception& e) {
        ExceptMain(QString::fromUtf8(e.what()));
    }
}

void TZQConnectFormMain::UpButtonClick() {
    try {
        m_ctl->UpButtonClick();
    } catch (const std::exception& e) {
        ExceptMain(QString::fromUtf8(e.what()));
    }
}

void TZQConnectFormMain::UpFolderButtonClick() {
    try {
        m_ctl->UpFolderButtonClick();
    } catch (const std::exception& e) {
        ExceptMain(QString::fromUtf8(e.what()));
    }
}

void TZQConnectFormMain::UpCancelButtonClick() { m_ctl->UpCancelButtonClick(); }

void TZQConnectFormMain::TranslationChanged() { setWindowTitle(program::title()); }

void TZQConnectFormMain::activateFromOtherCopy() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TZQConnectFormMain::TarvoInitLargeButtonClick() { m_online->TarvoInitLargeButtonClick(); }

void TZQConnectFormMain::bTouchClick(bool checked) {
    Theme::setTouchMode(checked);
    const QSignalBlocker block(bTouch);
    bTouch->setChecked(checked);
}

void TZQConnectFormMain::ApplyInterfaceSettings() {
    const InterfaceFonts fonts = InterfaceFonts::fromStore(m_ctl->store());
    auto font = [](const InterfaceFonts::Row& row) {
        QFont f(row.family);
        f.setPointSize(row.pointSize > 0 ? row.pointSize : 9);
        return f;
    };
    const Theme::Tones tones = Theme::tones();
    if (FlatHint) {
        FlatHint->setHintFont(font(fonts.document));
        FlatHint->setFontColor(tones.text);
        FlatHint->setColor(1, tones.separator);
        FlatHint->setColor(0, tones.background);
    }
    // The ribbon, menus, screen tips, status bar and log pane take their
    // fonts from the style sheet, where touch mode cannot override them.
    Theme::SheetFonts sheetFonts;
    sheetFonts.interfaceFamily = fonts.interfaceRow.family;
    sheetFonts.interfaceSize = fonts.interfaceRow.pointSize > 0 ? fonts.interfaceRow.pointSize : 9;
    sheetFonts.documentFamily = fonts.document.family;
    sheetFonts.documentSize = fonts.document.pointSize > 0 ? fonts.document.pointSize : 9;
    Theme::setSheetFonts(sheetFonts);
    bTouchClick(fonts.touchMode);
    m_ribbon->setFont(font(fonts.interfaceRow));
    statusBar()->setFont(font(fonts.interfaceRow));
    m_backstageTabs->setFont(font(fonts.list));
    m_updatePanel->setFont(font(fonts.document));
    LogMemo->setFont(font(fonts.document));
    QPalette logPalette = LogMemo->palette();
    logPalette.setColor(QPalette::Text, tones.text);
    LogMemo->setPalette(logPalette);
}

void TZQConnectFormMain::BroadcastInterfaceSettings() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        // Other windows have no handler for the message and ignore it.
        if (*it == this) ApplyInterfaceSettings();
    }
}
