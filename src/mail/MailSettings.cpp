/*
 * Moves one organisation's MailSettings between the settings store (fromStore, toStore) and a
 * per-organisation registry subkey (load, save), and loadIntoStore copies the registry's values
 * into the store. Both places use the same value names, which valueName() takes from the store key
 * names, and registryKey() turns a TIN into the subkey. SSL flags are written as 1 or 0. Passwords
 * go through writeSecret on save and SecretProtection::unprotect on load.
 */
#include "mail/MailSettings.h"

#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"

namespace MailSettingsStore {
namespace {

using SettingKeys::Key;

// Parent key of every organisation's subkey; registryKey() appends "/" and the encoded TIN.
const QString kMailKey = QStringLiteral("Mail");

// Store values are read as text, trimmed and converted; text that is not a number gives 0, because
// QString::toInt returns 0 on failure.
int integer(const TSystemDescription& store, Key key) {
    return SettingKeys::getString(&store, key).trimmed().toInt();
}

bool flag(const TSystemDescription& store, Key key) {
    return SettingKeys::getBoolean(&store, key);
}

// Registry value names: the names of the store keys.
QString valueName(Key key) {
    // Keeps the part after the last dot, so "A.B.C" gives "C". A name without a dot stays whole,
    // because lastIndexOf returns -1 and mid then starts at 0.
    const QString name = SettingKeys::name(key);
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

} // namespace

MailSettings fromStore(const TSystemDescription& store) {
    MailSettings s;
    s.mailBox = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_BOX);
    s.inProtocol = integer(store, Key::ZQR_MS_EMAIL_IN_PROT);
    s.inHost = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_IN_HOST);
    s.inPort = integer(store, Key::ZQR_MS_EMAIL_IN_PORT);
    s.inSsl = flag(store, Key::ZQR_MS_EMAIL_IN_SSL);
    s.inUser = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_IN_USER);
    s.inPassword = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_IN_PASS);
    s.outProtocol = integer(store, Key::ZQR_MS_EMAIL_OUT_PROT);
    s.outHost = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_OUT_HOST);
    s.outPort = integer(store, Key::ZQR_MS_EMAIL_OUT_PORT);
    s.outSsl = flag(store, Key::ZQR_MS_EMAIL_OUT_SSL);
    s.outUser = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_OUT_USER);
    s.outPassword = SettingKeys::getString(&store, Key::ZQR_MS_EMAIL_OUT_PASS);
    return s;
}

// Every field is written, passwords included, and the SSL flags go in as 1 or 0.
void toStore(TSystemDescription& store, const MailSettings& s) {
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_BOX, s.mailBox);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PROT, s.inProtocol);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_HOST, s.inHost);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PORT, s.inPort);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_SSL, s.inSsl ? 1 : 0);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_PASS, s.inPassword);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PROT, s.outProtocol);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_HOST, s.outHost);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PORT, s.outPort);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_SSL, s.outSsl ? 1 : 0);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_PASS, s.outPassword);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_IN_USER, s.inUser);
    SettingKeys::add(store, Key::ZQR_MS_EMAIL_OUT_USER, s.outUser);
}

QString registryKey(const QString& tin) {
    QString encoded;
    // Walks the UTF-8 bytes, not the characters, so a non-ASCII character becomes one "_XX" group
    // per byte.
    for (const char c : tin.trimmed().toUtf8()) {
        // Example: " 12-34 " is trimmed to "12-34", and the dash (byte 0x2D) becomes "_2D", giving
        // "Mail/12_2D34". An underscore is not plain either, so it becomes "_5F", and every "_" in
        // a key starts an encoded byte.
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (plain) {
            encoded += QLatin1Char(c);
        } else {
            encoded += QLatin1Char('_');
            // The cast to unsigned char keeps bytes from 0x80 up positive where char is signed,
            // and rightJustified pads small bytes. Each group therefore has two upper-case hex
            // digits: a tab (0x09) gives "_09".
            encoded += QString::number(static_cast<unsigned char>(c), 16).rightJustified(2, QLatin1Char('0'))
                           .toUpper();
        }
    }
    return kMailKey + QLatin1Char('/') + encoded;
}

