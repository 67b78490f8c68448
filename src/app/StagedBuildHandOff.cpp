#include "app/StagedBuildHandOff.h"

#include "app/StartupValues.h"
#include "base/UserPrompt.h"
#include "data/TZQDataBaseModule.h"
#include "update/ProgramVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

bool StagedBuildHandOff::run(TZQDataBaseModule& dm, UserPrompt& prompt) const {
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    StartupValues& sv = startupValues();
    sv.isNoOrganisation = false;
    sv.isNewProgramVersion = dm.TestNewZQInfo(program::version(), programFolder);
    const QString staged = staging::stagedPathForExecutable(executablePath);
    const QString copier = staging::copierPath(programFolder);
    if (!sv.isNewProgramVersion || !QFileInfo::exists(copier) || !QFileInfo::exists(staged)) return false;
    call(hideSplash);
    const int answer = prompt.ask(QStringLiteral("<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ "
                                                 "Connect<br>Бажаєте запустити нову версію програми зараз?"),
                                  MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
    if (answer != mrYes) {
        call(reshowSplash);
        return false;
    }
    call(freeSplash);
    try {
        dm.CDatabase.close();
    } catch (...) {
    }
    // The staged path travels as one argument; no shell is involved.
    if (launch) return launch(copier, {staged});
    return QProcess::startDetached(copier, {staged}, QDir::currentPath());
}
