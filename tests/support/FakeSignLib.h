#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A program folder of its own for a test, with EULib and Cert, into which the
// stand-in signature library built with the tests is copied. The test steers
// the library through its control file and reads back the calls it received.
class FakeSignLib {
public:
    enum class Variant { Full, WithoutCmp, WithoutFree };

    // `programSubfolder` lets a test put the program folder under a name of
    // its choice (e.g. with Cyrillic letters) inside the temporary folder.
    explicit FakeSignLib(const QString& programSubfolder = QStringLiteral("program"));

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString programFolder() const { return m_program; }
    QString libFolder() const;
    QString certFolder() const;

    // Copies the built library (of the variant) into EULib; false when the
    // build's copy is missing.
    bool install(Variant variant = Variant::Full);
    void uninstall();

    // One key=value line of the control file; the value is written as
    // windows-1251, as the library takes texts.
    void set(const char* key, const QString& value);
    void set(const char* key, long value) { set(key, QString::number(value)); }
    void clearControl();

    // The calls received, one line each, decoded from windows-1251.
    QStringList journal() const;
    // Lines that start with `prefix`.
    QStringList calls(const QString& prefix) const;
    void clearJournal();

    // Writes a file (creating its folders) relative to `folder`.
    static bool writeFile(const QString& folder, const QString& relative, const QByteArray& content);
    static QByteArray readFile(const QString& path);

    // Where the build put the library of a variant.
    static QString builtLibrary(Variant variant);

private:
    QString controlPath() const;
    QString journalPath() const;

    QTemporaryDir m_dir;
    QString m_program;
    QList<QPair<QByteArray, QByteArray>> m_control;
};
