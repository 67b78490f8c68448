/*
 * Compares a window's size plus its frame margins with a screen's free area. The frame is the one
 * the window manager reports, or AssumedFrame while none is known.
 */
#include "widgets/WindowFit.h"

#include <QWidget>
#include <QWindow>

namespace WindowFit {

bool tooLarge(QSize size, QMargins frame, const QRect& available) {
    return size.width() + frame.left() + frame.right() > available.width() ||
           size.height() + frame.top() + frame.bottom() > available.height();
}

QMargins frameOf(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    return known.isNull() ? AssumedFrame : known;
}

} // namespace WindowFit
