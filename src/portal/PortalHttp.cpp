#include "portal/PortalHttp.h"

#include "base/NetworkErrorText.h"

#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <cstring>
#include <curl/curl.h>

namespace {
CURLM* multiOf(void* p) {
    return static_cast<CURLM*>(p);
}
CURL* easyOf(void* p) {
    return static_cast<CURL*>(p);
}

// Failures that mean no HTTP answer came at all: the portal (or the proxy
// in front of it) is out of reach.
bool isNoAnswer(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

QString sizeText(qint64 bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return QStringLiteral("%1 МБ").arg(bytes >> 20);
    return QStringLiteral("%1 байт").arg(bytes);
}

struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
} // namespace

PortalHttp::PortalHttp(QObject* parent) : QObject(parent) {
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

// The library and its handles come with the first request: a window that
// never sends one (or not yet) does not load it.
void PortalHttp::ensureHandles() {
    if (m_multi) return;
    static GlobalInit init;
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETFUNCTION, &PortalHttp::socketCallback);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERFUNCTION, &PortalHttp::timerCallback);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_MAXCONNECTS, 2L);
}

PortalHttp::~PortalHttp() {
    if (m_loop) abandon();
    if (m_multi) {
        curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
        curl_easy_cleanup(easyOf(m_easy));
        curl_multi_cleanup(multiOf(m_multi)); // closes the kept connections (socket callbacks first)
    }
    curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    for (Watch& w : m_watches)
        dropWatch(w);
}

// curl_socket_t is int on the platforms we build for; the callback types
// are spelled with void* / int to keep curl.h out of the header.
int PortalHttp::socketCallback(void*, int socket, int what, void* self, void*) {
    static_cast<PortalHttp*>(self)->watch(socket, what);
    return 0;
}

int PortalHttp::timerCallback(void*, long timeoutMs, void* self) {
    auto* http = static_cast<PortalHttp*>(self);
    if (timeoutMs < 0)
        http->m_curlTimer.stop();
    else
        http->m_curlTimer.start(static_cast<int>(timeoutMs));
    return 0;
}

void PortalHttp::dropWatch(Watch& w) {
    for (QSocketNotifier* n : {w.read, w.write}) {
        if (!n) continue;
        n->setEnabled(false);
        n->deleteLater(); // may be the notifier whose signal is running now
    }
    w = Watch{};
}

void PortalHttp::watch(int socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        auto it = m_watches.find(socket);
        if (it != m_watches.end()) {
            dropWatch(*it);
            m_watches.erase(it);
        }
        return;
    }
    Watch& w = m_watches[socket];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this,
                [this, socket] { socketAction(socket, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this,
                [this, socket] { socketAction(socket, CURL_CSELECT_OUT); });
    }
    if (w.read) w.read->setEnabled(wantRead);
    if (w.write) w.write->setEnabled(wantWrite);
}

void PortalHttp::socketAction(int socket, int events) {
    int running = 0;
    curl_multi_socket_action(multiOf(m_multi), socket, events, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiOf(m_multi), &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != easyOf(m_easy)) continue;
        m_result = msg->data.result;
        m_done = true;
        if (m_loop) m_loop->quit();
    }
}

// Called before each request libcurl puts on the wire for this transfer:
// a second one is its own resend after a dropped connection, refused.
int PortalHttp::beforeRequest(void* self, char*, char*, int, int) {
    auto* http = static_cast<PortalHttp*>(self);
    return ++http->m_requestsStarted > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Unpacked data arrives here piece by piece: an answer that grows beyond
// the limit ends the transfer (returning less than given makes libcurl stop
// with a write error) before it can fill the memory.
size_t PortalHttp::writeBody(char* data, size_t size, size_t count, void* self) {
    auto* http = static_cast<PortalHttp*>(self);
    const size_t bytes = size * count;
    QByteArray& body = http->m_response.body;
    if (qint64(bytes) > http->m_maxBodyBytes - body.size()) {
        http->m_tooLarge = true;
        return 0;
    }
    body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t PortalHttp::writeHeader(char* data, size_t size, size_t count, void* self) {
    auto* http = static_cast<PortalHttp*>(self);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    Response& r = http->m_response;
    if (line.startsWith("HTTP/")) {
        // A new answer (after a proxy's or an interim one): start afresh.
        r.contentType.clear();
        r.location.clear();
        r.retryAfter.clear();
        const QList<QByteArray> parts = line.split(' ');
        r.status = parts.size() > 1 ? parts[1].toInt() : 0;
        r.reason = parts.size() > 2 ? line.mid(parts[0].size() + parts[1].size() + 2) : QByteArray();
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "content-type")
            r.contentType = line.mid(colon + 1).trimmed();
        else if (name == "location")
            r.location = line.mid(colon + 1).trimmed();
        else if (name == "retry-after")
            r.retryAfter = line.mid(colon + 1).trimmed();
    }
    return size * count;
}

void PortalHttp::configure(const Request& request) {
    CURL* e = easyOf(m_easy);
    curl_easy_reset(e);
    const QByteArray url = request.url.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, url.constData()); // copied by libcurl
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (request.get) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The body goes with the headers (not copied: m_body lives until the end).
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_body.constData());
    }
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &PortalHttp::beforeRequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &PortalHttp::writeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &PortalHttp::writeHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.constData());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip"); // offered, and unpacked by libcurl
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);      // the caller follows redirects
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(qMax(1, request.timeoutMs)));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A declared length beyond the limit is refused before any of it is read
    // (a packed answer is still counted as it unpacks, in writeBody).
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBodyBytes));

    curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    curl_slist* list = nullptr;
    for (const QByteArray& h : request.headers)
        list = curl_slist_append(list, h.constData());
    // No Accept header, and the body goes at once (no "Expect: 100-continue").
    list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    m_headerList = list;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    if (request.proxy.host.isEmpty()) {
        // Direct, whatever the environment's http_proxy says.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else {
        const QByteArray host = request.proxy.host.toUtf8();
        curl_easy_setopt(e, CURLOPT_PROXY, host.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPORT, static_cast<long>(request.proxy.port));
        curl_easy_setopt(e, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        if (!request.proxy.user.isEmpty() || !request.proxy.password.isEmpty()) {
            const QByteArray user = request.proxy.user.toUtf8();
            const QByteArray password = request.proxy.password.toUtf8();
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.constData());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, password.constData());
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        }
    }
}

