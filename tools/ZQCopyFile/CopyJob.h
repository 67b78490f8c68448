#pragma once

#include <QString>

// Replaces the connector's executable with a staged build once the
// running connector has exited, then starts it again.
struct CopyJob {
    QString stagedFile;   // <folder>/ZQConnect.e32
    QString executable;   // <folder>/ZQConnect
    int waitSeconds = 60; // how long to wait for the running copy to end

    // Returns 0 on success, else a non-zero code with `error` set.
    int run(QString& error, bool restart = true) const;
};

// True while a process runs the program file `executable`.
bool isProgramRunning(const QString& executable);
