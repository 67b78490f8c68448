#include "app/ui/ProgramStart.h"

#include "app/ActivityLog.h"
#include "app/SingleInstance.h"
#include "app/StartupSteps.h"
#include "app/StartupValues.h"
#include "app/UserPrompt.h"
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
#include "update/ProgramVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTranslator>

namespace {
// Steps 11 to 13: a newer build staged in the database is offered; true
// when the user chose to restart into it (the copier has been started).
bool handOverToStagedBuild(TZQDataBaseModule& dm, UserPrompt& prompt, const QString& programFolder) {
    StartupValues& sv = startupValues();
    sv.isNoOrganisation = false;
    sv.isNewProgramVersion = dm.TestNewZQInfo(program::version(), programFolder);
    const QString staged = staging::stagedPathForExecutable(QCoreApplication::applicationFilePath());
    const QString copier = staging::copierPath(programFolder);
    if (!sv.isNewProgramVersion || !QFileInfo::exists(copier) || !QFileInfo::exists(staged)) return false;
    HideSplash();
    const int answer = prompt.ask(QStringLiteral("<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ "
                                                 "Connect<br>Бажаєте запустити нову версію програми зараз?"),
                                  MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
    if (answer != mrYes) {
        ReshowSplash();
        return false;
    }
    FreeSplash();
    try {
        dm.CDatabase.close();
    } catch (...) {
    }
    QProcess::startDetached(copier, {staged}, QDir::currentPath());
    return true;
}
} // namespace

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

        if (handOverToStagedBuild(*dm, prompt, QCoreApplication::applicationDirPath())) {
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
                rc = app.exec();
            } else {
                FreeSplash();
            }
            app.setExceptionHandler({});
            prompt.setParent(nullptr);
        }
        setDefaultPrompt(nullptr);
        return rc;
    } catch (...) {
        return 1;
    }
}