bool PortalHttp::post(const Request& request, Response& response, Failure& failure) {
    if (m_loop) {
        failure.text = QStringLiteral("Попередній запит до порталу ще не завершено");
        return false;
    }
    m_body = request.body;
    m_maxBodyBytes = qMax<qint64>(0, request.maxBodyBytes);
    m_tooLarge = false;
    m_requestsStarted = 0;
    m_response = Response{};
    m_errorBuffer[0] = 0;
    m_done = false;
    m_abandoned = false;
    m_result = CURLE_OK;
    ensureHandles();
    configure(request);

    QPointer<PortalHttp> self(this);
    QEventLoop loop;
    m_loop = &loop;
    curl_multi_add_handle(multiOf(m_multi), easyOf(m_easy)); // asks for a timer of 0 ms to start
    // A guard beyond libcurl's own time-out, should the loop never hear from it.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, [this] { abandon(); });
    guard.start(request.timeoutMs + 5000);
    if (!m_done && !m_abandoned) loop.exec();
    if (!self) {
        failure.text = QStringLiteral("Запит до порталу скасовано");
        failure.abandoned = true;
        return false;
    }
    m_loop = nullptr;
    guard.stop();
    const bool abandoned = m_abandoned && !m_done;
    curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
    curl_easy_setopt(easyOf(m_easy), CURLOPT_POSTFIELDS, nullptr);
    m_body.clear();

    if (abandoned) {
        failure.text = QStringLiteral("Запит до порталу перервано");
        failure.abandoned = true;
        failure.noAnswer = true;
        return false;
    }
    auto code = static_cast<CURLcode>(m_result);
    if (m_tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        // An answer came, but not one that can be used; what was read of it
        // goes at once (libcurl closes a connection it stopped reading).
        m_response = Response{};
        failure.tooLarge = true;
        failure.text = QStringLiteral("Відповідь сервера більша за %1, її передачу перервано")
                           .arg(sizeText(m_maxBodyBytes));
        return false;
    }
    // An error answer whose sender closed the connection before all of it
    // was read (a proxy refusing the login does so) is still that answer.
    if (code != CURLE_OK && m_response.status >= 400 && m_requestsStarted == 1 &&
        (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_PARTIAL_FILE))
        code = CURLE_OK;
    if (code != CURLE_OK) {
        failure.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        if (m_requestsStarted > 1) {
            failure.noAnswer = true;
            failure.text = QStringLiteral("З'єднання з сервером закрито без відповіді на запит");
            return false;
        }
        failure.noAnswer = isNoAnswer(code);
        QString original = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(code));
        long osError = 0;
        curl_easy_getinfo(easyOf(m_easy), CURLINFO_OS_ERRNO, &osError);
        if (osError != 0 && code == CURLE_COULDNT_CONNECT)
            original += QStringLiteral(": %1").arg(QString::fromLocal8Bit(std::strerror(static_cast<int>(osError))));
        failure.text = NetworkErrorText::fromCurl(code, original);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_RESPONSE_CODE, &status);
    m_response.status = static_cast<int>(status);
    response = std::move(m_response);
    m_response = Response{};
    return true;
}

void PortalHttp::abandon() {
    if (!m_loop || m_done) return;
    m_abandoned = true;
    // Removing the handle mid-transfer closes its connection.
    curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
    m_loop->quit();
}
