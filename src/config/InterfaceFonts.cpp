/*
 * Builds InterfaceFonts from the settings store by reading a family key and a size key for each of
 * the five font rows, plus the touch-mode key.
 */
#include "config/InterfaceFonts.h"

#include "config/SettingKeys.h"

namespace {

using SettingKeys::Key;

InterfaceFonts::Row row(const TSystemDescription& store, Key family, Key size) {
    InterfaceFonts::Row r;
    r.family = SettingKeys::getString(&store, family);
    bool ok = false;
    const int points = SettingKeys::getString(&store, size).trimmed().toInt(&ok);
    // A size that is missing, not a whole number, zero or negative becomes 9; example: " 11 "
    // gives 11 and "-3" gives 9.
    r.pointSize = ok && points > 0 ? points : 9;
    return r;
}

} // namespace

InterfaceFonts InterfaceFonts::fromStore(const TSystemDescription& store) {
    InterfaceFonts f;
    f.document = row(store, Key::ZQE_FontDoc, Key::ZQE_FontSizeDoc);
    f.list = row(store, Key::ZQE_FontList, Key::ZQE_FontSizeList);
    f.tree = row(store, Key::ZQE_FontTree, Key::ZQE_FontSizeTree);
    f.interfaceRow = row(store, Key::ZQE_FontTest, Key::ZQE_FontSizeTest);
    f.forms = row(store, Key::ZQE_FontGoods, Key::ZQE_FontSizeGoods);
    bool ok = false;
    const int touch = SettingKeys::getString(&store, Key::ZQE_TouchMode).trimmed().toInt(&ok);
    // Any non-zero whole number, including a negative one, turns touch mode on; text that is not a
    // number leaves it off.
    f.touchMode = ok && touch != 0;
    return f;
}
