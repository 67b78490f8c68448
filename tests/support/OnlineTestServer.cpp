/*
 * Serves fixed HTTP answers on loopback for tests. The QTcpServer listens on a port the system
 * picks and hands each connection to onConnection, which ties the socket's reads to onReadyRead
 * and its disconnect to cleanup. onReadyRead gathers bytes in a buffer for each socket until a
 * blank line ends the header, then records the parsed request. It looks up a Route by the full
 * target, then by the path alone, writes one answer and closes the connection. Routes and recorded
 * requests persist across connections until they are removed or cleared.
 */
#include "support/OnlineTestServer.h"

#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>

// Header names compare without regard to case; the first match wins, and an absent header gives an
// empty array.
QByteArray OnlineTestServer::Request::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

int OnlineTestServer::Request::headerCount(const QByteArray& name) const {
    int n = 0;
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) ++n;
    return n;
}

OnlineTestServer::OnlineTestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &OnlineTestServer::onConnection);
}

OnlineTestServer::~OnlineTestServer() = default;

// Port 0 lets the system choose a free port; port() and baseUrl() give it only after this
// succeeds.
bool OnlineTestServer::listen() { return m_server->listen(QHostAddress::LocalHost, 0); }

quint16 OnlineTestServer::port() const { return m_server->serverPort(); }

QString OnlineTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// A later route for the same target replaces the earlier one.
void OnlineTestServer::setRoute(const QByteArray& target, const Route& route) { m_routes.insert(target, route); }

void OnlineTestServer::setRoute(const QByteArray& target, const QByteArray& body, int status,
                                const QByteArray& contentType) {
    Route r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    m_routes.insert(target, r);
}

void OnlineTestServer::removeRoute(const QByteArray& target) { m_routes.remove(target); }

// The target is cut at its first '?', so "/a?x=1" and "/a" both count for "/a".
int OnlineTestServer::count(const QByteArray& path) const {
    int n = 0;
    for (const Request& r : m_requests) {
        QByteArray p = r.target;
        const qsizetype q = p.indexOf('?');
        if (q >= 0) p.truncate(q);
        if (p == path) ++n;
    }
    return n;
}

void OnlineTestServer::onConnection() {
    // Takes every pending connection, since one signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The buffer goes with the socket; deleteLater keeps the socket alive until this
            // signal's handling returns.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void OnlineTestServer::onReadyRead(QTcpSocket* socket) {
    // operator[] creates an empty buffer on a socket's first read.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // An incomplete header keeps its bytes and waits for the next readyRead.
        if (end < 0) return;
        // Splitting on '\n' and then trimming each line also drops the '\r'.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4); // GET requests carry no body
        Request request;
        // The line "GET /a?x=1 HTTP/1.1" gives method "GET" and target "/a?x=1"; missing parts
        // come out empty.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // Through a proxy the target may be the absolute address.
        if (request.target.startsWith("http://")) {
            const qsizetype slash = request.target.indexOf('/', 7);
            request.target = slash >= 0 ? request.target.mid(slash) : QByteArray("/");
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // The request is recorded before routing, so requests that get a 404 or no answer still
        // show in requests() and count().
        m_requests.append(request);

        QByteArray path = request.target;
        const qsizetype q = path.indexOf('?');
        if (q >= 0) path.truncate(q);
        Route route;
        // An exact target comes first: with routes "/a?x=1" and "/a", the first answers "/a?x=1"
        // and the second answers "/a?y=2".
        if (m_routes.contains(request.target))
            route = m_routes.value(request.target);
        else if (m_routes.contains(path))
            route = m_routes.value(path);
        else
            route = Route{404, "text/html", "<html><body>Not found</body></html>", false, {}};
        // A hanging route writes nothing and leaves the connection open, so the client runs into
        // its time-out.
        if (route.hang) return;
        // Only 200 and 404 get their own reason phrase; status 500 goes out as "HTTP/1.1 500
        // Error".
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(route.status) +
                            (route.status == 200 ? " OK" : route.status == 404 ? " Not Found" : " Error") + "\r\n";
        answer += "Content-Type: " + route.contentType + "\r\n";
        answer += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        for (const QByteArray& line : route.extraHeaders) answer += line + "\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += route.body;
        socket->write(answer);
        // Closing after the answer, and returning from the loop, means each connection is answered
        // once.
        socket->disconnectFromHost();
        return;
    }
}

QByteArray cp1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}
