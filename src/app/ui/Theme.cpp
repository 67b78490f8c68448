#include "app/ui/Theme.h"

#include "app/ui/UiResources.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

namespace {
bool g_touch = false;

QString sheet(const char* resource) {
    QFile f{QString::fromLatin1(resource)};
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void applySheet() {
    QString css = sheet(":/styles/MetropolisZQSteel.qss");
    if (g_touch) css += sheet(":/styles/MetropolisZQSteelTouch.qss");
    qApp->setStyleSheet(css);
}
} // namespace

namespace Theme {
void apply(QApplication& app) {
    ensureUiResources();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = app.palette();
    p.setColor(QPalette::Highlight, QColor(0x2b, 0x57, 0x97));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Window, QColor(0xf3, 0xf5, 0xf8));
    p.setColor(QPalette::WindowText, QColor(0x1f, 0x2a, 0x36));
    app.setPalette(p);
    applySheet();
}

void setTouchMode(bool on) {
    if (g_touch == on) return;
    g_touch = on;
    if (qApp) applySheet();
}

bool touchMode() { return g_touch; }
} // namespace Theme
