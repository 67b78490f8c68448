#pragma once

#include "portal/QueueView.h"

#include <QList>
#include <QWidget>
#include <functional>

class FbDatabase;
class QLabel;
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

    QTableWidget* table() const { return m_table; }
    QueueView::Counts counts() const { return m_counts; }
    const QList<QueueView::Row>& rows() const { return m_rows; }

signals:
    // The queue changed by a command of this page, or was read afresh.
    void countsChanged(const QueueView::Counts& counts);

private:
    void loadPage();
    void showError(const QString& text);

    FbDatabase& m_db;
    UserPrompt& m_prompt;
    QLabel* m_summary;
    QLabel* m_pageLabel;
    QTableWidget* m_table;
    QPushButton* m_retry;
    QPushButton* m_refresh;
    QPushButton* m_next;
    QPushButton* m_previous;
    QueueView::Counts m_counts;
    QList<QueueView::Row> m_rows;
    QList<int> m_pageStarts{0}; // MO_ID after which each visited page starts
};
