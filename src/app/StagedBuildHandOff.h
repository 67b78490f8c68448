#pragma once

#include "base/ProgramVersion.h"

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
    // The user the program runs as; a stored build is staged and offered
    // only when the program folder is this user's own and the user is not
    // root (staging::selfUpdateRefusal).
    uint userId = staging::currentUserId();
    // Gets the one line that says why a newer stored build is not offered.
    std::function<void(const QString&)> log;

    enum class Outcome {
        Declined,     // no staged build, no copier, or the user said no: start normally
        Started,      // the copier runs with the staged file
        CopierFailed, // the user accepted but the copier could not be started
    };
    // Once the user accepted the restart (Started or CopierFailed) the
    // connector database is closed and the program must end. Sets the
    // process-wide isNewProgramVersion. Root and a shared installation get
    // Declined without a file written or a question asked.
    Outcome run(TZQDataBaseModule& dm, UserPrompt& prompt) const;
    // The error shown when the copier could not be started: names the
    // copier and the staged file.
    QString copierFailedMessage() const;
};
