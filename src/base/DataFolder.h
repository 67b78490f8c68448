#pragma once

#include <QString>
#include <QStringList>

// <local application data>/ZQConnect: the folder of the daily logs, update
// protocols and working files. `dataRoot` replaces the local application
// data folder (tests).
QString programDataFolder(const QString& dataRoot = QString());

// Makes `folder` (and what is missing above it) and closes it to everyone
// but its owner (0700): the data folder and its subfolders hold logs and
// protocols of this user's work. A link at that name, or a folder of
// another owner, is left as it is; false when no folder of ours is there.
bool makePrivateFolder(const QString& folder);

// The folders of `folder` that do not exist yet, made from the top down,
// each private to the user (0700); a dangling link at a name is not
// followed (its mkdir fails). `made` lists what was made; when one cannot
// be made, `failed` names it and `error` holds errno.
struct MissingFolders {
    QStringList made;
    QString failed;
    int error = 0;
    bool ok() const { return failed.isEmpty(); }
};
MissingFolders makeMissingFolders(const QString& folder);
