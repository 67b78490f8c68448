/*
 * Sets the application's look: Fusion wrapped in a proxy style that supplies the hint delays, a
 * palette with four colours set, and a style sheet read from resources. The touch sheet is
 * appended when touch mode is on. Touch mode is a file-level flag, and setTouchMode reapplies the
 * sheet only when the flag actually changes and an application object exists.
 */
#include "app/ui/Theme.h"

#include "app/ui/TFlatHTMLHint.h"
#include "app/ui/UiResources.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {
bool g_touch = false;

const QColor kText(0x1f, 0x2a, 0x36);
const QColor kSeparator(0xc5, 0xcf, 0xdb);
const QColor kBackground(0xf3, 0xf5, 0xf8);

// Fusion with the program's hint delays: Qt asks the style when to show a
// hint and for how long a shown one makes the next follow at once.
class ThemeStyle : public QProxyStyle {
public:
    explicit ThemeStyle(QStyle* base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return TFlatHTMLHint::HintPause;
        if (hint == SH_ToolTip_FallAsleepDelay) return TFlatHTMLHint::HidePause;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Returns an empty string when the resource cannot be opened, so a missing sheet simply adds
// nothing.
QString sheet(const char* resource) {
    QFile f{QString::fromLatin1(resource)};
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void applySheet() {
    QString css = sheet(":/styles/MetropolisZQSteel.qss");
    // The touch sheet comes after the base sheet, so its rules win over base rules of equal
    // specificity.
    if (g_touch) css += sheet(":/styles/MetropolisZQSteelTouch.qss");
    qApp->setStyleSheet(css);
}
} // namespace

namespace Theme {
void apply(QApplication& app) {
    ensureUiResources();
    app.setStyle(new ThemeStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QPalette p = app.palette();
    p.setColor(QPalette::Highlight, QColor(0x2b, 0x57, 0x97));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Window, kBackground);
    p.setColor(QPalette::WindowText, kText);
    app.setPalette(p);
    applySheet();
}

void setTouchMode(bool on) {
    if (g_touch == on) return;
    g_touch = on;
    // Before a QApplication exists, qApp is null: only the flag is stored, and apply later builds
    // the sheet with it.
    if (qApp) applySheet();
}

bool touchMode() { return g_touch; }

Tones tones() { return {kText, kSeparator, kBackground}; }
} // namespace Theme
