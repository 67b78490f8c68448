/*
 * Builds the maintenance backstage page (description, four radio items, backup folder edit,
 * read-only restore file edit, protocol pane, start button) and runs one maintenance operation
 * from it. The two edits copy every text change into the shared extras, and loadStoredValues
 * pushes those stored values back into the edits. applyEnablingRule re-derives which controls are
 * live after each change of item, restore file or run. StartButtonClick gathers credentials and
 * deployment settings, routes protocol lines and log entries from DatabaseMaintenance into this
 * page, and hands the selected item to MaintenanceRun, whose start returns only when the run is
 * over.
 */
#include "maintenance/ui/MaintenancePage.h"

#include "base/UserPrompt.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "data/DatabaseNames.h"
#include "data/TZQDataBaseModule.h"
#include "log/ActivityLog.h"
#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceNames.h"
#include "maintenance/MaintenanceRun.h"
#include "widgets/FileDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The edit takes all spare width (stretch 1) while the button keeps its own size; the returned row
// is owned by whichever layout it is added to.
QHBoxLayout* editRow(QLineEdit* edit, QToolButton* button) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
}
} // namespace

MaintenancePage::MaintenancePage(Context context, QWidget* parent) : QWidget(parent), m_ctx(std::move(context)) {
    setObjectName(QStringLiteral("RibbonBackstageViewBackUp"));
    auto* layout = new QVBoxLayout(this);

    cxLabel20 = new QLabel(QStringLiteral("Ви маєте можливість провести один з видів обслуговування бази даних. "
                                          "Перевірка, \n"
                                          "BackUp-Restore та Restore бази даних потребують ексклюзивного доступу до "
                                          "БД.\n"
                                          "Restore неможливе на мережевій базі даних.\n"
                                          "Перед проведенням обслуговування БД всі вікна програми будуть закриті.\n"));
    cxLabel20->setObjectName(QStringLiteral("cxLabel20"));
    cxLabel20->setWordWrap(true);
    layout->addWidget(cxLabel20);

    auto* group = new QGroupBox(QStringLiteral("Вид обслуговування БД"));
    group->setObjectName(QStringLiteral("BackUpGroup"));
    auto* groupLayout = new QVBoxLayout(group);
    BackUpGroup = new QButtonGroup(this);
    const QStringList items{QStringLiteral("Перевірка бази даних"), QStringLiteral("BackUp бази даних"),
                            QStringLiteral("BackUp - Restore бази даних"), QStringLiteral("Restore бази даних")};
    // Each button id equals its index in items, which matches MaintenanceRun::Item (0 Validate, 1
    // BackUp, 2 BackUpRestore, 3 Restore); selectedItem and run.start depend on this, so the list
    // order must not change.
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i]);
        radio->setObjectName(QStringLiteral("BackUpItem%1").arg(i));
        BackUpGroup->addButton(radio, i);
        groupLayout->addWidget(radio);
    }
    // Item 0 is checked before idToggled is connected, so no handler runs during construction, and
    // the exclusive group then keeps exactly one item checked.
    BackUpGroup->button(0)->setChecked(true);
    layout->addWidget(group);

    BackUpPathEdit = new QLineEdit;
    BackUpPathEdit->setObjectName(QStringLiteral("BackUpPathEdit"));
    BackUpPathEdit->setToolTip(QStringLiteral("Шлях, де буде створено файл BackUp бази даних"));
    BackUpPathButton = new QToolButton;
    BackUpPathButton->setObjectName(QStringLiteral("BackUpPathButton"));
    BackUpPathButton->setText(QStringLiteral("…"));
    auto* backUpLabel =
        new QLabel(QStringLiteral("Каталог для файлу BackUp (порожнє поле: каталог бази даних)"));
    backUpLabel->setObjectName(QStringLiteral("BackUpPathLabel"));
    backUpLabel->setBuddy(BackUpPathEdit);
    layout->addWidget(backUpLabel);
    layout->addLayout(editRow(BackUpPathEdit, BackUpPathButton));

    RestFileEdit = new QLineEdit;
    RestFileEdit->setObjectName(QStringLiteral("RestFileEdit"));
    RestFileEdit->setToolTip(QStringLiteral("Файл BackUp бази даних для проведення Restore"));
    // The restore file can only come from the file dialog or from loadStoredValues, never from
    // typing.
    RestFileEdit->setReadOnly(true);
    RestFileButton = new QToolButton;
    RestFileButton->setObjectName(QStringLiteral("RestFileButton"));
    RestFileButton->setText(QStringLiteral("…"));
    auto* restLabel = new QLabel(QStringLiteral("Файл BackUp для Restore"));
    restLabel->setObjectName(QStringLiteral("RestFileLabel"));
    restLabel->setBuddy(RestFileEdit);
    layout->addWidget(restLabel);
    layout->addLayout(editRow(RestFileEdit, RestFileButton));
    RestFileEdit->setEnabled(false);
    RestFileButton->setEnabled(false);

    Memo = new QPlainTextEdit;
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setToolTip(QStringLiteral("Протокол обслуговування бази даних"));
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Memo, 1);

    StartButton = new QPushButton(QStringLiteral("Старт обслуговування"));
    StartButton->setObjectName(QStringLiteral("StartButton"));
    layout->addWidget(StartButton, 0, Qt::AlignLeft);

    // The default seams open real dialogs parented to this page; they are plain members, so they
    // can be replaced after construction.
    chooseFolder = [this](const QString& title, const QString& start) {
        return FileDialogs::existingDirectory(this, title, start);
    };
    chooseFile = [this](const QString& title, const QString& filter, const QString& current) {
        return FileDialogs::openFileName(this, title, current, filter);
    };

    // idToggled fires for the item losing the check and for the one gaining it; reacting only to
    // checked runs the rule once per change.
    connect(BackUpGroup, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) cxRadioGroup1PropertiesChange();
    });
    connect(BackUpPathButton, &QToolButton::clicked, this, &MaintenancePage::BackUpPathEditPropertiesButtonClick);
    connect(RestFileButton, &QToolButton::clicked, this, &MaintenancePage::RestFileEditPropertiesButtonClick);
    connect(StartButton, &QPushButton::clicked, this, &MaintenancePage::StartButtonClick);
    // Any text is accepted; an empty one means the database's own folder.
    connect(BackUpPathEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Every keystroke is mirrored into the extras, so the stored folder follows the edit even
        // if no run is started; with null extras nothing is kept.
        if (m_ctx.extras) m_ctx.extras->backPath = text;
    });
    connect(RestFileEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_ctx.extras) m_ctx.extras->restFile = text;
    });
    // Item 0 is selected, so this turns the restore controls off and Start on.
    applyEnablingRule();
}

