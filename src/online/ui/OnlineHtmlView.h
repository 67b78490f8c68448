#pragma once

#include <QHash>
#include <QTextBrowser>
#include <QUrl>

class OnlineService;

// The HTML view of the online service's windows. Its images come from
// OnlineService::GetHTTPImage with an empty base address: built-in images at
// once, images from the web after the text is laid out (the view never waits
// on the network while it lays the text out). It reads no local files and
// follows no links itself: web and mail links open in the system's browser.
class OnlineHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit OnlineHtmlView(OnlineService* service, QWidget* parent = nullptr);

    void showHtml(const QString& html);
    // Image addresses requested from the web so far.
    const QList<QUrl>& webImageRequests() const { return m_requested; }

    QVariant loadResource(int type, const QUrl& name) override;

private:
    void fetchPending();

    OnlineService* m_service;
    QString m_html;
    QHash<QString, QByteArray> m_images;
    QList<QUrl> m_pending;
    QList<QUrl> m_requested;
    bool m_fetchQueued = false;
};
