#include "service/HeadlessService.h"

#include "app/ProcessSignals.h"
#include "app/ProgramHelp.h"


#include "app/VersionGate.h"
#include "base/FatalSignal.h"
#include "base/HtmlToText.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/OrganisationRegister.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "log/ActivityLog.h"
#include "log/JournalStream.h"
#include "portal/ExchangeRuntime.h"
#include "base/LogMask.h"
#include "portal/PortalSettingsCheck.h"
#include "service/ServiceMetrics.h"
#include "service/ServiceWatch.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <memory>

using SettingKeys::Key;

namespace {
enum ExitCode {
    Stopped = ProgramExit::Ok,
    BadSetting = ProgramExit::Failed,
    BadCommandLine = ProgramExit::Usage,
    NoCredentials = ProgramExit::NoCredentials,
    OldSchema = ProgramExit::OldSchema,
    NoDatabase = ProgramExit::NoDatabase
};

// What goes to standard error stops the start: an error. Standard output
// carries the log, each entry with the severity its writer gave.
void printLine(FILE* to, const QString& line, LogSeverity severity = LogSeverity::Error) {
    JournalStream::write(to, severity, line);
}

void printEntry(const LogEntry& entry) {
    JournalStream::write(stdout, entry.severity, entry.text, entry.fields, ActivityLog::paneText(entry));
}

// The running service: the log, the exchange and the way it ends.
class HeadlessRun : public QObject {
public:
    HeadlessRun(FbDatabase& db, TSystemDescription& store) {
        connect(&m_log, &ActivityLog::entryAdded, this, &printEntry);
        m_log.startTimer();
        SecretProtection::setRefusalReporter(
            [this](const QString& text) { m_log.AddLog(LogSeverity::Warning, text); });
        m_runtime = std::make_unique<ExchangeRuntime>(
            db, store,
            [this](LogSeverity severity, const QString& line, const LogFields& fields) {
                m_log.AddLog(severity, line, fields);
            },
            [this](const QString& html) { m_warning = HtmlToText(html).trimmed(); });
        connect(&service(), &ExchangeService::idleWanted, this,
                [this] { QTimer::singleShot(0, this, &HeadlessRun::idle); });
        // Nobody is there to start the service again: a lost database is
        // reopened with a back-off, and each busy pass is summed up.
        service().setHealing(true);
        m_watch = std::make_unique<ServiceWatch>(service(), db);
    }
    ~HeadlessRun() override {
        SecretProtection::setRefusalReporter({});
        flushLog();
    }

    ExchangeService& service() { return m_runtime->service(); }
    const PortalClient& portal() { return m_runtime->portal(); }
    ActivityLog& log() { return m_log; }
    ServiceWatch& watch() { return *m_watch; }
    QString warning() const { return m_warning; }

    // Asks for the end: at once when no pass runs, else after its row in flight.
    void stop() {
        if (m_stopping) return;
        m_stopping = true;
        m_log.AddLog(LogSeverity::Notice, QStringLiteral("Зупинка сервісу за сигналом"));
        m_watch->stopping();
        service().requestAbort();
        if (!service().isMailAuto) finish();
    }

    // What is queued for the file is written now, not at the next tick.
    void flushLog() { m_log.TimerLogTimer(); }

private:
    void idle() {
        if (m_stopping) return;
        keepFaultLineInDayLog();
        // A tick while a pass waits for the portal (the wait lets events
        // run): the pass is still the one running, no progress of its own,
        // and its end asks for the next idle step itself.
        if (service().isMailAuto) return;
        m_watch->idleBegins();
        struct Ends {
            ServiceWatch& watch;
            ~Ends() { watch.idleEnds(); }
        } ends{*m_watch};
        try {
            service().AppIdle(false, false);
        } catch (const FbError& e) {
            // The pass could not read the queue; the service stays started
            // and the next tick tries again.
            m_log.AddLog(LogSeverity::Error, QStringLiteral("Помилка: ") + LogText::outside(e.text()));
        } catch (const std::exception& e) {
            m_log.AddLog(LogSeverity::Error,
                         QStringLiteral("Помилка: ") + LogText::outside(QString::fromUtf8(e.what())));
        }
        if (m_stopping) finish();
    }

    // A fault's line goes to the log of the day it happens on.
    void keepFaultLineInDayLog() {
        const QDate today = m_log.now().date();
        if (today == m_faultLogDay) return;
        m_faultLogDay = today;
        QDir().mkpath(m_log.folder());
        FatalSignal::setLogFile(m_log.fileNameFor(today));
    }

