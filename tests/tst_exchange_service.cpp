// The exchange service against a real Firebird database and a real HTTP
// portal stand-in: start rules, the timer and idle hand-off, the pass over
// the queue with its state transitions, the credential choice, the log
// lines, the database-down path and a process killed in the middle of a pass.

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/DeliveryAttempts.h"
#include "portal/ExchangeRuntime.h"
#include "portalsim/PortalSimulator.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/LoopbackPort.h"
#include "support/PageDamage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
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

// One exchange as the program runs it, over a fresh connector database at
// schema 1.002 with the portal simulator as service address.
struct Rig {
    // `upTo` > 0: the schema of that older version (see bringUpToDate).
    explicit Rig(FbTestEnv::Kind kind = FbTestEnv::Server, int upTo = 0) : env(kind, FbTestEnv::WithSchema) {
        ConnectorFixtures::bringUpToDate(env.db(), upTo);
        if (!sim.listen()) throw std::runtime_error("simulator cannot listen");
        SettingKeys::add(store, Key::ZQC_SRV_ADR, sim.serviceAddress());
        SettingKeys::add(store, Key::ZQR_MS_CODE, kCurrentTin);
        SettingKeys::add(store, Key::ZQR_MS_USER, kCurrentUser);
        SettingKeys::add(store, Key::ZQR_MS_USER_PASS, kCurrentPassword);
        runtime = std::make_unique<ExchangeRuntime>(
            env.db(), store,
            [this](LogSeverity severity, const QString& line, const LogFields& fields) {
                log << line;
                entries << LogEntry{severity, line, fields, {}};
            },
            [this](const QString& html) { warnings << html; });
        runtime->portal().setRequestTimeout(3000);
        runtime->service().setClock([this] { return clockMs; });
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
        entries.clear();
    }
    void insert(const QueueRow& row) { ConnectorFixtures::insertRow(env.db(), row); }
    ConnectorFixtures::StoredRow row(int id) { return ConnectorFixtures::readRow(env.db(), id); }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& l : log)
            if (l.startsWith(prefix)) out << l;
        return out;
    }

    // The service's clock: tests move it by hand.
    qint64 clockMs = 1000000;
    FbTestEnv env;
    PortalSimulator sim;
    TSystemDescription store;
    QStringList log;
    QList<LogEntry> entries; // the same lines with their severity and fields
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

