/*
 * Makes QDesktopServices::openUrl the handler that setExternalUrlOpener uses for external links.
 */
#include "app/ui/DesktopUrlOpener.h"

#include "app/HostLinks.h"

#include <QDesktopServices>

void installDesktopUrlOpener() {
    setExternalUrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}
