/*
 * Tests the hint tooltips with Qt Test. The static placement helpers are checked against a fixed
 * 1600×1000 screen, then the HintWindow widget is shown, measured and hidden, and finally a
 * TFlatHTMLHint object is seen picking up ToolTip events sent to plain widgets and actions. Each
 * data-driven slot pairs a case table with a checking slot of the same name, so Qt Test runs the
 * check once per row. The last three tests send real events to shown widgets, and one of them
 * places its window on the primary screen.
 */
#include <QtTest>

#include "widgets/HintPlacement.h"
#include "widgets/HintWindow.h"
#include "widgets/TFlatHTMLHint.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

// Registers the enum with QMetaType so QTest::addColumn and QFETCH can carry it in the data table.
Q_DECLARE_METATYPE(ScreenQuadrant)

namespace {
// Fixed screen whose centre (800, 500) splits the quadrants and whose right edge is where the
// 22-pixel gap checks are measured from.
const QRect kScreen(0, 0, 1600, 1000);
}

class TestHintWindow : public QObject {
    Q_OBJECT
private slots:
    void placement_data() {
        QTest::addColumn<QPoint>("mouse");
        QTest::addColumn<ScreenQuadrant>("quadrant");
        QTest::addColumn<QSize>("text");
        QTest::addColumn<QRect>("window");
        // The window adds 24 to the text width and 22 to its height (200 + 24 = 224, 50 + 22 =
        // 72); each row anchors one corner of that 224×72 rectangle on the mouse point.
        const QSize text(200, 50); // window 224 × 72
        QTest::newRow("top-left: right and down")
            << QPoint(100, 100) << ScreenQuadrant::TopLeft << text << QRect(100, 100, 224, 72);
        // In the right half the window's right edge meets the pointer: x = 1500 − 224 = 1276.
        QTest::newRow("top-right: left and down")
            << QPoint(1500, 100) << ScreenQuadrant::TopRight << text << QRect(1500 - 224, 100, 224, 72);
        QTest::newRow("bottom-left: right and up")
            << QPoint(100, 900) << ScreenQuadrant::BottomLeft << text << QRect(100, 900 - 72, 224, 72);
        QTest::newRow("bottom-right: left and up") << QPoint(1500, 900) << ScreenQuadrant::BottomRight << text
                                                   << QRect(1500 - 224, 900 - 72, 224, 72);
        // The centre point itself goes to the right and bottom halves, so x ≥ 800 and y ≥ 500
        // count as the far side; the next row, one pixel short on each axis, lands top-left.
        QTest::newRow("centre counts as bottom-right")
            << QPoint(800, 500) << ScreenQuadrant::BottomRight << text << QRect(800 - 224, 500 - 72, 224, 72);
        QTest::newRow("just left of centre")
            << QPoint(799, 499) << ScreenQuadrant::TopLeft << text << QRect(799, 499, 224, 72);
    }
    void placement() {
        QFETCH(QPoint, mouse);
        QFETCH(ScreenQuadrant, quadrant);
        QFETCH(QSize, text);
        QFETCH(QRect, window);
        // Both helpers are static, so the check needs neither a widget nor a real screen.
        QCOMPARE(HintPlacement::quadrantOf(mouse, kScreen), quadrant);
        QCOMPARE(HintPlacement::windowGeometry(mouse, kScreen, text), window);
    }

    void layoutWidth_data() {
        QTest::addColumn<int>("hintWidth");
        QTest::addColumn<QPoint>("mouse");
        QTest::addColumn<int>("width");
        // 300 − 22 = 278: when there is room to spare, the width is the hint width less 22,
        // whichever half the pointer is in.
        QTest::newRow("room enough, left half") << 300 << QPoint(100, 100) << 278;
        QTest::newRow("room enough, right half") << 300 << QPoint(1500, 100) << 278;
        // 1600 − 22 − 24 − 700 = 854 < 900 − 22
        QTest::newRow("left half near centre, wide hint") << 900 << QPoint(700, 100) << 854;
        // 900 − 22 − 24 = 854
        QTest::newRow("right half near centre, wide hint") << 900 << QPoint(900, 800) << 854;
    }
    void layoutWidth() {
        QFETCH(int, hintWidth);
        QFETCH(QPoint, mouse);
        QFETCH(int, width);
        QCOMPARE(HintPlacement::layoutWidth(hintWidth, mouse, kScreen), width);
    }

