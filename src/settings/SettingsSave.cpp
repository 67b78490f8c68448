/*
 * Moves the settings page's values between the page and where they are kept: fillSettingsPage
 * fills part of a SettingsPageValues from the store, the registry and the update flag, and
 * saveSettings writes the page back into the store, then saves the store to the registry in one
 * step. Switches travel as "1"/"0" text, font sizes are held to one list, and typed numbers are
 * cut to whole ints. The remaining functions give the page its warning and question texts, clear
 * the saved window layout, and start the copier with a staged copy of the running executable.
 */
#include "settings/SettingsSave.h"

#include "base/ProgramVersion.h"
#include "config/DeploymentSettings.h"
#include "config/MainWindowFlags.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "portal/PortalSettingsCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <cmath>

namespace SettingsSave {
namespace {

using SettingKeys::Key;

// The size offeredFontSize falls back to when a stored or typed size is not in fontSizes().
const QString DefaultFontSize = QStringLiteral("9");

// Switches are stored as "1" or "0"; storedSwitchOn counts only a trimmed "1" as on.
QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The whole part of a number typed into a field; 0 when it is no number.
int integerPart(const QString& text) {
    // " 12,7 " becomes "12.7" and gives 12; "-3.9" gives -3, since trunc goes toward zero; "abc",
    // an infinite value or NaN gives 0.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return 0;
    const double whole = std::trunc(value);
    // Checked before the cast, because casting a double outside int's range is undefined; "1e12"
    // gives 0.
    if (whole > 2147483647.0 || whole < -2147483648.0) return 0;
    return static_cast<int>(whole);
}

QString storedText(const TSystemDescription& store, Key key) {
    return SettingKeys::getString(&store, key);
}

// " 1 " is on; "2", "yes" or an empty value is off.
bool storedSwitchOn(const TSystemDescription& store, Key key) {
    bool ok = false;
    const int value = SettingKeys::getString(&store, key).trimmed().toInt(&ok);
    return ok && value == 1;
}

// Trims the path, turns native separators into slashes and folds "." and ".." away, so two
// spellings of one file compare equal.
QString normalisedPath(const QString& path) {
    return QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed()));
}

} // namespace

// The sizes offered, in order. The static list is built on the first call and shared after that.
const QStringList& fontSizes() {
    static const QStringList sizes{QStringLiteral("6"),  QStringLiteral("7"),  QStringLiteral("8"),
                                   QStringLiteral("9"),  QStringLiteral("10"), QStringLiteral("11"),
                                   QStringLiteral("12"), QStringLiteral("14"), QStringLiteral("16"),
                                   QStringLiteral("18"), QStringLiteral("20"), QStringLiteral("22"),
                                   QStringLiteral("24"), QStringLiteral("26"), QStringLiteral("28"),
                                   QStringLiteral("36"), QStringLiteral("72")};
    return sizes;
}

// " 12 " gives "12", while "13" or "" gives "9".
QString offeredFontSize(const QString& stored) {
    const QString size = stored.trimmed();
    return fontSizes().contains(size) ? size : DefaultFontSize;
}

// Resolved relative to programFolder. saveSettings compares a chosen database against this path.
QString portableDatabasePath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("local/db/ZQConnect.fd2"));
}

void fillSettingsPage(SettingsPageValues& values, const TSystemDescription& store, const Registry& registry,
                      const QString& currentDatabaseName, int isUpdateStatus) {
    // The registry's database path comes first; when it is blank, the database open now is shown
    // instead.
    values.serverA = RegistrySettings::readConnectorFileDB(registry);
    if (values.serverA.trimmed().isEmpty()) values.serverA = currentDatabaseName;
    values.autoUpdate = isUpdateStatus != 0;
    values.eMailAuto = storedSwitchOn(store, Key::ZQR_EMailAuto);
    values.eMailMsgDelete = storedSwitchOn(store, Key::ZQR_EMailMSGDel);
    const auto keys = SettingKeys::fontKeys();
    // values.fonts must hold at least as many entries as fontKeys() returns. Odd entries are
    // sizes, so a stored size "15" is shown as "9".
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString stored = SettingKeys::getString(&store, keys[i]);
        // names and sizes alternate
        values.fonts[i] = (i % 2 == 0) ? stored : offeredFontSize(stored);
    }
    // What the first show read and the last save wrote, so that a save
    // without edits keeps every value.
    values.serviceAddress = storedText(store, Key::ZQC_SRV_ADR);
    values.newMessages = storedSwitchOn(store, Key::ZQC_STR_NEW);
    values.proxyServ = storedText(store, Key::ZQC_ProxyServ);
    values.proxyPort = storedText(store, Key::ZQC_ProxyPort);
    values.proxyUser = storedText(store, Key::ZQC_ProxyUser);
    values.proxyPass = storedText(store, Key::ZQC_ProxyPass);
}

