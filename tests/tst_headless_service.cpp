// The headless exchange service as a real child process: it serves the
// queue against a real database and the portal simulator, ends cleanly on
// SIGTERM/SIGINT after the row in flight, and refuses to start with a clear
// message and a non-zero exit code when it cannot work.

#include "service/HeadlessService.h"
#include "app/ProgramHelp.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "portalsim/PortalSimulator.h"
#include "service/HeadlessService.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/PageDamage.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {
const QString kPortalPassword = QStringLiteral("Pa55-word!");

// A child process of the real program, ZQConnect --service, with its own
// home: registry, log folder.
struct Child {
    QTemporaryDir home;
    QProcess process;
    QByteArray out, err;

    QString configFolder() const { return home.filePath(QStringLiteral("config")); }
    QString logFile() const {
        return home.filePath(QStringLiteral("data/ZQConnect/ZQConnect-") +
                             QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                             QStringLiteral(".log"));
    }
    // The registry the child reads: the database, its login, the portal address.
    void writeRegistry(const QString& database, const QString& serviceAddress) {
        Registry reg(configFolder() + QStringLiteral("/Orvexa/ZQConnect.conf"));
        RegistrySettings::writeConnectorFileDB(reg, database);
        // The legacy form of a stored password (Base64): readable without
        // this user's protection key.
        reg.writeString(RegistryNames::Root, RegistryNames::DBUser, QStringLiteral("SYSDBA"));
        reg.writeString(RegistryNames::Root, RegistryNames::DBUserPass,
                        QString::fromLatin1(FbTestEnv::sysdbaPassword().toLatin1().toBase64()));
        reg.writeString(RegistryNames::MainForm, RegistryNames::ServADR, serviceAddress);
        QVERIFY(reg.sync());
    }
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start(qEnvironmentVariable("ZQ_BIN_DIR") + QStringLiteral("/ZQConnect"), {QStringLiteral("--service")});
        QVERIFY(process.waitForStarted(10000));
    }
    QString stdoutText() const { return QString::fromLocal8Bit(out); }
    QString stderrText() const { return QString::fromLocal8Bit(err); }
    // Never with pid 0: that would signal this test's whole process group.
    void signal(int sig) {
        if (process.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process.processId()), sig);
    }
};

void prepareDatabase(FbTestEnv& env, const QString& tin, const QString& user, const QString& password) {
    ConnectorFixtures::bringUpToDate(env.db());
    ConnectorFixtures::addOrganisation(env.db(), tin, QStringLiteral("ТОВ Тест"), user, password);
}
} // namespace

class TestHeadlessService : public QObject {
    Q_OBJECT

private slots:
    // A database on which the engine faults as it attaches: the service
    // ends by that signal (its status for the service manager), after one
    // line naming itself, the database and the signal on standard error
    // and in the day log.
    void engineFaultIsTold() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        prepareDatabase(env, QStringLiteral("12345678"), QStringLiteral("portaluser"), kPortalPassword);
        env.db().close();
        const QString damaged = QFileInfo(env.filePath()).path() + QStringLiteral("/faulting.fdb");
        QVERIFY(QFile::copy(env.filePath(), damaged));
        QVERIFY(PageDamage::faultingRelationsPage(damaged));
        Child child;
        child.writeRegistry(damaged, QStringLiteral("http://127.0.0.1:9/"));
        child.start();
        QTRY_VERIFY_WITH_TIMEOUT(child.process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.process.exitCode(), SIGSEGV);
        const QString line = QStringLiteral("ZQConnect --service: аварійне завершення за сигналом SIGSEGV "
                                            "(звернення до недоступної пам'яті), база даних ") +
                             damaged + QStringLiteral(". Найімовірніше, це збій рушія бази даних.");
        QVERIFY2(child.stderrText().endsWith(line + QLatin1Char('\n')), qPrintable(child.stderrText()));
        QFile log(child.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromLocal8Bit(log.readAll());
        QVERIFY2(logged.endsWith(QLatin1Char(' ') + line + QStringLiteral("\r\n")), qPrintable(logged));
    }

