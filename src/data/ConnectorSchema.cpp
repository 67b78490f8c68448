/*
 * Creates the connector's schema in an empty database and records its starting version.
 * statements() lists the DDL in dependency order: each table comes before its indexes, the
 * generator before the trigger that calls it, and everything before the grants.
 * createConnectorDatabase runs that list statement by statement and then inserts one ZQC_UP_DB row
 * marking the schema version.
 */
#include "data/ConnectorSchema.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

// Dialect 1: DATE is a timestamp; 'NOW' as a default stores the time of the insert.
QStringList ConnectorSchema::statements() {
    // Order matters: a statement may only refer to objects created by the statements before it.
    // The trigger needs GEN_ZQC_IO_OUT, and each GRANT needs its table or generator.
    return {
        QStringLiteral("CREATE TABLE ZQC_UP_DB (\n"
                       "  DB_APP VARCHAR(10) NOT NULL,\n"
                       "  DB_VER_HI INTEGER NOT NULL,\n"
                       "  DB_VER_LO INTEGER NOT NULL,\n"
                       "  DATE_CREATE DATE DEFAULT 'NOW'\n"
                       ")"),
        QStringLiteral("CREATE INDEX IX_ZQC_UP_DB_APP ON ZQC_UP_DB (DB_APP, DB_VER_HI, DB_VER_LO)"),

        QStringLiteral("CREATE GENERATOR GEN_ZQC_IO_OUT"),
        QStringLiteral("CREATE TABLE ZQC_IO_OUT (\n"
                       "  MO_ID INTEGER NOT NULL,\n"
                       "  MO_TIN VARCHAR(20),\n"
                       "  MO_USER_GUID VARCHAR(100),\n"
                       "  MO_OUT_STAT INTEGER DEFAULT 0,\n"
                       "  MO_PR_1 INTEGER DEFAULT 0,\n"
                       "  MO_PR_2 INTEGER DEFAULT 0,\n"
                       "  MO_PR_3 INTEGER,\n"
                       "  MO_PR_4 INTEGER,\n"
                       "  MO_PR_5 INTEGER,\n"
                       "  MO_DATA BLOB SUB_TYPE 0 SEGMENT SIZE 8192,\n"
                       "  MO_RESULT BLOB SUB_TYPE 0 SEGMENT SIZE 8192,\n"
                       "  DATE_CREATE DATE DEFAULT 'NOW',\n"
                       "  DATE_OUT DATE,\n"
                       "  CONSTRAINT PK_ZQC_IO_OUT PRIMARY KEY (MO_ID)\n"
                       ")"),
        // Serves "where MO_OUT_STAT = 0 order by DATE_CREATE".
        QStringLiteral("CREATE INDEX IX_ZQC_IO_OUT_STAT ON ZQC_IO_OUT (MO_OUT_STAT, DATE_CREATE)"),
        QStringLiteral("CREATE TRIGGER ZQC_IO_OUT_BI FOR ZQC_IO_OUT ACTIVE BEFORE INSERT POSITION 0 AS\n"
                       "BEGIN\n"
                       "  IF (NEW.MO_ID IS NULL) THEN NEW.MO_ID = GEN_ID(GEN_ZQC_IO_OUT, 1);\n"
                       "  IF (NEW.DATE_CREATE IS NULL) THEN NEW.DATE_CREATE = 'NOW';\n"
                       "END"),

        QStringLiteral("CREATE TABLE ZQC_UP_PROG (\n"
                       "  UP_APP VARCHAR(10) NOT NULL,\n"
                       "  UP_VER VARCHAR(40),\n"
                       "  UP_PROG BLOB SUB_TYPE 0 SEGMENT SIZE 8192,\n"
                       "  DATE_CREATE DATE DEFAULT 'NOW'\n"
                       ")"),
        QStringLiteral("CREATE INDEX IX_ZQC_UP_PROG_APP ON ZQC_UP_PROG (UP_APP)"),

        // The suite's other programs share these tables under their own users.
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ZQC_UP_DB TO PUBLIC"),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ZQC_IO_OUT TO PUBLIC"),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ZQC_UP_PROG TO PUBLIC"),
        QStringLiteral("GRANT USAGE ON GENERATOR GEN_ZQC_IO_OUT TO PUBLIC"),
    };
}

void ConnectorSchema::createConnectorDatabase(FbDatabase& db) {
    // One transaction object is reused; each start() and commit() pair below wraps one statement.
    FbTransaction tr(db, FbTransaction::ReadWrite);
    // DDL takes effect at commit: one transaction per statement.
    for (const QString& sql : statements()) {
        tr.start();
        {
            // The inner block destroys the query before the commit, so no statement is still
            // attached to the transaction when it ends.
            FbQuery q(tr);
            q.exec(sql);
        }
        tr.commit();
    }
    // The version row is written only after all schema statements are committed, because the table
    // must exist first.
    tr.start();
    FbQuery q(tr);
    // DATE_CREATE is left out, so the column default supplies the insert time; kInitialVersionHi
    // and kInitialVersionLo fill the two version columns.
    q.exec(QStringLiteral("INSERT INTO ZQC_UP_DB (DB_APP, DB_VER_HI, DB_VER_LO) VALUES (?, ?, ?)"),
           {QStringLiteral("ZQC"), kInitialVersionHi, kInitialVersionLo});
    tr.commit();
}
