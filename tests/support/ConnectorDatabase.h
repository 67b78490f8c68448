#pragma once

#include "support/FbTestEnv.h"

#include <memory>

class FbDatabase;

// Brings a connector database created by FbTestEnv (version 1.000) to the
// schema version 1.002: runs the built-in package's scripts Ver01_01.sql
// and Ver01_02.sql statement by statement (each committed on its own) and
// records the versions 1.001 and 1.002 in ZQC_UP_DB.
void upgradeConnectorTo1002(FbDatabase& db);

// A fresh connector database at version 1.002 (server or embedded).
std::unique_ptr<FbTestEnv> connectorDatabase1002(FbTestEnv::Kind kind = FbTestEnv::Server);
