#pragma once

#include <QString>

// A backup file written on this computer by the in-process engine. A backup
// holds every organisation's portal password, so it is never readable by
// all: it gets mode 0640 and the group of the database's folder (the group
// that shares the database may read it, nobody else). The database folder
// may be writable by that group, so nothing there is opened through a name
// another member could have replaced by a link: the engine writes into a
// folder of this process's own (0700) made beside the target, and the
// finished file, its mode set on its descriptor, takes the target's name by
// rename (a link or an old file there is replaced, never written through).
// A new default name is claimed first with O_CREAT|O_EXCL|O_NOFOLLOW, so an
// existing file of that name is never overwritten.
class LocalBackupFile {
public:
    // `target`: the backup file; `databaseFile`: the database it is made of
    // (its folder gives the group); `exclusive`: the target must not exist.
    LocalBackupFile(QString target, QString databaseFile, bool exclusive);
    // Removes what a backup that did not finish left behind.
    ~LocalBackupFile();
    LocalBackupFile(const LocalBackupFile&) = delete;
    LocalBackupFile& operator=(const LocalBackupFile&) = delete;

    // Claims the name (when exclusive) and makes the private folder. Empty
    // when ready, else why not (a text for the user).
    QString prepare();
    // Where the engine writes the backup.
    QString workPath() const { return m_work; }
    // After a successful backup: mode and group, then into place. Empty when
    // done, else why not.
    QString finish();

private:
    void discard();

    QString m_target;
    QString m_databaseFile;
    bool m_exclusive = false;
    QString m_privateFolder;
    QString m_work;
    bool m_claimed = false; // the placeholder at the target is ours
    unsigned long long m_claimDevice = 0, m_claimInode = 0;
    bool m_done = false;
};
