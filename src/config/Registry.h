#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSettings;

// The per-user registry of the program ("Software\Orvexa\ZQConnect"): the
// real registry on Windows, ~/.config/Orvexa/ZQConnect.conf elsewhere.
// A subkey ("AppFont", "ZQConnectMainForm", ...) is a group; the values of
// the root key itself live under the empty subkey. Subkey and value names
// compare case-insensitively, as in the Windows registry: every spelling
// reaches the one stored entry and a write keeps the stored spelling.
// Reads never fail: a missing, unreadable or wrong-typed value gives the
// default. Writes are collected in memory and written by sync() (also on
// destruction) into a temporary file that replaces the old one, so a crash
// never leaves half a file. A file the settings reader cannot parse at all
// is moved aside ("<file>.corrupt") and the store starts empty, so the
// program keeps its defaults and can save again; a line saying so waits in
// takeNotices() for the program's log.
class Registry {
public:
    struct SyncResult {
        bool ok = true;
        QString error; // a text for the user when !ok
        explicit operator bool() const { return ok; }
    };

    // The program's own per-user store.
    Registry();
    // An INI file at an explicit path (tests, tools).
    explicit Registry(const QString& iniFilePath);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    QString fileName() const;

    // Does the subkey exist (holds a value or a subkey)? The empty subkey, the
    // root key, exists when the store holds anything.
    bool keyExists(const QString& subkey) const;
    bool valueExists(const QString& subkey, const QString& name) const;
    // The value names of a subkey as stored.
    QStringList valueNames(const QString& subkey) const;

    QVariant value(const QString& subkey, const QString& name, const QVariant& defaultValue = {}) const;
    void setValue(const QString& subkey, const QString& name, const QVariant& value);

    // A string value; numbers are given as text, a list (a hand-written value
    // with commas) joined again with ", ".
    QString readString(const QString& subkey, const QString& name, const QString& defaultValue = {}) const;
    // An integer value; a text must hold a whole number (blanks ignored).
    int readInteger(const QString& subkey, const QString& name, int defaultValue) const;
    // A Boolean value: "TRUE", "YES", "Y" are true and "FALSE", "NO", "N"
    // false, in any case; anything else gives the default.
    bool readBool(const QString& subkey, const QString& name, bool defaultValue) const;

    void writeString(const QString& subkey, const QString& name, const QString& value);
    // A password, stored protected (SecretProtection). When it cannot be
    // protected the value stored before stays, the refusal is reported and
    // the result is false. An empty secret clears the value.
    bool writeSecret(const QString& subkey, const QString& name, const QString& secret);
    void writeInteger(const QString& subkey, const QString& name, int value);
    // Written in the storage's own form, "TRUE" / "FALSE".
    void writeBool(const QString& subkey, const QString& name, bool value);

    void remove(const QString& subkey, const QString& name);
    // Removes a subkey with all its values.
    void removeKey(const QString& subkey);

    // Window placement of a form storage (the value "Geometry" of its subkey),
    // as produced by QWidget::saveGeometry. Empty when none is stored.
    void saveGeometry(const QString& subkey, const QByteArray& geometry);
    QByteArray restoreGeometry(const QString& subkey) const;

    // Writes pending changes to permanent storage.
    SyncResult sync();

    // What the stores of this process had to do on their own since the
    // last call (a damaged file set aside), each line once, for the log.
    static QStringList takeNotices();

private:
    QString canonicalGroup(const QString& subkey, bool* exists = nullptr) const;
    QString canonicalKey(const QString& group, const QString& name) const;
    QStringList matchingKeys(const QString& group, const QString& name) const;
    QStringList childGroupsOf(const QString& group) const;
    QStringList childKeysOf(const QString& group) const;

    void openStore();
    void put(const QString& path, const QVariant& value);
    void erase(const QString& path);
    void setCorruptFileAside();

    std::function<std::unique_ptr<QSettings>()> m_open;
    std::unique_ptr<QSettings> m_settings;
    // changes since the last successful sync (a null value: removed), replayed
    // into a fresh file when the one on disk turns out to be damaged
    QList<std::pair<QString, std::optional<QVariant>>> m_pending;
};
