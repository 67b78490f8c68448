/*
 * Builds test databases at schema 1.002: FbTestEnv creates the base schema, then every step of the
 * built-in update package is run.
 */
#include "support/ConnectorDatabase.h"

#include "support/ConnectorFixtures.h"

void upgradeConnectorTo1002(FbDatabase& db) {
    ConnectorFixtures::bringUpToDate(db);
}

std::unique_ptr<FbTestEnv> connectorDatabase1002(FbTestEnv::Kind kind) {
    auto env = std::make_unique<FbTestEnv>(kind, FbTestEnv::WithSchema);
    upgradeConnectorTo1002(env->db());
    return env;
}
