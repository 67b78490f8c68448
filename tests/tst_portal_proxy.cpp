/*
 * Checks how the portal client goes through an HTTP proxy, using a real tinyproxy on loopback that
 * asks for Basic credentials and a fresh PortalSimulator for each test. The proxy is started once
 * for the whole test case. Every test gets blank-padded settings that the client reads through a
 * callback. Tests check what the simulator received, what a refused proxy login reports, and two
 * static helpers: PortalSettingsCheck::problem, which judges address and proxy forms, and
 * PortalClient::proxyFor, which turns settings into a QNetworkProxy.
 */
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "portal/PortalClient.h"
#include "portal/PortalSettingsCheck.h"
#include "portalsim/PortalSimulator.h"
#include "support/TinyProxy.h"

namespace {
// Portal login used for every call; it goes to the simulator, while the proxy login comes from
// m_settings.
const PortalCredentials kCredentials{QStringLiteral("12345678"), QStringLiteral("user1"),
                                     QStringLiteral("pw")};
} // namespace

// The proxy path against a real tinyproxy with Basic authentication on loopback.
class TestPortalProxy : public QObject {
    Q_OBJECT
private:
    // Source of the DeploymentSettings each client loads; initTestCase verifies it before any
    // client uses it.
    QTemporaryDir m_dir;
    // Started once in initTestCase and stopped in cleanupTestCase, so every test shares one proxy
    // process and port.
    TinyProxy m_proxy;
    quint16 m_proxyPort = 0;
    // Created in init and deleted in cleanup, so requests() only holds what the current test
    // function or data row sent.
    PortalSimulator* m_sim = nullptr;
    // Reset in init; clients read it through a lambda on each call, so a test may change it before
    // it builds its client.
    PortalSettings m_settings;

