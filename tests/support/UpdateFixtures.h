#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>

class FbDatabase;

// Helpers of the schema update tests: the recorded version rows and update
// packages laid out as folders.
namespace UpdateFixtures {

// The rows of ZQC_UP_DB for the connector, (DB_VER_HI, DB_VER_LO) in order.
QList<std::pair<int, int>> versionRows(FbDatabase& db);

// Writes each entry (name -> bytes) as a file of `folder`. False when one
// cannot be written.
bool writeEntries(const QString& folder, const QMap<QString, QByteArray>& entries);

// True when `line` matches `pattern`: equal, or, when the pattern ends with
// "*", starting with the text before it.
bool lineMatches(const QString& line, const QString& pattern);
// A readable difference of two line lists for failure messages.
QString describeLines(const QStringList& actual, const QStringList& expected);

} // namespace UpdateFixtures
