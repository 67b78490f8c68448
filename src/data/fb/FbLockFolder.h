#pragma once

#include <QString>
#include <QStringList>

// The embedded engine's lock folder (FIREBIRD_LOCK) between runs. Each
// engine that starts the trace storage ("fb12_trace") makes a new trace
// configuration file "fb_trace_XXXXXX"; the last engine to leave deletes
// it, but an engine killed on the way leaves it behind, and the files pile
// up over the kills of a busy machine.
class FbLockFolder {
public:
    // Deletes the trace configuration files no engine can be using: only
    // while nobody holds the trace storage (an exclusive lock on it, and on
    // the engine's initialisation lock, is granted, so no engine is using or
    // starting it meanwhile), only plain files of this process's user (of
    // the "firebird" account for root, whose files the engine hands to it),
    // never a link or anything reached through one. Call before this
    // process loads the client library. Returns the names deleted.
    static QStringList removeStaleTraceFiles(const QString& lockFolder);
};
