#include "base/DataFolder.h"

#include <QDir>
#include <QStandardPaths>

QString programDataFolder(const QString& dataRoot) {
    const QString root =
        dataRoot.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) : dataRoot;
    return QDir(root).filePath(QStringLiteral("ZQConnect"));
}
