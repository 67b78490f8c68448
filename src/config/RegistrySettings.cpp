/*
 * Moves settings between a Registry and a TSystemDescription store, keeping the registry's value
 * names in one place. The load functions read the registry and put values into the store through
 * SettingKeys::add or addDefault. The save functions read the store back as text or as 1/0 flags
 * and write it, so what saveInterfaceSettings and writeAtClose write is what loadInterfaceFonts
 * and readFirstShow put into the store, as edited since. Passwords pass through SecretProtection:
 * reads unprotect them with each value's legacy form, and writes hand the plain text to
 * Registry::writeSecret. No function here syncs the registry.
 */
#include "config/RegistrySettings.h"

#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"

namespace RegistrySettings {
namespace {

using SettingKeys::Key;
namespace N = RegistryNames;

// The stored value name of each font key, in the order of SettingKeys::fontKeys().
const QLatin1String FontValues[] = {QLatin1String("FontDoc"),   QLatin1String("FontSizeDoc"),
                                    QLatin1String("FontTree"),  QLatin1String("FontSizeTree"),
                                    QLatin1String("FontList"),  QLatin1String("FontSizeList"),
                                    QLatin1String("FontGoods"), QLatin1String("FontSizeGoods"),
                                    QLatin1String("FontTest"),  QLatin1String("FontSizeTest")};
// Value names in "AppFont" for the two mail switches; unlike the fonts they get no default when
// blank.
const QLatin1String EMailAutoValue("EMailAuto");
const QLatin1String EMailMSGDelValue("EMailMSGDel");

// 1/0 for a Boolean key of the store; `fallback` when it cannot be read.
int storedFlag(const TSystemDescription& store, Key key, int fallback) {
    // The key is looked up by name, so a store that never received it gives the fallback, and so
    // does text other than the recognised true/false words.
    const TVarDescription* item = store.ItemsByName(SettingKeys::name(key));
    if (!item) return fallback;
    bool ok = false;
    const bool value = setupValueToBoolean(item->FVar, &ok);
    return ok ? (value ? 1 : 0) : fallback;
}

// Every text write below stores exactly what SettingKeys::getString gives for the key.
QString text(const TSystemDescription& store, Key key) {
    return SettingKeys::getString(&store, key);
}

} // namespace

void loadInterfaceFonts(const Registry& registry, TSystemDescription& store) {
    // Index i pairs a store key with FontValues[i], so both lists must keep the same order and
    // length.
    const auto keys = SettingKeys::fontKeys();
    // Without the "AppFont" subkey no font value is read at all, and every font takes its default.
    const bool hasAppFont = registry.keyExists(N::AppFont);
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString stored = hasAppFont ? registry.readString(N::AppFont, FontValues[i]) : QString();
        // Text made only of spaces counts as missing, so " " gives the default rather than a blank
        // font name.
        if (stored.trimmed().isEmpty())
            SettingKeys::addDefault(store, keys[i]);
        else
            SettingKeys::add(store, keys[i], stored);
    }
    // The mail switches are set only when the subkey exists, so on a fresh installation they are
    // absent from the store.
    if (hasAppFont) {
        SettingKeys::add(store, Key::ZQR_EMailAuto, registry.readString(N::AppFont, EMailAutoValue));
        SettingKeys::add(store, Key::ZQR_EMailMSGDel, registry.readString(N::AppFont, EMailMSGDelValue));
    }
    // Stored as comparisons with 1: a stored 2 becomes false, while a missing WaitSplash reads 1
    // and becomes true.
    SettingKeys::add(store, Key::ZQE_WaitSplash, registry.readInteger(N::MainForm, N::WaitSplash, 1) == 1);
    SettingKeys::add(store, Key::ZQE_AutoVis, registry.readInteger(N::MainForm, N::AutoVis, 0) == 1);
}

