#pragma once

#include "support/FbTestEnv.h"

#include <memory>

class FbDatabase;

// Brings a connector database created by FbTestEnv (version 1.000) to the
// schema version 1.002 with the built-in update package.
void upgradeConnectorTo1002(FbDatabase& db);

// A fresh connector database at version 1.002 (server or embedded).
std::unique_ptr<FbTestEnv> connectorDatabase1002(FbTestEnv::Kind kind = FbTestEnv::Server);
