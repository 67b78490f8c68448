/*
 * Builds the program's frameless modal message dialog. The constructor creates the caption strip,
 * close button, rich-text label, optional icon and buttons, then computes a fixed size from the
 * text's natural size, the screen width and the button count. Each button stores its result and
 * accepts the dialog; the close mark rejects it and leaves the result at mrNone. ShowMessageBox
 * centres the form, runs it, reads modalResult and deletes it. WidgetUserPrompt forwards questions
 * to ShowMessageBox.
 */
#include "widgets/MessageBox.h"

#include "base/StartupValues.h"
#include "widgets/UiResources.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace {

// Uses the parent's screen, otherwise the primary one; this can still be null when the application
// has no screen.
QScreen* screenFor(QWidget* parent) {
    if (parent && parent->screen()) return parent->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

int MessageForm::iconMargin(MessageKind kind, bool largeIcon) {
    if (kind == MessageKind::Plain) return 0;
    return largeIcon ? 72 : 56;
}

MessageForm::MessageForm(const QString& text, MessageKind kind, Buttons buttons, bool largeIcon,
                         QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    ensureUiResources();
    setObjectName(QStringLiteral("MessageForm"));
    setModal(true);
    QFont uiFont = QApplication::font();
    uiFont.setPointSize(9);
    setFont(uiFont);
    resize(300, 250);

    const QString caption = messageCaption(kind);
    setWindowTitle(caption);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(QStringLiteral("MessageCaption"));
    QFont captionFont = uiFont;
    captionFont.setBold(true);
    m_caption->setFont(captionFont);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("MessageClose"));
    m_close->setText(QStringLiteral("✕"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("MessageText"));
    m_text->setTextFormat(Qt::RichText);
    m_text->setFont(uiFont);
    m_text->setWordWrap(false);
    // The leading line break adds a blank line above the text, and it is counted in the natural
    // size measured below.
    m_text->setText(QStringLiteral("<br>") + text);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const int margin = iconMargin(kind, largeIcon);
    const QSize natural = m_text->sizeHint();
    m_htmlWidth = natural.width();
    // Falls back to a width of 1024 when no screen is found.
    const int screenWidth = screenFor(parent) ? screenFor(parent)->geometry().width() : 1024;
    // Example: natural width 400 with a large warning icon (margin 72) gives 400+72+40 = 512. That
    // is within a 1920 screen's 1880 limit and above the 200 minimum. Three buttons need 40+60+140
    // = 240, so the width stays 512 and the label width is 400, which needs no wrapping.
    int width = m_htmlWidth + margin + 2 * Margin;
    width = qMin(width, screenWidth - ScreenGap);
    width = qMax(width, MinWidth);
    // Room for every button: with three or more the minimum alone would push
    // the first ones off the left edge.
    const qsizetype buttonCount = messageButtonsOf(buttons).size();
    if (buttonCount > 0) width = qMax(width, 2 * Margin + ButtonWidth + int(buttonCount - 1) * ButtonStep);
    // Kept at least 1 so heightForWidth and the geometry never get a zero or negative width.
    const int labelWidth = qMax(1, width - margin - 2 * Margin);
    if (m_htmlWidth > labelWidth) {
        // Too wide for the screen: the text wraps within the limit.
        m_text->setWordWrap(true);
        m_htmlHeight = m_text->heightForWidth(labelWidth);
    } else {
        m_htmlHeight = natural.height();
    }
    const int labelTop = CaptionHeight;
    // The label starts at 30 and the buttons at 30+h+20, each 26 high, which leaves 104−76 = 28
    // pixels below the buttons.
    const int height = m_htmlHeight + ExtraHeight;
    setFixedSize(width, height);
    m_text->setGeometry(Margin + margin, labelTop, labelWidth, m_htmlHeight);
    // The caption stops 24 pixels short so it does not run under the close button.
    m_caption->setGeometry(Margin, 0, width - 2 * Margin - 24, CaptionHeight);
    m_close->setGeometry(width - 28, 3, 24, 24);

    const QString iconName = messageIconName(kind, largeIcon);
    if (!iconName.isEmpty()) {
        const QPixmap picture(QStringLiteral(":/icons/") + iconName + QStringLiteral(".png"));
        // A missing picture leaves m_icon null, but the text keeps its icon margin.
        if (!picture.isNull()) {
            m_icon = new QLabel(this);
            m_icon->setObjectName(QStringLiteral("MessageIcon"));
            m_icon->setPixmap(picture);
            m_icon->setGeometry(Margin, labelTop, picture.width(), picture.height());
        }
    }

    const QList<MessageButtonSpec> entries = messageButtonsOf(buttons);
    for (const MessageButtonSpec& entry : entries) {
        auto* button = new QPushButton(entry.caption, this);
        button->setFont(uiFont);
        // The property is read back below to find the "Ні" button.
        button->setProperty("modalResult", entry.result);
        const int result = entry.result;
        // The result is captured by value per button and stored before accept, so modalResult
        // returns the pressed button's result.
        connect(button, &QPushButton::clicked, this, [this, result] {
            m_result = result;
            accept();
        });
        m_buttons.append(button);
    }
    // Enter answers "Ні" where it is offered: a question's destructive
    // answer (delete, restore, reset) is never the default.
    for (QPushButton* button : std::as_const(m_buttons)) {
        if (button->property("modalResult").toInt() == mrNo) {
            button->setDefault(true);
            button->setFocus();
        }
    }
    const int buttonTop = labelTop + m_htmlHeight + ButtonGap;
    int left = width - Margin - ButtonWidth;
    // Buttons are placed right to left: the last entry sits on the right margin and each earlier
    // one 70 pixels further left. For width 512 that gives x 432, 362 and 292.
    for (qsizetype i = m_buttons.size() - 1; i >= 0; --i) {
        m_buttons[i]->setGeometry(left, buttonTop, ButtonWidth, ButtonHeight);
        left -= ButtonStep;
    }
}

void MessageForm::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // A frameless window still needs an edge and a caption strip.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), CaptionHeight), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MessageForm::mousePressEvent(QMouseEvent* event) {
    // Dragging starts only with the left button inside the caption strip, because the window has
    // no system frame.
    if (event->button() == Qt::LeftButton && event->position().y() < CaptionHeight) {
        m_dragging = true;
        // The offset between the cursor and the window's top-left is kept, so the window moves
        // with the cursor without jumping.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void MessageForm::mouseMoveEvent(QMouseEvent* event) {
    // The drag ends at the first move without the left button held.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    else
        m_dragging = false;
    QDialog::mouseMoveEvent(event);
}

int ShowMessageBox(const QString& text, MessageKind kind, Buttons buttons, int helpContext, int language,
                   bool largeIcon, QWidget* parent) {
    Q_UNUSED(helpContext);
    Q_UNUSED(language); // one language: the captions are Ukrainian
    // On the heap: a parent destroyed during the nested loop takes the form
    // with it, and the answer is then "closed without a button".
    QPointer<MessageForm> form = new MessageForm(text, kind, buttons, largeIcon, parent);
    if (QScreen* screen = screenFor(parent)) {
        const QRect area = screen->geometry();
        // The form is centred on the screen's full geometry, not on the parent.
        form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->exec();
    // The QPointer is null if the form was destroyed with its parent during exec.
    if (!form) return mrNone;
    const int result = form->modalResult();
    delete form.data();
    return result;
}

int WidgetUserPrompt::ask(const QString& html, MessageKind kind, Buttons buttons) {
    // If the parent widget has been destroyed, the QPointer gives null and the dialog opens
    // without a parent.
    return ShowMessageBox(html, kind, buttons, 0, startupValues().LangNum, true, m_parent.data());
}
