#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QTimer>

class HintWindow;
class QWidget;

// The program's hint object: shows controls' tool tips (HTML) in the hint
// window instead of the standard tool tip, and reports each hint and the
// control that shows it (for the status bar). One per program.
class TFlatHTMLHint : public QObject {
    Q_OBJECT
public:
    // The application's hint delays: a hint shows 500 ms after the mouse
    // rests on a control, hides after 5 s, and while one is shown the next
    // control's hint follows after a short pause (25 ms; Qt's own short pause
    // is fixed at 20 ms, and it applies while a hint is shown).
    static constexpr int HintShortPause = 25;
    static constexpr int HintPause = 500;
    static constexpr int HidePause = 5000; // hides after 5 s

    // A disabled control's hint says why it cannot be used: the text of this
    // property of the control (or of a tool button's action) follows the
    // control's own hint.
    static constexpr const char* DisabledHintProperty = "disabledHint";

    // Installs itself as the application's hint handler.
    explicit TFlatHTMLHint(QObject* parent = nullptr);
    ~TFlatHTMLHint() override;

    // 0 background, 1 border, 2 arrow background, 3 arrow (the arrow has no
    // width: its colours are only kept).
    void setColor(int which, const QColor& color);
    QColor color(int which) const;
    void setHintFont(const QFont& font);
    QFont hintFont() const;
    // The colour of the hint text (the hint font's colour).
    void setFontColor(const QColor& color);
    QColor fontColor() const;
    // 500 on screens narrower than 802 pixels, else 900, until set.
    void setHintWidth(int width);
    int hintWidth() const;

    QWidget* hintControl() const { return m_control; }
    HintWindow* window() const { return m_window; }
    // Shows html for control at the global mouse position (a plain text
    // keeps its line breaks). Near the screen's bottom the hint opens above
    // the control's row (a status bar's: the whole bar), not over it.
    void showHintFor(QWidget* control, const QString& html, QPoint globalMouse);
    void hideHint();

signals:
    // A hint was shown (empty text: hidden) for control.
    void hintChanged(QWidget* control, const QString& html);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HintWindow* m_window;
    QPointer<QWidget> m_control;
    QColor m_arrowBackground = Qt::white;
    QColor m_arrow = Qt::black;
    QTimer m_hideTimer;
};
