// The exchange service against a real Firebird database and a real HTTP
// portal stand-in: start rules, the timer and idle hand-off, the pass over
// the queue with its state transitions, the credential choice, the log
// lines, the database-down path and a process killed in the middle of a pass.

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/ExchangeRuntime.h"
#include "portalsim/PortalSimulator.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include <csignal>

using ConnectorFixtures::QueueRow;
using SettingKeys::Key;

namespace {
const QString kWarnNoTin = QStringLiteral("<font size=\"2\">Код (TIN) доступу до <b>\"Портал трейдера\"</b> "
                                          "на основі<br>ЄДРПОУ підприємства або ДРФО "
                                          "ФОП повинен бути заповненим!");
const QString kWarnNoUser = QStringLiteral("<font size=\"2\">Користувач та пароль повинен бути заданим!");
const QString kCurrentTin = QStringLiteral("11111111");
const QString kCurrentUser = QStringLiteral("curuser");
const QString kCurrentPassword = QStringLiteral(" cur pass ");

QByteArray cp1251(const QString& text) {
    QStringEncoder enc("windows-1251");
    return enc.encode(text);
}

// The message id a request carries: the attachment's file name, or the MRN /
// InputValue of the single-part requests (the tests use the id as the key).
int requestId(const PortalSimRequest& r) {
    if (r.parts.size() > 1) {
        static const QRegularExpression digits(QStringLiteral("NCCD_(\\d+)\\.xml"));
        return digits.match(QString::fromLatin1(r.parts[1].header("Content-ID"))).captured(1).toInt();
    }
    const QString key = r.element(QStringLiteral("MRN")) + r.element(QStringLiteral("InputValue"));
    return key.trimmed().toInt();
}

PortalSimAnswer textAnswer(const QByteArray& body) {
    PortalSimAnswer a;
    a.body = body;
    return a;
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// One exchange as the program runs it, over a fresh connector database at
// schema 1.002 with the portal simulator as service address.
struct Rig {
    explicit Rig(FbTestEnv::Kind kind = FbTestEnv::Server) : env(kind, FbTestEnv::WithSchema) {
        ConnectorFixtures::bringTo1002(env.db());
        if (!sim.listen()) throw std::runtime_error("simulator cannot listen");
        SettingKeys::add(store, Key::ZQC_SRV_ADR, sim.serviceAddress());
        SettingKeys::add(store, Key::ZQR_MS_CODE, kCurrentTin);
        SettingKeys::add(store, Key::ZQR_MS_USER, kCurrentUser);
        SettingKeys::add(store, Key::ZQR_MS_USER_PASS, kCurrentPassword);
        runtime = std::make_unique<ExchangeRuntime>(
            env.db(), store, [this](const QString& line) { log << line; },
            [this](const QString& html) { warnings << html; });
        runtime->portal().setRequestTimeout(3000);
    }
    ExchangeService& service() { return runtime->service(); }
    FbDatabase& db() { return env.db(); }
    // One tick of MailTimer followed by the idle step.
    void tickAndIdle() {
        service().MailTimerTimer();
        service().AppIdle(false, false);
    }
    void start() {
        QVERIFY(service().ServisStartClick());
        log.clear();
    }
    void insert(const QueueRow& row) { ConnectorFixtures::insertRow(env.db(), row); }
    ConnectorFixtures::StoredRow row(int id) { return ConnectorFixtures::readRow(env.db(), id); }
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
    QStringList warnings;
    std::unique_ptr<ExchangeRuntime> runtime;
};

QueueRow waiting(int id, int kind = 1, const QByteArray& data = "<doc/>") {
    QueueRow r;
    r.id = id;
    r.kind = kind;
    r.data = data;
    r.requestKey = QString::number(id);
    return r;
}
} // namespace

class TestExchangeService : public QObject {
    Q_OBJECT

private slots:
    void startRules_data() {
        QTest::addColumn<QString>("tin");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("warning"); // empty: the service starts
        QTest::newRow("complete") << kCurrentTin << "user"
                                  << "pass" << QString();
        QTest::newRow("blank TIN") << "   "
                                   << "user"
                                   << "pass" << kWarnNoTin;
        QTest::newRow("blank TIN and user") << ""
                                            << ""
                                            << "pass" << kWarnNoTin;
        QTest::newRow("password blank") << kCurrentTin << "user"
                                        << "  " << kWarnNoUser;
        QTest::newRow("user blank") << kCurrentTin << " "
                                    << "pass" << kWarnNoUser;
    }
    void startRules() {
        QFETCH(QString, tin);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, warning);
        Rig rig;
        SettingKeys::add(rig.store, Key::ZQR_MS_CODE, tin);
        SettingKeys::add(rig.store, Key::ZQR_MS_USER, user);
        SettingKeys::add(rig.store, Key::ZQR_MS_USER_PASS, password);
        rig.insert(waiting(1));
        ExchangeService& s = rig.service();
        QSignalSpy changed(&s, &ExchangeService::serviceStateChanged);

