/*
 * Builds the mail tab's widgets and links them to MailSettings, the stored organisations and the
 * two-part connection test. m_edited is raised only by user edits and presets, and it is cleared
 * by setSettings() and saveForOrganisation(); this lets organisationChanged() keep unsaved edits.
 * A test takes a snapshot of the fields and runs the incoming request through m_runner.
 * onTransferFinished() then starts the outgoing request, and finishTest() restores the buttons.
 * m_testing, m_cancelled and m_busyCursor keep the buttons, cursor and timer in step across these
 * calls.
 */
#include "mail/ui/MailTab.h"

#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "mail/MailPresets.h"
#include "widgets/NamedFields.h"
#include "widgets/ScrollingPage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A port of 0 or less shows as an empty field, so a default MailSettings leaves both port fields
// blank.
QString portText(int port) {
    return port > 0 ? QString::number(port) : QString();
}

// An empty or non-numeric field gives 0, which portText() shows as blank.
int portValue(const QLineEdit* e) {
    return e->text().trimmed().toInt();
}

} // namespace

// The runner is parented to the tab, so Qt deletes it with the tab. The recipient and version are
// only starting values; the setters can replace them.
MailTab::MailTab(QWidget* parent)
    : QWidget(parent), m_recipient(DeploymentSettings::current().mailTestRecipient()),
      m_version(program::version()), m_runner(new MailTestRunner(this)) {
    setObjectName(QStringLiteral("MailTab"));
    // A window too low for every row (touch mode at 1000×700) scrolls the
    // tab; the fields keep their height and the window its size.
    QWidget* body = scrollingBody(this, QStringLiteral("MailScroll"));
    auto* layout = new QVBoxLayout(body);
    auto* top = new QFormLayout;
    MS_EMAIL_BOX = NamedFields::lineEdit(this, "MS_EMAIL_BOX");
    MS_EMAIL_BOX->setToolTip(QStringLiteral(
        "Адреса електронної пошти організації (поштова скринька) для обміну інформації с ДФС"));
    top->addRow(QStringLiteral("E-Mail"), MS_EMAIL_BOX);
    layout->addLayout(top);

    auto* group = new QGroupBox(QStringLiteral("Налагодження поштового з'єднання"), this);
    auto* grid = new QGridLayout(group);
    MS_EMAIL_IN_PROT = new QComboBox(group);
    MS_EMAIL_IN_PROT->setObjectName(QStringLiteral("MS_EMAIL_IN_PROT"));
    MS_EMAIL_IN_PROT->addItems({QStringLiteral("POP3"), QStringLiteral("IMAP")});
    MS_EMAIL_OUT_PROT = new QComboBox(group);
    MS_EMAIL_OUT_PROT->setObjectName(QStringLiteral("MS_EMAIL_OUT_PROT"));
    MS_EMAIL_OUT_PROT->addItem(QStringLiteral("SMTP"));
    MS_EMAIL_IN_HOST = NamedFields::lineEdit(group, "MS_EMAIL_IN_HOST");
    MS_EMAIL_OUT_HOST = NamedFields::lineEdit(group, "MS_EMAIL_OUT_HOST");
    MS_EMAIL_IN_PORT = NamedFields::lineEdit(group, "MS_EMAIL_IN_PORT", 5);
    MS_EMAIL_OUT_PORT = NamedFields::lineEdit(group, "MS_EMAIL_OUT_PORT", 5);
    // Each port field gets its own validator, parented to the field, for whole numbers from 0 to
    // 65535.
    for (QLineEdit* port : {MS_EMAIL_IN_PORT, MS_EMAIL_OUT_PORT})
        port->setValidator(new QIntValidator(0, 65535, port));
    MS_EMAIL_IN_SSL = NamedFields::checkBox(group, "MS_EMAIL_IN_SSL", QStringLiteral("SSL"));
    MS_EMAIL_OUT_SSL = NamedFields::checkBox(group, "MS_EMAIL_OUT_SSL", QStringLiteral("SSL"));
    MS_EMAIL_IN_USER = NamedFields::lineEdit(group, "MS_EMAIL_IN_USER");
    MS_EMAIL_OUT_USER = NamedFields::lineEdit(group, "MS_EMAIL_OUT_USER");
    MS_EMAIL_IN_PASS = NamedFields::lineEdit(group, "MS_EMAIL_IN_PASS");
    MS_EMAIL_OUT_PASS = NamedFields::lineEdit(group, "MS_EMAIL_OUT_PASS");
    MS_EMAIL_IN_PASS->setEchoMode(QLineEdit::Password);
    MS_EMAIL_OUT_PASS->setEchoMode(QLineEdit::Password);
    // Incoming and outgoing side by side under their headings, one column
    // of short row names: the fields keep their width in a narrow window
    // and in touch mode.
    grid->addWidget(new QLabel(QStringLiteral("Вхідна пошта  протокол"), group), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Вихідна пошта протокол"), group), 0, 2);
    // Each tuple is one row: its name for column 0 (none when empty), then the incoming and
    // outgoing widgets for columns 1 and 2.
    const QList<std::tuple<QString, QWidget*, QWidget*>> rows{
        {QString(), MS_EMAIL_IN_PROT, MS_EMAIL_OUT_PROT},
        {QStringLiteral("Хост"), MS_EMAIL_IN_HOST, MS_EMAIL_OUT_HOST},
        {QStringLiteral("Порт"), MS_EMAIL_IN_PORT, MS_EMAIL_OUT_PORT},
        {QString(), MS_EMAIL_IN_SSL, MS_EMAIL_OUT_SSL},
        {QStringLiteral("Користувач"), MS_EMAIL_IN_USER, MS_EMAIL_OUT_USER},
        {QStringLiteral("Пароль"), MS_EMAIL_IN_PASS, MS_EMAIL_OUT_PASS}};
    for (int r = 0; r < rows.size(); ++r) {
        const auto& [label, in, out] = rows[r];
        // Rows start at grid row 1 because row 0 holds the two headings.
        if (!label.isEmpty()) grid->addWidget(new QLabel(label, group), r + 1, 0);
        grid->addWidget(in, r + 1, 1);
        grid->addWidget(out, r + 1, 2);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(group);

    // These two switches are not part of MailSettings; settings(), setSettings() and markEdited
    // leave them alone.
    EMailAuto = NamedFields::checkBox(this, "EMailAuto", QStringLiteral("Автоматична обробка пошти"));
    EMailMSGDel = NamedFields::checkBox(this, "EMailMSGDel",
                                        QStringLiteral("Видаляти повідомлення з поштової скриньки"));
    layout->addWidget(EMailAuto);
    layout->addWidget(EMailMSGDel);

    // the preset menu and the test
    ServisPopupMenu = new QMenu(this);
    ServisPopupMenu->setObjectName(QStringLiteral("ServisPopupMenu"));
    // Position i of both arrays belongs to preset i of MailPresets::all(), so that list, these
    // arrays and the four click handlers must stay in the same order. The loop stores each new
    // action in the member its pointer names.
    QAction** items[] = {&ServisUkrButton, &ServisUkrIMAPButton, &ServisGMailButton, &ServisGMailIMAPButton};
    void (MailTab::*handlers[])() = {&MailTab::ServisUkrButtonClick, &MailTab::ServisUkrIMAPButtonClick,
                                     &MailTab::ServisGMailButtonClick, &MailTab::ServisGMailIMAPButtonClick};
    const QList<MailPresets::Preset>& presets = MailPresets::all();
    for (int i = 0; i < presets.size(); ++i) {
        // Only the third preset sets separatorBefore, so one separator splits the menu into the
        // two providers' pairs.
        if (presets[i].separatorBefore) ServisPopupMenu->addSeparator();
        QAction* action = ServisPopupMenu->addAction(presets[i].caption());
        action->setObjectName(presets[i].name);
        action->setToolTip(presets[i].caption());
        action->setStatusTip(presets[i].caption());
        *items[i] = action;
        connect(action, &QAction::triggered, this, handlers[i]);
    }
    cxButton2 = new QToolButton(this);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));
    cxButton2->setText(QStringLiteral("Встановити параметри для сервісу:"));
    cxButton2->setMenu(ServisPopupMenu);
    cxButton2->setPopupMode(QToolButton::InstantPopup);
    cxButton2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    TestEmailButton = new QPushButton(QStringLiteral("Перевірити налагодження"), this);
    TestEmailButton->setObjectName(QStringLiteral("TestEmailButton"));
    CancelTestButton = new QPushButton(QStringLiteral("Скасувати"), this);
    CancelTestButton->setObjectName(QStringLiteral("CancelTestButton"));
    CancelTestButton->setToolTip(QStringLiteral("Перервати перевірку поштового з'єднання"));
    CancelTestButton->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cxButton2);
    buttons->addStretch(1);
    buttons->addWidget(TestEmailButton);
    buttons->addWidget(CancelTestButton);
    layout->addLayout(buttons);
    TestStatus = new QLabel(this);
    TestStatus->setObjectName(QStringLiteral("TestStatus"));
    TestStatus->setWordWrap(true);
    TestStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    TestStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(TestStatus);
    layout->addStretch(1);
    m_progressTimer = new QTimer(this);
    // A one-second tick redraws the elapsed time while a part runs; startTransfer starts it, and
    // onTransferFinished and finishTest stop it.
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &MailTab::showProgress);
    connect(CancelTestButton, &QPushButton::clicked, this, &MailTab::CancelTestButtonClick);

    connect(TestEmailButton, &QPushButton::clicked, this, &MailTab::TestEmailButtonClick);
    connect(m_runner, &MailTestRunner::finished, this, &MailTab::onTransferFinished);
    // textEdited, activated and clicked fire on user action, not on setText, setCurrentIndex or
    // setChecked. setSettings() therefore fills the widgets without marking the tab edited.
    for (QLineEdit* e : {MS_EMAIL_BOX, MS_EMAIL_IN_HOST, MS_EMAIL_IN_PORT, MS_EMAIL_IN_USER, MS_EMAIL_IN_PASS,
                         MS_EMAIL_OUT_HOST, MS_EMAIL_OUT_PORT, MS_EMAIL_OUT_USER, MS_EMAIL_OUT_PASS})
        connect(e, &QLineEdit::textEdited, this, &MailTab::markEdited);
    for (QComboBox* c : {MS_EMAIL_IN_PROT, MS_EMAIL_OUT_PROT})
        connect(c, &QComboBox::activated, this, &MailTab::markEdited);
    for (QCheckBox* c : {MS_EMAIL_IN_SSL, MS_EMAIL_OUT_SSL})
        connect(c, &QCheckBox::clicked, this, &MailTab::markEdited);
}

