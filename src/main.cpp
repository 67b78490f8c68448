#include "app/HeadlessService.h"
#include "app/ProgramHelp.h"
#include "app/ui/ProgramStart.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // --help, --version and unknown options are answered before anything starts.
    if (const auto code = ProgramHelp::handle(args)) return *code;
    // "--service": the exchange without any window, for a server.
    if (isHeadlessServiceCommandLine(args)) return runHeadlessService(args);
    return runProgram(argc, argv);
}