namespace {
// Another connection holding rows (an uncommitted update of the rows
// `where` names) until release().
struct RowHolder {
    RowHolder(Rig& rig, const QString& where) : transaction(db, FbTransaction::ReadWrite) {
        db.setDatabaseName(rig.env.connectionString());
        db.setParams(FbTestEnv::sysdbaParams());
        db.open();
        transaction.start();
        FbQuery hold(transaction);
        hold.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_PR_3 = 0 WHERE ") + where);
    }
    void release() { transaction.rollback(); }
    FbDatabase db;
    FbTransaction transaction;
};

// A trigger refuses to mark row 2 delivered: `times` times (counted in a
// sequence, which a rollback does not undo), or always when negative.
void refuseDeliveredStateOfRow2(Rig& rig, int times) {
    FbTransaction tr(rig.db(), FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.exec(QStringLiteral("CREATE EXCEPTION E_TEST_REFUSE 'refused by a trigger'"));
    q.exec(QStringLiteral("CREATE SEQUENCE G_TEST_REFUSALS"));
    tr.commit();
    tr.start();
    const QString limit =
        times < 0 ? QStringLiteral("0 = 0") : QStringLiteral("GEN_ID(G_TEST_REFUSALS, 1) <= %1").arg(times);
    q.exec(QStringLiteral("CREATE TRIGGER T_TEST_REFUSE FOR ZQC_IO_OUT BEFORE UPDATE AS BEGIN "
                          "IF (NEW.MO_ID = 2 AND NEW.MO_OUT_STAT = 1) THEN "
                          "IF (%1) THEN EXCEPTION E_TEST_REFUSE; END")
               .arg(limit));
    tr.commit();
}

// Rows 1, 2 and 3 waiting, queued in that order ten minutes ago.
void queueThreeRows(Rig& rig) {
    const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
    for (int id = 1; id <= 3; ++id) {
        QueueRow row = waiting(id);
        row.created = base.addSecs(id);
        rig.insert(row);
    }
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
        // The portal's answer stays within its line: its break is escaped.
        const QString msgOk = QStringLiteral("Msg 00000042 Ok: Прийнято\\nномер 7");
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

    // Messages of every size reach the portal byte for byte, each under its
    // own id and login, whether the body is made on the side while the
    // message before is sent or in hand; a row held by another connection
    // is skipped (its body, made meanwhile, is dropped) and goes on the
    // next pass.
    void largeMessages_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("100 bytes") << 100;
        QTest::newRow("just below the side build") << 2 * 1024 - 1;
        QTest::newRow("at the side build") << 2 * 1024;
        QTest::newRow("3 MB") << 3 * 1024 * 1024;
    }
    void largeMessages() {
        QFETCH(int, size);
        Rig rig;
        rig.sim.setHandler([](const PortalSimRequest&) { return textAnswer("<ok/>"); });
        ConnectorFixtures::addOrganisation(rig.db(), "12345678", "ТОВ Тест", "orguser", "org pass");
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        QList<QByteArray> data;
        for (int id = 1; id <= 4; ++id) {
            // Bytes of every value, a different run for each message.
            QByteArray bytes(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                bytes[i] = char((i * 7 + id * 13 + i / 251) & 0xFF);
            data << bytes;
            QueueRow row = waiting(id, 1, bytes);
            row.created = base.addSecs(id);
            if (id % 2 == 0) row.tin = QStringLiteral("12345678");
            rig.insert(row);
        }
        RowHolder holder(rig, QStringLiteral("MO_ID = 3"));

        rig.start();
        rig.tickAndIdle();
        holder.release();
        rig.tickAndIdle();
        const QList<PortalSimRequest> requests = rig.sim.requests();
        QCOMPARE(requests.size(), 4);
        QList<int> order;
        for (const PortalSimRequest& r : requests) {
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join("; ")));
            const int id = requestId(r);
            order << id;
            QCOMPARE(r.parts.size(), 2);
            QVERIFY2(r.parts[1].decoded == data[id - 1], qPrintable(QStringLiteral("message %1").arg(id)));
            QCOMPARE(r.element("UserID"), id % 2 == 0 ? QStringLiteral("orguser") : kCurrentUser);
        }
        QCOMPARE(order, (QList<int>{1, 2, 4, 3}));
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(rig.row(id).state, 1);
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

    // The answer's bytes as MO_RESULT keeps them, whatever charset the
    // portal names: plain ASCII in a charset that keeps it goes without a
    // decoder, and comes out as the decoded text would.
    void storedAnswerBytes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text"); // what the charset makes of the body
        const QByteArray ascii = "<r>\nok\r\nline\r\r\n</r>";
        QTest::newRow("ASCII, no charset") << ascii << QByteArray() << QString::fromLatin1(ascii);
        QTest::newRow("ASCII, UTF-8") << ascii << QByteArray(" UTF-8 ") << QString::fromLatin1(ascii);
        QTest::newRow("ASCII, unknown charset")
            << ascii << QByteArray("x-none") << QString::fromLatin1(ascii);
        QTest::newRow("ASCII, windows-1251")
            << ascii << QByteArray("windows-1251") << QString::fromLatin1(ascii);
        QTest::newRow("ASCII ending with CR")
            << QByteArray("a\rb\r") << QByteArray("utf-8") << QStringLiteral("a\rb\r");
        QTest::newRow("empty") << QByteArray() << QByteArray("utf-8") << QString();
        QTest::newRow("ASCII bytes, UTF-16")
            << QByteArray("ok\n!") << QByteArray("UTF-16LE")
            << QString(QStringDecoder("UTF-16LE").decode(QByteArray("ok\n!")));
        const QString cyrillic = QStringLiteral("Прийнято\nномер 7");
        QTest::newRow("Cyrillic, UTF-8") << cyrillic.toUtf8() << QByteArray("utf-8") << cyrillic;
        QTest::newRow("Cyrillic, windows-1251") << cp1251(cyrillic) << QByteArray("windows-1251") << cyrillic;
        QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBFok") << QByteArray()
                                  << QString::fromUtf8("\xEF\xBB\xBFok");
    }
    void storedAnswerBytes() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QCOMPARE(ExchangeService::storedAnswerBytes(body, charset), ExchangeService::storedAnswerText(text));
    }

    // Every character of the basic plane is stored as the system's own
    // windows-1251 converter stores it, those the code page lacks included,
    // alone and amid text the code page holds.
    void storedAnswerTextEveryCharacter() {
        QStringEncoder reference("windows-1251");
        QVERIFY(reference.isValid());
        int mismatches = 0;
        for (char32_t u = 0x20; u <= 0xFFFD && mismatches < 5; ++u) {
            if (QChar::isSurrogate(u) || u == '\r' || u == '\n') continue;
            const QString text = QStringLiteral("Дія ") + QChar(char16_t(u)) + QStringLiteral(" ok");
            const QByteArray expected = reference.encode(text) + "\r\n";
            if (ExchangeService::storedAnswerText(text) != expected) {
                qWarning("U+%04X stored differently", unsigned(u));
                ++mismatches;
            }
        }
        QCOMPARE(mismatches, 0);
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
        // the queue page can show what the portal said (MO_RESULT stays empty)
        QCOMPARE(rig.service().lastFailure(42), rig.log[1].mid(rig.log[1].indexOf(" Error: ") + 8));
        // the portal's own word beside the HTTP error
        QVERIFY2(rig.log[1].endsWith(QStringLiteral("Відповідь порталу: відмова")), qPrintable(rig.log[1]));
        QVERIFY(rig.service().ServV); // failures never stop the service

        // A charged attempt is a warning, the one that gives up an error;
        // the line carries the message's fields, and the attempt is kept
        // with the message.
        const bool refused = newState == 4;
        QCOMPARE(int(rig.entries[1].severity), int(refused ? LogSeverity::Error : LogSeverity::Warning));
        QCOMPARE(rig.entries[1].fields.messageId, 42);
        QCOMPARE(rig.entries[1].fields.outcome,
                 refused ? QStringLiteral("refused") : QStringLiteral("failed"));
        QCOMPARE(int(rig.entries[0].severity), int(LogSeverity::Info));
        const QList<DeliveryAttempts::Attempt> kept = DeliveryAttempts::ofMessage(rig.db(), 42);
        QCOMPARE(kept.size(), qsizetype(1));
        QCOMPARE(int(kept[0].outcome),
                 int(refused ? DeliveryAttempts::Outcome::Refused : DeliveryAttempts::Outcome::Failed));
        QCOMPARE(kept[0].httpStatus, 500);
        QVERIFY2(kept[0].text.endsWith(QStringLiteral("Відповідь порталу: відмова")),
                 qPrintable(kept[0].text));
    }

    // A delivery writes no attempt and is information; a failure's text is
    // kept without the portal password and bounded; the database keeps an
    // abandoned-free record per failed attempt, newest first.
    void attemptsKeptWithTheirMessage() {
        Rig rig;
        QString echoed;
        rig.sim.setHandler([&echoed](const PortalSimRequest& r) {
            if (requestId(r) == 1) return PortalSimulator::demoAnswer(r, false);
            echoed = r.element(QStringLiteral("Password"));
            return PortalSimulator::soapFault(QStringLiteral("пароль ") + echoed + QLatin1Char(' ') +
                                              QString(10000, QLatin1Char('x')));
        });
        rig.insert(waiting(1));
        rig.insert(waiting(2));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 3);
        QVERIFY(DeliveryAttempts::ofMessage(rig.db(), 1).isEmpty());
        const QList<DeliveryAttempts::Attempt> kept = DeliveryAttempts::ofMessage(rig.db(), 2);
        QCOMPARE(kept.size(), qsizetype(1));
        QVERIFY(!echoed.trimmed().isEmpty());
        QVERIFY2(!kept[0].text.contains(echoed.trimmed()), qPrintable(kept[0].text.left(200)));
        QVERIFY(kept[0].text.contains(QStringLiteral("пароль ***")));
        QVERIFY(kept[0].text.size() <= DeliveryAttempts::TextLimit);
        for (const LogEntry& e : std::as_const(rig.entries))
            if (e.text.startsWith(QStringLiteral("Msg 00000001 Ok"))) {
                QCOMPARE(int(e.severity), int(LogSeverity::Info));
                QCOMPARE(e.fields.outcome, QStringLiteral("delivered"));
                QCOMPARE(e.fields.messageId, 1);
            }
        // A normal pass has no line above information but the failure.
        for (const LogEntry& e : std::as_const(rig.entries))
            QVERIFY2(e.severity == LogSeverity::Info || e.fields.messageId == 2, qPrintable(e.text));
    }

    // A database before 1.003 still delivers and charges; that attempts are
    // not kept is said once, as a warning.
    void olderSchemaKeepsNoAttempts() {
        Rig rig(FbTestEnv::Server, 2);
        rig.sim.setHandler([](const PortalSimRequest&) { return PortalSimulator::soapFault("відмова"); });
        rig.insert(waiting(1));
        rig.insert(waiting(2));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 3);
        QCOMPARE(rig.row(2).state, 3);
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Невдалі спроби доставки не записуються")).size(), 1);
        QVERIFY(!DeliveryAttempts::available(rig.db()));
        QVERIFY(DeliveryAttempts::ofMessage(rig.db(), 1).isEmpty());
    }

    // Attempts older than the keep time go in batches, one per pass while
    // more are left, then at most once an hour; newer ones stay.
    void oldAttemptsRemovedInBatches() {
        Rig rig;
        const QDateTime old =
            QDateTime::currentDateTimeUtc().addDays(-DeliveryAttempts::Recorder::DefaultKeepDays - 1);
        {
            FbTransaction tr(rig.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.prepare(
                QStringLiteral("INSERT INTO ZQC_IO_ATTEMPT (AT_ID, MO_ID, AT_TIME, AT_OUTCOME, AT_TEXT) "
                               "VALUES (GEN_ID(GEN_ZQC_IO_ATTEMPT, 1), ?, ?, 1, 'x')"));
            for (int i = 0; i < DeliveryAttempts::Recorder::PruneBatch + 50; ++i) {
                q.bind(0, 7);
                q.bind(1, QDateTime(old.date(), old.time()));
                q.execute();
            }
            tr.commit();
        }
        ConnectorFixtures::addAttempt(rig.db(), 7, QDateTime::currentDateTimeUtc().addDays(-1), 1, 0,
                                      QStringLiteral("recent"));
        auto count = [&rig] { return DeliveryAttempts::ofMessage(rig.db(), 7, 1000).size(); };
        QCOMPARE(count(), qsizetype(DeliveryAttempts::Recorder::PruneBatch + 51));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(count(), qsizetype(51));
        rig.tickAndIdle();
        QCOMPARE(count(), qsizetype(1));
        QCOMPARE(DeliveryAttempts::ofMessage(rig.db(), 7).first().text, QStringLiteral("recent"));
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

    // Portal settings that cannot be right are a configuration error: no
    // request goes out, no row is charged, and one short line says why (not
    // one per pass) until the settings are put right.
    void settingsThatCannotBeRight_data() {
        QTest::addColumn<QString>("address"); // empty: the simulator's
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("line");
        QTest::newRow("address without scheme") << "127.0.0.1/axis/services"
                                                << ""
                                                << "Адреса сервісу порталу не є адресою http:// або https://";
        QTest::newRow("address of another scheme")
            << "ftp://127.0.0.1/axis/services"
            << ""
            << "Адреса сервісу порталу не є адресою http:// або https://";
        QTest::newRow("10 MB address")
            << QStringLiteral("http://127.0.0.1/") + QString(10 * 1024 * 1024, QLatin1Char('a')) << ""
            << "Адреса сервісу порталу задовга (10485777 символів, найбільше 4096)";
        QTest::newRow("proxy as a URL") << ""
                                        << "http://127.0.0.1:3128"
                                        << "Проксі-сервер має бути задано як хост або хост:порт";
        QTest::newRow("proxy with a path") << ""
                                           << "127.0.0.1/proxy"
                                           << "Проксі-сервер має бути задано як хост або хост:порт";
        QTest::newRow("proxy port out of range") << ""
                                                 << "127.0.0.1:70000"
                                                 << "Проксі-сервер має бути задано як хост або хост:порт";
    }
    void settingsThatCannotBeRight() {
        QFETCH(QString, address);
        QFETCH(QString, proxy);
        QFETCH(QString, line);
        Rig rig;
        rig.insert(waiting(1));
        if (!address.isEmpty()) SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, address);
        SettingKeys::add(rig.store, Key::ZQC_ProxyServ, proxy);
        rig.start();
        for (int pass = 0; pass < 3; ++pass) {
            rig.tickAndIdle();
            rig.clockMs += ExchangeService::MaxBackoffMs;
        }
        QCOMPARE(rig.sim.requests().size(), 0);
        QCOMPARE(rig.row(1).state, 0);
        QCOMPARE(rig.row(1).attempts.toInt(), 0);
        const QStringList said = rig.linesStartingWith(QStringLiteral("Помилка налаштувань: "));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(line), qPrintable(said.first()));
        for (const QString& l : std::as_const(rig.log))
            QVERIFY2(l.size() < 400, qPrintable(l.left(400)));

        // Put right: the next pass sends.
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, rig.sim.serviceAddress());
        SettingKeys::add(rig.store, Key::ZQC_ProxyServ, QString());
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 1);
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Налаштування порталу виправлено")).size(), 1);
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

    // Settings changed while the service runs apply from the next message
    // on: the login of rows without an organisation and the portal's address.
    void changedSettingsApplyToTheNextMessage() {
        Rig rig;
        PortalSimulator moved;
        QVERIFY(moved.listen());
        for (PortalSimulator* sim : {&rig.sim, &moved})
            sim->setHandler([](const PortalSimRequest&) { return textAnswer("<ok/>"); });
        rig.insert(waiting(1));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 1);
        QCOMPARE(rig.sim.requests()[0].element("UserID"), kCurrentUser);

        SettingKeys::add(rig.store, Key::ZQR_MS_USER, QStringLiteral("newuser"));
        SettingKeys::add(rig.store, Key::ZQR_MS_USER_PASS, QStringLiteral("new pass"));
        rig.insert(waiting(2));
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 2);
        QCOMPARE(rig.sim.requests()[1].element("UserID"), QStringLiteral("newuser"));
        QCOMPARE(rig.sim.requests()[1].element("Password"), QStringLiteral("new pass"));

        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, moved.serviceAddress());
        rig.insert(waiting(3));
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 2);
        QCOMPARE(moved.requests().size(), 1);
        QCOMPARE(requestId(moved.requests()[0]), 3);
        QCOMPARE(rig.row(3).state, 1);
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
        QTest::addColumn<bool>("outage");   // no HTTP answer at all
        QTest::newRow("garbage") << int(PortalSimAnswer::Kind::Garbage) << false;
        QTest::newRow("truncated") << int(PortalSimAnswer::Kind::Truncated) << false;
        QTest::newRow("reset") << int(PortalSimAnswer::Kind::Reset) << true;
        QTest::newRow("closed") << int(PortalSimAnswer::Kind::Close) << true;
        QTest::newRow("hangs") << int(PortalSimAnswer::Kind::Hang) << true;
        QTest::newRow("unreachable") << -1 << true;
    }
    void misbehavingPortal() {
        QFETCH(int, behaviour);
        QFETCH(bool, outage);
        Rig rig;
        rig.runtime->portal().setRequestTimeout(400);
        const QString goodAddress = rig.sim.serviceAddress();
        if (behaviour < 0)
            SettingKeys::add(rig.store, Key::ZQC_SRV_ADR,
                             QStringLiteral("http://127.0.0.1:%1/axis/services").arg(closedLoopbackPort()));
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
        // An answer that is an error is the message's fault: charged. An
        // outage charges the message in flight nothing and skips the rest
        // of the pass.
        QCOMPARE(rig.row(1).state, outage ? 0 : 3);
        QCOMPARE(rig.row(1).attempts.toInt(), outage ? 0 : 1);
        QCOMPARE(rig.row(2).state, outage ? 0 : 3);
        QCOMPARE(rig.row(2).attempts.toInt(), outage ? 0 : 1);
        QCOMPARE(rig.linesStartingWith("Помилка: msg ").size(), outage ? 1 : 2);
        if (outage)
            QVERIFY2(rig.linesStartingWith("Помилка: msg 00000001 Error: ")
                         .value(0)
                         .endsWith(QStringLiteral(" (спробу не зараховано)")),
                     qPrintable(rig.log.join(QLatin1Char('\n'))));
        QCOMPARE(rig.log.count(QStringLiteral("Портал недоступний, наступна спроба через 10 с")),
                 outage ? 1 : 0);
        QCOMPARE(rig.service().backingOff(), outage);

        bad = false;
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, goodAddress);
        rig.clockMs += ExchangeService::FirstBackoffMs;
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 1);
        QCOMPARE(rig.log.count(QStringLiteral("Портал знову відповідає")), outage ? 1 : 0);
        QVERIFY(!rig.service().backingOff());
    }

    // A long outage: one row tried per pass at 10, 20, 40 ... 300 s
    // intervals, none of them counted beyond the first failure, and
    // delivery of everything once the portal answers.
    void outageBackoffSchedule() {
        Rig rig;
        rig.runtime->portal().setRequestTimeout(400);
        const QString goodAddress = rig.sim.serviceAddress();
        const quint16 deadPort = closedLoopbackPort();
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR,
                         QStringLiteral("http://127.0.0.1:%1/axis/services").arg(deadPort));
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        for (int id = 1; id <= 3; ++id) {
            QueueRow row = waiting(id);
            row.created = base.addSecs(id);
            rig.insert(row);
        }
        rig.start();
        QSignalSpy finished(&rig.service(), &ExchangeService::passFinished);
        const qint64 t0 = rig.clockMs;
        QList<qint64> passAt;
        // 20 minutes of ticks every 5 s.
        for (qint64 t = 0; t <= 1200000; t += 5000) {
            rig.clockMs = t0 + t;
            const int before = finished.count();
            rig.tickAndIdle();
            if (finished.count() > before) passAt << t / 1000;
        }
        const QList<qint64> expected{0, 10, 30, 70, 150, 310, 610, 910};
        QCOMPARE(passAt, expected);
        // Each new delay is said once.
        QStringList delays;
        for (int seconds : {10, 20, 40, 80, 160, 300})
            delays << QStringLiteral("Портал недоступний, наступна спроба через %1 с").arg(seconds);
        QCOMPARE(rig.linesStartingWith("Портал недоступний"), delays);
        QCOMPARE(rig.linesStartingWith("Помилка: msg ").size(), 1);
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(rig.row(id).attempts.toInt(), 0);
        QCOMPARE(rig.service().backoffMs(), ExchangeService::MaxBackoffMs);

        // The portal is back: the next due pass delivers everything.
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, goodAddress);
        rig.clockMs = t0 + 1210000;
        rig.tickAndIdle();
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.sim.requests().size(), 3);
        QCOMPARE(rig.log.count(QStringLiteral("Портал знову відповідає")), 1);
    }

    // The portal says "not now" to everything (a maintenance window behind
    // its gateway, or a limit of requests) for ten minutes: that is the
    // portal's state. No attempt is charged, no message is refused, the
    // passes back off (or wait what Retry-After asks for, at most 5 min),
    // a handful of requests go, and everything is delivered at the first
    // pass after the portal answers again.
    void portalSaysNotNow_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter"); // "date+N": an HTTP date N s ahead
        QTest::addColumn<QList<qint64>>("passAt");  // seconds from the first pass
        QTest::addColumn<int>("requestsPerPass");   // the send, and the probe unless 429
        const QList<qint64> doubling{0, 10, 30, 70, 150, 310};
        QTest::newRow("502") << 502 << QByteArray() << doubling << 2;
        QTest::newRow("503") << 503 << QByteArray() << doubling << 2;
        QTest::newRow("504") << 504 << QByteArray() << doubling << 2;
        QTest::newRow("429") << 429 << QByteArray() << doubling << 1;
        QTest::newRow("503, Retry-After 120")
            << 503 << QByteArray("120") << QList<qint64>{0, 120, 240, 360, 480} << 2;
        QTest::newRow("429, Retry-After 45")
            << 429 << QByteArray("45")
            << QList<qint64>{0, 45, 90, 135, 180, 225, 270, 315, 360, 405, 450, 495, 540, 585} << 1;
        QTest::newRow("503, Retry-After a day: 5 min")
            << 503 << QByteArray("86400") << QList<qint64>{0, 300} << 2;
        QTest::newRow("429, Retry-After as a date")
            << 429 << QByteArray("date+60") << QList<qint64>{0, 60, 120, 180, 240, 300, 360, 420, 480, 540}
            << 1;
        QTest::newRow("503, Retry-After unreadable") << 503 << QByteArray("soon") << doubling << 2;
    }
    void portalSaysNotNow() {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QList<qint64>, passAt);
        QFETCH(int, requestsPerPass);
        Rig rig;
        bool down = true;
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            if (!down) return PortalSimulator::demoAnswer(r, false);
            PortalSimAnswer a;
            a.status = status;
            a.reason = "Not Now";
            a.contentType = "text/html";
            a.body = "<html>maintenance</html>";
            if (retryAfter.startsWith("date+"))
                a.extraHeaders.append(
                    {"Retry-After",
                     QLocale::c()
                             .toString(QDateTime::currentDateTimeUtc().addSecs(retryAfter.mid(5).toInt()),
                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                             .toLatin1() +
                         " GMT"});
            else if (!retryAfter.isEmpty())
                a.extraHeaders.append({"Retry-After", retryAfter});
            return a;
        });
        queueThreeRows(rig);
        rig.start();
        QSignalSpy finished(&rig.service(), &ExchangeService::passFinished);
        const qint64 t0 = rig.clockMs;
        QList<qint64> passes;
        // Ten minutes of ticks every 5 s.
        for (qint64 t = 0; t < 600000; t += 5000) {
            rig.clockMs = t0 + t;
            const int before = finished.count();
            rig.tickAndIdle();
            if (finished.count() > before) passes << t / 1000;
        }
        QCOMPARE(passes, passAt);
        QCOMPARE(rig.sim.requests().size(), passAt.size() * requestsPerPass);
        for (int id = 1; id <= 3; ++id) {
            QCOMPARE(rig.row(id).state, 0);
            QCOMPARE(rig.row(id).attempts.toInt(), 0);
        }
        QCOMPARE(rig.service().totals().attemptsCharged, 0);
        // The failure is said once, with the message it met, and each new
        // delay once.
        QCOMPARE(rig.linesStartingWith("Помилка: msg ").size(), 1);
        QVERIFY2(rig.linesStartingWith("Помилка: msg 00000001 Error: ")
                     .value(0)
                     .contains(QStringLiteral(" %1 Not Now").arg(status)),
                 qPrintable(rig.log.join(QLatin1Char('\n'))));
        QVERIFY(!rig.linesStartingWith("Портал недоступний, наступна спроба через").isEmpty());
        QVERIFY(rig.service().portalDown());

        // The portal is back: the first due pass delivers everything.
        down = false;
        rig.sim.clearRequests();
        rig.clockMs = t0 + 600000 + ExchangeService::MaxBackoffMs;
        rig.tickAndIdle();
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.sim.requests().size(), 3);
        QCOMPARE(rig.log.count(QStringLiteral("Портал знову відповідає")), 1);
        QVERIFY(!rig.service().backingOff());
    }

    // The wait after an outage counts from the failure, not from the start
    // of the pass: a send that took long to fail is not tried again at once.
    void backoffCountsFromTheFailure() {
        Rig rig;
        rig.runtime->portal().setRequestTimeout(400);
        bool down = true;
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (down) {
                a.kind = PortalSimAnswer::Kind::Hang;
                rig.clockMs += 30000; // each request takes 30 s on the service's clock
            }
            return a;
        });
        rig.insert(waiting(1));
        rig.insert(waiting(2));
        rig.start();
        const qint64 t0 = rig.clockMs;
        rig.tickAndIdle();
        QCOMPARE(rig.clockMs - t0, 60000); // the send (a time-out is not repeated at once), the check
        QVERIFY(rig.service().backingOff());
        QCOMPARE(rig.service().resumeAt(), rig.clockMs + ExchangeService::FirstBackoffMs);
        QCOMPARE(rig.linesStartingWith("Портал недоступний"),
                 QStringList{QStringLiteral("Портал недоступний, наступна спроба через 10 с")});

        QSignalSpy finished(&rig.service(), &ExchangeService::passFinished);
        down = false;
        rig.clockMs += 5000;
        rig.tickAndIdle();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(rig.sim.requests().size(), 2);
        rig.clockMs += 5000;
        rig.tickAndIdle();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 1);
    }

    // A message on which the portal closes the connection, resets it or
    // hangs, or which alone gets a "not now" (503) while the portal answers
    // everything else: the failure is that message's own. The others are
    // delivered in the same pass and no back-off holds the queue; the
    // message waits its own back-off (10 s, then 20 s ...) while messages
    // queued behind it go at once. A send without an answer is charged
    // (refused after its last attempt), the 503 never is.
    void poisonedMessageDoesNotBlockTheQueue_data() {
        QTest::addColumn<int>("behaviour");   // PortalSimAnswer::Kind, or -1: a 503 for this message only
        QTest::addColumn<int>("sendsPerTry"); // requests of one try of the message
        QTest::newRow("connection closed") << int(PortalSimAnswer::Kind::Close) << 2;
        QTest::newRow("connection reset") << int(PortalSimAnswer::Kind::Reset) << 2;
        QTest::newRow("hangs") << int(PortalSimAnswer::Kind::Hang) << 1;
        QTest::newRow("503 for it alone") << -1 << 1;
    }
    void poisonedMessageDoesNotBlockTheQueue() {
        QFETCH(int, behaviour);
        QFETCH(int, sendsPerTry);
        const bool charged = behaviour >= 0;
        Rig rig;
        rig.runtime->portal().setRequestTimeout(400);
        rig.sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (PortalSimulator::messageId(r) != 2) return a;
            if (behaviour >= 0) {
                a.kind = PortalSimAnswer::Kind(behaviour);
            } else {
                a.status = 503;
                a.reason = "Service Unavailable";
                a.body = "busy";
            }
            return a;
        });
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        for (int id = 1; id <= 4; ++id) {
            QueueRow row = waiting(id);
            row.created = base.addSecs(id);
            row.attempts = id == 2 ? 99 : 0;
            rig.insert(row);
        }
        const auto sends = [&rig](int id) {
            int n = 0;
            for (const auto& r : rig.sim.requests())
                n += PortalSimulator::messageId(r) == id ? 1 : 0;
            return n;
        };
        rig.start();
        rig.tickAndIdle();
        for (int id : {1, 3, 4})
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.row(2).state, charged ? 3 : 0);
        QCOMPARE(rig.row(2).attempts.toInt(), charged ? 100 : 99);
        QVERIFY(!rig.service().backingOff());
        QCOMPARE(rig.linesStartingWith("Помилка: msg 00000002 Error: ").size(), 1);
        if (charged)
            QCOMPARE(rig.linesStartingWith(
                         "Портал відповідає на інші запити: збій стосується повідомлення 00000002, "
                         "прохід триває; наступна спроба цього повідомлення через 10 с"),
                     QStringList{QStringLiteral(
                         "Портал відповідає на інші запити: збій стосується повідомлення 00000002, прохід "
                         "триває; наступна спроба цього повідомлення через 10 с")});
        else {
            const QString line = rig.linesStartingWith("Помилка: msg 00000002 Error: ").value(0);
            QVERIFY2(line.contains(QStringLiteral("(HTTP 503 Service Unavailable)")) &&
                         line.endsWith(QStringLiteral("(спробу не зараховано, наступна через 10 с)")),
                     qPrintable(rig.log.join(QLatin1Char('\n'))));
        }
        QVERIFY(rig.linesStartingWith("Портал недоступний").isEmpty());
        // Row 2 went once or twice (the client repeats a dropped connection
        // at once, not a time-out nor a "not now"), then one GET of the
        // service address asked whether the portal answers.
        QCOMPARE(sends(2), sendsPerTry);
        QList<QByteArray> checks;
        for (const auto& r : rig.sim.requests())
            if (r.method != "POST") checks << r.method + ' ' + r.target;
        QCOMPARE(checks, QList<QByteArray>{"GET /axis/services"});

        // Messages queued behind it go at the next pass, at once; row 2
        // waits its 10 s.
        QDateTime later = QDateTime::currentDateTime();
        for (int id = 5; id <= 6; ++id) {
            QueueRow row = waiting(id);
            row.created = later.addSecs(id);
            rig.insert(row);
        }
        rig.sim.clearRequests();
        rig.clockMs += 5000;
        rig.tickAndIdle();
        QCOMPARE(rig.row(5).state, 1);
        QCOMPARE(rig.row(6).state, 1);
        QCOMPARE(sends(2), 0);
        QCOMPARE(rig.service().lastPass().deferred, 1);
        QCOMPARE(rig.row(2).state, 0);

        // Its wait is over: tried once more, it fails again. A charged one
        // has had its last attempt and is refused; the other waits 20 s.
        rig.clockMs += 5000;
        rig.tickAndIdle();
        QCOMPARE(sends(2), sendsPerTry);
        QCOMPARE(rig.row(2).state, charged ? 4 : 0);
        QCOMPARE(rig.row(2).attempts.toInt(), charged ? 100 : 99);
        rig.sim.clearRequests();
        for (int i = 0; i < 3; ++i) {
            rig.clockMs += 5000;
            rig.tickAndIdle();
        }
        QCOMPARE(sends(2), 0);
        rig.clockMs += 5000;
        rig.tickAndIdle();
        QCOMPARE(sends(2), charged ? 0 : sendsPerTry);
        QCOMPARE(rig.row(2).attempts.toInt(), charged ? 100 : 99);
        QCOMPARE(rig.service().totals().attemptsCharged, charged ? 2 : 0);
    }

    // A row whose data cannot be read (its blob lost from a damaged data
    // page of the table) costs only itself: each pass names it with its id
    // and the engine's text and charges it a failed attempt, the rows
    // around it are delivered in the same pass, and it is refused after its
    // last attempt. Nothing of it reaches the portal.
    void unreadableRowCostsOnlyItself() {
        Rig rig(FbTestEnv::Embedded);
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        for (int id = 1; id <= 4; ++id) {
            QueueRow row = waiting(id, 1, "<doc>intact-" + QByteArray::number(id) + "</doc>");
            row.created = base.addSecs(id);
            if (id == 2) {
                row.data = "<doc>this blob is lost</doc>";
                row.attempts = 99;
            }
            rig.insert(row);
        }
        int relation = 0;
        {
            FbTransaction tr(rig.db(), FbTransaction::ReadOnly);
            tr.start();
            FbQuery q(tr);
            q.exec(QStringLiteral(
                "SELECT RDB$RELATION_ID AS ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZQC_IO_OUT'"));
            relation = q.asInt("ID");
            tr.commit();
        }
        rig.db().close();
        QCOMPARE(PageDamage::loseBlob(rig.env.filePath(), relation, "this blob is lost"), 1);

        rig.start();
        rig.tickAndIdle();
        for (int id : {1, 3, 4})
            QCOMPARE(rig.row(id).state, 1);
        QCOMPARE(rig.row(2).state, 3);
        QCOMPARE(rig.row(2).attempts.toInt(), 100);
        const QString lostLine =
            QStringLiteral("Помилка: msg 00000002 Error: повідомлення не прочитано з бази даних: ");
        QCOMPARE(rig.linesStartingWith(lostLine).size(), 1);
        QVERIFY2(rig.linesStartingWith(lostLine).value(0).size() > lostLine.size(),
                 qPrintable(rig.log.join(QLatin1Char('\n'))));
        QCOMPARE(rig.sim.requests().size(), 3);
        QVERIFY(rig.service().ServV);
        QVERIFY(!rig.service().backingOff());

        // The next pass charges its last attempt: refused, and left alone.
        rig.clockMs += ExchangeService::TimerInterval;
        rig.tickAndIdle();
        QCOMPARE(rig.row(2).state, 4);
        QCOMPARE(rig.linesStartingWith(lostLine).size(), 2);
        rig.clockMs += ExchangeService::TimerInterval;
        rig.tickAndIdle();
        QCOMPARE(rig.linesStartingWith(lostLine).size(), 2);
        QCOMPARE(rig.sim.requests().size(), 3);
        QVERIFY(!rig.service().lastFailure(2).isEmpty());
    }

    // A state write that fails after the portal answered (a full disk; here
    // a trigger that refuses it a given number of times) keeps the answer:
    // it is written before anything else is sent, at the next due pass or
    // by the stop, and no message ever goes to the portal twice.
    void failedStateWriteKeepsTheAnswer_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("byStop");
        QTest::newRow("refused once") << 1 << false;
        QTest::newRow("refused twice") << 2 << false;
        QTest::newRow("written by the stop") << 1 << true;
    }
    void failedStateWriteKeepsTheAnswer() {
        QFETCH(int, failures);
        QFETCH(bool, byStop);
        Rig rig;
        refuseDeliveredStateOfRow2(rig, failures);
        queueThreeRows(rig);
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 0);
        QCOMPARE(rig.row(3).state, 0);
        QVERIFY(rig.service().backingOff());
        QCOMPARE(rig.linesStartingWith("Стан повідомлення 00000002 не записано; відповідь порталу збережено, "
                                       "запис буде повторено через 10 с")
                     .size(),
                 1);
        // While the answer waits, nothing is sent.
        rig.tickAndIdle();
        QCOMPARE(rig.sim.requests().size(), 2);

        if (byStop) {
            rig.service().ServisStopClick();
            QCOMPARE(rig.row(2).state, 1);
            QCOMPARE(rig.linesStartingWith("Msg 00000002 Ok: ").size(), 1);
            rig.start(); // a new log
            rig.tickAndIdle();
        } else {
            qint64 delay = ExchangeService::FirstBackoffMs;
            for (int i = 0; i < failures; ++i) {
                rig.clockMs += delay;
                rig.tickAndIdle();
                delay *= 2;
            }
            if (failures > 1)
                QCOMPARE(rig.linesStartingWith("Стан повідомлення 00000002 не записано; відповідь порталу "
                                               "збережено, запис буде повторено через 20 с")
                             .size(),
                         1);
        }
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(rig.row(id).state, 1);
        QVERIFY(!rig.service().backingOff());
        QMap<int, int> sent;
        for (const auto& r : rig.sim.requests())
            ++sent[PortalSimulator::messageId(r)];
        QCOMPARE(sent, (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}}));
        QVERIFY(rig.row(2).result.toByteArray().contains("NCCD_00000002.xml"));
        if (!byStop) {
            QCOMPARE(rig.linesStartingWith("Msg 00000002 Ok: ").size(), 1);
            QCOMPARE(rig.linesStartingWith("Помилка БД: ").size(), failures);
        }
    }

    // A failed write of a row's state is not hidden: the server's text is
    // logged, the row keeps its state (its answer waits in memory), the pass
    // ends and the next due pass opens the connection again (stopping the
    // service when that fails).
    void failedStateWrite() {
        Rig rig;
        refuseDeliveredStateOfRow2(rig, -1);
        queueThreeRows(rig);
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 0);
        QCOMPARE(rig.row(3).state, 0);
        const QStringList errors = rig.linesStartingWith("Помилка БД: ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("refused by a trigger"), qPrintable(errors.first()));
        QVERIFY(rig.service().ServV);

        // The next pass cannot open the database again: the service stops.
        const QString realName = rig.db().databaseName();
        rig.db().setDatabaseName(
            QStringLiteral("127.0.0.1/%1:%2").arg(closedLoopbackPort()).arg(rig.env.filePath()));
        rig.log.clear();
        rig.clockMs += ExchangeService::FirstBackoffMs;
        rig.tickAndIdle();
        QVERIFY(!rig.service().ServV);
        QVERIFY(rig.log.value(0).startsWith("Помилка БД: "));
        // The answer still waits in memory, and the log says what a close costs.
        QCOMPARE(rig.log.value(1),
                 QStringLiteral("Стан повідомлення 00000002 не записано: якщо програму буде "
                                "закрито, повідомлення буде надіслано на портал повторно після "
                                "запуску"));
        QCOMPARE(rig.log.value(2), QStringLiteral("Сервіс зупинено"));
        rig.db().setDatabaseName(realName);
    }

    // Rows held by another program: a waiting row locked elsewhere is
    // skipped at once (and said so), a failed row held elsewhere delays the
    // pass at most the lock time-out; both go on a later pass.
    void rowsHeldElsewhere() {
        Rig rig;
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        for (int id = 1; id <= 3; ++id) {
            QueueRow row = waiting(id);
            row.created = base.addSecs(id);
            rig.insert(row);
        }
        QueueRow failed = waiting(4);
        failed.state = 3;
        failed.attempts = 2;
        failed.created = base.addSecs(4);
        rig.insert(failed);

        RowHolder holder(rig, QStringLiteral("MO_ID = 2 OR MO_ID = 4"));

        rig.start();
        QElapsedTimer wall;
        wall.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.row(2).state, 0);
        QCOMPARE(rig.row(3).state, 1);
        QCOMPARE(rig.row(4).state, 3);
        QCOMPARE(rig.sim.requests().size(), 2);
        QCOMPARE(
            rig.linesStartingWith("Пропущено повідомлень, які надсилає інше підключення до бази: 1").size(),
            1);
        QCOMPARE(
            rig.linesStartingWith("Повідомлення з помилками не повернуто до черги: запис зайнятий").size(),
            1);

        holder.release();
        rig.tickAndIdle();
        QCOMPARE(rig.row(2).state, 1);
        QCOMPARE(rig.row(4).state, 1);
        QCOMPARE(rig.sim.requests().size(), 4);
    }

    // Healing mode: a database that cannot be reached keeps the service
    // started, is tried again with the back-off (logged once per new text)
    // and the queue is delivered once it is back.
    void healingAfterDatabaseLoss() {
        Rig rig;
        rig.service().setHealing(true);
        rig.insert(waiting(1));
        rig.start();
        rig.tickAndIdle();
        QCOMPARE(rig.row(1).state, 1);
        QCOMPARE(rig.log.count(QStringLiteral("Прохід: надіслано 1, з помилкою 0, очікує 0")), 1);
        rig.insert(waiting(2));

        killOtherAttachments(rig.env);
        const QString realName = rig.db().databaseName();
        rig.db().setDatabaseName(
            QStringLiteral("127.0.0.1/%1:%2").arg(closedLoopbackPort()).arg(rig.env.filePath()));
        rig.log.clear();
        const qint64 t0 = rig.clockMs;
        for (qint64 t = 0; t <= 80000; t += 5000) {
            rig.clockMs = t0 + t;
            rig.tickAndIdle();
        }
        QVERIFY(rig.service().ServV);
        QCOMPARE(rig.linesStartingWith("Помилка БД: ").size(), 1);
        QVERIFY2(rig.log.first().endsWith("(наступна спроба підключення через 10 с)"),
                 qPrintable(rig.log.first()));
        QCOMPARE(rig.linesStartingWith("Наступна спроба підключення до бази даних через "),
                 (QStringList{QStringLiteral("Наступна спроба підключення до бази даних через 20 с"),
                              QStringLiteral("Наступна спроба підключення до бази даних через 40 с"),
                              QStringLiteral("Наступна спроба підключення до бази даних через 80 с")}));
        QCOMPARE(rig.sim.requests().size(), 1);

        rig.db().setDatabaseName(realName);
        rig.clockMs = t0 + 160000;
        rig.tickAndIdle();
        QCOMPARE(rig.log.count(QStringLiteral("З'єднання з базою даних відновлено")), 1);
        QCOMPARE(rig.row(2).state, 1);
    }

    // Shutdown while the portal hangs: the answer is awaited for the bound
    // (AbortGraceMs), then the request is abandoned; the row keeps its state
    // and nothing is repeated.
    void abortAbandonsHangingRequest() {
        Rig rig;
        rig.runtime->portal().setRequestTimeout(60000);
        rig.sim.setHandler([](const PortalSimRequest&) {
            PortalSimAnswer a;
            a.kind = PortalSimAnswer::Kind::Hang;
            return a;
        });
        rig.insert(waiting(1));
        rig.insert(waiting(2));
        rig.start();
        ExchangeService& s = rig.service();
        connect(&rig.sim, &PortalSimulator::requestReceived, this, [&s] { s.requestAbort(); });
        QSignalSpy finished(&s, &ExchangeService::passFinished);
        rig.tickAndIdle();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(rig.sim.requests().size(), 1);
        QCOMPARE(rig.row(1).state, 0);
        QCOMPARE(rig.row(1).attempts.toInt(), 0);
        QCOMPARE(rig.linesStartingWith("Запит повідомлення 00000001 перервано").size(), 1);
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
        rig.db().setDatabaseName(
            QStringLiteral("127.0.0.1/%1:%2").arg(closedLoopbackPort()).arg(rig.env.filePath()));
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

    // Two connectors (separate processes, each with the program's exchange)
    // on one database: every queued message reaches the portal exactly once,
    // through the server and on the shared embedded default alike.
    void twoConnectorsNeverDoubleSend_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("server") << int(FbTestEnv::Server);
        QTest::newRow("embedded") << int(FbTestEnv::Embedded);
    }
    void twoConnectorsNeverDoubleSend() {
        QFETCH(int, kind);
        constexpr int rows = 500;
        Rig rig(static_cast<FbTestEnv::Kind>(kind));
        {
            FbTransaction tr(rig.db(), FbTransaction::ReadWrite);
            tr.start();
            FbQuery q(tr);
            q.prepare(
                QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_PR_1, MO_PR_2, MO_DATA, DATE_CREATE) "
                               "VALUES (0, 0, 1, ?, ?)"));
            const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
            for (int i = 0; i < rows; ++i) {
                q.bindBlob(0, "<doc/>");
                q.bind(1, base.addMSecs(i));
                q.execute();
            }
            tr.commit();
        }
        rig.sim.setHandler([](const PortalSimRequest& r) { return PortalSimulator::demoAnswer(r, false); });
        QList<QProcess*> children;
        for (int i = 0; i < 2; ++i) {
            auto* child = new QProcess(this);
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--connector-child"), rig.env.connectionString(), rig.sim.serviceAddress()});
            QVERIFY(child->waitForStarted(10000));
            children << child;
        }
        // The simulator lives in this process: wait with the event loop running.
        for (QProcess* child : children) {
            QTRY_VERIFY_WITH_TIMEOUT(child->state() == QProcess::NotRunning, 300000);
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
            delete child;
        }
        QMap<int, int> sent;
        for (const auto& r : rig.sim.requests())
            ++sent[requestId(r)];
        QCOMPARE(sent.size(), rows);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(it.value() == 1,
                     qPrintable(QStringLiteral("message %1 sent %2 times").arg(it.key()).arg(it.value())));
        FbTransaction tr(rig.db());
        FbQuery q(tr);
        q.exec(QStringLiteral("Select Count(*) CN From ZQC_IO_OUT Where MO_OUT_STAT <> 1"));
        QCOMPARE(q.asInt(QStringLiteral("CN")), 0);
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
        db, store, [](LogSeverity, const QString&, const LogFields&) {}, [](const QString&) {});
    if (!runtime.service().ServisStartClick()) return 3;
    runtime.service().MailTimerTimer();
    runtime.service().AppIdle(false, false);
    return 0;
}

