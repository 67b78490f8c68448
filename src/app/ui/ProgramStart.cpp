#include "app/ui/ProgramStart.h"

#include "app/DatabaseStartCheck.h"
#include "app/MainController.h"
#include "app/ProcessSignals.h"
#include "app/ProgramHelp.h"
#include "app/SingleInstance.h"
#include "app/StagedBuildHandOff.h"
#include "app/StartupSteps.h"
#include "app/ui/TZQConnectFormMain.h"
#include "app/ui/ZQApplication.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbServiceManager.h"
#include "data/ui/TfrmConnectPassword.h"
#include "host/HostBus.h"
#include "host/HostLinks.h"
#include "log/ActivityLog.h"
#include "signing/SignLib.h"
#include "widgets/DesktopUrlOpener.h"
#include "widgets/MessageBox.h"
#include "widgets/Splash.h"
#include "widgets/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <fontconfig/fontconfig.h>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include <cstdio>
#include <unistd.h>

namespace {
void writeError(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// While the application object connects to the display: Qt ends a program
// that finds none with its own English text and an abort. Its messages are
// held back meanwhile; a fatal one becomes a sentence of ours and a plain
// exit, the others are passed on once the display is there.
class DisplayConnection {
public:
    DisplayConnection() { s_previous = qInstallMessageHandler(&DisplayConnection::handle); }
    ~DisplayConnection() {
        qInstallMessageHandler(s_previous);
        QList<Held> held;
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            held.swap(s_held);
        }
        for (const Held& h : std::as_const(held))
            qt_message_output(h.type, QMessageLogContext(), h.text);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
    };
    // The early attachment's thread may speak meanwhile too.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (type != QtFatalMsg) {
            s_held.append({type, text});
            return;
        }
        // The toolkit's first complaint names the display it could not reach.
        QString reason = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        for (const Held& h : std::as_const(s_held)) {
            if (h.text.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
                reason = h.text.trimmed();
                break;
            }
        }
        writeError(
            QStringLiteral("ZQConnect: вікно програми відкрити неможливо: немає графічного дисплея або його "
                           "не вдалося відкрити (%1).\n"
                           "Запустіть програму в графічному сеансі (змінна DISPLAY або WAYLAND_DISPLAY) "
                           "або сервіс обміну без вікна: ZQConnect --service\n")
                .arg(reason));
        ::_exit(ProgramExit::NoDisplay);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QList<Held> s_held;
    static inline std::mutex s_mutex;
};
} // namespace

namespace {
bool displayNamed() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The stored connection of the connector database attached from the very
// start, while the toolkit connects to the display, when nothing is to be
// asked before it; null otherwise. `site` gets the values it was started
// with: the start takes it only when its own values are the same.
std::unique_ptr<ConnectorOpening> startEarlyAttachment(TZQDataBaseModule& dm, const QString& programFolder,
                                                       ConnectorSite& site) {
    // Without a display the start ends at the toolkit's first step.
    if (!displayNamed()) return nullptr;
    site = ConnectorSite{
        programFolder,
        DeploymentSettings::load(programFolder, DeploymentSettings::siteFile()).defaultAdminPassword(),
        startup::isOnRemovableDrive(programFolder)};
    Registry registry;
    QString configured = site.portableMode ? QString() : RegistrySettings::readConnectorFileDB(registry);
    if (configured.isEmpty()) configured = site.defaultDatabaseName();
    if (DatabaseStartCheck::wouldAsk(configured, site, ProcessIdentity::current())) return nullptr;
    return dm.startConnectorOpen(dm.CDatabase, registry, 0, site);
}

// The early attachment with the values it was started with.
struct EarlyAttachment {
    ConnectorSite site;
    std::unique_ptr<ConnectorOpening> opening;
};

// Reads the stored connection (the settings, the protected password) and
// starts the early attachment on a thread of its own, so that the toolkit's
// start does not wait for either; then reads the font configuration and the
// font lists (fontconfig's, shared by the process), which the window's first
// text would wait for otherwise. All of it overlaps the toolkit's exchanges
// with the display. The caller takes the result before it reads any setting
// or touches the database module itself.
std::future<EarlyAttachment> prepareEarlyAttachment(TZQDataBaseModule& dm, const QString& programFolder) {
    const auto prepare = [&dm, programFolder] {
        EarlyAttachment early;
        early.opening = startEarlyAttachment(dm, programFolder, early.site);
        if (displayNamed()) FcInit();
        return early;
    };
    try {
        return std::async(std::launch::async, prepare);
    } catch (const std::system_error&) {
        // No thread to be had: prepared here, when it is taken.
        return std::async(std::launch::deferred, prepare);
    }
}

bool sameSite(const ConnectorSite& a, const ConnectorSite& b) {
    return a.programFolder == b.programFolder && a.defaultAdminPassword == b.defaultAdminPassword &&
           a.portableMode == b.portableMode && a.environmentLogin == b.environmentLogin;
}

// A start that takes longer than this shows the splash.
constexpr int SplashDelayMs = 400;
// How often the splash is looked after while the start waits for the database.
constexpr int SplashPollMs = 20;

// Questions asked before the first attachment: the splash steps aside, and
// a termination signal closes the question (the signals are held back until
// then) and ends the start.
class SplashHidingPrompt : public UserPrompt {
public:
    SplashHidingPrompt(UserPrompt& inner, std::function<void()> beforeAsking)
        : m_inner(inner), m_beforeAsking(std::move(beforeAsking)) {}
    int ask(const QString& html, MessageKind kind, Buttons buttons) override {
        if (m_beforeAsking) m_beforeAsking();
        ProcessSignals::takeOver();
        if (ProcessSignals::received()) return mrNone;
        HideSplash();
        hid = true;
        return m_inner.ask(html, kind, buttons);
    }
    bool hid = false;

private:
    UserPrompt& m_inner;
    std::function<void()> m_beforeAsking;
};
} // namespace

