#pragma once

#include <QStringList>

// The exchange service without a window ("ZQConnect --service"), for a
// server beside the Firebird database. Opens the connector database as the
// program does (registry values, the program folder's local/ copy of the
// client library, no connection dialog), takes the first organisation of the
// register as the current one, reads the portal address and proxy from the
// registry, starts the service and runs a pass after each timer tick. Every
// log line goes to the day's log file and to standard output. SIGTERM and
// SIGINT (and SIGHUP) stop the service after the row in flight has been
// written (its answer is awaited up to ExchangeService::AbortGraceMs).
//
// Returns the process exit code (ProgramExit): 0 after a clean stop; 1 for
// a wrong metrics address in the installation's settings; 2 for a wrong
// command line; 3 when the current organisation lacks a TIN, a portal user
// or a password (or the register is empty); 4 when the database schema is
// older than 1.002; 5 when the database cannot be opened or read. Creates a
// QCoreApplication when none exists yet.
int runHeadlessService(const QStringList& args);

// Whether the command line asks for the headless service.
bool isHeadlessServiceCommandLine(const QStringList& args);