std::optional<MailSettings> load(const Registry& registry, const QString& tin) {
    // A blank TIN would map to the bare "Mail/" key, so it loads nothing.
    if (tin.trimmed().isEmpty()) return std::nullopt;
    const QString key = registryKey(tin);
    // Without the subkey nothing was saved for this TIN, and no settings are returned.
    if (!registry.keyExists(key)) return std::nullopt;
    auto text = [&](Key k) { return registry.readString(key, valueName(k)); };
    auto number = [&](Key k) { return registry.readInteger(key, valueName(k), 0); };
    auto secret = [&](Key k) {
        return SecretProtection::unprotect(text(k), SecretProtection::LegacyForm::Plain);
    };
    MailSettings s;
    s.mailBox = text(Key::ZQR_MS_EMAIL_BOX);
    s.inProtocol = number(Key::ZQR_MS_EMAIL_IN_PROT);
    s.inHost = text(Key::ZQR_MS_EMAIL_IN_HOST);
    s.inPort = number(Key::ZQR_MS_EMAIL_IN_PORT);
    // Only a stored 1 means SSL on; 0, 2 or any other number reads as off.
    s.inSsl = number(Key::ZQR_MS_EMAIL_IN_SSL) == 1;
    s.inUser = text(Key::ZQR_MS_EMAIL_IN_USER);
    s.inPassword = secret(Key::ZQR_MS_EMAIL_IN_PASS);
    s.outProtocol = number(Key::ZQR_MS_EMAIL_OUT_PROT);
    s.outHost = text(Key::ZQR_MS_EMAIL_OUT_HOST);
    s.outPort = number(Key::ZQR_MS_EMAIL_OUT_PORT);
    s.outSsl = number(Key::ZQR_MS_EMAIL_OUT_SSL) == 1;
    s.outUser = text(Key::ZQR_MS_EMAIL_OUT_USER);
    s.outPassword = secret(Key::ZQR_MS_EMAIL_OUT_PASS);
    return s;
}

void save(Registry& registry, const QString& tin, const MailSettings& s) {
    // Nothing is written for a blank TIN, which matches load(): it would never read such a key
    // back.
    if (tin.trimmed().isEmpty()) return;
    const QString key = registryKey(tin);
    auto text = [&](Key k, const QString& value) { registry.writeString(key, valueName(k), value); };
    auto number = [&](Key k, int value) { registry.writeInteger(key, valueName(k), value); };
    text(Key::ZQR_MS_EMAIL_BOX, s.mailBox);
    number(Key::ZQR_MS_EMAIL_IN_PROT, s.inProtocol);
    text(Key::ZQR_MS_EMAIL_IN_HOST, s.inHost);
    number(Key::ZQR_MS_EMAIL_IN_PORT, s.inPort);
    number(Key::ZQR_MS_EMAIL_IN_SSL, s.inSsl ? 1 : 0);
    text(Key::ZQR_MS_EMAIL_IN_USER, s.inUser);
    // a password that cannot be protected is never kept in the clear; the
    // one stored before stays
    registry.writeSecret(key, valueName(Key::ZQR_MS_EMAIL_IN_PASS), s.inPassword);
    number(Key::ZQR_MS_EMAIL_OUT_PROT, s.outProtocol);
    text(Key::ZQR_MS_EMAIL_OUT_HOST, s.outHost);
    number(Key::ZQR_MS_EMAIL_OUT_PORT, s.outPort);
    number(Key::ZQR_MS_EMAIL_OUT_SSL, s.outSsl ? 1 : 0);
    text(Key::ZQR_MS_EMAIL_OUT_USER, s.outUser);
    registry.writeSecret(key, valueName(Key::ZQR_MS_EMAIL_OUT_PASS), s.outPassword);
}

// toStore() writes every field, so a successful load replaces all of the store's mail values,
// including fields that were saved empty.
bool loadIntoStore(const Registry& registry, TSystemDescription& store, const QString& tin) {
    const std::optional<MailSettings> stored = load(registry, tin);
    if (!stored) return false;
    toStore(store, *stored);
    return true;
}

} // namespace MailSettingsStore
