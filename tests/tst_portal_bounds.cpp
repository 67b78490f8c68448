// What a portal answer may cost and what a log line may show: the password
// masked by one rule wherever the exchange or the client logs, answers cut
// at the install's limit however well they are packed (a gzip bomb through
// the real exchange, with the process's peak memory measured), and
// redirects that would carry the organisation's login to another server.

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/ExchangeRuntime.h"
#include "base/LogMask.h"
#include "portal/PortalClient.h"
#include "portalsim/PortalSimulator.h"
#include "support/Sanitizer.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using SettingKeys::Key;

namespace {

// The process's resident memory now and its peak, in kB (/proc/self/status).
qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
// Starts a new peak: the kernel sets VmHWM back to the present VmRSS.
bool resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

constexpr qint64 kBombSize = qint64(1) << 30; // 1 GB of zeros, about 1 MB packed

const QByteArray& bomb() {
    static const QByteArray packed = PortalSimulator::gzipOfZeros(kBombSize);
    return packed;
}

// The current organisation's login, with a password of the given length.
struct Rig {
    explicit Rig(const QString& password) : env(FbTestEnv::Server, FbTestEnv::WithSchema) {
        ConnectorFixtures::bringUpToDate(env.db());
        if (!sim.listen()) throw std::runtime_error("simulator cannot listen");
        SettingKeys::add(store, Key::ZQC_SRV_ADR, sim.serviceAddress());
        SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("11111111"));
        SettingKeys::add(store, Key::ZQR_MS_USER, QStringLiteral("curuser"));
        SettingKeys::add(store, Key::ZQR_MS_USER_PASS, password);
        runtime = std::make_unique<ExchangeRuntime>(
            env.db(), store, [this](LogSeverity, const QString& line, const LogFields&) { log << line; },
            [](const QString&) {});
        runtime->portal().setRequestTimeout(30000);
    }
    // One pass over the queue.
    void pass() {
        QVERIFY(runtime->service().ServisStartClick());
        log.clear();
        runtime->service().MailTimerTimer();
        runtime->service().AppIdle(false, false);
    }
    void insert(int id, int kind) {
        ConnectorFixtures::QueueRow row;
        row.id = id;
        row.kind = kind;
        row.data = "<doc/>";
        row.requestKey = QString::number(id);
        ConnectorFixtures::insertRow(env.db(), row);
    }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& l : log)
            if (l.startsWith(prefix)) out << l;
        return out;
    }

    FbTestEnv env;
    PortalSimulator sim;
    TSystemDescription store;
    QStringList log;
    std::unique_ptr<ExchangeRuntime> runtime;
};

// A deployment.ini of the test's own.
DeploymentSettings deployment(const QByteArray& extra = QByteArray()) {
    static QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("deployment.ini")));
    if (ini.open(QIODevice::WriteOnly)) ini.write("[Deployment]\n" + extra);
    ini.close();
    return DeploymentSettings::load(dir.path());
}

} // namespace