    // A 60×60 screen leaves less room than the floor, so the result is clamped up to
    // MinLayoutWidth rather than going small or negative.
    void tinyScreenKeepsMinimumWidth() {
        QCOMPARE(HintPlacement::layoutWidth(300, QPoint(40, 10), QRect(0, 0, 60, 60)),
                 HintPlacement::MinLayoutWidth);
    }

    void windowKeepsScreenGapAndSize() {
        HintWindow window;
        window.setHintWidth(900);
        // A heading, a rule and sixty words force wrapping, so the width limit rather than the
        // text decides the size.
        QString html = QStringLiteral("<b>Інформація по серверу</b><hr>");
        for (int i = 0; i < 60; ++i)
            html += QStringLiteral("слово ");
        const QPoint mouse(700, 100);
        const QRect g = window.hintGeometry(html, mouse, kScreen);
        // The pointer at (700, 100) is top-left, so the window opens at the pointer, must stop 22
        // pixels short of the screen's right edge, and its width stays within the 878 layout width
        // plus 24 padding.
        QCOMPARE(g.topLeft(), mouse);
        QVERIFY(g.right() + 1 <= kScreen.right() + 1 - 22);
        QVERIFY(g.width() <= 900 - 22 + 24);

        const QPoint right(1000, 800);
        const QRect r = window.hintGeometry(html, right, kScreen);
        // QRect::bottomRight is inclusive, so right − (1, 1) means the window ends exactly at the
        // pointer in the bottom-right quadrant; its left edge must still keep the 22-pixel gap.
        QCOMPARE(r.bottomRight(), right - QPoint(1, 1));
        QVERIFY(r.left() >= 22);
    }

    void showsAndHides() {
        HintWindow window;
        // Bottom-right quadrant: the window must lie wholly above and left of the pointer.
        window.showHint(QStringLiteral("a<br><b>b</b>"), QPoint(1500, 900), kScreen);
        QVERIFY(window.isVisible());
        QVERIFY(window.geometry().right() < 1500);
        QVERIFY(window.geometry().bottom() < 900);
        // The window must not take focus when shown and has no frame; grab() then renders it to
        // prove it paints.
        QVERIFY(window.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!window.grab().isNull()); // paints
        // An empty text hides the window instead of opening an empty one.
        window.showHint(QString(), QPoint(10, 10), kScreen);
        QVERIFY(!window.isVisible());
    }

