#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <initializer_list>

class QApplication;

// The look of every window: the style sheet "MetropolisZQSteel" on the
// Fusion style, and its touch variant with larger targets. The style also
// carries the application's hint delays (TFlatHTMLHint).
namespace Theme {
void apply(QApplication& app);
void setTouchMode(bool on);
bool touchMode();

// The fonts the style sheet gives the main window's parts (the "Інтерфейс"
// and "Документ" rows of the settings page). They live in the sheet because
// a style sheet's own font rules (touch mode) would otherwise win over a
// widget's font; touch mode raises the interface size to at least its own.
struct SheetFonts {
    QString interfaceFamily; // ribbon, menus, screen tips, status bar
    int interfaceSize = 0;   // points; 0: the sheet sets no interface font
    QString documentFamily;  // the log pane
    int documentSize = 0;
};
void setSheetFonts(const SheetFonts& fonts);
// The point size touch mode gives every window's text.
constexpr int TouchPointSize = 12;

// An icon of the desktop's icon theme by its freedesktop name, the first of
// `names` the theme (or the bundled set the program falls back on) has.
QIcon icon(std::initializer_list<const char*> names);
// The pictures of the main window's commands (the ribbon's and its quick
// exit): full-colour icons bundled with the program, whatever the desktop's
// theme, whose icons for them are often symbolic or drawn small inside their
// square. `name` is one of exchange-start, exchange-stop, program-update,
// update-from-files, online-connect, touch-mode, program-exit.
QIcon commandIcon(const char* name);
// An icon of the bundled PNG pictures `files` (each one size of it); a file
// that is missing or no PNG is left out. Read as PNG only: the image format
// plugins are not loaded to be asked about a bundled picture, which the
// window's start would wait for; and each size only when it is first drawn.
QIcon pngIcon(const QStringList& files);
// The ribbon's one icon size (the style sheet gives it to every button of
// the ribbon's groups), larger in touch mode.
inline constexpr int RibbonIconSize = 32;
inline constexpr int TouchRibbonIconSize = 48;
int ribbonIconSize();
// The icon theme the program falls back on, bundled in its resources.
inline constexpr const char* FallbackIconTheme = "ZQConnect";

// The colour tones other windows take from the theme.
struct Tones {
    QColor text;       // text on the background
    QColor separator;  // lines and borders
    QColor background; // the windows' background brush
};
Tones tones();
} // namespace Theme
