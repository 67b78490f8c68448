#pragma once

#include <QLatin1String>
#include <QString>

#include <optional>

class Registry;
class TSystemDescription;

// Names of the registry layout: subkeys of "Software\Orvexa\ZQConnect" and
// their values. The empty subkey is the root key itself.
namespace RegistryNames {
inline constexpr QLatin1String Root{""};
inline constexpr QLatin1String AppFont{"AppFont"};
inline constexpr QLatin1String MainForm{"ZQConnectMainForm"};
inline constexpr QLatin1String UpdateBase{"UpdateBase"};
inline constexpr QLatin1String TarvoNews{"TarvoNews"};

// root values
inline constexpr QLatin1String ConnectorFileDB{"ZQConnectFileDB"};
inline constexpr QLatin1String DBUser{"DBUser"};
inline constexpr QLatin1String DBUserPass{"DBUserPass"}; // protected
// values of the main window's storage
inline constexpr QLatin1String MainUser{"MAINUSER"};
inline constexpr QLatin1String ServNewM{"ServNewM"};
inline constexpr QLatin1String ServADR{"ServADR"};
inline constexpr QLatin1String ProxyServ{"ProxyServ"};
inline constexpr QLatin1String ProxyPort{"ProxyPort"};
inline constexpr QLatin1String ProxyUser{"ProxyUser"};
inline constexpr QLatin1String ProxyPass{"ProxyPass"}; // protected
inline constexpr QLatin1String WaitSplash{"WaitSplash"};
inline constexpr QLatin1String AutoVis{"AutoVis"};
inline constexpr QLatin1String BackPath{"BackPath"};
inline constexpr QLatin1String RestFile{"RestFile"};
inline constexpr QLatin1String Tarvo{"Tarvo"};
inline constexpr QLatin1String TarvoProxy{"TarvoProxy"};
inline constexpr QLatin1String TarvoProxyPort{"TarvoProxyPort"};
inline constexpr QLatin1String TarvoProxyUser{"TarvoProxyUser"};
inline constexpr QLatin1String TarvoProxyPass{"TarvoProxyPass"}; // protected
inline constexpr QLatin1String UpdateStatus{"UpdateStatus"};
inline constexpr QLatin1String MainCode{"MAINCODE"};
inline constexpr QLatin1String WinSave{"WinSave"};
} // namespace RegistryNames

// Transfers between the registry layout and the settings store. Each
// function only reads or writes the Registry object; the caller decides
// when to sync() it (the Registry also syncs when destroyed).
namespace RegistrySettings {

// The interface settings read at start-up: the ten fonts of "AppFont"
// (a blank or missing value gives "Tahoma" / "9"), the two mail switches as
// stored (empty when missing; left unset when "AppFont" itself is missing),
// "WaitSplash" (true only when the stored integer is 1, default 1) and
// "AutoVis" (likewise, default 0).
void loadInterfaceFonts(const Registry& registry, TSystemDescription& store);

// The interface settings written when the settings page is saved, all taken
// from the store: the ten fonts and two mail switches into "AppFont";
// "WaitSplash" / "AutoVis" as 1 or 0 (1 resp. 0 when the key cannot be read);
// the proxy values, the password protected.
void saveInterfaceSettings(Registry& registry, const TSystemDescription& store);

// What the main window's first show reads from its storage.
struct FirstShowValues {
    QString mainUser;       // "MAINUSER" (the window's MS_USER)
    bool newMessages;       // "ServNewM" parses to 1 (the check box NewCheckBox)
    QString serviceAddress; // "ServADR"
    QString proxyServ, proxyPort, proxyUser, proxyPass;
};

// Reads the first-show values and puts them into the store: STR_NEW "1"/"0",
// SRV_ADR (a missing or blank value gives `defaultServiceAddress`), the four
// proxy keys (the password unprotected) and, only when an organisation
// exists, ZQX.MS_USER.
FirstShowValues readFirstShow(const Registry& registry, TSystemDescription& store, bool organisationExists,
                              const QString& defaultServiceAddress);
// The same with the deployment's portal address as default.
FirstShowValues readFirstShow(const Registry& registry, TSystemDescription& store, bool organisationExists);

// The store's values written when the main window closes: "ServADR",
// "ServNewM", "WinSave" (empty), "MAINCODE", "MAINUSER" and, when given,
// "UpdateStatus".
void writeAtClose(Registry& registry, const TSystemDescription& store, std::optional<int> updateStatus);

// Values of the main window's storage read at its creation and written at
// close: the maintenance page's paths and the online-service settings.
struct MainFormExtras {
    QString backPath, restFile;
    bool isNoTarvo = false; // stored as "Tarvo"
    QString tarvoProxy, tarvoProxyPort, tarvoProxyUser, tarvoProxyPass;
};
MainFormExtras readMainFormExtras(const Registry& registry);
// The online-service proxy values are written only when isNoTarvo is false.
void writeMainFormExtras(Registry& registry, const MainFormExtras& values);

// Root values: the connector database and the credentials that opened it
// last. No defaults are applied here (an empty user or password stays empty).
struct DatabaseLogin {
    QString user;
    QString password;
};
QString readConnectorFileDB(const Registry& registry);
void writeConnectorFileDB(Registry& registry, const QString& databaseName);
// No stored name: the program folder's default database applies.
void removeConnectorFileDB(Registry& registry);
DatabaseLogin readDatabaseLogin(const Registry& registry);
void writeDatabaseLogin(Registry& registry, const DatabaseLogin& login);
// Whether the registry holds exactly this login, the password in its
// protected form (writing it again would change nothing but the file).
bool databaseLoginIsStored(const Registry& registry, const DatabaseLogin& login);

} // namespace RegistrySettings
