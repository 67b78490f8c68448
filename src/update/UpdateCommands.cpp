/*
 * Runs the two update commands of the main window through the shared UpdateFlags pointers, so
 * every flag written here is the window's own field. runCommand refuses to start during another
 * run or a critical operation, prepares the panel, releases the signature library, reinstates it
 * from the program folder and logs the outcome. restoreRun then resets the panel and the flags.
 * Exceptions are caught at each step and kept, so every clean-up step runs before the first error
 * is rethrown.
 */
#include "update/UpdateCommands.h"

#include "signing/SignLib.h"
#include "update/UpdatePanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <exception>

QString UpdateCommands::cancelledText() {
    return QStringLiteral("<b>Процес поновлення перерваний користувачем</b>");
}

QString UpdateCommands::folderDialogTitle() {
    return QStringLiteral("Вибір каталогу з файлами поновлень");
}

void UpdateCommands::releaseSignLib(bool& signLibReady) {
    // StopSignLib is called only when the flag says the library is ready; the flag is cleared in
    // either case.
    if (signLibReady) StopSignLib();
    signLibReady = false;
}

UpdateCommands::Reinstated UpdateCommands::reinstateSignLib(const QString& programFolder,
                                                            bool& signLibReady) {
    const QDir program(programFolder);
    // The library folder is passed with a trailing slash; when its file is absent, the result is
    // Missing and the flag is left unchanged, which in runCommand means already cleared.
    const QString libFolder = program.filePath(QStringLiteral("EULib")) + QLatin1Char('/');
    if (!QFileInfo(signLibPath(libFolder)).isFile()) return Reinstated::Missing;
    signLibReady = StartSignLib(libFolder);
    if (!signLibReady) return Reinstated::Failed;
    // Certificates from <programFolder>/Cert are applied only after the library has started.
    SetUpSignLibStore(program.filePath(QStringLiteral("Cert")));
    return Reinstated::Started;
}

QString UpdateCommands::reinstatedText(Reinstated outcome, bool fromFolder, const QString& programFolder) {
    const QString command = fromFolder ? QStringLiteral("Поновлення з файлів") : QStringLiteral("Поновлення");
    // This path has no trailing slash and uses native separators, since it is only shown in the
    // log line.
    const QString library =
        QDir::toNativeSeparators(signLibPath(QDir(programFolder).filePath(QStringLiteral("EULib"))));
    switch (outcome) {
    case Reinstated::Missing:
        return command + QStringLiteral(": бібліотеку підпису не знайдено (") + library +
               QStringLiteral("), тож поновлювати нічого. Нові версії програми надходять через базу даних "
                              "ZQ Connect");
    case Reinstated::Failed:
        return command + QStringLiteral(": бібліотеку підпису ") + library +
               QStringLiteral(
                   " не вдалося запустити; підпис недоступний до наступного поновлення або перезапуску");
    case Reinstated::Started:
        return command + QStringLiteral(": бібліотеку підпису перезапущено");
    }
    // Reached only for a value outside the three listed outcomes.
    return {};
}

bool UpdateCommands::UpDockPanelCloseQuery() const {
    // Both flags must be clear, so the panel refuses to close during a run or a critical
    // operation.
    return !*m_flags.isCritical && !*m_flags.isGetUpdate;
}

void UpdateCommands::prepareRun() {
    if (m_panel) m_panel->showRunning();
    // Pending events are handled so that the panel shown by showRunning appears before the run
    // continues.
    QCoreApplication::processEvents();
}

void UpdateCommands::UpButtonClick() {
    runCommand(false);
}

void UpdateCommands::UpFolderButtonClick() {
    runCommand(true);
}

// Both commands: the signature library is released and reinstated around
// the run whatever happens in it, the panel restored, and the first error
// passed on afterwards.
void UpdateCommands::runCommand(bool fromFolder) {
    // The flag is set before anything that handles events, so a second click delivered during
    // processEvents returns here without doing anything.
    if (*m_flags.isGetUpdate || *m_flags.isCritical) return;
    *m_flags.isGetUpdate = true;
    std::exception_ptr error;
    try {
        QString chosen;
        const QString start = QDir(m_dataFolder).filePath(QStringLiteral("Update"));
        // The chosen folder itself is not used: new builds arrive through the
        // connector database.
        if (!fromFolder || (m_panel && m_panel->chooseFolder(folderDialogTitle(), start, chosen))) {
            try {
                prepareRun();
                *m_flags.CurCertLoad = -1;
                releaseSignLib(*m_flags.SignLibReady);
            } catch (...) {
                error = std::current_exception();
            }
            // Whatever happened above, the library is left as its files say.
            if (*m_flags.SignLibReady) releaseSignLib(*m_flags.SignLibReady);
            *m_flags.CurCertLoad = -1;
            // Reinstating runs outside the inner try, so an exception here reaches the outer catch
            // and is kept only when no earlier error exists.
            const Reinstated outcome = reinstateSignLib(m_programFolder, *m_flags.SignLibReady);
            if (m_log)
                m_log(outcome == Reinstated::Failed    ? LogSeverity::Error
                      : outcome == Reinstated::Missing ? LogSeverity::Notice
                                                       : LogSeverity::Info,
                      reinstatedText(outcome, fromFolder, m_programFolder));
        }
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // restoreRun runs after every path through the command; an error from the run takes precedence
    // over one from the restore.
    const std::exception_ptr restoreError = restoreRun(fromFolder);
    if (error) std::rethrow_exception(error);
    if (restoreError) std::rethrow_exception(restoreError);
}

// Each panel call has its own try, so the flag resets between them happen even when the panel
// throws. showFinished receives fromFolder, so the start button is left disabled after the folder
// command.
std::exception_ptr UpdateCommands::restoreRun(bool fromFolder) {
    std::exception_ptr error;
    try {
        if (m_panel) m_panel->showFinished(fromFolder);
    } catch (...) {
        error = std::current_exception();
    }
    // The host flag is read before it is cleared; a host-requested run that is not the folder
    // command gets a second round of event processing.
    const bool byHost = *m_flags.isTestUpdate;
    *m_flags.isTestUpdate = false;
    try {
        // The cancelled text is shown only when a cancel was asked for; the request is then
        // cleared, so it does not carry over to the next run.
        if (*m_flags.isUpdateCancelled && m_panel) m_panel->setStatusText(cancelledText());
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    *m_flags.isUpdateCancelled = false;
    try {
        if (m_panel) m_panel->hidePanel();
        QCoreApplication::processEvents();
        if (byHost && !fromFolder) QCoreApplication::processEvents();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    *m_flags.isGetUpdate = false;
    return error;
}

void UpdateCommands::UpCancelButtonClick() {
    *m_flags.isUpdateCancelled = true;
    QCoreApplication::processEvents();
}