MaintenancePage::~MaintenancePage() = default;

void MaintenancePage::loadStoredValues() {
    if (!m_ctx.extras) return;
    // The values are read from a copy because each setText below writes back into *m_ctx.extras
    // through textChanged.
    const RegistrySettings::MainFormExtras stored = *m_ctx.extras;
    BackUpPathEdit->setText(stored.backPath);
    RestFileEdit->setText(stored.restFile);
    applyEnablingRule();
}

// The button id, i.e. a MaintenanceRun::Item value.
int MaintenancePage::selectedItem() const { return BackUpGroup->checkedId(); }

// Any item but Restore leaves Start enabled and the restore controls off. For Restore, Start needs
// a trimmed, non-empty path to an existing regular file and a database name that
// IsLocalDatabaseName accepts (empty when there is no data module). Example: Restore with an empty
// file gives Start disabled; after picking an existing .fbk for a local database it is enabled.
void MaintenancePage::applyEnablingRule() {
    if (selectedItem() != MaintenanceRun::Restore) {
        RestFileEdit->setEnabled(false);
        RestFileButton->setEnabled(false);
        StartButton->setEnabled(true);
        return;
    }
    RestFileEdit->setEnabled(true);
    RestFileButton->setEnabled(true);
    const QString file = RestFileEdit->text().trimmed();
    const QString name = m_ctx.dm ? m_ctx.dm->CDatabase.databaseName() : QString();
    StartButton->setEnabled(!file.isEmpty() && QFileInfo(file).isFile() && IsLocalDatabaseName(name));
}

void MaintenancePage::cxRadioGroup1PropertiesChange() { applyEnablingRule(); }

