/*
 * Shows one news page in a modal dialog. The constructor builds the view, restores the saved
 * geometry and applies the application's palette colours and the configured document font.
 * loadNews fetches the page through an OnlineHttp that shares the service's cookies. done stores
 * the geometry on every close, and showEvent pulls a window that falls outside its screen back to
 * nearly full-screen size.
 */
#include "online/ui/TfrmTarvoViewNews.h"

#include "config/InterfaceFonts.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "online/OnlineHttp.h"
#include "online/OnlineService.h"
#include "online/ui/OnlineHtmlView.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

TfrmTarvoViewNews::TfrmTarvoViewNews(OnlineService& service, Registry& registry, const TSystemDescription& store,
                                     const QString& title, const QUrl& address, QWidget* parent)
    : QDialog(parent), m_service(service), m_registry(registry), m_address(address),
      m_http(new OnlineHttp(service.cookies(), this)) {
    setObjectName(QStringLiteral("TfrmTarvoViewNews"));
    setWindowTitle(QStringLiteral("Новини"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    HtmlViewer = new OnlineHtmlView(&service, this);
    HtmlViewer->setObjectName(QStringLiteral("HtmlViewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HtmlViewer);
    resize(720, 560);
    // The 720×560 size stays when no geometry is stored or the stored one cannot be restored.
    restoreGeometry(m_registry.restoreGeometry(RegistryNames::TarvoNews));
    // An empty title keeps "Новини".
    if (!title.isEmpty()) setWindowTitle(title);

    // The look of the program's theme: its background, text and link colours.
    QPalette palette = HtmlViewer->palette();
    const QPalette theme = QApplication::palette();
    palette.setColor(QPalette::Base, theme.color(QPalette::Base));
    palette.setColor(QPalette::Text, theme.color(QPalette::Text));
    palette.setColor(QPalette::Link, theme.color(QPalette::Link));
    palette.setColor(QPalette::LinkVisited, theme.color(QPalette::LinkVisited));
    palette.setColor(QPalette::Highlight, theme.color(QPalette::Highlight));
    HtmlViewer->setPalette(palette);
    const InterfaceFonts::Row font = InterfaceFonts::fromStore(store).document;
    QFont f(font.family);
    // A size of zero or below falls back to 9 points.
    f.setPointSize(font.pointSize > 0 ? font.pointSize : 9);
    HtmlViewer->setFont(f);
    // Also set on the document, so HTML text with no font of its own uses this one.
    HtmlViewer->document()->setDefaultFont(f);
    m_http->setTimeout(OnlineHttp::kDefaultTimeoutMs);
}

TfrmTarvoViewNews::~TfrmTarvoViewNews() = default;

void TfrmTarvoViewNews::loadNews() {
    // The service fills in the client's request settings before the page is requested.
    m_service.FillHTTPReq(m_http->client());
    const OnlineHttp::Answer answer = m_http->get(m_address);
    if (answer.ok) {
        HtmlViewer->showHtml(OnlineHttp::decodeText(answer.body, answer.contentType));
        return;
    }
    // The server's own answer explains the error best; without one, the client's.
    if (!answer.body.isEmpty())
        HtmlViewer->showHtml(OnlineHttp::decodeText(answer.body, answer.contentType));
    else
        HtmlViewer->showHtml(answer.error.toHtmlEscaped());
}

void TfrmTarvoViewNews::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Uses the window's own screen, else the primary one. With neither, the geometry is left as it
    // is.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QRect frame = frameGeometry();
    // If any edge is outside the screen, the window moves to 10,10 and takes the screen size less
    // 50 by 100 pixels: a 1920×1080 screen gives 1870×980.
    if (frame.bottom() > area.bottom() || frame.right() > area.right() || frame.top() < area.top() ||
        frame.left() < area.left()) {
        move(10, 10);
        resize(area.width() - 50, area.height() - 100);
    }
}

void TfrmTarvoViewNews::done(int result) {
    // Saved and synced before the base done, so accept, reject and the close box all store the
    // geometry.
    m_registry.saveGeometry(RegistryNames::TarvoNews, saveGeometry());
    m_registry.sync();
    QDialog::done(result);
}

void showTarvoNews(OnlineService& service, Registry& registry, const TSystemDescription& store, const QString& title,
                   const QUrl& address, QWidget* parent) {
    auto* window = new TfrmTarvoViewNews(service, registry, store, title, address, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The page is loaded before exec, so the window opens with its content already set.
    window->loadNews();
    window->exec();
}
