// Draws the dialog icons, the program icon (icons/app) and the splash picture of resources/ (run once by hand:
// g++ -std=c++20 -fPIC generate_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) &&
// QT_QPA_PLATFORM=offscreen ./a.out <resources folder>). Not part of the build.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QLinearGradient>
#include <QFont>

// Fills a triangle or circle inset by 6% of size and centres glyph on it in white bold text. The
// text is 50% of size for the triangle and 60% for the circle; at size 48 the margin is 2.88 and a
// triangle glyph is 24 pixels.
static void icon(const QString& name, int size, QColor color, const QString& glyph, bool triangle) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size * 0.06;
    QRectF r(m, m, size - 2 * m, size - 2 * m);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    if (triangle) {
        QPainterPath path;
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
        path.closeSubpath();
        p.drawPath(path);
    } else {
        p.drawEllipse(r);
    }
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(int(size * (triangle ? 0.5 : 0.6)));
    p.setFont(f);
    p.setPen(Qt::white);
    QRectF tr = r;
    // The triangle's text box moves down by 18% of size, towards the wide base of the shape.
    if (triangle) tr.adjust(0, size * 0.18, 0, 0);
    p.drawText(tr, Qt::AlignCenter, glyph);
    p.end();
    img.save(name);
}

// The program's own picture: the splash's steel-blue gradient on a rounded
// square with "ZQ" and an arrow of the exchange.
static void appIcon(const QString& name, int size) {
    // A rounded square inset by 4%, with a corner radius of 18% of size, filled with a gradient
    // from the top left to the bottom right.
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size * 0.04;
    const QRectF r(m, m, size - 2 * m, size - 2 * m);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x2B, 0x3A, 0x4F));
    g.setColorAt(1, QColor(0x4E, 0x6A, 0x8C));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, size * 0.18, size * 0.18);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // The letters are never below 7 pixels; at size 16, int(16 × 0.44) is already 7.
    f.setPixelSize(qMax(7, int(size * 0.44)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(r.left(), r.top() + size * 0.06, r.width(), r.height() * 0.62), Qt::AlignCenter,
               QStringLiteral("ZQ"));
    // The arrow is drawn only from 24 pixels up, so the 16-pixel icon shows the letters alone. Its
    // pen is 6% of size but at least 1.5.
    if (size >= 24) {
        QPen arrow(QColor(0xF2, 0xB1, 0x34), qMax(1.5, size * 0.06), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(arrow);
        // The shaft runs at 78% of the height, from 22% to 78% of the width. Two short strokes
        // back from x1 form the head.
        const qreal y = r.top() + r.height() * 0.78, x0 = r.left() + r.width() * 0.22, x1 = r.right() - r.width() * 0.22;
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        p.drawLine(QPointF(x1, y), QPointF(x1 - size * 0.1, y - size * 0.08));
        p.drawLine(QPointF(x1, y), QPointF(x1 - size * 0.1, y + size * 0.08));
    }
    p.end();
    img.save(name);
}

int main(int argc, char** argv) {
    // The application object is created first because drawing text with QFont needs the
    // application's font setup.
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    struct I { const char* n; QColor c; const char* g; bool t; };
    const I list[] = {{"ZQ_WAR", QColor(0xE8, 0xA2, 0x02), "!", true},
                      {"ZQ_ERR", QColor(0xC6, 0x28, 0x28), "\u00D7", false},
                      {"ZQ_INFO", QColor(0x1E, 0x6F, 0xC8), "i", false},
                      {"ZQ_QST", QColor(0x2E, 0x8B, 0x57), "?", false}};
    for (const I& i : list) {
        // Each dialog icon is written twice: at 48 pixels under its plain name and at 64 pixels
        // with 64 added to the name.
        icon(dir + "/icons/" + i.n + ".png", 48, i.c, QString::fromUtf8(i.g), i.t);
        icon(dir + "/icons/" + i.n + "64.png", 64, i.c, QString::fromUtf8(i.g), i.t);
    }
    // One program icon file per size, with the size in the file name.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        appIcon(dir + QStringLiteral("/icons/app/zqconnect-%1.png").arg(size), size);
    // Splash background: a steel-blue gradient with the program's name.
    QImage bg(520, 300, QImage::Format_RGB32);
    QPainter p(&bg);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 520, 300);
    g.setColorAt(0, QColor(0x2B, 0x3A, 0x4F));
    g.setColorAt(1, QColor(0x4E, 0x6A, 0x8C));
    p.fillRect(bg.rect(), g);
    p.setPen(QColor(255, 255, 255, 40));
    // Translucent diagonals every 26 pixels. Starting at x −300 makes the lines that enter from
    // the left edge cover the lower left corner too.
    for (int x = -300; x < 520; x += 26) p.drawLine(x, 300, x + 300, 0);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(30, 40, 460, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZQ Connect"));
    f.setPixelSize(16);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0xD6, 0xE2, 0xF0));
    p.drawText(QRect(32, 90, 460, 30), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("ZQ Office\u2122"));
    p.end();
    bg.save(dir + "/images/splash.png");
    return 0;
}
