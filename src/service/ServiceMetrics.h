#pragma once

#include "base/ListenAddress.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

class PortalClient;
class QTcpServer;
class QTcpSocket;
class ServiceWatch;

// The headless service's metrics in the Prometheus text exposition format
// (version 0.0.4) at /metrics over HTTP: the queue by state, the age of the
// oldest waiting message, sends by outcome, attempts charged, the last
// delivery, the portal and the database, the last pass, the send durations
// as a histogram, the build's version and the process's start and memory. Served from what
// the last pass counted: a scrape never touches the database. No setting,
// login or message content is in it.
//
// The port may be open to every local user, so what one peer can take is
// bounded: a request's head (request line and headers) and a body (read
// and dropped) have a size limit, the open connections a number (a new one
// takes the place of the one longest without a request, so a scrape gets
// through however many others wait), a connection a time without a
// complete request; answers a peer does not
// read stop the reading of its further requests. GET and HEAD of /metrics
// are served, HTTP/1.1 with keep-alive.
class ServiceMetrics : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHeadBytes = 8 * 1024;
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleMs = 10000;
    // Answers waiting for a peer beyond this: its next requests wait too.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    // `portal`: whose send durations are served (none when null).
    explicit ServiceMetrics(ServiceWatch& watch, const PortalClient* portal = nullptr,
                            QObject* parent = nullptr);
    ~ServiceMetrics() override;

    // "HOST:PORT", "[v6]:PORT" or "PORT" (then 127.0.0.1). False with a
    // Ukrainian reason when it is none of these.
    static bool parseAddress(const QString& text, QHostAddress& address, quint16& port, QString& error) {
        return ListenAddress::parse(text, address, port, error);
    }
    // Listens; false with the reason when the address cannot be taken.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return m_port; }

    // The exposition text of a scrape now.
    static QByteArray exposition(ServiceWatch& watch, const PortalClient* portal = nullptr);
    // The process's start (seconds since the epoch) and resident memory
    // (bytes), as the kernel tells them; -1 when it cannot be read.
    static double processStartTime();
    static double residentMemoryBytes();

    // Connections open now.
    int connectionCount() const { return int(m_peers.size()); }

private:
    struct Peer;
    void accept();
    // Closes `socket` and forgets it (once, whichever way it ends).
    void drop(QTcpSocket* socket);
    void serve(QTcpSocket* socket, Peer& peer);
    void answer(QTcpSocket* socket, Peer& peer, int status, const QByteArray& method, const QByteArray& body,
                bool close, const QByteArray& extraHeaders = {});

    ServiceWatch& m_watch;
    const PortalClient* m_portal;
    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    QHash<QTcpSocket*, Peer*> m_peers; // each a child of its socket
};
