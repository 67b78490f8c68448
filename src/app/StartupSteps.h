#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// Pieces of the program's start that decide something and need no window.
namespace startup {

// True when any command-line parameter, index 0 onwards, is "/A", "-A" or
// "A" in any case: the exchange service starts when the window first shows.
bool wantsAutoStartService(const QStringList& arguments);

// Fixes the process-wide formats, not taken from the system's regional
// settings: the default locale is Ukrainian (Ukraine) whatever the system's
// (month and day names, sizes, Qt's widgets and dialogs); the program's own
// numbers are written with "." as decimal separator and its short dates as
// "dd/mm/yyyy" with "/" as separator.
void applyProcessFormats();
// The locale of everything the program shows.
QLocale interfaceLocale();
// The process's short date format in Qt's notation ("dd/MM/yyyy").
QString shortDateFormat();

// The folder of the running executable, links resolved (a link in /usr/bin
// still finds the program folder); `argv0` when the system cannot tell.
QString executableFolder(const QString& argv0);

// True when `path` lies on a removable drive.
bool isOnRemovableDrive(const QString& path);

// The folders the program works in, created when missing (errors ignored):
// EULib and Cert in the program folder.
void createProgramFolders(const QString& programFolder);
// ZQConnect with Log, Update, XML and XLS in the user's local application
// data folder (`dataRoot` overrides that folder, for tests).
void createDataFolders(const QString& dataRoot = QString());
// <local application data>/ZQConnect
QString dataFolder(const QString& dataRoot = QString());

} // namespace startup