MailTab::~MailTab() {
    // Without this, a tab destroyed while busy would leave the wait cursor set on the application.
    if (m_busyCursor) QApplication::restoreOverrideCursor();
}

MailSettings MailTab::settings() const {
    MailSettings s;
    s.mailBox = MS_EMAIL_BOX->text();
    // currentIndex() is -1 when nothing is selected; qMax turns that into 0, which is POP3 for the
    // incoming list.
    s.inProtocol = qMax(0, MS_EMAIL_IN_PROT->currentIndex());
    s.inHost = MS_EMAIL_IN_HOST->text();
    s.inPort = portValue(MS_EMAIL_IN_PORT);
    s.inSsl = MS_EMAIL_IN_SSL->isChecked();
    s.inUser = MS_EMAIL_IN_USER->text();
    s.inPassword = MS_EMAIL_IN_PASS->text();
    s.outProtocol = qMax(0, MS_EMAIL_OUT_PROT->currentIndex());
    s.outHost = MS_EMAIL_OUT_HOST->text();
    s.outPort = portValue(MS_EMAIL_OUT_PORT);
    s.outSsl = MS_EMAIL_OUT_SSL->isChecked();
    s.outUser = MS_EMAIL_OUT_USER->text();
    s.outPassword = MS_EMAIL_OUT_PASS->text();
    return s;
}

