#pragma once

#include <QString>
#include <QStringList>

// zqc-admin update-db / run-script: the schema update and any SQL script,
// run through the same runner and error rules as the update window.
namespace UpdateCommands {
// update-db CONNECTION [--user U] [--password P]: the built-in package's
// steps above the recorded version; 0 only when no step reported errors.
int updateDb(const QStringList& args);
// run-script CONNECTION FILE [--error-level N] [--user U] [--password P]:
// the protocol lines on standard output; non-zero when errors were counted.
int runScript(const QStringList& args);
// Exit codes of run-script besides 0, 1 and 2.
inline constexpr int kEmptyScript = 65; // the file holds no byte
inline constexpr int kNoScript = 66;    // no such file, or it cannot be read
} // namespace UpdateCommands
