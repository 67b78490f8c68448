/*
 * Tests the online service end to end against a loopback HTTP test server. Each test gets a fresh
 * temporary directory, server and registry file from init. makeService hands the fixture's two
 * flags and stored values to a new OnlineService, so tests can read m_connected, m_noTarvo and
 * m_values after calls. Tests install routes first, then call loadServiceDirectory before
 * loadNewsList or showNews, because the news and news-text addresses come from the directory's
 * entries. Other groups check built-in pictures found by file name, which web image fetches are
 * allowed, answer size limits, timeouts, the connect command's dialog loop, proxy dialog values
 * and one shared cookie store.
 */
#include <QBuffer>
#include <QNetworkCookieJar>
#include <QTemporaryDir>
#include <QtTest>

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "online/OnlineProxy.h"
#include "config/DeploymentSettings.h"
#include "online/OnlineService.h"
#include "portalsim/PortalSimulator.h"
#include "support/OnlineTestServer.h"
#include "support/ScriptedPrompt.h"

#include <memory>

namespace {
// Path the service asks for its directory. Tests that load the directory route it here, and the
// connect and timeout tests count requests to it.
const QByteArray kDirectoryPath = "/pls/ZQOffice/ZQPrograms.AllServises";

// Lists three services, with base in front of each ACTION; the last service has two actions. The
// default errorElement is an empty ERROR pair, which errorElementDecidesTheDirectory shows is what
// makes the directory count as valid. The text goes through cp1251 to match the windows-1251
// encoding the declaration names.
QByteArray directoryXml(const QString& base, const QString& errorElement = QStringLiteral("<ERROR></ERROR>")) {
    return cp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<ROOT>") + errorElement +
                  QStringLiteral("<SERVICE name=\"News\"><ACTION>%1/news</ACTION></SERVICE>"
                                 "<SERVICE name=\"NewsText\"><ACTION>%1/newstext</ACTION></SERVICE>"
                                 "<SERVICE name=\"Каталог\"><ACTION>%1/cat1</ACTION><ACTION>%1/cat2</ACTION></SERVICE>"
                                 "</ROOT>")
                          .arg(base));
}

// rule lands in SHOWSTARTUP, read back as JWar. newsRulesAcrossMessagesAndARestart shows 0 never
// displays, 1 displays once and 2 displays every time. The default date is written day first, then
// month, year and time.
QString newsItem(int id, const QString& title, int rule, const QString& date = QStringLiteral("01/02/2026 10:30:00")) {
    return QStringLiteral("<NEWS><NEWSID>%1</NEWSID><NEWSTITLE>%2</NEWSTITLE><SHOWSTARTUP>%3</SHOWSTARTUP>"
                          "<NEWSDATE>%4</NEWSDATE></NEWS>")
        .arg(id)
        .arg(title)
        .arg(rule)
        .arg(date);
}

// Passing an empty errorElement drops the ERROR element entirely;
// newsListWithoutErrorElementIsEmpty shows the whole list is then discarded.
QByteArray newsXml(const QString& items, const QString& errorElement = QStringLiteral("<ERROR/>")) {
    return cp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT>") + errorElement + items +
                  QStringLiteral("</ROOT>"));
}
} // namespace

// The online service against a small HTTP server on loopback: the directory
// and news list, the request headers, the connect command's proxy-dialog
// loop, the news display rules with their stored marks, the image lookup.
class TestOnlineService : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced for every test by init, so routes and recorded requests never carry over between
    // tests.
    std::unique_ptr<OnlineTestServer> m_server;
    // Re-created from the same file in newsRulesAcrossMessagesAndARestart to stand for a program
    // restart.
    std::unique_ptr<Registry> m_registry;
    // Stored main-form values: proxyDialogValues reads the proxy user and password from here, and
    // a confirmed applyProxyDialog writes the proxy fields back.
    RegistrySettings::MainFormExtras m_values;
    // Changed by the service (the not-to-use choice in the proxy dialog); tests also set it before
    // a call to block web fetches.
    bool m_noTarvo = false;
    // Set by the service when the directory loads and cleared when it fails; image tests set it
    // directly to skip the directory step.
    bool m_connected = false;

    // The web server address ends in a slash. The 5 second timeout is short enough that a stuck
    // request fails the test rather than hanging it; silentServerTimesOut lowers it further.
    std::unique_ptr<OnlineService> makeService() {
        auto s = std::make_unique<OnlineService>(m_noTarvo, m_connected, m_values, *m_registry);
        s->setMakerWebServer(m_server->baseUrl() + QLatin1Char('/'));
        s->setTimeout(5000);
        return s;
    }
    // Only the directory and /news are routed. The directory still lists newstext at the same
    // base, so showNews can build addresses to it without a request being made.
    void serveAll(const QString& news) {
        m_server->setRoute(kDirectoryPath, directoryXml(m_server->baseUrl()));
        m_server->setRoute("/news", newsXml(news));
    }
    // Collects the id strings in list order, so comparisons also check the order items were kept
    // in.
    QStringList ids(const OnlineService& s) {
        QStringList out;
        for (const TarvoNewsEntry& e : s.TarvoNewsList) out << e.id;
        return out;
    }

