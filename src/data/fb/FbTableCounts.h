#pragma once

#include <QList>
#include <QString>

class FbDatabase;

// The number of rows of every user table of a database (views, system and
// temporary tables left out), ordered by table name. Table names are quoted
// as identifiers, so any name the database holds is counted. Throws FbError.
namespace FbTableCounts {

struct TableCount {
    QString table;
    qint64 rows = 0;
    bool operator==(const TableCount&) const = default;
};

QList<TableCount> read(FbDatabase& db);

} // namespace FbTableCounts
