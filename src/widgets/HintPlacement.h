#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Placement of the HTML hint window: it opens from the mouse towards the
// centre of the screen.
enum class ScreenQuadrant { TopLeft, TopRight, BottomLeft, BottomRight };

namespace HintPlacement {
inline constexpr int EdgeGap = 22;     // distance kept from the screen's edges; also width − 22 for layout
inline constexpr int ExtraWidth = 24;  // window width = text width + 24
inline constexpr int ExtraHeight = 22; // window height = text height + 22
inline constexpr int MinLayoutWidth = 40;

// The screen split at half its width and half its height.
ScreenQuadrant quadrantOf(QPoint mouse, const QRect& screen);
// Width the HTML is laid out at: the hint width − 22, reduced so the window
// keeps 22 pixels from the screen edge it extends towards.
int layoutWidth(int hintWidth, QPoint mouse, const QRect& screen);
// The window: text size + (24, 22), one corner on the mouse, extending
// towards the screen's centre.
QRect windowGeometry(QPoint mouse, const QRect& screen, QSize textSize);
} // namespace HintPlacement
