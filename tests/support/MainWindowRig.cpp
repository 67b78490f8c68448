/*
 * Builds the setting the main window runs in, with no screen. createDatabase makes an embedded
 * database with its schema and leaves it closed. connect then opens the data module on it and
 * gives it a fresh temporary folder for the registry file and the log. disconnect ends the log and
 * then the connection.
 */
#include "support/MainWindowRig.h"

#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/ConnectorFixtures.h"

void MainWindowRig::createDatabase(bool throughUpdate) {
    env = std::make_unique<FbTestEnv>(FbTestEnv::Embedded, FbTestEnv::WithSchema);
    if (throughUpdate) {
        ConnectorFixtures::bringUpToDate(env->db());
        env->db().close();
        return;
    }
    {
        FbTransaction tr(env->db(), FbTransaction::ReadWrite);
        FbQuery q(tr);
        // Without the update run, the single version row 1.2 is written by hand, so the tables
        // added by the update run are absent.
        q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',1,2)"));
        tr.commit();
    }
    // The database is closed on both branches, so connect opens it afresh through the data module.
    env->db().close();
}

void MainWindowRig::connect() {
    dm = std::make_unique<TZQDataBaseModule>();
    dm->CDatabase.setDatabaseName(env->connectionString());
    dm->CDatabase.setParams(FbTestEnv::sysdbaParams());
    dm->CDatabase.open();
    dir = std::make_unique<QTemporaryDir>();
    registry = std::make_unique<Registry>(dir->filePath(QStringLiteral("reg.ini")));
    log = std::make_unique<ActivityLog>();
    log->setFolder(dir->path());
}

void MainWindowRig::disconnect() {
    // The log ends before the connection; the temporary folder and registry remain until the rig
    // is destroyed or connect replaces them.
    log.reset();
    dm.reset();
}
