/*
 * A read-only HTML view whose links go to the service and whose images never block layout.
 * loadResource answers built-in images at once; for web images it returns empty and queues the
 * address. fetchPending then runs from the event loop, fetches each queued image through the
 * service and caches the bytes. If any image arrived, it lays out the saved HTML again at the old
 * scroll position. Empty answers are cached too, so each address is fetched at most once per view.
 */
#include "online/ui/OnlineHtmlView.h"

#include "online/OnlineService.h"

#include <QBuffer>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

OnlineHtmlView::OnlineHtmlView(OnlineService* service, QWidget* parent) : QTextBrowser(parent), m_service(service) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // With no service, a click does nothing.
        if (m_service) m_service->followLink(url.toString());
    });
}

void OnlineHtmlView::showHtml(const QString& html) {
    m_html = html;
    setHtml(html);
}

QVariant OnlineHtmlView::loadResource(int type, const QUrl& name) {
    // Nothing but images, and never from local files: an empty (not null)
    // answer keeps the document from looking on disk.
    if (type != QTextDocument::ImageResource) return QByteArray();
    const QString key = name.toString();
    const auto cached = m_images.constFind(key);
    if (cached != m_images.constEnd()) return *cached;
    const QByteArray builtIn = OnlineService::builtInImage(OnlineService::builtInImageName(key));
    // Without a service there is nothing to fetch, so the empty answer is cached and the address
    // is never queued.
    if (!builtIn.isEmpty() || !m_service) {
        m_images.insert(key, builtIn);
        return builtIn;
    }
    if (!m_pending.contains(name)) m_pending << name;
    if (!m_fetchQueued) {
        m_fetchQueued = true;
        // A zero-time single shot gathers every image asked for during one layout into a single
        // fetch pass after that layout.
        QTimer::singleShot(0, this, &OnlineHtmlView::fetchPending);
    }
    return QByteArray();
}

void OnlineHtmlView::fetchPending() {
    m_fetchQueued = false;
    QPointer<OnlineHtmlView> self(this);
    bool fetched = false;
    while (!m_pending.isEmpty()) {
        const QUrl url = m_pending.takeFirst();
        const QString key = url.toString();
        if (m_images.contains(key)) continue;
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        const int before = m_service->imageRequests();
        m_service->GetHTTPImage(key, QString(), stream);
        // GetHTTPImage may run an event loop in which the view is destroyed; stop at once if so.
        if (!self) return;
        // Only addresses that moved the service's request counter are recorded as web requests.
        if (m_service->imageRequests() != before) m_requested << url;
        m_images.insert(key, data);
        fetched = fetched || !data.isEmpty();
    }
    if (fetched) {
        // Setting the HTML again would scroll to the top, so the position is saved and restored.
        // The second layout answers from the cache.
        const int position = verticalScrollBar() ? verticalScrollBar()->value() : 0;
        setHtml(m_html);
        if (verticalScrollBar()) verticalScrollBar()->setValue(position);
    }
}