private slots:
    // An empty system proxy source keeps results independent of the machine's proxy settings.
    // proxyDialogValues changes it and sets it back to empty before it ends.
    void initTestCase() { OnlineProxy::setSystemProxySource([] { return QString(); }); }
    // A failed listen aborts the test at once, before any request could go to a server that is not
    // there.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<OnlineTestServer>();
        QVERIFY(m_server->listen());
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        m_values = {};
        m_noTarvo = false;
        m_connected = false;
    }
    // The registry is released first and the temporary directory last, so the registry's file is
    // closed before the directory holding it is removed.
    void cleanup() {
        m_registry.reset();
        m_server.reset();
        m_dir.reset();
    }

    void directoryAndNewsWithTheBrowserHeaders() {
        serveAll(newsItem(7, QStringLiteral("Нові форми декларацій"), 1) + newsItem(8, QStringLiteral("Друга"), 0));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        QVERIFY(m_connected);
        const QString base = m_server->baseUrl();
        // One name=address entry per ACTION, in document order, so the service with two actions
        // appears twice.
        QCOMPARE(s->TarvoServiceList, (QStringList{QStringLiteral("News=") + base + QStringLiteral("/news"),
                                                   QStringLiteral("NewsText=") + base + QStringLiteral("/newstext"),
                                                   QStringLiteral("Каталог=") + base + QStringLiteral("/cat1"),
                                                   QStringLiteral("Каталог=") + base + QStringLiteral("/cat2")}));
        s->loadNewsList();
        QCOMPARE(ids(*s), (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
        const TTarvoNews& first = s->TarvoNewsList.first().news;
        QCOMPARE(first.JID, 7);
        QCOMPARE(first.JTitle, QStringLiteral("Нові форми декларацій"));
        QCOMPARE(first.JWar, 1);
        // The day comes first in the NEWSDATE text, then the month.
        QCOMPARE(first.JDate, QDateTime(QDate(2026, 2, 1), QTime(10, 30)));

        // Exactly two requests: the directory, then the news list. Loading news adds no further
        // fetches.
        QCOMPARE(m_server->requests().size(), 2);
        for (const OnlineTestServer::Request& r : m_server->requests()) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.header("User-Agent"), QByteArray("Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.10) "
                                                        "Gecko/2009042316 Firefox/3.0.10"));
            QCOMPARE(r.header("Accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
            QCOMPARE(r.header("Accept-Language"), QByteArray("ru,en-us;q=0.7,en;q=0.3"));
            QCOMPARE(r.header("Accept-Charset"), QByteArray("windows-1251,utf-8;q=0.7,*;q=0.7"));
            // Referer is the full requested address itself, base plus the request target.
            QCOMPARE(r.header("Referer"), base.toLatin1() + r.target);
        }
        QCOMPARE(m_server->requests().at(0).target, kDirectoryPath);
        QCOMPARE(m_server->requests().at(1).target, QByteArray("/news"));
    }

    // Rows show the ERROR element is matched ignoring case, in short or paired form, with or
    // without a blank. Only an empty one is valid; text inside it or no element at all rejects the
    // directory.
    void errorElementDecidesTheDirectory_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("valid");
        QTest::newRow("pair") << "<ERROR></ERROR>" << true;
        QTest::newRow("lower case") << "<error></error>" << true;
        QTest::newRow("mixed case, short") << "<Error/>" << true;
        QTest::newRow("short with blank") << "<ERROR />" << true;
        QTest::newRow("error text") << "<ERROR>Сервіс недоступний</ERROR>" << false;
        QTest::newRow("none") << "" << false;
    }
    void errorElementDecidesTheDirectory() {
        QFETCH(QString, element);
        QFETCH(bool, valid);
        m_server->setRoute(kDirectoryPath, directoryXml(m_server->baseUrl(), element));
        auto s = makeService();
        QCOMPARE(s->loadServiceDirectory(), valid);
        QCOMPARE(m_connected, valid);
        // A rejected directory leaves no entries behind, so later calls have no service addresses
        // to use.
        QCOMPARE(s->TarvoServiceList.isEmpty(), !valid);
    }

    void directoryFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body here would be a valid empty directory; the 500 status alone is enough to reject
        // it.
        QTest::newRow("HTTP error") << 500 << QByteArray("<ROOT><ERROR/></ROOT>");
        // The ACTION element is never closed, so parsing fails and nothing already read is kept.
        QTest::newRow("malformed XML") << 200 << QByteArray("<ROOT><ERROR/><SERVICE name=\"News\"><ACTION>x</ROOT>");
    }
    void directoryFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_server->setRoute(kDirectoryPath, body, status);
        auto s = makeService();
        QVERIFY(!s->loadServiceDirectory());
        QVERIFY(!m_connected);
        QVERIFY(s->TarvoServiceList.isEmpty());
    }

    // Element names in both the directory and the news list are matched without regard to case,
    // e.g. Service, action, newsid and showStartup.
    void elementNamesIgnoreCase() {
        const QString base = m_server->baseUrl();
        m_server->setRoute(kDirectoryPath, cp1251(QStringLiteral("<root><error/><Service name=\"News\"><action>") +
                                                  base + QStringLiteral("/news</action></Service></root>")));
        m_server->setRoute("/news", newsXml(QStringLiteral("<news><newsid>3</newsid><NewsTitle>t</NewsTitle>"
                                                           "<showStartup>2</showStartup></news>")));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        QCOMPARE(ids(*s), QStringList{QStringLiteral("3")});
        QCOMPARE(s->TarvoNewsList.first().news.JWar, 2);
    }

    void newsListWithoutErrorElementIsEmpty() {
        m_server->setRoute(kDirectoryPath, directoryXml(m_server->baseUrl()));
        m_server->setRoute("/news", newsXml(newsItem(1, QStringLiteral("a"), 1), QString()));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        QVERIFY(s->TarvoNewsList.isEmpty());
        // The news list is still fetched exactly once; the missing ERROR element only empties the
        // result.
        QCOMPARE(m_server->count("/news"), 1);
    }

    void newsItemJoinsAtItsId() {
        // Children before NEWSID fill the item too; an item without NEWSID
        // never joins; a date that does not convert is ignored.
        serveAll(QStringLiteral("<NEWS><NEWSTITLE>Перша</NEWSTITLE><NEWSID>21</NEWSID><SHOWSTARTUP>2</SHOWSTARTUP>"
                                "<NEWSDATE>не дата</NEWSDATE></NEWS>"
                                "<NEWS><NEWSTITLE>Без номера</NEWSTITLE><SHOWSTARTUP>2</SHOWSTARTUP></NEWS>"
                                "<NEWS><NEWSID>22</NEWSID><NEWSDATE>31/12/2025</NEWSDATE><NEWSTITLE>Друга</NEWSTITLE>"
                                "</NEWS>"));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        // Item 21 keeps the title read before its NEWSID; the middle item has no NEWSID and is
        // dropped.
        QCOMPARE(ids(*s), (QStringList{QStringLiteral("21"), QStringLiteral("22")}));
        const TTarvoNews& a = s->TarvoNewsList.at(0).news;
        QCOMPARE(a.JTitle, QStringLiteral("Перша"));
        QCOMPARE(a.JWar, 2);
        // The unreadable date leaves JDate invalid while the rest of the item is kept.
        QVERIFY(!a.JDate.isValid());
        const TTarvoNews& b = s->TarvoNewsList.at(1).news;
        QCOMPARE(b.JTitle, QStringLiteral("Друга"));
        QCOMPARE(b.JWar, 0);
        // A date with no time part reads as the start of that day; the missing SHOWSTARTUP leaves
        // the rule at 0.
        QCOMPARE(b.JDate, QDate(2025, 12, 31).startOfDay());
    }

    // Reading stops at the first NEWSID that is not a number. Item 1 is kept, while item x2 and
    // the valid item 3 after it are both lost.
    void newsListStopsAtABadIdentifier() {
        serveAll(newsItem(1, QStringLiteral("a"), 1) +
                 QStringLiteral("<NEWS><NEWSID>x2</NEWSID><SHOWSTARTUP>1</SHOWSTARTUP></NEWS>") +
                 newsItem(3, QStringLiteral("c"), 1));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        QCOMPARE(ids(*s), QStringList{QStringLiteral("1")});
    }

    void newsRulesAcrossMessagesAndARestart() {
        serveAll(newsItem(10, QStringLiteral("never"), 0) + newsItem(11, QStringLiteral("once"), 1) +
                 newsItem(12, QStringLiteral("always"), 2));
        QStringList shown;
        QList<QUrl> addresses;
        auto record = [&](const TTarvoNews& n, const QUrl& address) {
            shown << n.JTitle;
            addresses << address;
        };
        {
            auto s = makeService();
            QVERIFY(s->loadServiceDirectory());
            s->loadNewsList();
            s->showNews(record);
            QCOMPARE(shown, (QStringList{QStringLiteral("once"), QStringLiteral("always")}));
            // The address is the NewsText service's action plus ?NewsID= and the item's id, here
            // 11.
            QCOMPARE(addresses.first(), QUrl(m_server->baseUrl() + QStringLiteral("/newstext?NewsID=11")));
            shown.clear();
            // A second showNews in the same session skips the once item already shown, leaving
            // only the always item.
            s->showNews(record);
            QCOMPARE(shown, QStringList{QStringLiteral("always")});
        }
        // The marks live in the main window's stored values.
        const QString group = QStringLiteral("ZQConnectMainForm");
        // Item 10 (rule 0) is marked as well, even though it was never displayed. Only the always
        // item gets no stored mark.
        QVERIFY(m_registry->readBool(group, QStringLiteral("News-10"), false));
        QVERIFY(m_registry->readBool(group, QStringLiteral("News-11"), false));
        QVERIFY(!m_registry->valueExists(group, QStringLiteral("News-12")));

        // A new Registry over the same file stands for a restart: the stored marks survive, so
        // only the always item appears again.
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        shown.clear();
        auto restarted = makeService();
        QVERIFY(restarted->loadServiceDirectory());
        restarted->loadNewsList();
        restarted->showNews(record);
        QCOMPARE(shown, QStringList{QStringLiteral("always")});
    }

    void noNewsWithoutNewsTextService() {
        const QString base = m_server->baseUrl();
        m_server->setRoute(kDirectoryPath, cp1251(QStringLiteral("<ROOT><ERROR/><SERVICE name=\"News\"><ACTION>") +
                                                  base + QStringLiteral("/news</ACTION></SERVICE></ROOT>")));
        m_server->setRoute("/news", newsXml(newsItem(5, QStringLiteral("a"), 2)));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        // The news list loads normally; only showing it depends on the NewsText service being
        // listed.
        QCOMPARE(s->TarvoNewsList.size(), 1);
        int calls = 0;
        s->showNews([&](const TTarvoNews&, const QUrl&) { ++calls; });
        QCOMPARE(calls, 0);
        // Nothing was shown, so no mark is stored for the always item either.
        QVERIFY(!m_registry->valueExists(QStringLiteral("ZQConnectMainForm"), QStringLiteral("News-5")));
    }

    void builtInImages() {
        const QStringList expected = QStringLiteral(
            "ANS1 ANS2 ANS3 ANS4 ANS5 ANS6 BG_DOWN BG_UP BL_B BL_BB BL_G BL_R BRF_ALL BRF_CAL BRF_CHK BRF_DEL BRF_NEW "
            "BR_MINUS BR_PLUS B_DOWN B_UP CARDF CATPNG DEL_16 DOC_16 EXPLPNG FLD_CLS FLD_CRD FLD_FAV FLD_LAW FLD_PIN "
            "FLD_SAN FLD_TAR FLD_THM FLD_TNV FLD_TRE FLD_USD FLD_VAN FLD_WRH GARANTPNG GERBB GERBN IMG_16 LAW_ALL "
            "LAW_CAL LAW_CHR LAW_DEL LAW_THM N_DOWN N_MINUS N_PLUS N_UP OFF_DOG POSTHPNG PREV_16 PREW_16 PRG_ABO "
            "PRG_NEW PRG_QST RAI_16 STOREHPNG STOREPNG TEL_16 TERMINALPNG TIPS TRANSPORTPNG WAREHPNG XMLPNG")
                                         .split(QLatin1Char(' '));
        // Both lists are sorted because only the set of names is compared, not their order.
        QStringList names = OnlineService::builtInImageNames();
        names.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(names, sorted);
        for (const QString& name : names) {
            const QByteArray png = OnlineService::builtInImage(name);
            // Each picture must start with the PNG file signature; the failure message names the
            // picture.
            QVERIFY2(png.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(name));
            // IHDR: width and height, big-endian, right after the signature.
            const int width = (quint8(png[16]) << 24) | (quint8(png[17]) << 16) | (quint8(png[18]) << 8) | quint8(png[19]);
            // Names ending in PNG are 32 pixels wide, all others 16.
            QCOMPARE(width, name.endsWith(QLatin1String("PNG")) ? 32 : 16);
        }
    }

    // Rows show how the name is taken from the last path part. Text from the first dot on is
    // dropped and the rest upper-cased, so img/Doc_16.old.gif gives DOC_16. Backslash paths and
    // bare names work too.
    void imageNamesResolveWithoutARequest_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("relative, two dots") << "img/Doc_16.old.gif"
                                            << "DOC_16";
        QTest::newRow("absolute web address") << "http://example.test/pics/fld_usd.gif"
                                              << "FLD_USD";
        QTest::newRow("backslashes") << "c:\\pics\\Tips.png"
                                     << "TIPS";
        QTest::newRow("bare name") << "xmlpng"
                                   << "XMLPNG";
    }
    void imageNamesResolveWithoutARequest() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(OnlineService::builtInImageName(url), name);
        auto s = makeService();
        m_connected = true;
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        // Even while connected, a known name is served from the built-in set and the server sees
        // no request.
        QVERIFY(s->GetHTTPImage(url, QString(), stream));
        QCOMPARE(data, OnlineService::builtInImage(name));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void webImagesOnlyWhileConnected_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("noTarvo");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("requests");
        // %1 in url and base stands for the server address and is filled in below; base /page/
        // makes the relative row resolve to a routed path.
        QTest::newRow("connected, absolute") << true << false << "%1/img/photo.png" << "" << 1;
        QTest::newRow("connected, relative with base") << true << false << "img/photo.png"
                                                       << "%1/page/" << 1;
        // A relative address with no base has nothing to resolve against, so no request is made.
        QTest::newRow("connected, relative without base") << true << false << "img/photo.png"
                                                          << "" << 0;
        QTest::newRow("not connected") << false << false << "%1/img/photo.png"
                                       << "" << 0;
        QTest::newRow("chosen not to use the service") << true << true << "%1/img/photo.png"
                                                       << "" << 0;
        // Only web addresses are fetched; a file address is refused without reading anything.
        QTest::newRow("not a web address") << true << false << "file:///etc/hostname"
                                           << "" << 0;
    }
    void webImagesOnlyWhileConnected() {
        QFETCH(bool, connected);
        QFETCH(bool, noTarvo);
        QFETCH(QString, url);
        QFETCH(QString, base);
        QFETCH(int, requests);
        const QByteArray picture = OnlineService::builtInImage(QStringLiteral("IMG_16"));
        m_server->setRoute("/img/photo.png", picture, 200, "image/png");
        m_server->setRoute("/page/img/photo.png", picture, 200, "image/png");
        auto s = makeService();
        m_connected = connected;
        m_noTarvo = noTarvo;
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        const QString server = m_server->baseUrl();
        const bool filled = s->GetHTTPImage(QString(url).replace(QLatin1String("%1"), server),
                                            QString(base).replace(QLatin1String("%1"), server), stream);
        QCOMPARE(m_server->requests().size(), requests);
        // Every routed path serves the picture, so the stream is filled exactly when a request
        // went out.
        QCOMPARE(filled, requests > 0);
        QCOMPARE(data, requests > 0 ? picture : QByteArray());
    }

    // Pictures come from the maker's own host only: an address elsewhere is
    // never asked, and a redirect away from it is not followed.
    void imagesOnlyFromTheMakersHost_data() {
        QTest::addColumn<QString>("url"); // %1: the maker's server, %2: its port
        QTest::addColumn<QByteArray>("redirect"); // Location of /img/moved.png
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("filled");
        QTest::newRow("maker's host") << "%1/img/photo.png" << QByteArray() << 1 << true;
        // localhost on the same port reaches this very server, so refusing it shows the check
        // compares host names, not whether the address can be reached.
        QTest::newRow("another host") << "http://localhost:%2/img/photo.png" << QByteArray() << 0 << false;
        // Two requests: the moved address, then the address it redirects to on the same host.
        QTest::newRow("redirect on the host") << "%1/img/moved.png" << QByteArray("/img/photo.png") << 2 << true;
        // Only the first request is made; the redirect off the host is not followed and nothing is
        // written.
        QTest::newRow("redirect to another host")
            << "%1/img/moved.png" << QByteArray("http://localhost:%2/img/photo.png") << 1 << false;
    }
    void imagesOnlyFromTheMakersHost() {
        QFETCH(QString, url);
        QFETCH(QByteArray, redirect);
        QFETCH(int, requests);
        QFETCH(bool, filled);
        const QByteArray picture = OnlineService::builtInImage(QStringLiteral("IMG_16"));
        const QString port = QString::number(m_server->port());
        m_server->setRoute("/img/photo.png", picture, 200, "image/png");
        OnlineTestServer::Route moved;
        moved.status = 302;
        // %2 in the Location header becomes the server's port, so the redirect leads to this same
        // server under another host name.
        moved.extraHeaders = {"Location: " + QByteArray(redirect).replace("%2", port.toLatin1())};
        m_server->setRoute("/img/moved.png", moved);
        auto s = makeService();
        m_connected = true;
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        const QString address =
            QString(url).replace(QLatin1String("%1"), m_server->baseUrl()).replace(QLatin1String("%2"), port);
        QCOMPARE(s->GetHTTPImage(address, QString(), stream), filled);
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(data, filled ? picture : QByteArray());
    }

    // Answers are taken up to the install's limit, counted unpacked: a
    // longer one (1 GB packed into 1 MB as well) fails and leaves nothing.
    void answersAreBounded() {
        // A new client starts with the limit from the deployment settings.
        OnlineHttp http;
        QCOMPARE(http.maxAnswerBytes(), DeploymentSettings::current().maxAnswerBytes());
        http.setTimeout(60000);
        m_server->setRoute("/fits", QByteArray(1000, 'a'));
        // 1000 bytes fit a 1000 byte limit and 1001 do not, so the limit itself is allowed.
        m_server->setRoute("/over", QByteArray(1001, 'a'));
        http.setMaxAnswerBytes(1000);
        const OnlineHttp::Answer fits = http.get(QUrl(m_server->baseUrl() + QStringLiteral("/fits")));
        QVERIFY2(fits.ok, qPrintable(fits.error));
        QCOMPARE(fits.body.size(), 1000);
        const OnlineHttp::Answer over = http.get(QUrl(m_server->baseUrl() + QStringLiteral("/over")));
        QVERIFY(!over.ok);
        QVERIFY(over.tooLarge);
        QVERIFY(over.body.isEmpty());
        // The error text quotes the limit in bytes.
        QVERIFY2(over.error.contains(QStringLiteral("більша за 1000 байт")), qPrintable(over.error));

        OnlineTestServer::Route bomb;
        // A gzip body of 2^30 zeros: the packed bytes are small, so only counting the unpacked
        // size can refuse it.
        bomb.body = PortalSimulator::gzipOfZeros(qint64(1) << 30);
        bomb.extraHeaders = {"Content-Encoding: gzip"};
        // Served on the directory path so the same answer can also be given to
        // loadServiceDirectory below.
        m_server->setRoute(kDirectoryPath, bomb);
        http.setMaxAnswerBytes(DeploymentSettings::current().maxAnswerBytes());
        const OnlineHttp::Answer packed = http.get(QUrl(m_server->baseUrl() + QLatin1String(kDirectoryPath)));
        QVERIFY(!packed.ok);
        QVERIFY2(packed.body.size() <= http.maxAnswerBytes(), qPrintable(packed.error));
        // The directory behind such an answer is not loaded.
        auto s = makeService();
        QVERIFY(!s->loadServiceDirectory());
        QVERIFY(s->TarvoServiceList.isEmpty());
    }

    // The connect command: the dialog loop, its question and the button.
    void connectCommand_data() {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QList<int>>("dialog"); // per dialog: 0 cancel, 1 confirm, 2 cancel with "not to use", 3 confirm and mend the server
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("directoryRequests");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("noTarvo");
        // The server answers the first try, so no dialog or question appears and exactly one
        // directory request is made.
        QTest::newRow("reached at once") << true << QList<int>{} << QList<int>{} << 0 << 1 << true << false;
        // Cancelling with not to use sets the flag and asks no question; only the first directory
        // request is made.
        QTest::newRow("cancel with not to use") << false << QList<int>{2} << QList<int>{} << 0 << 1 << false << true;
        QTest::newRow("plain cancel") << false << QList<int>{0} << QList<int>{} << 0 << 1 << false << false;
        // Each confirmed dialog is followed by one more directory request; a failed retry then
        // brings the question. Yes opens the dialog again, No ends it: 2 questions, 3 directory
        // requests.
        QTest::newRow("confirm, fail, again, fail, no")
            << false << QList<int>{1, 1} << QList<int>{mrYes, mrNo} << 2 << 3 << false << false;
        // Escape or the caption's cross answer the question as "Ні" does.
        QTest::newRow("closed question ends it") << false << QList<int>{1} << QList<int>{mrNone} << 1 << 2 << false
                                                 << false;
        // The dialog installs the routes before confirming, so the retry after it succeeds: 2
        // directory requests, no question.
        QTest::newRow("confirm, reached") << false << QList<int>{3} << QList<int>{} << 0 << 2 << true << false;
    }
    void connectCommand() {
        QFETCH(bool, serverUp);
        QFETCH(QList<int>, dialog);
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(int, directoryRequests);
        QFETCH(bool, connected);
        QFETCH(bool, noTarvo);
        if (serverUp) serveAll(newsItem(1, QStringLiteral("a"), 1));
        auto s = makeService();
        s->firstShow();
        // After firstShow and before the click, the button is enabled and shows the connect
        // caption.
        QCOMPARE(s->buttonState().enabled, true);
        QCOMPARE(s->buttonState().caption, QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"));
        ScriptedPrompt prompt(answers);
        int dialogs = 0;
        // Plays one scripted step per dialog opened. Extra dialogs beyond the script read 0 and
        // cancel; dialogs must equal the script length afterwards, so the loop opened exactly as
        // many as planned.
        auto proxyDialog = [&]() -> bool {
            const int step = dialog.value(dialogs++, 0);
            OnlineService::ProxyDialogValues v = s->proxyDialogValues();
            v.noTarvo = step == 2;
            if (step == 3) serveAll(newsItem(1, QStringLiteral("a"), 1));
            // The accepted flag passed matches the value returned, so only the confirming steps
            // store their values.
            s->applyProxyDialog(v, step == 1 || step == 3);
            return step == 1 || step == 3;
        };
        s->TarvoInitLargeButtonClick(proxyDialog, prompt);
        QCOMPARE(dialogs, dialog.size());
        QCOMPARE(prompt.shown().size(), questions);
        for (const ScriptedPrompt::Shown& q : prompt.shown()) {
            // the question says why the last try failed
            QVERIFY2(q.html.startsWith(QStringLiteral("<font size=\"2\">Увага!<br>Відсутнє підключення до мережевого "
                                                      "сервісу WWW ZQOffice, <br>Причина: ")),
                     qPrintable(q.html));
            // The reason is non-empty text, and the question ends by asking whether to connect
            // again.
            QVERIFY2(QRegularExpression(QStringLiteral("Причина: [^<]+<br>підключитися ще раз\\?$")).match(q.html).hasMatch(),
                     qPrintable(q.html));
            QCOMPARE(q.kind, MessageKind::Confirmation);
            QCOMPARE(q.buttons, MessageButton::Yes | MessageButton::No);
        }
        QCOMPARE(m_server->count(kDirectoryPath), directoryRequests);
        QCOMPARE(m_connected, connected);
        QCOMPARE(m_noTarvo, noTarvo);
        // The news list is fetched, once, only when the connection succeeds.
        QCOMPARE(m_server->count("/news"), connected ? 1 : 0);
        QCOMPARE(s->TarvoNewsList.size(), connected ? 1 : 0);
        const OnlineService::ButtonState button = s->buttonState();
        // Once connected the button is disabled and its caption says connected; otherwise it stays
        // enabled for another try.
        QCOMPARE(button.enabled, !connected);
        QCOMPARE(button.caption, connected ? QStringLiteral("Підключено до мережевого сервісу WWW ZQOffice")
                                           : QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"));
    }

    void nothingGoesOutWhileNotUsed() {
        serveAll(newsItem(1, QStringLiteral("a"), 2));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        // Requests from the first load are cleared so only those after firstShow are counted.
        m_server->clearRequests();
        s->firstShow(); // the service not chosen yet
        // After firstShow the directory load refuses, news display calls nothing and the image
        // fetch returns false, with no request sent.
        QVERIFY(!s->loadServiceDirectory());
        int calls = 0;
        s->showNews([&](const TTarvoNews&, const QUrl&) { ++calls; });
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::WriteOnly);
        QVERIFY(!s->GetHTTPImage(m_server->baseUrl() + QStringLiteral("/img/x.png"), QString(), stream));
        QCOMPARE(calls, 0);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void silentServerTimesOut() {
        OnlineTestServer::Route hang;
        hang.hang = true;
        m_server->setRoute(kDirectoryPath, hang);
        auto s = makeService();
        // Lowered after makeService, replacing its 5000 ms, so the hanging route fails quickly.
        s->setTimeout(300);
        QVERIFY(!s->loadServiceDirectory());
        QVERIFY(!m_connected);
        // Exactly one request: a timeout is not retried.
        QCOMPARE(m_server->count(kDirectoryPath), 1);
    }

    void proxyDialogValues() {
        auto s = makeService();
        // From a per-protocol list the http entry is split into server and port; user and password
        // come from the stored values.
        OnlineProxy::setSystemProxySource([] { return QStringLiteral("http=sys.local:3128;https=sys.local:3129"); });
        m_values.tarvoProxyUser = QStringLiteral("ivan");
        m_values.tarvoProxyPass = QStringLiteral("pw");
        OnlineService::ProxyDialogValues v = s->proxyDialogValues();
        QCOMPARE(v.server, QStringLiteral("sys.local"));
        QCOMPARE(v.port, QStringLiteral("3128"));
        QCOMPARE(v.user, QStringLiteral("ivan"));
        QCOMPARE(v.password, QStringLiteral("pw"));
        // A bare host with no port yields an empty server.
        OnlineProxy::setSystemProxySource([] { return QStringLiteral("sys.local"); });
        QVERIFY(s->proxyDialogValues().server.isEmpty());
        OnlineProxy::setSystemProxySource([] { return QString(); });

        // Values are trimmed. The port abc is not a number and is stored as 80.
        v = {QStringLiteral(" own.local "), QStringLiteral(" abc "), QStringLiteral(" petro "), QStringLiteral(" s3 "),
             false};
        s->applyProxyDialog(v, false);
        // A cancelled dialog stores none of its proxy fields.
        QCOMPARE(m_values.tarvoProxy, QString()); // cancelled: nothing kept
        s->applyProxyDialog(v, true);
        QCOMPARE(m_values.tarvoProxy, QStringLiteral("own.local"));
        QCOMPARE(m_values.tarvoProxyPort, QStringLiteral("80"));
        QCOMPARE(m_values.tarvoProxyUser, QStringLiteral("petro"));
        QCOMPARE(m_values.tarvoProxyPass, QStringLiteral("s3"));
        QVERIFY(!m_noTarvo);
        QCOMPARE(s->proxyDialogValues().server, QStringLiteral("own.local"));
        // The not-to-use choice is applied even when the dialog is cancelled.
        v.noTarvo = true;
        s->applyProxyDialog(v, false);
        QVERIFY(m_noTarvo);
    }

    void oneCookieStoreForAllRequests() {
        // Route fields in order: status, content type, body, hang, extra headers; the directory
        // answer sets a session cookie.
        m_server->setRoute(kDirectoryPath, OnlineTestServer::Route{200, "text/xml", directoryXml(m_server->baseUrl()),
                                                                   false, {"Set-Cookie: sid=abc123; Path=/"}});
        m_server->setRoute("/news", newsXml(QString()));
        auto s = makeService();
        QVERIFY(s->loadServiceDirectory());
        s->loadNewsList();
        // A second client given the service's cookie store sends the same session cookie.
        OnlineHttp newsWindowClient(s->cookies());
        QVERIFY(newsWindowClient.get(QUrl(m_server->baseUrl() + QStringLiteral("/news"))).ok);
        QCOMPARE(m_server->requests().size(), 3);
        // The first request has no cookie; the news request and the second client's request both
        // carry the one set by the directory.
        QCOMPARE(m_server->requests().at(0).headerCount("Cookie"), 0);
        QCOMPARE(m_server->requests().at(1).header("Cookie"), QByteArray("sid=abc123"));
        QCOMPARE(m_server->requests().at(2).header("Cookie"), QByteArray("sid=abc123"));
    }
};

// Runs without a GUI application object; the network requests still need the event loop this sets
// up.
QTEST_GUILESS_MAIN(TestOnlineService)
#include "tst_online_service.moc"