void MailTab::setSettings(const MailSettings& s) {
    MS_EMAIL_BOX->setText(s.mailBox);
    // Any protocol other than Pop3 selects IMAP, and the outgoing list always gets its single SMTP
    // entry.
    MS_EMAIL_IN_PROT->setCurrentIndex(s.inProtocol == MailSettings::Pop3 ? 0 : 1);
    MS_EMAIL_IN_HOST->setText(s.inHost);
    MS_EMAIL_IN_PORT->setText(portText(s.inPort));
    MS_EMAIL_IN_SSL->setChecked(s.inSsl);
    MS_EMAIL_IN_USER->setText(s.inUser);
    MS_EMAIL_IN_PASS->setText(s.inPassword);
    MS_EMAIL_OUT_PROT->setCurrentIndex(0);
    MS_EMAIL_OUT_HOST->setText(s.outHost);
    MS_EMAIL_OUT_PORT->setText(portText(s.outPort));
    MS_EMAIL_OUT_SSL->setChecked(s.outSsl);
    MS_EMAIL_OUT_USER->setText(s.outUser);
    MS_EMAIL_OUT_PASS->setText(s.outPassword);
    // Cleared after the widgets change, so the values just shown count as unedited.
    m_edited = false;
}

void MailTab::setSources(TSystemDescription* store, Registry* registry) {
    m_store = store;
    m_registry = registry;
}

