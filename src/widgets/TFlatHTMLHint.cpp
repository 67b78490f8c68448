/*
 * Replaces Qt's own tool tips with an HTML hint window. An application-wide event filter catches
 * each ToolTip event and builds its text, adding a disabled control's reason. showHintFor then
 * converts plain text, picks the anchor point, hands both to the HintWindow and starts a
 * single-shot timer that calls hideHint. Leave, mouse press, key press and wheel events also hide
 * the hint. Showing and hiding both emit hintChanged for the control kept in a guarded pointer,
 * and an empty text means hidden.
 */
#include "widgets/TFlatHTMLHint.h"

#include "widgets/HintPlacement.h"
#include "widgets/HintWindow.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

TFlatHTMLHint::TFlatHTMLHint(QObject* parent) : QObject(parent), m_window(new HintWindow) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The width is fixed from the primary screen at construction: an 800-pixel-wide screen gives
    // 500 and a 1920 one gives 900; with no screen at all the condition is false, so 900.
    m_window->setHintWidth(screen && screen->geometry().width() < 802 ? 500 : 900);
    m_window->setHintFont(QApplication::font());
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(HidePause);
    connect(&m_hideTimer, &QTimer::timeout, this, &TFlatHTMLHint::hideHint);
    // Installed on the application, so every object's events pass through eventFilter; skipped
    // when there is no application object.
    if (qApp) qApp->installEventFilter(this);
}

TFlatHTMLHint::~TFlatHTMLHint() {
    if (qApp) qApp->removeEventFilter(this);
    // The window is created without a Qt parent, so it is deleted here explicitly.
    delete m_window;
}

void TFlatHTMLHint::setColor(int which, const QColor& color) {
    // Indexes outside 0 to 3 are ignored; the two arrow colours are only stored on this object.
    switch (which) {
    case 0:
        m_window->setBackgroundColor(color);
        break;
    case 1:
        m_window->setBorderColor(color);
        break;
    case 2:
        m_arrowBackground = color;
        break;
    case 3:
        m_arrow = color;
        break;
    default:
        break;
    }
}

QColor TFlatHTMLHint::color(int which) const {
    switch (which) {
    case 0:
        return m_window->backgroundColor();
    case 1:
        return m_window->borderColor();
    case 2:
        return m_arrowBackground;
    case 3:
        return m_arrow;
    default:
        // An unknown index gives an invalid QColor.
        return {};
    }
}

void TFlatHTMLHint::setHintFont(const QFont& font) {
    m_window->setHintFont(font);
}

QFont TFlatHTMLHint::hintFont() const {
    return m_window->hintFont();
}

void TFlatHTMLHint::setFontColor(const QColor& color) {
    m_window->setTextColor(color);
}

QColor TFlatHTMLHint::fontColor() const {
    return m_window->textColor();
}

void TFlatHTMLHint::setHintWidth(int width) {
    m_window->setHintWidth(width);
}

int TFlatHTMLHint::hintWidth() const {
    return m_window->hintWidth();
}

void TFlatHTMLHint::showHintFor(QWidget* control, const QString& text, QPoint globalMouse) {
    // Stored even when the text is empty, so the hiding signal below names this control.
    m_control = control;
    // An empty text hides instead of showing an empty window; hideHint emits only if a hint was
    // visible.
    if (text.isEmpty()) {
        hideHint();
        return;
    }
    // "Черга: 3\nСервіс обміну працює" is two lines, not one HTML line.
    const QString html =
        Qt::mightBeRichText(text) ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    const QScreen* screen = QGuiApplication::screenAt(globalMouse);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The fallback rectangle is used only when the application has no screen at all.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    QPoint anchor = globalMouse;
    if (control) {
        const auto quadrant = HintPlacement::quadrantOf(globalMouse, area);
        // Only hints in the lower half of the screen are moved; in the upper half the anchor stays
        // at the mouse.
        if (quadrant == ScreenQuadrant::BottomLeft || quadrant == ScreenQuadrant::BottomRight) {
            QWidget* row = control;
            // The walk stops at the top-level window; each status bar found overwrites row, so the
            // outermost one is kept.
            for (QWidget* w = control; w && !w->isWindow(); w = w->parentWidget())
                if (qobject_cast<QStatusBar*>(w)) row = w;
            // Example: mouse at y 1050 over a status bar whose top is at global y 1040 gives
            // anchor y 1039; a mouse already above the row keeps its own y.
            anchor.setY(qMin(globalMouse.y(), row->mapToGlobal(QPoint(0, 0)).y() - 1));
        }
    }
    m_window->showHint(html, anchor, area);
    // Restarts the single-shot timer for each new hint, so every hint gets the full HidePause.
    m_hideTimer.start();
    emit hintChanged(control, html);
}

void TFlatHTMLHint::hideHint() {
    m_hideTimer.stop();
    // Emits only on a visible-to-hidden change, so repeated calls report the hiding once.
    if (m_window->isVisible()) {
        m_window->hide();
        emit hintChanged(m_control, QString());
    }
}

bool TFlatHTMLHint::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Non-widgets and the hint window itself are left to the default handling.
        if (!widget || widget == m_window) break;
        auto* help = static_cast<QHelpEvent*>(event);
        QString text = widget->toolTip();
        if (!widget->isEnabled()) {
            // The widget's own property comes first; a tool button falls back to its default
            // action's property only when the widget has none.
            QVariant why = widget->property(DisabledHintProperty);
            if (auto* button = qobject_cast<QToolButton*>(widget);
                button && !why.isValid() && button->defaultAction())
                why = button->defaultAction()->property(DisabledHintProperty);
            if (!why.toString().isEmpty()) {
                // The appended tags make the whole text rich, so plain text is escaped and its
                // newlines turned into breaks here, or they would be lost.
                if (!Qt::mightBeRichText(text))
                    text = text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
                text += QStringLiteral("<br><i>Недоступно: ") + why.toString().toHtmlEscaped() +
                        QStringLiteral("</i>");
            }
        }
        showHintFor(widget, text, help->globalPos());
        // Consuming the event keeps Qt from opening its own tool tip.
        return true;
    }
    case QEvent::Leave:
        // Only the control whose hint is shown hides it on Leave; m_control is a QPointer, so it
        // reads null once that control is destroyed.
        if (watched == m_control) hideHint();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Any press or wheel turn anywhere in the application closes a visible hint.
        if (m_window->isVisible()) hideHint();
        break;
    default:
        break;
    }
    // Every other event, and every case that breaks out, continues to its target unconsumed.
    return QObject::eventFilter(watched, event);
}
