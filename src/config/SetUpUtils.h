#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// The in-memory settings store of the program. The main window owns one
// TProgrammSetUp; every other part reads it by key through GetSetupString /
// GetSetupBoolean. Key names and their index numbers live in SettingKeys.

// One named value of the store.
class TVarDescription {
public:
    QString FName;  // the key as written by the latest Add
    int FIndex = 0; // the number tied to the key
    int FLen = 0;   // display width, follows from the kind of FVar
    int FDLen = 0;  // decimals, follows from the kind of FVar
    QVariant FVar;  // the value
};

// The store: an ordered list of named values that owns its items. Item
// pointers stay valid for the store's lifetime (nothing is ever removed).
class TSystemDescription {
public:
    TSystemDescription() = default;
    TSystemDescription(const TSystemDescription&) = delete;
    TSystemDescription& operator=(const TSystemDescription&) = delete;

    // Sets the value of a key: an existing item (same name after trimming
    // and upper-casing) is updated in place and keeps its position, else a
    // new item is appended. The item's name becomes `name` as passed.
    TVarDescription* Add(const QString& name, int index, const QVariant& value);
    // The first item whose normalised name equals the normalised `name`, or null.
    TVarDescription* ItemsByName(const QString& name) const;

    int Count() const { return static_cast<int>(FVarList.size()); }
    // Grows with every Add: a reader that keeps values derived from the
    // store (the exchange, per message) reads them again only when it moved.
    quint64 revision() const { return FRevision; }
    TVarDescription* Items(int i) const { return FVarList.at(static_cast<size_t>(i)).get(); }

    // A key's name in one form (trimmed, upper-cased), for sets of names.
    static QString normalizedName(const QString& name);
    // Whether two names are the same key: trimmed, letter case ignored
    // (compared in place, without normalised copies).
    static bool sameName(QStringView a, QStringView b);
    // Display width and decimals for a value, by its kind.
    static void lengthsFor(const QVariant& value, int& len, int& dlen);

private:
    std::vector<std::unique_ptr<TVarDescription>> FVarList;
    quint64 FRevision = 0;
};

class TUserDescription {
public:
    int FUser = 0;
    QString FName;
};

// The settings object (CurUserObj of the main window).
class TProgrammSetUp {
public:
    TProgrammSetUp() = default;
    TProgrammSetUp(const TProgrammSetUp&) = delete;
    TProgrammSetUp& operator=(const TProgrammSetUp&) = delete;

    TUserDescription FUser;
    TSystemDescription FSystem;
};

// How code anywhere in the process reaches the store: the main window
// installs a provider returning its store and removes it (empty function)
// before the store is destroyed. Without a provider the store is absent.
using SetupStoreProvider = std::function<TSystemDescription*()>;
void setSetupStoreProvider(SetupStoreProvider provider);
// The store the provider returns, or null.
TSystemDescription* currentSetupStore();

// Value conversions used by the readers below, exposed for callers that
// already hold a value. Both report failure through `ok`.
QString setupValueToString(const QVariant& value, bool* ok = nullptr);
bool setupValueToBoolean(const QVariant& value, bool* ok = nullptr);

// The value of a key as text: empty when the store or the key is absent or
// the value is not convertible. A Boolean gives "True"/"False".
QString GetSetupString(const QString& key);
QString GetSetupString(const TSystemDescription* store, const QString& key);
// The value of a key as Boolean: false when absent or not convertible.
// True: a Boolean true, a non-zero number, the texts TRUE/YES/Y/1
// (any case, blanks ignored); false: FALSE/NO/N/0 and empty text.
bool GetSetupBoolean(const QString& key);
bool GetSetupBoolean(const TSystemDescription* store, const QString& key);
