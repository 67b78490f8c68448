#pragma once

#include "base/UserPrompt.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QToolButton;

// The one dialog for every question, warning and error: an HTML text beside
// the icon of its kind and a right-aligned row of buttons. Returns the modal
// result of the pressed button, or 0 when closed without one (Esc, the close
// mark, Alt+F4). helpContext is not used; language 0 (the only one) gives
// the Ukrainian captions.
int ShowMessageBox(const QString& text, MessageKind kind, Buttons buttons, int helpContext = 0,
                   int language = 0, bool largeIcon = true, QWidget* parent = nullptr);

// The dialog window itself; ShowMessageBox builds, runs and frees it.
class MessageForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int Margin = 20;        // inner margin, all sides
    static constexpr int CaptionHeight = 30; // caption strip drawn inside the window
    static constexpr int MinWidth = 200;
    static constexpr int ScreenGap = 40;    // width ≤ screen width − 40
    static constexpr int ExtraHeight = 104; // height = HTML height + 104
    static constexpr int ButtonWidth = 60;
    static constexpr int ButtonHeight = 26;
    static constexpr int ButtonStep = 70;
    static constexpr int ButtonGap = 20;                     // below the text
    static int iconMargin(MessageKind kind, bool largeIcon); // 72 / 56 / 0

    MessageForm(const QString& text, MessageKind kind, Buttons buttons, bool largeIcon, QWidget* parent);

    int modalResult() const { return m_result; }
    QLabel* textLabel() const { return m_text; }
    QLabel* iconLabel() const { return m_icon; } // nullptr for kind Plain or a missing picture
    QLabel* captionLabel() const { return m_caption; }
    QList<QPushButton*> buttons() const { return m_buttons; }
    int htmlWidth() const { return m_htmlWidth; }
    int htmlHeight() const { return m_htmlHeight; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_caption = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_icon = nullptr;
    QToolButton* m_close = nullptr;
    QList<QPushButton*> m_buttons;
    int m_result = mrNone;
    int m_htmlWidth = 0;
    int m_htmlHeight = 0;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// UserPrompt answered by the message dialog (large icons, the program's
// language, above the given parent).
class WidgetUserPrompt : public UserPrompt {
public:
    explicit WidgetUserPrompt(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    int ask(const QString& html, MessageKind kind, Buttons buttons) override;

private:
    QPointer<QWidget> m_parent;
};
