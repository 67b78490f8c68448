#pragma once

#include <QByteArray>
#include <QStringList>

// A ZIP archive read in place from memory (the built-in update package).
// Entry names compare without regard to case, as file names do where the
// package was made.
class UpdatePackage {
public:
    UpdatePackage() = default;
    explicit UpdatePackage(QByteArray zipBytes);
    // The package built into the program (resource :/BASE/ZQCBASE); empty
    // when the resource is missing.
    static UpdatePackage builtIn();

    bool isEmpty() const { return m_bytes.isEmpty(); }
    QByteArray bytes() const { return m_bytes; }
    // Names of the archive's entries; empty when it is not a readable ZIP.
    QStringList entries() const;
    // The unpacked bytes of an entry; empty when missing or unreadable.
    QByteArray entry(const QString& name) const;

private:
    QByteArray m_bytes;
};