void MaintenancePage::BackUpPathEditPropertiesButtonClick() {
    // The dialog starts at the current trimmed folder; a cancelled dialog returns empty text and
    // leaves the edit unchanged.
    const QString folder = chooseFolder(QStringLiteral("Вибір каталогу для BackUp"), BackUpPathEdit->text().trimmed());
    if (!folder.isEmpty()) BackUpPathEdit->setText(MaintenanceNames::withoutTrailingDelimiter(folder));
}

void MaintenancePage::RestFileEditPropertiesButtonClick() {
    // The dialog opens at the backup written by this page's last run if there is one, else at the
    // current file; once a file is picked that remembered backup is dropped, so the next dialog
    // opens at the picked file.
    const QString start = m_lastBackupFile.isEmpty() ? RestFileEdit->text() : m_lastBackupFile;
    const QString file =
        chooseFile(QStringLiteral("Вибір файлу BackUp"), QStringLiteral("Файли BackUp (*.fbk);;Всі файли (*)"), start);
    if (!file.isEmpty()) {
        RestFileEdit->setText(file);
        m_lastBackupFile.clear();
    }
    // Only Restore depends on the file, so the rule is re-run only then.
    if (selectedItem() == MaintenanceRun::Restore) applyEnablingRule();
}

void MaintenancePage::StartButtonClick() {
    // Without a data module or a prompt the click does nothing.
    if (!m_ctx.dm || !m_ctx.prompt) return;
    // The flag comes from the context or is the page's own; the same reference is handed to
    // MaintenanceRun, and while it is set a click does nothing.
    bool& critical = m_ctx.isCritical ? *m_ctx.isCritical : m_ownCritical;
    if (critical) return;

    DatabaseMaintenance::Settings settings;
    if (m_ctx.registry) {
        // Stored credentials come first; an empty user then falls back to SYSDBA and an empty
        // password to the context's default, else the deployment's.
        const RegistrySettings::DatabaseLogin login = RegistrySettings::readDatabaseLogin(*m_ctx.registry);
        settings.adminUser = login.user;
        settings.adminPassword = login.password;
    }
    const DeploymentSettings& deployment = DeploymentSettings::current();
    if (settings.adminUser.isEmpty()) settings.adminUser = QStringLiteral("SYSDBA");
    if (settings.adminPassword.isEmpty()) {
        settings.adminPassword =
            m_ctx.defaultAdminPassword.isEmpty() ? deployment.defaultAdminPassword() : m_ctx.defaultAdminPassword;
        // A warning is logged only when defaultPasswordWarning returns non-empty text and a log
        // exists.
        const QString warning = defaultPasswordWarning(m_ctx.dm->CDatabase.databaseName(), settings.adminUser);
        if (!warning.isEmpty() && m_ctx.log) m_ctx.log->AddLog(LogSeverity::Warning, warning);
    }
    // Support phones come from the context, else from the deployment.
    settings.supportPhones = m_ctx.supportPhones.isEmpty() ? deployment.supportPhones() : m_ctx.supportPhones;
    settings.clientLibrary = m_ctx.dm->CDatabase.libraryName();

    DatabaseMaintenance::Sinks sinks;
    sinks.appendLine = [this](const QString& line) { Memo->appendPlainText(line); };
    sinks.addLog = [this](LogSeverity severity, const QString& text) {
        // The run's protocol, kept as one entry.
        if (m_ctx.log) m_ctx.log->AddLog(severity, text);
    };
    sinks.prompt = m_ctx.prompt;
    // operations lives only for this click; MaintenanceRun holds it by reference, and its
    // lastBackupFile is read after start returns.
    DatabaseMaintenance operations(settings, sinks);

    MaintenanceRun::Hooks hooks;
    hooks.windows = m_ctx.windows;
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    hooks.clearProtocol = [this] { Memo->clear(); };
    MaintenanceRun run(m_ctx.dm->CDatabase, critical, *m_ctx.prompt, operations, std::move(hooks));
    // Start stays disabled for the whole run; applyEnablingRule below enables it again according
    // to the selected item.
    StartButton->setEnabled(false);
    // The edit texts are passed as they are, untrimmed.
    run.start(selectedItem(), BackUpPathEdit->text(), RestFileEdit->text());
    // The restore's file dialog opens at the backup just written.
    const QString written = operations.lastBackupFile();
    // A backup is remembered only if its file exists once the run is over.
    if (!written.isEmpty() && QFileInfo(written).isFile()) m_lastBackupFile = written;
    applyEnablingRule();
}
