#pragma once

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

    // Where the portal's answer to a failed or refused message comes from
    // (empty text: none known); shown as the row's tooltip and, for the
    // selected row, in the detail pane below the table.
    void setAnswerSource(std::function<QString(int id)> source) { m_answerSource = std::move(source); }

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
    QString answerText(const QueueView::Row& row) const;
    void showDetail();

    FbDatabase& m_db;
    UserPrompt& m_prompt;
    QLabel* m_summary;
    QLabel* m_pageLabel;
    QTableWidget* m_table;
    QPlainTextEdit* m_detail;
    std::function<QString(int)> m_answerSource;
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
