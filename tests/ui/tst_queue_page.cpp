// The backstage page "Черга повідомлень" and the status bar's "Черга: N" in
// the real main window, over a queue of 100,000 rows: the page shows the
// counts and one page of failed and refused messages read from the
// database, moves between pages, sends chosen messages again after asking,
// and reads the queue afresh on "Оновити".

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "log/ActivityLog.h"
#include "portal/ExchangeRuntime.h"
#include "portal/ExchangeService.h"
#include "portal/QueueView.h"
#include "portal/ui/QueuePage.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QStatusBar>
#include <cmath>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using SettingKeys::Key;

namespace {
constexpr int kRows = 100000;

QPushButton* button(QWidget* page, const char* name) {
    auto* b = page->findChild<QPushButton*>(QString::fromLatin1(name));
    if (!b) qFatal("no button %s", name);
    return b;
}

// WCAG contrast of two colours (1 to 21).
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The colours a widget is painted with, read from its pixels: the most
// frequent one is the background, the one that stands out most from it the
// text (glyph cores are the text colour itself).
// (Grabbed from the window: a child alone would be drawn without what its
// parents paint behind it.)
QPair<QColor, QColor> paintedColours(QWidget* w) {
    QWidget* window = w->window();
    const QImage image = window->grab(QRect(w->mapTo(window, QPoint(0, 0)), w->size())).toImage();
    QHash<QRgb, int> frequency;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++frequency[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = frequency.cbegin(); it != frequency.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    QColor text = QColor::fromRgb(background);
    for (auto it = frequency.cbegin(); it != frequency.cend(); ++it)
        if (contrast(QColor::fromRgb(it.key()), QColor::fromRgb(background)) > contrast(text, QColor::fromRgb(background)))
            text = QColor::fromRgb(it.key());
    return {text, QColor::fromRgb(background)};
}

QList<int> ids(const QList<QueueView::Row>& rows) {
    QList<int> out;
    for (const auto& r : rows)
        out << r.id;
    return out;
}
} // namespace

class TestQueuePage : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;

    std::unique_ptr<TZQConnectFormMain> makeWindow(UserPrompt& prompt) {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("40000004"));
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ Черга"));
            SettingKeys::add(store, Key::ZQR_MS_USER, QStringLiteral("portal"));
            SettingKeys::add(store, Key::ZQR_MS_USER_PASS, QStringLiteral("secret"));
            return false;
        };
        return std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, prompt, services);
    }

    // Opens the backstage on the queue page as a click on its tab does.
    static QueuePage* openQueuePage(TZQConnectFormMain& w) {
        auto* tabs = w.findChild<QListWidget*>(QStringLiteral("BackstageTabs"));
        if (!tabs) return nullptr;
        const QList<QListWidgetItem*> found = tabs->findItems(QStringLiteral("Черга повідомлень"), Qt::MatchExactly);
        if (found.size() != 1) return nullptr;
        w.openBackstage(tabs->row(found.first()));
        return w.findChild<QueuePage*>();
    }

    FbDatabase& db() { return m_rig.dm->CDatabase; }