    void hintObjectShowsToolTipsItself() {
        TFlatHTMLHint hint;
        hint.setHintWidth(300);
        QCOMPARE(hint.hintWidth(), 300);
        // Colours are kept by index; index 0 also becomes the window's background, as checked
        // below, and index 2 is left unset.
        hint.setColor(0, Qt::yellow);
        hint.setColor(1, Qt::blue);
        hint.setColor(3, Qt::red);
        QCOMPARE(hint.color(0), QColor(Qt::yellow));
        QCOMPARE(hint.color(1), QColor(Qt::blue));
        QCOMPARE(hint.color(3), QColor(Qt::red));
        QCOMPARE(hint.window()->backgroundColor(), QColor(Qt::yellow));

        // The label is never attached to the hint object; the test shows that a ToolTip event sent
        // to the label alone still reaches it.
        QLabel control(QStringLiteral("x"));
        control.setToolTip(QStringLiteral("<b>Старт</b> сервісу обміну"));
        control.show();
        QSignalSpy spy(&hint, &TFlatHTMLHint::hintChanged);
        // Widget position (2, 2), global position (40, 40); the window is expected at the global
        // point.
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), QPoint(40, 40));
        QApplication::sendEvent(&control, &event);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(hint.hintControl(), &control);
        // The second argument of hintChanged is the shown text, equal to the label's tooltip.
        QCOMPARE(spy.at(0).at(1).toString(), control.toolTip());
        QVERIFY(hint.window()->isVisible());
        QCOMPARE(hint.window()->geometry().topLeft(), QPoint(40, 40));
        // In the screen's top-left quarter the hint lies under the pointer
        // (the ribbon's "Старт сервісу обміну"): it must let the pointer
        // through, or the control's leave event would hide it at once.
        QVERIFY(hint.window()->geometry().contains(QPoint(40, 40)));
        QVERIFY(hint.window()->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(hint.window()->isVisible());
        hint.hideHint();
        QVERIFY(!hint.window()->isVisible());
    }

    // Near the screen's bottom (the status bar's server information) the
    // hint opens above the whole bar: "Черга" beside the picture stays in
    // sight. A plain text keeps its line breaks (the tray's two lines).
    void statusBarHintLeavesTheBarFree() {
        TFlatHTMLHint hint;
        // Uses the real primary screen so the bar truly sits near the screen's bottom edge, which
        // is what moves the hint above it.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QStatusBar;
        auto* queue = new QLabel(QStringLiteral("Черга: 3"));
        auto* picture = new QLabel(QStringLiteral("i"));
        bar->addPermanentWidget(queue);
        bar->addPermanentWidget(picture);
        layout->addStretch(1);
        layout->addWidget(bar);
        // A 100-pixel-high window whose top is 120 above the screen bottom, so the status bar lies
        // in the screen's lower half.
        window.setGeometry(screen.left(), screen.bottom() - 120, screen.width(), 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A bold title plus 400 characters makes a large hint, which must still end above the
        // bar's top.
        picture->setToolTip(QStringLiteral("<b>Інформація по серверу</b><br>") +
                            QString(400, QLatin1Char('x')));
        const QPoint mouse = picture->mapToGlobal(picture->rect().center());
        QHelpEvent event(QEvent::ToolTip, picture->rect().center(), mouse);
        QApplication::sendEvent(picture, &event);
        QVERIFY(hint.window()->isVisible());
        const QRect shown = hint.window()->geometry();
        const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        // On failure the message prints the hint's vertical span and the top of the bar.
        QVERIFY2(shown.bottom() < barOnScreen.top(), qPrintable(QStringLiteral("hint %1..%2, bar from %3")
                                                                    .arg(shown.top())
                                                                    .arg(shown.bottom())
                                                                    .arg(barOnScreen.top())));
        QVERIFY(!shown.intersects(QRect(queue->mapToGlobal(QPoint(0, 0)), queue->size())));

        // A plain-text tooltip with a newline; the window's HTML must show it turned into a line
        // break.
        queue->setToolTip(QStringLiteral("Черга: 3\nСервіс обміну працює"));
        QHelpEvent plain(QEvent::ToolTip, queue->rect().center(), queue->mapToGlobal(queue->rect().center()));
        QApplication::sendEvent(queue, &plain);
        QVERIFY2(hint.window()->html().contains(QStringLiteral("Черга: 3<br")),
                 qPrintable(hint.window()->html()));
        hint.hideHint();
    }

    // A disabled command's hint says why it cannot be used, after its own
    // hint; an enabled one shows its hint alone.
    void disabledControlSaysWhy() {
        TFlatHTMLHint hint;
        QAction action(QStringLiteral("Стоп сервісу обміну"));
        action.setToolTip(QStringLiteral("Стоп сервісу відправлення та отримання повідомлень"));
        // The reason hangs on the action as a dynamic property under the name TFlatHTMLHint
        // publishes; the button takes its tooltip from the action set as its default.
        action.setProperty(TFlatHTMLHint::DisabledHintProperty, QStringLiteral("сервіс обміну не запущено"));
        QToolButton button;
        button.setDefaultAction(&action);
        button.move(40, 40);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy spy(&hint, &TFlatHTMLHint::hintChanged);
        // Sends one ToolTip event to the button and returns the text of the last hintChanged
        // emission, removing it from the spy so the next call sees only its own; an empty result
        // means nothing was emitted.
        const auto hintOf = [&] {
            QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), button.mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(&button, &event);
            return spy.isEmpty() ? QString() : spy.takeLast().at(1).toString();
        };
        const QString enabled = hintOf();
        QVERIFY2(enabled.contains(action.toolTip()) && !enabled.contains(QStringLiteral("Недоступно")),
                 qPrintable(enabled));
        // Once the action is disabled, "Недоступно: " plus the property's text must follow the
        // action's own tooltip.
        action.setEnabled(false);
        const QString disabled = hintOf();
        QVERIFY2(disabled.contains(action.toolTip()) &&
                     disabled.contains(QStringLiteral("Недоступно: сервіс обміну не запущено")),
                 qPrintable(disabled));
        hint.hideHint();
    }
};

QTEST_MAIN(TestHintWindow)
#include "tst_hint_window.moc"
