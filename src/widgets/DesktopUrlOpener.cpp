/*
 * Hands the address to QDesktopServices and returns whether the desktop opened it.
 */
#include "widgets/DesktopUrlOpener.h"

#include <QDesktopServices>

bool openUrlOnDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