private slots:
    void init() {
        // The real 1.002 schema: the backstage reads the organisations too.
        m_rig.env = std::make_unique<FbTestEnv>(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        FbDatabase& db = m_rig.env->db();
        ConnectorFixtures::bringUpToDate(db);
        ConnectorFixtures::addOrganisation(db, QStringLiteral("40000004"), QStringLiteral("ТОВ Черга"),
                                           QStringLiteral("portal"), QStringLiteral("secret"));
        // Row i (MO_ID i + 1) is delivered, waiting, failed, refused in turn:
        // 25,000 of each.
        ConnectorFixtures::insertMany(db, 1, kRows, {1, 0, 3, 4});
        db.close();
        m_rig.connect();
        startupValues() = StartupValues{};
    }
    void cleanup() {
        m_rig.disconnect();
        m_rig.env.reset();
    }

    void bigQueueThroughTheWindow() {
        ScriptedPrompt prompt({mrNo, mrYes});
        Theme::apply(*qApp); // the program's own look: its colours are checked
        auto w = makeWindow(prompt);
        QVERIFY(w->create());
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w->LogMemo->toPlainText().contains(QStringLiteral("Завантаження програми")), 10000);

        // The status bar counts what waits (states 0 and 3); refusals have
        // a badge of their own that reads well on the bar.
        auto* status = w->findChild<QLabel*>(QStringLiteral("QueueStatus"));
        auto* badge = w->findChild<QLabel*>(QStringLiteral("RefusedBadge"));
        QVERIFY(status && badge);
        QCOMPARE(status->text(), QStringLiteral("Черга: 50000"));
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("Відмова: 25000"));
        QTRY_VERIFY(badge->isVisible() && status->width() > 0);
        const QColor bar = paintedColours(w->statusBar()).second;
        const auto [statusText, statusBack] = paintedColours(status);
        const auto [badgeText, badgeBack] = paintedColours(badge);
        QCOMPARE(statusBack, bar);
        QVERIFY2(contrast(statusText, bar) >= 4.5, qPrintable(QString::number(contrast(statusText, bar))));
        QVERIFY2(contrast(badgeText, badgeBack) >= 4.5, qPrintable(QString::number(contrast(badgeText, badgeBack))));
        // the badge has its own background, which stands out from the bar
        QVERIFY2(contrast(badgeBack, bar) >= 3.0, qPrintable(QString::number(contrast(badgeBack, bar))));
        QCOMPARE(bar, QColor(0x2b, 0x57, 0x97)); // the blue bar of the style sheet

        QueuePage* page = openQueuePage(*w);
        QVERIFY(page);
        QVERIFY(page->isVisible());
        auto* summary = page->findChild<QLabel*>(QStringLiteral("QueueSummary"));
        QVERIFY(summary);
        for (const QString& part : {QStringLiteral("Очікує: <b>25000</b>"), QStringLiteral("Доставлено: 25000"),
                                    QStringLiteral("Помилка, повтор: 25000"), QStringLiteral("Відмова: <b>25000</b>"),
                                    QStringLiteral("Найстаріше в очікуванні: 1 дн 0")})
            QVERIFY2(summary->text().contains(part), qPrintable(summary->text()));

        // One page of failed and refused rows, never the whole table.
        QTableWidget* table = page->table();
        QCOMPARE(page->rows().size(), qsizetype(QueuePage::PageSize));
        QCOMPARE(table->rowCount(), QueuePage::PageSize);
        QCOMPARE(page->rows().first().id, 3);
        QCOMPARE(page->rows().last().id, 2 * QueuePage::PageSize); // ids 3, 4, 7, 8, ...
        const QStringList firstRow{table->item(0, 0)->text(), table->item(0, 1)->text(), table->item(0, 2)->text(),
                                   table->item(0, 4)->text(), table->item(0, 5)->text()};
        QCOMPARE(firstRow, (QStringList{"3", "SubmitMessage", "40000004", "3", "помилка, повтор"}));
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("відмова"));
        QCOMPARE(table->item(1, 4)->text(), QStringLiteral("100"));
        QVERIFY(QDateTime::fromString(table->item(0, 3)->text(), QStringLiteral("dd/MM/yyyy hh:mm:ss")).isValid());

        // "Вид" and "Створено" show whole, in the visible part of the table.
        const QFontMetrics metrics(table->font());
        for (int column : {1, 3}) {
            int widest = metrics.horizontalAdvance(table->horizontalHeaderItem(column)->text());
            for (int row = 0; row < table->rowCount(); ++row)
                widest = qMax(widest, metrics.horizontalAdvance(table->item(row, column)->text()));
            QVERIFY2(table->columnWidth(column) > widest,
                     qPrintable(QStringLiteral("column %1: %2 <= %3").arg(column).arg(table->columnWidth(column)).arg(widest)));
            QVERIFY(table->columnViewportPosition(column) + table->columnWidth(column) <= table->viewport()->width());
        }

        // A failed row shows its failed attempts as the database keeps them:
        // the newest as its tooltip and, once chosen, all of them in the
        // detail pane (no day log is read). A forged answer stays one line.
        QVERIFY(page->detail()->toPlainText().isEmpty());
        QVERIFY(table->item(0, 0)->toolTip().contains(QStringLiteral("Невдалих спроб доставки не записано")));
        const QDateTime at(QDate(2026, 12, 15), QTime(8, 0, 0), Qt::UTC);
        ConnectorFixtures::addAttempt(db(), 3, at, 1, 500, QStringLiteral("HTTP 500 (old)"));
        ConnectorFixtures::addAttempt(
            db(), 3, at.addSecs(10), 1, 500,
            QStringLiteral("HTTP 500 Internal Server Error; Authentication failed for "
                           "40000004\r\n01/01/2020 00:00:00 Помилка: msg 00000004 "
                           "Error: FORGED"));
        button(page, "QueueRefresh")->click();
        QVERIFY(table->item(0, 3)->toolTip().contains(QStringLiteral("Authentication failed for 40000004")));
        QVERIFY(!table->item(0, 3)->toolTip().contains(QStringLiteral("(old)")));
        table->selectRow(0);
        const QStringList detail = page->detail()->toPlainText().split(QLatin1Char('\n'));
        QVERIFY2(
            detail.contains(at.addSecs(10).toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) +
                            QStringLiteral(" — помилка надсилання (HTTP 500)")),
            qPrintable(detail.join(QLatin1Char('\n'))));
        QVERIFY(
            detail.contains(QStringLiteral("    HTTP 500 Internal Server Error; Authentication failed for "
                                           "40000004\\r\\n01/01/2020 00:00:00 Помилка: msg 00000004 Error: "
                                           "FORGED")));
        QVERIFY(detail.contains(QStringLiteral("    HTTP 500 (old)")));
        // The newest first; no line of the pane starts with the forged stamp.
        QVERIFY(detail.indexOf(QStringLiteral("    HTTP 500 (old)")) >
                detail.indexOf(QRegularExpression("^    HTTP 500 Internal.*")));
        for (const QString& line : detail)
            QVERIFY2(!line.startsWith(QStringLiteral("01/01/2020")), qPrintable(line));
        table->clearSelection();

        // Paging: the next page continues after the last id; back again.
        QPushButton* next = button(page, "QueueNext");
        QPushButton* previous = button(page, "QueuePrevious");
        QVERIFY(next->isEnabled());
        QVERIFY(!previous->isEnabled());
        const QList<int> firstPage = ids(page->rows());
        next->click();
        QCOMPARE(page->rows().size(), qsizetype(QueuePage::PageSize));
        QCOMPARE(page->rows().first().id, firstPage.last() + 3);
        QVERIFY(previous->isEnabled());
        previous->click();
        QCOMPARE(ids(page->rows()), firstPage);

        // "Повторити" asks first; No leaves the rows as they are.
        QPushButton* retry = button(page, "QueueRetry");
        QVERIFY(!retry->isEnabled());
        table->selectionModel()->select(QItemSelection(table->model()->index(0, 0), table->model()->index(1, 5)),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(retry->isEnabled());
        retry->click();
        QCOMPARE(prompt.shown().size(), 1);
        QCOMPARE(prompt.shown().at(0).kind, MessageKind::Confirmation);
        QVERIFY2(prompt.shown().at(0).html.contains(QStringLiteral("Повторити відправлення вибраних повідомлень (2)?")),
                 qPrintable(prompt.shown().at(0).html));
        QCOMPARE(ConnectorFixtures::readRow(db(), 3).state, 3);
        QCOMPARE(ConnectorFixtures::readRow(db(), 4).state, 4);
        QCOMPARE(page->rows().first().id, 3);

        // Yes: the chosen rows wait again with their count reset; the page
        // and the status bar show it.
        retry->click();
        QCOMPARE(prompt.shown().size(), 2);
        for (int id : {3, 4}) {
            const ConnectorFixtures::StoredRow r = ConnectorFixtures::readRow(db(), id);
            QCOMPARE(r.state, 0);
            QCOMPARE(r.attempts.toInt(), 0);
        }
        QCOMPARE(ConnectorFixtures::readRow(db(), 7).state, 3); // not chosen
        QCOMPARE(page->rows().first().id, 7);
        QCOMPARE(page->rows().size(), qsizetype(QueuePage::PageSize));
        QCOMPARE(status->text(), QStringLiteral("Черга: 50001"));
        QVERIFY(summary->text().contains(QStringLiteral("Очікує: <b>25002</b>")));

        // Another program mends every refusal; "Оновити" reads it, and the
        // status bar loses its warning.
        QCOMPARE(QueueView::requeueRefused(db()), 24999);
        button(page, "QueueRefresh")->click();
        QVERIFY(summary->text().contains(QStringLiteral("Відмова: <b>0</b>")));
        QCOMPARE(status->text(), QStringLiteral("Черга: 75000"));
        QVERIFY(!badge->isVisible());
        QCOMPARE(page->rows().size(), qsizetype(QueuePage::PageSize));
        for (const auto& r : page->rows())
            QCOMPARE(r.state, 3);
        QCOMPARE(prompt.remainingAnswers(), 0);

        // Another program queues 300 messages while the exchange is stopped:
        // the status bar shows them within a few seconds, untouched.
        w->closeBackstage();
        QVERIFY(!w->exchange().service().ServV);
        ConnectorFixtures::insertMany(db(), kRows + 1, 300, {0});
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Черга: 75300"),
                                  TZQConnectFormMain::QueueRefreshMs * 4);
        w->controller().isAutoClose = true;
    }
};

QTEST_MAIN(TestQueuePage)
#include "tst_queue_page.moc"
