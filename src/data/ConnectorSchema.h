#pragma once

#include <QStringList>

class FbDatabase;

// The tables of a connector database that this suite owns: the schema
// version table ZQC_UP_DB, the outgoing queue ZQC_IO_OUT and the program
// image table ZQC_UP_PROG. (The organisations table comes later with the
// built-in update package.)
namespace ConnectorSchema {

// The version a new connector database starts at: 1.000.
constexpr int kInitialVersionHi = 1;
constexpr int kInitialVersionLo = 0;

// The DDL statements in order (SQL dialect 1), one statement each.
QStringList statements();

// Creates the tables in the open, empty database `db` (each statement in its
// own committed transaction) and records version 1.000. Throws FbError.
void createConnectorDatabase(FbDatabase& db);

} // namespace ConnectorSchema
