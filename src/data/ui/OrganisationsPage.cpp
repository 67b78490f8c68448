/*
 * Shows the organisation register as a read-only grid with an edit form beneath, and sends add,
 * delete and save through OrganisationRegister. Choosing a row looks the organisation up by its
 * code and fills the form. Typing then drives the buttons: a TIN edit enables Add and disables
 * Save, and edits to the other connected fields enable Save only while Add is off. A critical
 * flag, the window's shared one when given or else a local one, is raised while code fills the
 * fields, so their textChanged signals leave the buttons alone. Register errors reach the user
 * only through the optional prompt.
 */
#include "data/ui/OrganisationsPage.h"

#include "base/UserPrompt.h"
#include "data/fb/FbError.h"
#include "widgets/NamedFields.h"
#include "widgets/ScrollingPage.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

OrganisationsPage::OrganisationsPage(FbTransaction& transaction, UserPrompt* prompt, MainWindowFlags flags,
                                     QWidget* parent)
    : QWidget(parent), m_register(transaction), m_prompt(prompt), m_flags(flags) {
    setObjectName(QStringLiteral("OrganisationsPage"));
    // The grid keeps several rows and the fields their height: a window too
    // low for all of it (touch mode at 1000×700) scrolls the page instead.
    QWidget* body = scrollingBody(this, QStringLiteral("OrganisationsScroll"));
    // Every part of the page goes into the scrolling body, not into the page itself.
    auto* layout = new QVBoxLayout(body);

    // Zero rows and three columns, code, name and address, filled by LoadOrganisationGrid.
    EntGrid = new QTableWidget(0, 3, this);
    EntGrid->setObjectName(QStringLiteral("EntGrid"));
    EntGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Код"), QStringLiteral("Найменування"), QStringLiteral("Адреса")});
    // The code column fits its text, the name takes the spare width, and the address can be
    // resized by hand.
    EntGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    EntGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    EntGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Interactive);
    EntGrid->verticalHeader()->hide();
    // One line per organisation: a long name or address is cut with an
    // ellipsis and shown whole in the row's tool tip.
    EntGrid->setWordWrap(false);
    EntGrid->setTextElideMode(Qt::ElideRight);
    // Rows size to their content, but with word wrap off that is one text line each.
    EntGrid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    EntGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    EntGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be edited; edits go through the form below.
    EntGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(EntGrid, 1);
    // Sets the grid's minimum height now; changeEvent repeats this when the style or font changes.
    keepGridRows();

    auto* form = new QFormLayout;
    ZQ_HTIN = NamedFields::lineEdit(this, "ZQ_HTIN", 20);
    m_tinError = new QLabel(this);
    m_tinError->setObjectName(QStringLiteral("ZQ_HTINError"));
    m_tinError->setWordWrap(true);
    // The TIN error label stays hidden until ZQ_HTINPropertiesValidate finds an error.
    m_tinError->setStyleSheet(QStringLiteral("color: #c00000"));
    m_tinError->hide();
    ZQ_HNAME = NamedFields::lineEdit(this, "ZQ_HNAME", 200);
    ZQ_HLOC = NamedFields::lineEdit(this, "ZQ_HLOC", 200);
    ZQ_USER = NamedFields::lineEdit(this, "ZQ_USER", 100);
    ZQ_USER_PASS = NamedFields::lineEdit(this, "ZQ_USER_PASS", 100);
    ZQ_USER_PASS->setEchoMode(QLineEdit::Password);
    ZQ_FIL_NUM = NamedFields::lineEdit(this, "ZQ_FIL_NUM", 12);
    // ZQ_FIL_NUM accepts only text that QDoubleValidator allows as a number.
    ZQ_FIL_NUM->setValidator(new QDoubleValidator(ZQ_FIL_NUM));
    ZQ_BOS_S = new QCheckBox(QStringLiteral("Підпис"), this);
    ZQ_BOS_S->setObjectName(QStringLiteral("ZQ_BOS_S"));
    ZQ_BOS = NamedFields::lineEdit(this, "ZQ_BOS", 200);
    ZQ_BOS_CODE = NamedFields::lineEdit(this, "ZQ_BOS_CODE", 10);
    form->addRow(QStringLiteral("TIN"), ZQ_HTIN);
    form->addRow(QString(), m_tinError);
    form->addRow(QStringLiteral("Найменування"), ZQ_HNAME);
    form->addRow(QStringLiteral("Адреса"), ZQ_HLOC);
    form->addRow(QStringLiteral("Користувач"), ZQ_USER);
    form->addRow(QStringLiteral("Пароль"), ZQ_USER_PASS);
    form->addRow(QStringLiteral("Філія"), ZQ_FIL_NUM);
    form->addRow(ZQ_BOS_S, ZQ_BOS);
    form->addRow(QStringLiteral("Код"), ZQ_BOS_CODE);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    AddEntButton = new QPushButton(QStringLiteral("Додати"), this);
    AddEntButton->setObjectName(QStringLiteral("AddEntButton"));
    DelEntButton = new QPushButton(QStringLiteral("Видалити"), this);
    DelEntButton->setObjectName(QStringLiteral("DelEntButton"));
    SaveEntButton = new QPushButton(QStringLiteral("Записати"), this);
    SaveEntButton->setObjectName(QStringLiteral("SaveEntButton"));
    buttons->addStretch(1);
    buttons->addWidget(AddEntButton);
    buttons->addWidget(DelEntButton);
    buttons->addWidget(SaveEntButton);
    layout->addLayout(buttons);
    // All three buttons start disabled until a row is loaded or a field is edited.
    AddEntButton->setEnabled(false);
    DelEntButton->setEnabled(false);
    SaveEntButton->setEnabled(false);

    // Only a change of row reloads the form; moving between cells of the same row keeps the user's
    // edits.
    connect(EntGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous) EntGridRowChanging(row);
    });
    connect(ZQ_HTIN, &QLineEdit::textChanged, this, &OrganisationsPage::ZQ_HTINPropertiesChange);
    // Validation runs when editing finishes (Enter or loss of focus), not on every keystroke.
    connect(ZQ_HTIN, &QLineEdit::editingFinished, this, &OrganisationsPage::ZQ_HTINPropertiesValidate);
    // Name, address, user and password share one handler.
    for (QLineEdit* e : {ZQ_HNAME, ZQ_HLOC, ZQ_USER, ZQ_USER_PASS})
        connect(e, &QLineEdit::textChanged, this, &OrganisationsPage::ZQ_HNAMEPropertiesChange);
    connect(AddEntButton, &QPushButton::clicked, this, &OrganisationsPage::AddEntButtonClick);
    connect(DelEntButton, &QPushButton::clicked, this, &OrganisationsPage::DelEntButtonClick);
    connect(SaveEntButton, &QPushButton::clicked, this, &OrganisationsPage::SaveEntButtonClick);
}

