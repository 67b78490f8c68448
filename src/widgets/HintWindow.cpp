/*
 * Shows HTML in a borderless tooltip-type window. showHint stores the text and asks hintGeometry
 * for the window rectangle. hintGeometry gets the layout width from HintPlacement, lays the text
 * out in m_document through layoutText, and places the window around that size. paintEvent draws
 * the same m_document, so whatever layoutText last laid out is what gets painted; a call to
 * hintGeometry alone also changes it.
 */
#include "widgets/HintWindow.h"

#include "widgets/HintPlacement.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <cmath>

HintWindow::HintWindow(QWidget* parent)
    // Transparent for input: a hint placed under the mouse (a control in
    // the screen's top-left quarter) must not take the pointer from the
    // control, whose leaving would hide the hint at once.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTransparentForInput),
      m_document(new QTextDocument(this)) {
    setObjectName(QStringLiteral("HintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // With no document margin, the size that layoutText returns is the text alone; the window's
    // extra width and height come from HintPlacement.
    m_document->setDocumentMargin(0);
}

HintWindow::~HintWindow() = default;

// Two passes: laying out at the full width gives the text's ideal width, then the text is laid out
// again at that narrower width so the height matches the final width. Example: width 278 and ideal
// width 120.4 give a text width of 121 and a size of 121 by the document height rounded up.
QSize HintWindow::layoutText(const QString& html, int width) const {
    m_document->setDefaultFont(m_font);
    m_document->setHtml(html);
    m_document->setTextWidth(width);
    // The text's own width when narrower than the layout width.
    const qreal ideal = qMin<qreal>(m_document->idealWidth(), width);
    m_document->setTextWidth(std::ceil(ideal));
    return QSize(int(std::ceil(ideal)), int(std::ceil(m_document->size().height())));
}

QRect HintWindow::hintGeometry(const QString& html, QPoint mouse, const QRect& screen) const {
    const int width = HintPlacement::layoutWidth(m_hintWidth, mouse, screen);
    return HintPlacement::windowGeometry(mouse, screen, layoutText(html, width));
}

void HintWindow::showHint(const QString& html, QPoint mouse, const QRect& screen) {
    m_html = html;
    // An empty text hides the window, but is still stored, so html() then returns empty.
    if (html.isEmpty()) {
        hide();
        return;
    }
    setGeometry(hintGeometry(html, mouse, screen));
    show();
    raise();
    update();
}

void HintWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    // The fill stays inside the 1-pixel border drawn next.
    painter.fillRect(client.adjusted(1, 1, -1, -1), m_background);
    painter.setPen(m_border);
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    // The text starts 3 pixels in horizontally and 1 pixel vertically inside the border, and the
    // clip keeps the drawing within that area.
    const QRect textArea = client.adjusted(1 + 3, 1 + 1, -1 - 3, -1 - 1);
    painter.translate(textArea.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, textArea.width(), textArea.height());
    context.palette.setColor(QPalette::Text, m_text);
    m_document->documentLayout()->draw(&painter, context);
}
