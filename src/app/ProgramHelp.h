#pragma once

#include "base/CommandLineHelp.h"

#include <QStringList>
#include <optional>

// The command line of ZQConnect itself: "--help", "--version" and the
// manual page, answered before anything else starts.
namespace ProgramHelp {

help::Page page();

// When `args` (with the program name first) asks for help, the version or
// the manual page, prints it and returns 0; an unknown "--" option is an
// error (exit code 2). Anything else returns nothing: the program runs.
std::optional<int> handle(const QStringList& args);

} // namespace ProgramHelp
