#pragma once

#include <QList>
#include <QString>
#include <functional>

class DatabaseMaintenance;
class FbDatabase;
class QObject;
class UserPrompt;

// The maintenance run started from the maintenance page: the confirmation,
// the document windows, the connection closed and always reopened, the
// exclusive-access check and one of the four operations.
class MaintenanceRun {
public:
    // The items of the radio group "Вид обслуговування БД".
    enum Item { Validate = 0, BackUp = 1, BackUpRestore = 2, Restore = 3 };

    struct Hooks {
        // The application's windows, last created last.
        std::function<QList<QObject*>()> windows;
        // Lets pending window messages run.
        std::function<void()> processEvents;
        // Empties the protocol pane.
        std::function<void()> clearProtocol;
        // Whether a folder exists on this computer (the backup folder rule).
        std::function<bool(const QString& folder)> folderExists;
    };

    MaintenanceRun(FbDatabase& connection, bool& isCritical, UserPrompt& prompt, DatabaseMaintenance& operations,
                   Hooks hooks);

    // StartButtonClick: `item` is the selected radio item, `backPath` the
    // text of the backup folder edit, `restFile` the restore file edit's.
    void start(int item, const QString& backPath, const QString& restFile);

    // " перевірку бази даних " + name, … ; empty for an unknown item.
    static QString operationText(int item, const QString& name, const QString& restFile);
    // The message shown when the connection cannot be opened after a run.
    static QString reopenFailedText(const QString& name, const QString& errorText, const QString& supportLine);

private:
    void run(int item, const QString& backPath, const QString& restFile);
    void reopen(const QString& name);

    FbDatabase& m_db;
    bool& isCritical;
    UserPrompt& m_prompt;
    DatabaseMaintenance& m_ops;
    Hooks m_hooks;
};
