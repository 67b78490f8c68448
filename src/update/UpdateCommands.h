#pragma once

#include "log/LogEntry.h"

#include <QString>

#include <exception>
#include <functional>

class UpdatePanel;

// The window's fields the update commands read and change.
struct UpdateFlags {
    bool* isGetUpdate = nullptr;       // a command runs
    bool* isCritical = nullptr;        // a critical operation runs: no command starts
    bool* isTestUpdate = nullptr;      // the run was asked for by a host program
    int* CurCertLoad = nullptr;        // the role whose key the library holds
    bool* SignLibReady = nullptr;      // the signature library is started and configured
    bool* isUpdateCancelled = nullptr; // the user asked to cancel
};

// The two update commands of the main window and their panel. Each run
// releases the signature library (so that its files are not held open) and
// reinstates it from the program folder afterwards, whatever happened in
// between; an error of the run is passed on after the panel is restored.
class UpdateCommands {
public:
    explicit UpdateCommands(UpdateFlags flags) : m_flags(flags) {}

    void setPanel(UpdatePanel* panel) { m_panel = panel; }
    // The program folder holds EULib (the library) and Cert (certificates).
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    QString programFolder() const { return m_programFolder; }
    // Where the folder dialog starts: <data folder>/Update.
    void setDataFolder(const QString& folder) { m_dataFolder = folder; }
    // Where a run says what became of the signature library (the activity log).
    void setLog(LogSink log) { m_log = std::move(log); }

    void UpButtonClick();
    void UpFolderButtonClick();
    void UpCancelButtonClick();
    // The panel may be closed (hidden) only while nothing critical runs.
    bool UpDockPanelCloseQuery() const;

    // Stops the library when it is ready and clears the flag.
    static void releaseSignLib(bool& signLibReady);
    // What reinstating found: no library file, a library that did not
    // start, or a library started again.
    enum class Reinstated { Missing, Failed, Started };
    // Starts the library of <programFolder>/EULib when its file is there and
    // applies <programFolder>/Cert to its store when it started.
    static Reinstated reinstateSignLib(const QString& programFolder, bool& signLibReady);
    // The log line of a run that reinstated the library; `fromFolder`: the
    // update-from-folder command.
    static QString reinstatedText(Reinstated outcome, bool fromFolder, const QString& programFolder);

    static QString cancelledText();
    static QString folderDialogTitle();

private:
    void runCommand(bool fromFolder);
    void prepareRun();
    // Every step runs; the first error is handed back.
    std::exception_ptr restoreRun(bool fromFolder);

    UpdateFlags m_flags;
    UpdatePanel* m_panel = nullptr;
    QString m_programFolder;
    QString m_dataFolder;
    LogSink m_log;
};
