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
} // namespace QueueCommands
