#pragma once

#include "portal/DeliveryAttempts.h"
#include "portal/QueueView.h"

#include <QList>
#include <QWidget>
#include <functional>

class FbDatabase;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class UserPrompt;

// The backstage page "Черга повідомлень": counts by state, the age of the
// oldest waiting message, and the failed and refused messages, read from
// the database one page at a time, with "Повторити" (back to waiting, count
// reset, after a confirmation) and "Оновити".
class QueuePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int PageSize = 200;

    QueuePage(FbDatabase& db, UserPrompt& prompt, QWidget* parent = nullptr);

    // Reads the counts and the current page again.
    void refresh();
    // Puts the selected messages back to waiting (asks first).
    void requeueSelected();
    void nextPage();
    void previousPage();
    // The first page of the refused messages alone ("Лише з відмовою"), the
    // first of them selected with the portal's answer below.
    void showRefused();

    // The attempts of the selected message that did not deliver it, as the
    // database keeps them (newest first, each with its time, outcome and
    // the portal's answer or the error), for the detail pane below the
    // table; the newest one's text is each row's tooltip.
    static QString attemptsText(const QList<DeliveryAttempts::Attempt>& attempts);

    QTableWidget* table() const { return m_table; }
    QPlainTextEdit* detail() const { return m_detail; }
    QueueView::Counts counts() const { return m_counts; }
    const QList<QueueView::Row>& rows() const { return m_rows; }

signals:
    // The queue changed by a command of this page, or was read afresh.
    void countsChanged(const QueueView::Counts& counts);

private:
    void loadPage();
    void showError(const QString& text);
    void showDetail();

    FbDatabase& m_db;
    UserPrompt& m_prompt;
    QLabel* m_summary;
    QLabel* m_pageLabel;
    QTableWidget* m_table;
    QPlainTextEdit* m_detail;
    QHash<int, DeliveryAttempts::Attempt> m_latest; // of the rows of the page
    bool m_attemptsKept = true;                     // the schema has the attempts table
    QPushButton* m_retry;
    QPushButton* m_refresh;
    QPushButton* m_next;
    QPushButton* m_previous;
    QCheckBox* m_onlyRefused;
    QLabel* m_listTitle;
    QueueView::Counts m_counts;
    QList<QueueView::Row> m_rows;
    QList<int> m_pageStarts{0}; // MO_ID after which each visited page starts
};
