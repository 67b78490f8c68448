/*
 * Paints a ring of radial ticks, lighting the share of them given by position over maximum. Each
 * setter clamps its value and schedules a repaint.
 */
#include "widgets/CircularProgress.h"

#include <QPainter>
#include <QtMath>

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircularProgress::setSegments(int count) {
    // The count is kept at 1 or more, as paintEvent divides the full turn by it.
    m_segments = qMax(1, count);
    update();
}

void CircularProgress::setMaximum(int maximum) {
    // Keeping the maximum at 1 or more means filledSegments never divides by zero.
    m_maximum = qMax(1, maximum);
    m_position = qMin(m_position, m_maximum);
    update();
}

void CircularProgress::setPosition(int position) {
    m_position = qBound(0, position, m_maximum);
    update();
}

int CircularProgress::filledSegments() const {
    // Integer division truncates, so position 7 of 10 with 12 segments gives 84/10, that is 8 lit
    // ticks.
    return m_position * m_segments / m_maximum;
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    const qreal outer = side / 2.0 - 1;
    // Each tick runs from 68% of the radius out to the edge.
    const qreal inner = outer * 0.68;
    painter.translate(width() / 2.0, height() / 2.0);
    const int filled = filledSegments();
    QPen pen;
    pen.setWidthF(qMax<qreal>(2.0, side / 28.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < m_segments; ++i) {
        // The -90 degrees puts tick 0 at the top, and since screen y grows downward, later ticks
        // follow clockwise.
        const qreal angle = qDegreesToRadians(360.0 * i / m_segments - 90.0);
        const QPointF dir(qCos(angle), qSin(angle));
        // Lit ticks are opaque white; the others are white at alpha 60.
        pen.setColor(i < filled ? QColor(255, 255, 255) : QColor(255, 255, 255, 60));
        painter.setPen(pen);
        painter.drawLine(dir * inner, dir * outer);
    }
}
