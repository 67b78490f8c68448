// Draws the built-in images of the program's HTML views (news windows,
// hints) at build time: DrawHtmlImages <output folder> NAME... writes
// <output folder>/NAME.png for every name. Every picture is drawn on a grid
// of 16 units with one palette and one line weight, so the set looks alike
// and stays legible at 16 pixels; the names ending in PNG are drawn at 32
// pixels. No text is drawn (no fonts needed at build time): digits and signs
// are strokes. An unknown name fails the build.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// The palette of every picture.
const QColor kInk(0x33, 0x44, 0x55);          // outlines
// kPaper fills pages and badge discs and draws light strokes on dark fills; kPaperLine draws the
// text rules on pages and cards.
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kPaperLine(0x8C, 0x9B, 0xAA);
const QColor kBlue(0x2F, 0x6D, 0xB5);
const QColor kBlueLight(0x9C, 0xC3, 0xEA);
const QColor kBlueDark(0x1B, 0x3F, 0x73);
const QColor kGreen(0x2E, 0x8B, 0x57);
const QColor kRed(0xC6, 0x28, 0x28);
const QColor kYellow(0xF2, 0xC1, 0x3D);
const QColor kFolder(0xE8, 0xB8, 0x4A);
const QColor kFolderDark(0xB8, 0x86, 0x1E);
const QColor kBrown(0x8B, 0x5A, 0x2B);
const QColor kBook(0x9E, 0x2A, 0x2B);
const QColor kGrey(0x8A, 0x99, 0xA8);
const QColor kGreyLight(0xD8, 0xDF, 0xE6);

using Draw = std::function<void(QPainter&)>;

