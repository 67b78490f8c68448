/*
 * Pure geometry for the hint window, with no state. quadrantOf splits the screen at its midpoints.
 * layoutWidth uses it to cap the HTML width to the room on the side the window opens towards.
 * windowGeometry uses it to choose which window corner sits on the mouse.
 */
#include "widgets/HintPlacement.h"

#include <QtGlobal>

namespace HintPlacement {

ScreenQuadrant quadrantOf(QPoint mouse, const QRect& screen) {
    // A mouse exactly on a midpoint counts as right or bottom.
    const bool left = mouse.x() < screen.x() + screen.width() / 2;
    const bool top = mouse.y() < screen.y() + screen.height() / 2;
    if (top) return left ? ScreenQuadrant::TopLeft : ScreenQuadrant::TopRight;
    return left ? ScreenQuadrant::BottomLeft : ScreenQuadrant::BottomRight;
}

// Example: hint width 300 on a screen 400 wide at x 0, with the mouse at x 150 (left half). The
// width starts at 278, room is 400−22−150−24 = 204, so the result is 204. The result is never
// below 40, even when the room is smaller.
int layoutWidth(int hintWidth, QPoint mouse, const QRect& screen) {
    int width = hintWidth - EdgeGap;
    const ScreenQuadrant q = quadrantOf(mouse, screen);
    const bool left = q == ScreenQuadrant::TopLeft || q == ScreenQuadrant::BottomLeft;
    const int room = left ? screen.x() + screen.width() - EdgeGap - mouse.x() - ExtraWidth
                          : mouse.x() - screen.x() - EdgeGap - ExtraWidth;
    width = qMin(width, room);
    return qMax(width, MinLayoutWidth);
}

QRect windowGeometry(QPoint mouse, const QRect& screen, QSize textSize) {
    // The window's corner is put on the mouse and the window extends away from it, towards the
    // screen's centre, for each of the four quadrants.
    const QSize size(textSize.width() + ExtraWidth, textSize.height() + ExtraHeight);
    QRect rect(QPoint(0, 0), size);
    switch (quadrantOf(mouse, screen)) {
    case ScreenQuadrant::TopLeft:
        rect.moveTopLeft(mouse);
        break;
    case ScreenQuadrant::TopRight:
        rect.moveTopLeft(QPoint(mouse.x() - size.width(), mouse.y()));
        break;
    case ScreenQuadrant::BottomLeft:
        rect.moveTopLeft(QPoint(mouse.x(), mouse.y() - size.height()));
        break;
    case ScreenQuadrant::BottomRight:
        rect.moveTopLeft(QPoint(mouse.x() - size.width(), mouse.y() - size.height()));
        break;
    }
    return rect;
}

} // namespace HintPlacement
