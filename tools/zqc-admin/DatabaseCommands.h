#pragma once

#include <QStringList>

// zqc-admin create-db: a new connector database.
namespace DatabaseCommands {
// create-db PATH: the database with the tables of schema 1.000; an existing
// file is never overwritten (exit code 3).
int createDb(const QStringList& args);
} // namespace DatabaseCommands
