/*
 * A Qt page for the outgoing queue. It shows a summary of counts by state, a paged table of failed
 * or refused messages, the delivery attempts of the selected message, and a button that puts the
 * selection back to waiting. refresh reads the counts, emits countsChanged and then calls
 * loadPage. loadPage reads one page through QueueView::page, plus the latest attempt per row for
 * the tooltips. m_pageStarts is a stack of afterId values, one per page visited and starting at 0;
 * next pushes the last shown id and previous pops it. Database errors go to the summary, the
 * detail pane or a UserPrompt dialog instead of propagating.
 */
#include "portal/ui/QueuePage.h"

#include "base/UserPrompt.h"
#include "data/fb/FbError.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// States the default list shows: 3 and 4, the same states QueueView::requeue resets.
const QList<int> kMendable{3, 4};
}

QueuePage::QueuePage(FbDatabase& db, UserPrompt& prompt, QWidget* parent)
    : QWidget(parent), m_db(db), m_prompt(prompt) {
    setObjectName(QStringLiteral("QueuePage"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<b>Черга повідомлень</b>"));
    layout->addWidget(title);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("QueueSummary"));
    m_summary->setTextFormat(Qt::RichText);
    layout->addWidget(m_summary);
    m_listTitle = new QLabel(QStringLiteral("Повідомлення з помилкою або відмовою:"));
    m_listTitle->setObjectName(QStringLiteral("QueueListTitle"));
    // The list's filter stands by its title: the button row below keeps
    // room enough for touch mode's larger buttons beside the backstage's tabs.
    m_onlyRefused = new QCheckBox(QStringLiteral("Лише з відмовою"));
    m_onlyRefused->setObjectName(QStringLiteral("QueueOnlyRefused"));
    auto* listHead = new QHBoxLayout;
    listHead->addWidget(m_listTitle);
    listHead->addStretch(1);
    listHead->addWidget(m_onlyRefused);
    layout->addLayout(listHead);

    // Six columns, matching the cells loadPage builds for each row.
    m_table = new QTableWidget(0, 6);
    m_table->setObjectName(QStringLiteral("QueueTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Вид"), QStringLiteral("TIN"),
                                        QStringLiteral("Створено"), QStringLiteral("Спроб"),
                                        QStringLiteral("Стан")});
    // Whole rows are selected, so selectedRows yields the messages to retry and to detail.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->setWordWrap(false);
    // Every column as wide as its longest text: kind names and times are
    // never cut; the state takes what is left.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    m_detail = new QPlainTextEdit;
    m_detail->setObjectName(QStringLiteral("QueueDetail"));
    m_detail->setReadOnly(true);
    m_detail->setPlaceholderText(
        QStringLiteral("Виберіть повідомлення, щоб побачити його невдалі спроби доставки"));
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_table);
    split->addWidget(m_detail);
    // The table gets three parts of the height to the detail's one, and neither can be collapsed
    // away.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("Попередні"));
    m_previous->setObjectName(QStringLiteral("QueuePrevious"));
    m_next = new QPushButton(QStringLiteral("Наступні"));
    m_next->setObjectName(QStringLiteral("QueueNext"));
    m_pageLabel = new QLabel;
    m_retry = new QPushButton(QStringLiteral("Повторити"));
    m_retry->setObjectName(QStringLiteral("QueueRetry"));
    m_refresh = new QPushButton(QStringLiteral("Оновити"));
    m_refresh->setObjectName(QStringLiteral("QueueRefresh"));
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addWidget(m_pageLabel);
    buttons->addStretch(1);
    buttons->addWidget(m_retry);
    buttons->addWidget(m_refresh);
    layout->addLayout(buttons);

    connect(m_refresh, &QPushButton::clicked, this, &QueuePage::refresh);
    // Changing the filter restarts from the first page, because the stored page starts belong to
    // the other filter.
    connect(m_onlyRefused, &QCheckBox::toggled, this, [this] {
        m_pageStarts = {0};
        loadPage();
    });
    connect(m_retry, &QPushButton::clicked, this, &QueuePage::requeueSelected);
    connect(m_next, &QPushButton::clicked, this, &QueuePage::nextPage);
    connect(m_previous, &QPushButton::clicked, this, &QueuePage::previousPage);
    // Retry stays off until rows are selected; loadPage turns it off again after every reload.
    m_retry->setEnabled(false);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        // The detail pane follows the first selected row.
        m_retry->setEnabled(!m_table->selectionModel()->selectedRows().isEmpty());
        showDetail();
    });
}

