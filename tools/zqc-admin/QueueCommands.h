#pragma once

#include <QString>
#include <QStringList>

// zqc-admin enqueue / add-org. Each takes the arguments
// after the command name and returns the exit code.
namespace QueueCommands {
int enqueue(const QStringList& args);
int addOrganisation(const QStringList& args);
} // namespace QueueCommands

namespace QueueCommands {
// zqc-admin queue-status DB [--waiting]: rows per delivery state (or only
// the number of waiting rows).
int queueStatus(const QStringList& args);
// zqc-admin set-portal URL: the service address the program uses (the
// registry value the settings page edits).
int setPortal(const QStringList& args);
// zqc-admin set-db-login [USER]: the database login the program and the
// service use (DBUser, DBUserPass stored protected); the password from
// ISC_PASSWORD or asked for without echo, never from the command line.
int setDbLogin(const QStringList& args);
// zqc-admin queue list DB [--state S] [--limit N] [--after ID]
// zqc-admin queue requeue DB ID... | --refused
int queue(const QStringList& args);
} // namespace QueueCommands
