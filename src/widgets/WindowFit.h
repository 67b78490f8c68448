#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Whether a top-level window fits the screen's free area with the frame the
// window manager puts around it.
namespace WindowFit {
// The frame assumed while the real one is not known (before the window
// manager has framed the window): a title bar and thin borders.
inline constexpr QMargins AssumedFrame{4, 32, 4, 4};

// True when a window of `size` inside `frame` is wider or taller than `available`.
bool tooLarge(QSize size, QMargins frame, const QRect& available);
// The frame of `window` as the window manager reported it, else AssumedFrame.
QMargins frameOf(const QWidget& window);
} // namespace WindowFit