int runProgram(int argc, char* argv[]) {
    const QString programFolder = startup::executableFolder(QString::fromLocal8Bit(argv[0]));
    // Root's engine would make the shared lock files root's (the engine hands
    // them to its own account) and follow the links a group member may put
    // there. zqc-admin and the service work there as the folder's owner; a
    // window cannot, since the desktop session is root's.
    if (::geteuid() == 0) {
        QString group;
        const QString owner = FbEngineConfig::sharedFolderOwner(programFolder, &group);
        if (!owner.isEmpty()) {
            writeError(QStringLiteral(
                           "ZQConnect: вікно програми не запускається від імені root: база даних і файли "
                           "блокування цієї установки спільні для групи %2 і належать користувачу %1.\n"
                           "Відкрийте вікно від імені користувача групи %2 (додати: adduser КОРИСТУВАЧ %2); "
                           "сервіс обміну: systemctl start zqconnect; обслуговування бази: zqc-admin "
                           "(від імені root він працює як %1).\n")
                           .arg(owner, group));
            return ProgramExit::RootInSharedFolder;
        }
    }
    // The engine reads its configuration when the client library loads.
    FbEngineConfig::prepareLocalRoot(programFolder);
    // Backup, restore and validation of an embedded database run in a child
    // process: an engine fault of theirs must not take the window down.
    const QFileInfo helper(QDir(programFolder).filePath(QStringLiteral("zqc-admin")));
    if (helper.isFile() && helper.isExecutable())
        FbServiceManager::setEmbeddedServiceHelper(helper.absoluteFilePath());
    auto dm = std::make_unique<TZQDataBaseModule>();
    // Not while another copy may be running (its lock file is there): this
    // copy will only bring that one forward, and an attachment of its own,
    // however short, could stand in the way of that copy's maintenance.
    std::future<EarlyAttachment> preparing;
    if (!QFileInfo::exists(SingleInstance().lockFileName()))
        preparing = prepareEarlyAttachment(*dm, programFolder);

    std::optional<DisplayConnection> display(std::in_place);
    ZQApplication app(argc, argv);
    display.reset();
    EarlyAttachment early;
    if (preparing.valid()) early = preparing.get();
    SingleInstance single;
    const SingleInstance::Outcome claim = single.claim();
    if (claim == SingleInstance::Outcome::ActivatedOther || claim == SingleInstance::Outcome::OtherStarting)
        return 0;

    // A termination signal ends the program through the main window's close
    // once it runs; before that, a dialog waiting for an answer is closed
    // and the start-up ends at its next step.
    SignalNotifier terminationSignals;
    TZQConnectFormMain* running = nullptr;
    QObject::connect(&terminationSignals, &SignalNotifier::signalled, &app, [&running](int sig) {
        if (running)
            running->stopOnSignal(sig);
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });

    try {
        startup::applyProcessFormats();
        // No application display name: the platform would append it to every
        // window caption.
        StartupValues& sv = startupValues();
        // The splash comes only when the start is slow: a quick one goes
        // straight to the main window.
        ArmSplash(program::version(), 9, SplashDelayMs);
        sv.PortableMode = startup::isOnRemovableDrive(QCoreApplication::applicationFilePath());
        sv.AutoStartService = startup::wantsAutoStartService(app.arguments());
        StepSplash(QStringLiteral("Ініціалізація ...."));
        startup::createProgramFolders(QCoreApplication::applicationDirPath());
        sv.LangNum = 0;
        sv.programVersion = program::version();
        sv.programDate = program::date();

        Theme::apply(app);
        // The program's own picture for its windows: the small sizes while
        // the database is attached (or before a question that comes
        // sooner), the large one once the main window is on screen (the
        // window hands every size to the display as it is made); the
        // desktop entry's name lets the desktop match the windows to the
        // menu entry.
        bool iconSet = false;
        const auto programIcon = [](std::initializer_list<int> sizes) {
            QStringList files;
            for (int size : sizes)
                files << QStringLiteral(":/icons/app/zqconnect-%1.png").arg(size);
            return Theme::pngIcon(files);
        };
        const auto setProgramIcon = [&app, &iconSet, programIcon] {
            if (!std::exchange(iconSet, true)) app.setWindowIcon(programIcon({16, 32, 48}));
        };
        QGuiApplication::setDesktopFileName(QStringLiteral("example.zqoffice.ZQConnect"));
        QTranslator libraryTexts;
        if (libraryTexts.load(QStringLiteral("qtbase_uk"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            app.installTranslator(&libraryTexts);
        setExternalUrlOpener(openUrlOnDesktop);
        WidgetUserPrompt prompt;
        setDefaultPrompt(&prompt);
        Registry registry;
        ActivityLog log;
        // A password that cannot be stored protected is named in the log.
        SecretProtection::setRefusalReporter(
            [&log](const QString& text) { log.AddLog(LogSeverity::Warning, text); });
        const auto forgetReporter = qScopeGuard([] { SecretProtection::setRefusalReporter({}); });
        for (const QString& notice : Registry::takeNotices())
            log.AddLog(LogSeverity::Warning, notice);

        StepSplash(QStringLiteral("Приєднання до бази даних ZQ Connect"));
        const ConnectorSite site{QCoreApplication::applicationDirPath(),
                                 DeploymentSettings::current().defaultAdminPassword(), sv.PortableMode};
        // A shared installation this user has no access to, or a program
        // folder without its database, is told before the connection dialog.
        const ProcessIdentity who = ProcessIdentity::current();
        bool askedOrMade = false;
        {
            QString configured =
                sv.PortableMode ? QString() : RegistrySettings::readConnectorFileDB(registry);
            if (configured.isEmpty()) configured = site.defaultDatabaseName();
            SplashHidingPrompt asking(prompt, setProgramIcon);
            askedOrMade = DatabaseStartCheck::beforeConnecting(
                configured, site, asking, who,
                [&log](const QString& line) { log.AddLog(LogSeverity::Info, line); },
                [] {
                    ReshowSplash();
                    StepSplash(QStringLiteral("Створення бази даних ZQ Connect"));
                });
            if (ProcessSignals::received()) {
                FreeSplash();
                setDefaultPrompt(nullptr);
                return 0;
            }
            if (asking.hid) ReshowSplash();
            askedOrMade = askedOrMade || asking.hid;
        }
        const ConnectionDialog connectDialog = makeConnectionDialog(site, &prompt, sv.LangNum);
        const ConnectionDialog dialog = [&connectDialog](FbDatabase& db, ConnectionFields& fields) {
            // The first attachment attempt has installed the client
            // library's signal handlers: ours go over them.
            ProcessSignals::takeOver();
            HideSplash();
            if (ProcessSignals::received()) return false;
            return connectDialog(db, fields);
        };
        // The stored connection is attached on a worker thread while the
        // main window is built; the window is shown only once the database
        // is open and its checks are passed.
        std::unique_ptr<ConnectorOpening> opening;
        if (early.opening && !askedOrMade && sameSite(early.site, site)) {
            opening = std::move(early.opening);
        } else {
            early.opening.reset();
            opening = dm->startConnectorOpen(dm->CDatabase, registry, sv.LangNum, site);
        }
        setProgramIcon();
        TZQConnectFormMain::Services services;
        services.site = site;
        std::optional<TZQConnectFormMain> mainWindow(std::in_place, *dm, registry, log, prompt, services);
        while (!opening->waitFor(SplashPollMs))
            PollSplash();
        bool connected = false;
        dm->finishConnectorOpen(*opening, dm->CDatabase, registry, site, dialog, connected);
        opening.reset();
        if (!dm->defaultPasswordWarning().isEmpty())
            log.AddLog(LogSeverity::Warning, dm->defaultPasswordWarning());
        ProcessSignals::takeOver();
        sv.ConnectorConnected = connected;
        if (!connected && ProcessSignals::received()) {
            mainWindow.reset();
            FreeSplash();
            setDefaultPrompt(nullptr);
            return 0;
        }
        if (!connected) {
            mainWindow.reset();
            HideSplash();
            prompt.ask(
                DatabaseStartCheck::noConnectionText(dm->firstOpenError(), dm->firstOpenName(), site, who),
                MessageKind::Warning, MessageButton::Ok);
            FreeSplash();
            setDefaultPrompt(nullptr);
            return 0;
        }

        StagedBuildHandOff handOff;
        handOff.programFolder = QCoreApplication::applicationDirPath();
        handOff.executablePath = QCoreApplication::applicationFilePath();
        handOff.hideSplash = [] { HideSplash(); };
        handOff.reshowSplash = [] { ReshowSplash(); };
        handOff.freeSplash = [] { FreeSplash(); };
        // The only line of the hand-off: a newer build not offered here.
        handOff.log = [&log](const QString& line) { log.AddLog(LogSeverity::Notice, line); };
        const StagedBuildHandOff::Outcome handOffOutcome = handOff.run(*dm, prompt);
        if (handOffOutcome != StagedBuildHandOff::Outcome::Declined) {
            mainWindow.reset();
            // Once the restart was accepted the program ends whatever
            // happened; the database is closed already.
            if (handOffOutcome == StagedBuildHandOff::Outcome::CopierFailed)
                prompt.ask(handOff.copierFailedMessage(), MessageKind::Error, MessageButton::Ok);
            setDefaultPrompt(nullptr);
            return 0;
        }
        if (ProcessSignals::received()) {
            mainWindow.reset();
            FreeSplash();
            setDefaultPrompt(nullptr);
            return 0;
        }

        int rc = 0;
        {
            TZQConnectFormMain& window = *mainWindow;
            prompt.setParent(&window);
            app.setExceptionHandler([&window](const QString& message) { window.ExceptMain(message); });
            if (window.create() && !ProcessSignals::received()) {
                StepSplash(QStringLiteral("Завантаження форм"));
                window.show();
                QTimer::singleShot(0, &app, [&app, programIcon] {
                    app.setWindowIcon(programIcon({16, 32, 48, 256}));
                });
                window.raise();
                single.listen();
                QObject::connect(&single, &SingleInstance::activationRequested, &window,
                                 &TZQConnectFormMain::activateFromOtherCopy);
                // The suite's other programs reach the window on the session bus.
                HostBus hostBus(log);
                hostBus.setStateProbe([&window](HostMessageId state) {
                    const MainController& ctl = window.controller();
                    return state == HostMsg::Critical ? ctl.isCritical : ctl.isGetUpdate;
                });
                hostBus.start();
                running = &window;
                // A signal taken while the window was being shown.
                if (const int sig = ProcessSignals::received())
                    QTimer::singleShot(0, &window, [&window, sig] { window.stopOnSignal(sig); });
                rc = app.exec();
                running = nullptr;
            } else {
                FreeSplash();
            }
            app.setExceptionHandler({});
            prompt.setParent(nullptr);
        }
        mainWindow.reset();
        setDefaultPrompt(nullptr);
        if (startupValues().SignLibReady) StopSignLib();
        return rc;
    } catch (...) {
        if (startupValues().SignLibReady) StopSignLib();
        return 1;
    }
}
