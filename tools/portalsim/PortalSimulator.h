#pragma once

#include "portalsim/PortalSimRequest.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;

// What the simulator answers to one request.
struct PortalSimAnswer {
    enum class Kind {
        Http,      // a well-formed HTTP/1.1 answer
        Garbage,   // bytes that are not HTTP, then the connection is closed
        Truncated, // headers promise more body than is sent, then the connection is closed
        Reset,     // the connection is reset (RST) without an answer
        Close,     // the connection is closed (FIN) without an answer
        Hang,      // nothing is ever sent; the connection stays open
    };
    Kind kind = Kind::Http;
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/xml; charset=utf-8";
    QByteArray body;
    PortalSimHeaders extraHeaders;
    int delayMs = 0;
    bool closeConnection = false; // "Connection: close" and close after the answer
    bool gzip = false;            // compressed when the request accepts gzip
    // When set: sent instead of `body`, as it is, with "Content-Encoding:
    // gzip" whatever the request accepts (an answer packed beforehand).
    QByteArray packedBody;
};

// A small trader-portal stand-in speaking real HTTP/1.1 on a TCP port:
// persistent connections, Content-Length framing, optional gzip. It parses
// every request strictly (see PortalSimRequest), records it, and answers with
// what the handler returns; the default handler answers like the portal.
class PortalSimulator : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<PortalSimAnswer(const PortalSimRequest&)>;

    explicit PortalSimulator(QObject* parent = nullptr);
    ~PortalSimulator() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QString errorString() const;
    // http://127.0.0.1:<port>/axis/services
    QString serviceAddress() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Whether the default handler gives AccDocRequest / MessagesRequest a
    // multipart answer with an attachment.
    void setDemoAttachments(bool on) { m_demoAttachments = on; }

    const QList<PortalSimRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connectionCount; }

    // Answers the portal gives.
    static PortalSimAnswer demoAnswer(const PortalSimRequest& request, bool withAttachment);
    static PortalSimAnswer soapFault(const QString& text); // status 500
    // A multipart/related answer: an envelope part, then each attachment with its encoding.
    struct AttachmentSpec {
        QByteArray contentType;
        QByteArray transferEncoding; // base64, quoted-printable, 8bit, binary
        QByteArray data;
        QByteArray disposition; // e.g. "attachment; filename=\"a.xml\"" or empty
    };
    static PortalSimAnswer multipartAnswer(const QByteArray& envelope, const QList<AttachmentSpec>& parts,
                                           const QByteArray& boundary = "uuid:portal-sim-boundary");
    static QByteArray gzip(const QByteArray& data);
    // The message id a SubmitMessage / ValidateMessage carries in its file
    // name ("NCCD_" + id + ".xml"); -1 for other requests.
    static int messageId(const PortalSimRequest& request);
    // A gzip stream that unpacks to `size` zero bytes, made without holding
    // them: 1 GB packs into about 1 MB.
    static QByteArray gzipOfZeros(qint64 size);

signals:
    void requestReceived(const PortalSimRequest& request);

private:
    struct Connection {
        int id = 0;
        QByteArray buffer;
        bool waiting = false; // an answer is being delayed or never comes
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const PortalSimRequest& request, const PortalSimAnswer& answer);
    void writeAnswer(QTcpSocket* socket, const PortalSimRequest& request, const PortalSimAnswer& answer);

    QTcpServer* m_server;
    QHash<QTcpSocket*, Connection> m_connections;
    QList<PortalSimRequest> m_requests;
    Handler m_handler;
    bool m_demoAttachments = true;
    int m_connectionCount = 0;
};
