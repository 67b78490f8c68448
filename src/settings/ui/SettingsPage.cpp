/*
 * The backstage settings widget: it builds five tabs, leaving the organisation and mail tabs to
 * OrganisationsPage and MailTab, and moves the control values to and from SettingsPageValues.
 * Opening the application menu reads values(), lets SettingsSave::fillSettingsPage overwrite the
 * parts it loads and writes the result back with setValues, so fields it leaves alone keep what
 * the controls held. A save checks the portal settings first, then runs saveSettings, which
 * refuses a blank TIN, and only then the mail tab's own save and the signals. The store, registry
 * and connector are held by reference, and each flag pointer is checked for null before use.
 */
#include "settings/ui/SettingsPage.h"

#include "base/UserPrompt.h"
#include "config/SetUpUtils.h"
#include "data/fb/FbDatabase.h"
#include "data/ui/ConnectionEditor.h"
#include "data/ui/OrganisationsPage.h"
#include "mail/ui/MailTab.h"
#include "widgets/NamedFields.h"
#include "widgets/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shows a stored font name as it is. The box would select the family the
// system substitutes for a font that is not installed (and a save would then
// store that one): such a name is put into the list and selected, so it is
// shown and saved unchanged until the user picks another.
void showFontName(QFontComboBox* box, const QString& name) {
    // Selecting the font first lets the box show the family it finds; the steps below run only
    // when what it shows differs from the stored name.
    box->setCurrentFont(QFont(name));
    // An empty stored name stops here, so nothing blank is ever inserted into the list.
    if (name.isEmpty() || box->currentText() == name) return;
    // The exact, case-sensitive search finds a name that an earlier fill already inserted. Filling
    // the page again therefore selects that entry instead of adding a duplicate at the top each
    // time.
    int at = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0) {
        box->insertItem(0, name);
        at = 0;
    }
    box->setCurrentIndex(at);
}

} // namespace