// Writes back every key loadInterfaceFonts fills, plus the proxy values that readFirstShow fills.
void saveInterfaceSettings(Registry& registry, const TSystemDescription& store) {
    const auto keys = SettingKeys::fontKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        registry.writeString(N::AppFont, FontValues[i], text(store, keys[i]));
    registry.writeString(N::AppFont, EMailAutoValue, text(store, Key::ZQR_EMailAuto));
    registry.writeString(N::AppFont, EMailMSGDelValue, text(store, Key::ZQR_EMailMSGDel));

    // storedFlag turns the store's Boolean back into the integer that loadInterfaceFonts compares
    // with 1; an unreadable WaitSplash writes 1, matching its load default.
    registry.writeInteger(N::MainForm, N::WaitSplash, storedFlag(store, Key::ZQE_WaitSplash, 1));
    registry.writeInteger(N::MainForm, N::AutoVis, storedFlag(store, Key::ZQE_AutoVis, 0));

    registry.writeString(N::MainForm, N::ProxyServ, text(store, Key::ZQC_ProxyServ));
    registry.writeString(N::MainForm, N::ProxyPort, text(store, Key::ZQC_ProxyPort));
    registry.writeString(N::MainForm, N::ProxyUser, text(store, Key::ZQC_ProxyUser));
    // Only the password goes through writeSecret, which receives the plain text from the store.
    registry.writeSecret(N::MainForm, N::ProxyPass, text(store, Key::ZQC_ProxyPass));
}

FirstShowValues readFirstShow(const Registry& registry, TSystemDescription& store, bool organisationExists,
                              const QString& defaultServiceAddress) {
    FirstShowValues v;
    v.mainUser = registry.readString(N::MainForm, N::MainUser);
    // The value is trimmed before parsing, so " 1" counts as set, while "yes" parses to 0; a
    // missing value defaults to "0".
    v.newMessages = registry.readString(N::MainForm, N::ServNewM, QStringLiteral("0")).trimmed().toInt() == 1;
    v.serviceAddress = registry.readString(N::MainForm, N::ServADR);
    // an address blanked by hand would stop every exchange: take the default
    if (v.serviceAddress.trimmed().isEmpty()) v.serviceAddress = defaultServiceAddress;
    v.proxyServ = registry.readString(N::MainForm, N::ProxyServ);
    v.proxyPort = registry.readString(N::MainForm, N::ProxyPort);
    v.proxyUser = registry.readString(N::MainForm, N::ProxyUser);
    // The stored password may be protected or in its plain legacy form; either way the result is
    // plain text, and a value that cannot be decrypted comes back empty.
    v.proxyPass = SecretProtection::unprotect(registry.readString(N::MainForm, N::ProxyPass),
                                              SecretProtection::ProxyPassForm);

    // The store gets the normalised "1"/"0" rather than the raw text, so writeAtClose later writes
    // back one of those two.
    SettingKeys::add(store, Key::ZQC_STR_NEW, v.newMessages ? QStringLiteral("1") : QStringLiteral("0"));
    SettingKeys::add(store, Key::ZQC_SRV_ADR, v.serviceAddress);
    SettingKeys::add(store, Key::ZQC_ProxyServ, v.proxyServ);
    SettingKeys::add(store, Key::ZQC_ProxyPort, v.proxyPort);
    SettingKeys::add(store, Key::ZQC_ProxyUser, v.proxyUser);
    SettingKeys::add(store, Key::ZQC_ProxyPass, v.proxyPass);
    // Without an organisation MS_USER is left unset in the store, but the value is still returned
    // in v.mainUser.
    if (organisationExists) SettingKeys::add(store, Key::ZQX_MS_USER, v.mainUser);
    return v;
}

// The default address is taken from DeploymentSettings::current() each time this is called.
FirstShowValues readFirstShow(const Registry& registry, TSystemDescription& store, bool organisationExists) {
    return readFirstShow(registry, store, organisationExists, DeploymentSettings::current().portalAddress());
}

