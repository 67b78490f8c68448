#include "widgets/Theme.h"

#include "widgets/TFlatHTMLHint.h"
#include "widgets/UiResources.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {
bool g_touch = false;
Theme::SheetFonts g_fonts;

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

QString sheet(const char* resource) {
    QFile f{QString::fromLatin1(resource)};
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString fontRule(const QString& selectors, QString family, int size) {
    family.remove(QLatin1Char('"')).remove(QLatin1Char('\\')).remove(QLatin1Char(';'));
    QString rule = selectors + QStringLiteral(" { ");
    if (!family.trimmed().isEmpty()) rule += QStringLiteral("font-family: \"%1\"; ").arg(family.trimmed());
    return rule + QStringLiteral("font-size: %1pt; }\n").arg(size);
}

// Type and name selectors outrank touch mode's "QWidget" rule.
QString fontSheet() {
    QString css;
    if (g_fonts.interfaceSize > 0) {
        const int size = g_touch ? qMax(g_fonts.interfaceSize, Theme::TouchPointSize) : g_fonts.interfaceSize;
        css += fontRule(QStringLiteral("QTabWidget#Ribbon, QTabWidget#Ribbon QWidget, QToolButton#AppButton, "
                                       "QStatusBar, QStatusBar QWidget, QMenuBar, QMenu, QToolTip"),
                        g_fonts.interfaceFamily, size);
    }
    if (g_fonts.documentSize > 0)
        css +=
            fontRule(QStringLiteral("QPlainTextEdit#LogMemo"), g_fonts.documentFamily, g_fonts.documentSize);
    return css;
}

void applySheet() {
    QString css = sheet(":/styles/MetropolisZQSteel.qss");
    if (g_touch) css += sheet(":/styles/MetropolisZQSteelTouch.qss");
    css += fontSheet();
    if (qApp->styleSheet() != css) qApp->setStyleSheet(css);
}

// Icons by their freedesktop names come from the desktop's theme; names it
// lacks come from the bundled set (Qt makes the fallback theme the parent of
// a theme that names none, as hicolor), which inherits the installed
// Adwaita. Without a desktop theme the bundled set is the theme.
void installIconFallback() {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral(":/icons"))) {
        paths << QStringLiteral(":/icons");
        QIcon::setThemeSearchPaths(paths);
    }
    const QString bundled = QString::fromLatin1(Theme::FallbackIconTheme);
    QIcon::setFallbackThemeName(bundled);
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(bundled);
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
    installIconFallback();
    applySheet();
}

void setTouchMode(bool on) {
    if (g_touch == on) return;
    g_touch = on;
    if (qApp) applySheet();
}

bool touchMode() {
    return g_touch;
}

void setSheetFonts(const SheetFonts& fonts) {
    g_fonts = fonts;
    if (qApp) applySheet();
}

QIcon icon(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString themed = QString::fromLatin1(name);
        if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
    }
    return QIcon::fromTheme(QString::fromLatin1(*names.begin()));
}

QIcon pngIcon(const QStringList& files) {
    ensureUiResources();
    QIcon icon;
    for (const QString& file : files) {
        // Not every picture comes in every size: a size that is not
        // bundled is left out without a word.
        QFile data(file);
        if (!data.open(QIODevice::ReadOnly)) continue;
        QImageReader reader(&data, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon commandIcon(const char* name) {
    QStringList files;
    for (const char* size : {"22x22", "32x32", "48x48"})
        files << QStringLiteral(":/icons/ribbon/%1/%2.png").arg(QLatin1String(size), QLatin1String(name));
    return pngIcon(files);
}

int ribbonIconSize() {
    return g_touch ? TouchRibbonIconSize : RibbonIconSize;
}

Tones tones() {
    return {kText, kSeparator, kBackground};
}
} // namespace Theme
