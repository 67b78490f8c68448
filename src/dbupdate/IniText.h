#pragma once

#include <QList>
#include <QString>

// INI content read from text (a package entry). Section and key names
// compare without regard to case; values are trimmed; lines starting with
// ";" or "#" are comments. When a section or key repeats, the first wins.
class IniText {
public:
    IniText() = default;
    explicit IniText(const QString& text);

    bool hasSection(const QString& section) const;
    QString value(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // A value that is missing or not a whole decimal number gives the default.
    int intValue(const QString& section, const QString& key, int defaultValue = 0) const;

private:
    struct Entry {
        QString section; // upper case
        QString key;     // upper case
        QString value;
    };
    const Entry* find(const QString& section, const QString& key) const;
    QList<Entry> m_entries;
    QList<QString> m_sections; // upper case
};