void MailTab::setOrganisationSource(std::function<MailConnectionTest::Organisation()> source) {
    m_organisation = std::move(source);
}

void MailTab::loadOrganisation(const QString& tin) {
    if (!m_store) return;
    const QString current = SettingKeys::getString(m_store, SettingKeys::Key::ZQR_MS_CODE).trimmed();
    // The trimmed TIN is compared with the store's organisation code. A match shows the store's
    // values; any other TIN shows the registry's.
    if (tin.trimmed() == current) {
        setSettings(MailSettingsStore::fromStore(*m_store));
        return;
    }
    const std::optional<MailSettings> stored =
        m_registry ? MailSettingsStore::load(*m_registry, tin) : std::optional<MailSettings>();
    // With no registry, or nothing saved for the TIN, the tab shows empty fields, POP3 and blank
    // ports.
    setSettings(stored.value_or(MailSettings()));
}

void MailTab::organisationChanged(const QString& tin) {
    // After an edit or a preset, a TIN change leaves the fields as they are, so the unsaved values
    // carry over to the new organisation.
    if (!m_edited) loadOrganisation(tin);
}

void MailTab::saveForOrganisation(const QString& tin) {
    if (m_store && m_registry) {
        // The store's values are written, not the widgets', so the page must copy the tab into the
        // store before this call.
        MailSettingsStore::save(*m_registry, tin, MailSettingsStore::fromStore(*m_store));
        m_registry->sync();
    }
    // Cleared even without a store or registry, so the next TIN change loads again.
    m_edited = false;
}

void MailTab::applyPreset(int item) {
    const QList<MailPresets::Preset>& presets = MailPresets::all();
    if (item < 0 || item >= presets.size()) return;
    setSettings(MailPresets::apply(presets[item], settings()));
    m_edited = true;
}

void MailTab::ServisUkrButtonClick() {
    applyPreset(0);
}
void MailTab::ServisUkrIMAPButtonClick() {
    applyPreset(1);
}
void MailTab::ServisGMailButtonClick() {
    applyPreset(2);
}
void MailTab::ServisGMailIMAPButtonClick() {
    applyPreset(3);
}

bool MailTab::MS_EMAIL_BOXPropertiesValidate(const QString&) const {
    return true;
}