    void finish() {
        service().ServisStopClick();
        flushLog();
        QCoreApplication::exit(Stopped);
    }

    ActivityLog m_log;
    std::unique_ptr<ExchangeRuntime> m_runtime;
    std::unique_ptr<ServiceWatch> m_watch;
    QString m_warning;
    bool m_stopping = false;
    QDate m_faultLogDay;
};

// Where metrics are served: --metrics, else the installation's setting;
// `wanted` false when neither asks for them. False: the address is wrong.
bool metricsAddress(const QString& given, bool& wanted, QHostAddress& address, quint16& port) {
    const QString text = given.isEmpty() ? DeploymentSettings::current().serviceMetrics() : given;
    wanted = !text.isEmpty();
    if (!wanted) return true;
    QString error;
    if (!ServiceMetrics::parseAddress(text, address, port, error)) {
        printLine(stderr, error);
        return false;
    }
    return true;
}

int runService(const QStringList& args) {
    bool metricsWanted = false;
    QHostAddress metricsHost;
    quint16 metricsPort = 0;
    ProgramHelp::CommandLine line;
    QString error;
    if (!ProgramHelp::parse(args, line, error)) {
        printLine(stderr, QStringLiteral("ZQConnect: ") + error);
        return BadCommandLine;
    }
    if (!metricsAddress(line.metrics, metricsWanted, metricsHost, metricsPort)) return BadSetting;
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Root runs the service on an installed program's shared folder as its owner.
    FbEngineConfig::actAsLocalFolderOwner(programFolder);
    // Before any client library is loaded: the embedded engine reads its
    // configuration once.
    FbEngineConfig::prepareLocalRoot(programFolder);
    // A fault (of the engine: the service's own code has no other way to
    // fault) ends the service with a line on standard error (the journal)
    // and in the day's log; the database is named once it is being opened.
    FatalSignal::install(QStringLiteral("ZQConnect --service"));
    FatalSignal::setJournal(JournalStream::isJournal(2));
    {
        ActivityLog log;
        QDir().mkpath(log.folder());
        FatalSignal::setLogFile(log.fileNameFor(log.now().date()));
    }
    // A signal that arrives from here on is taken from the event loop, or
    // ends the start-up at its next step.
    SignalNotifier terminationSignals;

    TZQDataBaseModule dm;
    Registry registry;
    // A damaged settings file is said at once, in the output and the day's
    // log, whether or not the service gets any further.
    if (const QStringList notices = Registry::takeNotices(); !notices.isEmpty()) {
        ActivityLog early;
        QObject::connect(&early, &ActivityLog::entryAdded, &printEntry);
        for (const QString& notice : notices)
            early.AddLog(LogSeverity::Warning, notice);
        early.TimerLogTimer();
    }
    ConnectorSite site;
    site.programFolder = programFolder;
    site.defaultAdminPassword = DeploymentSettings::current().defaultAdminPassword();
    // The unit's environment file may hold the database login (ISC_USER, ISC_PASSWORD).
    site.environmentLogin = true;
    bool connected = false;
    dm.OpenConnectorDatabase(dm.CDatabase, registry, 0, site, ConnectionDialog{}, connected);
    if (!dm.defaultPasswordWarning().isEmpty())
        printLine(stderr, dm.defaultPasswordWarning(), LogSeverity::Warning);
    // The first attachment has installed the client library's handlers:
    // ours go over them now.
    ProcessSignals::takeOver();
    if (!connected) {
        QString reason;
        try {
            dm.CDatabase.open();
            connected = true;
        } catch (const FbError& e) {
            // What to do first, the engine's own text after it.
            QString plain = HtmlToText(DatabaseAccessAdvice::reasonText(
                e, dm.CDatabase.databaseName(), programFolder, ProcessIdentity::current()));
            plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            reason = plain + QStringLiteral("\n(") + e.text().trimmed() + QLatin1Char(')');
        }
        ProcessSignals::takeOver();
        if (!connected) {
            printLine(stderr, QStringLiteral("Відсутнє підключення до бази даних ZQ Connect (%1):\n%2")
                                  .arg(dm.CDatabase.databaseName(), reason));
            return NoDatabase;
        }
    }
    auto stoppedBeforeStart = [] {
        if (!ProcessSignals::received()) return false;
        printLine(stdout,
                  QStringLiteral("Сервіс не запущено: отримано сигнал %1")
                      .arg(ProcessSignals::name(ProcessSignals::received())),
                  LogSeverity::Notice);
        return true;
    };
    if (stoppedBeforeStart()) return Stopped;

    // An error while reading the version is that error, not an old schema.
    int hi = 0, lo = 0;
    try {
        dm.CTransaction.restart();
        readSchemaVersion(dm.CQuery, hi, lo);
    } catch (const FbError& e) {
        printLine(stderr, QStringLiteral("Не вдалося прочитати версію бази даних ZQ Connect:\n") + e.text());
        return NoDatabase;
    }
    if (!isSchemaVersionSufficient(hi, lo)) {
        printLine(stderr, QStringLiteral("База даних ZQ Connect має версію %1, потрібна %2 або новіша.\n"
                                         "Оновіть її (zqc-admin update-db або запуском програми у вікні).")
                              .arg(schemaVersionText(hi, lo), requiredVersionText()));
        return OldSchema;
    }

    TProgrammSetUp setup;
    TSystemDescription& store = setup.FSystem;
    setSetupStoreProvider([&store] { return &store; });
    struct ProviderReset {
        ~ProviderReset() { setSetupStoreProvider({}); }
    } providerReset;

    bool noOrganisation = true;
    try {
        FbTransaction tr(dm.CDatabase, FbTransaction::ReadWrite);
        QString currentCode;
        noOrganisation = OrganisationRegister(tr).LoadCurrentOrganisation(store, currentCode);
    } catch (const FbError& e) {
        printLine(stderr, QStringLiteral("Не вдалося прочитати перелік підприємств:\n") + e.text());
        return NoDatabase;
    }
    RegistrySettings::readFirstShow(registry, store, !noOrganisation);
    if (noOrganisation) {
        printLine(stderr, QStringLiteral("Перелік підприємств порожній: додайте підприємство з кодом (TIN), "
                                         "користувачем і паролем порталу."));
        return NoCredentials;
    }
    if (stoppedBeforeStart()) return Stopped;

    HeadlessRun run(dm.CDatabase, store);

    if (!run.service().ServisStartClick()) {
        printLine(stderr, QStringLiteral("Сервіс обміну не запущено: ") + run.warning());
        return NoCredentials;
    }
    // A signal taken before this point is delivered at the loop's first turn.
    QObject::connect(&terminationSignals, &SignalNotifier::signalled, &run, [&run] { run.stop(); });
    // The address as far as a line of the log shows it (a damaged setting may be megabytes).
    const QString address = LogMask::address(SettingKeys::getString(&store, Key::ZQC_SRV_ADR));
    run.log().AddLog(LogSeverity::Info,
                     QStringLiteral("Підприємство %1, сервіс %2")
                         .arg(SettingKeys::getString(&store, Key::ZQR_MS_CODE),
                              address.size() <= PortalSettingsCheck::kExcerptLength
                                  ? LogText::outside(address)
                                  : LogText::outside(PortalSettingsCheck::excerpt(address))));
    // Read-only numbers over HTTP; a port that cannot be taken costs the
    // metrics, not the exchange.
    std::unique_ptr<ServiceMetrics> metrics;
    if (metricsWanted) {
        metrics = std::make_unique<ServiceMetrics>(run.watch(), &run.portal());
        QString error;
        if (metrics->listen(metricsHost, metricsPort, error)) {
            run.log().AddLog(
                LogSeverity::Info,
                QStringLiteral("Метрики: http://%1/metrics")
                    .arg(metricsHost.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]:%2").arg(metricsHost.toString()).arg(metrics->port())
                             : QStringLiteral("%1:%2").arg(metricsHost.toString()).arg(metrics->port())));
        } else {
            run.log().AddLog(LogSeverity::Error, QStringLiteral("Помилка: ") + LogText::outside(error));
            metrics.reset();
        }
    }
    // The database is open and the first pass follows the timer's first tick.
    run.watch().started();
    return QCoreApplication::exec();
}
} // namespace

bool isHeadlessServiceCommandLine(const QStringList& args) {
    ProgramHelp::CommandLine line;
    QString error;
    return ProgramHelp::parse(args, line, error) && line.service;
}

int runHeadlessService(const QStringList& args) {
    std::unique_ptr<QCoreApplication> ownApp;
    static int argc = 1;
    static QByteArray program;
    static char* argv[2] = {nullptr, nullptr};
    if (!QCoreApplication::instance()) {
        program = args.value(0, QStringLiteral("ZQConnect")).toLocal8Bit();
        argv[0] = program.data();
        ownApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    return runService(args);
}
