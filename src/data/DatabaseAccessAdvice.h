#pragma once

#include <QList>
#include <QString>

class FbError;

// What a user is told when the connector database cannot be opened: a
// Ukrainian sentence with what to do, the engine's own text after it in
// parentheses. Also the shared installation's group rule: its database and
// the engine's lock folder are open only to the members of one group.

// Who this process runs as, for the group rule of a shared installation.
struct ProcessIdentity {
    unsigned uid = 0;
    QString userName;
    QList<unsigned> activeGroups; // the effective group and the supplementary ones
    QList<unsigned> listedGroups; // the groups the account database lists the user in now

    static ProcessIdentity current();
};

// The shared installation's folders as this process meets them.
struct SharedInstallation {
    bool shared = false; // a group shares the embedded database's folders
    bool member = true;  // this process holds that group
    bool listed = false; // the user is in the group, but this session started before
    QString group;       // the group's name (its number when it has none)
};

namespace DatabaseAccessAdvice {

// A name the engine opens in-process: a plain path, not "host:path".
bool opensInProcess(const QString& databaseName);

// The group rule of the program folder's embedded database: its folder
// local/db and the engine's lock folder local/firebird/lock (or local/ as a
// whole) shared by a group (setgid, owned by another account). Root is
// always a member.
SharedInstallation sharedInstallation(const QString& programFolder, const ProcessIdentity& who);

// What a user who lacks the group does: the group, the administrator's exact
// command with the user's name, and a new login. Empty for a member.
QString groupAdvice(const SharedInstallation& shared, const ProcessIdentity& who);

// The commands that make the database `path` (as the package does).
QString createCommandsAdvice(const QString& path);

// The first sentences for a failed open of `databaseName`, chosen by the
// engine's error and the operating system's reason: a missing file (with
// the commands that make it when it is the program folder's default
// database), no access (with the group rule of a shared installation), a
// wrong login, an unreachable server, or any other failure. No engine text.
QString reasonText(const FbError& error, const QString& databaseName, const QString& programFolder,
                   const ProcessIdentity& who);

// The engine's own text, escaped, in parentheses on a line of its own.
QString engineTextLine(const QString& engineText);

// The whole text of the connection dialog's error: its first words, the
// reason and the engine's text.
QString openFailureText(const FbError& error, const QString& databaseName, const QString& programFolder,
                        const ProcessIdentity& who = ProcessIdentity::current());

} // namespace DatabaseAccessAdvice