bool OrganisationsPage::critical() const {
    // With a shared flag, whoever else holds that flag sees and sets the same state as this page.
    return m_flags.isCritical ? *m_flags.isCritical : m_localCritical;
}

void OrganisationsPage::setCritical(bool on) {
    if (m_flags.isCritical)
        *m_flags.isCritical = on;
    else
        m_localCritical = on;
}

Organisation OrganisationsPage::fieldValues() const {
    Organisation o;
    o.code = ZQ_HTIN->text();
    o.name = ZQ_HNAME->text();
    o.address = ZQ_HLOC->text();
    o.user = ZQ_USER->text();
    o.password = ZQ_USER_PASS->text();
    return o;
}

void OrganisationsPage::showResult(const OrganisationRegister::Result& result) {
    // Notice::None shows nothing; every notice other than Error shows as information.
    if (!m_prompt || result.notice == OrganisationRegister::Notice::None) return;
    m_prompt->ask(result.message,
                  result.notice == OrganisationRegister::Notice::Error ? MessageKind::Error
                                                                       : MessageKind::Information,
                  MessageButton::Ok);
}

void OrganisationsPage::showReadError(const QString& text) {
    if (!m_prompt) return;
    // The text is HTML-escaped because the message is rich text, so a '<' in an error shows as
    // itself.
    m_prompt->ask(
        QStringLiteral(
            "<font size=\"2\">Виникла помилка при роботі програми!<br>Детальний опис помилки:<br>") +
            text.toHtmlEscaped(),
        MessageKind::Error, MessageButton::Ok);
}

void OrganisationsPage::LoadOrganisationGrid() {
    QList<Organisation> rows;
    try {
        // If the read throws, the error is shown, rows stays empty and the grid is cleared.
        rows = m_register.list();
    } catch (const FbError& e) {
        showReadError(e.text());
    }
    // The blocker lasts to the end of the method, so rebuilding and setCurrentCell below fire no
    // currentCellChanged; the row is loaded by the explicit calls instead.
    const QSignalBlocker block(EntGrid);
    EntGrid->setRowCount(0);
    for (const Organisation& o : rows) {
        const int r = EntGrid->rowCount();
        EntGrid->insertRow(r);
        EntGrid->setItem(r, 0, new QTableWidgetItem(o.code));
        EntGrid->setItem(r, 1, new QTableWidgetItem(o.name));
        EntGrid->setItem(r, 2, new QTableWidgetItem(o.address));
        // Tool tips only for name and address, the columns that may be elided.
        for (int c = 1; c < 3; ++c)
            EntGrid->item(r, c)->setToolTip(EntGrid->item(r, c)->text());
    }
    AddEntButton->setEnabled(false);
    DelEntButton->setEnabled(false);
    SaveEntButton->setEnabled(false);
    if (EntGrid->rowCount() > 0) {
        EntGrid->setCurrentCell(0, 0);
        EntGridRowChanging(0);
    } else {
        // -1 clears the form.
        EntGridRowChanging(-1);
    }
}