    // Returns the PortalError text from one submit, or a placeholder when nothing was thrown, so a
    // missing failure still shows in the QVERIFY2 output.
    QString failureOf(PortalClient& client) {
        try {
            client.SubmitMessage(kCredentials, 1, "<doc/>");
        } catch (const PortalError& e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

private slots:
    void initTestCase() {
        // Without the binary the whole test case is skipped, not failed.
        if (!TinyProxy::installed()) QSKIP("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        QVERIFY(m_dir.isValid());
        QString error;
        // The third argument is an extra configuration line for the proxy; on failure the reason
        // lands in error and is printed.
        QVERIFY2(m_proxy.start(QStringLiteral("proxyuser"), QStringLiteral("Pr0xyPass"), QStringLiteral("ConnectPort 443\n"),
                               &error),
                 qPrintable(error));
        // The port is known only after start succeeds, so it is read here rather than fixed.
        m_proxyPort = m_proxy.port();
    }
    void cleanupTestCase() { m_proxy.stop(); }
    void init() {
        m_sim = new PortalSimulator(this);
        QVERIFY(m_sim->listen());
        m_settings = PortalSettings{};
        m_settings.serviceAddress = m_sim->serviceAddress();
        // The proxy values are padded with blanks so every client test also checks trimming. The
        // proxy is started with the bare user and password, so a login only works once the blanks
        // are removed.
        m_settings.proxyServer = QStringLiteral("  127.0.0.1 ");
        m_settings.proxyPort = QStringLiteral(" %1 ").arg(m_proxyPort);
        m_settings.proxyUser = QStringLiteral(" proxyuser ");
        m_settings.proxyPassword = QStringLiteral("Pr0xyPass ");
    }
    void cleanup() { delete m_sim; }

    void rightCredentialsGoThroughTheProxy() {
        // The lambda captures this, so the client sees m_settings as they are at each request.
        PortalClient client([this] { return m_settings; }, nullptr, DeploymentSettings::load(m_dir.path()));
        client.setRequestTimeout(5000);
        // Demo attachments make the simulator's AccDocRequest answer carry an attachment, which
        // the next check needs.
        m_sim->setDemoAttachments(true);
        const PortalAnswer answer = client.AccDocRequest(kCredentials, QStringLiteral("24UA1"));
        QVERIFY(answer.hasAttachment);
        QVERIFY(
            client.SubmitMessage(kCredentials, 42, "<doc/>").contains(QStringLiteral("NCCD_00000042.xml")));
        // Guards the loop below from passing on an empty list.
        QVERIFY(!m_sim->requests().isEmpty());
        for (const PortalSimRequest& r : m_sim->requests()) {
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
            // tinyproxy marks what it forwards; a direct request would lack this.
            QVERIFY2(r.header("Via").contains("tinyproxy"), r.header("Via").constData());
            // Proxy credentials are for the proxy only.
            QCOMPARE(r.headerCount("Proxy-Authorization"), 0);
        }
    }
    void wrongCredentialsFail_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << "proxyuser"
                                        << "wrong";
        QTest::newRow("no credentials") << ""
                                        << "";
    }
    void wrongCredentialsFail() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // Unpadded values: the "wrong password" row differs from the right one only in the
        // password.
        m_settings.proxyUser = user;
        m_settings.proxyPassword = password;
        PortalClient client([this] { return m_settings; }, nullptr, DeploymentSettings::load(m_dir.path()));
        client.setRequestTimeout(5000);
        const QString message = failureOf(client);
        // tinyproxy refuses missing credentials with 407 and wrong ones with 401.
        QVERIFY2(message.contains(QStringLiteral("автентифікації")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("проксі 127.0.0.1:%1").arg(m_proxyPort)),
                 qPrintable(message));
        // The rejected password must not be echoed in the message.
        QVERIFY(!message.contains(QStringLiteral("wrong")));
        // A refused proxy login must not reach the portal at all.
        QVERIFY(m_sim->requests().isEmpty());
    }
    void blankProxyGoesDirect() {
        // Only blanks count as no proxy, so the one request must arrive without a Via header.
        m_settings.proxyServer = QStringLiteral("   ");
        PortalClient client([this] { return m_settings; }, nullptr, DeploymentSettings::load(m_dir.path()));
        client.setRequestTimeout(5000);
        client.SubmitMessage(kCredentials, 1, "<doc/>");
        QCOMPARE(m_sim->requests().size(), 1);
        QCOMPARE(m_sim->requests().first().headerCount("Via"), 0);
    }

    // The forms of the proxy and the service address that are taken, and
    // those that cannot be right; a refused value is quoted only in part.
    void settingForms_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<bool>("usable");
        const QString ok = QStringLiteral("http://127.0.0.1:8080/axis/services");
        QTest::newRow("no proxy") << ok << "  " << true;
        QTest::newRow("https address") << "https://portal.example/axis/services" << "" << true;
        QTest::newRow("host name") << ok << " proxy.local " << true;
        QTest::newRow("host and port") << ok << "10.0.0.1:3128" << true;
        QTest::newRow("IPv6 and port") << ok << "[::1]:3128" << true;
        QTest::newRow("address at the length limit")
            << QStringLiteral("http://h/") + QString(PortalSettingsCheck::kMaxAddressLength - 9, QLatin1Char('a')) << ""
            << true;
        QTest::newRow("address past the length limit")
            << QStringLiteral("http://h/") + QString(PortalSettingsCheck::kMaxAddressLength - 8, QLatin1Char('a')) << ""
            << false;
        QTest::newRow("empty address") << "" << "" << false;
        QTest::newRow("address without host") << "http:///axis" << "" << false;
        QTest::newRow("address with blanks") << "http://por tal/axis" << "" << false;
        // The proxy field takes only host or host:port: a scheme, a user part, port 0, a malformed
        // IPv6 literal or a 10 kB value are refused.
        QTest::newRow("proxy URL") << ok << "http://proxy:3128" << false;
        QTest::newRow("proxy user part") << ok << "u:p@proxy" << false;
        QTest::newRow("proxy port zero") << ok << "proxy:0" << false;
        QTest::newRow("proxy bad IPv6") << ok << "[zz::1]" << false;
        QTest::newRow("proxy of 10 kB") << ok << QString(10240, QLatin1Char('p')) << false;
    }
    void settingForms() {
        QFETCH(QString, address);
        QFETCH(QString, proxy);
        QFETCH(bool, usable);
        PortalSettings settings;
        settings.serviceAddress = address;
        settings.proxyServer = proxy;
        const QString problem = PortalSettingsCheck::problem(settings);
        QVERIFY2(problem.isEmpty() == usable, qPrintable(problem));
        // Even for the 10 kB proxy value the problem text stays under 300 characters.
        QVERIFY(problem.size() < 300);
    }

    void proxyFromSettings_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("usedPort");
        // A blank server gives NoProxy whatever the port, and the test returns before the host
        // checks.
        QTest::newRow("blank") << "  "
                               << "3128" << int(QNetworkProxy::NoProxy) << "" << 0;
        QTest::newRow("trimmed") << " proxy.local "
                                 << " 3128 " << int(QNetworkProxy::HttpProxy) << "proxy.local" << 3128;
        // A port that is not a number, empty, or above 65535 (as 70000 is) falls back to 8080; the
        // host is still used.
        QTest::newRow("port not a number") << "p"
                                           << "abc" << int(QNetworkProxy::HttpProxy) << "p" << 8080;
        QTest::newRow("port empty") << "p"
                                    << "" << int(QNetworkProxy::HttpProxy) << "p" << 8080;
        QTest::newRow("port out of range") << "p"
                                           << "70000" << int(QNetworkProxy::HttpProxy) << "p" << 8080;
    }
    void proxyFromSettings() {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, usedPort);
        PortalSettings settings;
        settings.proxyServer = server;
        settings.proxyPort = port;
        // Padded proxy credentials must come out trimmed, as the last two checks show.
        settings.proxyUser = QStringLiteral(" u ");
        settings.proxyPassword = QStringLiteral(" p ");
        const QNetworkProxy proxy = PortalClient::proxyFor(settings);
        QCOMPARE(int(proxy.type()), type);
        if (type == int(QNetworkProxy::NoProxy)) return;
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), usedPort);
        QCOMPARE(proxy.user(), QStringLiteral("u"));
        QCOMPARE(proxy.password(), QStringLiteral("p"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPortalProxy)
#include "tst_portal_proxy.moc"
