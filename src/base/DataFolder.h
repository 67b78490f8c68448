#pragma once

#include <QString>

// <local application data>/ZQConnect: the folder of the daily logs, update
// protocols and working files. `dataRoot` replaces the local application
// data folder (tests).
QString programDataFolder(const QString& dataRoot = QString());

// Makes `folder` (and what is missing above it) and closes it to everyone
// but its owner (0700): the data folder and its subfolders hold logs and
// protocols of this user's work. A link at that name, or a folder of
// another owner, is left as it is; false when no folder of ours is there.
bool makePrivateFolder(const QString& folder);
