#pragma once

#include "config/RegistrySettings.h"
#include "config/SetUpUtils.h"
#include "host/HostMessages.h"
#include "update/UpdateCommands.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class ActivityLog;
class ExchangeService;
class Registry;
class TZQDataBaseModule;
class UpdatePanel;
class UserPrompt;

// The main window's state and every decision it makes that needs no
// widget: the settings object, the busy flags, the host messages, the close
// rules and the idle step. The window (TZQConnectFormMain) owns one and
// supplies the visible effects through UiHooks.
class MainController : public QObject, public HostMessageHandler {
    Q_OBJECT
public:
    // Effects only the window can produce. Each may be left empty.
    struct UiHooks {
        std::function<void()> closeBackstage;
        std::function<void()> openOrganisationPage;
        std::function<void()> applyFonts;              // 0x0C0D
        std::function<void()> saveInterfaceSettings;   // 0x0C21
        std::function<void()> activateMergedTab;       // 0x0BF3
        std::function<void(qintptr ribbon)> mergeRibbon;
        std::function<void()> unmergeRibbons;
        std::function<void()> showNews;
        // 0x0C48: runs the update command (the window adds its error
        // handler); without it the controller runs UpButtonClick itself.
        std::function<void()> runUpdateCommand;
        // Shows a prepared document window (modal: runs its own loop).
        std::function<void(QObject* window, bool modal)> showDocument;
        // Restores, shows, raises and focuses an open document window.
        std::function<void(QObject* window)> bringToFront;
        // The application's windows, last created last (close check).
        std::function<QList<QObject*>()> windows;
    };

    MainController(TZQDataBaseModule& dm, ActivityLog& log, Registry& registry, QObject* parent = nullptr);
    ~MainController() override;

    void setUiHooks(UiHooks hooks) { m_ui = std::move(hooks); }
    void setExchange(ExchangeService* exchange) { m_exchange = exchange; }
    ExchangeService* exchange() const { return m_exchange; }

    TSystemDescription& store() { return CurUserObj.FSystem; }
    TZQDataBaseModule& databaseModule() const { return m_dm; }
    ActivityLog& activityLog() const { return m_log; }
    Registry& registry() const { return m_registry; }

    // Fields of the window.
    TProgrammSetUp CurUserObj;
    QString sCurUser;
    bool isCritical = false;
    bool isGetUpdate = false;
    bool isTestUpdate = false;
    int isUpdateStatus = -1;
    bool isAutoClose = false;
    bool isAllClose = false;
    QString MS_CODE;
    QString MS_USER;
    QString UserGUID;
    int CurCertLoad = -1;
    bool isTarvoConnect = false;
    RegistrySettings::MainFormExtras extras; // backup path, restore file, online-service proxy

    // Creation: the workstation and program values of the store.
    void storeWorkstationValues(const QString& computerName, const QString& userName, int langNum);
    // First show: registry values into the window and the store; the caption
    // organisation suffix when an organisation exists.
    void readFirstShowValues(bool organisationExists);
    // "ZQ Office™. ZQ Connect. Адміністратор Версія … Підприємство: …"
    QString organisationCaption() const;

    // Close steps 1 to 3: true when the window may close. Asks the question
    // unless isAutoClose; document windows may refuse.
    bool closeAllowed(UserPrompt& prompt);
    // Why the window may not close now, for the status bar: the running
    // exchange, an update or a critical operation; empty when none holds it.
    QString closeRefusedReason() const;
    // Close step 4: the form storage values; then isAllClose.
    void acceptClose();
    // The Exit command: true when the window should be closed now.
    bool exitRequested();

    // The idle step of the exchange service.
    void AppIdle();

    HostResult hostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) override;
    // The value of a document header tag (0x0BFA); empty on any error.
    QString headerTagValue(const QString& tag);

    // Document windows this host opened and that still exist.
    QList<QObject*> documentWindows() const;

    // Questions of host messages (the key request); the process default
    // prompt when none is set.
    void setPrompt(UserPrompt* prompt) { m_prompt = prompt; }
    // The folder holding EULib and Cert (the executable's folder by default).
    void setProgramFolder(const QString& folder) { m_update.setProgramFolder(folder); }
    QString programFolder() const { return m_update.programFolder(); }

    // The update commands and their panel.
    void setUpdatePanel(UpdatePanel* panel) { m_update.setPanel(panel); }
    void UpButtonClick() { m_update.UpButtonClick(); }
    void UpFolderButtonClick() { m_update.UpFolderButtonClick(); }
    void UpCancelButtonClick() { m_update.UpCancelButtonClick(); }
    bool UpDockPanelCloseQuery() const { return m_update.UpDockPanelCloseQuery(); }
    // 0x0C35: makes the key of a role current; 1 when it is afterwards.
    HostResult LoadSignKey(qintptr role);

private:
    HostResult documentMessage(HostMessageId msg, qintptr wParam, qintptr lParam);

    TZQDataBaseModule& m_dm;
    ActivityLog& m_log;
    Registry& m_registry;
    UiHooks m_ui;
    ExchangeService* m_exchange = nullptr;
    QList<QPointer<QObject>> m_documents;
    UserPrompt* m_prompt = nullptr;
    UpdateCommands m_update;
};

// A text cut for the caption: longer than `limit` characters → the first
// limit-4 characters, back to the last blank inside them, " ..." appended,
// cut to `limit`.
QString shortenCaptionText(const QString& text, int limit = 30);