namespace {
// Shown instead of attempts when DeliveryAttempts::available reports they are not stored.
const QString kNotKept = QStringLiteral("Спроби доставки не записуються: оновіть базу даних до версії 1.003 "
                                        "(\"Оновлення\" або zqc-admin update-db).");

QString attemptHead(const DeliveryAttempts::Attempt& a) {
    // The attempt's local time, then its outcome text.
    return a.time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) + QStringLiteral(" — ") +
           DeliveryAttempts::outcomeText(a.outcome, a.httpStatus);
}
} // namespace

QString QueuePage::attemptsText(const QList<DeliveryAttempts::Attempt>& attempts) {
    if (attempts.isEmpty()) return QStringLiteral("Невдалих спроб доставки не записано.");
    QStringList lines{QStringLiteral("Невдалі спроби доставки (найновіші першими):")};
    for (const DeliveryAttempts::Attempt& a : attempts) {
        lines << attemptHead(a);
        // The portal's text stays one indented line, whatever it holds.
        if (!a.text.isEmpty()) lines << QStringLiteral("    ") + LogText::outside(a.text);
    }
    return lines.join(QLatin1Char('\n'));
}

void QueuePage::showDetail() {
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // A selected row beyond m_rows clears the detail instead of indexing out of range.
    if (selected.isEmpty() || selected.first().row() >= m_rows.size()) {
        m_detail->clear();
        return;
    }
    const QueueView::Row& r = m_rows[selected.first().row()];
    QString attempts;
    try {
        // m_attemptsKept is the value the last loadPage found, so availability is not checked
        // again per selection.
        attempts = m_attemptsKept ? attemptsText(DeliveryAttempts::ofMessage(m_db, r.id)) : kNotKept;
    } catch (const FbError& e) {
        attempts = QStringLiteral("Спроби доставки не прочитано: ") + LogText::outside(e.text());
    }
    m_detail->setPlainText(QStringLiteral("Повідомлення %1 (%2, спроб: %3)\n%4")
                               .arg(r.id)
                               .arg(QueueView::stateName(r.state))
                               .arg(r.attempts)
                               .arg(attempts));
}

void QueuePage::showError(const QString& text) {
    // The message is sent as HTML: the text is escaped first, then its newlines become <br>.
    m_prompt.ask(QStringLiteral("<font size=\"2\">Помилка БД:<br>") + text.toHtmlEscaped().replace(
                                                                          QLatin1Char('\n'), QStringLiteral("<br>")),
                 MessageKind::Error, MessageButton::Ok);
}

void QueuePage::refresh() {
    try {
        // Counts over every TIN, including the oldest waiting age.
        m_counts = QueueView::counts(m_db);
    } catch (const FbError& e) {
        // On failure nothing else changes: no signal is emitted and the page is not reloaded.
        m_summary->setText(QStringLiteral("Черга недоступна: ") + e.text().toHtmlEscaped());
        return;
    }
    m_summary->setText(
        QStringLiteral("Очікує: <b>%1</b> &nbsp; Доставлено: %2 &nbsp; Помилка, повтор: %3 &nbsp; "
                       "Відмова: <b>%4</b><br>Найстаріше в очікуванні: %5")
            .arg(m_counts.byState.value(0))
            .arg(m_counts.byState.value(1))
            .arg(m_counts.byState.value(3))
            .arg(m_counts.byState.value(4))
            .arg(m_counts.oldestAgeSeconds < 0 ? QStringLiteral("немає")
                                               : QueueView::ageText(m_counts.oldestAgeSeconds)));
    // Listeners get the same counts the summary shows, before the page reloads.
    emit countsChanged(m_counts);
    loadPage();
}

