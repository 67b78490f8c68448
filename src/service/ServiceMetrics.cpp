/*
 * Serves the service's figures as Prometheus text over a small HTTP/1.x server of its own on a
 * QTcpServer. accept registers a Peer for each connection and wires the socket's readyRead and
 * bytesWritten to serve, and its disconnect and idle timeout to drop. serve takes request heads
 * from peeked bytes, discards any body and replies through answer. For a GET or HEAD of /metrics,
 * exposition builds the body from the ServiceWatch snapshot, the ExchangeService totals, the
 * portal's send durations and /proc. m_peers is the shared state: accept is the only place that
 * adds to it, and drop is the only place that removes from it.
 */
#include "service/ServiceMetrics.h"

#include "base/StartupValues.h"
#include "portal/ExchangeService.h"
#include "portal/PortalClient.h"
#include "service/ServiceWatch.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QFile>
#include <unistd.h>

namespace {
// Accumulates the exposition text: head writes a metric's HELP and TYPE lines, and value writes
// one sample, with labels in braces when given and the number at 15 significant digits (0.25 gives
// "0.25", 1e20 gives "1e+20").
struct Writer {
    QByteArray text;
    void head(const char* name, const char* type, const char* help) {
        text += QByteArrayLiteral("# HELP ") + name + ' ' + help + '\n';
        text += QByteArrayLiteral("# TYPE ") + name + ' ' + type + '\n';
    }
    void value(const char* name, double v, const QByteArray& labels = {}) {
        text += name;
        if (!labels.isEmpty()) text += '{' + labels + '}';
        text += ' ' + QByteArray::number(v, 'g', 15) + '\n';
    }
};

// Each status that answer is given in this file has its own phrase here; any other code falls back
// to "Error".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// A state outside the four known ones is labelled by its number (state 7 gives state="7"), so it
// still shows as a series of its own.
QByteArray stateName(int state) {
    switch (state) {
    case ExchangeService::Waiting:
        return "waiting";
    case ExchangeService::Delivered:
        return "delivered";
    case ExchangeService::Failed:
        return "failed";
    case ExchangeService::GivenUp:
        return "refused";
    default:
        return QByteArray::number(state);
    }
}
} // namespace

// What is known of one connection between its requests.
// Lives as long as its socket (its child), so a handler that ends the
// connection midway still finds it.
struct ServiceMetrics::Peer : QObject {
    // The socket is the peer's parent, so the socket's deleteLater in drop frees the peer too, and
    // the idle timer goes with the peer.
    explicit Peer(QTcpSocket* socket) : QObject(socket), idle(this) {}
    qint64 bodyLeft = 0;  // of the request being read, to be dropped
    bool closing = false; // the last answer is written, nothing more is read
    QTimer idle;
    QElapsedTimer active; // since the connection, or its last complete request
};

// Nothing is accepted until listen has been called.
ServiceMetrics::ServiceMetrics(ServiceWatch& watch, const PortalClient* portal, QObject* parent)
    : QObject(parent), m_watch(watch), m_portal(portal), m_server(std::make_unique<QTcpServer>()) {
    connect(m_server.get(), &QTcpServer::newConnection, this, &ServiceMetrics::accept);
}

