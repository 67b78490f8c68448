#pragma once

#include "config/RegistrySettings.h"
#include "online/OnlineHttp.h"
#include "online/OnlineXml.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkCookieJar;
class Registry;
class UserPrompt;

// The maker's online service ("WWW ZQOffice"): the connect command with its
// proxy-dialog loop, the service directory and the news list, the display
// rules of the news and the image lookup of the program's HTML views. The
// main window's fields it works on (isNoTarvo, isTarvoConnect and the
// user's proxy values) are the window's own and are handed in by reference,
// so the window stores them at close as before.
class OnlineService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DirectoryPath = "/pls/ZQOffice/ZQPrograms.AllServises";
    static constexpr const char* TestPath = "/ruser/updateslist.htm";
    static constexpr int kImageTimeoutMs = 15000;

    OnlineService(bool& isNoTarvo, bool& isTarvoConnect, RegistrySettings::MainFormExtras& proxyValues,
                  Registry& registry, QObject* parent = nullptr);
    ~OnlineService() override;

    // The maker's web server (deployment setting MakerWebServer).
    void setMakerWebServer(const QString& baseUrl) { m_server = baseUrl; }
    QString makerWebServer() const { return m_server; }
    QUrl serverUrl(const QString& path) const;
    // 0 Ukrainian, 1 Russian.
    void setLanguage(int langNum) { m_lang = langNum; }
    int language() const { return m_lang; }
    // Longest wait of one service request (images wait at most as long).
    void setTimeout(int milliseconds);

    bool& isNoTarvo;
    bool& isTarvoConnect;
    RegistrySettings::MainFormExtras& proxyValues;
    QStringList TarvoServiceList; // name=address
    TarvoNewsItems TarvoNewsList;

    // The cookie store shared by the service requests, the image requests
    // and the news windows.
    QNetworkCookieJar* cookies() const { return m_cookies; }

    // The state the main window shows when it is first shown: the service
    // not chosen yet.
    void firstShow();

    // The connect command. `proxyDialog` shows the proxy dialog and answers
    // whether the user confirmed it (it sets isNoTarvo when the user ticks
    // "not to use"); `prompt` asks whether to try again.
    void TarvoInitLargeButtonClick(const std::function<bool()>& proxyDialog, UserPrompt& prompt);
    bool connecting() const { return m_connecting; }
    // Why the last service request of the connect command failed (empty
    // after a success), and whether the user cancelled it.
    QString lastError() const { return m_lastError; }
    bool cancelled() const { return m_cancelled; }
    // Ends the wait of the connect command's running request; the command
    // then stops without asking anything.
    void cancelRequest();

    struct ButtonState {
        bool enabled = true;
        QString caption;
    };
    // The connect button after a connect command and at first show.
    ButtonState buttonState() const;

    // Loads the directory into TarvoServiceList; sets isTarvoConnect on success.
    bool loadServiceDirectory();
    // Loads the news list (only when connected and the directory names "News").
    void loadNewsList();

    // Host message 0x0C3E: walks the news list by the display rules and
    // calls `showWindow` (which shows the news window modally) for the items
    // to show; marks seen items as "News-" + identifier in the main window's
    // stored values. Nothing happens without a "NewsText" entry.
    void showNews(const std::function<void(const TTarvoNews& news, const QUrl& address)>& showWindow);
    // The news text address of an item.
    QUrl newsTextUrl(const QString& id) const;

    // Fills `stream` with the image of an HTML view: a built-in image when
    // the address's file name (up to its first ".", upper-cased) names one;
    // otherwise, only while connected, the image from the web (an absolute
    // address, or the address resolved against `baseAddress`), when it is on
    // the maker's web server's host. Answers whether anything was written.
    bool GetHTTPImage(const QString& url, const QString& baseAddress, QIODevice& stream);
    // Requests made for images from the web (for the window's status).
    int imageRequests() const { return m_imageRequests; }

    // The proxy of the given client for the current values.
    void FillHTTPReq(QNetworkAccessManager& client) const;

    // The proxy dialog's values.
    struct ProxyDialogValues {
        QString server, port, user, password;
        bool noTarvo = false;
    };
    // The dialog's fields when it opens: the user's proxy, else the
    // system's proxy by the rule of the proxy resolution.
    ProxyDialogValues proxyDialogValues() const;
    // After the dialog: on confirmation the trimmed values are kept (a port
    // that is not a number as 80); a ticked "not to use" sets isNoTarvo.
    void applyProxyDialog(const ProxyDialogValues& values, bool confirmed);

    // The dialog's test button: a GET of the test page through the dialog's
    // own values and client. Returns the text of the dialog to show and
    // whether it is the success message.
    struct TestResult {
        bool ok = false;
        QString message;
        bool cancelled = false; // the client's request was cancelled: nothing to show
    };
    TestResult testConnection(const ProxyDialogValues& values, OnlineHttp& client) const;

    // The links of the service's pages go to the program's link handling,
    // which the window hands in; without it they are ignored.
    using LinkFollower = std::function<void(const QString& link)>;
    void setLinkFollower(LinkFollower follower) { m_linkFollower = std::move(follower); }
    void followLink(const QString& link) const {
        if (m_linkFollower) m_linkFollower(link);
    }

    // Built-in images of the HTML views.
    static QString builtInImageName(const QString& url);
    static QByteArray builtInImage(const QString& name);
    static QStringList builtInImageNames();

signals:
    void stateChanged();
    // A request of the connect command starts (what is tried, the address
    // and the longest wait) and ends.
    void requestStarted(const QString& what, const QUrl& address, int timeoutMs);
    void requestEnded();

private:
    QString text(const char* ukrainian, const char* russian) const;
    OnlineHttp::Answer request(const QString& what, const QUrl& address);

    Registry& m_registry;
    QNetworkCookieJar* m_cookies;
    OnlineHttp* m_http;  // IdHTTPTarvo
    OnlineHttp* m_image; // IdHTTPImage
    QString m_server;
    int m_lang = 0;
    bool m_connecting = false;
    bool m_cancelled = false;
    QString m_lastError;
    bool m_showingNews = false;
    int m_imageRequests = 0;
    LinkFollower m_linkFollower;
};
