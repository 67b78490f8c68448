/*
 * Runs a local HTTP server that plays the portal for tests; each accepted socket gets a Connection
 * holding its id, a receive buffer and a waiting flag. onReadyRead appends to the buffer and
 * processBuffer cuts out complete requests one by one, parses them with PortalSimRequest, records
 * and signals each, then asks the installed handler or demoAnswer for a PortalSimAnswer. answer
 * and writeAnswer turn that into a normal HTTP reply or a broken behaviour such as garbage, a
 * reset, a truncated body or no reply at all; while a reply is delayed or hanging, waiting keeps
 * further requests on that socket unanswered. Static helpers build SOAP faults, multipart answers
 * and gzip bodies.
 */
#include "portalsim/PortalSimulator.h"

#include "portal/QuotedPrintable.h"

#include <QDateTime>
#include <QPointer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <zlib.h>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {
// Up to this many bytes may arrive without a blank line ending the header block before the request
// is rejected.
constexpr qsizetype kMaxHead = 64 * 1024;
// A declared Content-Length above this is refused before any body bytes are awaited.
constexpr qint64 kMaxBody = 32 * 1024 * 1024;
// Content-ID of the SOAP part of every multipart answer, which the start parameter names.
const QByteArray kRootId = "<root.answer@portal-sim>";

// Escapes only &, < and >, enough for element text; quotes are left as they are, so the result is
// for text content, not attribute values.
QByteArray xmlText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out.toUtf8();
}

QByteArray answerEnvelope(const QByteArray& innerXml) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body>" +
           innerXml + "</soapenv:Body></soapenv:Envelope>";
}

// Table-driven CRC in the reflected form the gzip trailer stores; the table is built on the first
// call and reused afterwards.
quint32 crc32(const QByteArray& data) {
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ static_cast<quint8>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Low byte first, e.g. 0x01020304 appends 04 03 02 01.
void appendLittleEndian(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Cuts text into lines of width bytes, each ending in CR LF including the last; empty text gives
// nothing.
QByteArray wrapped(const QByteArray& text, int width) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += width)
        out += text.mid(i, width) + "\r\n";
    return out;
}
} // namespace

// The server is parented to the simulator and deleted with it.
PortalSimulator::PortalSimulator(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &PortalSimulator::onNewConnection);
}

// Sockets are disconnected from this object before abort so their disconnected lambdas cannot
// change m_connections during the loop.
PortalSimulator::~PortalSimulator() {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
    }
}

bool PortalSimulator::listen(const QHostAddress& address, quint16 port) {
    return m_server->listen(address, port);
}

quint16 PortalSimulator::port() const {
    return m_server->serverPort();
}

QString PortalSimulator::errorString() const {
    return m_server->errorString();
}

QString PortalSimulator::serviceAddress() const {
    return QStringLiteral("http://127.0.0.1:%1/axis/services").arg(port());
}

void PortalSimulator::onNewConnection() {
    // Drains every pending connection on one signal; ids count up from 1 over the simulator's
    // life.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        Connection connection;
        connection.id = ++m_connectionCount;
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Removing the entry on disconnect makes later onReadyRead calls and delayed answers find
        // nothing and stop.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void PortalSimulator::onReadyRead(QTcpSocket* socket) {
    auto it = m_connections.find(socket);
    // Data from a socket no longer in m_connections is left unread.
    if (it == m_connections.end()) return;
    it->buffer += socket->readAll();
    processBuffer(socket);
}

