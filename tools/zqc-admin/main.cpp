// zqc-admin: small administration commands for a connector database. The
// commands and their help are the table of Commands.cpp.

#include "AdminCommon.h"
#include "Commands.h"
#include "base/FatalSignal.h"
#include "base/StartupValues.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbServiceManager.h"
#include "log/ActivityLog.h"

#include <QCoreApplication>
#include <QDate>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

using namespace admin;

namespace {

bool isHelp(const QString& a) {
    return a == QLatin1String("--help") || a == QLatin1String("-h");
}

void out(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
}

// The command's connections are closed and its files written. The process
// ends here without the engine's shutdown and without the exit handlers:
// both unload the in-process engine, and a service thread of the engine
// that is still on its way out after its service ended then runs into
// unmapped code (a crash after the work was done and its result printed).
// Nothing is attached any more, so there is nothing left to write.
[[noreturn]] void endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The window's embedded service actions (not a command of users): run in
    // this process with the environment the window prepared.
    if (args.value(0) == QLatin1String("--service-child")) endProcess(FbServiceManager::childMain(args.mid(1)));
    if (args.isEmpty()) {
        out(stderr, help::plainText(programPage()));
        return kUsageError;
    }
    const QString first = args.takeFirst();
    if (isHelp(first) || first == QLatin1String("help")) {
        const Command* c = args.isEmpty() ? nullptr : findCommand(args.first());
        out(stdout, help::plainText(c ? commandPage(*c) : programPage()));
        return kOk;
    }
    if (first == QLatin1String("--version")) {
        out(stdout, QStringLiteral("zqc-admin %1\n").arg(program::version()));
        return kOk;
    }
    if (first == QLatin1String("--man-page")) {
        QList<help::Page> pages;
        for (const Command& c : commands())
            pages << commandPage(c);
        out(stdout, help::manPage(programPage(), pages, program::version()));
        return kOk;
    }
    const Command* command = findCommand(first);
    if (!command) {
        print(stderr, QStringLiteral("zqc-admin: невідома команда %1\nДовідка: zqc-admin --help").arg(first));
        return kUsageError;
    }
    // A command without its arguments: its usage (unless the database of the
    // settings is all it needs).
    if (args.isEmpty() && !command->usage.isEmpty() && command->settingsDatabaseBelow == 0) {
        out(stderr, help::plainText(commandPage(*command)));
        return kUsageError;
    }
    for (const QString& a : args) {
        if (isHelp(a)) {
            out(stdout, help::plainText(commandPage(*command)));
            return kOk;
        }
    }
    // A fault of the engine ends the command with a line that says so, on
    // standard error and in the caller's day log (opened now, as the caller).
    FatalSignal::install(QStringLiteral("zqc-admin ") + command->name);
    {
        ActivityLog log;
        FatalSignal::setLogFile(log.fileNameFor(QDate::currentDate()));
    }
    // Root works on an installed program's shared local folder as its owner,
    // so that the engine's files stay usable by the service and the group.
    FbEngineConfig::actAsLocalFolderOwner(QCoreApplication::applicationDirPath());
    // Before any client library is loaded: the embedded engine reads its
    // configuration once.
    FbEngineConfig::prepareLocalRoot(QCoreApplication::applicationDirPath());
    // Read as the account the command now runs as: root's command on a
    // shared installation takes the service's settings.
    setSettingsDatabaseBelow(command->settingsDatabaseBelow);
    const int code = command->run(args);
    if (code == kUsageError) print(stderr, QStringLiteral("Довідка: zqc-admin %1 --help").arg(command->name));
    endProcess(code);
}
