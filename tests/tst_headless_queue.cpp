// The real headless service (ZQConnect --service) with the queue: a
// termination signal while the portal hangs ends it quickly and leaves the
// row to be sent again, and two services on one database (through the
// server, and on the program's embedded default database shared by both)
// deliver every message exactly once.
//
// The copies of the program run from a program folder of this test's own,
// whose local/ holds the engine root, the lock folder and the default
// database, as an installed program's does; this process shares them.

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/ConnectorSchema.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/ExchangeService.h"
#include "portalsim/PortalSimulator.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ProgramProcess.h"

#include <QtTest>

#include <csignal>
#include <memory>

namespace {
const QString kTin = QStringLiteral("40000004");
namespace N = RegistryNames;

QString g_programFolder;

QString programCopy() {
    return QDir(g_programFolder).filePath(QStringLiteral("ZQConnect"));
}

// Copies the program and its deployment settings into the test's program folder.
bool prepareProgramFolder() {
    const QDir bin(qEnvironmentVariable("ZQ_BIN_DIR"));
    for (const QString& name : {QStringLiteral("ZQConnect"), QStringLiteral("deployment.ini")}) {
        const QString target = QDir(g_programFolder).filePath(name);
        QFile::remove(target);
        if (!QFile::copy(bin.filePath(name), target)) return false;
    }
    return QDir(g_programFolder).mkpath(QStringLiteral("local/db"));
}

// The registry a child reads: the database (none: the program's default),
// its login in the legacy Base64 form, the portal address.
void writeRegistry(const ProgramProcess& child, const QString& database, const QString& serviceAddress) {
    Registry reg(child.registryFile());
    if (!database.isEmpty()) RegistrySettings::writeConnectorFileDB(reg, database);
    reg.writeString(N::Root, N::DBUser, QStringLiteral("SYSDBA"));
    reg.writeString(N::Root, N::DBUserPass, QString::fromLatin1(FbTestEnv::sysdbaPassword().toLatin1().toBase64()));
    reg.writeString(N::MainForm, N::ServADR, serviceAddress);
    QVERIFY(reg.sync());
}

// The message id of a SubmitMessage: its attachment is "NCCD_" + id + ".xml".
int requestId(const PortalSimRequest& r) {
    static const QRegularExpression digits(QStringLiteral("NCCD_(\\d+)\\.xml"));
    return r.parts.size() > 1
               ? digits.match(QString::fromLatin1(r.parts[1].header("Content-ID"))).captured(1).toInt()
               : -1;
}

int notDelivered(FbDatabase& db) {
    FbTransaction tr(db);
    FbQuery q(tr);
    q.exec(QStringLiteral("SELECT COUNT(*) CN FROM ZQC_IO_OUT WHERE MO_OUT_STAT <> 1"));
    return q.asInt(QStringLiteral("CN"));
}

// "Прохід: надіслано N, ..." lines of a child: the messages it delivered.
int sentBy(const ProgramProcess& child) {
    static const QRegularExpression summary(QStringLiteral("Прохід: надіслано (\\d+),"));
    int sent = 0;
    for (auto it = summary.globalMatch(child.stdoutText()); it.hasNext();)
        sent += it.next().captured(1).toInt();
    return sent;
}

QString describe(ProgramProcess& child) {
    return QStringLiteral("exit %1 / %2\n--- stdout:\n%3\n--- stderr:\n%4")
        .arg(child.process().exitCode())
        .arg(int(child.process().exitStatus()))
        .arg(child.stdoutText(), child.stderrText());
}
} // namespace

