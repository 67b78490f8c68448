#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

class PortalClient;
class QHttpServer;
class ServiceWatch;

// The headless service's metrics in the Prometheus text exposition format
// (version 0.0.4) at /metrics over HTTP: the queue by state, the age of the
// oldest waiting message, sends by outcome, attempts charged, the last
// delivery, the portal and the database, the last pass, the send durations
// as a histogram, the build's version and the process's start and memory. Served from what
// the last pass counted: a scrape never touches the database. No setting,
// login or message content is in it.
class ServiceMetrics : public QObject {
    Q_OBJECT
public:
    // `portal`: whose send durations are served (none when null).
    explicit ServiceMetrics(ServiceWatch& watch, const PortalClient* portal = nullptr,
                            QObject* parent = nullptr);
    ~ServiceMetrics() override;

    // "HOST:PORT", "[v6]:PORT" or "PORT" (then 127.0.0.1). False with a
    // Ukrainian reason when it is none of these.
    static bool parseAddress(const QString& text, QHostAddress& address, quint16& port, QString& error);
    // Listens; false with the reason when the address cannot be taken.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return m_port; }

    // The exposition text of a scrape now.
    static QByteArray exposition(ServiceWatch& watch, const PortalClient* portal = nullptr);
    // The process's start (seconds since the epoch) and resident memory
    // (bytes), as the kernel tells them; -1 when it cannot be read.
    static double processStartTime();
    static double residentMemoryBytes();

private:
    ServiceWatch& m_watch;
    const PortalClient* m_portal;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
};