    // The command line as GNU programs read it, with the program's older
    // forms (/A, -A, A; long options in any case) and Qt's own options kept.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args"); // after the program name
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<QString>("metrics"); // or the part of the error
        QTest::newRow("nothing") << QStringList{} << true << false << false << "";
        QTest::newRow("/A") << QStringList{"/A"} << true << false << true << "";
        QTest::newRow("-a") << QStringList{"-a"} << true << false << true << "";
        QTest::newRow("a") << QStringList{"a"} << true << false << true << "";
        QTest::newRow("--service") << QStringList{"--service"} << true << true << false << "";
        QTest::newRow("--SERVICE after /A") << QStringList{"/A", "--SERVICE"} << true << true << true << "";
        QTest::newRow("--metrics=") << QStringList{"--service", "--metrics=9464"} << true << true << false
                                    << "9464";
        QTest::newRow("--metrics apart")
            << QStringList{"--metrics", "[::1]:9464", "--service"} << true << true << false << "[::1]:9464";
        QTest::newRow("-- then A") << QStringList{"--service", "--", "A"} << true << true << true << "";
        QTest::newRow("toolkit options")
            << QStringList{"-platform", "offscreen", "--style=Fusion", "-reverse"} << true << false << false
            << "";
        QTest::newRow("--service after --")
            << QStringList{"--", "--service"} << false << false << false << "зайвий аргумент --service";
        QTest::newRow("-service") << QStringList{"-service"} << false << false << false
                                  << "невідомий параметр -service";
        QTest::newRow("-V") << QStringList{"-V"} << false << false << false << "невідомий параметр -V";
        QTest::newRow("--metrics at the end") << QStringList{"--service", "--metrics"} << false << false
                                              << false << "після --metrics потрібна адреса";
        QTest::newRow("--metrics --service")
            << QStringList{"--metrics", "--service"} << false << false << false << "--metrics";
        QTest::newRow("--service=1") << QStringList{"--service=1"} << false << false << false << "--service";
        QTest::newRow("a file") << QStringList{"/tmp/x"} << false << false << false
                                << "зайвий аргумент /tmp/x";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, valid);
        QFETCH(bool, service);
        QFETCH(bool, autoStart);
        QFETCH(QString, metrics);
        ProgramHelp::CommandLine line;
        QString error;
        QCOMPARE(ProgramHelp::parse(QStringList{QStringLiteral("ZQConnect")} + args, line, error), valid);
        QCOMPARE(isHeadlessServiceCommandLine(QStringList{QStringLiteral("ZQConnect")} + args),
                 valid && service);
        if (!valid) {
            QVERIFY2(error.contains(metrics), qPrintable(error));
            return;
        }
        QCOMPARE(line.service, service);
        QCOMPARE(line.autoStart, autoStart);
        QCOMPARE(line.metrics, metrics);
        QVERIFY(
            !isHeadlessServiceCommandLine({QStringLiteral("--service")})); // the program name is not a switch
    }

    // Delivers rows after the first tick; SIGTERM three seconds into a
    // six-second answer ends the service once that answer is written (the
    // portal got one request for it); the rest wait for the next run.
    void servesUntilSignalled() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        prepareDatabase(env, QStringLiteral("12345678"), QStringLiteral("portaluser"), kPortalPassword);
        const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
        for (int id = 1; id <= 4; ++id) {
            ConnectorFixtures::QueueRow row;
            row.id = id;
            row.data = "<doc/>";
            row.created = base.addSecs(id);
            ConnectorFixtures::insertRow(env.db(), row);
        }
        env.db().close(); // the child owns the database from here

        PortalSimulator sim;
        QVERIFY(sim.listen());
        Child child;
        // An address with a login in it: the start's line shows it masked.
        child.writeRegistry(
            env.connectionString(),
            QString(sim.serviceAddress())
                .replace(QStringLiteral("http://"), QStringLiteral("http://addr-user:addr-s3cret@")));
        sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (sim.requests().size() == 2) {
                a.delayMs = 6000;
                QTimer::singleShot(3000, &sim, [&child] { child.signal(SIGTERM); });
            }
            return a;
        });
        const mode_t oldMask = ::umask(022); // the child's: files readable by all unless made private
        child.start();
        ::umask(oldMask);
        // The first pass follows the first tick of the 10 s timer.
        QTRY_VERIFY_WITH_TIMEOUT(child.process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        QCOMPARE(sim.requests().size(), 2);
        for (const auto& r : sim.requests()) {
            QCOMPARE(r.element("TIN"), QStringLiteral("12345678"));
            QCOMPARE(r.element("UserID"), QStringLiteral("portaluser"));
        }

        env.db().open();
        QCOMPARE(ConnectorFixtures::readRow(env.db(), 1).state, 1);
        QCOMPARE(ConnectorFixtures::readRow(env.db(), 2).state, 1); // in flight at the signal
        QCOMPARE(ConnectorFixtures::readRow(env.db(), 3).state, 0);
        QCOMPARE(ConnectorFixtures::readRow(env.db(), 4).state, 0);

        const QString out = child.stdoutText();
        QFile file(child.logFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString logged = QString::fromUtf8(file.readAll());
        // It holds portal answers: the owner's alone.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(child.logFile()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        for (const QString& text :
             {QStringLiteral("Сервіс стартовано"), QStringLiteral("OutAllMessages"),
              QStringLiteral("Msg 00000001 Ok: "), QStringLiteral("Msg 00000002 Ok: "),
              QStringLiteral("Зупинка сервісу за сигналом"), QStringLiteral("Сервіс зупинено")}) {
            QVERIFY2(out.contains(text), qPrintable(text + "\n--- stdout:\n" + out));
            QVERIFY2(logged.contains(text), qPrintable(text + "\n--- log file:\n" + logged));
        }
        // Lines are stamped "dd/MM/yyyy hh:mm:ss" in both places.
        static const QRegularExpression stamped(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Сервіс стартовано\\r?$"),
            QRegularExpression::MultilineOption);
        QVERIFY(stamped.match(out).hasMatch());
        QVERIFY(stamped.match(logged).hasMatch());
        QVERIFY(!out.contains(kPortalPassword));
        QVERIFY(!logged.contains(kPortalPassword));
        QVERIFY2(out.contains(QStringLiteral(", сервіс http://***@127.0.0.1:")), qPrintable(out));
        for (const QString& text : {out, logged}) {
            QVERIFY(!text.contains(QStringLiteral("addr-s3cret")));
            QVERIFY(!text.contains(QStringLiteral("addr-user")));
        }
    }

    // SIGINT while no pass runs ends the service at once.
    void interruptWhileIdle() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        prepareDatabase(env, QStringLiteral("12345678"), QStringLiteral("u"), QStringLiteral("p"));
        env.db().close();
        Child child;
        child.writeRegistry(env.connectionString(), QStringLiteral("http://127.0.0.1:9/axis/services"));
        child.start();
        QTRY_VERIFY_WITH_TIMEOUT(child.stdoutText().contains(QStringLiteral("Сервіс стартовано")), 30000);
        child.signal(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(child.process.state() == QProcess::NotRunning, 30000);
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        QVERIFY(child.stdoutText().contains(QStringLiteral("Сервіс зупинено")));
        QVERIFY(!child.stdoutText().contains(QStringLiteral("OutAllMessages")));
    }

    // A settings file that cannot be read: the service says so once, in its
    // output and the day's log, naming the copy it kept, whatever happens next.
    void damagedSettingsFileIsSaid() {
        Child child;
        const QString file = child.configFolder() + QStringLiteral("/Orvexa/ZQConnect.conf");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const QByteArray damaged(4096, '\0');
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(damaged) == damaged.size());
        }
        child.start();
        const QString said = QStringLiteral("Файл налаштувань %1 пошкоджено, його не прочитано: діють значення за "
                                            "замовчуванням. Пошкоджений файл збережено як %1.corrupt.")
                                 .arg(file);
        QTRY_VERIFY_WITH_TIMEOUT(child.process.state() == QProcess::NotRunning || child.stdoutText().contains(said),
                                 30000);
        // Whatever it does next (the default database may not be there) ends here.
        child.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(child.process.state() == QProcess::NotRunning, 60000);
        QVERIFY2(child.stdoutText().count(said) == 1, qPrintable(child.stdoutText() + child.stderrText()));
        QFile log(child.logFile());
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        QCOMPARE(QString::fromUtf8(log.readAll()).count(said), 1);
        QFile copy(file + QStringLiteral(".corrupt"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), damaged);
    }

    void refusesToStart_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("database missing")
            << "missing" << 5 << "Відсутнє підключення до бази даних ZQ Connect";
        QTest::newRow("schema 1.000") << "old" << 4 << "версію 1.000";
        QTest::newRow("empty register") << "empty" << 3 << "Перелік підприємств порожній";
        QTest::newRow("no password") << "nopass" << 3 << "Користувач та пароль повинен бути заданим!";
        QTest::newRow("no user") << "nouser" << 3 << "Користувач та пароль повинен бути заданим!";
        QTest::newRow("blank TIN") << "blanktin" << 3 << "Код (TIN) доступу до";
    }
    void refusesToStart() {
        QFETCH(QString, setup);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        if (setup == QLatin1String("empty")) ConnectorFixtures::bringUpToDate(env.db());
        if (setup == QLatin1String("nopass")) prepareDatabase(env, "12345678", "user", "  ");
        if (setup == QLatin1String("nouser")) prepareDatabase(env, "12345678", "", "pass");
        if (setup == QLatin1String("blanktin")) prepareDatabase(env, " ", "user", "pass");
        env.db().close();
        Child child;
        child.writeRegistry(setup == QLatin1String("missing")
                                ? QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(".fdb")
                                : env.connectionString(),
                            QStringLiteral("http://127.0.0.1:9/axis/services"));
        child.start();
        QVERIFY(child.process.waitForFinished(60000));
        child.out += child.process.readAllStandardOutput();
        child.err += child.process.readAllStandardError();
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), exitCode);
        QVERIFY2(child.stderrText().contains(message), qPrintable(child.stderrText()));
        QVERIFY(!child.stdoutText().contains(QStringLiteral("Сервіс стартовано")));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessService)
#include "tst_headless_service.moc"
