#pragma once

#include <QString>
#include <QStringList>

// zqc-admin backup / restore / validate: the maintenance runs of the window,
// with the protocol on standard output and the error texts on standard error.
namespace MaintenanceCommands {
// backup DB [FILE] [--verify]: the backup (by default ZQACCOUNT-*.FBK in the
// database's folder on its server); --verify restores it into a temporary
// database, compares the row counts of every table with DB and deletes it.
int backup(const QStringList& args);
// restore FILE DB: DB restored from FILE (a local DB is replaced only after
// the restore succeeded).
int restore(const QStringList& args);
// validate DB [--mend]: validation (--mend: with repair).
int validate(const QStringList& args);
} // namespace MaintenanceCommands
