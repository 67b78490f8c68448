#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QSettings;
class Registry;
class TSystemDescription;
struct MainWindowFlags;

// What the settings page holds: the values of its controls. The page fills
// its controls from fillSettingsPage() and hands them back to saveSettings().
struct SettingsPageValues {
    // "Загальні"
    QString serverA; // the connector database
    bool autoUpdate = false;
    QString serviceAddress;
    bool newMessages = false;
    // "Інтерфейс": names and sizes, in the order of SettingKeys::fontKeys()
    std::array<QString, 10> fonts;
    // "Підприємство"
    QString tin, filialNumber, name, address, bos, bosCode;
    bool bosSigns = false;
    QString user, userPassword;
    // "Пошта"
    QString mailBox;
    int inProtocol = 0;
    QString inHost, inPort;
    bool inSsl = false;
    QString inUser, inPassword;
    int outProtocol = 0;
    QString outHost, outPort;
    bool outSsl = false;
    QString outUser, outPassword;
    bool eMailAuto = false;
    bool eMailMsgDelete = false;
    // "Proxy"
    QString proxyServ, proxyPort, proxyUser, proxyPass;
};

namespace SettingsSave {

// The point sizes a size box offers.
const QStringList& fontSizes();
// The size box's entry for a stored size: the size itself when offered, else "9".
QString offeredFontSize(const QString& stored);

// The database of the portable mode: <program folder>/local/db/ZQConnect.fd2.
QString portableDatabasePath(const QString& programFolder);

// Filling the page when the application menu opens: the connector database
// from the registry (else `currentDatabaseName`), the update switch from
// isUpdateStatus; from the store the mail switches, the fonts (sizes snapped
// to the offered ones), the service address, the NewMessage switch and the
// proxy. The organisation and mail fields are left as `values` holds them
// (their pages fill their own).
void fillSettingsPage(SettingsPageValues& values, const TSystemDescription& store, const Registry& registry,
                      const QString& currentDatabaseName, int isUpdateStatus);

// The service address a save stores: the typed one, or the default portal
// address when it is blank.
QString effectiveServiceAddress(const QString& typed);

// The warning shown when the service address (as effectiveServiceAddress
// makes it) or the proxy cannot be right and saving is refused; empty when
// they may be saved.
QString portalSettingsWarning(const SettingsPageValues& values);

// The warning shown when the TIN is blank and saving is refused.
QString tinMissingWarning();
// The reminder shown when the backstage closes with a blank TIN.
QString tinReminder();
// The information shown after a save.
QString savedInformation();

// The save action without its windows: returns false (nothing saved) when
// the TIN is blank. Otherwise writes the connector database name to the
// registry unless it is blank or the program folder's default database (the
// default removes a stored name, so that it applies), sets isUpdateStatus,
// writes the store in its fixed order, saves the interface settings to the
// registry (syncing it; registry errors are ignored), and makes the TIN the
// current organisation code.
bool saveSettings(const SettingsPageValues& values, TSystemDescription& store, Registry& registry,
                  const MainWindowFlags& flags, const QString& programFolder);

// The question of the layout reset.
QString layoutResetQuestion();
// The registry keys of the saved docking and bar layouts, in deletion
// order, relative to "Software\Orvexa\ZQLumbra".
QStringList layoutKeys();
// Deletes the layout keys from `lumbra` (errors ignored).
void removeLayoutKeys(QSettings& lumbra);
// The same on the current user's "Software\Orvexa\ZQLumbra".
void removeLayoutKeys();

// Starts the program again through the copier: when <program folder>/
// ZQCopyFile exists, copies the running executable to the staged file
// (overwriting it) and starts the copier with that file's path. Returns
// whether the copier was started; errors give false. `launch` starts a
// program detached (QProcess::startDetached by default).
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
bool restartThroughCopier(const QString& programFolder, const QString& executablePath,
                          const Launcher& launch = {});

} // namespace SettingsSave
