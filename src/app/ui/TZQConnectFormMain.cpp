#include "app/ui/TZQConnectFormMain.h"

#include "app/ProcessSignals.h"
#include "app/ServerInfo.h"
#include "app/StartupSteps.h"
#include "app/VersionGate.h"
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
#include "host/HostLinks.h"
#include "log/ActivityLog.h"
#include "mail/MailSettings.h"
#include "maintenance/ui/MaintenancePage.h"
#include "online/ui/OnlineCommands.h"
#include "portal/ExchangeRuntime.h"
#include "settings/ui/SettingsPage.h"
#include "update/ui/UpDockPanel.h"
#include "widgets/MessageBox.h"
#include "widgets/Splash.h"
#include "widgets/TFlatHTMLHint.h"
#include "widgets/Theme.h"
#include "widgets/WindowFit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSysInfo>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using SettingKeys::Key;

namespace {
const QString kFormStorage = QStringLiteral("ZQConnectMainForm");

QString loginName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    return name;
}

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
    // The online pages hand only web and mail addresses to the link message.
    const auto followWebLink = [](const QString& link) {
        if (decideLink(link).kind == LinkAction::OpenExternal) followLink(link);
    };
    m_online = new OnlineCommands(
        {m_ctl->extras, m_ctl->isTarvoConnect, m_ctl->registry(), m_ctl->store(), followWebLink}, m_prompt,
        m_onlineService, this);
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
}

TZQConnectFormMain::~TZQConnectFormMain() {
    m_log.stopTimer();
    m_log.TimerLogTimer(); // what is still queued reaches the file
    m_exchange.reset();
}

void TZQConnectFormMain::buildUi() {
    // Every widget is made under its final parent: with the application's
    // style sheet, moving a built subtree under another parent restyles all
    // of it again.
    m_pages = new QStackedWidget(this);
    auto* work = new QWidget(m_pages);
    auto* workLayout = new QVBoxLayout(work);
    workLayout->setContentsMargins(0, 0, 0, 0);
    workLayout->setSpacing(0);
    workLayout->addWidget(buildRibbon(work));
    LogMemo = new QPlainTextEdit(work);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setReadOnly(true);
    // A long entry (a portal's answer) wraps at the pane's edge, also
    // inside a word or an address, so that all of it can be read.
    LogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    LogMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
    // a new layout (touch mode, fonts) keeps the newest line in view
    connect(LogMemo->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_logFollows) showNewestLogLine();
    });
    workLayout->addWidget(LogMemo, 1);
    m_pages->addWidget(work);
    m_pages->addWidget(buildBackstage(m_pages));
    setCentralWidget(m_pages);

    buildStatusBar();

    m_updatePanel = new UpDockPanel(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_updatePanel);
    // Hidden first: a dock made floating while not hidden is shown as a
    // window of its own at once.
    m_updatePanel->hide();
    m_updatePanel->setFloating(true);
    resize(1000, 700);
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
    setWindowTitle(program::title() + QStringLiteral(". Версія ") + program::version() +
                   QStringLiteral(" (") + program::date().toString(startup::shortDateFormat()) +
                   QLatin1Char(')'));
    m_ctl->extras = RegistrySettings::readMainFormExtras(m_registry);
    m_extrasLoaded = true;
    if (m_maintenancePage) m_maintenancePage->loadStoredValues();
    restoreGeometry(m_registry.restoreGeometry(kFormStorage));
    return true;
}

void TZQConnectFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_firstShown) return;
    m_firstShown = true;
    // Fitted before the window is mapped, title bar included: a window as
    // tall as the screen would lose its status bar below the screen's edge
    // once the window manager has framed it.
    fitIntoScreen(false);
    // The first show's work runs once the window is on screen.
    QTimer::singleShot(0, this, &TZQConnectFormMain::firstShow);
}

// The screen's free area less 50 pixels for a window that does not fit it
// (`mapped`: also one that reaches past its edge, moved to its corner). Before
// the map the window manager has not framed the window yet: its frame is
// counted as a title bar's room, and the window manager places it.
void TZQConnectFormMain::fitIntoScreen(bool mapped) {
    if (isMaximized()) return;
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
    const QRect frame = frameGeometry();
    const bool pastEdge = mapped && (frame.bottom() > screen.height() || frame.right() > screen.width());
    if (!pastEdge && !WindowFit::tooLarge(size(), WindowFit::frameOf(*this), screen)) return;
    if (mapped) move(10, 10);
    resize(screen.width() - 50, screen.height() - 50);
}

void TZQConnectFormMain::firstShow() {
    const StartupValues& sv = startupValues();
    m_log.AddLog(LogSeverity::Info, QStringLiteral("\rЗавантаження програми"));
    m_ctl->readFirstShowValues(!sv.isNoOrganisation);
    if (!sv.isNoOrganisation) setWindowTitle(m_ctl->organisationCaption());
    m_log.startTimer();

    fitIntoScreen(true);
    refreshQueueStatus();
    m_queueTimer->start();
    StepSplash(QStringLiteral("Завантаження форм"));
    m_serverInfo = serverInformationHtml(m_dm.CDatabase);
    m_serverPicture->setPixmap(
        Theme::icon({"dialog-information"}).pixmap(ServerPictureSize, ServerPictureSize));
    m_serverPicture->setToolTip(m_serverInfo);
    bTouchClick(SettingKeys::getString(&m_ctl->store(), Key::ZQE_TouchMode).toInt() != 0);
    QCoreApplication::processEvents();
    sendHostMessage(HostMsg::ApplyFonts);
    FreeSplash();
    // The notification area's icon follows the window (its registration
    // with the desktop need not hold the window back).
    installTrayIcon();
    m_online->firstShow();
    if (sv.isNoOrganisation) {
        postHostMessage(HostMsg::OpenOrganisations, qintptr(this));
    } else {
        m_updatePanel->UpButton->setEnabled(false);
        m_updateCommand->setEnabled(false);
    }
    if (sv.AutoStartService) ServisStartClick();
    m_firstShowDone = true;
    // The backstage's pages are not needed to show the window: they are
    // built once it is on screen (or at the first opening, if sooner).
    QTimer::singleShot(0, this, &TZQConnectFormMain::ensureBackstagePages);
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

void TZQConnectFormMain::ExceptMain(const QString& message) {
    if (message.toUpper().contains(QLatin1String("VIOLATION"))) return;
    try {
        ShowMessageBox(
            QStringLiteral("<font size=\"2\">Виникла помилка при роботі програми!<br>Детальний опис "
                           "помилки:<br>") +
                message,
            MessageKind::Error, MessageButton::Ok, 0, startupValues().LangNum);
    } catch (...) {
    }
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

void TZQConnectFormMain::TranslationChanged() {
    setWindowTitle(program::title());
}

void TZQConnectFormMain::activateFromOtherCopy() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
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
