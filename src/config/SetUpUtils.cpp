/*
 * Implements TSystemDescription, a settings store holding a list of named QVariant items matched
 * by name, trimmed and case-insensitive, along with conversions of those variants to text and to
 * Booleans. Add replaces the item with the same name or appends a new one, and raises FRevision on
 * every call; ItemsByName searches the list in order. GetSetupString and GetSetupBoolean read one
 * item through these conversions, either from a given store or from whichever store the installed
 * provider returns.
 */
#include "config/SetUpUtils.h"

#include <QDate>
#include <QDateTime>

#include <utility>

namespace {

// Empty until setSetupStoreProvider installs a provider; until then currentSetupStore returns
// null, and the key-only getters give empty text or false.
SetupStoreProvider& storeProvider() {
    static SetupStoreProvider provider;
    return provider;
}

bool isIntegerType(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isFloatType(int id) {
    return id == QMetaType::Double || id == QMetaType::Float;
}

} // namespace

// Applies the same rule as sameName, but as a copy: " srv_adr " becomes "SRV_ADR".
QString TSystemDescription::normalizedName(const QString& name) {
    return name.trimmed().toUpper();
}

bool TSystemDescription::sameName(QStringView a, QStringView b) {
    // Compared in place: the exchange looks keys up for every message, and
    // normalised copies of every name per lookup cost more than the rest.
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Only Int, Double/Float and QByteArray get widths; other types, such as LongLong or QString, get
// 0 and 0.
void TSystemDescription::lengthsFor(const QVariant& value, int& len, int& dlen) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
        len = 9;
        dlen = 0;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        len = 18;
        dlen = 2;
        break;
    case QMetaType::QByteArray:
        len = 250;
        dlen = 0;
        break;
    default:
        len = 0;
        dlen = 0;
        break;
    }
}

// An item with the same name keeps its place in the list but takes the new spelling of the name,
// the index and the value; FRevision grows even when nothing changed.
TVarDescription* TSystemDescription::Add(const QString& name, int index, const QVariant& value) {
    const QVariant copy = value; // detached copy: the caller's variant may change afterwards
    TVarDescription* item = ItemsByName(name);
    if (!item) {
        FVarList.push_back(std::make_unique<TVarDescription>());
        item = FVarList.back().get();
    }
    item->FName = name;
    item->FIndex = index;
    item->FVar = copy;
    lengthsFor(copy, item->FLen, item->FDLen);
    ++FRevision;
    return item;
}

// Returns the first matching item. Items are held by unique_ptr, so a returned pointer stays valid
// when later Add calls grow the list.
TVarDescription* TSystemDescription::ItemsByName(const QString& name) const {
    for (const auto& item : FVarList) {
        if (sameName(item->FName, name)) return item.get();
    }
    return nullptr;
}

void setSetupStoreProvider(SetupStoreProvider provider) {
    storeProvider() = std::move(provider);
}

TSystemDescription* currentSetupStore() {
    const SetupStoreProvider& provider = storeProvider();
    return provider ? provider() : nullptr;
}

// A Boolean gives "True"/"False", and dates use day/month/year. Unsigned types go through
// toULongLong, so the largest ULongLong prints as 18446744073709551615 rather than -1. Any other
// type gives empty text with ok false.
QString setupValueToString(const QVariant& value, bool* ok) {
    bool good = true;
    QString text;
    const int id = value.metaType().id();
    // Stays empty with ok true, unlike an unconvertible type.
    if (!value.isValid() || value.isNull()) {
        // an unset or null value reads as empty text
    } else if (id == QMetaType::QString) {
        text = value.toString();
    } else if (id == QMetaType::QByteArray) {
        text = QString::fromUtf8(value.toByteArray());
    } else if (id == QMetaType::QChar) {
        text = QString(value.toChar());
    } else if (id == QMetaType::Bool) {
        text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    } else if (isIntegerType(id)) {
        text = id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt
                   ? QString::number(value.toULongLong())
                   : QString::number(value.toLongLong());
    } else if (isFloatType(id)) {
        // Uses 15 significant digits, so 0.1 prints as "0.1" rather than showing binary rounding
        // digits.
        text = QString::number(value.toDouble(), 'g', 15);
    } else if (id == QMetaType::QDate) {
        text = value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    } else if (id == QMetaType::QDateTime) {
        text = value.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    } else {
        good = false;
    }
    if (ok) *ok = good;
    return text;
}

// Text is compared after trimming and upper-casing; empty text is a readable false, while a null
// or unset variant is unreadable.
bool setupValueToBoolean(const QVariant& value, bool* ok) {
    bool good = true;
    bool result = false;
    const int id = value.metaType().id();
    if (!value.isValid() || value.isNull()) {
        good = false;
    } else if (id == QMetaType::Bool) {
        result = value.toBool();
    } else if (isIntegerType(id)) {
        result = value.toLongLong() != 0 || value.toULongLong() != 0;
    } else if (isFloatType(id)) {
        result = value.toDouble() != 0.0;
    } else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
        const QString text = setupValueToString(value).trimmed().toUpper();
        if (text == u"TRUE" || text == u"YES" || text == u"Y" || text == u"1")
            result = true;
        else if (text.isEmpty() || text == u"FALSE" || text == u"NO" || text == u"N" || text == u"0")
            result = false;
        else
            good = false;
    } else {
        good = false;
    }
    if (ok) *ok = good;
    // An unreadable value always returns false, so "maybe" gives false with ok false.
    return good && result;
}

QString GetSetupString(const TSystemDescription* store, const QString& key) {
    if (!store) return QString();
    const TVarDescription* item = store->ItemsByName(key);
    if (!item) return QString();
    bool ok = false;
    const QString text = setupValueToString(item->FVar, &ok);
    // A value of an unconvertible type reads as empty text.
    return ok ? text : QString();
}

QString GetSetupString(const QString& key) {
    return GetSetupString(currentSetupStore(), key);
}

bool GetSetupBoolean(const TSystemDescription* store, const QString& key) {
    if (!store) return false;
    const TVarDescription* item = store->ItemsByName(key);
    if (!item) return false;
    // Unreadable values, unrecognised words among them, read as false.
    return setupValueToBoolean(item->FVar);
}

bool GetSetupBoolean(const QString& key) {
    return GetSetupBoolean(currentSetupStore(), key);
}
