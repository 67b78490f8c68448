#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "config/Registry.h"
#include "online/OnlineProxy.h"
#include "online/OnlineService.h"
#include "support/OnlineTestServer.h"
#include "support/TinyProxy.h"

using OnlineProxy::HostPort;

namespace {
const QByteArray kDirectory = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><ERROR/>"
                              "<SERVICE name=\"News\"><ACTION>/news</ACTION></SERVICE></ROOT>";
} // namespace

// How the online service finds its proxy: the system's proxy text, the
// user's own values, and the proxy path against a real tinyproxy with Basic
// authentication on loopback.
class TestOnlineProxy : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    TinyProxy m_proxy;
    quint16 m_proxyPort = 0;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        OnlineProxy::setSystemProxySource([] { return QString(); });
        if (!TinyProxy::installed()) return; // the proxy cases skip themselves
        QString error;
        QVERIFY2(m_proxy.start(QStringLiteral("tarvouser"), QStringLiteral("T4rvoPass"), QString(), &error),
                 qPrintable(error));
        m_proxyPort = m_proxy.port();
    }
    void cleanupTestCase() {
        OnlineProxy::setSystemProxySource({});
        m_proxy.stop();
    }

    void systemProxyText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("http entry among others") << "http=proxy.local:3128;https=proxy.local:3129"
                                                 << "proxy.local"
                                                 << "3128";
        QTest::newRow("http entry not first") << "ftp=f.local:21;http=h.local:81;https=s.local:443"
                                              << "h.local"
                                              << "81";
        QTest::newRow("http entry alone") << "http=proxy.local:3128"
                                          << "proxy.local"
                                          << "3128";
        QTest::newRow("plain form") << "proxy.local:8080"
                                    << "proxy.local"
                                    << "8080";
        QTest::newRow("host without colon") << "proxy.local"
                                            << ""
                                            << "";
        QTest::newRow("port not a number") << "proxy.local:abc"
                                           << "proxy.local"
                                           << "abc";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("port text capped at 100") << "p:" + QString(120, QLatin1Char('9')) << "p"
                                                 << QString(100, QLatin1Char('9'));
    }
    void systemProxyText() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QCOMPARE(OnlineProxy::parseProxyServer(text), (HostPort{host, port}));
    }

    void environmentValueReduced_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("scheme, credentials and path") << "http://user:p%40ss@proxy.example:3128/"
                                                      << "proxy.example:3128";
        QTest::newRow("no scheme") << "proxy.example:8080"
                                   << "proxy.example:8080";
        QTest::newRow("no port") << "http://proxy.example/"
                                 << "proxy.example";
        QTest::newRow("blank") << "   "
                               << "";
    }
    void environmentValueReduced() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(OnlineProxy::proxyServerFromUrl(value), text);
    }

    void environmentIsTheSystemSetting() {
        OnlineProxy::setSystemProxySource({});
        const QByteArray lower = qgetenv("http_proxy"), upper = qgetenv("HTTP_PROXY");
        qputenv("http_proxy", "");
        qputenv("HTTP_PROXY", "http://u:p@upper.example:3130");
        QCOMPARE(OnlineProxy::systemProxyServer(), QStringLiteral("upper.example:3130"));
        qputenv("http_proxy", "http://lower.example:3129/");
        QCOMPARE(OnlineProxy::systemProxyServer(), QStringLiteral("lower.example:3129"));
        qputenv("http_proxy", lower);
        qputenv("HTTP_PROXY", upper);
        OnlineProxy::setSystemProxySource([] { return QString(); });
    }

    void proxyChosen_data() {
        QTest::addColumn<QString>("tarvoProxy");
        QTest::addColumn<QString>("tarvoPort");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("login");
        QTest::newRow("user's own before the system's") << "own.local"
                                                        << "3128"
                                                        << ""
                                                        << "sys.local:8080"
                                                        << "own.local" << 3128 << "";
        QTest::newRow("system's when none of the user's") << ""
                                                          << "3128"
                                                          << "ivan"
                                                          << "http=sys.local:8081;https=sys.local:8443"
                                                          << "sys.local" << 8081 << "ivan";
        QTest::newRow("port not a number") << "own.local"
                                           << "abc"
                                           << ""
                                           << ""
                                           << "own.local" << 80 << "";
        QTest::newRow("user's proxy without port") << "own.local"
                                                   << ""
                                                   << ""
                                                   << "sys.local:8080"
                                                   << "" << 0 << "";
        QTest::newRow("system host without colon") << ""
                                                   << ""
                                                   << ""
                                                   << "sys.local"
                                                   << "" << 0 << "";
    }
    void proxyChosen() {
        QFETCH(QString, tarvoProxy);
        QFETCH(QString, tarvoPort);
        QFETCH(QString, user);
        QFETCH(QString, system);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, login);
        RegistrySettings::MainFormExtras v;
        v.tarvoProxy = tarvoProxy;
        v.tarvoProxyPort = tarvoPort;
        v.tarvoProxyUser = user;
        v.tarvoProxyPass = QStringLiteral("secret");
        const QNetworkProxy proxy = OnlineProxy::resolve(v, system);
        if (host.isEmpty()) {
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
            QCOMPARE(proxy.port(), quint16(0));
            QVERIFY(proxy.user().isEmpty());
            return;
        }
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), login);
        QCOMPARE(proxy.password(), login.isEmpty() ? QString() : QStringLiteral("secret"));
    }

    // The directory request through tinyproxy: the user's own proxy, then the
    // system's (the environment) with the user's login; wrong credentials fail.
    void directoryThroughTheProxy_data() {
        QTest::addColumn<bool>("ownProxy");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("reached");
        QTest::newRow("own proxy, right password") << true << "T4rvoPass" << true;
        QTest::newRow("system proxy, right password") << false << "T4rvoPass" << true;
        QTest::newRow("own proxy, wrong password") << true << "wrong" << false;
        QTest::newRow("own proxy, no login") << true << "" << false;
    }
    void directoryThroughTheProxy() {
        if (m_proxyPort == 0) QSKIP("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        QFETCH(bool, ownProxy);
        QFETCH(QString, password);
        QFETCH(bool, reached);
        OnlineTestServer server;
        QVERIFY(server.listen());
        server.setRoute("/pls/ZQOffice/ZQPrograms.AllServises", kDirectory);
        Registry registry(m_dir.filePath(QStringLiteral("reg.ini")));
        RegistrySettings::MainFormExtras values;
        if (ownProxy) {
            values.tarvoProxy = QStringLiteral("127.0.0.1");
            values.tarvoProxyPort = QString::number(m_proxyPort);
        } else {
            const QString text = OnlineProxy::proxyServerFromUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_proxyPort));
            OnlineProxy::setSystemProxySource([text] { return text; });
        }
        if (!password.isEmpty()) {
            values.tarvoProxyUser = QStringLiteral("tarvouser");
            values.tarvoProxyPass = password;
        }
        bool noTarvo = false, connected = false;
        OnlineService service(noTarvo, connected, values, registry);
        service.setMakerWebServer(server.baseUrl());
        service.setTimeout(10000);
        QCOMPARE(service.loadServiceDirectory(), reached);
        OnlineProxy::setSystemProxySource([] { return QString(); });
        QCOMPARE(connected, reached);
        if (!reached) {
            QVERIFY(server.requests().isEmpty());
            return;
        }
        QCOMPARE(service.TarvoServiceList, QStringList{QStringLiteral("News=/news")});
        QCOMPARE(server.requests().size(), 1);
        const OnlineTestServer::Request& r = server.requests().first();
        // tinyproxy marks what it forwards; the credentials stay with the proxy.
        QVERIFY2(r.header("Via").contains("tinyproxy"), r.header("Via").constData());
        QCOMPARE(r.headerCount("Proxy-Authorization"), 0);
        QCOMPARE(r.header("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.10) Gecko/2009042316 Firefox/3.0.10"));
    }

    // The proxy dialog's test button: its own client configured from the fields.
    void dialogTestThroughTheProxy_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right credentials, blanks trimmed") << " tarvouser " << "T4rvoPass " << true;
        QTest::newRow("wrong credentials") << "tarvouser"
                                           << "nope" << false;
    }
    void dialogTestThroughTheProxy() {
        if (m_proxyPort == 0) QSKIP("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        OnlineTestServer server;
        QVERIFY(server.listen());
        server.setRoute("/ruser/updateslist.htm", "<html>updates</html>", 200, "text/html");
        Registry registry(m_dir.filePath(QStringLiteral("reg2.ini")));
        RegistrySettings::MainFormExtras values;
        bool noTarvo = false, connected = false;
        OnlineService service(noTarvo, connected, values, registry);
        service.setMakerWebServer(server.baseUrl());
        OnlineHttp client;
        client.setTimeout(10000);
        OnlineService::ProxyDialogValues fields{QStringLiteral(" 127.0.0.1 "), QString::number(m_proxyPort), user,
                                                password, false};
        const OnlineService::TestResult result = service.testConnection(fields, client);
        QCOMPARE(result.ok, ok);
        if (ok) {
            QCOMPARE(result.message, QStringLiteral("<font size=\"2\">Тест приєднання до WWW ZQOffice проведен успішно."));
            QCOMPARE(server.count("/ruser/updateslist.htm"), 1);
        } else {
            QVERIFY2(result.message.startsWith(QStringLiteral(
                         "<font size=\"2\">Помилка приєднання до WWW ZQOffice.<br>Детальна інформація:<br>")),
                     qPrintable(result.message));
            QVERIFY(!result.message.contains(QStringLiteral("nope")));
            QCOMPARE(server.requests().size(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestOnlineProxy)
#include "tst_online_proxy.moc"