namespace {
// Gives an empty array when the file cannot be opened; both callers then return -1 and exposition
// leaves that metric out.
QByteArray readProc(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

double ServiceMetrics::processStartTime() {
    // /proc/self/stat: field 22 is the start in clock ticks after boot; the
    // command name (field 2) is in parentheses and may hold blanks.
    const QByteArray stat = readProc("/proc/self/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    // Skipping ") " makes index 0 field 3 (the state), so field 22 is index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20) return -1;
    bool ok = false;
    const double ticks = fields[19].toDouble(&ok);
    if (!ok) return -1;
    for (const QByteArray& line : readProc("/proc/stat").split('\n'))
        if (line.startsWith("btime ")) {
            const double boot = line.mid(6).trimmed().toDouble(&ok);
            const long hz = ::sysconf(_SC_CLK_TCK);
            // For example, btime 1000000 with 500 ticks at 100 Hz gives 1000005 seconds since the
            // epoch.
            if (ok && hz > 0) return boot + ticks / double(hz);
        }
    // No btime line, or a btime or clock rate that cannot be read, gives -1.
    return -1;
}

double ServiceMetrics::residentMemoryBytes() {
    const QList<QByteArray> fields = readProc("/proc/self/statm").split(' ');
    bool ok = false;
    // Field 1 of statm is the resident size in pages; 2000 pages of 4096 bytes give 8192000 bytes.
    const double pages = fields.value(1).toDouble(&ok);
    return ok ? pages * double(::sysconf(_SC_PAGESIZE)) : -1;
}

ServiceMetrics::~ServiceMetrics() {
    // The keys are copied first because drop erases from m_peers. The server goes last, so no new
    // connection arrives while the peers are being dropped.
    const QList<QTcpSocket*> open = m_peers.keys();
    for (QTcpSocket* socket : open)
        drop(socket);
    m_server.reset();
}

// A second call for the same socket returns at the lookup, so the idle, disconnected and
// destructor paths may each reach it. Cutting the socket's connections to this object before abort
// keeps the lambdas that hold the peer from running again.
void ServiceMetrics::drop(QTcpSocket* socket) {
    const auto found = m_peers.find(socket);
    if (found == m_peers.end()) return;
    Peer* peer = found.value();
    m_peers.erase(found);
    peer->idle.stop();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ServiceMetrics::accept() {
    // Drains every pending connection in one call, since a single newConnection may stand for
    // several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (m_peers.size() >= kMaxConnections) {
            // What stays open is bounded in number: the connection longest
            // without a request makes room.
            QTcpSocket* oldest = nullptr;
            // Starting below zero means the first peer is always a candidate, even when all were
            // active just now.
            qint64 longest = -1;
            for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
                if (it.value()->active.elapsed() > longest) {
                    longest = it.value()->active.elapsed();
                    oldest = it.key();
                }
            }
            if (oldest) drop(oldest);
        }
        auto* peer = new Peer(socket);
        m_peers.insert(socket, peer);
        peer->active.start();
        // Nothing more is taken into memory than one request's head; the
        // rest waits in the system's buffers.
        socket->setReadBufferSize(kMaxHeadBytes + 1);
        peer->idle.setSingleShot(true);
        peer->idle.setInterval(kIdleMs);
        connect(&peer->idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
        Peer* p = peer;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, p] { serve(socket, *p); });
        // After an answer with close, disconnects once the last byte has left. Otherwise it
        // resumes serve when the unsent backlog falls below kMaxUnsentBytes, because serve stops
        // reading while the peer is behind.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, p] {
            if (p->closing) {
                if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
            } else if (socket->bytesToWrite() < kMaxUnsentBytes) {
                serve(socket, *p);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        peer->idle.start();
        // A connection that is no longer connected when taken is dropped at once.
        if (socket->state() != QAbstractSocket::ConnectedState) drop(socket);
    }
}

void ServiceMetrics::answer(QTcpSocket* socket, Peer& peer, int status, const QByteArray& method,
                            const QByteArray& body, bool close, const QByteArray& extraHeaders) {
    // Content-Length is the body's size even for HEAD, which gets the head alone. Only a 200
    // carries the exposition-format version in its Content-Type.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += status == 200 ? QByteArrayLiteral("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n")
                          : QByteArrayLiteral("Content-Type: text/plain; charset=utf-8\r\n");
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += extraHeaders;
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (method != "HEAD") socket->write(body);
    // closing makes serve stop reading, so requests that follow a closing answer are ignored.
    if (close) {
        peer.closing = true;
        peer.idle.start(); // a peer that reads nothing more is not waited for
        if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
    }
}

