#pragma once

#include "base/CommandLineHelp.h"

#include <QStringList>
#include <optional>

// The command line of ZQConnect itself: "--help", "--version" and the
// manual page, answered before anything else starts.
// The exit codes of ZQConnect, each with one meaning.
namespace ProgramExit {
inline constexpr int Ok = 0;
inline constexpr int Failed = 1;             // an unexpected failure of the window
inline constexpr int Usage = 2;              // a wrong command line
inline constexpr int NoCredentials = 3;      // --service: no organisation or portal login
inline constexpr int OldSchema = 4;          // --service: the database needs an update
inline constexpr int NoDatabase = 5;         // --service: the database cannot be opened or read
inline constexpr int NoDisplay = 6;          // the window: no display to show it on
inline constexpr int RootInSharedFolder = 7; // the window run by root on a group-shared installation
} // namespace ProgramExit

namespace ProgramHelp {

help::Page page();

// What a valid command line asks for.
struct CommandLine {
    bool service = false;   // --service
    bool autoStart = false; // /A, -A or A: the window starts the exchange
    QString metrics;        // --metrics [ADDR:]PORT; empty when not given
    bool help = false;      // -h, --help
    bool version = false;   // --version
    bool manPage = false;   // --man-page
};

// Parses `args` (the program name first) as GNU programs do: "--opt value"
// and "--opt=value", "--" ends the options, long options in any case (the
// program's older command lines were written so); Qt's own toolkit options
// (-platform, --style=...) are left to Qt. Anything else that starts with a
// dash, or an argument other than the legacy A, is an error: false with a
// Ukrainian reason.
bool parse(const QStringList& args, CommandLine& line, QString& error);

// When `args` asks for help, the version or the manual page, prints it and
// returns 0; a wrong command line prints the reason and returns 2. Anything
// else returns nothing and fills `line` when given: the program runs.
std::optional<int> handle(const QStringList& args, CommandLine* line = nullptr);

} // namespace ProgramHelp