// A blank or whitespace-only field gives the deployment's portal address; any other text is
// returned as typed, untrimmed.
QString effectiveServiceAddress(const QString& typed) {
    return typed.trimmed().isEmpty() ? DeploymentSettings::current().portalAddress() : typed;
}

// Empty when PortalSettingsCheck finds no problem with the effective address and proxy server;
// otherwise the problem, HTML-escaped, with a note that nothing was saved.
QString portalSettingsWarning(const SettingsPageValues& v) {
    PortalSettings portal;
    portal.serviceAddress = effectiveServiceAddress(v.serviceAddress);
    portal.proxyServer = v.proxyServ;
    const QString problem = PortalSettingsCheck::problem(portal);
    if (problem.isEmpty()) return {};
    return QStringLiteral("<font size=\"2\">") + problem.toHtmlEscaped() +
           QStringLiteral("<br>Налаштування не збережено.");
}

QString tinMissingWarning() {
    return QStringLiteral("<font size=\"2\">TIN підприємства повинен бути заповненим!");
}

QString tinReminder() {
    return QStringLiteral(
        "<font size=\"2\">Код (TIN) доступу до <b>\"Портал трейдера\"</b> на основі<br>ЄДРПОУ "
        "підприємства або ДРФО ФОП повинен бути заповненим!");
}

QString savedInformation() {
    return QStringLiteral(
        "<font size=\"2\">Дані налагодження змінені. Більшість налаштувань вступлять в дію після "
        "перезавантаження програми");
}

