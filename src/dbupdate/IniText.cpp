/*
 * Parses INI text once into a flat list of entries with upper-cased section and key names, and
 * answers every lookup by a linear search over that list.
 */
#include "dbupdate/IniText.h"

#include <QStringView>

IniText::IniText(const QString& text) {
    QString section;
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView raw : lines) {
        // Trimming also removes the '\r' of CRLF line ends.
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without ']' is skipped, and the keys after it stay in the previous section.
            if (close < 0) continue;
            // For "[ DBScript ]" the section becomes "DBSCRIPT"; a header seen before adds no
            // second name.
            section = line.sliced(1, close - 1).trimmed().toString().toUpper();
            if (!m_sections.contains(section)) m_sections.append(section);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines with no '=', lines with an empty key before '=' and lines before the first section
        // are dropped.
        if (eq <= 0 || section.isEmpty()) continue;
        const QString key = line.first(eq).trimmed().toString().toUpper();
        if (find(section, key)) continue;
        m_entries.append({section, key, line.sliced(eq + 1).trimmed().toString()});
    }
}

const IniText::Entry* IniText::find(const QString& section, const QString& key) const {
    for (const Entry& e : m_entries) {
        if (e.section == section && e.key == key) return &e;
    }
    return nullptr;
}

bool IniText::hasSection(const QString& section) const {
    return m_sections.contains(section.trimmed().toUpper());
}

QString IniText::value(const QString& section, const QString& key, const QString& defaultValue) const {
    const Entry* e = find(section.trimmed().toUpper(), key.trimmed().toUpper());
    return e ? e->value : defaultValue;
}

int IniText::intValue(const QString& section, const QString& key, int defaultValue) const {
    bool ok = false;
    // Base 10 only: "12" gives 12, while "", "12a" or "0x10" give the default.
    const int v = value(section, key).toInt(&ok, 10);
    return ok ? v : defaultValue;
}
