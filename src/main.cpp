#include "app/ProcessSignals.h"
#include "app/ProgramHelp.h"
#include "app/ui/ProgramStart.h"
#include "data/fb/FbClient.h"
#include "service/HeadlessService.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    // Before any thread or database exists: a termination signal sent from
    // now on waits for the program's own handler.
    ProcessSignals::holdBack();
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // --help, --version and unknown options are answered before anything starts.
    ProgramHelp::CommandLine line;
    if (const auto code = ProgramHelp::handle(args, &line)) return *code;
    // "--service": the exchange without any window, for a server.
    const int code = line.service ? runHeadlessService(args) : runProgram(argc, argv);
    // Every connection and the application object are gone: the client
    // library's threads stop before the process tears its statics down.
    FbClient::shutdownAll();
    return code;
}