bool saveSettings(const SettingsPageValues& v, TSystemDescription& store, Registry& registry,
                  const MainWindowFlags& flags, const QString& programFolder) {
    // A blank TIN returns false before anything is written, so the store, the registry and the
    // flags stay as they were.
    const QString tin = v.tin.trimmed();
    if (tin.isEmpty()) return false;

    // The program folder's own database is what applies when nothing is
    // stored: choosing it again removes a stored other database, so the
    // switch back takes effect at the next start as the message says.
    const QString database = v.serverA.trimmed();
    // A blank database field leaves the registry entry untouched. The comparison is
    // case-insensitive, after both paths are normalised.
    if (!database.isEmpty()) {
        if (normalisedPath(database).compare(normalisedPath(portableDatabasePath(programFolder)),
                                             Qt::CaseInsensitive) != 0)
            RegistrySettings::writeConnectorFileDB(registry, database);
        else
            RegistrySettings::removeConnectorFileDB(registry);
    }

    // Each flag pointer may be null and is written only when set.
    if (flags.isUpdateStatus) *flags.isUpdateStatus = v.autoUpdate ? 1 : 0;

    SettingKeys::add(store, Key::ZQR_EMailAuto, flagText(v.eMailAuto));
    SettingKeys::add(store, Key::ZQR_EMailMSGDel, flagText(v.eMailMsgDelete));
    // a blanked address means the default portal at once, as at the next start
    SettingKeys::add(store, Key::ZQC_SRV_ADR, effectiveServiceAddress(v.serviceAddress));
    SettingKeys::add(store, Key::ZQC_STR_NEW, flagText(v.newMessages));
    const auto keys = SettingKeys::fontKeys();
    // The same alternation as in fillSettingsPage: a size outside the list is saved as "9".
    for (size_t i = 0; i < keys.size(); ++i)
        SettingKeys::add(store, keys[i], (i % 2 == 0) ? v.fonts[i] : offeredFontSize(v.fonts[i]));
    SettingKeys::add(store, Key::ZQR_MS_CODE, tin);
    // Numeric fields go through integerPart, so "25,5" is stored as 25 and a non-number as 0.
    SettingKeys::add(store, Key::ZQR_MS_FIL_NUM, integerPart(v.filialNumber));
    SettingKeys::add(store, Key::ZQR_MS_NAME, v.name);
    SettingKeys::add(store, Key::ZQR_MS_ADR, v.address);
    SettingKeys::add(store, Key::ZQR_MS_BOS, v.bos);
    SettingKeys::add(store, Key::ZQR_MS_BOS_CODE, v.bosCode);
    SettingKeys::add(store, Key::ZQR_MS_BOS_S, v.bosSigns);
    SettingKeys::add(store, Key::ZQR_MS_USER, v.user); // trimmed and cut by the key table
    SettingKeys::add(store, Key::ZQR_MS_USER_PASS, v.userPassword);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_BOX, v.mailBox);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PROT, v.inProtocol);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_HOST, v.inHost);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PORT, integerPart(v.inPort));
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_SSL, v.inSsl ? 1 : 0);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PASS, v.inPassword);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PROT, v.outProtocol);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_HOST, v.outHost);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PORT, integerPart(v.outPort));
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_SSL, v.outSsl ? 1 : 0);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PASS, v.outPassword);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_USER, v.inUser);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_USER, v.outUser);
    SettingKeys::add(store, Key::ZQC_ProxyServ, v.proxyServ);
    SettingKeys::add(store, Key::ZQC_ProxyPort, v.proxyPort);
    SettingKeys::add(store, Key::ZQC_ProxyUser, v.proxyUser);
    SettingKeys::add(store, Key::ZQC_ProxyPass, v.proxyPass);

    // The store reaches the registry only after every key has been added, so the registry gets the
    // whole page at once.
    RegistrySettings::saveInterfaceSettings(registry, store);
    registry.sync(); // a registry that cannot be written keeps the store's values for this run

    // Updated only after a save has got this far, and with the trimmed TIN.
    if (flags.MS_CODE) *flags.MS_CODE = tin;
    return true;
}

QString layoutResetQuestion() {
    return QStringLiteral(
        "<font size=\"2\">Увага! Параметри всіх вікон будуть встановлені \"за замовчуванням\"<br>"
        "Всі вікна будуть закриті, <b>програма ZQ Office™. ZQ Connect буде закрита "
        "(перезавантажена)</b>.<br>Встановити параметри вікон \"за замовчуванням\"?");
}

QStringList layoutKeys() {
    return {QStringLiteral("DockFrm/MainForm"), QStringLiteral("DockFrm/LumbraComplete"),
            QStringLiteral("DockFrm"), QStringLiteral("MainBar")};
}

// Takes the settings object as a parameter, so that any QSettings can be cleared. Each layout key
// is removed and the change is synced at once.
void removeLayoutKeys(QSettings& lumbra) {
    for (const QString& key : layoutKeys())
        lumbra.remove(key);
    lumbra.sync();
}

// Opens the native user-scope settings under the fixed organisation and application names and
// clears the layout there.
void removeLayoutKeys() {
    QSettings lumbra(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvexa"),
                     QStringLiteral("ZQLumbra"));
    removeLayoutKeys(lumbra);
}


// Returns false without launching anything when the copier is missing, a leftover staged file
// cannot be removed, or the copy fails. When launch is set, it replaces QProcess::startDetached
// and its result is returned.
bool restartThroughCopier(const QString& programFolder, const QString& executablePath,
                          const Launcher& launch) {
    const QString copier = staging::copierPath(programFolder);
    if (!QFileInfo::exists(copier)) return false;
    const QString staged = staging::stagedFilePath(programFolder);
    // QFile::copy does not overwrite an existing file, so any old staged copy is removed first.
    if (QFileInfo::exists(staged) && !QFile::remove(staged)) return false;
    if (!QFile::copy(executablePath, staged)) return false;
    // The copier's one argument is the staged copy's path, in native separators.
    const QStringList arguments{QDir::toNativeSeparators(staged)};
    if (launch) return launch(copier, arguments);
    return QProcess::startDetached(copier, arguments);
}

} // namespace SettingsSave