// m_testDatabase is a separate FbDatabase that only TestButtonClick uses here, so a connection
// test never touches the connector. m_executablePath starts as the running executable, and
// setExecutablePath can replace it.
SettingsPage::SettingsPage(TSystemDescription& store, Registry& registry, FbDatabase& connector,
                           FbTransaction& transaction, const ConnectorSite& site, UserPrompt* prompt,
                           MainWindowFlags flags, LogFunction addLog, QWidget* parent)
    : QWidget(parent), m_store(store), m_registry(registry), m_connector(connector), m_site(site),
      m_prompt(prompt), m_flags(flags), m_addLog(std::move(addLog)),
      m_testDatabase(std::make_unique<FbDatabase>()),
      m_executablePath(QCoreApplication::applicationFilePath()) {
    setObjectName(QStringLiteral("SettingsPage"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The organisation page is created before any tab is added, because the mail tab's
    // organisation source and the connections below read its fields.
    m_organisations = new OrganisationsPage(transaction, prompt, flags, this);
    m_tabs->addTab(buildGeneralTab(), QStringLiteral("Загальні"));
    m_tabs->addTab(m_organisations, QStringLiteral("Підприємство"));
    m_tabs->addTab(buildInterfaceTab(), QStringLiteral("Інтерфейс"));
    m_tabs->addTab(buildMailTab(), QStringLiteral("Пошта"));
    m_tabs->addTab(buildProxyTab(), QStringLiteral("Proxy"));
    layout->addWidget(m_tabs, 1);
    auto* bottom = new QHBoxLayout;
    SaveSetUpButton = new QPushButton(Theme::icon({"document-save"}), QStringLiteral("Записати"), this);
    SaveSetUpButton->setObjectName(QStringLiteral("SaveSetUpButton"));
    bottom->addStretch(1);
    bottom->addWidget(SaveSetUpButton);
    layout->addLayout(bottom);

    // These connections must come after every build*Tab call, because cxButton1, ServerA,
    // ADRSerEdit and m_mail are only assigned there; connecting earlier would pass null senders or
    // receivers.
    connect(SaveSetUpButton, &QPushButton::clicked, this, &SettingsPage::SaveSetUpButtonClick);
    connect(cxButton1, &QPushButton::clicked, this, &SettingsPage::cxButton1Click);
    connect(ServerA, &ConnectionEditor::testRequested, this, &SettingsPage::TestButtonClick);
    // the service address shares the TIN's change handler
    connect(ADRSerEdit, &QLineEdit::textChanged, m_organisations,
            &OrganisationsPage::ZQ_HTINPropertiesChange);
    // When the first organisation is added, makeCurrent writes it into the store and returns its
    // code. MS_CODE is updated only when the main window supplied that pointer, and the signal
    // fires either way.
    connect(m_organisations, &OrganisationsPage::firstOrganisationAdded, this, [this](const Organisation& o) {
        QString code;
        OrganisationRegister::makeCurrent(o, m_store, code);
        if (m_flags.MS_CODE) *m_flags.MS_CODE = code;
        emit currentOrganisationChanged();
    });
    // the mail tab follows the organisation the page shows
    connect(m_organisations->ZQ_HTIN, &QLineEdit::textChanged, m_mail, &MailTab::organisationChanged);
}

// The form has three rows; AutoUpBox is created but hidden, and values() and setValues still carry
// its state through fill and save.
QWidget* SettingsPage::buildGeneralTab() {
    auto* tab = new QWidget(this);
    auto* form = new QFormLayout(tab);
    AutoUpBox = NamedFields::checkBox(tab, "AutoUpBox", QStringLiteral("Автоматичне поновлення"));
    AutoUpBox->hide();
    ServerA = new ConnectionEditor(QStringLiteral("ServerA"), tab);
    ServerA->setPanelWidth(350);
    ADRSerEdit = NamedFields::lineEdit(tab, "ADRSerEdit", 250);
    NewCheckBox = NamedFields::checkBox(tab, "NewCheckBox", QStringLiteral("Сервіс NewMessage"));
    form->addRow(QStringLiteral("База даних ZQ Connect"), ServerA);
    form->addRow(QStringLiteral("Адреса сервісу \"Портал трейдера\""), ADRSerEdit);
    form->addRow(QString(), NewCheckBox);
    return tab;
}

QWidget* SettingsPage::buildInterfaceTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    // Index i means the same font in all three arrays and in fontBoxes()/sizeBoxes(): Doc, Tree,
    // List, Goods, Test. names[i] + 4 skips the "Font" prefix, so "FontTree" gives the size box
    // the name "FontSizeTree".
    const char* names[] = {"FontDoc", "FontTree", "FontList", "FontGoods", "FontTest"};
    QFontComboBox** fonts[] = {&FontDoc, &FontTree, &FontList, &FontGoods, &FontTest};
    QComboBox** sizes[] = {&FontSizeDoc, &FontSizeTree, &FontSizeList, &FontSizeGoods, &FontSizeTest};
    for (int i = 0; i < 5; ++i) {
        auto* font = new QFontComboBox(tab);
        font->setObjectName(QLatin1String(names[i]));
        font->setFontFilters(QFontComboBox::ScalableFonts);
        font->setEditable(false);
        auto* size = new QComboBox(tab);
        size->setObjectName(QStringLiteral("FontSize") + QLatin1String(names[i] + 4));
        size->addItems(SettingsSave::fontSizes());
        *fonts[i] = font;
        *sizes[i] = size;
    }
    // rows in the order the user sees them
    const QList<std::pair<QString, int>> rows{{QStringLiteral("Документ"), 0},
                                              {QStringLiteral("Перелік"), 2},
                                              {QStringLiteral("Дерево"), 1},
                                              {QStringLiteral("Інтерфейс"), 4},
                                              {QStringLiteral("Форми"), 3}};
    // Each row's second value is the font index, so the visible order (Document, List, Tree,
    // Interface, Forms) can differ from the storage order. For example, "Перелік" on row 1 shows
    // index 2, the List boxes.
    for (int r = 0; r < rows.size(); ++r) {
        grid->addWidget(new QLabel(rows[r].first, tab), r, 0);
        grid->addWidget(*fonts[rows[r].second], r, 1);
        grid->addWidget(*sizes[rows[r].second], r, 2);
    }
    cxButton1 =
        new QPushButton(Theme::icon({"edit-undo"}), QStringLiteral("Встановити \"за замовчуванням\""), tab);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    // With five rows the reset button goes on row 5, and the stretch on row 6 keeps all rows at
    // the top of the tab.
    grid->addWidget(cxButton1, int(rows.size()), 1);
    grid->setRowStretch(int(rows.size()) + 1, 1);
    return tab;
}

QWidget* SettingsPage::buildMailTab() {
    // the tab's controls, presets and connection test live in MailTab
    m_mail = new MailTab(this);
    m_mail->setPrompt(m_prompt);
    m_mail->setSources(&m_store, &m_registry);
    // The lambda reads the organisation page's TIN, name and address each time it is called, so
    // the mail test uses what is on screen, even if it is not saved yet.
    m_mail->setOrganisationSource([this] {
        return MailConnectionTest::Organisation{m_organisations->ZQ_HTIN->text(),
                                                m_organisations->ZQ_HNAME->text(),
                                                m_organisations->ZQ_HLOC->text()};
    });
    return m_mail;
}

QWidget* SettingsPage::buildProxyTab() {
    auto* tab = new QWidget(this);
    auto* form = new QFormLayout(tab);
    ProxyServ = NamedFields::lineEdit(tab, "ProxyServ", 250);
    ProxyPort = NamedFields::lineEdit(tab, "ProxyPort", 10);
    ProxyUser = NamedFields::lineEdit(tab, "ProxyUser", 250);
    ProxyPass = NamedFields::lineEdit(tab, "ProxyPass", 250);
    // Only the proxy password is masked; the other three fields show their text.
    ProxyPass->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Сервер"), ProxyServ);
    form->addRow(QStringLiteral("Порт"), ProxyPort);
    form->addRow(QStringLiteral("Користувач"), ProxyUser);
    form->addRow(QStringLiteral("Пароль"), ProxyPass);
    return tab;
}

// Element i pairs with sizeBoxes()[i] and maps to fonts[2i] and fonts[2i+1] in SettingsPageValues.
// For example, i = 2 (List) gives fonts[4] for the name and fonts[5] for the size.
std::array<QFontComboBox*, 5> SettingsPage::fontBoxes() const {
    return {FontDoc, FontTree, FontList, FontGoods, FontTest};
}

std::array<QComboBox*, 5> SettingsPage::sizeBoxes() const {
    return {FontSizeDoc, FontSizeTree, FontSizeList, FontSizeGoods, FontSizeTest};
}

// Reads every control, including the organisation and mail sub-pages, so a save always gets the
// whole page as shown. Nothing here trims or checks the values; that is left to SettingsSave.
SettingsPageValues SettingsPage::values() const {
    SettingsPageValues v;
    v.serverA = ServerA->text();
    v.autoUpdate = AutoUpBox->isChecked();
    v.serviceAddress = ADRSerEdit->text();
    v.newMessages = NewCheckBox->isChecked();
    for (int i = 0; i < 5; ++i) {
        v.fonts[size_t(2 * i)] = fontBoxes()[size_t(i)]->currentText();
        v.fonts[size_t(2 * i + 1)] = sizeBoxes()[size_t(i)]->currentText();
    }
    // The organisation fields come from the OrganisationsPage widgets and the mail fields from
    // MailTab's public controls.
    const OrganisationsPage* o = m_organisations;
    v.tin = o->ZQ_HTIN->text();
    v.filialNumber = o->ZQ_FIL_NUM->text();
    v.name = o->ZQ_HNAME->text();
    v.address = o->ZQ_HLOC->text();
    v.bos = o->ZQ_BOS->text();
    v.bosCode = o->ZQ_BOS_CODE->text();
    v.bosSigns = o->ZQ_BOS_S->isChecked();
    v.user = o->ZQ_USER->text();
    v.userPassword = o->ZQ_USER_PASS->text();
    v.mailBox = m_mail->MS_EMAIL_BOX->text();
    v.inProtocol = m_mail->MS_EMAIL_IN_PROT->currentIndex();
    v.inHost = m_mail->MS_EMAIL_IN_HOST->text();
    v.inPort = m_mail->MS_EMAIL_IN_PORT->text();
    v.inSsl = m_mail->MS_EMAIL_IN_SSL->isChecked();
    v.inUser = m_mail->MS_EMAIL_IN_USER->text();
    v.inPassword = m_mail->MS_EMAIL_IN_PASS->text();
    v.outProtocol = m_mail->MS_EMAIL_OUT_PROT->currentIndex();
    v.outHost = m_mail->MS_EMAIL_OUT_HOST->text();
    v.outPort = m_mail->MS_EMAIL_OUT_PORT->text();
    v.outSsl = m_mail->MS_EMAIL_OUT_SSL->isChecked();
    v.outUser = m_mail->MS_EMAIL_OUT_USER->text();
    v.outPassword = m_mail->MS_EMAIL_OUT_PASS->text();
    v.eMailAuto = m_mail->EMailAuto->isChecked();
    v.eMailMsgDelete = m_mail->EMailMSGDel->isChecked();
    v.proxyServ = ProxyServ->text();
    v.proxyPort = ProxyPort->text();
    v.proxyUser = ProxyUser->text();
    v.proxyPass = ProxyPass->text();
    return v;
}

// Only the General, Proxy and font controls and the two mail switches are written. The
// organisation and mail fields are left to LoadOrganisationGrid and loadOrganisation, which the
// menu handler calls afterwards.
void SettingsPage::setValues(const SettingsPageValues& v) {
    ServerA->setText(v.serverA);
    AutoUpBox->setChecked(v.autoUpdate);
    m_mail->EMailAuto->setChecked(v.eMailAuto);
    m_mail->EMailMSGDel->setChecked(v.eMailMsgDelete);
    ADRSerEdit->setText(v.serviceAddress);
    NewCheckBox->setChecked(v.newMessages);
    ProxyServ->setText(v.proxyServ);
    ProxyPort->setText(v.proxyPort);
    ProxyUser->setText(v.proxyUser);
    ProxyPass->setText(v.proxyPass);
    for (int i = 0; i < 5; ++i) {
        showFontName(fontBoxes()[size_t(i)], v.fonts[size_t(2 * i)]);
        QComboBox* size = sizeBoxes()[size_t(i)];
        // offeredFontSize turns a stored size the box does not offer into "9" before the search.
        // findText returns -1 for text that is not in the list, which leaves the box with no
        // selection.
        const int index = size->findText(SettingsSave::offeredFontSize(v.fonts[size_t(2 * i + 1)]));
        size->setCurrentIndex(index);
    }
}

void SettingsPage::RibbonBackstageViewPopup() {
    // Setting -1 marks no role key as current, so a later LoadRoleKey asks and reads again instead
    // of returning at once.
    if (m_flags.CurCertLoad) *m_flags.CurCertLoad = -1;
    m_organisations->ZQ_HTINPropertiesValidate();
}

void SettingsPage::RibbonApplicationMenuClick() {
    // The page is read first so that fields fillSettingsPage does not load keep their current
    // content in the round trip.
    SettingsPageValues v = values();
    SettingsSave::fillSettingsPage(v, m_store, m_registry, m_connector.databaseName(),
                                   m_flags.isUpdateStatus ? *m_flags.isUpdateStatus : -1);
    setValues(v);
    // The organisation grid loads before the mail tab, because the mail tab loads the settings for
    // whatever TIN the organisation page then shows.
    m_organisations->LoadOrganisationGrid();
    m_mail->loadOrganisation(m_organisations->ZQ_HTIN->text());
}

void SettingsPage::SaveSetUpButtonClick() {
    const QString programFolder = m_site.programFolder;
    // An address or proxy that cannot be right is never stored: the exchange would send nothing with it.
    if (const QString warning = SettingsSave::portalSettingsWarning(values()); !warning.isEmpty()) {
        if (m_prompt) m_prompt->ask(warning, MessageKind::Warning, MessageButton::Ok);
        return;
    }
    // A false result means a blank TIN and nothing written. The user is taken to the organisation
    // tab with the cursor in the TIN field; without a prompt the switch still happens, just
    // without the warning.
    if (!SettingsSave::saveSettings(values(), m_store, m_registry, m_flags, programFolder)) {
        if (m_prompt)
            m_prompt->ask(SettingsSave::tinMissingWarning(), MessageKind::Warning, MessageButton::Ok);
        m_tabs->setCurrentWidget(m_organisations);
        m_organisations->ZQ_HTIN->setFocus();
        return;
    }
    // The mail tab saves under the TIN just stored, and only after the main save succeeded.
    m_mail->saveForOrganisation(m_organisations->ZQ_HTIN->text());
    if (m_prompt)
        m_prompt->ask(SettingsSave::savedInformation(), MessageKind::Information, MessageButton::Ok);
    // The interface broadcast and the backstage close come only after the information message has
    // been answered, when a prompt exists.
    emit broadcastInterfaceSettings();
    emit closeBackstageRequested();
}

void SettingsPage::RibbonBackstageViewCloseUp() {
    // The TIN is trimmed, so a TIN of only spaces also triggers the reminder.
    if (m_organisations->ZQ_HTIN->text().trimmed().isEmpty() && m_prompt)
        m_prompt->ask(SettingsSave::tinReminder(), MessageKind::Warning, MessageButton::Ok);
}

void SettingsPage::cxButton1Click() {
    // Without a prompt the reset never runs, because no confirmation can be asked.
    if (!m_prompt || m_prompt->ask(SettingsSave::layoutResetQuestion(), MessageKind::Confirmation,
                                   Buttons(MessageButton::Yes) | MessageButton::No) != mrYes)
        return;
    // The document windows close before the layout keys are removed. isAutoClose is set whether or
    // not the copier started, and the signal tells the main window which case occurred.
    emit closeDocumentWindowsRequested();
    SettingsSave::removeLayoutKeys();
    const bool started = SettingsSave::restartThroughCopier(m_site.programFolder, m_executablePath, m_launch);
    if (m_flags.isAutoClose) *m_flags.isAutoClose = true;
    emit restartRequested(started);
}

void SettingsPage::TestButtonClick(const QString& connectionString) {
    // The test uses the private m_testDatabase and the connection string the editor sends, not the
    // page's saved value.
    ConnectionEditor::showConnectionTest(*m_testDatabase, connectionString, m_site, false, m_prompt);
}
