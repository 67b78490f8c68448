#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <span>

class TSystemDescription;
class TVarDescription;

// The one table of settings keys: every key of the store with its stored
// name, index number, value kind and default. Code names keys by the enum;
// nobody writes a key string anywhere else.
namespace SettingKeys {

enum class Kind { Text, Integer, Byte, Boolean };

enum class Key {
    // workstation and program (main window creation)
    ZQC_User,
    ZQC_ComputerName,
    ZQC_UserName,
    Language,
    InstallMainEvent,
    InstallEvent,
    // connector: portal address, new-message switch, proxy
    ZQC_SRV_ADR,
    ZQC_STR_NEW,
    ZQC_ProxyServ,
    ZQC_ProxyPort,
    ZQC_ProxyUser,
    ZQC_ProxyPass,
    // interface
    ZQE_FontDoc,
    ZQE_FontSizeDoc,
    ZQE_FontTree,
    ZQE_FontSizeTree,
    ZQE_FontList,
    ZQE_FontSizeList,
    ZQE_FontGoods,
    ZQE_FontSizeGoods,
    ZQE_FontTest,
    ZQE_FontSizeTest,
    ZQE_WaitSplash,
    ZQE_AutoVis,
    ZQE_TouchMode, // read, never set
    // organisation and reporting data
    ZQR_EMailAuto,
    ZQR_EMailMSGDel,
    ZQR_MS_CODE,
    ZQR_MS_GUID,
    ZQR_MS_NAME,
    ZQR_MS_ADR,
    ZQR_MS_USER, // at most PortalUserMaxLength characters
    ZQR_MS_USER_PASS,
    ZQR_MS_FIL_NUM,
    ZQR_MS_BOS,
    ZQR_MS_BOS_CODE,
    ZQR_MS_BOS_S,
    ZQR_MS_EMAIL_BOX,
    ZQR_MS_EMAIL_IN_PROT,
    ZQR_MS_EMAIL_IN_HOST,
    ZQR_MS_EMAIL_IN_PORT,
    ZQR_MS_EMAIL_IN_SSL,
    ZQR_MS_EMAIL_IN_PASS,
    ZQR_MS_EMAIL_OUT_PROT,
    ZQR_MS_EMAIL_OUT_HOST,
    ZQR_MS_EMAIL_OUT_PORT,
    ZQR_MS_EMAIL_OUT_SSL,
    ZQR_MS_EMAIL_OUT_PASS,
    ZQR_MS_EMAIL_IN_USER,
    ZQR_MS_EMAIL_OUT_USER,
    // the program user
    ZQX_MS_USER,
    // read by header tags and signing checks but never set by this program
    ZQR_MS_ZIP,
    ZQR_MS_INN,
    ZQR_MS_FAX,
    ZQR_MS_TEL,
    ZQR_MS_MTEL,
    ZQR_MS_EMAIL,
    ZQR_MS_BUH_CODE,
    ZQX_MU_FIO,
};

struct KeyInfo {
    Key key;
    QString name; // the stored key, e.g. "Налагодження.ZQR.MS_CODE"
    int index;    // the item's index number; 0 for keys without one
    Kind kind;
    QVariant defaultValue; // null when the key has no fixed default
    bool neverSet;         // read by the suite, never put into the store here
};

// All keys, in the order of the enum.
std::span<const KeyInfo> all();
const KeyInfo& info(Key key);
QString name(Key key);
int index(Key key);
Kind kind(Key key);
QVariant defaultValue(Key key);
// The key whose name matches (trimmed, upper-cased), if any.
std::optional<Key> find(const QString& name);

// The ten interface font keys, name and size alternating (FontDoc, FontSizeDoc, ...).
std::span<const Key> fontKeys();

constexpr int PortalUserMaxLength = 10;
// The portal user name as the store and the register keep it: trimmed and
// cut to its first PortalUserMaxLength characters.
QString portalUserName(const QString& user);

// Puts a value into the store under the key's name and index. The value is
// converted to the key's kind first (text stays text even when it holds
// digits; an integer drops a fraction; a byte is 0/1) and ZQR_MS_USER is
// cut by portalUserName.
TVarDescription* add(TSystemDescription& store, Key key, const QVariant& value);
// Puts the key's default value into the store (a key without a default gets
// an empty value of its kind).
TVarDescription* addDefault(TSystemDescription& store, Key key);

// Readers by key (see GetSetupString / GetSetupBoolean). The overloads
// without a store use the process-wide store provider.
QString getString(const TSystemDescription* store, Key key);
QString getString(Key key);
bool getBoolean(const TSystemDescription* store, Key key);
bool getBoolean(Key key);

} // namespace SettingKeys