// A connector of twoConnectorsNeverDoubleSend: passes over the given
// database, as the program runs them, until no message is left waiting.
static int runConnectorChild(const QStringList& args) {
    FbDatabase db;
    db.setDatabaseName(args.value(2));
    db.setParams(FbTestEnv::sysdbaParams());
    TSystemDescription store;
    SettingKeys::add(store, Key::ZQC_SRV_ADR, args.value(3));
    SettingKeys::add(store, Key::ZQR_MS_CODE, kCurrentTin);
    SettingKeys::add(store, Key::ZQR_MS_USER, kCurrentUser);
    SettingKeys::add(store, Key::ZQR_MS_USER_PASS, kCurrentPassword);
    // Failures are worth seeing in the test's output.
    ExchangeRuntime runtime(
        db, store,
        [](LogSeverity severity, const QString& line, const LogFields&) {
            if (severity <= LogSeverity::Warning) qWarning("%s", qPrintable(line));
        },
        [](const QString&) {});
    ExchangeService& service = runtime.service();
    if (!service.ServisStartClick()) return 3;
    for (int pass = 0; pass < 200; ++pass) {
        service.MailTimerTimer();
        service.AppIdle(false, false);
        FbTransaction tr(db);
        FbQuery q(tr);
        q.exec(QStringLiteral("Select Count(*) CN From ZQC_IO_OUT Where MO_OUT_STAT <> 1"));
        if (q.asInt(QStringLiteral("CN")) == 0) return 0;
    }
    return 4;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The program's own engine set-up: an embedded database file is shared
    // between processes (SuperClassic through the common lock folder). The
    // children inherit the root through FIREBIRD and FIREBIRD_LOCK.
    QTemporaryDir programFolder;
    if (qEnvironmentVariableIsEmpty("FIREBIRD") && QDir(programFolder.path()).mkdir(QStringLiteral("local")))
        FbEngineConfig::prepareLocalRoot(programFolder.path());
    if (app.arguments().value(1) == QLatin1String("--pass-child")) return runPassChild(app.arguments());
    if (app.arguments().value(1) == QLatin1String("--connector-child"))
        return runConnectorChild(app.arguments());
    TestExchangeService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exchange_service.moc"
