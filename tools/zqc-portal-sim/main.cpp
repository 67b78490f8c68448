// A stand-in for the trader portal on 127.0.0.1, for demonstrations and
// manual tests: answers SubmitMessage and ValidateMessage with a SOAP answer
// and AccDocRequest and MessagesRequest with an attachment (unless --plain);
// --close-for ID closes the connection without an answer on every request
// that carries message ID (a message the portal cannot take).
// Every request is logged on stdout (never the password).
#include "portalsim/PortalSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zqc-portal-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Trader portal simulator (HTTP on 127.0.0.1)"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("port"),
                                 QStringLiteral("TCP port to listen on (default 8080)"));
    const QCommandLineOption plain(
        QStringLiteral("plain"),
        QStringLiteral("Answer AccDocRequest/MessagesRequest without an attachment"));
    const QCommandLineOption gzip(QStringLiteral("gzip"),
                                  QStringLiteral("Compress answers when the client accepts gzip"));
    const QCommandLineOption closeFor(
        QStringLiteral("close-for"),
        QStringLiteral("Close the connection without an answer on every request for message ID"),
        QStringLiteral("ID"));
    parser.addOption(plain);
    parser.addOption(gzip);
    parser.addOption(closeFor);
    parser.process(app);
    // -1 means that no message is singled out; negative IDs from the command line are refused so
    // they cannot collide with it, and 2 is the exit code for this and for a bad port.
    int closedId = -1;
    if (parser.isSet(closeFor)) {
        bool ok = false;
        closedId = parser.value(closeFor).toInt(&ok);
        if (!ok || closedId < 0) {
            QTextStream(stderr) << "invalid message id: " << parser.value(closeFor) << '\n';
            return 2;
        }
    }

    // Only the first positional argument is read, and it must be an integer from 1 to 65535, so
    // "70000" or "abc" ends with exit code 2.
    quint16 port = 8080;
    if (!parser.positionalArguments().isEmpty()) {
        bool ok = false;
        const int value = parser.positionalArguments().first().toInt(&ok);
        if (!ok || value < 1 || value > 65535) {
            QTextStream(stderr) << "invalid port: " << parser.positionalArguments().first() << '\n';
            return 2;
        }
        port = static_cast<quint16>(value);
    }

    PortalSimulator simulator;
    const bool withAttachments = !parser.isSet(plain);
    const bool compress = parser.isSet(gzip);
    // The lambda captures the option values by copy. For each request it starts from the demo
    // answer and sets the gzip flag, then turns the answer into a close when closedId is set and
    // equals the request's message ID.
    simulator.setHandler([withAttachments, compress, closedId](const PortalSimRequest& request) {
        PortalSimAnswer answer = PortalSimulator::demoAnswer(request, withAttachments);
        answer.gzip = compress;
        if (closedId >= 0 && PortalSimulator::messageId(request) == closedId)
            answer.kind = PortalSimAnswer::Kind::Close;
        return answer;
    });
    QTextStream out(stdout);
    // Captures out by reference, which stays valid because out lives until app.exec returns. Each
    // request yields one line: time, connection number, method, target, TIN and UserID. The second
    // part's Content-ID and decoded size follow only when there is more than one part. MRN,
    // ReqType and InputValue are added only when non-empty, and parse errors are joined by "; ".
    QObject::connect(&simulator, &PortalSimulator::requestReceived, &app, [&out](const PortalSimRequest& r) {
        out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << " #"
            << r.connectionId << ' ' << QString::fromLatin1(r.method) << ' ' << QString::fromLatin1(r.target)
            << " TIN=" << r.element(QStringLiteral("TIN"))
            << " UserID=" << r.element(QStringLiteral("UserID"));
        // Only parts[1] is reported, so a request with three parts still shows one file.
        if (r.parts.size() > 1)
            out << " file=" << QString::fromLatin1(r.parts[1].header("Content-ID")) << " ("
                << r.parts[1].decoded.size() << " bytes)";
        for (const char* key : {"MRN", "ReqType", "InputValue"}) {
            const QString value = r.element(QString::fromLatin1(key));
            if (!value.isEmpty()) out << ' ' << key << '=' << value;
        }
        if (!r.errors.isEmpty()) out << " ERRORS: " << r.errors.join(QStringLiteral("; "));
        out << Qt::endl;
    });
    // Listening is limited to the loopback address; failure exits with 1 and the socket's error,
    // distinct from 2 for bad arguments.
    if (!simulator.listen(QHostAddress::LocalHost, port)) {
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << port << ": " << simulator.errorString()
                            << '\n';
        return 1;
    }
    out << "Portal simulator at " << simulator.serviceAddress() << Qt::endl;
    // The event loop serves requests until the application quits, and its result becomes the exit
    // code.
    return app.exec();
}
