// The real program ends cleanly on SIGTERM, SIGINT and SIGHUP: the window
// program (offscreen, embedded database) and the headless service, at any
// moment of their start-up or while they serve the queue; and a headless
// start on a database it cannot open always ends with its message, never
// with a crash.

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/fb/FbServiceManager.h"
#include "portalsim/PortalSimulator.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ProgramProcess.h"

#include <QTest>
#include <QTimer>

#include <csignal>

namespace {
const QString kTin = QStringLiteral("40000004");
namespace N = RegistryNames;

void prepareDatabase(FbTestEnv& env, int rows) {
    ConnectorFixtures::bringUpToDate(env.db());
    ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Сигнал"), QStringLiteral("portaluser"),
                                       QStringLiteral("Pa55-word!"));
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    for (int id = 1; id <= rows; ++id) {
        ConnectorFixtures::QueueRow row;
        row.id = id;
        row.data = "<doc/>";
        row.created = base.addSecs(id);
        ConnectorFixtures::insertRow(env.db(), row);
    }
    env.db().close(); // the child owns the database from here
}

// The registry the child reads: the database, its login (the legacy Base64
// form, readable without the child's protection key), the portal address.
void writeRegistry(const ProgramProcess& child, const QString& database, const QString& serviceAddress) {
    Registry reg(child.registryFile());
    RegistrySettings::writeConnectorFileDB(reg, database);
    reg.writeString(N::Root, N::DBUser, QStringLiteral("SYSDBA"));
    reg.writeString(N::Root, N::DBUserPass,
                    QString::fromLatin1(FbTestEnv::sysdbaPassword().toLatin1().toBase64()));
    reg.writeString(N::MainForm, N::ServADR, serviceAddress);
    reg.writeString(N::MainForm, N::ServNewM, QStringLiteral("1"));
    reg.writeString(N::MainForm, N::MainUser, QStringLiteral("operator3"));
    QVERIFY(reg.sync());
}

// Validation of the whole file through the embedded service manager: a
// consistent database gives no lines.
QStringList validationFindings(FbTestEnv& env) {
    env.db().open();
    FbServiceManager svc(env.db().clientPtr(), QString(), QStringLiteral("SYSDBA"),
                         FbTestEnv::sysdbaPassword());
    env.db().close();
    QStringList lines;
    FbServiceManager::RepairOptions validate;
    validate.readOnlyValidation = true;
    svc.repair(env.filePath(), validate, [&lines](const QString& l) { lines << l; });
    return lines;
}
} // namespace

