#include "app/HeadlessService.h"
#include "app/ui/ProgramStart.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // "--service": the exchange without any window, for a server.
    if (isHeadlessServiceCommandLine(args)) return runHeadlessService(args);
    return runProgram(argc, argv);
}
