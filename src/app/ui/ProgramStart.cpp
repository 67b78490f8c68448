#include "app/ui/ProgramStart.h"

#include "app/MainController.h"
#include "app/ProcessSignals.h"
#include "app/SingleInstance.h"
#include "app/StagedBuildHandOff.h"
#include "app/StartupSteps.h"
#include "app/ui/TZQConnectFormMain.h"
#include "app/ui/ZQApplication.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbServiceManager.h"
#include "data/ui/TfrmConnectPassword.h"
#include "host/HostBus.h"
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

int runProgram(int argc, char* argv[]) {
    const QString programFolder = startup::executableFolder(QString::fromLocal8Bit(argv[0]));
    // The engine reads its configuration when the client library loads.
    FbEngineConfig::prepareLocalRoot(programFolder);
    // Backup, restore and validation of an embedded database run in a child
    // process: an engine fault of theirs must not take the window down.
    const QFileInfo helper(QDir(programFolder).filePath(QStringLiteral("zqc-admin")));
    if (helper.isFile() && helper.isExecutable()) FbServiceManager::setEmbeddedServiceHelper(helper.absoluteFilePath());

    ZQApplication app(argc, argv);
    SingleInstance single;
    const SingleInstance::Outcome claim = single.claim();
    if (claim == SingleInstance::Outcome::ActivatedOther || claim == SingleInstance::Outcome::OtherStarting) return 0;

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
        ShowSplash(program::version(), 9);
        sv.PortableMode = startup::isOnRemovableDrive(QCoreApplication::applicationFilePath());
        sv.AutoStartService = startup::wantsAutoStartService(app.arguments());
        StepSplash(QStringLiteral("Ініціалізація ...."));
        startup::createProgramFolders(QCoreApplication::applicationDirPath());
        sv.LangNum = 0;
        sv.programVersion = program::version();
        sv.programDate = program::date();

        Theme::apply(app);
        // The program's own picture for its windows; the desktop entry's name
        // lets the desktop match the windows to the menu entry.
        QIcon programIcon;
        for (int size : {16, 32, 48, 256}) programIcon.addFile(QStringLiteral(":/icons/app/zqconnect-%1.png").arg(size));
        app.setWindowIcon(programIcon);
        QGuiApplication::setDesktopFileName(QStringLiteral("example.zqoffice.ZQConnect"));
        QTranslator libraryTexts;
        if (libraryTexts.load(QStringLiteral("qtbase_uk"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            app.installTranslator(&libraryTexts);
        installDesktopUrlOpener();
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
        auto dm = std::make_unique<TZQDataBaseModule>();

        StepSplash(QStringLiteral("Приєднання до бази даних ZQ Connect"));
        const ConnectorSite site{QCoreApplication::applicationDirPath(),
                                 DeploymentSettings::current().defaultAdminPassword(), sv.PortableMode};
        const ConnectionDialog connectDialog = makeConnectionDialog(site, &prompt, sv.LangNum);
        const ConnectionDialog dialog = [&connectDialog](FbDatabase& db, ConnectionFields& fields) {
            // The first attachment attempt has installed the client
            // library's signal handlers: ours go over them.
            ProcessSignals::takeOver();
            HideSplash();
            if (ProcessSignals::received()) return false;
            return connectDialog(db, fields);
        };
        bool connected = false;
        dm->OpenConnectorDatabase(dm->CDatabase, registry, sv.LangNum, site, dialog, connected);
        if (!dm->defaultPasswordWarning().isEmpty())
            log.AddLog(LogSeverity::Warning, dm->defaultPasswordWarning());
        ProcessSignals::takeOver();
        sv.ConnectorConnected = connected;
        if (!connected && ProcessSignals::received()) {
            FreeSplash();
            setDefaultPrompt(nullptr);
            return 0;
        }
        if (!connected) {
            HideSplash();
            prompt.ask(QStringLiteral("<font size=\"2\">Відсутнє підключення до бази даних <b>ZQ Connect</b>.<br>"
                                      "Робота з програмою ZQ Office™. ZQ Connect неможлива."),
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
            // Once the restart was accepted the program ends whatever
            // happened; the database is closed already.
            if (handOffOutcome == StagedBuildHandOff::Outcome::CopierFailed)
                prompt.ask(handOff.copierFailedMessage(), MessageKind::Error, MessageButton::Ok);
            setDefaultPrompt(nullptr);
            return 0;
        }
        if (ProcessSignals::received()) {
            FreeSplash();
            setDefaultPrompt(nullptr);
            return 0;
        }

        int rc = 0;
        {
            TZQConnectFormMain::Services services;
            services.site = site;
            TZQConnectFormMain window(*dm, registry, log, prompt, services);
            prompt.setParent(&window);
            app.setExceptionHandler([&window](const QString& message) { window.ExceptMain(message); });
            if (window.create() && !ProcessSignals::received()) {
                StepSplash(QStringLiteral("Завантаження форм"));
                window.show();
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
        setDefaultPrompt(nullptr);
        if (startupValues().SignLibReady) StopSignLib();
        return rc;
    } catch (...) {
        if (startupValues().SignLibReady) StopSignLib();
        return 1;
    }
}