void OrganisationsPage::EntGridRowChanging(int row) {
    AddEntButton->setEnabled(false);
    DelEntButton->setEnabled(false);
    SaveEntButton->setEnabled(false);
    // Raised while the form is filled and lowered at the end, also after a read error.
    setCritical(true);
    if (row >= 0 && row < EntGrid->rowCount()) {
        try {
            // The form is reloaded by the code in column 0; a code not found leaves the form as it
            // was and Delete disabled.
            const auto found = m_register.find(EntGrid->item(row, 0)->text());
            if (found) {
                ZQ_HTIN->setText(found->code);
                ZQ_HNAME->setText(found->name);
                ZQ_HLOC->setText(found->address);
                ZQ_USER->setText(found->user);
                ZQ_USER_PASS->setText(found->password);
                // Only Delete is enabled after a load; Add and Save wait for the user's typing.
                DelEntButton->setEnabled(true);
            }
        } catch (const FbError&) {
            // the fields keep what they showed
        }
    } else {
        for (QLineEdit* e : {ZQ_HTIN, ZQ_HNAME, ZQ_HLOC, ZQ_USER, ZQ_USER_PASS})
            e->clear();
    }
    setCritical(false);
}

void OrganisationsPage::ZQ_HTINPropertiesChange() {
    if (critical()) return;
    // A TIN edit marks a new organisation: Add on, Save off.
    AddEntButton->setEnabled(true);
    SaveEntButton->setEnabled(false);
}

void OrganisationsPage::ZQ_HNAMEPropertiesChange() {
    if (critical()) return;
    // Save only while Add is off: after a TIN edit, name edits leave Save disabled.
    SaveEntButton->setEnabled(!AddEntButton->isEnabled());
}

void OrganisationsPage::AddEntButtonClick() {
    // A blank TIN adds nothing and shows nothing.
    if (ZQ_HTIN->text().trimmed().isEmpty()) return;
    const auto result = m_register.add(fieldValues());
    showResult(result);
    // an organisation already in the register leaves the grid as it is
    if (result.changed || result.notice == OrganisationRegister::Notice::Error) LoadOrganisationGrid();
    if (!result.changed) return;
    // The first organisation of an empty register is the one the program
    // works for from now on, as after a restart.
    try {
        // Re-reads the register: exactly one organisation after a successful add means the
        // register was empty before it.
        const QList<Organisation> all = m_register.list();
        if (all.size() == 1) emit firstOrganisationAdded(all.first());
    } catch (const FbError& e) {
        showReadError(e.text());
    }
}

void OrganisationsPage::DelEntButtonClick() {
    const int row = EntGrid->currentRow();
    // Ignored while no row is current or while another update holds the flag.
    if (row < 0 || critical()) return;
    setCritical(true);
    const int answer =
        m_prompt ? m_prompt->ask(OrganisationRegister::deleteQuestion(EntGrid->item(row, 1)->text()),
                                 MessageKind::Confirmation, Buttons(MessageButton::Yes) | MessageButton::No)
                 : int(mrNo);
    if (answer == mrYes) {
        // The question names the organisation by column 1; it is removed by its code in column 0.
        showResult(m_register.remove(EntGrid->item(row, 0)->text()));
        setCritical(false); // the reload's row change sets and clears it itself
        LoadOrganisationGrid();
    }
    setCritical(false);
}

void OrganisationsPage::SaveEntButtonClick() {
    if (ZQ_HTIN->text().trimmed().isEmpty()) return;
    const auto result = m_register.save(fieldValues());
    showResult(result);
    const int row = EntGrid->currentRow();
    // Only the current row's name and address cells take the trimmed text, with no reload; the
    // code cell is left as it is.
    if (result.changed && row >= 0) {
        for (const auto& [column, edit] : {std::pair{1, ZQ_HNAME}, std::pair{2, ZQ_HLOC}}) {
            EntGrid->item(row, column)->setText(edit->text().trimmed());
            EntGrid->item(row, column)->setToolTip(edit->text().trimmed());
        }
    }
}

QString OrganisationsPage::tinError() const {
    // Empty while no error is shown.
    return m_tinError->isHidden() ? QString() : m_tinError->text();
}

bool OrganisationsPage::ZQ_HTINPropertiesValidate() {
    // An empty string means the TIN passed; the same text goes to the label and the field's tool
    // tip, clearing both when valid.
    const QString error = OrganisationRegister::tinValidationError(ZQ_HTIN->text());
    m_tinError->setText(error);
    m_tinError->setVisible(!error.isEmpty());
    ZQ_HTIN->setToolTip(error);
    return error.isEmpty();
}

void OrganisationsPage::keepGridRows() {
    // At least the font's height plus 8 pixels: a 16-pixel font with a 20-pixel default section
    // gives 24.
    const int row =
        qMax(EntGrid->verticalHeader()->defaultSectionSize(), EntGrid->fontMetrics().height() + 8);
    const int header = EntGrid->horizontalHeader()->sizeHint().height();
    // With header 30, frame 1 and 24-pixel rows, the minimum is 32 plus 24 for each row kept.
    EntGrid->setMinimumHeight(header + GridRowsKept * row + 2 * EntGrid->frameWidth());
}

void OrganisationsPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Style and font changes alter row and header heights, so the minimum is recomputed after the
    // base handling.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) keepGridRows();
}
