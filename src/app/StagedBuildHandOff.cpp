/*
 * Decides at start-up whether a newer build staged from the database is handed to the copier. run
 * first turns away root and shared installations outright, then asks the database for a newer
 * version, checks that the copier and the staged file exist, asks the user, and closes the
 * connector database before starting the copier detached. copierFailedMessage builds its error
 * text from the same two paths run used.
 */
#include "app/StagedBuildHandOff.h"

#include "base/ProgramVersion.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "data/TZQDataBaseModule.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

// Both process-wide flags are cleared first, so a decline from the refusal branch leaves
// isNewProgramVersion false for the rest of the run.
StagedBuildHandOff::Outcome StagedBuildHandOff::run(TZQDataBaseModule& dm, UserPrompt& prompt) const {
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    StartupValues& sv = startupValues();
    sv.isNoOrganisation = false;
    sv.isNewProgramVersion = false;
    const QString refusal = staging::selfUpdateRefusal(programFolder, userId);
    if (!refusal.isEmpty()) {
        // The image is not even written: nobody may install it from here.
        const QString newer = dm.newerStoredVersion(program::version());
        // The refusal is logged only when the database really holds a newer version and a log
        // callback is set; otherwise the decline is silent.
        if (!newer.isEmpty() && log)
            log(QStringLiteral("Нову версію програми %1 з бази даних не запропоновано: %2. "
                               "Оновлення цієї установки надходять через пакет встановлення.")
                    .arg(newer, refusal));
        return Outcome::Declined;
    }
    sv.isNewProgramVersion = dm.TestNewZQInfo(program::version(), programFolder);
    const QString staged = staging::stagedPathForExecutable(executablePath);
    const QString copier = staging::copierPath(programFolder);
    if (!sv.isNewProgramVersion || !QFileInfo::exists(copier) || !QFileInfo::exists(staged))
        return Outcome::Declined;
    call(hideSplash);
    const int answer = prompt.ask(QStringLiteral("<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ "
                                                 "Connect<br>Бажаєте запустити нову версію програми зараз?"),
                                  MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
    // Any answer but Yes, a closed dialog included, brings the splash back and the program starts
    // normally.
    if (answer != mrYes) {
        call(reshowSplash);
        return Outcome::Declined;
    }
    call(freeSplash);
    // Errors from closing are swallowed: the user has accepted, so the copier is started
    // regardless.
    try {
        dm.CDatabase.close();
    } catch (...) {
    }
    // The staged path travels as one argument; no shell is involved.
    const bool started =
        launch ? launch(copier, {staged}) : QProcess::startDetached(copier, {staged}, QDir::currentPath());
    return started ? Outcome::Started : Outcome::CopierFailed;
}

QString StagedBuildHandOff::copierFailedMessage() const {
    const QString staged = QDir::toNativeSeparators(staging::stagedPathForExecutable(executablePath));
    const QString copier = QDir::toNativeSeparators(staging::copierPath(programFolder));
    return QStringLiteral("<font size=\"2\">Не вдалося запустити програму заміни <b>") + copier.toHtmlEscaped() +
           QStringLiteral("</b>.<br>Нова версія програми ZQ Office™. ZQ Connect залишилась у файлі <b>") +
           staged.toHtmlEscaped() +
           QStringLiteral("</b>.<br>Роботу програми буде завершено.");
}