// Loops so that several pipelined requests in one buffer are answered in order; it stops while the
// connection is waiting, when more bytes are needed, or after rejecting broken framing. The entry
// is looked up anew on each pass instead of keeping an iterator across the answer.
void PortalSimulator::processBuffer(QTcpSocket* socket) {
    while (true) {
        auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->waiting) return;
        QByteArray& buffer = it->buffer;
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // A bare blank line counts only within the header block: a body that
        // arrives in many pieces is not searched again and again.
        const qsizetype bareEnd =
            QByteArrayView(buffer).first(end < 0 ? buffer.size() : end + 2).indexOf("\n\n");
        PortalSimRequest request;
        request.connectionId = it->id;
        PortalSimAnswer reject;
        reject.status = 400;
        reject.reason = "Bad Request";
        reject.closeConnection = true;
        // No blank line yet means waiting, unless the buffer is already over kMaxHead; an LF LF
        // before the first CR LF CR LF, or only an LF LF, is bare-LF framing; otherwise the head
        // up to and including its last CR LF goes to parseHead.
        if (end < 0 && bareEnd < 0) {
            if (buffer.size() <= kMaxHead) return;
            request.errors << QStringLiteral("header block too large");
        } else if (end < 0 || (bareEnd >= 0 && bareEnd < end)) {
            request.errors << QStringLiteral("header block ends with bare LF");
        } else if (request.parseHead(buffer.left(end + 2))) {
            const qint64 length = request.contentLength();
            if (length > kMaxBody) {
                request.errors << QStringLiteral("body too large");
            } else {
                // end + 4 skips the blank line: a head with its blank line at end = 100 and
                // Content-Length 20 needs 124 buffered bytes.
                if (buffer.size() < end + 4 + length) return; // wait for the rest of the body
                request.body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                // A body with parse errors is still passed on; its errors travel in the request to
                // the handler.
                request.parseBody();
                m_requests.append(request);
                emit requestReceived(request);
                const PortalSimAnswer reply =
                    m_handler ? m_handler(request) : demoAnswer(request, m_demoAttachments);
                answer(socket, request, reply);
                continue;
            }
        }
        // Broken framing: record what was seen, refuse and close.
        buffer.clear();
        m_requests.append(request);
        emit requestReceived(request);
        // Only the fault's body is reused; status and reason stay 400 Bad Request.
        reject.body = soapFault(request.errors.join(QStringLiteral("; "))).body;
        writeAnswer(socket, request, reject);
        return;
    }
}

void PortalSimulator::answer(QTcpSocket* socket, const PortalSimRequest& request,
                             const PortalSimAnswer& reply) {
    // Hang leaves the connection waiting with no timer, so later requests on it stay buffered and
    // unanswered.
    if (reply.kind == PortalSimAnswer::Kind::Hang) {
        m_connections[socket].waiting = true;
        return;
    }
    if (reply.delayMs <= 0) {
        writeAnswer(socket, request, reply);
        return;
    }
    // While delayed, waiting keeps processBuffer from answering pipelined requests out of order;
    // the guard and the m_connections check skip the write if the socket closed meanwhile, and
    // processBuffer then resumes with any buffered requests.
    m_connections[socket].waiting = true;
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [this, guard, request, reply] {
        if (!guard || !m_connections.contains(guard.data())) return;
        m_connections[guard.data()].waiting = false;
        writeAnswer(guard.data(), request, reply);
        if (guard && m_connections.contains(guard.data())) processBuffer(guard.data());
    });
}

void PortalSimulator::writeAnswer(QTcpSocket* socket, const PortalSimRequest& request,
                                  const PortalSimAnswer& reply) {
    switch (reply.kind) {
    case PortalSimAnswer::Kind::Garbage:
        static const char garbage[] = "\x01\x02garbage instead of HTTP\xff\xfe\r\n\r\n\x00\x00";
        socket->write(garbage, sizeof garbage - 1); // the NULs are part of it
        // disconnectFromHost closes only after the written bytes are sent.
        socket->disconnectFromHost();
        return;
    case PortalSimAnswer::Kind::Reset: {
#ifdef Q_OS_UNIX
        // Lingering with a zero timeout makes the abort below end the connection with a reset
        // instead of an orderly close; elsewhere abort alone is used.
        struct linger noLinger {
            1, 0
        };
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                     sizeof(noLinger));
#endif
        socket->abort();
        return;
    }
    case PortalSimAnswer::Kind::Close:
        socket->disconnectFromHost();
        return;
    case PortalSimAnswer::Kind::Truncated:
        // Announces a 1000-byte body but sends only a few bytes before closing, so the client sees
        // a short read.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
                      "1000\r\n\r\n<partial");
        socket->disconnectFromHost();
        return;
    case PortalSimAnswer::Kind::Hang:
        return;
    case PortalSimAnswer::Kind::Http:
        break;
    }
    QByteArray body = reply.body;
    // A prepared packedBody is always sent with Content-Encoding gzip whatever the client accepts;
    // otherwise body is gzipped only when the answer asks for it and Accept-Encoding mentions
    // gzip.
    const bool packed = !reply.packedBody.isEmpty();
    const bool compress =
        packed || (reply.gzip && request.header("Accept-Encoding").toLower().contains("gzip"));
    if (packed)
        body = reply.packedBody;
    else if (compress)
        body = gzip(body);
    const bool close =
        reply.closeConnection || request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    head += "Server: portal-sim\r\n";
    if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
    // The length counts the bytes actually sent, after any compression.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (compress) head += "Content-Encoding: gzip\r\n";
    for (const auto& [name, value] : reply.extraHeaders)
        head += name + ": " + value + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head + body);
    if (close) socket->disconnectFromHost();
}

