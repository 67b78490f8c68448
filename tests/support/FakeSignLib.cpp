/*
 * Sets up a throwaway program folder (EULib and Cert inside a temporary directory) for the test
 * signature library, copies a built variant of that library into it, and talks to it through two
 * files in EULib. A test constructs the object, calls install, steers the library with set, runs
 * the code under test, and then reads the calls back with journal or calls. The control list in
 * m_control is the only state between calls: each set rewrites the whole control file from it.
 */
#include "support/FakeSignLib.h"

#include "signing/SignLib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FakeSignLib::FakeSignLib(const QString& programSubfolder) {
    // m_dir is declared before m_program, so the temporary directory already exists here. The
    // program folder is only a path inside it until the mkpath calls below create EULib and Cert.
    m_program = QDir(m_dir.path()).filePath(programSubfolder);
    QDir().mkpath(libFolder());
    QDir().mkpath(certFolder());
}

QString FakeSignLib::libFolder() const {
    return QDir(m_program).filePath(QStringLiteral("EULib"));
}

QString FakeSignLib::certFolder() const {
    return QDir(m_program).filePath(QStringLiteral("Cert"));
}

QString FakeSignLib::builtLibrary(Variant variant) {
    const char* folder = variant == Variant::WithoutCmp    ? "without_cmp"
                         : variant == Variant::WithoutFree ? "without_free"
                                                           : "full";
    return QDir(QStringLiteral(ZQ_FAKE_EUSIGN_DIR))
        .filePath(QLatin1String(folder) + QLatin1Char('/') + kSignLibFileName);
}

bool FakeSignLib::install(Variant variant) {
    const QString target = signLibPath(libFolder());
    // QFile::copy does not overwrite an existing file, so any library installed earlier is removed
    // first. Without this a second install of another variant would fail.
    QFile::remove(target);
    return QFile::copy(builtLibrary(variant), target);
}

void FakeSignLib::uninstall() {
    QFile::remove(signLibPath(libFolder()));
}

QString FakeSignLib::controlPath() const {
    return QDir(libFolder()).filePath(QStringLiteral("fake-eusign.ini"));
}

QString FakeSignLib::journalPath() const {
    return QDir(libFolder()).filePath(QStringLiteral("fake-eusign.log"));
}

// Every entry with the key is updated, and new keys go at the end, so the file keeps first-set
// order. For example, set("a","1"), set("b","2"), set("a","3") writes "a=3\nb=2\n".
void FakeSignLib::set(const char* key, const QString& value) {
    const QByteArray k(key);
    const QByteArray v = toSignLibText(value);
    bool replaced = false;
    for (auto& entry : m_control)
        if (entry.first == k) {
            entry.second = v;
            replaced = true;
        }
    if (!replaced) m_control.append({k, v});
    QByteArray content;
    for (const auto& entry : m_control)
        content += entry.first + '=' + entry.second + '\n';
    writeFile(libFolder(), QStringLiteral("fake-eusign.ini"), content);
}

void FakeSignLib::clearControl() {
    // The list is emptied together with the file, so the next set writes a file holding only its
    // own key.
    m_control.clear();
    QFile::remove(controlPath());
}

QStringList FakeSignLib::journal() const {
    const QByteArray content = readFile(journalPath());
    QStringList lines;
    for (const QByteArray& line : content.split('\n'))
        if (!line.isEmpty()) lines << fromSignLibText(line.constData());
    return lines;
}

QStringList FakeSignLib::calls(const QString& prefix) const {
    QStringList out;
    for (const QString& line : journal())
        if (line == prefix || line.startsWith(prefix + QLatin1Char(' '))) out << line;
    return out;
}

void FakeSignLib::clearJournal() {
    QFile::remove(journalPath());
}

bool FakeSignLib::writeFile(const QString& folder, const QString& relative, const QByteArray& content) {
    const QString path = QDir(folder).filePath(relative);
    // Creates any folders named in `relative`, such as "a/b" in "a/b/c.txt", before opening the
    // file.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A short write counts as failure, just like a failed open.
    return f.write(content) == content.size();
}

QByteArray FakeSignLib::readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
