#pragma once

#include "AdminCommon.h"

// Every zqc-admin command, in the order of the help text. A new command is
// one entry of this table (Commands.cpp): name, summary, usage, options,
// exit codes and the function that runs it.
namespace admin {
const QList<Command>& commands();
const Command* findCommand(const QString& name);
// "zqc-admin --help": the program with the list of its commands.
help::Page programPage();
} // namespace admin
