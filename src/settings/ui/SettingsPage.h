#pragma once

#include "config/MainWindowFlags.h"
#include "data/TZQDataBaseModule.h"
#include "settings/SettingsSave.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class FbDatabase;
class FbTransaction;
class Registry;
class TSystemDescription;
class UserPrompt;
class ConnectionEditor;
class OrganisationsPage;
class MailTab;

// The settings page "Налагодження" of the main window's backstage: five tabs
// ("Загальні", "Підприємство", "Інтерфейс", "Пошта", "Proxy") and the button
// "Записати". The main window embeds it, calls the handlers named after its
// events and reacts to the signals. Nothing here owns the store, registry or
// connection; the flags are the main window's own fields.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    using LogFunction = std::function<void(const QString&)>;

    // `connector` is the connector database (its name fills an empty
    // ServerA), `transaction` the main window's read-write transaction on it.
    SettingsPage(TSystemDescription& store, Registry& registry, FbDatabase& connector,
                 FbTransaction& transaction, const ConnectorSite& site, UserPrompt* prompt,
                 MainWindowFlags flags, LogFunction addLog = {}, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    OrganisationsPage* organisations() const { return m_organisations; }

    // "Загальні"
    QCheckBox* AutoUpBox = nullptr;
    ConnectionEditor* ServerA = nullptr;
    QLineEdit* ADRSerEdit = nullptr;
    QCheckBox* NewCheckBox = nullptr;
    // "Інтерфейс": name and size boxes in the order of SettingKeys::fontKeys()
    QFontComboBox* FontDoc = nullptr;
    QComboBox* FontSizeDoc = nullptr;
    QFontComboBox* FontTree = nullptr;
    QComboBox* FontSizeTree = nullptr;
    QFontComboBox* FontList = nullptr;
    QComboBox* FontSizeList = nullptr;
    QFontComboBox* FontGoods = nullptr;
    QComboBox* FontSizeGoods = nullptr;
    QFontComboBox* FontTest = nullptr;
    QComboBox* FontSizeTest = nullptr;
    QPushButton* cxButton1 = nullptr;
    MailTab* mail() const { return m_mail; }
    // "Proxy"
    QLineEdit* ProxyServ = nullptr;
    QLineEdit* ProxyPort = nullptr;
    QLineEdit* ProxyUser = nullptr;
    QLineEdit* ProxyPass = nullptr;
    QPushButton* SaveSetUpButton = nullptr;

    // The backstage opened: CurCertLoad := -1 and the TIN validated.
    void RibbonBackstageViewPopup();
    // The application menu was clicked: fill the page from the store.
    void RibbonApplicationMenuClick();
    // "Записати".
    void SaveSetUpButtonClick();
    // The backstage closed: a reminder when the TIN is blank.
    void RibbonBackstageViewCloseUp();
    // "Встановити \"за замовчуванням\"": reset the layouts and restart.
    void cxButton1Click();
    // The settings-page side of the ServerA editor's test button.
    void TestButtonClick(const QString& connectionString);

    // The values of the controls, and back.
    SettingsPageValues values() const;
    void setValues(const SettingsPageValues& values);

    // Where the program runs from (the restart copies this executable).
    void setExecutablePath(const QString& path) { m_executablePath = path; }
    // How the restart starts the copier (tests replace it).
    void setLauncher(SettingsSave::Launcher launch) { m_launch = std::move(launch); }

signals:
    // Send the interface settings (0x0C0D) to every open window.
    void broadcastInterfaceSettings();
    // Close the backstage view.
    void closeBackstageRequested();
    // Close the document windows before the layout reset.
    void closeDocumentWindowsRequested();
    // Close the program without the exit question (the copier restarts it when started).
    void restartRequested(bool copierStarted);
    // The store holds a new current organisation (the first one added).
    void currentOrganisationChanged();

private:
    QWidget* buildGeneralTab();
    QWidget* buildInterfaceTab();
    QWidget* buildMailTab();
    QWidget* buildProxyTab();
    std::array<QFontComboBox*, 5> fontBoxes() const;
    std::array<QComboBox*, 5> sizeBoxes() const;

    TSystemDescription& m_store;
    Registry& m_registry;
    FbDatabase& m_connector;
    ConnectorSite m_site;
    UserPrompt* m_prompt;
    MainWindowFlags m_flags;
    LogFunction m_addLog;
    QTabWidget* m_tabs = nullptr;
    OrganisationsPage* m_organisations = nullptr;
    MailTab* m_mail = nullptr;
    std::unique_ptr<FbDatabase> m_testDatabase;
    QString m_executablePath;
    SettingsSave::Launcher m_launch;
};