// Returns the pen for every outline and stroke, with round joins and caps. w is in grid units and
// the pen scales with the painter, so a 1.0 pen is 2 pixels wide in a 32-pixel picture.
QPen ink(const QColor& c = kInk, qreal w = 1.0) {
    QPen pen(c, w);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Sets the fill and a 1-unit outline for the next shapes. The brush stays set afterwards, so
// functions that only stroke clear it with Qt::NoBrush.
void shape(QPainter& p, const QColor& fill, const QColor& line = kInk) {
    p.setBrush(fill);
    p.setPen(ink(line));
}

// ---- base shapes (16 × 16 units) ----

void page(QPainter& p, bool lines = true) {
    // The sheet has its top right corner cut from (10,1.5) to (13.5,5). The .5 offsets centre
    // 1-unit outlines on pixel centres, so they stay sharp at 16 and at 32 pixels.
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(10, 1.5);
    path.lineTo(13.5, 5);
    path.lineTo(13.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    shape(p, kPaper);
    p.drawPath(path);
    // The grey fold triangle fills the cut corner and keeps the ink outline set by shape.
    p.setBrush(kGreyLight);
    p.drawPolygon(QPolygonF({{10, 1.5}, {10, 5}, {13.5, 5}}));
    if (lines) {
        // With lines, page returns with the pen at kPaperLine and the brush at kGreyLight, so the
        // caller must set its own state before drawing more.
        p.setPen(ink(kPaperLine));
        for (qreal y : {7.0, 9.0, 11.0, 13.0}) p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
    }
}

void folder(QPainter& p, const QColor& body = kFolder) {
    // The back, with its tab, is drawn first in body.darker(115). The front rectangle from y 6.5
    // then covers its lower part, so only the tab and a strip above the front stay dark.
    shape(p, body.darker(115));
    p.drawPath([] {
        QPainterPath back;
        back.moveTo(0.5, 3.5);
        back.lineTo(5.5, 3.5);
        back.lineTo(7, 5);
        back.lineTo(15.5, 5);
        back.lineTo(15.5, 13.5);
        back.lineTo(0.5, 13.5);
        back.closeSubpath();
        return back;
    }());
    shape(p, body);
    p.drawRect(QRectF(0.5, 6.5, 15, 7));
}

void briefcase(QPainter& p) {
    shape(p, kBrown);
    p.drawRoundedRect(QRectF(0.5, 5.5, 15, 9), 1.2, 1.2);
    // The handle is drawn as an outline only, from y 2.5 to 5.5 above the body. The lighter band
    // at y 9.5 and the yellow clasp are drawn on top of the body last.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5.5, 2.5, 5, 3), 0.8, 0.8);
    p.setPen(ink(kBrown.lighter(150)));
    p.drawLine(QPointF(1.5, 9.5), QPointF(14.5, 9.5));
    shape(p, kYellow);
    p.drawRect(QRectF(7, 8.5, 2, 2));
}

void book(QPainter& p, const QColor& cover = kBook) {
    // The page block is drawn first, 2 units right of and 1 unit below the cover. The cover (right
    // edge 12.5, bottom 13.5) then leaves the page edges showing up to 14.5. The darker line at x
    // 4 is the spine.
    shape(p, kPaper);
    p.drawRect(QRectF(4.5, 2.5, 10, 12));
    shape(p, cover);
    p.drawRect(QRectF(2.5, 1.5, 10, 12));
    p.setPen(ink(kYellow));
    p.drawLine(QPointF(5, 5), QPointF(10, 5));
    p.drawLine(QPointF(5, 7), QPointF(9, 7));
    p.setPen(ink(cover.darker(140)));
    p.drawLine(QPointF(4, 2), QPointF(4, 13));
}

void disc(QPainter& p, const QColor& fill, const QRectF& r = QRectF(1.5, 1.5, 13, 13)) {
    // The outline is the fill darkened, so discs need no ink outline. The default rectangle leaves
    // a 1.5 margin on each side.
    shape(p, fill, fill.darker(140));
    p.drawEllipse(r);
}

// Rounded square button of the navigation pictures.
void button(QPainter& p, const QColor& fill = kBlue) {
    shape(p, fill, fill.darker(140));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
}

// ---- strokes: digits, signs ----

// A digit of seven segments in the box (x, y, w, h).
void digit(QPainter& p, int d, qreal x, qreal y, qreal w, qreal h, const QColor& c, qreal weight) {
    // Bit i of segments[d] switches on seg[i]. d indexes this ten-entry table directly, and the
    // callers here pass 1 to 6.
    static const int segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const qreal m = y + h / 2;
    // a and b are the top corners, e and dd the bottom ones, and f and cc the midpoints of the
    // sides. seg lists the segments in bit order, with the middle bar f–cc last. For ANS the box
    // (6,4.5,4,7) gives m = 8.
    const QPointF a(x, y), b(x + w, y), cc(x + w, m), dd(x + w, y + h), e(x, y + h), f(x, m);
    const QLineF seg[7] = {{a, b}, {b, cc}, {cc, dd}, {e, dd}, {f, e}, {a, f}, {f, cc}};
    p.setPen(ink(c, weight));
    for (int i = 0; i < 7; ++i)
        if (segments[d] & (1 << i)) p.drawLine(seg[i]);
}

void checkMark(QPainter& p, const QRectF& r, const QColor& c = kGreen, qreal weight = 2.0) {
    p.setPen(ink(c, weight));
    p.setBrush(Qt::NoBrush);
    // The tick runs from the middle of the left edge down to the bottom at 38% of the width, then
    // up to the top right. For badgeCheck the box (9.6,10)–(13.9,13.5) gives the points
    // (9.6,11.75), about (11.23,13.5) and (13.9,10).
    p.drawPolyline(QPolygonF({{r.left(), r.center().y()},
                              {r.left() + r.width() * 0.38, r.bottom()},
                              {r.right(), r.top()}}));
}

void cross(QPainter& p, const QRectF& r, const QColor& c = kRed, qreal weight = 2.0) {
    p.setPen(ink(c, weight));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void plusSign(QPainter& p, const QRectF& r, const QColor& c, qreal weight = 2.0, bool vertical = true) {
    p.setPen(ink(c, weight));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    // With vertical false only the horizontal bar is drawn; that is how BR_MINUS and N_MINUS reuse
    // it.
    if (vertical) p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
}

QPolygonF starPolygon(const QPointF& c, qreal outer, qreal inner) {
    QPolygonF star;
    // Ten points alternate between the outer and inner radius every π/5 (36 degrees). They start
    // at -π/2, so in y-down image space the first outer tip points straight up.
    for (int i = 0; i < 10; ++i) {
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const qreal r = i % 2 ? inner : outer;
        star << QPointF(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
    }
    return star;
}

void star(QPainter& p, const QPointF& c, qreal r, const QColor& fill = kYellow) {
    shape(p, fill, fill.darker(150));
    // The inner radius is 45% of r. For PRG_NEW, r 7 puts the tips 7 units from the centre and the
    // notches 3.15 units.
    p.drawPolygon(starPolygon(c, r, r * 0.45));
}

// An arrow pointing up or down inside r.
void arrow(QPainter& p, const QRectF& r, bool up, const QColor& fill) {
    const qreal cx = r.center().x(), w = r.width(), h = r.height();
    // Pointing up, the head spans the full width over the top half and the shaft is 40% of the
    // width (cx ± 0.2w) over the bottom half.
    QPolygonF poly({{cx, r.top()},
                    {r.right(), r.top() + h * 0.5},
                    {cx + w * 0.2, r.top() + h * 0.5},
                    {cx + w * 0.2, r.bottom()},
                    {cx - w * 0.2, r.bottom()},
                    {cx - w * 0.2, r.top() + h * 0.5},
                    {r.left(), r.top() + h * 0.5}});
    // For a down arrow each y is mirrored about the rectangle's middle by top + bottom − y. In
    // BG_DOWN (top 1.5, bottom 14.5) the tip at 1.5 moves to 14.5.
    if (!up)
        for (QPointF& pt : poly) pt.setY(r.top() + r.bottom() - pt.y());
    shape(p, fill, fill.darker(140));
    p.drawPolygon(poly);
}

void chevron(QPainter& p, const QRectF& r, bool up, const QColor& c, qreal weight = 2.0) {
    p.setPen(ink(c, weight));
    p.setBrush(Qt::NoBrush);
    // For up, the arms start on the bottom edge and meet at the top centre; for down, the other
    // way round.
    const qreal top = up ? r.bottom() : r.top(), tip = up ? r.top() : r.bottom();
    p.drawPolyline(QPolygonF({{r.left(), top}, {r.center().x(), tip}, {r.right(), top}}));
}

// ---- badges: small signs in the lower right corner (8 × 8 units) ----

const QRectF kBadge(8, 8, 7.5, 7.5);

void badgeCheck(QPainter& p) {
    // kBadge runs from (8,8) to (15.5,15.5), so each badge stays in the lower right quarter and
    // ends half a unit inside the edge, where its 1-unit outline still fits.
    disc(p, kPaper, kBadge);
    checkMark(p, kBadge.adjusted(1.6, 2, -1.6, -2), kGreen, 1.6);
}
void badgeDelete(QPainter& p) {
    disc(p, kRed, kBadge);
    cross(p, kBadge.adjusted(2.2, 2.2, -2.2, -2.2), kPaper, 1.5);
}
// Around the badge centre (11.75,11.75), radius 3.9 puts the tips from y 7.85 to about 14.9 and
// reaches x about 15.46.
void badgeNew(QPainter& p) { star(p, kBadge.center(), 3.9); }
void badgeCalendar(QPainter& p) {
    shape(p, kPaper);
    // The sheet starts half a unit below kBadge's top. The red header strip, 2 units high, covers
    // its top, and six dots in a 3×2 grid sit below it.
    p.drawRect(kBadge.adjusted(0, 0.5, 0, 0));
    shape(p, kRed, kRed.darker(140));
    p.drawRect(QRectF(kBadge.left(), kBadge.top() + 0.5, kBadge.width(), 2));
    // A 0.9 pen with a round cap makes each drawPoint a small round dot.
    p.setPen(ink(kInk, 0.9));
    for (qreal x : {9.8, 11.8, 13.8})
        for (qreal y : {12.0, 14.0}) p.drawPoint(QPointF(x, y));
}
void badgeClock(QPainter& p) {
    disc(p, kPaper, kBadge);
    p.setPen(ink(kInk, 1.2));
    const QPointF c = kBadge.center();
    // From the centre, one hand runs 2.5 units up and the other 2 units right.
    p.drawLine(c, c + QPointF(0, -2.5));
    p.drawLine(c, c + QPointF(2, 0));
}
void badgeBookmark(QPainter& p) {
    shape(p, kGreen, kGreen.darker(140));
    p.drawPolygon(QPolygonF({{9.5, 7.5}, {14, 7.5}, {14, 15}, {11.75, 12.8}, {9.5, 15}}));
}
void badgeAll(QPainter& p) {
    // Three stacked sheets: "everything".
    for (int i = 2; i >= 0; --i) {
        shape(p, i == 0 ? kBlueLight : kPaper);
        p.drawRect(QRectF(8.5 + i, 10 - i, 5, 5));
    }
}

// ---- emblems on folders (lower right) ----

void emblemList(QPainter& p) {
    // Each emblem paints over the lower right of the folder front drawn by folder(), roughly
    // within x 7 to 15.5 and y 7 to 15.
    shape(p, kPaper);
    p.drawRect(QRectF(8.5, 7.5, 6, 7));
    p.setPen(ink(kBlue, 1.0));
    for (qreal y : {9.5, 11.2, 12.9}) p.drawLine(QPointF(10, y), QPointF(13.5, y));
}
void emblemCard(QPainter& p) {
    shape(p, kBlueLight);
    p.drawRoundedRect(QRectF(7.5, 8.5, 8, 6), 1, 1);
    p.setPen(ink(kBlueDark, 1.0));
    p.drawLine(QPointF(9, 10.5), QPointF(14, 10.5));
    p.drawLine(QPointF(9, 12.5), QPointF(12, 12.5));
}
void emblemBook(QPainter& p) {
    shape(p, kBook, kBook.darker(140));
    p.drawRect(QRectF(9, 7.5, 5.5, 7));
    p.setPen(ink(kYellow, 1.0));
    p.drawLine(QPointF(10.5, 9.5), QPointF(13, 9.5));
}
void emblemPin(QPainter& p) {
    p.setPen(ink(kInk, 1.2));
    // The needle is drawn before the head, so the red disc covers its upper end.
    p.drawLine(QPointF(11.5, 11.5), QPointF(9, 15));
    disc(p, kRed, QRectF(10, 7, 5, 5));
}
void emblemHealth(QPainter& p) {
    disc(p, kPaper, kBadge);
    plusSign(p, kBadge.adjusted(1.8, 1.8, -1.8, -1.8), kGreen, 2.0);
}
void emblemPercent(QPainter& p) {
    disc(p, kPaper, kBadge);
    p.setPen(ink(kRed, 1.3));
    p.drawLine(QPointF(10, 14), QPointF(13.5, 9.5));
    // After the slash, the brush is set to red so the two small ellipses come out solid, still
    // edged by the 1.3 red pen.
    p.setBrush(kRed);
    p.drawEllipse(QRectF(9.6, 9.4, 1.2, 1.2));
    p.drawEllipse(QRectF(12.6, 12.8, 1.2, 1.2));
}
void emblemBox(QPainter& p) {
    shape(p, kBrown.lighter(140));
    p.drawRect(QRectF(8.5, 8.5, 6.5, 6));
    p.setPen(ink(kBrown, 1.0));
    p.drawLine(QPointF(11.75, 8.5), QPointF(11.75, 11));
}
void emblemTree(QPainter& p) {
    // The connector lines come first, and the three green nodes are drawn over their ends.
    p.setPen(ink(kInk, 1.0));
    p.drawLine(QPointF(9.5, 8.5), QPointF(9.5, 14));
    p.drawLine(QPointF(9.5, 11), QPointF(12.5, 11));
    p.drawLine(QPointF(9.5, 14), QPointF(12.5, 14));
    shape(p, kGreen, kGreen.darker(140));
    p.drawRect(QRectF(8, 7, 3, 2.5));
    p.drawRect(QRectF(12, 9.75, 3, 2.5));
    p.drawRect(QRectF(12, 12.75, 3, 2.5));
}
void emblemCoin(QPainter& p) {
    disc(p, kYellow, kBadge);
    p.setPen(ink(kFolderDark, 1.2));
    const QPointF c = kBadge.center();
    p.drawLine(c + QPointF(0, -2.6), c + QPointF(0, 2.6));
    // Qt arc angles are in sixteenths of a degree, hence the *16. The 240-degree arc above the
    // centre starts at 30 degrees and the one below starts at 210, so together they form an S
    // crossed by the vertical bar.
    p.drawArc(QRectF(c.x() - 1.5, c.y() - 2, 3, 2), 30 * 16, 240 * 16);
    p.drawArc(QRectF(c.x() - 1.5, c.y(), 3, 2), 210 * 16, 240 * 16);
}

// A lorry in r (for the folder emblem and the transport picture).
void lorry(QPainter& p, const QRectF& r, const QColor& body = kBlue) {
    // Every part is a proportion of r, so the same drawing fits the 8.5×6.5 emblem and the 14×10
    // TRANSPORTPNG. The cargo box takes 62% of the width and 70% of the height, and the cab starts
    // at 66%.
    const qreal w = r.width(), h = r.height();
    shape(p, body, body.darker(140));
    p.drawRect(QRectF(r.left(), r.top(), w * 0.62, h * 0.7));
    shape(p, kBlueLight, kBlueDark);
    p.drawPolygon(QPolygonF({{r.left() + w * 0.66, r.top() + h * 0.22},
                             {r.left() + w * 0.88, r.top() + h * 0.22},
                             {r.right(), r.top() + h * 0.45},
                             {r.right(), r.top() + h * 0.7},
                             {r.left() + w * 0.66, r.top() + h * 0.7}}));
    shape(p, kInk);
    // The wheel diameter is 32% of the height and the wheels sit on the bottom edge, so their tops
    // at 68% overlap the box bottom at 70%. For TRANSPORTPNG, d is 3.2 and the wheels span y 10.3
    // to 13.5.
    const qreal d = h * 0.32;
    p.drawEllipse(QRectF(r.left() + w * 0.12, r.bottom() - d, d, d));
    p.drawEllipse(QRectF(r.left() + w * 0.72, r.bottom() - d, d, d));
}

// A building with a gable roof in r; `shelves` draws boxes inside the door.
void building(QPainter& p, const QRectF& r, const QColor& wall, const QColor& roof, bool shelves) {
    // The walls start at 38% of the height and the roof's base is at 42%, so the roof overlaps the
    // wall top. The door is 40% wide, centred, and runs from 58% of the height to the bottom.
    const qreal w = r.width(), h = r.height();
    shape(p, wall);
    p.drawRect(QRectF(r.left() + w * 0.06, r.top() + h * 0.38, w * 0.88, h * 0.62));
    shape(p, roof, roof.darker(140));
    p.drawPolygon(QPolygonF({{r.left(), r.top() + h * 0.42},
                             {r.center().x(), r.top()},
                             {r.right(), r.top() + h * 0.42}}));
    shape(p, kInk.lighter(160));
    const QRectF door(r.left() + w * 0.3, r.top() + h * 0.58, w * 0.4, h * 0.42);
    p.drawRect(door);
    if (shelves) {
        shape(p, kFolder, kFolderDark);
        // Each box is 36% of the door's width and height, and its bottom sits 6% of the door
        // height above the door's bottom.
        p.drawRect(QRectF(door.left() + door.width() * 0.12, door.bottom() - door.height() * 0.42,
                          door.width() * 0.36, door.height() * 0.36));
        p.drawRect(QRectF(door.left() + door.width() * 0.52, door.bottom() - door.height() * 0.42,
                          door.width() * 0.36, door.height() * 0.36));
    }
}

void emblemLorry(QPainter& p) { lorry(p, QRectF(7, 8.5, 8.5, 6.5)); }
void emblemWarehouse(QPainter& p) { building(p, QRectF(7.5, 7, 8, 8), kGreyLight, kBlue, true); }

void magnifier(QPainter& p, const QPointF& c, qreal r) {
    // The line widths scale with r. The handle runs along the diagonal from 0.7r to 1.9r and is
    // drawn first, so the translucent lens (alpha 220) covers its inner end. For EXPLPNG, r 3 at
    // (9.5,9) ends the handle at (15.2,14.7).
    p.setPen(ink(kInk, r * 0.5));
    p.drawLine(c + QPointF(r * 0.7, r * 0.7), c + QPointF(r * 1.9, r * 1.9));
    shape(p, QColor(0xDD, 0xEE, 0xFF, 220));
    p.setPen(ink(kInk, r * 0.3));
    p.drawEllipse(c, r, r);
}

void shield(QPainter& p, const QColor& fill, const QColor& line) {
    QPainterPath path;
    // The top is flat at y 2 and the sides are straight down to y 8; then two cubic curves meet at
    // the point (8,15).
    path.moveTo(2.5, 2);
    path.lineTo(13.5, 2);
    path.lineTo(13.5, 8);
    path.cubicTo(13.5, 11.5, 10.5, 13.5, 8, 15);
    path.cubicTo(5.5, 13.5, 2.5, 11.5, 2.5, 8);
    path.closeSubpath();
    shape(p, fill, line);
    p.drawPath(path);
}

// ---- the pictures ----

std::map<QString, Draw> pictures() {
    // Builds the table from name to drawing afresh on each call; main calls it once. Each drawing
    // works in 16-unit coordinates and relies on the painter's scale for the output size.
    std::map<QString, Draw> m;
    // Numbered answers: a blue disc with the number.
    for (int n = 1; n <= 6; ++n)
        m[QStringLiteral("ANS%1").arg(n)] = [n](QPainter& p) {
            disc(p, kBlue);
            // The 4×7 digit box at (6,4.5) is centred on the disc centre (8,8). n is captured by
            // value because the lambda runs in main, after this loop has ended.
            digit(p, n, 6, 4.5, 4, 7, kPaper, 1.5);
        };
    // The BG arrows fill almost the whole grid and are green or red by direction; the B arrows are
    // smaller and blue.
    m["BG_UP"] = [](QPainter& p) { arrow(p, QRectF(2, 1.5, 12, 13), true, kGreen); };
    m["BG_DOWN"] = [](QPainter& p) { arrow(p, QRectF(2, 1.5, 12, 13), false, kRed); };
    m["B_UP"] = [](QPainter& p) { arrow(p, QRectF(4.5, 4, 7, 8), true, kBlue); };
    m["B_DOWN"] = [](QPainter& p) { arrow(p, QRectF(4.5, 4, 7, 8), false, kBlue); };
    m["BL_B"] = [](QPainter& p) { disc(p, kBlue, QRectF(4.5, 4.5, 7, 7)); };
    m["BL_BB"] = [](QPainter& p) { disc(p, kBlueDark, QRectF(3, 3, 10, 10)); };
    m["BL_G"] = [](QPainter& p) { disc(p, kGreen, QRectF(4.5, 4.5, 7, 7)); };
    m["BL_R"] = [](QPainter& p) { disc(p, kRed, QRectF(4.5, 4.5, 7, 7)); };
    // The briefcase pictures draw the base and then a badge over its lower right corner. LAW_*
    // follow the same pattern with book(), and FLD_* with folder() and an emblem.
    m["BRF_ALL"] = [](QPainter& p) {
        briefcase(p);
        badgeAll(p);
    };
    m["BRF_CAL"] = [](QPainter& p) {
        briefcase(p);
        badgeCalendar(p);
    };
    m["BRF_CHK"] = [](QPainter& p) {
        briefcase(p);
        badgeCheck(p);
    };
    m["BRF_DEL"] = [](QPainter& p) {
        briefcase(p);
        badgeDelete(p);
    };
    m["BRF_NEW"] = [](QPainter& p) {
        briefcase(p);
        badgeNew(p);
    };
    // Tree expanders.
    m["BR_PLUS"] = [](QPainter& p) {
        // BR_PLUS and BR_MINUS differ only in plusSign's last argument.
        shape(p, kPaper, kGrey);
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        plusSign(p, QRectF(5.5, 5.5, 5, 5), kInk, 1.2);
    };
    m["BR_MINUS"] = [](QPainter& p) {
        shape(p, kPaper, kGrey);
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        plusSign(p, QRectF(5.5, 5.5, 5, 5), kInk, 1.2, false);
    };
    m["CARDF"] = [](QPainter& p) {
        // The grey back card is drawn first, and the white front card at (1.5,5.5) covers most of
        // it.
        shape(p, kGreyLight);
        p.drawRect(QRectF(2.5, 3.5, 12, 10));
        shape(p, kPaper);
        p.drawRect(QRectF(1.5, 5.5, 12, 9));
        shape(p, kBlueLight);
        p.drawRect(QRectF(2.5, 6.5, 4, 3));
        p.setPen(ink(kPaperLine));
        p.drawLine(QPointF(8, 7.5), QPointF(12, 7.5));
        p.drawLine(QPointF(3, 11.5), QPointF(12, 11.5));
        p.drawLine(QPointF(3, 13), QPointF(10, 13));
    };
    m["CATPNG"] = [](QPainter& p) {
        // A catalogue: a blue book with index tabs.
        book(p, kBlue);
        // The tabs start at x 12.5, the cover's right edge, and stick out over the page block.
        shape(p, kYellow, kFolderDark);
        p.drawRect(QRectF(12.5, 3.5, 2, 2));
        shape(p, kGreen, kGreen.darker(140));
        p.drawRect(QRectF(12.5, 6.5, 2, 2));
        shape(p, kRed, kRed.darker(140));
        p.drawRect(QRectF(12.5, 9.5, 2, 2));
    };
    m["DEL_16"] = [](QPainter& p) { cross(p, QRectF(3.5, 3.5, 9, 9), kRed, 2.6); };
    m["DOC_16"] = [](QPainter& p) { page(p); };
    m["EXPLPNG"] = [](QPainter& p) {
        folder(p);
        // The lens centre (9.5,9) with r 3 puts the lens over the folder front and the handle into
        // the lower right corner.
        magnifier(p, QPointF(9.5, 9), 3);
    };
    m["FLD_CLS"] = [](QPainter& p) {
        folder(p);
        emblemList(p);
    };
    m["FLD_CRD"] = [](QPainter& p) {
        folder(p);
        emblemCard(p);
    };
    m["FLD_FAV"] = [](QPainter& p) {
        folder(p);
        // The star is centred at (11.5,11) with radius 4 and sits over the front's lower right.
        star(p, QPointF(11.5, 11), 4);
    };
    m["FLD_LAW"] = [](QPainter& p) {
        folder(p);
        emblemBook(p);
    };
    m["FLD_PIN"] = [](QPainter& p) {
        folder(p);
        emblemPin(p);
    };
    m["FLD_SAN"] = [](QPainter& p) {
        folder(p);
        emblemHealth(p);
    };
    m["FLD_TAR"] = [](QPainter& p) {
        folder(p);
        emblemPercent(p);
    };
    m["FLD_THM"] = [](QPainter& p) {
        folder(p);
        badgeBookmark(p);
    };
    m["FLD_TNV"] = [](QPainter& p) {
        folder(p);
        emblemBox(p);
    };
    m["FLD_TRE"] = [](QPainter& p) {
        folder(p);
        emblemTree(p);
    };
    m["FLD_USD"] = [](QPainter& p) {
        folder(p);
        emblemCoin(p);
    };
    m["FLD_VAN"] = [](QPainter& p) {
        folder(p);
        emblemLorry(p);
    };
    m["FLD_WRH"] = [](QPainter& p) {
        folder(p);
        emblemWarehouse(p);
    };
    m["GARANTPNG"] = [](QPainter& p) {
        shield(p, kGreen, kGreen.darker(150));
        checkMark(p, QRectF(5, 5.5, 6, 4.5), kPaper, 1.8);
    };
    m["GERBB"] = [](QPainter& p) {
        // GERBB and GERBN share the shield and the diamond; only the colours differ.
        shield(p, kBlue, kBlueDark);
        shape(p, kYellow, kFolderDark);
        p.drawPolygon(QPolygonF({{8, 4}, {11, 9}, {8, 12.5}, {5, 9}}));
    };
    m["GERBN"] = [](QPainter& p) {
        shield(p, kGreyLight, kGrey);
        shape(p, kGrey, kGrey.darker(130));
        p.drawPolygon(QPolygonF({{8, 4}, {11, 9}, {8, 12.5}, {5, 9}}));
    };
    m["IMG_16"] = [](QPainter& p) {
        // The layers paint back to front: the frame, the sun, then the hill polygon along the
        // bottom.
        shape(p, kBlueLight);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        shape(p, kYellow, kFolderDark);
        p.drawEllipse(QRectF(3.5, 4, 3, 3));
        shape(p, kGreen, kGreen.darker(140));
        p.drawPolygon(QPolygonF({{2, 13}, {7, 7.5}, {10, 10.5}, {11.5, 9}, {14, 13}}));
    };
    m["LAW_ALL"] = [](QPainter& p) {
        book(p);
        badgeAll(p);
    };
    m["LAW_CAL"] = [](QPainter& p) {
        book(p);
        badgeCalendar(p);
    };
    m["LAW_CHR"] = [](QPainter& p) {
        book(p);
        badgeClock(p);
    };
    m["LAW_DEL"] = [](QPainter& p) {
        book(p);
        badgeDelete(p);
    };
    m["LAW_THM"] = [](QPainter& p) {
        book(p);
        badgeBookmark(p);
    };
    // Navigation buttons.
    m["N_UP"] = [](QPainter& p) {
        button(p);
        // The up chevron spans y 5.5 to 9.5 and the down one y 6.5 to 10.5.
        chevron(p, QRectF(4.5, 5.5, 7, 4), true, kPaper);
    };
    m["N_DOWN"] = [](QPainter& p) {
        button(p);
        chevron(p, QRectF(4.5, 6.5, 7, 4), false, kPaper);
    };
    m["N_PLUS"] = [](QPainter& p) {
        button(p, kGreen);
        plusSign(p, QRectF(4.5, 4.5, 7, 7), kPaper, 2.0);
    };
    m["N_MINUS"] = [](QPainter& p) {
        button(p, kRed);
        plusSign(p, QRectF(4.5, 4.5, 7, 7), kPaper, 2.0, false);
    };
    m["OFF_DOG"] = [](QPainter& p) {
        // A contract: a page with a signature and a seal.
        page(p, false);
        p.setPen(ink(kPaperLine));
        p.drawLine(QPointF(5.5, 6), QPointF(11.5, 6));
        p.drawLine(QPointF(5.5, 8), QPointF(11.5, 8));
        p.setPen(ink(kBlue, 1.0));
        p.setBrush(Qt::NoBrush);
        QPainterPath sign;
        sign.moveTo(5, 12.5);
        sign.cubicTo(6, 10, 7, 14, 8, 11.5);
        p.drawPath(sign);
        disc(p, kRed, QRectF(9, 10, 4, 4));
    };
    m["POSTHPNG"] = [](QPainter& p) {
        shape(p, kPaper);
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.setBrush(Qt::NoBrush);
        // The polyline from the top corners to (8,9) is the flap. The red square, drawn after it,
        // lies partly over it.
        p.drawPolyline(QPolygonF({{1.5, 3.5}, {8, 9}, {14.5, 3.5}}));
        shape(p, kRed, kRed.darker(140));
        p.drawRect(QRectF(11, 5, 2.5, 2.5));
    };
    m["PREV_16"] = [](QPainter& p) {
        // Previous: a disc with an arrow to the left.
        disc(p, kBlue);
        p.setPen(ink(kPaper, 2.0));
        // The shaft runs at the centre line from x 5 to 11.5, and the head's tip is at (4.8,8).
        p.drawLine(QPointF(5, 8), QPointF(11.5, 8));
        p.drawPolyline(QPolygonF({{8, 4.8}, {4.8, 8}, {8, 11.2}}));
    };
    m["PREW_16"] = [](QPainter& p) {
        // Preview: a page under a magnifying glass.
        page(p);
        magnifier(p, QPointF(7.5, 7.5), 3);
    };
    m["PRG_ABO"] = [](QPainter& p) {
        disc(p, kBlue);
        p.setPen(ink(kPaper, 2.2));
        // With the 2.2 round-capped pen, the point at y 4.6 becomes the dot over the stem from 7.5
        // to 11.5.
        p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        p.drawPoint(QPointF(8, 4.6));
    };
    // With r 7 the tips span y 1.4 to about 14.06 and x about 1.34 to 14.66.
    m["PRG_NEW"] = [](QPainter& p) { star(p, QPointF(8, 8.4), 7); };
    m["PRG_QST"] = [](QPainter& p) {
        disc(p, kGreen);
        p.setPen(ink(kPaper, 1.8));
        p.setBrush(Qt::NoBrush);
        QPainterPath q;
        q.moveTo(5.6, 6.2);
        // The two cubic curves draw the hook, and the round-capped point at y 12 is the dot below
        // it.
        q.cubicTo(5.6, 3.6, 10.6, 3.6, 10.4, 6.2);
        q.cubicTo(10.2, 8, 8, 8, 8, 9.8);
        p.drawPath(q);
        p.setPen(ink(kPaper, 2.0));
        p.drawPoint(QPointF(8, 12));
    };
    m["RAI_16"] = [](QPainter& p) {
        // A district: a location marker on a map.
        shape(p, kGreyLight, kGrey);
        p.drawPolygon(QPolygonF({{1.5, 12}, {5.5, 10.5}, {10.5, 12}, {14.5, 10.5}, {14.5, 14.5}, {1.5, 14.5}}));
        QPainterPath marker;
        marker.moveTo(8, 13);
        marker.cubicTo(5, 9, 4, 7.5, 4, 5.5);
        // arcTo over the 8×8 box starts at 180 degrees, at (4,5.5), and a −180 sweep runs over the
        // top to (12,5.5), giving the marker its round head.
        marker.arcTo(QRectF(4, 1.5, 8, 8), 180, -180);
        marker.cubicTo(12, 7.5, 11, 9, 8, 13);
        shape(p, kRed, kRed.darker(140));
        p.drawPath(marker);
        shape(p, kPaper, kRed.darker(140));
        p.drawEllipse(QRectF(6.5, 4, 3, 3));
    };
    m["STOREPNG"] = [](QPainter& p) {
        // A shop: a front with a striped awning.
        shape(p, kGreyLight);
        p.drawRect(QRectF(2, 6.5, 12, 8));
        // Four stripes of 3.25 units cover x 1.5 to 14.5, red or white by i % 2.
        for (int i = 0; i < 4; ++i) {
            shape(p, i % 2 ? kPaper : kRed, kRed.darker(140));
            p.drawRect(QRectF(1.5 + i * 3.25, 3.5, 3.25, 3));
        }
        shape(p, kBlueLight, kBlueDark);
        p.drawRect(QRectF(3.5, 8.5, 5, 4));
        shape(p, kBrown, kBrown.darker(140));
        p.drawRect(QRectF(10, 8.5, 2.5, 6));
    };
    m["STOREHPNG"] = [](QPainter& p) { building(p, QRectF(1, 1.5, 14, 13), kFolder, kBrown, false); };
    m["TEL_16"] = [](QPainter& p) {
        QPainterPath handset;
        handset.moveTo(3, 2.5);
        handset.lineTo(6, 2.5);
        handset.lineTo(7, 5.5);
        handset.lineTo(5.5, 7);
        handset.cubicTo(6.5, 8.5, 7.5, 9.5, 9, 10.5);
        handset.lineTo(10.5, 9);
        handset.lineTo(13.5, 10);
        handset.lineTo(13.5, 13);
        handset.cubicTo(7, 14, 2, 9, 3, 2.5);
        // The path is left open, and drawPath fills it as if closed. The fill and outline are both
        // kInk, so the handset is solid.
        shape(p, kInk, kInk);
        p.drawPath(handset);
    };
    m["TERMINALPNG"] = [](QPainter& p) {
        shape(p, kInk);
        // The grey stand blocks below the screen frame are drawn last, under its bottom edge.
        p.drawRoundedRect(QRectF(1.5, 2, 13, 9.5), 1, 1);
        shape(p, kBlue, kBlueDark);
        p.drawRect(QRectF(3, 3.5, 10, 6.5));
        p.setPen(ink(kPaper, 1.0));
        p.drawPolyline(QPolygonF({{4.5, 5}, {6, 6.5}, {4.5, 8}}));
        p.drawLine(QPointF(7, 8), QPointF(9.5, 8));
        shape(p, kGrey);
        p.drawRect(QRectF(6.5, 11.5, 3, 1.5));
        p.drawRect(QRectF(4, 13, 8, 1.5));
    };
    m["TIPS"] = [](QPainter& p) {
        // A light bulb.
        shape(p, kYellow, kFolderDark);
        QPainterPath bulb;
        bulb.moveTo(6, 11);
        bulb.cubicTo(6, 9, 3.5, 8, 3.5, 5.5);
        // As in RAI_16, the −180 sweep from 180 degrees runs over the top of the 9×9 box and joins
        // the two side curves.
        bulb.arcTo(QRectF(3.5, 1, 9, 9), 180, -180);
        bulb.cubicTo(12.5, 8, 10, 9, 10, 11);
        bulb.closeSubpath();
        p.drawPath(bulb);
        shape(p, kGrey, kInk);
        p.drawRect(QRectF(6, 11, 4, 2));
        p.drawRect(QRectF(6.8, 13, 2.4, 1.5));
    };
    // lorry and building, scaled up from their emblems, fill these pictures.
    m["TRANSPORTPNG"] = [](QPainter& p) { lorry(p, QRectF(1, 3.5, 14, 10)); };
    m["WAREHPNG"] = [](QPainter& p) { building(p, QRectF(1, 1.5, 14, 13), kGreyLight, kBlue, true); };
    m["XMLPNG"] = [](QPainter& p) {
        page(p, false);
        // Two angle brackets in blue, with a green slash drawn between them.
        p.setPen(ink(kBlue, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{7, 7}, {5, 9.5}, {7, 12}}));
        p.drawPolyline(QPolygonF({{10, 7}, {12, 9.5}, {10, 12}}));
        p.setPen(ink(kGreen, 1.2));
        p.drawLine(QPointF(9.3, 6.8), QPointF(7.8, 12.2));
    };
    return m;
}

} // namespace

// Returns 2 on bad usage, 1 when the folder cannot be made or a name or write fails, and 0 when
// every name is written. It stops at the first failure, and files already written stay.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: DrawHtmlImages <output folder> NAME...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // A missing folder is created together with its parents.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const std::map<QString, Draw> all = pictures();
    for (int i = 2; i < argc; ++i) {
        // Names are matched exactly, case included, against the map keys.
        const QString name = QString::fromLatin1(argv[i]);
        const auto it = all.find(name);
        if (it == all.end()) {
            std::fprintf(stderr, "no drawing for the image %s\n", argv[i]);
            return 1;
        }
        const int size = name.endsWith(QLatin1String("PNG")) ? 32 : 16;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // The image starts transparent, so only the drawn areas are opaque in the PNG.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it ends before save() reads the image.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // At 32 pixels the scale is 2, so a grid point (1.5,1.5) lands at pixel (3,3) and pen
            // widths double.
            p.scale(size / 16.0, size / 16.0);
            it->second(p);
        }
        if (!image.save(out.filePath(name + QStringLiteral(".png")), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