void MailTab::setBusy(bool busy) {
    // QApplication stacks override cursors, so this guard keeps one restore for each set; a
    // repeated call with the same value does nothing.
    if (busy == m_busyCursor) return;
    m_busyCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MailTab::TestEmailButtonClick() {
    if (m_testing) return;
    m_testing = true;
    m_cancelled = false;
    TestEmailButton->setEnabled(false);
    CancelTestButton->setVisible(true);
    CancelTestButton->setEnabled(true);
    // Both parts use this snapshot, so edits made during the test do not change the outgoing part.
    // m_ports carries the TLS modes that earlier tests left.
    m_testSettings = settings();
    startTransfer(MailConnectionTest::incomingRequest(m_testSettings, m_ports));
}

void MailTab::startTransfer(const MailRequest& request) {
    setBusy(true);
    // m_tried and m_partStarted are reset for each part, so the elapsed time restarts when the
    // outgoing part begins.
    m_tried = MailConnectionTest::progressText(request);
    m_partStarted = QDateTime::currentMSecsSinceEpoch();
    showProgress();
    m_progressTimer->start();
    m_runner->start(request, m_options);
}

// What is tried and how long it has waited, against the longest wait of
// the connection (which covers the server's greeting) and of the whole test.
void MailTab::showProgress() {
    // Whole seconds, rounded down: 2999 ms shows 2 s.
    const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - m_partStarted) / 1000;
    // The limits are rounded up, so the shown limit is never below the real one: a 15500 ms
    // timeout shows 16 s, and 15000 ms shows 15 s.
    TestStatus->setText(
        QStringLiteral("%1 — перевірка триває %2 с (з'єднання не довше %3 с, уся перевірка не "
                       "довше %4 с)")
            .arg(m_tried)
            .arg(seconds)
            .arg((m_options.connectTimeoutMs + 999) / 1000)
            .arg((m_options.totalTimeoutMs + 999) / 1000));
}

void MailTab::CancelTestButtonClick() {
    // Only the first click during a running test counts, and the button is then disabled.
    if (!m_testing || m_cancelled) return;
    m_cancelled = true;
    CancelTestButton->setEnabled(false);
    TestStatus->setText(m_tried + QStringLiteral(" — скасування…"));
    // The runner still reports finished; onTransferFinished sees m_cancelled and ends the test
    // there.
    m_runner->cancel();
}

void MailTab::finishTest(const QString& status) {
    m_progressTimer->stop();
    setBusy(false);
    m_testing = false;
    TestStatus->setText(status);
    CancelTestButton->setVisible(false);
    TestEmailButton->setEnabled(true);
    // Emitted once for each test that ends, whether cancelled or not.
    emit testFinished();
}

void MailTab::onTransferFinished(const MailRequest& request, const MailOutcome& outcome) {
    m_progressTimer->stop();
    // The timer stops and the wait cursor goes before any dialog, so the progress line stops
    // changing while the dialog is open.
    setBusy(false);
    if (m_cancelled) {
        // the user ended it: no dialog, and the outgoing part does not follow
        finishTest(m_tried + QStringLiteral(" — перевірку скасовано."));
        return;
    }
    // The status keeps what was tried and, on failure, the outcome's error text; it stays after
    // the dialog closes.
    TestStatus->setText(m_tried + (outcome.ok ? QStringLiteral(" — успішно.")
                                              : QStringLiteral(" — помилка: ") + outcome.error));
    if (m_prompt)
        m_prompt->ask(MailConnectionTest::resultText(request, outcome),
                      outcome.ok ? MessageKind::Information : MessageKind::Error, MessageButton::Ok);
    // m_cancelled is checked again after the dialog, so a cancel recorded in the meantime also
    // keeps the outgoing part from starting.
    if (request.protocol != MailProtocol::Smtp && !m_cancelled) {
        // the outgoing test follows whatever the incoming one gave
        const MailConnectionTest::Organisation organisation =
            m_organisation ? m_organisation() : MailConnectionTest::Organisation();
        const MailTestMessage message = MailConnectionTest::testMessage(
            m_testSettings, m_recipient, m_version, organisation, QDateTime::currentDateTime());
        startTransfer(MailConnectionTest::outgoingRequest(m_testSettings, m_ports, message));
        return;
    }
    // Reached after the outgoing part, or after the incoming part when a cancel came in after the
    // dialog; the last status text stays.
    finishTest(TestStatus->text());
}