        const bool started = s.ServisStartClick();
        QCOMPARE(started, warning.isEmpty());
        QCOMPARE(s.ServV, started);
        QCOMPARE(s.MailTimer.isActive(), started);
        if (!started) {
            QCOMPARE(rig.warnings, QStringList{warning});
            QVERIFY(rig.log.isEmpty());
            QCOMPARE(changed.count(), 0);
            return;
        }
        QVERIFY(rig.warnings.isEmpty());
        QCOMPARE(s.MailTimer.interval(), 10000);
        QCOMPARE(rig.log, QStringList{QStringLiteral("Сервіс стартовано")});
        QCOMPARE(changed.count(), 1);
        // No pass at once: the first one follows the first tick.
        QCoreApplication::processEvents();
        QVERIFY(rig.sim.requests().isEmpty());
        QCOMPARE(rig.row(1).state, 0);

        QVERIFY(s.ServisStartClick()); // already started: nothing happens
        QCOMPARE(rig.log.size(), 1);
        s.ServisStopClick();
        QVERIFY(!s.ServV);
        QVERIFY(!s.MailTimer.isActive());
        QCOMPARE(rig.log.last(), QStringLiteral("Сервіс зупинено"));
        s.ServisStopClick(); // already stopped
        QCOMPARE(rig.log.size(), 2);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toBool(), false);
    }

    // The timer marks a pass as due; only the idle step runs it, and not
    // while a critical operation or an update runs.
    void tickAndIdleRules() {
        Rig rig;
        rig.insert(waiting(1));
        ExchangeService& s = rig.service();
        QSignalSpy idleWanted(&s, &ExchangeService::idleWanted);

        s.MailTimerTimer(); // ticks while stopped are dropped at idle time
        s.AppIdle(false, false);
        QVERIFY(!s.isMailTime);
        QVERIFY(rig.sim.requests().isEmpty());

        rig.start();
        s.AppIdle(false, false); // no tick yet
        QVERIFY(rig.sim.requests().isEmpty());

        s.MailTimerTimer();
        QVERIFY(s.isMailTime);
        QCOMPARE(idleWanted.count(), 2);
        s.AppIdle(true, false); // critical: the tick is dropped
        QVERIFY(!s.isMailTime);
        s.AppIdle(false, false);
        s.MailTimerTimer();
        s.AppIdle(false, true); // update running: dropped too
        s.AppIdle(false, false);
        QVERIFY(rig.sim.requests().isEmpty());
        QCOMPARE(rig.row(1).state, 0);

        // The real timer sets the flag.
        s.MailTimer.setInterval(20);
        s.MailTimer.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.isMailTime, 5000);
        s.MailTimer.stop();
        s.AppIdle(false, false);
        QVERIFY(!s.isMailTime);
        QVERIFY(!s.isMailAuto);
        QCOMPARE(rig.sim.requests().size(), 1);
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.log.first(), QStringLiteral("OutAllMessages"));
    }

    // A tick during a pass neither runs a nested pass nor is lost: the next
    // pass is asked for as soon as the running one ends.
    void tickDuringPass() {
        Rig rig;
        rig.insert(waiting(1));
        rig.insert(waiting(2));
        rig.start();
        ExchangeService& s = rig.service();
        int passes = 0;
        connect(&s, &ExchangeService::passFinished, this, [&passes] { ++passes; });
        connect(&rig.sim, &PortalSimulator::requestReceived, this, [&s] {
            s.MailTimerTimer();
            s.AppIdle(false, false); // the idle step reached from inside the pass
        });
        QSignalSpy idleWanted(&s, &ExchangeService::idleWanted);
        rig.tickAndIdle();
        QCOMPARE(passes, 1);
        QCOMPARE(rig.sim.requests().size(), 2);
        QVERIFY(s.isMailTime);
        QVERIFY(!s.isMailAuto);
        QCOMPARE(idleWanted.count(), 4); // the first tick, two during the pass, one after it
        s.AppIdle(false, false);
        QCOMPARE(passes, 2);
    }

    void kinds_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("movements");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reqType");
        QTest::addColumn<QString>("logLine");
        const QString msgOk = QStringLiteral("Msg 00000042 Ok: Прийнято\nномер 7");
        QTest::newRow("0 validates") << 0 << QVariant() << "ValidateMessage"
                                     << "" << msgOk;
        QTest::newRow("1 submits") << 1 << QVariant() << "SubmitMessage"
                                   << "" << msgOk;
        QTest::newRow("4 submits") << 4 << QVariant(1) << "SubmitMessage"
                                   << "" << msgOk;
        QTest::newRow("-1 submits") << -1 << QVariant() << "SubmitMessage"
                                    << "" << msgOk;
        QTest::newRow("3 AccDoc") << 3 << QVariant() << "AccDocRequest"
                                  << ""
                                  << "AccDocRequest 00000042 Ok";
        QTest::newRow("2 movements") << 2 << QVariant(1) << "MessagesRequest"
                                     << "MOV"
                                     << "MessageRequest 00000042 Ok";
        QTest::newRow("2 with PR_5 = 2") << 2 << QVariant(2) << "MessagesRequest"
                                         << "DCL"
                                         << "MessageRequest 00000042 Ok";
        QTest::newRow("2 with PR_5 null") << 2 << QVariant() << "MessagesRequest"
                                          << "DCL"
                                          << "MessageRequest 00000042 Ok";
    }
    void kinds() {
        QFETCH(int, kind);
        QFETCH(QVariant, movements);
        QFETCH(QString, operation);
        QFETCH(QString, reqType);
        QFETCH(QString, logLine);
        Rig rig;
        const QByteArray attachment("<answer>документ 42</answer>");
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            if (r.parts.size() > 1) {
                PortalSimAnswer a = textAnswer(QStringLiteral("Прийнято\nномер 7").toUtf8());
                a.contentType = "text/xml; charset=utf-8";
                return a;
            }
            return PortalSimulator::multipartAnswer(
                "<env/>",
                {{"application/octet-stream", "base64", attachment, "attachment; filename=\"a.xml\""}});
        });
        QueueRow row = waiting(42, kind, cp1251(QStringLiteral("<doc>Привіт, портал</doc>")));
        row.requestKey = QStringLiteral("  MRN-42  ");
        row.movements = movements;
        rig.insert(row);
        rig.start();
        rig.tickAndIdle();

        QCOMPARE(rig.sim.requests().size(), 1);
        const PortalSimRequest& r = rig.sim.requests().first();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join("; ")));
        QCOMPARE(r.operation, operation);
        QCOMPARE(r.element("TIN"), kCurrentTin);
        QCOMPARE(r.element("UserID"), kCurrentUser);
        QCOMPARE(r.element("Password"), kCurrentPassword);
        const bool fileKind = kind != 2 && kind != 3;
        if (fileKind) {
            QCOMPARE(r.parts.size(), 2);
            QCOMPARE(r.parts[1].header("Content-ID"), QByteArray("<NCCD_00000042.xml>"));
            QCOMPARE(r.parts[1].decoded, row.data);
        } else if (kind == 3) {
            QCOMPARE(r.element("MRN"), QStringLiteral("MRN-42"));
        } else {
            QCOMPARE(r.element("ReqType"), reqType);
            QCOMPARE(r.element("ReqMode"), QStringLiteral("ALL"));
            QCOMPARE(r.element("InputValue"), QStringLiteral("MRN-42"));
        }
        if (fileKind)
            QCOMPARE(rig.log, (QStringList{QStringLiteral("OutAllMessages"), logLine}));
        else
            QCOMPARE(rig.log,
                     (QStringList{QStringLiteral("OutAllMessages"), "Text Attachment: <env/>", logLine}));

        const auto stored = rig.row(42);
        QCOMPARE(stored.state, 1);
        QVERIFY(stored.dateOut.toDateTime().isValid());
        QVERIFY(qAbs(stored.dateOut.toDateTime().secsTo(QDateTime::currentDateTime())) < 600);
        QCOMPARE(stored.attempts.toInt(), 0);
        if (fileKind) {
            QCOMPARE(stored.result.toByteArray(), cp1251(QStringLiteral("Прийнято\r\nномер 7\r\n")));
            QVERIFY(stored.attachment.isNull());
        } else {
            QCOMPARE(stored.result.toByteArray(), attachment);
            QCOMPARE(stored.attachment.toInt(), 1);
        }
    }

    // The answer text as MO_RESULT keeps it: windows-1251, every line ended by CR LF.
    void storedAnswerText_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("one line") << "Ok" << QByteArray("Ok\r\n");
        QTest::newRow("ends with LF") << "Ok\n" << QByteArray("Ok\r\n");
        QTest::newRow("ends with CR LF") << "Ok\r\n" << QByteArray("Ok\r\n");
        QTest::newRow("only a break") << "\n" << QByteArray("\r\n");
        QTest::newRow("mixed breaks") << "a\nb\rc\r\nd" << QByteArray("a\r\nb\r\nc\r\nd\r\n");
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << QByteArray("a\r\n\r\nb\r\n");
        QTest::newRow("empty lines kept") << "a\n\n" << QByteArray("a\r\n\r\n");
        QTest::newRow("cyrillic") << QStringLiteral("Прийнято\nномер 7")
                                  << cp1251(QStringLiteral("Прийнято\r\nномер 7\r\n"));
    }
    void storedAnswerText() {
        QFETCH(QString, answer);
        QFETCH(QByteArray, stored);
        QCOMPARE(ExchangeService::storedAnswerText(answer), stored);
    }

    // MO_PR_3 follows each answer; an answer without attachment is stored whole.
    void attachmentFlagPerRow() {
        Rig rig;
        const QByteArray plain("<soapenv:Envelope><plain/></soapenv:Envelope>");
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            if (requestId(r) == 1)
                return PortalSimulator::multipartAnswer("<env/>",
                                                        {{"text/plain", "8bit", "a note", ""},
                                                         {"application/xml", "binary", "A1", ""},
                                                         {"application/xml", "quoted-printable", "A2=", ""}});
            return textAnswer(plain);
        });
        rig.insert(waiting(1, 3));
        rig.insert(waiting(2, 3));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).attachment.toInt(), 1);
        QCOMPARE(rig.row(1).result.toByteArray(), QByteArray("A1A2="));
        QCOMPARE(rig.row(2).attachment.toInt(), 0);
        QCOMPARE(rig.row(2).result.toByteArray(), plain);
        QCOMPARE(rig.linesStartingWith("Text Attachment: "),
                 (QStringList{"Text Attachment: <env/>", "Text Attachment: a note"}));
        QCOMPARE(rig.linesStartingWith("AccDocRequest "),
                 (QStringList{"AccDocRequest 00000001 Ok", "AccDocRequest 00000002 Ok"}));
    }

    void failureCounting_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QVariant>("attempts");
        QTest::addColumn<int>("newState");
        QTest::addColumn<int>("newAttempts");
        QTest::newRow("first failure") << 0 << QVariant(0) << 3 << 1;
        QTest::newRow("null counter") << 0 << QVariant() << 3 << 1;
        QTest::newRow("failed before, retried") << 3 << QVariant(5) << 3 << 6;
        QTest::newRow("99 reaches 100") << 0 << QVariant(99) << 3 << 100;
        QTest::newRow("100 gives up") << 0 << QVariant(100) << 4 << 100;
        QTest::newRow("failed at 100 gives up") << 3 << QVariant(100) << 4 << 100;
        QTest::newRow("beyond the limit") << 0 << QVariant(250) << 4 << 250;
    }
    void failureCounting() {
        QFETCH(int, state);
        QFETCH(QVariant, attempts);
        QFETCH(int, newState);
        QFETCH(int, newAttempts);
        Rig rig;
        rig.sim.setHandler([](const PortalSimRequest&) { return PortalSimulator::soapFault("відмова"); });
        QueueRow row = waiting(42, 0);
        row.state = state;
        row.attempts = attempts;
        rig.insert(row);
        rig.start();
        rig.tickAndIdle();

        QCOMPARE(rig.sim.requests().size(), 2); // the client's one repeat
        const auto stored = rig.row(42);
        QCOMPARE(stored.state, newState);
        QCOMPARE(stored.attempts.toInt(), newAttempts);
        QVERIFY(stored.dateOut.isNull());
        QVERIFY(stored.result.isNull());
        QCOMPARE(rig.log.size(), 2);
        QVERIFY2(rig.log[1].startsWith("Помилка: msg 00000042 Error: "), qPrintable(rig.log[1]));
        QVERIFY2(rig.log[1].contains("Internal Server Error"), qPrintable(rig.log[1]));
        QVERIFY(rig.service().ServV); // failures never stop the service
    }

    // 99 -> 100 -> given up, and a given-up row is never sent again.
    void retryChainToGivenUp() {
        Rig rig;
        bool portalFails = true;
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            return portalFails ? PortalSimulator::soapFault("down") : PortalSimulator::demoAnswer(r, false);
        });
        QueueRow row = waiting(7);
        row.attempts = 99;
        rig.insert(row);
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(7).state, 3);
        QCOMPARE(rig.row(7).attempts.toInt(), 100);
        rig.tickAndIdle();
        QCOMPARE(rig.row(7).state, 4);
        QCOMPARE(rig.row(7).attempts.toInt(), 100);
        QCOMPARE(rig.sim.requests().size(), 4);
        portalFails = false;
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 4);
        QCOMPARE(rig.row(7).state, 4);
    }

    // Failed rows go back to waiting and are sent in DATE_CREATE order among
    // the others; delivered and given-up rows are left alone.
    void retryOrderByDateCreate() {
        Rig rig;
        const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
        struct Row {
            int id, state, secs;
        };
        for (const Row& sp : {Row{1, 0, 30}, Row{2, 3, 10}, Row{3, 0, 20}, Row{4, 1, 0}, Row{5, 4, 5},
                               Row{6, 3, 40}, Row{7, 0, 15}}) {
            QueueRow row = waiting(sp.id);
            row.state = sp.state;
            row.attempts = sp.state == 3 ? 2 : 0;
            row.created = base.addSecs(sp.secs);
            rig.insert(row);
        }
        rig.start();
        rig.tickAndIdle();
        QList<int> order;
        for (const auto& r : rig.sim.requests())
            order << requestId(r);
        QCOMPARE(order, (QList<int>{2, 7, 3, 1, 6}));
        for (int id : {1, 2, 3, 6, 7})
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.row(2).attempts.toInt(), 2); // success leaves the counter
        QVERIFY(rig.row(4).dateOut.isNull());     // untouched
        QCOMPARE(rig.row(5).state, 4);
    }

    void credentials_data() {
        QTest::addColumn<QVariant>("moTin");
        QTest::addColumn<QString>("tin");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("register") << QVariant("12345678") << "12345678"
                                  << "orguser"
                                  << "org pass";
        QTest::newRow("blanks around") << QVariant("  12345678  ") << "12345678"
                                       << "orguser"
                                       << "org pass";
        QTest::newRow("apostrophe") << QVariant("O'Brien") << "O'Brien"
                                    << "obuser"
                                    << "ob'pw";
        QTest::newRow("apostrophe, blanks") << QVariant(" O'Brien ") << "O'Brien"
                                            << "obuser"
                                            << "ob'pw";
        QTest::newRow("not registered") << QVariant("99999999") << "99999999"
                                        << ""
                                        << "";
        QTest::newRow("quote trick") << QVariant("x' OR '1'='1") << "x' OR '1'='1"
                                     << ""
                                     << "";
        QTest::newRow("null: current") << QVariant() << kCurrentTin << kCurrentUser << kCurrentPassword;
        QTest::newRow("blank: current") << QVariant("   ") << kCurrentTin << kCurrentUser << kCurrentPassword;
    }
    void credentials() {
        QFETCH(QVariant, moTin);
        QFETCH(QString, tin);
        QFETCH(QString, user);
        QFETCH(QString, password);
        Rig rig;
        rig.sim.setHandler([](const PortalSimRequest&) { return textAnswer("<ok/>"); });
        ConnectorFixtures::addOrganisation(rig.db(), "12345678", "ТОВ Тест", "  orguser ", " org pass ");
        ConnectorFixtures::addOrganisation(rig.db(), "O'Brien", "O'Brien", "obuser", "ob'pw");
        for (int kind : {1, 3}) {
            QueueRow row = waiting(kind, kind);
            row.tin = moTin;
            rig.insert(row);
        }
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 2);
        for (const auto& r : rig.sim.requests()) {
            QCOMPARE(r.element("TIN"), tin);
            QCOMPARE(r.element("UserID"), user);
            QCOMPARE(r.element("Password"), password);
        }
    }

    // A portal that echoes the password, in an answer or an error text,
    // never gets it into the log; the stored answer is kept as given.
    void passwordNeverLogged() {
        Rig rig;
        const QString secret = QStringLiteral("s3cr&t<pw>");
        SettingKeys::add(rig.store, Key::ZQR_MS_USER_PASS, secret);
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            const QByteArray echo = "raw=" + r.element("Password").toUtf8() + " xml=" + r.envelope;
            if (requestId(r) == 2) {
                PortalSimAnswer a = PortalSimulator::soapFault(QString::fromUtf8(echo));
                a.reason = "Refused " + r.element("Password").toUtf8();
                return a;
            }
            return textAnswer(echo);
        });
        rig.insert(waiting(1, 1));
        rig.insert(waiting(2, 0));
        rig.insert(waiting(3, 3));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 3);
        QCOMPARE(rig.row(3).state, 1);
        QVERIFY(rig.row(1).result.toByteArray().contains(secret.toUtf8()));
        QCOMPARE(rig.linesStartingWith("Msg 00000001 Ok: raw=***").size(), 1);
        QCOMPARE(rig.linesStartingWith("Помилка: msg 00000002").size(), 1);
        QCOMPARE(rig.linesStartingWith("Response: ").size(), 1);
        for (const QString& line : rig.log) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
            QVERIFY2(!line.contains("s3cr&amp;t"), qPrintable(line));
        }
    }

    // Portals that misbehave fail the row; the service keeps running and the
    // next pass delivers once the portal is back.
    void misbehavingPortal_data() {
        QTest::addColumn<int>("behaviour"); // PortalSimAnswer::Kind, or -1: nobody listens
        QTest::newRow("garbage") << int(PortalSimAnswer::Kind::Garbage);
        QTest::newRow("truncated") << int(PortalSimAnswer::Kind::Truncated);
        QTest::newRow("reset") << int(PortalSimAnswer::Kind::Reset);
        QTest::newRow("hangs") << int(PortalSimAnswer::Kind::Hang);
        QTest::newRow("unreachable") << -1;
    }
    void misbehavingPortal() {
        QFETCH(int, behaviour);
        Rig rig;
        rig.runtime->portal().setRequestTimeout(400);
        const QString goodAddress = rig.sim.serviceAddress();
        if (behaviour < 0)
            SettingKeys::add(rig.store, Key::ZQC_SRV_ADR,
                             QStringLiteral("http://127.0.0.1:%1/axis/services").arg(closedPort()));
        bool bad = true;
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (bad) a.kind = PortalSimAnswer::Kind(behaviour);
            return a;
        });
        rig.insert(waiting(1));
        rig.insert(waiting(2, 3));
        rig.start();
        QSignalSpy finished(&rig.service(), &ExchangeService::passFinished);
        rig.tickAndIdle();
        QCOMPARE(finished.count(), 1);
        QVERIFY(rig.service().ServV);
        QVERIFY(!rig.service().isMailAuto);
        for (int id : {1, 2}) {
            QCOMPARE(rig.row(id).state, 3);
            QCOMPARE(rig.row(id).attempts.toInt(), 1);
        }
        QCOMPARE(rig.linesStartingWith("Помилка: msg ").size(), 2);

        bad = false;
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, goodAddress);
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 1);
    }

    // Stopping during a pass stops the timer; the pass finishes its rows.
    void stopDuringPass() {
        Rig rig;
        for (int id = 1; id <= 3; ++id)
            rig.insert(waiting(id));
        rig.start();
        ExchangeService& s = rig.service();
        connect(&rig.sim, &PortalSimulator::requestReceived, this, [&s] { s.ServisStopClick(); });
        rig.tickAndIdle();
        QVERIFY(!s.ServV);
        QVERIFY(!s.MailTimer.isActive());
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.log.count("Сервіс зупинено"), 1);
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 3);
    }

    // The shutdown path: the row in flight is written, then the pass ends.
    void abortAfterRowInFlight() {
        Rig rig;
        for (int id = 1; id <= 3; ++id)
            rig.insert(waiting(id));
        rig.start();
        ExchangeService& s = rig.service();
        connect(&rig.sim, &PortalSimulator::requestReceived, this, [&s] { s.requestAbort(); });
        QSignalSpy finished(&s, &ExchangeService::passFinished);
        rig.tickAndIdle();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 0);
        QCOMPARE(rig.row(3).state, 0);
        QCOMPARE(rig.sim.requests().size(), 1);
    }

    // The connection broken under the service is opened again by the next
    // pass; when the server cannot be reached the service stops.
    void databaseConnectionLost() {
        Rig rig;
        rig.insert(waiting(1));
        rig.start();
        rig.tickAndIdle(); // the pass leaves its read transaction open
        QCOMPARE(rig.row(1).state, 1);
        rig.insert(waiting(2));

        killOtherAttachments(rig.env);
        rig.log.clear();
        rig.tickAndIdle();
        QCOMPARE(rig.row(2).state, 1);
        QVERIFY(rig.service().ServV);
        QCOMPARE(rig.log.first(), QStringLiteral("OutAllMessages"));

        // Now the server "goes away": the attachment dies and the address
        // leads to a closed port.
        rig.insert(waiting(3));
        killOtherAttachments(rig.env);
        const QString realName = rig.db().databaseName();
        rig.db().setDatabaseName(QStringLiteral("127.0.0.1/%1:%2").arg(closedPort()).arg(rig.env.filePath()));
        QSignalSpy changed(&rig.service(), &ExchangeService::serviceStateChanged);
        rig.log.clear();
        rig.tickAndIdle();
        QCOMPARE(rig.log.size(), 2);
        QVERIFY2(rig.log[0].startsWith("Помилка БД: ") && rig.log[0].size() > 12, qPrintable(rig.log[0]));
        QCOMPARE(rig.log[1], QStringLiteral("Сервіс зупинено"));
        QVERIFY(!rig.service().ServV);
        QVERIFY(!rig.service().MailTimer.isActive());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);

        // Back again: a restarted service delivers the row.
        rig.db().setDatabaseName(realName);
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(3).state, 1);
        QCOMPARE(rig.sim.requests().size(), 3);
    }

    // An embedded database that is not open is opened by the pass.
    void opensClosedDatabase() {
        Rig rig(FbTestEnv::Embedded);
        rig.insert(waiting(1, 0));
        rig.db().close();
        rig.start();
        rig.tickAndIdle();
        QVERIFY(rig.db().connected());
        QCOMPARE(rig.row(1).state, 1);
    }

    // A process killed in the middle of a pass leaves every row in a
    // consistent state, and only the row in flight is sent again.
    void killedMidPass() {
        Rig rig;
        constexpr int rows = 12;
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        for (int id = 1; id <= rows; ++id) {
            QueueRow row = waiting(id, id % 3 == 0 ? 0 : 1);
            row.created = base.addSecs(id);
            rig.insert(row);
        }
        // Every fourth row fails (quickly); the others are answered slowly.
        rig.sim.setHandler([](const PortalSimRequest& r) {
            if (requestId(r) % 4 == 0) return PortalSimulator::soapFault("no");
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            a.delayMs = 150;
            return a;
        });
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--pass-child"), rig.env.connectionString(), rig.sim.serviceAddress()});
        // Killed while row 7 is in flight (row 4 was sent twice: the
        // client's repeat), before its answer comes.
        connect(&rig.sim, &PortalSimulator::requestReceived, this, [&] {
            if (rig.sim.requests().size() == 8) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        });
        QVERIFY(child.waitForStarted(10000));
        // The simulator lives in this process: wait with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const int inFlight = requestId(rig.sim.requests().last());
        QCOMPARE(inFlight, 7);

        QMap<int, int> sentBefore;
        for (const auto& r : rig.sim.requests())
            ++sentBefore[requestId(r)];
        for (int id = 1; id <= rows; ++id)
            checkConsistent(rig.row(id), id);
        for (int id = 1; id < inFlight; ++id)
            QCOMPARE(rig.row(id).state, id % 4 == 0 ? 3 : 1);
        for (int id = inFlight; id <= rows; ++id)
            QCOMPARE(rig.row(id).state, 0);

        // A new pass completes the queue; only the row in flight is sent twice.
        rig.sim.clearRequests();
        rig.sim.setHandler([](const PortalSimRequest& r) { return PortalSimulator::demoAnswer(r, false); });
        rig.start();
        rig.tickAndIdle();
        QMap<int, int> sentAfter;
        for (const auto& r : rig.sim.requests())
            ++sentAfter[requestId(r)];
        for (int id = 1; id <= rows; ++id) {
            QCOMPARE(rig.row(id).state, 1);
            const bool failedBefore = id % 4 == 0 && id < inFlight;
            if (id == inFlight || failedBefore)
                QCOMPARE(sentAfter.value(id), 1);
            else
                QCOMPARE(sentAfter.value(id) + sentBefore.value(id), 1);
        }
    }