QByteArray PortalSimulator::gzip(const QByteArray& data) {
    // qCompress gives a 4-byte length, a 2-byte zlib header, the deflate
    // stream and a 4-byte Adler-32; gzip wants the bare deflate stream.
    const QByteArray zlib = qCompress(data, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // Dropping the first 6 and last 4 bytes leaves the deflate stream; a 30-byte result keeps
    // bytes 6 to 25, 20 bytes.
    out += zlib.mid(6, zlib.size() - 6 - 4);
    // The trailer holds the CRC of the input and its size modulo 2^32, both low byte first.
    appendLittleEndian(out, crc32(data));
    appendLittleEndian(out, static_cast<quint32>(data.size()));
    return out;
}

// Reads the number from the second part's Content-ID of the form <NCCD_number.xml>, e.g.
// <NCCD_42.xml> gives 42; fewer than two parts, another form or a non-number gives -1.
int PortalSimulator::messageId(const PortalSimRequest& request) {
    if (request.parts.size() < 2) return -1;
    QByteArray name = request.parts[1].header("Content-ID");
    if (!name.startsWith("<NCCD_") || !name.endsWith(".xml>")) return -1;
    name = name.mid(6, name.size() - 6 - 5);
    bool ok = false;
    const int id = name.toInt(&ok);
    return ok ? id : -1;
}

// Streams size zero bytes through deflate a megabyte at a time from one reused buffer, so a huge
// uncompressed size yields a small gzip body without holding the input. Size 0 goes straight to
// finishing and gives just the gzip framing; a failed init or deflate error gives an empty result.
QByteArray PortalSimulator::gzipOfZeros(qint64 size) {
    z_stream z{};
    // windowBits 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        // New input is fed only once the previous chunk is used up; after the last chunk flush
        // stays Z_FINISH and deflate is called until it reports the end of the stream.
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            const qint64 chunk = qMin<qint64>(left, zeros.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            z.avail_in = static_cast<uInt>(chunk);
            left -= chunk;
            if (left == 0) flush = Z_FINISH;
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = deflate(&z, flush);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - z.avail_out));
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only means no progress was possible in this call, so the loop continues.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            out.clear();
            break;
        }
    } while (true);
    deflateEnd(&z);
    return out;
}

// A soapenv:Server fault with status 500 and the text escaped into faultstring; callers change the
// status where needed.
PortalSimAnswer PortalSimulator::soapFault(const QString& text) {
    PortalSimAnswer reply;
    reply.status = 500;
    reply.reason = "Internal Server Error";
    reply.body = answerEnvelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" +
                                xmlText(text) + "</faultstring></soapenv:Fault>");
    return reply;
}

// Builds a multipart/related body whose first part is the envelope as 8bit text under kRootId,
// followed by one part per attachment with ids part1, part2 and so on. base64 data is wrapped at
// 76 characters, quoted-printable goes through QuotedPrintable::encode, and any other encoding
// copies the data as is.
PortalSimAnswer PortalSimulator::multipartAnswer(const QByteArray& envelope,
                                                 const QList<AttachmentSpec>& parts,
                                                 const QByteArray& boundary) {
    PortalSimAnswer reply;
    reply.contentType =
        "multipart/related; type=\"text/xml\"; boundary=\"" + boundary + "\"; start=\"" + kRootId + "\"";
    QByteArray& body = reply.body;
    body += "--" + boundary + "\r\n";
    body += "Content-Type: text/xml; charset=UTF-8\r\n";
    body += "Content-Transfer-Encoding: 8bit\r\n";
    body += "Content-ID: " + kRootId + "\r\n\r\n";
    body += envelope;
    int index = 0;
    for (const AttachmentSpec& part : parts) {
        body += "\r\n--" + boundary + "\r\n";
        body += "Content-Type: " + part.contentType + "\r\n";
        body += "Content-Transfer-Encoding: " + part.transferEncoding + "\r\n";
        body += "Content-ID: <part" + QByteArray::number(++index) + "@portal-sim>\r\n";
        if (!part.disposition.isEmpty()) body += "Content-Disposition: " + part.disposition + "\r\n";
        body += "\r\n";
        const QByteArray encoding = part.transferEncoding.toLower();
        if (encoding == "base64")
            body += wrapped(part.data.toBase64(), 76);
        else if (encoding == "quoted-printable")
            body += QuotedPrintable::encode(part.data);
        else
            body += part.data;
    }
    body += "\r\n--" + boundary + "--\r\n";
    return reply;
}