void QueuePage::loadPage() {
    try {
        m_listTitle->setText(m_onlyRefused->isChecked() ? QStringLiteral("Повідомлення з відмовою:")
                                                        : QStringLiteral("Повідомлення з помилкою або відмовою:"));
        // One row more than a page is requested; getting PageSize + 1 rows back is what tells that
        // a next page exists, and that extra row is dropped before display.
        m_rows = QueueView::page(m_db, m_onlyRefused->isChecked() ? QList<int>{4} : kMendable,
                                 m_pageStarts.last(), PageSize + 1);
    } catch (const FbError& e) {
        m_rows.clear();
        showError(e.text());
    }
    const bool more = m_rows.size() > PageSize;
    if (more) m_rows.removeLast();
    // Cleared first so that a failure below leaves no tooltips from the previous page.
    m_latest.clear();
    try {
        // Errors in this block are swallowed: the table still fills, only without attempt
        // tooltips.
        m_attemptsKept = DeliveryAttempts::available(m_db);
        QList<int> ids;
        for (const QueueView::Row& r : std::as_const(m_rows))
            ids << r.id;
        if (m_attemptsKept) m_latest = DeliveryAttempts::latest(m_db, ids);
    } catch (const FbError&) {
        m_latest.clear();
    }
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const QueueView::Row& r = m_rows[i];
        const QStringList cells{QString::number(r.id),
                                QueueView::kindName(r.kind),
                                r.tin,
                                r.created.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                                QString::number(r.attempts),
                                QueueView::stateName(r.state)};
        // The tooltip shows the newest failed attempt (at most a screenful of it).
        const auto latest = m_latest.constFind(r.id);
        // Three cases: attempts not stored, no attempt recorded for this id, or the newest attempt
        // with at most 2000 characters of its text.
        const QString tipText =
            !m_attemptsKept ? kNotKept
            : latest == m_latest.cend()
                ? QStringLiteral("Невдалих спроб доставки не записано.")
                : attemptHead(*latest) + QLatin1Char('\n') + LogText::outside(latest->text).left(2000);
        // The tip is escaped and then wrapped in <p> as rich text. Every cell of the row carries
        // the same tooltip.
        const QString tip = tipText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(QStringLiteral("<p>") + tip + QStringLiteral("</p>"));
            m_table->setItem(i, c, item);
        }
    }
    // next depends on the extra row, previous on there being an earlier page start; the label
    // counts pages visited.
    m_next->setEnabled(more);
    m_previous->setEnabled(m_pageStarts.size() > 1);
    m_pageLabel->setText(QStringLiteral("Сторінка %1").arg(m_pageStarts.size()));
    // A reload loses the selection, so retry and the detail pane are reset.
    m_retry->setEnabled(false);
    m_detail->clear();
}

// Jumps to the refused-only list from its first page and selects its first row.
void QueuePage::showRefused() {
    m_pageStarts = {0};
    if (m_onlyRefused->isChecked()) {
        refresh();
    } else {
        // Blocked so the toggled handler does not load the page a second time; refresh loads it
        // once.
        const QSignalBlocker block(m_onlyRefused);
        m_onlyRefused->setChecked(true);
        refresh();
    }
    // Selecting fires itemSelectionChanged, which enables retry and shows that row's attempts.
    if (!m_rows.isEmpty()) m_table->selectRow(0);
}

void QueuePage::nextPage() {
    // Ignores calls while next is disabled, that is, when the last load returned no extra row.
    if (m_rows.isEmpty() || !m_next->isEnabled()) return;
    // The last shown id becomes the next page's afterId.
    m_pageStarts << m_rows.last().id;
    loadPage();
}

void QueuePage::previousPage() {
    // The first start, 0, is never popped.
    if (m_pageStarts.size() <= 1) return;
    m_pageStarts.removeLast();
    loadPage();
}

void QueuePage::requeueSelected() {
    QList<int> ids;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (index.row() < m_rows.size()) ids << m_rows[index.row()].id;
    if (ids.isEmpty()) return;
    const QString question =
        QStringLiteral("<font size=\"2\">Повторити відправлення вибраних повідомлень (%1)?<br>"
                       "Лічильник спроб буде скинуто.")
            .arg(ids.size());
    // Any answer other than Yes cancels.
    if (m_prompt.ask(question, MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) != mrYes) return;
    try {
        // The count of changed rows is not used; refresh shows the new state.
        QueueView::requeue(m_db, ids);
    } catch (const FbError& e) {
        showError(e.text());
    }
    // Also runs after a failure, so the page shows what the database now holds.
    refresh();
}