class TestHeadlessQueue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(prepareProgramFolder()); }

    // The portal accepts the request and never answers: SIGTERM ends the
    // service once the bound for the answer (30 s) has passed, before the
    // request's own time-out (60 s), with 0; the row keeps its state and its
    // count of failed attempts.
    void terminateWhilePortalHangs() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Зависання"),
                                           QStringLiteral("portaluser"), QStringLiteral("Pa55-word!"));
        for (int id = 1; id <= 2; ++id) {
            ConnectorFixtures::QueueRow row;
            row.id = id;
            row.tin = kTin;
            row.attempts = id == 1 ? 7 : 0;
            row.data = "<doc/>";
            row.created = QDateTime::currentDateTime().addSecs(-100 + id);
            ConnectorFixtures::insertRow(env.db(), row);
        }
        env.db().close();

        PortalSimulator sim;
        QVERIFY(sim.listen());
        ProgramProcess child;
        child.setProgram(programCopy());
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        QElapsedTimer sinceSignal;
        sim.setHandler([&](const PortalSimRequest&) {
            child.signal(SIGTERM);
            sinceSignal.start();
            PortalSimAnswer a;
            a.kind = PortalSimAnswer::Kind::Hang;
            return a;
        });
        child.start({QStringLiteral("--service")});
        // The first pass follows the first tick of the 10 s timer.
        QTRY_VERIFY2_WITH_TIMEOUT(!sim.requests().isEmpty() || child.process().state() == QProcess::NotRunning,
                                  qPrintable(describe(child)), 60000);
        QVERIFY2(!sim.requests().isEmpty(), qPrintable(describe(child)));
        // The answer is awaited for the bound, and no longer: the end comes
        // before the request's own time-out (60 s).
        QTRY_VERIFY_WITH_TIMEOUT(child.process().state() == QProcess::NotRunning,
                                 ExchangeService::AbortGraceMs + 20000);
        child.waitForFinished(1000);
        QVERIFY2(child.exitCode() == 0, qPrintable(describe(child)));
        QVERIFY(sinceSignal.elapsed() >= ExchangeService::AbortGraceMs - 1000);
        QCOMPARE(sim.requests().size(), 1);
        QVERIFY2(child.stdoutText().contains(QStringLiteral("Запит повідомлення 00000001 перервано")),
                 qPrintable(describe(child)));

        env.db().open();
        for (const auto& [id, attempts] : {std::pair{1, 7}, std::pair{2, 0}}) {
            const ConnectorFixtures::StoredRow r = ConnectorFixtures::readRow(env.db(), id);
            QCOMPARE(r.state, 0);
            QCOMPARE(r.attempts.toInt(), attempts);
            QVERIFY(r.result.isNull());
        }
    }

    // Two services on one database with 500 queued messages: the portal
    // receives each message once and every row ends delivered.
    void twoServicesDeliverEachMessageOnce_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("server database") << true;
        QTest::newRow("embedded default database") << false;
    }
    void twoServicesDeliverEachMessageOnce() {
        QFETCH(bool, server);
        constexpr int rows = 500;
        std::unique_ptr<FbTestEnv> env;
        FbDatabase defaultDb;
        FbDatabase* db = &defaultDb;
        QString registryDatabase;
        if (server) {
            env = std::make_unique<FbTestEnv>(FbTestEnv::Server, FbTestEnv::WithSchema);
            db = &env->db();
            registryDatabase = env->connectionString();
        } else {
            defaultDb.setDatabaseName(QDir(g_programFolder).filePath(QStringLiteral("local/db/zqconnect.fd2")));
            defaultDb.setParams(FbTestEnv::sysdbaParams());
            QFile::remove(defaultDb.databaseName());
            defaultDb.create();
            ConnectorSchema::createConnectorDatabase(defaultDb);
        }
        struct DropDefault {
            FbDatabase& db;
            bool active;
            ~DropDefault() {
                if (!active) return;
                try {
                    if (!db.connected()) db.open();
                    db.drop();
                } catch (...) {
                }
            }
        } dropDefault{defaultDb, !server};
        ConnectorFixtures::bringUpToDate(*db);
        ConnectorFixtures::addOrganisation(*db, kTin, QStringLiteral("ТОВ Два"), QStringLiteral("portaluser"),
                                           QStringLiteral("Pa55-word!"));
        ConnectorFixtures::insertMany(*db, 1, rows, {0});

        PortalSimulator sim;
        QVERIFY(sim.listen());
        // A little time per answer keeps both passes running side by side.
        sim.setHandler([](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            a.delayMs = 10;
            return a;
        });
        ProgramProcess first, second;
        for (ProgramProcess* child : {&first, &second}) {
            child->setProgram(programCopy());
            writeRegistry(*child, registryDatabase, sim.serviceAddress());
        }
        first.start({QStringLiteral("--service")});
        second.start({QStringLiteral("--service")});
        const auto bothRunning = [&] {
            return first.process().state() != QProcess::NotRunning && second.process().state() != QProcess::NotRunning;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(notDelivered(*db) == 0 || !bothRunning(),
                                  qPrintable(describe(first) + describe(second)), 120000);
        QVERIFY2(bothRunning(), qPrintable(describe(first) + describe(second)));
        for (ProgramProcess* child : {&first, &second})
            child->signal(SIGTERM);
        for (ProgramProcess* child : {&first, &second}) {
            QTRY_VERIFY_WITH_TIMEOUT(child->process().state() == QProcess::NotRunning, 30000);
            child->waitForFinished(1000);
            QVERIFY2(child->exitCode() == 0, qPrintable(describe(*child)));
        }

        QMap<int, int> sent;
        for (const auto& r : sim.requests())
            ++sent[requestId(r)];
        QCOMPARE(sent.size(), rows);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(it.value() == 1,
                     qPrintable(QStringLiteral("message %1 sent %2 times").arg(it.key()).arg(it.value())));
        QCOMPARE(notDelivered(*db), 0);
        // Both worked, and their summary lines account for every message.
        const int byFirst = sentBy(first), bySecond = sentBy(second);
        QVERIFY2(byFirst > 0 && bySecond > 0, qPrintable(QStringLiteral("%1 + %2").arg(byFirst).arg(bySecond)));
        QCOMPARE(byFirst + bySecond, rows);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Before any client library is loaded: this process uses the engine root
    // and lock folder of the program folder, as the copies of the program do.
    QTemporaryDir programFolder;
    g_programFolder = programFolder.path();
    QDir(programFolder.path()).mkdir(QStringLiteral("local"));
    if (qEnvironmentVariableIsEmpty("FIREBIRD")) FbEngineConfig::prepareLocalRoot(programFolder.path());
    TestHeadlessQueue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_headless_queue.moc"