void ServiceMetrics::serve(QTcpSocket* socket, Peer& peer) {
    // Loops so that several requests already in the buffer are answered in one call. It returns
    // whenever the head or the body is not yet complete, and the next readyRead continues from
    // there.
    while (!peer.closing && socket->state() == QAbstractSocket::ConnectedState) {
        // The body of the last request, read and dropped.
        if (peer.bodyLeft > 0) {
            // At most kMaxHeadBytes of the body is read per step; the rest is counted down over
            // later calls.
            const QByteArray dropped = socket->read(qMin<qint64>(peer.bodyLeft, kMaxHeadBytes));
            peer.bodyLeft -= dropped.size();
            if (peer.bodyLeft > 0) return;
        }
        if (socket->bytesToWrite() >= kMaxUnsentBytes) return; // the peer reads its answers first
        // Peeking leaves an incomplete head in the socket. Because the read buffer holds
        // kMaxHeadBytes + 1 bytes, one byte beyond the limit can be seen.
        const QByteArray pending = socket->peek(kMaxHeadBytes + 1);
        qsizetype end = pending.indexOf("\r\n\r\n");
        qsizetype endSize = 4;
        // Bare LF line ends are accepted, and whichever terminator comes first wins: "GET /
        // HTTP/1.1\n\n" ends at 14 with a size of 2.
        if (const qsizetype bare = pending.indexOf("\n\n"); bare >= 0 && (end < 0 || bare < end)) {
            end = bare;
            endSize = 2;
        }
        if (end < 0) {
            // No terminator within kMaxHeadBytes + 1 bytes means the head is over the limit, so
            // the answer is 431. A shorter head just waits for more bytes.
            if (pending.size() > kMaxHeadBytes)
                answer(socket, peer, 431, "GET", "request head too large\n", true);
            return;
        }
        const QByteArray head = socket->read(end + endSize);
        const QList<QByteArray> lines = head.trimmed().split('\n');
        // Splits on single spaces, so a request line with a doubled space has more than three
        // parts and gets 400.
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        if (request.size() != 3 || request[0].isEmpty()) {
            answer(socket, peer, 400, "GET", "bad request\n", true);
            return;
        }
        const QByteArray& method = request[0];
        const QByteArray& version = request[2];
        if (!version.startsWith("HTTP/1.")) {
            answer(socket, peer, 505, method, "HTTP/1.x only\n", true);
            return;
        }
        qint64 contentLength = 0;
        // HTTP/1.1 keeps the connection by default and 1.0 closes it. A Connection header
        // overrides either, and keep-alive wins when both tokens appear because it is checked
        // last.
        bool keepAlive = version != "HTTP/1.0";
        bool badHeader = false;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A blank line inside the head is allowed; any other line without a name before a
            // colon makes the request bad.
            if (colon <= 0) {
                badHeader = badHeader || !line.isEmpty();
                continue;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "content-length") {
                bool ok = false;
                contentLength = value.toLongLong(&ok);
                badHeader = badHeader || !ok || contentLength < 0;
            } else if (name == "transfer-encoding") {
                // Any Transfer-Encoding at all is answered with 501, whatever its value.
                chunked = true;
            } else if (name == "connection") {
                if (value.contains("close")) keepAlive = false;
                if (value.contains("keep-alive")) keepAlive = true;
            }
        }
        if (badHeader) {
            answer(socket, peer, 400, method, "bad request\n", true);
            return;
        }
        if (chunked) {
            answer(socket, peer, 501, method, "no request bodies in transfer encodings\n", true);
            return;
        }
        if (contentLength > kMaxBodyBytes) {
            answer(socket, peer, 413, method, "request body too large\n", true);
            return;
        }
        // This body is discarded at the top of the next loop pass, before the next head is parsed.
        peer.bodyLeft = contentLength;
        // A complete request: the connection may wait for the next one.
        peer.idle.start();
        peer.active.start();
        // The query is ignored: "/metrics?x=1" is served as "/metrics".
        const QByteArray path = request[1].split('?').value(0);
        if (path != "/metrics") {
            answer(socket, peer, 404, method, "not found; metrics are at /metrics\n", !keepAlive);
        } else if (method != "GET" && method != "HEAD") {
            answer(socket, peer, 405, method, "GET or HEAD only\n", !keepAlive, "Allow: GET, HEAD\r\n");
        } else {
            answer(socket, peer, 200, method, exposition(m_watch, m_portal), !keepAlive);
        }
    }
}


