#include "app/ui/ProgramStart.h"

#include "app/ActivityLog.h"
#include "app/HostBus.h"
#include "app/SingleInstance.h"
#include "app/StagedBuildHandOff.h"
#include "app/StartupSteps.h"
#include "app/StartupValues.h"
#include "base/UserPrompt.h"
#include "app/ui/DesktopUrlOpener.h"
#include "app/ui/MessageBox.h"
#include "app/ui/Splash.h"
#include "app/ui/TZQConnectFormMain.h"
#include "app/ui/Theme.h"
#include "app/ui/ZQApplication.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "data/TZQDataBaseModule.h"
#include "data/ui/TfrmConnectPassword.h"
#include "data/fb/FbEngineConfig.h"
#include "signing/SignLib.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

int runProgram(int argc, char* argv[]) {
    const QString programFolder = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    // The engine reads its configuration when the client library loads.
    FbEngineConfig::prepareLocalRoot(programFolder);

    ZQApplication app(argc, argv);
    SingleInstance single;
    const SingleInstance::Outcome claim = single.claim();
    if (claim == SingleInstance::Outcome::ActivatedOther || claim == SingleInstance::Outcome::OtherStarting) return 0;

    try {
        startup::applyProcessFormats();
        app.setApplicationDisplayName(program::title());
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
        QTranslator libraryTexts;
        if (libraryTexts.load(QStringLiteral("qtbase_uk"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            app.installTranslator(&libraryTexts);
        installDesktopUrlOpener();
        WidgetUserPrompt prompt;
        setDefaultPrompt(&prompt);
        Registry registry;
        ActivityLog log;
        auto dm = std::make_unique<TZQDataBaseModule>();

        StepSplash(QStringLiteral("Приєднання до бази даних ZQ Connect"));
        const ConnectorSite site{QCoreApplication::applicationDirPath(),
                                 DeploymentSettings::current().defaultAdminPassword(), sv.PortableMode};
        const ConnectionDialog connectDialog = makeConnectionDialog(site, &prompt, sv.LangNum);
        const ConnectionDialog dialog = [&connectDialog](FbDatabase& db, ConnectionFields& fields) {
            HideSplash();
            return connectDialog(db, fields);
        };
        bool connected = false;
        dm->OpenConnectorDatabase(dm->CDatabase, registry, sv.LangNum, site, dialog, connected);
        sv.ConnectorConnected = connected;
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
        if (handOff.run(*dm, prompt)) {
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
            if (window.create()) {
                StepSplash(QStringLiteral("Завантаження форм"));
                window.show();
                window.raise();
                single.listen();
                QObject::connect(&single, &SingleInstance::activationRequested, &window,
                                 &TZQConnectFormMain::activateFromOtherCopy);
                // The suite's other programs reach the window on the session bus.
                HostBus hostBus(log);
                hostBus.start();
                rc = app.exec();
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
