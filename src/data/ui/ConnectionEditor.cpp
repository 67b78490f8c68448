/*
 * Builds the field row and its pop-up panel and moves text between them. The drop button, or a
 * context-menu request on the field, splits the field into server, port and path with
 * splitConnectionString. Save writes joinConnectionString's result back and hides the panel, and
 * Test emits the joined string for the owner to test. Both buttons stay enabled only while the
 * path holds non-blank text. showConnectionTest is static and separate: it runs ConnectionTest
 * under a wait cursor and reports through the prompt.
 */
#include "data/ui/ConnectionEditor.h"

#include "base/UserPrompt.h"
#include "data/ConnectionString.h"
#include "data/ConnectionTest.h"
#include "widgets/UiResources.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

ConnectionEditor::ConnectionEditor(const QString& fieldName, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // No margins or spacing, so the drop button sits flush against the field like a combo box's
    // arrow.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_field = new QLineEdit(this);
    m_field->setObjectName(fieldName);
    // A right-click then emits customContextMenuRequested, which opens the panel instead of the
    // standard edit menu.
    m_field->setContextMenuPolicy(Qt::CustomContextMenu);
    m_dropButton = new QToolButton(this);
    m_dropButton->setObjectName(fieldName + QStringLiteral("Drop"));
    // drawn as the combo boxes' drop-down part (the style sheet's "dropButton")
    ensureUiResources();
    m_dropButton->setIcon(QIcon(QStringLiteral(":/icons/ui/arrow-down.png")));
    m_dropButton->setProperty("dropButton", true);
    m_dropButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Stretch 1 gives the field all spare width, while the button keeps its fixed width.
    row->addWidget(m_field, 1);
    row->addWidget(m_dropButton);

    // A Qt::Popup is its own top-level window, so showPanel places it in screen coordinates, and
    // it can close without closePanel being called.
    Panel = new QFrame(this, Qt::Popup);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setFrameShape(QFrame::Box);
    auto* form = new QFormLayout(Panel);
    tServer = new QLineEdit(Panel);
    tServer->setObjectName(QStringLiteral("tServer"));
    tPort = new QLineEdit(Panel);
    tPort->setObjectName(QStringLiteral("tPort"));
    tPath = new QLineEdit(Panel);
    tPath->setObjectName(QStringLiteral("tPath"));
    m_serverLabel = new QLabel(Panel);
    m_portLabel = new QLabel(Panel);
    m_pathLabel = new QLabel(Panel);
    form->addRow(m_serverLabel, tServer);
    form->addRow(m_portLabel, tPort);
    form->addRow(m_pathLabel, tPath);
    auto* buttons = new QHBoxLayout;
    TestButton = new QPushButton(Panel);
    TestButton->setObjectName(QStringLiteral("TestButton"));
    SaveButton = new QPushButton(Panel);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    buttons->addStretch(1);
    buttons->addWidget(TestButton);
    buttons->addWidget(SaveButton);
    form->addRow(buttons);
    // Captions start in language 0 and the width at 350 pixels; owners may call setLanguage and
    // setPanelWidth again.
    setLanguage(0);
    setPanelWidth(350);

    connect(m_dropButton, &QToolButton::clicked, this, &ConnectionEditor::PropertiesInitPopup);
    connect(m_field, &QLineEdit::customContextMenuRequested, this, &ConnectionEditor::PropertiesInitPopup);
    connect(tPath, &QLineEdit::textChanged, this, &ConnectionEditor::tPathPropertiesChange);
    connect(SaveButton, &QPushButton::clicked, this, &ConnectionEditor::SaveButtonClick);
    // The signal carries the panel's parts joined, not the field's text, so an unsaved edit can be
    // tested before Save writes it.
    connect(TestButton, &QPushButton::clicked, this, [this] {
        emit testRequested(joinedPanel());
        // The test's message takes the focus and so closes the pop-up panel:
        // it comes back with what was typed, not split from the field again.
        if (!Panel->isVisible()) showPanel();
    });
    // Run once here so both buttons start disabled while the path is empty.
    tPathPropertiesChange();
}

QString ConnectionEditor::text() const {
    return m_field->text();
}

void ConnectionEditor::setText(const QString& text) {
    m_field->setText(text);
}

void ConnectionEditor::setPanelWidth(int width) {
    Panel->setFixedWidth(width);
}

void ConnectionEditor::setLanguage(int langNum) {
    const bool ru = langNum == 1;
    m_serverLabel->setText(QStringLiteral("Сервер"));
    m_portLabel->setText(QStringLiteral("Порт"));
    // Only the path and save captions differ by language; any number other than 1 gives the
    // language-0 text.
    m_pathLabel->setText(ru ? QStringLiteral("Путь к базе") : QStringLiteral("Шлях до бази"));
    TestButton->setText(QStringLiteral("Тест "));
    SaveButton->setText(ru ? QStringLiteral("Записать") : QStringLiteral("Записати"));
}

bool ConnectionEditor::isPanelOpen() const {
    return Panel->isVisible();
}

void ConnectionEditor::PropertiesInitPopup() {
    // Each opening discards earlier panel edits and reloads the panel from the field.
    const ConnectionParts parts = splitConnectionString(m_field->text());
    tServer->setText(parts.server);
    tPort->setText(parts.port);
    tPath->setText(parts.path);
    // Re-evaluated here because setText emits no textChanged when the path text is unchanged, and
    // the buttons must still match it.
    tPathPropertiesChange();
    showPanel();
}

void ConnectionEditor::showPanel() {
    // Opens just below the editor's bottom-left corner.
    Panel->move(mapToGlobal(QPoint(0, height())));
    Panel->show();
    tPath->setFocus();
}

void ConnectionEditor::closePanel() {
    Panel->hide();
}

QString ConnectionEditor::joinedPanel() const {
    return joinConnectionString({tServer->text(), tPort->text(), tPath->text()});
}

void ConnectionEditor::SaveButtonClick() {
    // A click after the pop-up has closed itself writes nothing into the field.
    if (!isPanelOpen()) return;
    m_field->setText(joinedPanel());
    closePanel();
}

void ConnectionEditor::tPathPropertiesChange() {
    // A path of only spaces counts as empty.
    const bool hasPath = !tPath->text().trimmed().isEmpty();
    TestButton->setEnabled(hasPath);
    SaveButton->setEnabled(hasPath);
}

void ConnectionEditor::showConnectionTest(FbDatabase& testDb, const QString& connectionString,
                                          const ConnectorSite& site, bool withUsers, UserPrompt* prompt) {
    // The test runs synchronously on this thread; the cursor is restored before the message, so
    // the message box does not show the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ConnectionTest::Result result = ConnectionTest::run(testDb, connectionString, site, withUsers);
    QApplication::restoreOverrideCursor();
    // With no prompt the test still runs, but its result is dropped.
    if (!prompt) return;
    prompt->ask(result.message, result.ok ? MessageKind::Information : MessageKind::Error, MessageButton::Ok);
}
