#include "app/StartupSteps.h"

#include "base/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace startup {

bool wantsAutoStartService(const QStringList& arguments) {
    for (const QString& arg : arguments) {
        const QString up = arg.toUpper();
        if (up == QLatin1String("/A") || up == QLatin1String("-A") || up == QLatin1String("A")) return true;
    }
    return false;
}

void applyProcessFormats() {
    // Every text the program shows is Ukrainian, so are Qt's own month and
    // day names, sizes and widgets, whatever the desktop's locale. The
    // program writes its own numbers locale-free (QString::number) and its
    // dates with shortDateFormat(); neither is reloaded from the desktop.
    QLocale::setDefault(interfaceLocale());
}

QLocale interfaceLocale() { return QLocale(QLocale::Ukrainian, QLocale::Ukraine); }

QString shortDateFormat() { return QStringLiteral("dd/MM/yyyy"); }

bool isOnRemovableDrive(const QString& path) {
#ifdef Q_OS_WIN
    const QString root = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).left(3);
    return GetDriveTypeW(reinterpret_cast<LPCWSTR>(root.utf16())) == DRIVE_REMOVABLE;
#elif defined(Q_OS_LINUX)
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // /sys/dev/block/MAJ:MIN leads to the partition; "removable" sits on the
    // whole device, which is the partition's parent folder.
    const QString dev = QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    QString real = QFileInfo(dev).canonicalFilePath();
    for (int i = 0; i < 2 && !real.isEmpty(); ++i) {
        QFile f(real + QStringLiteral("/removable"));
        if (f.open(QIODevice::ReadOnly)) return f.readAll().trimmed() == "1";
        real = QFileInfo(real).path();
    }
    return false;
#else
    Q_UNUSED(path);
    return false;
#endif
}

void createProgramFolders(const QString& programFolder) {
    QDir dir(programFolder);
    dir.mkpath(QStringLiteral("EULib"));
    dir.mkpath(QStringLiteral("Cert"));
}

QString dataFolder(const QString& dataRoot) {
    return programDataFolder(dataRoot);
}

void createDataFolders(const QString& dataRoot) {
    QDir dir(dataFolder(dataRoot));
    makePrivateFolder(dir.path());
    for (const char* sub : {"Log", "Update", "XML", "XLS"}) makePrivateFolder(dir.filePath(QLatin1String(sub)));
}

QString executableFolder(const QString& argv0) {
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty()) return QFileInfo(self).absolutePath();
    return QFileInfo(argv0).canonicalPath().isEmpty() ? QFileInfo(argv0).absolutePath()
                                                       : QFileInfo(argv0).canonicalPath();
}

} // namespace startup
