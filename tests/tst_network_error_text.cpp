#include <QtTest>

#include "support/LoopbackPort.h"

#include "base/NetworkErrorText.h"
#include "mail/MailClient.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <curl/curl.h>

// Network failures are told in Ukrainian, the client library's own text
// after it; the mail test and the exchange share the one wording.
class TestNetworkErrorText : public QObject {
    Q_OBJECT

    // A loopback port nobody listens on: taken, then given back.
private slots:
    void curlCodes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("connect") << int(CURLE_COULDNT_CONNECT) << QStringLiteral("Не вдалося з'єднатися з сервером");
        QTest::newRow("host") << int(CURLE_COULDNT_RESOLVE_HOST) << QStringLiteral("Не вдалося знайти сервер за іменем");
        QTest::newRow("proxy") << int(CURLE_COULDNT_RESOLVE_PROXY)
                               << QStringLiteral("Не вдалося знайти проксі-сервер за іменем");
        QTest::newRow("time-out") << int(CURLE_OPERATION_TIMEDOUT)
                                  << QStringLiteral("Час очікування відповіді сервера вичерпано");
        QTest::newRow("tls") << int(CURLE_SSL_CONNECT_ERROR)
                             << QStringLiteral("Не вдалося встановити захищене з'єднання (SSL/TLS)");
        QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION)
                                     << QStringLiteral("Сертифікат сервера не пройшов перевірку");
        QTest::newRow("login") << int(CURLE_LOGIN_DENIED)
                               << QStringLiteral("Сервер не прийняв ім'я користувача або пароль");
        QTest::newRow("nothing") << int(CURLE_GOT_NOTHING)
                                 << QStringLiteral("Сервер закрив з'єднання, нічого не відповівши");
        QTest::newRow("send") << int(CURLE_SEND_ERROR) << QStringLiteral("Помилка надсилання даних на сервер");
        QTest::newRow("receive") << int(CURLE_RECV_ERROR) << QStringLiteral("Помилка отримання даних від сервера");
        QTest::newRow("no STARTTLS") << int(CURLE_USE_SSL_FAILED)
                                     << QStringLiteral("Сервер не підтримує захищене з'єднання (SSL/TLS)");
        QTest::newRow("other") << int(CURLE_BAD_CONTENT_ENCODING)
                               << QStringLiteral("Помилка мережевого з'єднання (код %1)").arg(int(CURLE_BAD_CONTENT_ENCODING));
    }
    void curlCodes() {
        QFETCH(int, code);
        QFETCH(QString, sentence);
        const QString original = QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(code)));
        QCOMPARE(NetworkErrorText::fromCurl(code, original), sentence + QStringLiteral(" (") + original + QLatin1Char(')'));
        // Without a text of the library's only the sentence stays.
        QCOMPARE(NetworkErrorText::fromCurl(code, QStringLiteral("  ")), sentence);
    }

    void networkReplyCodes_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError)
                                 << QStringLiteral("Сервер відмовив у з'єднанні");
        QTest::newRow("host") << int(QNetworkReply::HostNotFoundError)
                              << QStringLiteral("Не вдалося знайти сервер за іменем");
        QTest::newRow("proxy login") << int(QNetworkReply::ProxyAuthenticationRequiredError)
                                     << QStringLiteral("Проксі-сервер не прийняв ім'я користувача або пароль");
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError)
                             << QStringLiteral("Не вдалося встановити захищене з'єднання (SSL/TLS)");
        QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError)
                                   << QStringLiteral("Сервер не знайшов запитану сторінку");
    }
    void networkReplyCodes() {
        QFETCH(int, error);
        QFETCH(QString, sentence);
        QCOMPARE(NetworkErrorText::fromNetworkReply(error, QStringLiteral("Connection refused")),
                 sentence + QStringLiteral(" (Connection refused)"));
    }

    // A real refused connection of the mail test: the Ukrainian sentence
    // first, libcurl's text kept after it.
    // An HTTP error in words, the server's status line after it; a reason
    // phrase cannot break the line (it comes from the server).
    void httpStatusInWords_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500") << 500 << QStringLiteral("Internal Server Error")
                             << QStringLiteral("Внутрішня помилка сервера (HTTP 500 Internal Server Error)");
        QTest::newRow("404") << 404 << QStringLiteral("Not Found")
                             << QStringLiteral("Сервер не знайшов запитану адресу (HTTP 404 Not Found)");
        QTest::newRow("407") << 407 << QStringLiteral("Proxy Authentication Required")
                             << QStringLiteral(
                                    "Проксі-сервер вимагає автентифікації (HTTP 407 Proxy Authentication "
                                    "Required)");
        QTest::newRow("503, no phrase")
            << 503 << QString() << QStringLiteral("Сервер тимчасово недоступний (HTTP 503)");
        QTest::newRow("unknown 5xx") << 599 << QStringLiteral("Odd")
                                     << QStringLiteral("Помилка на боці сервера (код 599) (HTTP 599 Odd)");
        QTest::newRow("unknown 4xx") << 452 << QString()
                                     << QStringLiteral("Сервер не прийняв запит (код 452) (HTTP 452)");
        QTest::newRow("phrase with a line break")
            << 500 << QStringLiteral("Bad\r\nX-Injected: 1")
            << QStringLiteral("Внутрішня помилка сервера (HTTP 500 BadX-Injected: 1)");
    }
    void httpStatusInWords() {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(NetworkErrorText::fromHttpStatus(status, reason), expected);
    }

    void mailTestRefusedConnection() {
        const quint16 port = closedLoopbackPort();
        QVERIFY(port != 0);
        MailRequest request;
        request.protocol = MailProtocol::Pop3;
        request.host = QStringLiteral("127.0.0.1");
        request.endpoint.port = port;
        request.user = QStringLiteral("u");
        request.password = QStringLiteral("p");
        MailTransferOptions options;
        options.connectTimeoutMs = 5000;
        options.totalTimeoutMs = 10000;
        const MailOutcome outcome = MailClient::perform(request, options);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Не вдалося з'єднатися з сервером (")), qPrintable(outcome.error));
        QVERIFY2(outcome.error.contains(QStringLiteral("127.0.0.1")), qPrintable(outcome.error));
    }
};

QTEST_GUILESS_MAIN(TestNetworkErrorText)
#include "tst_network_error_text.moc"
