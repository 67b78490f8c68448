#pragma once

#include "config/Registry.h"
#include "data/TZQDataBaseModule.h"
#include "log/ActivityLog.h"
#include "support/FbTestEnv.h"

#include <QTemporaryDir>
#include <memory>

// What the main window works with, without a screen: an embedded connector
// database at the schema version the window expects (1.002), the data
// module connected to it, and a registry file and a log folder of their own.
struct MainWindowRig {
    std::unique_ptr<FbTestEnv> env;
    std::unique_ptr<TZQDataBaseModule> dm;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<ActivityLog> log;

    // A fresh database (left closed). Throws FbError. `throughUpdate`: made
    // 1.002 by the real update run, with every table of that version (the
    // organisations register among them).
    void createDatabase(bool throughUpdate = false);
    // The data module connected to it, a new registry and log folder.
    void connect();
    // Ends the log and the connection; the database stays.
    void disconnect();
};
