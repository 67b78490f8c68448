#pragma once

#include <QDialog>
#include <QUrl>

class OnlineHtmlView;
class OnlineHttp;
class OnlineService;
class Registry;
class TSystemDescription;

// A news item of the online service: its HTML page in a view that fills the
// window. The page is requested through the online service's proxy and
// cookie store; on an error the server's response text is shown. Size and
// position are kept under "TarvoNews".
class TfrmTarvoViewNews : public QDialog {
    Q_OBJECT
public:
    TfrmTarvoViewNews(OnlineService& service, Registry& registry, const TSystemDescription& store,
                      const QString& title, const QUrl& address, QWidget* parent = nullptr);
    ~TfrmTarvoViewNews() override;

    OnlineHtmlView* HtmlViewer = nullptr;
    QUrl address() const { return m_address; }
    OnlineHttp& http() { return *m_http; }

    // Requests the page and shows it (or the server's answer on an error).
    void loadNews();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    OnlineService& m_service;
    Registry& m_registry;
    QUrl m_address;
    OnlineHttp* m_http;
};

// Shows one news window modally and frees it when it is closed.
void showTarvoNews(OnlineService& service, Registry& registry, const TSystemDescription& store,
                   const QString& title, const QUrl& address, QWidget* parent);