bool ServiceMetrics::listen(const QHostAddress& address, quint16 port, QString& error) {
    // Beyond the connections served, new ones are taken and closed at once
    // rather than left to queue up.
    m_server->setMaxPendingConnections(kMaxConnections);
    // Port 0 lets the system choose; m_port keeps the port actually bound.
    if (!m_server->listen(address, port)) {
        error = QStringLiteral("Не вдалося відкрити адресу метрик %1:%2").arg(address.toString()).arg(port);
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

QByteArray ServiceMetrics::exposition(ServiceWatch& watch, const PortalClient* portal) {
    const ServiceWatch::Snapshot& s = watch.snapshot();
    const ExchangeService& service = watch.service();
    const ExchangeService::Totals& t = service.totals();
    Writer w;
    w.head("zqconnect_queue_messages", "gauge",
           "Messages of the outgoing queue by delivery state, as last counted.");
    // The four known states are filled with 0 when missing, so each series is present even before
    // they are counted. Any other counted state is kept as it is.
    QMap<int, int> byState = s.counts.byState;
    for (int state : {int(ExchangeService::Waiting), int(ExchangeService::Delivered),
                      int(ExchangeService::Failed), int(ExchangeService::GivenUp)})
        byState.insert(state, byState.value(state));
    for (auto it = byState.cbegin(); it != byState.cend(); ++it)
        w.value("zqconnect_queue_messages", it.value(), "state=\"" + stateName(it.key()) + '"');
    w.head("zqconnect_queue_counted", "gauge", "1 when the queue has been counted since the start.");
    w.value("zqconnect_queue_counted", s.counted ? 1 : 0);
    w.head("zqconnect_oldest_waiting_age_seconds", "gauge",
           "Age of the oldest message waiting to be sent (state 0 or 3); 0 when none waits.");
    // It has grown since the count, as long as nothing was sent meanwhile.
    const qint64 age = s.counts.oldestAgeSeconds < 0 || !s.countedAt.isValid()
                           ? 0
                           : s.counts.oldestAgeSeconds + s.countedAt.elapsed() / 1000;
    // With 30 seconds at the count, taken 12.5 seconds ago, this gives 30 + 12 = 42. A negative
    // age or an invalid count time gives 0.
    w.value("zqconnect_oldest_waiting_age_seconds", double(age));
    w.head("zqconnect_sends_total", "counter", "Sends to the portal since the start, by outcome.");
    w.value("zqconnect_sends_total", double(t.delivered), "outcome=\"delivered\"");
    w.value("zqconnect_sends_total", double(t.faultAnswers), "outcome=\"fault_answer\"");
    w.value("zqconnect_sends_total", double(t.noAnswers), "outcome=\"no_answer\"");
    w.head("zqconnect_attempts_charged_total", "counter",
           "Failed attempts written to messages since the start (state 3 or 4).");
    w.value("zqconnect_attempts_charged_total", double(t.attemptsCharged));
    w.head("zqconnect_refused_total", "counter", "Messages given up (state 4 written) since the start.");
    w.value("zqconnect_refused_total", double(t.refused));
    w.head("zqconnect_last_delivery_timestamp_seconds", "gauge",
           "Unix time of the last delivery since the start; 0 before the first.");
    w.value("zqconnect_last_delivery_timestamp_seconds",
            t.lastDelivery.isValid() ? double(t.lastDelivery.toSecsSinceEpoch()) : 0.0);
    w.head("zqconnect_portal_reachable", "gauge", "0 while the portal answers no request, else 1.");
    w.value("zqconnect_portal_reachable", service.portalDown() ? 0 : 1);
    w.head("zqconnect_backoff_seconds", "gauge",
           "Current wait before the next try after an outage; 0 when none.");
    w.value("zqconnect_backoff_seconds", double(service.backoffMs()) / 1000.0);
    w.head("zqconnect_database_reachable", "gauge",
           "1 when the connector database answered at the last look.");
    // Reads 0 when either the service marks the database down or the watch's last look failed.
    w.value("zqconnect_database_reachable", service.databaseDown() || !s.databaseReachable ? 0 : 1);
    w.head("zqconnect_service_started", "gauge", "1 while the exchange service is started.");
    w.value("zqconnect_service_started", service.ServV ? 1 : 0);
    w.head("zqconnect_passes_total", "counter", "Passes over the queue since the start.");
    w.value("zqconnect_passes_total", double(s.passes));
    w.head("zqconnect_pass_duration_seconds", "gauge", "Duration of the last pass; 0 before the first.");
    w.value("zqconnect_pass_duration_seconds", s.lastPassMs < 0 ? 0.0 : double(s.lastPassMs) / 1000.0);
    if (portal) {
        const PortalClient::SendDurations& d = portal->sendDurations();
        w.head("zqconnect_send_duration_seconds", "histogram",
               "Duration of the sends of messages to the portal, whatever their outcome.");
        // One bucket per bound of d.Bounds, with the +Inf bucket equal to the total count, as the
        // histogram format requires.
        for (size_t i = 0; i < d.Bounds.size(); ++i)
            w.value("zqconnect_send_duration_seconds_bucket", double(d.atMost[i]),
                    "le=\"" + QByteArray::number(d.Bounds[i], 'g', 6) + '"');
        w.value("zqconnect_send_duration_seconds_bucket", double(d.count), "le=\"+Inf\"");
        w.value("zqconnect_send_duration_seconds_sum", d.sumSeconds);
        w.value("zqconnect_send_duration_seconds_count", double(d.count));
    }
    w.head("zqconnect_build_info", "gauge", "The program's version, as a label; always 1.");
    // The version is the build's own text; quotes and backslashes escaped as the format wants.
    QByteArray version = program::version().toUtf8();
    // Backslashes are escaped first, so the backslashes added for quotes and newlines are not
    // doubled.
    version.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    w.value("zqconnect_build_info", 1, "version=\"" + version + '"');
    // Both process metrics are left out when /proc cannot give them.
    const double start = processStartTime();
    if (start >= 0) {
        w.head("process_start_time_seconds", "gauge",
               "Start time of the process since the epoch, in seconds.");
        w.value("process_start_time_seconds", start);
    }
    const double resident = residentMemoryBytes();
    if (resident >= 0) {
        w.head("process_resident_memory_bytes", "gauge", "Resident memory of the process, in bytes.");
        w.value("process_resident_memory_bytes", resident);
    }
    return w.text;
}
