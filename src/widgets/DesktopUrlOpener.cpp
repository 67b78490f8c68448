#include "widgets/DesktopUrlOpener.h"

#include "host/HostLinks.h"

#include <QDesktopServices>

void installDesktopUrlOpener() {
    setExternalUrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}
