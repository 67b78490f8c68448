#pragma once

#include <QString>
#include <functional>

class TZQDataBaseModule;
class UserPrompt;

// The start-up offer of a newer build staged from the database: checks the
// database, asks the user and starts the copier with the staged file.
struct StagedBuildHandOff {
    QString programFolder;
    QString executablePath;
    std::function<void()> hideSplash;
    std::function<void()> reshowSplash;
    std::function<void()> freeSplash;
    // Starts a program detached; QProcess::startDetached when empty.
    std::function<bool(const QString& program, const QStringList& arguments)> launch;

    // True when the user chose to restart into the new build: the connector
    // database is closed and the copier has been started with the staged
    // file. Sets the process-wide isNewProgramVersion.
    bool run(TZQDataBaseModule& dm, UserPrompt& prompt) const;
};