private:
    static void killOtherAttachments(FbTestEnv& env) {
        FbDatabase admin;
        admin.setDatabaseName(env.connectionString());
        admin.setParams(FbTestEnv::sysdbaParams());
        admin.open();
        {
            FbTransaction tr(admin, FbTransaction::ReadWrite);
            tr.start();
            FbQuery q(tr);
            q.exec(
                QStringLiteral("delete from mon$attachments where mon$attachment_id <> current_connection"));
            tr.commit();
        }
        admin.close();
    }

    static void checkConsistent(const ConnectorFixtures::StoredRow& r, int id) {
        QVERIFY2(r.found, qPrintable(QString::number(id)));
        switch (r.state) {
        case 0:
            QVERIFY(r.dateOut.isNull() && r.result.isNull());
            QCOMPARE(r.attempts.toInt(), 0);
            break;
        case 1:
            QVERIFY(!r.dateOut.isNull() && !r.result.isNull());
            break;
        case 3:
        case 4:
            QVERIFY(r.dateOut.isNull() && r.result.isNull());
            QVERIFY(r.attempts.toInt() >= 1);
            break;
        default:
            QFAIL(qPrintable(QStringLiteral("row %1 in state %2").arg(id).arg(r.state)));
        }
    }
};

// The child of killedMidPass: one pass over the given database, as the
// program runs it, until it is killed.
static int runPassChild(const QStringList& args) {
    FbDatabase db;
    db.setDatabaseName(args.value(2));
    db.setParams(FbTestEnv::sysdbaParams());
    TSystemDescription store;
    SettingKeys::add(store, Key::ZQC_SRV_ADR, args.value(3));
    SettingKeys::add(store, Key::ZQR_MS_CODE, kCurrentTin);
    SettingKeys::add(store, Key::ZQR_MS_USER, kCurrentUser);
    SettingKeys::add(store, Key::ZQR_MS_USER_PASS, kCurrentPassword);
    ExchangeRuntime runtime(
        db, store, [](const QString&) {}, [](const QString&) {});
    if (!runtime.service().ServisStartClick()) return 3;
    runtime.service().MailTimerTimer();
    runtime.service().AppIdle(false, false);
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--pass-child")) return runPassChild(app.arguments());
    TestExchangeService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exchange_service.moc"
