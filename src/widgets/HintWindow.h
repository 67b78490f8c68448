#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

class QTextDocument;

// The HTML hint window: borderless, topmost, never takes the focus; opens
// from the mouse towards the centre of the screen.
class HintWindow : public QWidget {
    Q_OBJECT
public:
    explicit HintWindow(QWidget* parent = nullptr);
    ~HintWindow() override;

    void setHintWidth(int width) { m_hintWidth = width; }
    int hintWidth() const { return m_hintWidth; }
    void setHintFont(const QFont& font) { m_font = font; }
    QFont hintFont() const { return m_font; }
    void setBackgroundColor(const QColor& color) { m_background = color; }
    QColor backgroundColor() const { return m_background; }
    void setBorderColor(const QColor& color) { m_border = color; }
    QColor borderColor() const { return m_border; }
    void setTextColor(const QColor& color) { m_text = color; }
    QColor textColor() const { return m_text; }

    // Lays the HTML out for the mouse position on the screen, places the
    // window and shows it. An empty text hides it.
    void showHint(const QString& html, QPoint mouse, const QRect& screen);
    // Geometry showHint would give, without showing anything.
    QRect hintGeometry(const QString& html, QPoint mouse, const QRect& screen) const;
    QString html() const { return m_html; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize layoutText(const QString& html, int width) const;

    int m_hintWidth = 300;
    QFont m_font;
    QColor m_background = Qt::white;
    QColor m_border = Qt::black;
    QColor m_text = Qt::black;
    QString m_html;
    QTextDocument* m_document;
};