// Checks in order: a known operation under /axis/services/ or 404, then parse errors or 400, then
// non-empty TIN, UserID and Password or a 500 fault. Submit and validate echo the second part's
// name and decoded size; the two query operations echo their key and, with withAttachment, add a
// windows-1251 document as a base64 part.
PortalSimAnswer PortalSimulator::demoAnswer(const PortalSimRequest& request, bool withAttachment) {
    static const QStringList operations{QStringLiteral("AccDocRequest"), QStringLiteral("MessagesRequest"),
                                        QStringLiteral("SubmitMessage"), QStringLiteral("ValidateMessage")};
    const QByteArray path = request.target.mid(request.target.indexOf("/axis/services/"));
    if (!path.startsWith("/axis/services/") || !operations.contains(request.operation)) {
        PortalSimAnswer reply =
            soapFault(QStringLiteral("No such operation: ") + QString::fromLatin1(request.target));
        reply.status = 404;
        reply.reason = "Not Found";
        return reply;
    }
    if (!request.errors.isEmpty()) {
        PortalSimAnswer reply =
            soapFault(QStringLiteral("Malformed request: ") + request.errors.join(QStringLiteral("; ")));
        reply.status = 400;
        reply.reason = "Bad Request";
        return reply;
    }
    if (request.element(QStringLiteral("TIN")).isEmpty() ||
        request.element(QStringLiteral("UserID")).isEmpty() ||
        request.element(QStringLiteral("Password")).isEmpty())
        return soapFault(QStringLiteral("Authentication failed: TIN, user and password are required"));

    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1();
    const QByteArray op = request.operation.toLatin1();
    PortalSimAnswer reply;
    if (request.operation == QLatin1String("SubmitMessage") ||
        request.operation == QLatin1String("ValidateMessage")) {
        // value(1) gives an empty part when fewer than two parts arrived, so Size then comes out
        // 0.
        const PortalSimPart file = request.parts.value(1);
        QByteArray fileName = file.header("Content-ID");
        // The angle brackets around the Content-ID are stripped, so <NCCD_7.xml> becomes
        // NCCD_7.xml.
        fileName = fileName.mid(1, fileName.size() - 2);
        const QByteArray verdict = request.operation == QLatin1String("SubmitMessage")
                                       ? QStringLiteral("Повідомлення прийнято до обробки").toUtf8()
                                       : QStringLiteral("Повідомлення відповідає схемі").toUtf8();
        reply.body = answerEnvelope("<" + op + "Response><Result>OK</Result><FileName>" +
                                    xmlText(QString::fromLatin1(fileName)) + "</FileName><Size>" +
                                    QByteArray::number(file.decoded.size()) + "</Size><Received>" + stamp +
                                    "</Received><Text>" + verdict + "</Text></" + op + "Response>");
        return reply;
    }
    // AccDocRequest is keyed by MRN and MessagesRequest by InputValue.
    const QString key = request.operation == QLatin1String("AccDocRequest")
                            ? request.element(QStringLiteral("MRN"))
                            : request.element(QStringLiteral("InputValue"));
    const QByteArray envelope =
        answerEnvelope("<" + op + "Response><Result>OK</Result><Key>" + xmlText(key) + "</Key><Received>" +
                       stamp + "</Received></" + op + "Response>");
    if (!withAttachment) {
        reply.body = envelope;
        return reply;
    }
    const QString document = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                            "<PortalDocument><Key>%1</Key><Status>Оформлено</Status>"
                                            "<Date>%2</Date></PortalDocument>\r\n")
                                 .arg(QString::fromUtf8(xmlText(key)), QString::fromLatin1(stamp));
    // The document is encoded to windows-1251 to match its own XML declaration.
    QStringEncoder encoder("windows-1251");
    const QByteArray bytes = encoder.encode(document);
    return multipartAnswer(envelope, {{"text/xml; charset=windows-1251", "base64", bytes,
                                       "attachment; filename=\"" + op + ".xml\""}});
}
