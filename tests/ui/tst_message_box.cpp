/*
 * Tests the modal MessageForm that ShowMessageBox and askUser open. Each test starts the dialog
 * through runDialog. A timer then inspects the visible form's geometry, captions, icon and focus,
 * and answers it by a click, a key, a close or a reject; the test compares the returned code. The
 * answer callback runs while the show call is still blocked inside the dialog, so checks there
 * keep the first failure in a string and the test reports it once the call returns. The data rows
 * pin the layout arithmetic: 20-pixel edges, 60×26 buttons spaced 70 apart, a text margin of 72,
 * 56 or 0 for the icon, and the result code of each button.
 */
#include <QtTest>

#include "widgets/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <functional>

// Registering Buttons and MessageKind as metatypes lets them serve as QTest data columns and come
// back through QFETCH.
Q_DECLARE_METATYPE(Buttons)
Q_DECLARE_METATYPE(MessageKind)

namespace {

// Runs the dialog, handing it to `answer` from a timer once it is up.
// Returns the dialog's result; fails the test when no dialog appeared.
int runDialog(const std::function<int()>& show, const std::function<void(MessageForm*)>& answer,
              bool* appeared) {
    *appeared = false;
    // The poll runs at most 200 times, 20 ms apart, about four seconds. After that it stops
    // rescheduling and appeared stays false, which the caller's QVERIFY(appeared) reports.
    int attempts = 0;
    std::function<void()> poll;
    // The lambda captures itself by reference so each tick can queue the same function again.
    poll = [&] {
        auto* form = qobject_cast<MessageForm*>(QApplication::activeModalWidget());
        // Only a visible form is handed over, so the answer's checks see the window as laid out on
        // screen.
        if (form && form->isVisible()) {
            *appeared = true;
            // Once answered, the poll returns without queueing another tick, so `answer` runs
            // exactly once.
            answer(form);
            return;
        }
        if (++attempts < 200) QTimer::singleShot(20, poll);
    };
    // The first poll is queued before show() because show() does not return until the dialog
    // closes; the timer then fires from the dialog's own event loop.
    QTimer::singleShot(0, poll);
    return show();
}

// Keeps the form's button order, so comparing the lists checks the order as well as the captions.
QStringList captionsOf(const QList<QPushButton*>& buttons) {
    QStringList captions;
    for (QPushButton* b : buttons)
        captions << b->text();
    return captions;
}

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    // One row per dialog. `margin` is the space the icon takes left of the text: 72 with the large
    // icon, 56 with the small one, 0 for a plain box. `captions` is the expected button row in
    // on-screen order, and `result` is what the show call must return after pressing button
    // `press`.
    void geometryAndResult_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<MessageKind>("kind");
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("press"); // index of the button to press
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("margin");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<int>("result");
        const QString question = QStringLiteral(
            "<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ Connect<br>Бажаєте запустити нову "
            "версію програми зараз?");
        QTest::newRow("confirmation yes")
            << question << MessageKind::Confirmation << Buttons(MessageButton::Yes | MessageButton::No)
            << true << 0 << "Підтвердження" << 72 << QStringList{"&Так", "&Ні"} << int(mrYes);
        QTest::newRow("confirmation no")
            << question << MessageKind::Confirmation << Buttons(MessageButton::Yes | MessageButton::No)
            << true << 1 << "Підтвердження" << 72 << QStringList{"&Так", "&Ні"} << int(mrNo);
        QTest::newRow("warning ok")
            << "<font size=\"2\">Відсутнє підключення до бази даних <b>ZQ Connect</b>."
            << MessageKind::Warning << Buttons(MessageButton::Ok) << true << 0 << "Попередження" << 72
            << QStringList{"ОК"} << int(mrOk);
        QTest::newRow("error small icon")
            << "<font size=\"2\">Виникла помилка при роботі програми!" << MessageKind::Error
            << Buttons(MessageButton::Ok) << false << 0 << "Помилка" << 56 << QStringList{"ОК"} << int(mrOk);
        // The flags are given as Ignore, Retry, Cancel, but the row expects "Відміна" first, so
        // the on-screen order comes from the form, not from the flags. Pressing index 2 takes
        // "&Ігнорувати" and gives mrIgnore.
        QTest::newRow("information retry ignore")
            << "<font size=\"2\">Інформація про роботу" << MessageKind::Information
            << Buttons(MessageButton::Ignore | MessageButton::Retry | MessageButton::Cancel) << true << 2
            << "Інформація" << 72 << QStringList{"Відміна", "&Повторити", "&Ігнорувати"} << int(mrIgnore);
        // A plain box has no caption and no icon, so its margin is 0. Pressing index 9 takes the
        // tenth caption, "Так всі", and gives mrYesToAll.
        QTest::newRow("plain all buttons")
            << "<font size=\"2\">Одинадцять кнопок" << MessageKind::Plain << Buttons(0x7FF) << true << 9 << ""
            << 0 << QStringList{"&Так",        "&Ні", "ОК",     "Відміна", "&Вихід",  "&Повторити",
                                "&Ігнорувати", "Всі", "Не всі", "Так всі", "Допомога"}
            << int(mrYesToAll);
        // Pressing "Допомога" closes the dialog with 0 rather than a result code of its own.
        QTest::newRow("help button gives none")
            << "<font size=\"2\">Довідка" << MessageKind::Information
            << Buttons(MessageButton::Ok | MessageButton::Help) << true << 1 << "Інформація" << 72
            << QStringList{"ОК", "Допомога"} << 0;
        QTest::newRow("close and all")
            << "<font size=\"2\">Вихід?" << MessageKind::Warning
            << Buttons(MessageButton::Close | MessageButton::All | MessageButton::NoToAll) << true << 0
            << "Попередження" << 72 << QStringList{"&Вихід", "Всі", "Не всі"} << int(mrClose);
    }
    void geometryAndResult() {
        QFETCH(QString, text);
        QFETCH(MessageKind, kind);
        QFETCH(Buttons, buttons);
        QFETCH(bool, large);
        QFETCH(int, press);
        QFETCH(QString, caption);
        QFETCH(int, margin);
        QFETCH(QStringList, captions);
        QFETCH(int, result);

        bool appeared = false;
        QString failure;
        // A QVERIFY inside the answer callback would only leave the lambda and keep the dialog
        // open. Checks therefore record the first failing description, and the test reports it
        // after the dialog has closed.
        const auto check = [&](bool ok, const QString& what) {
            if (!ok && failure.isEmpty()) failure = what;
        };
        const int answer = runDialog(
            [&] { return ShowMessageBox(text, kind, buttons, 0, 0, large, nullptr); },
            [&](MessageForm* form) {
                const int screenWidth = form->screen()->geometry().width();
                // Width the button row needs: two 20-pixel edges, 60 for the last button and 70
                // for each other one. Two buttons need 170 and eleven need 800.
                const int buttonRow = 40 + 60 + int(captions.size() - 1) * 70;
                // The text width plus margin and edges is capped at the screen width less 40, then
                // raised to at least 200 and then to the button row. Example: text 300 wide with
                // margin 72 on a 1920-pixel screen gives min(412, 1880) = 412, max(200, 412) = 412
                // and max(170, 412) = 412. With eleven buttons, 800 wins whenever the text needs
                // less.
                const int expectedWidth =
                    qMax(buttonRow, qMax(200, qMin(form->htmlWidth() + margin + 40, screenWidth - 40)));
                check(form->width() == expectedWidth,
                      QStringLiteral("width %1 != %2").arg(form->width()).arg(expectedWidth));
                // The height is the text height plus a fixed 104 pixels, for every row whatever
                // its button count or icon size.
                check(form->height() == form->htmlHeight() + 104, QStringLiteral("height"));
                check(form->captionLabel()->text() == caption, QStringLiteral("caption"));
                // The text starts 20 pixels from the left edge plus the icon margin: 20 in a plain
                // box, 92 next to a large icon.
                check(form->textLabel()->x() == 20 + margin, QStringLiteral("text left"));
                // The form puts a "<br>" before the message; only the first ten characters of the
                // message are compared.
                check(form->textLabel()->text().startsWith(QStringLiteral("<br>") + text.left(10)),
                      QStringLiteral("text"));
                if (kind == MessageKind::Plain) {
                    check(form->iconLabel() == nullptr, QStringLiteral("plain has an icon"));
                } else {
                    // The icon is 64 pixels square when large and 48 when small, 20 pixels from
                    // the left edge in both cases.
                    const int side = large ? 64 : 48;
                    check(form->iconLabel() && form->iconLabel()->size() == QSize(side, side),
                          QStringLiteral("icon size"));
                    check(form->iconLabel() && form->iconLabel()->x() == 20, QStringLiteral("icon left"));
                }
                const QList<QPushButton*> list = form->buttons();
                check(captionsOf(list) == captions,
                      QStringLiteral("captions ") + captionsOf(list).join(u'|'));
                // Buttons sit 20 pixels below the bottom of the text.
                const int top = form->textLabel()->y() + form->htmlHeight() + 20;
                for (qsizetype i = 0; i < list.size(); ++i) {
                    const QRect g = list[i]->geometry();
                    // Buttons are right-aligned: the last one ends 20 pixels from the right edge
                    // and each earlier one sits 70 further left. At width 412 with two buttons,
                    // the left edges are 262 and 332. The left >= 20 check catches a row wider
                    // than the form.
                    const int left = form->width() - 20 - 60 - int(list.size() - 1 - i) * 70;
                    check(g == QRect(left, top, 60, 26) && left >= 20,
                          QStringLiteral("button %1 at %2,%3 %4x%5")
                              .arg(i)
                              .arg(g.x())
                              .arg(g.y())
                              .arg(g.width())
                              .arg(g.height()));
                }
                // An index past the last button closes the form with reject instead of a click.
                if (press < list.size())
                    QTest::mouseClick(list[press], Qt::LeftButton);
                else
                    form->reject();
            },
            &appeared);
        QVERIFY(appeared);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(answer, result);
    }

    // A one-word warning needs less than the minimum width. The test confirms that text width plus
    // the 72 margin and 40 for the edges stays under 200, so the 200 floor alone sets the width.
    void oneWordGivesMinimumWidth() {
        bool appeared = false;
        int width = 0, htmlWidth = 0;
        runDialog(
            [] { return ShowMessageBox(QStringLiteral("Так"), MessageKind::Warning, MessageButton::Ok); },
            [&](MessageForm* form) {
                width = form->width();
                htmlWidth = form->htmlWidth();
                form->buttons().first()->click();
            },
            &appeared);
        QVERIFY(appeared);
        QVERIFY(htmlWidth + 72 + 40 < 200);
        QCOMPARE(width, 200);
    }

    // 120 words cannot fit on one line, so the width is capped at the screen width less 40 and the
    // text wraps.
    void textWiderThanScreenWraps() {
        QString longText = QStringLiteral("<font size=\"2\">");
        for (int i = 0; i < 120; ++i)
            longText += QStringLiteral("слово ");
        bool appeared = false;
        int width = 0, screenWidth = 0, height = 0, lineHeight = 0;
        runDialog([&] { return ShowMessageBox(longText, MessageKind::Error, MessageButton::Ok); },
                  [&](MessageForm* form) {
                      width = form->width();
                      screenWidth = form->screen()->geometry().width();
                      height = form->htmlHeight();
                      lineHeight = form->textLabel()->fontMetrics().height();
                      form->buttons().first()->click();
                  },
                  &appeared);
        QVERIFY(appeared);
        QCOMPARE(width, screenWidth - 40);
        QVERIFY(height > 3 * lineHeight); // blank line + several wrapped lines
    }

    // How the form is closed: 0 presses Escape, 1 clicks the "MessageClose" tool button, 2 calls
    // close().
    void closingWithoutButtonGivesZero_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("escape") << 0;
        QTest::newRow("close mark") << 1;
        QTest::newRow("window close") << 2;
    }
    void closingWithoutButtonGivesZero() {
        QFETCH(int, how);
        bool appeared = false;
        const int answer = runDialog(
            [] {
                return ShowMessageBox(QStringLiteral("<font size=\"2\">Бажаєте вийти?"),
                                      MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
            },
            [how](MessageForm* form) {
                if (how == 0)
                    QTest::keyClick(form, Qt::Key_Escape);
                else if (how == 1)
                    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("MessageClose")),
                                      Qt::LeftButton);
                else
                    form->close();
            },
            &appeared);
        QVERIFY(appeared);
        // Every way of closing without a button gives 0, not the result of "&Ні".
        QCOMPARE(answer, 0);
    }

    // Enter takes the safe answer: "Ні" when the question offers it (a
    // delete question must not delete on Enter), else the first button.
    void enterTakesTheSafeAnswer_data() {
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<int>("expected");
        QTest::newRow("yes/no") << Buttons(MessageButton::Yes | MessageButton::No) << int(mrNo);
        QTest::newRow("yes/no/cancel")
            << Buttons(MessageButton::Yes | MessageButton::No | MessageButton::Cancel) << int(mrNo);
        QTest::newRow("ok") << Buttons(MessageButton::Ok) << int(mrOk);
    }
    void enterTakesTheSafeAnswer() {
        QFETCH(Buttons, buttons);
        QFETCH(int, expected);
        bool appeared = false;
        QString focused;
        const int answer = runDialog(
            [buttons] {
                return ShowMessageBox(
                    QStringLiteral("<font size=\"2\">Бажаєте видалити з переліку підприємство "
                                   "<b>ТОВ Тест</b>?"),
                    MessageKind::Confirmation, buttons);
            },
            [&focused](MessageForm* form) {
                QWidget* target = form->focusWidget(); // what has the focus once the form is active
                // The caption of the focused button is kept so it can be checked after the dialog
                // has closed.
                if (auto* b = qobject_cast<QPushButton*>(target)) focused = b->text();
                // Return goes to the focused widget, or to the form itself when nothing has focus.
                QTest::keyClick(target ? target : form, Qt::Key_Return);
                // an Enter that answered nothing fails the comparison instead of hanging
                QPointer<MessageForm> left(form);
                // The QPointer turns null if the form is destroyed, so the late reject only
                // touches a form that still exists and is still open.
                QTimer::singleShot(1000, [left] {
                    if (left && left->isVisible()) left->reject();
                });
            },
            &appeared);
        QVERIFY(appeared);
        QCOMPARE(answer, expected);
        // The "&Ні" focus is checked only where No is offered; with Ok alone, the first button
        // answers.
        if (expected == mrNo) QCOMPARE(focused, QStringLiteral("&Ні"));
    }

    // Deleting the parent from inside the dialog's loop must still end the show call, which
    // returns 0 as if the dialog were closed without a button.
    void parentDestroyedWhileOpen() {
        auto* parent = new QWidget;
        parent->show();
        bool appeared = false;
        const int answer = runDialog(
            [&] {
                return ShowMessageBox(QStringLiteral("x"), MessageKind::Warning, MessageButton::Ok, 0, 0,
                                      true, parent);
            },
            [&](MessageForm*) { parent->deleteLater(); }, &appeared);
        QVERIFY(appeared);
        QCOMPARE(answer, 0);
    }

    // askUser goes through the prompt set by setDefaultPrompt. The second button of Yes|No is
    // "&Ні", hence mrNo.
    void widgetPromptAsks() {
        WidgetUserPrompt prompt;
        setDefaultPrompt(&prompt);
        bool appeared = false;
        const int answer = runDialog(
            [] {
                return askUser(QStringLiteral("<font size=\"2\">Так чи ні?"), MessageKind::Confirmation,
                               MessageButton::Yes | MessageButton::No);
            },
            [](MessageForm* form) { form->buttons().at(1)->click(); }, &appeared);
        // The default prompt is reset before the checks, so a failing QVERIFY does not leave this
        // stack object installed.
        setDefaultPrompt(nullptr);
        QVERIFY(appeared);
        QCOMPARE(answer, int(mrNo));
        // With no default prompt, askUser returns mrNone without opening any dialog.
        QCOMPARE(askUser(QStringLiteral("no prompt"), MessageKind::Warning, MessageButton::Ok), int(mrNone));
    }
};

// QTEST_MAIN builds the QApplication the widgets need; the moc include is required because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"
