// The main window's backstage: the full-window page behind the application
// button with its tab list (settings, database maintenance, message queue).
#include "app/ui/TZQConnectFormMain.h"

#include "base/StartupValues.h"
#include "log/ActivityLog.h"
#include "maintenance/ui/MaintenancePage.h"
#include "portal/ui/QueuePage.h"
#include "settings/ui/SettingsPage.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Builds only the shell: back button, tab list and an empty page stack. It stores the page, list
// and stack in members that the event filter, ensureBackstagePages and backstageTab read.
QWidget* TZQConnectFormMain::buildBackstage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("Backstage"));
    // Escape that no control inside took (a pop-up list or panel closes
    // itself first) closes the backstage, as its back button does.
    page->installEventFilter(this);
    m_backstage = page;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* back = new QToolButton(page);
    back->setObjectName(QStringLiteral("AppButton"));
    back->setText(QStringLiteral("←"));
    // closeBackstage does nothing while an update runs or while the backstage is already closed,
    // so the back button is inert then.
    connect(back, &QToolButton::clicked, this, &TZQConnectFormMain::closeBackstage);
    m_backstageTabs = new QListWidget(page);
    m_backstageTabs->setObjectName(QStringLiteral("BackstageTabs"));
    // Row order has to match the order in which ensureBackstagePages adds pages: 0 settings, 1
    // maintenance, 2 queue. eventFilter opens row 2 for the queue.
    m_backstageTabs->addItems({QStringLiteral("Налагодження"), QStringLiteral("Обслуговування бази даних"),
                               QStringLiteral("Черга повідомлень")});
    m_backstageTabs->setFixedWidth(260);
    m_backstageTabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_backstageTabs->setWordWrap(true); // a long name on two lines, never cut
    left->addWidget(back, 0, Qt::AlignLeft);
    left->addWidget(m_backstageTabs, 1);
    layout->addLayout(left);

    // The pages themselves come later (ensureBackstagePages): building
    // them, the font lists above all, is most of the window's cost.
    m_backstagePages = new QStackedWidget(page);
    layout->addWidget(m_backstagePages, 1);
    // Before the pages exist, a row change is only remembered, and ensureBackstagePages later
    // reads it. After that, RibbonBackstageViewTabChanging may refuse the change. The list is then
    // put back to the shown page with its signals blocked, so the restore does not re-enter this
    // handler.
    connect(m_backstageTabs, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_backstagePagesBuilt) return; // the pages start at the row chosen
        // Row -1 (no selection) and a row already shown are ignored.
        if (row < 0 || row == m_backstagePages->currentIndex()) return;
        if (!RibbonBackstageViewTabChanging(row)) {
            const QSignalBlocker block(m_backstageTabs);
            m_backstageTabs->setCurrentRow(m_backstagePages->currentIndex());
            return;
        }
        m_backstagePages->setCurrentIndex(row);
    });
    // The pages are not built yet, so the handler returns at once. This row is the default tab
    // that ensureBackstagePages will show.
    m_backstageTabs->setCurrentRow(0);
    return page;
}

// Builds the three pages on first need, from an accessor or openBackstage. The flag is set before
// building, so a call that arrives while they are being made returns at once.
void TZQConnectFormMain::ensureBackstagePages() {
    if (m_backstagePagesBuilt) return;
    m_backstagePagesBuilt = true;
    auto* settingsHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(settingsHolder);
    // The flags point into the controller's own fields, so the settings page reads and changes
    // those values directly.
    MainWindowFlags flags;
    flags.isCritical = &m_ctl->isCritical;
    flags.isUpdateStatus = &m_ctl->isUpdateStatus;
    flags.MS_CODE = &m_ctl->MS_CODE;
    flags.CurCertLoad = &m_ctl->CurCertLoad;
    flags.isAutoClose = &m_ctl->isAutoClose;
    m_settingsPage = new SettingsPage(m_ctl->store(), m_registry, m_dm.CDatabase, *m_rw, m_services.site,
                                      &m_prompt, flags, [this](const QString& line) { m_log.AddLog(LogSeverity::Info, line); });
    holderLayout->addWidget(m_settingsPage);
    // The first QTabWidget among the settings page's descendants. It may be null, and
    // openBackstage checks it before use.
    m_settingsTabs = m_settingsPage->findChild<QTabWidget*>();
    connect(m_settingsPage, &SettingsPage::broadcastInterfaceSettings, this,
            &TZQConnectFormMain::BroadcastInterfaceSettings);
    connect(m_settingsPage, &SettingsPage::closeBackstageRequested, this,
            &TZQConnectFormMain::closeBackstage);
    // Only entries that are QWidgets are closed; other objects in the list are skipped.
    connect(m_settingsPage, &SettingsPage::closeDocumentWindowsRequested, this, [this] {
        for (QObject* doc : m_ctl->documentWindows())
            if (auto* w = qobject_cast<QWidget*>(doc)) w->close();
    });
    // A restart request only closes this window; its argument is ignored.
    connect(m_settingsPage, &SettingsPage::restartRequested, this, [this](bool) { close(); });
    connect(m_settingsPage, &SettingsPage::currentOrganisationChanged, this, [this] {
        startupValues().isNoOrganisation = false;
        setWindowTitle(m_ctl->organisationCaption());
    });
    m_backstagePages->addWidget(settingsHolder);

    MaintenancePage::Context maintenance;
    maintenance.dm = &m_dm;
    maintenance.registry = &m_registry;
    maintenance.log = &m_log;
    maintenance.prompt = &m_prompt;
    maintenance.isCritical = &m_ctl->isCritical;
    maintenance.extras = &m_ctl->extras;
    // Passed as a function, so the page gets the window list as it is when it asks, not as it was
    // at build time.
    maintenance.windows = [this] { return m_ctl->documentWindows(); };
    maintenance.defaultAdminPassword = m_services.site.defaultAdminPassword;
    m_maintenancePage = new MaintenancePage(std::move(maintenance));
    // the stored folders, once the window's creation has read them
    if (m_extrasLoaded) m_maintenancePage->loadStoredValues();
    m_backstagePages->addWidget(m_maintenancePage);

    m_queuePage = new QueuePage(m_dm.CDatabase, m_prompt);
    m_backstagePages->addWidget(m_queuePage);
    connect(m_queuePage, &QueuePage::countsChanged, this, [this] { refreshQueueStatus(); });
    // the tab chosen meanwhile
    m_backstagePages->setCurrentIndex(qMax(0, m_backstageTabs->currentRow()));
    // Connected after the first setCurrentIndex, so that switch does not refresh the queue. Every
    // later switch to the queue page does.
    connect(m_backstagePages, &QStackedWidget::currentChanged, this, [this](int) {
        if (m_backstagePages->currentWidget() == m_queuePage) m_queuePage->refresh();
    });
}

