#include "widgets/Theme.h"

#include "widgets/TFlatHTMLHint.h"
#include "widgets/UiResources.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>
#include <utility>

namespace {
// A bundled PNG picture's size (its header only) or the picture, read as
// PNG only. A size that is not bundled (not every picture comes in every
// size) gives an invalid size or a null image without a word.
template <typename Read>
auto readPng(const QString& file, Read read) -> decltype(read(std::declval<QImageReader&>())) {
    QFile data(file);
    if (!data.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&data, "png");
    reader.setAutoDetectImageFormat(false);
    return read(reader);
}
QSize pngSize(const QString& file) {
    return readPng(file, [](QImageReader& r) { return r.size(); });
}
QImage pngImage(const QString& file) {
    return readPng(file, [](QImageReader& r) { return r.read(); });
}

// The sizes of one bundled icon, each read when it is first drawn: the
// window's start reads only the sizes it shows. Disabled and selected
// looks come from the style, as for any icon made of pixmaps.
class BundledPngEngine final : public QIconEngine {
public:
    struct Picture {
        QSize size;
        QString file;
        bool read = false; // added to the icon (or found unreadable)
    };
    explicit BundledPngEngine(QList<Picture> pictures) : m_pictures(std::move(pictures)) {}

    QIconEngine* clone() const override { return new BundledPngEngine(*this); }
    QString key() const override { return QStringLiteral("ZQBundledPng"); }
    bool isNull() override { return m_pictures.isEmpty(); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const Picture& p : std::as_const(m_pictures))
            sizes.append(p.size);
        return sizes;
    }
    QSize actualSize(const QSize& want, QIcon::Mode, QIcon::State) override {
        const Picture* p = best(want);
        if (!p) return QSize();
        return p->size.width() > want.width() || p->size.height() > want.height()
                   ? p->size.scaled(want, Qt::KeepAspectRatio)
                   : p->size;
    }
    QPixmap pixmap(const QSize& want, QIcon::Mode mode, QIcon::State state) override {
        return loaded(want).pixmap(want, mode, state);
    }
    QPixmap scaledPixmap(const QSize& want, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return loaded(want * scale).pixmap(want, scale, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        loaded(rect.size() * scale).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

private:
    // The smallest picture at least `want` large, else the largest.
    Picture* best(const QSize& want) {
        const auto area = [](const Picture* p) { return qint64(p->size.width()) * p->size.height(); };
        Picture* fit = nullptr;
        Picture* largest = nullptr;
        for (Picture& p : m_pictures) {
            if (!largest || area(&p) > area(largest)) largest = &p;
            if (p.size.width() >= want.width() && p.size.height() >= want.height() &&
                (!fit || area(&p) < area(fit)))
                fit = &p;
        }
        return fit ? fit : largest;
    }
    const QIcon& loaded(const QSize& want) {
        Picture* p = best(want);
        if (p && !std::exchange(p->read, true)) {
            const QImage image = pngImage(p->file);
            if (!image.isNull()) m_icon.addPixmap(QPixmap::fromImage(image));
        }
        return m_icon;
    }

    QList<Picture> m_pictures;
    QIcon m_icon;
};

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
    QList<BundledPngEngine::Picture> pictures;
    for (const QString& file : files) {
        const QSize size = pngSize(file);
        if (size.isValid()) pictures.append({size, file});
    }
    return QIcon(new BundledPngEngine(std::move(pictures)));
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