void writeAtClose(Registry& registry, const TSystemDescription& store, std::optional<int> updateStatus) {
    registry.writeString(N::MainForm, N::ServADR, text(store, Key::ZQC_SRV_ADR));
    registry.writeString(N::MainForm, N::ServNewM, text(store, Key::ZQC_STR_NEW));
    // WinSave is cleared on every close.
    registry.writeString(N::MainForm, N::WinSave, QString());
    // Without a status, the stored UpdateStatus keeps its value.
    if (updateStatus) registry.writeInteger(N::MainForm, N::UpdateStatus, *updateStatus);
    registry.writeString(N::MainForm, N::MainCode, text(store, Key::ZQR_MS_CODE));
    registry.writeString(N::MainForm, N::MainUser, text(store, Key::ZQX_MS_USER));
}

MainFormExtras readMainFormExtras(const Registry& registry) {
    MainFormExtras v;
    v.backPath = registry.readString(N::MainForm, N::BackPath);
    v.restFile = registry.readString(N::MainForm, N::RestFile);
    // A missing flag reads false, so the proxy values below count as in use.
    v.isNoTarvo = registry.readBool(N::MainForm, N::Tarvo, false);
    v.tarvoProxy = registry.readString(N::MainForm, N::TarvoProxy);
    v.tarvoProxyPort = registry.readString(N::MainForm, N::TarvoProxyPort);
    v.tarvoProxyUser = registry.readString(N::MainForm, N::TarvoProxyUser);
    v.tarvoProxyPass = SecretProtection::unprotect(registry.readString(N::MainForm, N::TarvoProxyPass),
                                                   SecretProtection::TarvoProxyPassForm);
    return v;
}

void writeMainFormExtras(Registry& registry, const MainFormExtras& v) {
    registry.writeString(N::MainForm, N::BackPath, v.backPath);
    registry.writeString(N::MainForm, N::RestFile, v.restFile);
    registry.writeBool(N::MainForm, N::Tarvo, v.isNoTarvo);
    // With the flag set, the stored proxy values are left untouched, so clearing the flag later
    // finds them as they were.
    if (v.isNoTarvo) return;
    registry.writeString(N::MainForm, N::TarvoProxy, v.tarvoProxy);
    registry.writeString(N::MainForm, N::TarvoProxyPort, v.tarvoProxyPort);
    registry.writeString(N::MainForm, N::TarvoProxyUser, v.tarvoProxyUser);
    registry.writeSecret(N::MainForm, N::TarvoProxyPass, v.tarvoProxyPass);
}

QString readConnectorFileDB(const Registry& registry) {
    return registry.readString(N::Root, N::ConnectorFileDB);
}

void writeConnectorFileDB(Registry& registry, const QString& databaseName) {
    registry.writeString(N::Root, N::ConnectorFileDB, databaseName);
}

void removeConnectorFileDB(Registry& registry) {
    registry.remove(N::Root, N::ConnectorFileDB);
}

// Returns the user first, then the password, unprotected from either its protected form or its
// Base64 windows-1251 legacy form.
DatabaseLogin readDatabaseLogin(const Registry& registry) {
    return {registry.readString(N::Root, N::DBUser),
            SecretProtection::unprotect(registry.readString(N::Root, N::DBUserPass),
                                        SecretProtection::DBUserPassForm)};
}

// True only when the stored password is already in protected form and decrypts to the same text; a
// legacy value holding the same password still counts as not stored.
bool databaseLoginIsStored(const Registry& registry, const DatabaseLogin& login) {
    const QString stored = registry.readString(N::Root, N::DBUserPass);
    return registry.readString(N::Root, N::DBUser) == login.user && SecretProtection::isProtected(stored) &&
           SecretProtection::unprotect(stored, SecretProtection::DBUserPassForm) == login.password;
}

// The password reaches writeSecret in plain text.
void writeDatabaseLogin(Registry& registry, const DatabaseLogin& login) {
    registry.writeString(N::Root, N::DBUser, login.user);
    registry.writeSecret(N::Root, N::DBUserPass, login.password);
}

} // namespace RegistrySettings
