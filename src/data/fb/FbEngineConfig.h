#pragma once

#include <QString>

// Process-wide setup of the embedded Firebird engine. Call once at process
// start, before any client library is loaded.
class FbEngineConfig {
public:
    // When <programFolder>/local/ exists, prepares a Firebird root
    // <programFolder>/local/firebird/ whose firebird.conf runs the engine in
    // SuperClassic mode, so that several programs on this computer can open
    // the same embedded database file at once, and points FIREBIRD (unless
    // already set) and FIREBIRD_LOCK (unless already set) at it. Every other
    // file of the root is a link to the system's Firebird root; lock/ is the
    // shared lock folder (or a link to it). The root is used only when
    // nobody but root and this user can change it (local/ and the root
    // itself: root's, or this user's and then narrowed to 0755): an
    // installed program's root belongs to root and is used as it is; a
    // build folder's is this user's and brought up to date, each file
    // through a new file that takes the old one's place. Failures are
    // ignored: the engine then keeps its default behaviour. Returns the root
    // in use, or an empty string.
    static QString prepareLocalRoot(const QString& programFolder);

    // An installed program shares its lock folder local/firebird/lock (or a
    // hand-made layout its whole local/) through a group: setgid, owned by
    // the service account. The engine's lock files then
    // take the folder's group and mode 0660, so every member can open them,
    // except when root creates them: the engine hands root's files to the
    // "firebird" account. So a root process that is about to use such a
    // folder continues as the folder's owner (user, group, home). Returns
    // true when the process identity changed. Call before any thread starts.
    static bool actAsLocalFolderOwner(const QString& programFolder);
    // The account a root process has to work as in `programFolder` (see
    // actAsLocalFolderOwner), with the sharing group in `group`; empty when
    // the folder is not shared that way.
    static QString sharedFolderOwner(const QString& programFolder, QString* group = nullptr);
    // Whether `folder` is shared by its group (setgid directory).
    static bool isGroupShared(const QString& folder);

    // The text of the firebird.conf written into the local root.
    static QByteArray localConfigText();
    // The system's Firebird root (holds firebird.msg, intl/, plugins/ ...), or
    // an empty string when none is found.
    static QString systemRoot();
};