class TestProgramSignals : public QObject {
    Q_OBJECT

private slots:
    // The window program with the service started (/A): the signal ends the
    // pass after its row in flight, stops the service, writes the close-time
    // values and exits with 0; the database stays consistent.
    void windowProgramEndsCleanly_data() {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("duringPass");
        QTest::newRow("SIGTERM during a pass") << int(SIGTERM) << true;
        QTest::newRow("SIGINT while idle") << int(SIGINT) << false;
        QTest::newRow("SIGHUP while idle") << int(SIGHUP) << false;
    }
    void windowProgramEndsCleanly() {
        QFETCH(int, sig);
        QFETCH(bool, duringPass);
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        prepareDatabase(env, duringPass ? 4 : 0);
        PortalSimulator sim;
        QVERIFY(sim.listen());
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (sim.requests().size() == 2) {
                // Three seconds into a six-second answer: it is awaited and written.
                a.delayMs = 6000;
                QTimer::singleShot(3000, &sim, [&child, sig] { child.signal(sig); });
            }
            return a;
        });
        child.start({QStringLiteral("/A")});
        QTRY_VERIFY2_WITH_TIMEOUT(child.logText().contains(QStringLiteral("Сервіс стартовано")) ||
                                      child.process().state() == QProcess::NotRunning,
                                  qPrintable(child.stderrText()), 60000);
        if (!duringPass) child.signal(sig);
        // With the service started the first pass follows the 10 s timer.
        QTRY_VERIFY_WITH_TIMEOUT(child.process().state() == QProcess::NotRunning, 90000);
        child.waitForFinished(1000);
        QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("exit %1 / %2\n%3\n%4")
                                                       .arg(child.process().exitCode())
                                                       .arg(int(child.process().exitStatus()))
                                                       .arg(child.stderrText(), child.logText())));

        const QString log = child.logText();
        for (const QString& text : {QStringLiteral("Сервіс стартовано"),
                                    QStringLiteral("Завершення роботи за сигналом ") +
                                        QString::fromLatin1(sig == SIGTERM  ? "SIGTERM"
                                                            : sig == SIGINT ? "SIGINT"
                                                                            : "SIGHUP"),
                                    QStringLiteral("Сервіс зупинено")})
            QVERIFY2(log.contains(text), qPrintable(text + QStringLiteral("\n--- log:\n") + log));

        // The close-time values.
        Registry reg(child.registryFile());
        QCOMPARE(reg.readString(N::MainForm, N::MainCode), kTin);
        QCOMPARE(reg.readString(N::MainForm, N::ServADR), sim.serviceAddress());
        QCOMPARE(reg.readString(N::MainForm, N::ServNewM), QStringLiteral("1"));
        QCOMPARE(reg.readString(N::MainForm, N::MainUser), QStringLiteral("operator3"));
        QVERIFY(reg.valueExists(N::MainForm, N::WinSave));

        if (duringPass) {
            QCOMPARE(sim.requests().size(), 2);
            QVERIFY(log.contains(QStringLiteral("Msg 00000002 Ok: ")));
            env.db().open();
            QCOMPARE(ConnectorFixtures::readRow(env.db(), 1).state, 1);
            QCOMPARE(ConnectorFixtures::readRow(env.db(), 2).state, 1); // in flight at the signal
            QCOMPARE(ConnectorFixtures::readRow(env.db(), 3).state, 0);
            QCOMPARE(ConnectorFixtures::readRow(env.db(), 4).state, 0);
            env.db().close();
        }
        const QStringList findings = validationFindings(env);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    // A program folder without its database: the question whether to make
    // it comes before the first attachment; a signal then (or before it
    // shows) closes it and ends the program with 0, nothing made.
    void signalAnswersTheMissingDatabaseQuestion() {
        QTemporaryDir folder;
        const QString copy = folder.filePath(QStringLiteral("ZQConnect"));
        QVERIFY(
            QFile::copy(QString::fromLocal8Bit(qgetenv("ZQ_BIN_DIR")) + QStringLiteral("/ZQConnect"), copy));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("local")));
        ProgramProcess child;
        child.setProgram(copy);
        child.start({});
        QVERIFY(child.waitUntilSignalsHeld(20000));
        QTest::qWait(1500); // the question is usually up by now; earlier the signal waits for it
        child.signal(SIGTERM);
        QVERIFY2(child.waitForFinished(20000), qPrintable(child.stderrText()));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("local/db/zqconnect.fd2"))));
    }

    // A signal at any moment of the headless start-up (opening the database,
    // reading the schema version and the register, starting the service)
    // ends the program with 0 and without a false diagnosis.
    void headlessSignalDuringStartUp_data() {
        QTest::addColumn<int>("sig");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("SIGTERM at once") << int(SIGTERM) << 0;
        QTest::newRow("SIGTERM after 20 ms") << int(SIGTERM) << 20;
        QTest::newRow("SIGINT after 60 ms") << int(SIGINT) << 60;
        QTest::newRow("SIGTERM after 120 ms") << int(SIGTERM) << 120;
        QTest::newRow("SIGHUP after 200 ms") << int(SIGHUP) << 200;
        QTest::newRow("SIGTERM after 400 ms") << int(SIGTERM) << 400;
    }
    void headlessSignalDuringStartUp() {
        QFETCH(int, sig);
        QFETCH(int, delayMs);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        prepareDatabase(env, 0);
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), QStringLiteral("http://127.0.0.1:9/axis/services"));
        child.start({QStringLiteral("--service")});
        QVERIFY(child.waitUntilSignalsHeld(10000));
        QTest::qSleep(delayMs);
        child.signal(sig);
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("exit %1 / %2\n%3\n%4")
                                                       .arg(child.process().exitCode())
                                                       .arg(int(child.process().exitStatus()))
                                                       .arg(child.stderrText(), child.stdoutText())));
        QVERIFY2(child.stderrText().isEmpty(), qPrintable(child.stderrText()));
    }

    // A database that cannot be opened: the message and exit code 5, every
    // time (the end of the process must not crash).
    void headlessWithoutDatabaseEndsWithItsMessage() {
        const QString missing =
            QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        for (int run = 0; run < 8; ++run) {
            ProgramProcess child;
            writeRegistry(child, missing, QStringLiteral("http://127.0.0.1:9/axis/services"));
            child.start({QStringLiteral("--service")});
            QVERIFY(child.waitForFinished(30000));
            QVERIFY2(child.exitCode() == 5, qPrintable(QStringLiteral("run %1: exit %2 / %3\n%4")
                                                           .arg(run)
                                                           .arg(child.process().exitCode())
                                                           .arg(int(child.process().exitStatus()))
                                                           .arg(child.stderrText())));
            QVERIFY(
                child.stderrText().contains(QStringLiteral("Відсутнє підключення до бази даних ZQ Connect")));
            // the reason in Ukrainian first, the server's text after it in parentheses
            QVERIFY2(child.stderrText().contains(QStringLiteral("Файл бази даних ") + missing +
                                                 QStringLiteral(" не вдалося відкрити")),
                     qPrintable(child.stderrText()));
            QVERIFY(child.stderrText().contains(QStringLiteral("\n(I/O error")));
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramSignals)
#include "tst_program_signals.moc"
