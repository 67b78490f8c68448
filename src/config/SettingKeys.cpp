/*
 * Holds the single table of settings keys and the functions that look keys up in it, convert
 * values to a key's kind and hand them to the store. The table is built once, on first use, and is
 * indexed by the enum's numeric value, so each row must sit at the position of its Key. Writers go
 * through add, which coerces the value and calls TSystemDescription::Add under the key's stored
 * name and index. Readers go through getString and getBoolean, which resolve the name and defer to
 * GetSetupString or GetSetupBoolean, either on a given store or on the one the process-wide
 * provider returns.
 */
#include "config/SettingKeys.h"

#include "config/SetUpUtils.h"

#include <cmath>
#include <vector>

namespace SettingKeys {
namespace {

// Builds every row of the table, in enum order. Names are composed from the shared section
// prefixes below, so a prefix change renames every key built from it.
std::vector<KeyInfo> buildTable() {
    // A null variant marks a key with no fixed default; it differs from `empty`, which is a valid,
    // empty QString.
    const QVariant none;
    const QVariant empty = QString();
    const QVariant tahoma = QStringLiteral("Tahoma");
    const QVariant nine = QStringLiteral("9");
    const QString s = QStringLiteral("Налагодження.");
    const QString zqc = s + QStringLiteral("ZQC.");
    const QString zqe = s + QStringLiteral("ZQE.");
    const QString zqr = s + QStringLiteral("ZQR.");
    const QString zqx = s + QStringLiteral("ZQX.");
    const QString install = QStringLiteral("Установка.ZQC.Користувач.");
    // One-letter aliases keep each row on one line; they change nothing about the kinds.
    constexpr Kind T = Kind::Text;
    constexpr Kind I = Kind::Integer;
    constexpr Kind B = Kind::Byte;
    constexpr Kind L = Kind::Boolean;
    // The rows must follow the order of the Key enum one for one: info() finds a row by the enum's
    // numeric value, not by its key field. Adding a Key without a row at the same position makes
    // info() throw std::out_of_range for the later keys, and a misplaced row makes them return
    // another key's name and index.
    return {
        {Key::ZQC_User, zqc + QStringLiteral("User"), 3000002, T, none, false},
        {Key::ZQC_ComputerName, zqc + QStringLiteral("ComputerName"), 3000003, T, none, false},
        {Key::ZQC_UserName, zqc + QStringLiteral("UserName"), 3000004, T, none, false},
        {Key::Language, s + QStringLiteral("Мова"), 5000001, I, 0, false},
        {Key::InstallMainEvent, install + QStringLiteral("MainEvent"), 5000002, T, none, false},
        {Key::InstallEvent, install + QStringLiteral("Event"), 5000003, T, none, false},
        // the service address defaults to the deployment's portal address
        {Key::ZQC_SRV_ADR, zqc + QStringLiteral("SRV_ADR"), 8000010, T, none, false},
        {Key::ZQC_STR_NEW, zqc + QStringLiteral("STR_NEW"), 8000011, T, QStringLiteral("0"), false},
        {Key::ZQC_ProxyServ, zqc + QStringLiteral("ProxyServ"), 8000012, T, empty, false},
        {Key::ZQC_ProxyPort, zqc + QStringLiteral("ProxyPort"), 8000013, T, empty, false},
        {Key::ZQC_ProxyUser, zqc + QStringLiteral("ProxyUser"), 8000014, T, empty, false},
        // shares its number with ProxyUser
        {Key::ZQC_ProxyPass, zqc + QStringLiteral("ProxyPass"), 8000014, T, empty, false},
        {Key::ZQE_FontDoc, zqe + QStringLiteral("FontDoc"), 2000002, T, tahoma, false},
        {Key::ZQE_FontSizeDoc, zqe + QStringLiteral("FontSizeDoc"), 2000003, T, nine, false},
        {Key::ZQE_FontTree, zqe + QStringLiteral("FontTree"), 2000004, T, tahoma, false},
        {Key::ZQE_FontSizeTree, zqe + QStringLiteral("FontSizeTree"), 2000005, T, nine, false},
        {Key::ZQE_FontList, zqe + QStringLiteral("FontList"), 2000006, T, tahoma, false},
        {Key::ZQE_FontSizeList, zqe + QStringLiteral("FontSizeList"), 2000007, T, nine, false},
        {Key::ZQE_FontGoods, zqe + QStringLiteral("FontGoods"), 2000028, T, tahoma, false},
        {Key::ZQE_FontSizeGoods, zqe + QStringLiteral("FontSizeGoods"), 2000029, T, nine, false},
        {Key::ZQE_FontTest, zqe + QStringLiteral("FontTest"), 2000030, T, tahoma, false},
        {Key::ZQE_FontSizeTest, zqe + QStringLiteral("FontSizeTest"), 2000031, T, nine, false},
        {Key::ZQE_WaitSplash, zqe + QStringLiteral("WaitSplash"), 7000001, L, true, false},
        {Key::ZQE_AutoVis, zqe + QStringLiteral("AutoVis"), 7000006, L, false, false},
        {Key::ZQE_TouchMode, zqe + QStringLiteral("TouchMode"), 0, T, empty, true},
        {Key::ZQR_EMailAuto, zqr + QStringLiteral("EMailAuto"), 7000002, T, empty, false},
        {Key::ZQR_EMailMSGDel, zqr + QStringLiteral("EMailMSGDel"), 7000003, T, empty, false},
        {Key::ZQR_MS_CODE, zqr + QStringLiteral("MS_CODE"), 6000001, T, empty, false},
        // a new GUID when the register is empty
        {Key::ZQR_MS_GUID, zqr + QStringLiteral("MS_GUID"), 6000043, T, none, false},
        {Key::ZQR_MS_NAME, zqr + QStringLiteral("MS_NAME"), 6000003, T, empty, false},
        {Key::ZQR_MS_ADR, zqr + QStringLiteral("MS_ADR"), 6000004, T, empty, false},
        {Key::ZQR_MS_USER, zqr + QStringLiteral("MS_USER"), 6000015, T, empty, false},
        {Key::ZQR_MS_USER_PASS, zqr + QStringLiteral("MS_USER_PASS"), 6000016, T, empty, false},
        {Key::ZQR_MS_FIL_NUM, zqr + QStringLiteral("MS_FIL_NUM"), 6000042, I, none, false},
        {Key::ZQR_MS_BOS, zqr + QStringLiteral("MS_BOS"), 6000013, T, none, false},
        {Key::ZQR_MS_BOS_CODE, zqr + QStringLiteral("MS_BOS_CODE"), 6000014, T, none, false},
        {Key::ZQR_MS_BOS_S, zqr + QStringLiteral("MS_BOS_S"), 6000017, L, none, false},
        {Key::ZQR_MS_EMAIL_BOX, zqr + QStringLiteral("MS_EMAIL_BOX"), 6000022, T, none, false},
        {Key::ZQR_MS_EMAIL_IN_PROT, zqr + QStringLiteral("MS_EMAIL_IN_PROT"), 6000023, I, none, false},
        {Key::ZQR_MS_EMAIL_IN_HOST, zqr + QStringLiteral("MS_EMAIL_IN_HOST"), 6000024, T, none, false},
        {Key::ZQR_MS_EMAIL_IN_PORT, zqr + QStringLiteral("MS_EMAIL_IN_PORT"), 6000025, I, none, false},
        {Key::ZQR_MS_EMAIL_IN_SSL, zqr + QStringLiteral("MS_EMAIL_IN_SSL"), 6000026, B, none, false},
        {Key::ZQR_MS_EMAIL_IN_PASS, zqr + QStringLiteral("MS_EMAIL_IN_PASS"), 6000028, T, none, false},
        {Key::ZQR_MS_EMAIL_OUT_PROT, zqr + QStringLiteral("MS_EMAIL_OUT_PROT"), 6000030, I, none, false},
        {Key::ZQR_MS_EMAIL_OUT_HOST, zqr + QStringLiteral("MS_EMAIL_OUT_HOST"), 6000031, T, none, false},
        {Key::ZQR_MS_EMAIL_OUT_PORT, zqr + QStringLiteral("MS_EMAIL_OUT_PORT"), 6000032, I, none, false},
        {Key::ZQR_MS_EMAIL_OUT_SSL, zqr + QStringLiteral("MS_EMAIL_OUT_SSL"), 6000033, B, none, false},
        {Key::ZQR_MS_EMAIL_OUT_PASS, zqr + QStringLiteral("MS_EMAIL_OUT_PASS"), 6000035, T, none, false},
        {Key::ZQR_MS_EMAIL_IN_USER, zqr + QStringLiteral("MS_EMAIL_IN_USER"), 6000036, T, none, false},
        {Key::ZQR_MS_EMAIL_OUT_USER, zqr + QStringLiteral("MS_EMAIL_OUT_USER"), 6000037, T, none, false},
        {Key::ZQX_MS_USER, zqx + QStringLiteral("MS_USER"), 8000001, T, empty, false},
        {Key::ZQR_MS_ZIP, zqr + QStringLiteral("MS_ZIP"), 0, T, empty, true},
        {Key::ZQR_MS_INN, zqr + QStringLiteral("MS_INN"), 0, T, empty, true},
        {Key::ZQR_MS_FAX, zqr + QStringLiteral("MS_FAX"), 0, T, empty, true},
        {Key::ZQR_MS_TEL, zqr + QStringLiteral("MS_TEL"), 0, T, empty, true},
        {Key::ZQR_MS_MTEL, zqr + QStringLiteral("MS_MTEL"), 0, T, empty, true},
        {Key::ZQR_MS_EMAIL, zqr + QStringLiteral("MS_EMAIL"), 0, T, empty, true},
        {Key::ZQR_MS_BUH_CODE, zqr + QStringLiteral("MS_BUH_CODE"), 0, T, empty, true},
        {Key::ZQX_MU_FIO, zqx + QStringLiteral("MU_FIO"), 0, T, empty, true},
    };
}

// A function-local static, so the table is built on the first call only and stays alive for the
// rest of the process. The spans that all() hands out therefore stay valid.
const std::vector<KeyInfo>& table() {
    static const std::vector<KeyInfo> keys = buildTable();
    return keys;
}

// The value as the key's kind stores it.
QVariant coerce(Key key, const QVariant& value) {
    // The value is converted to the key's kind before it reaches the store, so readers see one
    // type per key whatever the caller passed.
    switch (kind(key)) {
    case Kind::Text: {
        const QString text = setupValueToString(value);
        // Only ZQR_MS_USER is shortened: "  abcdefghijklm " becomes "abcdefghij", which is 10
        // characters, PortalUserMaxLength.
        return key == Key::ZQR_MS_USER ? portalUserName(text) : text;
    }
    case Kind::Integer: {
        const int id = value.metaType().id();
        // Floating values are truncated toward zero: 3.9 gives 3 and -3.9 gives -3. A value that
        // is not finite, or outside the int range, such as 1e12, gives 0 instead of overflowing
        // the cast.
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = std::trunc(value.toDouble());
            return std::isfinite(d) && std::abs(d) <= 2147483647.0 ? static_cast<int>(d) : 0;
        }
        // A Boolean counts as a number here: true gives 1, false gives 0.
        if (id == QMetaType::Bool) return value.toBool() ? 1 : 0;
        bool ok = false;
        // Any other value goes through its text, with blanks ignored: " 42 " gives 42. Text that
        // is not an integer, such as "4.5" or "abc", gives 0.
        const int n = setupValueToString(value).trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    case Kind::Byte:
        // A byte holds only 0 or 1, decided by the Boolean rules of setupValueToBoolean. For
        // example, "yes" gives 1 and "0" gives 0.
        return QVariant::fromValue<uchar>(setupValueToBoolean(value) ? 1 : 0);
    case Kind::Boolean:
        return setupValueToBoolean(value);
    }
    // Reached only when kind() yields a value outside the four enumerators; the value then passes
    // through unchanged.
    return value;
}

} // namespace

std::span<const KeyInfo> all() {
    return table();
}

const KeyInfo& info(Key key) {
    // The key's numeric value is the row position; at() throws rather than reading past the table.
    return table().at(static_cast<size_t>(key));
}
QString name(Key key) {
    return info(key).name;
}
int index(Key key) {
    return info(key).index;
}
Kind kind(Key key) {
    return info(key).kind;
}
QVariant defaultValue(Key key) {
    return info(key).defaultValue;
}

// A linear scan in table order; the first row whose name matches, with blanks trimmed and case
// ignored, wins.
std::optional<Key> find(const QString& name) {
    for (const KeyInfo& k : table()) {
        if (TSystemDescription::sameName(k.name, name)) return k.key;
    }
    return std::nullopt;
}

std::span<const Key> fontKeys() {
    static constexpr Key keys[] = {Key::ZQE_FontDoc,      Key::ZQE_FontSizeDoc,   Key::ZQE_FontTree,
                                   Key::ZQE_FontSizeTree, Key::ZQE_FontList,      Key::ZQE_FontSizeList,
                                   Key::ZQE_FontGoods,    Key::ZQE_FontSizeGoods, Key::ZQE_FontTest,
                                   Key::ZQE_FontSizeTest};
    // The array has static storage, so the returned span never dangles.
    return keys;
}

QString portalUserName(const QString& user) {
    return user.trimmed().left(PortalUserMaxLength);
}

// Stores the value under the key's name and index after coercion. An existing item with the same
// name is updated in place, and the store's revision grows either way.
TVarDescription* add(TSystemDescription& store, Key key, const QVariant& value) {
    return store.Add(name(key), index(key), coerce(key, value));
}

// The default goes through the same coercion as any other value: a null default on an Integer key,
// for example, ends as 0.
TVarDescription* addDefault(TSystemDescription& store, Key key) {
    return add(store, key, defaultValue(key));
}

QString getString(const TSystemDescription* store, Key key) {
    return GetSetupString(store, name(key));
}
QString getString(Key key) {
    return GetSetupString(name(key));
}
bool getBoolean(const TSystemDescription* store, Key key) {
    return GetSetupBoolean(store, name(key));
}
bool getBoolean(Key key) {
    return GetSetupBoolean(name(key));
}

} // namespace SettingKeys
