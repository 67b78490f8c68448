#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkCookieJar;

// One HTTP client of the online service: plain GET requests waited for in a
// local event loop (the window keeps working) and bounded by a time-out.
// Several clients may share one cookie store.
class OnlineHttp : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    struct Answer {
        bool ok = false;     // a complete answer with a status below 400
        int status = 0;      // HTTP status, 0 when none arrived
        QByteArray body;     // the server's response text (also of an error status)
        QByteArray contentType;
        QString error;       // the client's error text when !ok
        bool tooLarge = false; // the answer went beyond maxAnswerBytes() and was cut off
        bool cancelled = false; // cancel() ended the wait
    };

    // cookies: a shared cookie store (not owned); null gives the client its own.
    explicit OnlineHttp(QNetworkCookieJar* cookies = nullptr, QObject* parent = nullptr);
    ~OnlineHttp() override;

    QNetworkAccessManager& client() { return *m_network; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }
    // The largest answer body taken (after unpacking); a longer one is
    // aborted and fails. The deployment's MaxAnswerMB by default.
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes = bytes; }
    qint64 maxAnswerBytes() const { return m_maxAnswerBytes; }
    // Redirects only to the address's own scheme, host and port (else any
    // that is not from https down to http).
    void setSameOriginRedirects(bool on) { m_sameOriginRedirects = on; }

    // GET with the online service's browser headers (Referer: the address
    // itself) when `browserHeaders`, else with Qt's plain headers.
    Answer get(const QUrl& url, bool browserHeaders = true);

    // The text of an HTML answer: by the charset of its Content-Type, else of
    // its meta element, else windows-1251 (the service's own encoding).
    static QString decodeText(const QByteArray& body, const QByteArray& contentType);

    // Is a request of this client waiting for its answer?
    bool busy() const { return m_busy; }
    // Ends the wait of the running request at once (the user cancelled it);
    // get() then answers with `cancelled` set. Nothing when none runs.
    void cancel();

signals:
    void cancelRequested();

private:
    QNetworkAccessManager* m_network;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxAnswerBytes;
    bool m_sameOriginRedirects = false;
    bool m_busy = false;
};

namespace OnlineHeaders {
inline constexpr char UserAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.10) Gecko/2009042316 Firefox/3.0.10";
inline constexpr char Accept[] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr char AcceptLanguage[] = "ru,en-us;q=0.7,en;q=0.3";
inline constexpr char AcceptCharset[] = "windows-1251,utf-8;q=0.7,*;q=0.7";
} // namespace OnlineHeaders
