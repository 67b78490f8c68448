#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP server on loopback for the online-service tests: serves fixed
// answers by path (the query included when a route names one), records every
// request with its headers, and can hold an answer back (to see a time-out).
class OnlineTestServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray contentType = "text/xml; charset=windows-1251";
        QByteArray body;
        bool hang = false; // never answer
        QList<QByteArray> extraHeaders; // whole header lines, e.g. "Set-Cookie: a=b"
    };
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& name) const;
        int headerCount(const QByteArray& name) const;
    };

    explicit OnlineTestServer(QObject* parent = nullptr);
    ~OnlineTestServer() override;

    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // Routes match the request target exactly, else its path alone.
    void setRoute(const QByteArray& target, const Route& route);
    void setRoute(const QByteArray& target, const QByteArray& body, int status = 200,
                  const QByteArray& contentType = "text/xml; charset=windows-1251");
    void removeRoute(const QByteArray& target);

    const QList<Request>& requests() const { return m_requests; }
    int count(const QByteArray& path) const; // requests whose path (query dropped) is `path`
    void clearRequests() { m_requests.clear(); }

private:
    void onConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* m_server;
    QHash<QByteArray, Route> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
};

// Text in windows-1251 bytes, as the service sends its XML.
QByteArray cp1251(const QString& text);
