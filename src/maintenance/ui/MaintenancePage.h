#pragma once

#include "config/RegistrySettings.h"

#include <QWidget>
#include <functional>
#include <memory>

class ActivityLog;
class DatabaseMaintenance;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class Registry;
class TZQDataBaseModule;
class UserPrompt;

// The backstage page "Обслуговування бази даних": validation, backup,
// backup-restore and restore of the connector database with the protocol
// pane. The run itself is MaintenanceRun; this page reads its controls and
// shows the protocol.
class MaintenancePage : public QWidget {
    Q_OBJECT
public:
    struct Context {
        TZQDataBaseModule* dm = nullptr;
        Registry* registry = nullptr; // the stored database credentials
        ActivityLog* log = nullptr;
        UserPrompt* prompt = nullptr;
        bool* isCritical = nullptr;                        // null: a flag of the page's own
        RegistrySettings::MainFormExtras* extras = nullptr; // BackPath / RestFile kept here
        std::function<QList<QObject*>()> windows;           // the application's windows, last created last
        QString defaultAdminPassword; // empty: the deployment's
        QString supportPhones;        // empty: the deployment's
    };

    explicit MaintenancePage(Context context, QWidget* parent = nullptr);
    ~MaintenancePage() override;

    // Dialog seams (tests answer them); each returns an empty text when the
    // user cancels.
    std::function<QString(const QString& title, const QString& start)> chooseFolder;
    std::function<QString(const QString& title, const QString& filter, const QString& current)> chooseFile;

    // The stored BackPath / RestFile into the edits.
    void loadStoredValues();

    // Handlers.
    void cxRadioGroup1PropertiesChange();
    void BackUpPathEditPropertiesButtonClick();
    void RestFileEditPropertiesButtonClick();
    void StartButtonClick();

    QLabel* cxLabel20 = nullptr;
    QButtonGroup* BackUpGroup = nullptr;
    QLineEdit* BackUpPathEdit = nullptr;
    QToolButton* BackUpPathButton = nullptr;
    QLineEdit* RestFileEdit = nullptr;
    QToolButton* RestFileButton = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* StartButton = nullptr;

private:
    void applyEnablingRule();
    int selectedItem() const;

    Context m_ctx;
    bool m_ownCritical = false;
    QString m_lastBackupFile; // written by this page's last run, until a file is chosen
};