// Each accessor builds the pages first, so callers may ask for a page before the backstage has
// ever been shown.
SettingsPage* TZQConnectFormMain::settingsPage() {
    ensureBackstagePages();
    return m_settingsPage;
}

MaintenancePage* TZQConnectFormMain::maintenancePage() {
    ensureBackstagePages();
    return m_maintenancePage;
}

QueuePage* TZQConnectFormMain::queuePage() {
    ensureBackstagePages();
    return m_queuePage;
}

QTabWidget* TZQConnectFormMain::settingsTabs() {
    ensureBackstagePages();
    return m_settingsTabs;
}

// Watches two objects. A click on the refused badge opens the queue tab with the refused messages,
// and a plain Escape on the backstage closes it. All else goes to the base class.
bool TZQConnectFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_refusedBadge && event->type() == QEvent::MouseButtonRelease) {
        // Row 2 is the queue tab. openBackstage builds the pages, so m_queuePage exists for the
        // next line.
        openBackstage(2);
        m_queuePage->showRefused();
        return true;
    }
    if (watched == m_backstage && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape with any modifier falls through unhandled.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            closeBackstage();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TZQConnectFormMain::isBackstageOpen() const {
    // Index 1 of m_pages is the backstage and 0 the main view, as openBackstage and closeBackstage
    // set them.
    return m_pages->currentIndex() == 1;
}

int TZQConnectFormMain::backstageTab() const {
    // Until the pages exist, the list's row is the only record of the chosen tab.
    return m_backstagePagesBuilt ? m_backstagePages->currentIndex() : m_backstageTabs->currentRow();
}

bool TZQConnectFormMain::RibbonBackstageViewTabChanging(int) const {
    // Every tab change is refused while an update runs; the row is not looked at.
    return !m_ctl->isGetUpdate;
}

void TZQConnectFormMain::openBackstage(int tab, int settingsPage) {
    ensureBackstagePages();
    m_ctl->CurCertLoad = -1;
    // The settings page's open hooks run only on the change from closed to open, not when an open
    // backstage just switches tab.
    if (m_settingsPage && !isBackstageOpen()) {
        m_settingsPage->RibbonApplicationMenuClick();
        m_settingsPage->RibbonBackstageViewPopup();
    }
    m_pages->setCurrentIndex(1);
    // While an update runs, the backstage opens on its current tab, because the handler would
    // refuse the change anyway.
    if (!m_ctl->isGetUpdate) m_backstageTabs->setCurrentRow(tab);
    if (settingsPage >= 0 && m_settingsTabs) m_settingsTabs->setCurrentIndex(settingsPage);
}

void TZQConnectFormMain::closeBackstage() {
    // Refused during an update or when already closed, so the close-up hook runs once per opening.
    if (m_ctl->isGetUpdate || !isBackstageOpen()) return;
    m_pages->setCurrentIndex(0);
    if (m_logFollows) {
        // Scrolls the log to its newest line at once when it follows new lines.
        showNewestLogLine();
        // and again once the shown pane has its size back
        QTimer::singleShot(0, this, [this] {
            if (m_logFollows) showNewestLogLine();
        });
    }
    // The settings page's close-up hook runs last, once the main view is back.
    if (m_settingsPage) m_settingsPage->RibbonBackstageViewCloseUp();
}