class TestPortalBounds : public QObject {
    Q_OBJECT

private slots:
    // One rule for every logged text: the password is masked where it
    // stands as a value, at any length, and nowhere inside another word or
    // number (there the stars would show it by what is left around them).
    // An address's user-info is shown as "***@" wherever an address is
    // shown, taken as written (a damaged setting need not parse); in a
    // library's error text every spelling of the address is masked, and the
    // user name and password alone too.
    void addressUserInfo_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "https://u:p4ss@portal.example/axis/services"
                                           << "https://***@portal.example/axis/services";
        QTest::newRow("user only") << "http://u@portal.example:8080/x"
                                   << "http://***@portal.example:8080/x";
        QTest::newRow("@ in the password") << "http://u:p@ss@host/x?y=1"
                                           << "http://***@host/x?y=1";
        QTest::newRow("@ in the query only") << "http://host/x?mail=a@b"
                                             << "http://host/x?mail=a@b";
        QTest::newRow("@ in the path only") << "http://host/a@b/c"
                                            << "http://host/a@b/c";
        QTest::newRow("none") << "https://portal.example/axis"
                              << "https://portal.example/axis";
        QTest::newRow("not parsable") << "http://u:p4ss@[bad/x"
                                      << "http://***@[bad/x";
        QTest::newRow("leading blanks") << "  HTTP://u:p4ss@h/"
                                        << "  HTTP://***@h/";
    }
    void addressUserInfo() {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(LogMask::address(address), shown);
    }
    void addressInErrorTexts() {
        const QString address = QStringLiteral("http://user:p%40ss%20word@127.0.0.1:9/axis");
        const QString text =
            QStringLiteral("Could not reach http://user:p%40ss%20word@127.0.0.1:9/axis/Submit "
                           "(http://user:p@ss word@127.0.0.1:9/axis); login p@ss word of user");
        const QString masked = LogMask::addressInText(text, address);
        QVERIFY2(!masked.contains(QStringLiteral("p%40ss")) && !masked.contains(QStringLiteral("p@ss word")),
                 qPrintable(masked));
        QVERIFY2(masked.contains(QStringLiteral("http://***@127.0.0.1:9/axis/Submit")), qPrintable(masked));
        // "user" stands as a word only where it is the user name; a text
        // without the address is left as it is.
        QCOMPARE(LogMask::addressInText(QStringLiteral("timeout"), address), QStringLiteral("timeout"));
        QCOMPARE(LogMask::addressInText(text, QStringLiteral("http://127.0.0.1:9/axis")), text);
    }

    void passwordMasking_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        QTest::newRow("1, inside the id") << "2"
                                          << "Msg 00000012 Ok"
                                          << "Msg 00000012 Ok";
        QTest::newRow("1, as the element") << "2"
                                           << "<Password>2</Password>"
                                           << "<Password>***</Password>";
        QTest::newRow("2, inside the id") << "12"
                                          << "Msg 00000012 Ok"
                                          << "Msg 00000012 Ok";
        QTest::newRow("2, after a colon") << "12"
                                          << "Password: 12. Msg 00000012"
                                          << "Password: ***. Msg 00000012";
        QTest::newRow("3, inside a word") << "abc"
                                          << "abcdef xabc abc_1"
                                          << "abcdef xabc abc_1";
        QTest::newRow("3, as a value") << "abc"
                                       << "user=abc;pass=abc"
                                       << "user=***;pass=***";
        QTest::newRow("4, echoed request") << "Ab1!"
                                           << "<TIN>1</TIN><Password>Ab1!</Password>"
                                           << "<TIN>1</TIN><Password>***</Password>";
        QTest::newRow("4, glued to a letter") << "Ab1!"
                                              << "xAb1! stays"
                                              << "xAb1! stays";
        QTest::newRow("escaped form") << "a&b<c"
                                      << "<Password>a&amp;b&lt;c</Password> a&b<c"
                                      << "<Password>***</Password> ***";
        QTest::newRow("12 characters") << "S3cr&t<pass>"
                                       << "fault: S3cr&amp;t&lt;pass&gt; rejected"
                                       << "fault: *** rejected";
        QTest::newRow("Cyrillic") << "пароль"
                                  << "(пароль) паролі пароль1"
                                  << "(***) паролі пароль1";
        QTest::newRow("blanks at the ends, quoted trimmed") << " cur pass "
                                                            << "пароль cur pass не підходить; < cur pass >"
                                                            << "пароль *** не підходить; <***>";
        QTest::newRow("empty password") << ""
                                        << "Msg 00000012 Ok"
                                        << "Msg 00000012 Ok";
    }
    void passwordMasking() {
        QFETCH(QString, password);
        QFETCH(QString, line);
        QFETCH(QString, logged);
        QCOMPARE(LogMask::maskSecret(line, password), logged);
        QCOMPARE(LogMask::forLog(line, password), logged);
    }

    // A long text is cut to the excerpt; a password that the cut would
    // split shows no part of itself, however many were masked before it.
    void longTextsAreCut() {
        const QString password = QStringLiteral("QZQZQZQZQZ");
        for (const int before : {0, 40}) {
            for (qsizetype at = LogMask::kExcerptChars - 12; at <= LogMask::kExcerptChars + 2; ++at) {
                QString text = QString(" ") + password;
                text = text.repeated(before);
                text += QString(at - text.size(), QLatin1Char('.')) + QLatin1Char(' ') + password +
                        QLatin1Char(' ') + QString(100000, QLatin1Char('-'));
                const QString logged = LogMask::forLog(text, password);
                QVERIFY2(!logged.contains(QStringLiteral("QZQ")), qPrintable(QString::number(at)));
                QVERIFY(logged.size() <= LogMask::kExcerptChars + 60);
                QVERIFY(logged.endsWith(QStringLiteral("усього %1 символів]").arg(text.size())));
            }
        }
        QCOMPARE(LogMask::excerpt(QStringLiteral("short")), QStringLiteral("short"));
    }

    // Both loggers apply it: the client's answer line and the exchange's
    // success line, with a two-character password.
    void clientAndExchangeMaskAlike() {
        Rig rig(QStringLiteral("12"));
        rig.sim.setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.body = "Msg 00000012 Ok <Password>12</Password>";
            return a;
        });
        rig.insert(12, 3); // AccDocRequest: the client logs the answer
        rig.insert(13, 1); // SubmitMessage: the exchange logs it
        rig.pass();
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Response: ")),
                 QStringList{QStringLiteral("Response: Msg 00000012 Ok <Password>***</Password>")});
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Msg 00000013")),
                 QStringList{QStringLiteral("Msg 00000013 Ok: Msg 00000012 Ok <Password>***</Password>")});
    }

    // 1 MB of gzip that unpacks to 1 GB: the transfer stops at the limit,
    // the row is charged as a failed attempt, the log line stays short and
    // the process never holds the unpacked answer.
    void gzipBombIsCutOff_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("AccDocRequest") << 3;
        QTest::newRow("SubmitMessage") << 1;
    }
    void gzipBombIsCutOff() {
        QFETCH(int, kind);
        QVERIFY(bomb().size() < 2 * 1024 * 1024);
        Rig rig(QStringLiteral("pass-word"));
        rig.sim.setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.packedBody = bomb();
            return a;
        });
        rig.insert(7, kind);
        QVERIFY(resetPeak());
        const qint64 before = statusKb("VmRSS:");
        rig.pass();
        const qint64 grown = statusKb("VmHWM:") - before;
        // The default limit is 64 MB: what was read of the answer, and its
        // buffer's growth, stay within about twice the limit.
        if (kResidentMemoryMeaningful)
            QVERIFY2(grown < 2 * 64 * 1024 + 16 * 1024,
                     qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));

        const ConnectorFixtures::StoredRow row = ConnectorFixtures::readRow(rig.env.db(), 7);
        QCOMPARE(row.state, 3);
        QCOMPARE(row.attempts.toInt(), 1);
        QVERIFY(row.result.isNull());
        const QStringList failed = rig.linesStartingWith(QStringLiteral("Помилка: msg 00000007 Error: "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().size() < 400, qPrintable(failed.first()));
        QVERIFY2(failed.first().contains(QStringLiteral("64 МБ")), qPrintable(failed.first()));
        for (const QString& line : rig.log)
            QVERIFY(line.size() <= LogMask::kExcerptChars + 200);
        QCOMPARE(rig.sim.requests().size(), 2); // the send and its one repeat
    }

    // A packed answer that unpacks to just under the limit is taken: the
    // row keeps it whole, the log line its beginning, and on the way the
    // process holds at most about twice the answer (the unpacked bytes and
    // the stored form), never the text of it several times over.
    void answerJustUnderTheLimit_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("AccDocRequest: the answer kept as it came") << 3;
        QTest::newRow("SubmitMessage: the answer kept as text") << 1;
    }
    void answerJustUnderTheLimit() {
        QFETCH(int, kind);
        constexpr qint64 kSize = qint64(60) << 20;
        static const QByteArray packed = PortalSimulator::gzipOfZeros(kSize);
        Rig rig(QStringLiteral("pass-word"));
        rig.sim.setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.packedBody = packed;
            return a;
        });
        rig.insert(8, kind);
        QVERIFY(resetPeak());
        const qint64 before = statusKb("VmRSS:");
        rig.pass();
        const qint64 grown = statusKb("VmHWM:") - before;
        QVERIFY2(grown < (2 * kSize + kSize / 4) / 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));

        const ConnectorFixtures::StoredRow row = ConnectorFixtures::readRow(rig.env.db(), 8);
        QCOMPARE(row.state, 1);
        QVERIFY(!row.result.isNull());
        const QStringList ok = rig.linesStartingWith(kind == 3 ? QStringLiteral("Response: ")
                                                               : QStringLiteral("Msg 00000008 Ok: "));
        QCOMPARE(ok.size(), 1);
        QVERIFY2(ok.first().size() <= LogMask::kExcerptChars + 200, qPrintable(ok.first().right(200)));
        // The note names the whole answer's length, not the part decoded for the line.
        QVERIFY2(ok.first().contains(QString::number(kSize + (kind == 3 ? 10 : 0))),
                 qPrintable(ok.first().right(200)));
    }

    // The limit is the install's: deployment.ini's MaxAnswerMB, for packed
    // and plain answers alike; an answer within it is taken whole.
    void limitFromDeployment() {
        QCOMPARE(deployment().maxAnswerBytes(), qint64(64) << 20);
        QCOMPARE(deployment("MaxAnswerMB=0\n").maxAnswerBytes(), qint64(64) << 20);
        QCOMPARE(deployment("MaxAnswerMB=lots\n").maxAnswerBytes(), qint64(64) << 20);
        const DeploymentSettings oneMb = deployment("MaxAnswerMB=1\n");
        QCOMPARE(oneMb.maxAnswerBytes(), qint64(1) << 20);

        PortalSimulator sim;
        QVERIFY(sim.listen());
        PortalSettings settings;
        settings.serviceAddress = sim.serviceAddress();
        QStringList log;
        PortalClient client([&] { return settings; }, [&](const QString& l) { log << l; }, oneMb);
        const PortalCredentials cred{QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("p")};
        for (const bool packed : {false, true}) {
            for (const qint64 size : {qint64(1) << 20, (qint64(1) << 20) + 1}) {
                sim.setHandler([&](const PortalSimRequest&) {
                    PortalSimAnswer a;
                    if (packed)
                        a.packedBody = PortalSimulator::gzipOfZeros(size);
                    else
                        a.body = QByteArray(size, 'x');
                    return a;
                });
                const QString row = QStringLiteral("packed %1, %2 bytes").arg(packed).arg(size);
                try {
                    const PortalAnswer answer = client.AccDocRequest(cred, QStringLiteral("K"));
                    QVERIFY2(size == qint64(1) << 20, qPrintable(row));
                    QCOMPARE(answer.result.size(), size);
                } catch (const PortalError& e) {
                    QVERIFY2(size > qint64(1) << 20, qPrintable(row + QLatin1Char(' ') + e.message()));
                    QVERIFY(!e.noAnswer());
                    QVERIFY2(e.message().contains(QStringLiteral("більша за 1 МБ")), qPrintable(e.message()));
                }
            }
        }
        for (const QString& line : log)
            QVERIFY(line.size() <= LogMask::kExcerptChars + 200);
    }

    // The request body holds the organisation's login: a redirect to
    // another port (or scheme, or host) is not followed, so the other
    // server never sees it; one on the same server still is.
    void redirectsKeepTheLoginOnItsServer_data() {
        QTest::addColumn<QString>("location"); // %1: the other server's port, %2: the portal's
        QTest::addColumn<bool>("followed");
        QTest::newRow("another port") << "http://127.0.0.1:%1/axis/services/AccDocRequest" << false;
        QTest::newRow("another host") << "http://localhost:%2/axis/services/AccDocRequest" << false;
        QTest::newRow("another scheme") << "https://127.0.0.1:%2/axis/services/AccDocRequest" << false;
        QTest::newRow("same server") << "http://127.0.0.1:%2/axis/services/moved" << true;
    }
    void redirectsKeepTheLoginOnItsServer() {
        QFETCH(QString, location);
        QFETCH(bool, followed);
        PortalSimulator portal, other;
        QVERIFY(portal.listen());
        QVERIFY(other.listen());
        const QByteArray target = QString(location)
                                      .replace(QLatin1String("%1"), QString::number(other.port()))
                                      .replace(QLatin1String("%2"), QString::number(portal.port()))
                                      .toUtf8();
        portal.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a;
            if (r.target.endsWith("/moved")) {
                a.body = "<r>moved</r>";
                return a;
            }
            a.status = 307;
            a.reason = "Temporary Redirect";
            a.extraHeaders = {{"Location", target}};
            return a;
        });
        PortalSettings settings;
        settings.serviceAddress = portal.serviceAddress();
        PortalClient client([&] { return settings; }, {}, deployment());
        client.setRequestTimeout(5000);
        const PortalCredentials cred{QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("Secret-1")};
        QString failure;
        try {
            QCOMPARE(client.AccDocRequest(cred, QStringLiteral("K")).result, QByteArray("<r>moved</r>"));
        } catch (const PortalError& e) {
            failure = e.message();
        }
        QVERIFY2(failure.isEmpty() == followed, qPrintable(failure));
        if (!followed) {
            QVERIFY2(failure.contains(QStringLiteral("відхилено")), qPrintable(failure));
            QVERIFY(!failure.contains(QStringLiteral("Secret-1")));
        }
        QCOMPARE(other.requests().size(), 0);
        for (const PortalSimRequest& r : portal.requests())
            QCOMPARE(r.element(QStringLiteral("Password")), QStringLiteral("Secret-1"));
    }
};

QTEST_GUILESS_MAIN(TestPortalBounds)
#include "tst_portal_bounds.moc"
