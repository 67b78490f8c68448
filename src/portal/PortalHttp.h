#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QEventLoop;
class QSocketNotifier;

// HTTP POSTs to the portal over libcurl, one at a time, with the connection
// kept alive between requests. One call puts the request on the wire at most
// once: when a kept-alive connection dies under a request, libcurl would send
// the request again on a fresh connection by itself; that second start is
// refused in its pre-request hook, so the call fails instead and the caller
// decides (the portal may have received the first copy).
//
// The wait runs a local event loop (libcurl's sockets are watched with
// socket notifiers), so the window keeps working and abandon() can end the
// wait at once from an event or a signal handler's notifier.
class PortalHttp : public QObject {
    Q_OBJECT
public:
    struct Proxy {
        QString host; // empty: direct
        quint16 port = 0;
        QString user;
        QString password;
    };
    struct Request {
        QUrl url;
        QList<QByteArray> headers; // "Name: value" lines
        QByteArray userAgent;
        QByteArray body;
        Proxy proxy;
        int timeoutMs = 60000;
        bool get = false; // a GET without a body instead of the POST
        // The largest answer body taken, counted after gzip is unpacked; a
        // longer one ends the transfer and fails with `tooLarge`.
        qint64 maxBodyBytes = qint64(64) << 20;
    };
    struct Response {
        int status = 0;
        QByteArray reason;
        QByteArray contentType;
        QByteArray location;
        QByteArray retryAfter; // the Retry-After header's value, as sent
        QByteArray body;       // gzip already unpacked
    };
    // A failure without a usable answer; `noAnswer` when no HTTP answer came
    // at all (refused, reset, time-out, name or proxy not found).
    struct Failure {
        QString text;
        bool noAnswer = false;
        bool abandoned = false;
        bool timedOut = false;
        bool tooLarge = false; // the answer went beyond maxBodyBytes
    };

    explicit PortalHttp(QObject* parent = nullptr);
    ~PortalHttp() override;

    // Sends the request and waits for the whole answer. Returns false and
    // fills `failure` when no answer could be read.
    bool post(const Request& request, Response& response, Failure& failure);
    // Ends a running post() at once (it fails with `abandoned`); the
    // connection it used is closed.
    void abandon();
    bool busy() const { return m_loop != nullptr; }

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    void ensureHandles();
    static int socketCallback(void* easy, int socket, int what, void* self, void* socketData);
    static int timerCallback(void* multi, long timeoutMs, void* self);
    static int beforeRequest(void* self, char*, char*, int, int);
    static size_t writeBody(char* data, size_t size, size_t count, void* self);
    static size_t writeHeader(char* data, size_t size, size_t count, void* self);
    void watch(int socket, int what);
    void dropWatch(Watch& watch);
    void socketAction(int socket, int events);
    void configure(const Request& request);

    void* m_multi = nullptr;
    void* m_easy = nullptr;
    void* m_headerList = nullptr;
    QHash<int, Watch> m_watches;
    QTimer m_curlTimer;
    QEventLoop* m_loop = nullptr;
    bool m_done = false;
    bool m_abandoned = false;
    int m_result = 0;
    QByteArray m_body;
    qint64 m_maxBodyBytes = 0;
    bool m_tooLarge = false;
    int m_requestsStarted = 0;
    Response m_response;
    char m_errorBuffer[256] = {};
};
