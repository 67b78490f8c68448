/*
 * Reads one named file of a folder as a package entry. It returns empty bytes when the name is
 * refused, when no file matches or when the file cannot be read.
 */
#include "dbupdate/FolderScriptSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FolderScriptSource::FolderScriptSource(const QString& folder) : m_folder(folder) {}

QByteArray FolderScriptSource::entry(const QString& name) const {
    // Names with a separator, "." or ".." are refused, so an entry never reaches outside the
    // folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const QDir dir(m_folder);
    QString path = dir.filePath(name);
    if (!QFileInfo(path).isFile()) {
        path.clear();
        const QStringList files = dir.entryList(QDir::Files | QDir::Hidden);
        // The first case-insensitive match in the listing wins, hidden files included.
        for (const QString& file : files) {
            if (file.compare(name, Qt::CaseInsensitive) == 0) {
                path = dir.filePath(file);
                break;
            }
        }
        if (path.isEmpty()) return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}
