/*
 * Drives at most one splash, held in a function-static QPointer, plus a static Armed record for a
 * splash that waits to be shown. ArmSplash fills the record unless a splash already exists.
 * StepSplash counts steps into the record. StepSplash, PollSplash and ReshowSplash call
 * bringArmed, which builds the splash through ShowSplash once its time has come and then copies
 * the counted step and text onto it. HideSplash puts off an armed splash, and FreeSplash clears
 * both the record and the splash.
 */
#include "widgets/Splash.h"

#include "widgets/CircularProgress.h"
#include "widgets/UiResources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>

namespace {
// The QPointer turns null by itself if the splash is deleted elsewhere.
QPointer<TfrmSplash>& splashRef() {
    static QPointer<TfrmSplash> splash;
    return splash;
}

// An armed splash not shown yet: what ShowSplash and the steps would have set.
struct Armed {
    bool on = false;
    bool putOff = false; // hidden before it came: the next step or reshow brings it
    QString version;
    int max = 0;
    int cur = 0;
    QString text;
    int delayMs = 0;
    QElapsedTimer since;
};

Armed& armed() {
    static Armed a;
    return a;
}

// Shows the armed splash when its time has come (or at once when `now`).
bool bringArmed(bool now) {
    Armed& a = armed();
    if (!a.on) return false;
    // With now false, a put-off splash waits for an explicit call, and an armed one waits until
    // delayMs has passed.
    if (!now && (a.putOff || a.since.elapsed() < a.delayMs)) return false;
    a.on = false;
    // ShowSplash resets nCur and the ring to zero, so the counted step is copied afterwards.
    // Example: max 10 and cur 4 give 4×13/10 = 5 in integer division.
    ShowSplash(a.version, a.max);
    TfrmSplash* splash = splashRef();
    splash->nCur = a.cur;
    splash->ProgressFillN->setPosition(a.max > 0 ? a.cur * TfrmSplash::ProgressScale / a.max : 0);
    splash->LabelCur->setText(a.text);
    return true;
}

QLabel* makeLabel(QWidget* parent, const char* name, int pixelSize, bool bold) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}
} // namespace

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    ensureUiResources();
    setObjectName(QStringLiteral("frmSplash"));
    m_background = QPixmap(QStringLiteral(":/images/splash.png"));
    // Without the picture the window is 520×300, and paintEvent fills it with a plain colour
    // instead.
    const QSize size = m_background.isNull() ? QSize(520, 300) : m_background.size();
    setFixedSize(size);

    LabelVer = makeLabel(this, "LabelVer", 13, false);
    LabelVer->setGeometry(32, 122, size.width() - 64, 20);
    LabelCur = makeLabel(this, "LabelCur", 13, false);
    LabelCur->setGeometry(100, size.height() - 58, size.width() - 130, 22);
    LabelUser = makeLabel(this, "LabelUser", 12, false);
    LabelUser->setGeometry(100, size.height() - 34, size.width() - 130, 20);

    ProgressFillN = new CircularProgress(this);
    ProgressFillN->setObjectName(QStringLiteral("ProgressFillN"));
    ProgressFillN->setSegments(ProgressSegments);
    ProgressFillN->setMaximum(ProgressScale);
    ProgressFillN->setGeometry(30, size.height() - 74, 56, 56);

    // Centred on the primary screen; with no screen it stays where it was created.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

void TfrmSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_background.isNull())
        painter.fillRect(rect(), QColor(0x2B, 0x3A, 0x4F));
    else
        painter.drawPixmap(0, 0, m_background);
}

TfrmSplash* currentSplash() {
    return splashRef().data();
}

void ShowSplash(const QString& version, int max, int instance) {
    Q_UNUSED(instance);
    armed().on = false;
    // An existing splash is reused, so calling this again resets its steps instead of adding a
    // second window.
    if (!splashRef()) splashRef() = new TfrmSplash;
    TfrmSplash* splash = splashRef();
    splash->LabelVer->setText(version);
    splash->nCur = 0;
    splash->nMax = max;
    splash->ProgressFillN->setPosition(0);
    splash->show();
    // repaint paints at once, without waiting for the event loop.
    splash->repaint();
}

void ArmSplash(const QString& version, int max, int delayMs) {
    if (splashRef()) {
        ShowSplash(version, max);
        return;
    }
    Armed& a = armed();
    // Re-arming also clears any earlier putOff, step count and text.
    a = Armed{};
    a.on = true;
    a.version = version;
    a.max = max;
    a.delayMs = qMax(0, delayMs);
    a.since.start();
}

void PollSplash() {
    bringArmed(false);
    // Events are processed only while a splash is visible.
    if (TfrmSplash* splash = splashRef(); splash && splash->isVisible()) QCoreApplication::processEvents();
}

void StepSplash(const QString& text) {
    Armed& a = armed();
    if (a.on) {
        // The armed count, like the visible one, never goes above max.
        if (a.cur < a.max) ++a.cur;
        a.text = text;
        // A step shows a hidden splash again: one put off by a question comes now.
        if (bringArmed(a.putOff)) {
            splashRef()->raise();
            QCoreApplication::processEvents();
        }
        return;
    }
    TfrmSplash* splash = splashRef();
    if (!splash) return;
    if (splash->nCur < splash->nMax) ++splash->nCur;
    // No steps announced: the ring stays empty instead of dividing by zero.
    const int position = splash->nMax > 0 ? splash->nCur * TfrmSplash::ProgressScale / splash->nMax : 0;
    splash->ProgressFillN->setPosition(position);
    splash->LabelCur->setText(text);
    if (!splash->isVisible()) splash->show();
    splash->raise();
    QCoreApplication::processEvents();
}

void HideSplash() {
    // Only an armed splash is put off; a visible one is simply hidden below.
    if (armed().on) armed().putOff = true;
    TfrmSplash* splash = splashRef();
    if (!splash) return;
    if (splash->isVisible()) splash->hide();
    QCoreApplication::processEvents();
}

void ReshowSplash() {
    // A splash put off by a question comes now; one merely armed keeps its time.
    bringArmed(armed().putOff);
    TfrmSplash* splash = splashRef();
    if (!splash) return;
    if (!splash->isVisible()) splash->show();
    splash->raise();
    QCoreApplication::processEvents();
}

void FreeSplash() {
    armed() = Armed{};
    // The record is cleared first, so no later step or poll can bring the splash back.
    delete splashRef().data();
    splashRef() = nullptr;
}
