#pragma once

#include <QString>

// <local application data>/ZQConnect: the folder of the daily logs, update
// protocols and working files. `dataRoot` replaces the local application
// data folder (tests).
QString programDataFolder(const QString& dataRoot = QString());
