// The main window's status bar (hint line, queue counts, refused badge, the
// server's picture) and the notification area's icon.
#include "app/ui/TZQConnectFormMain.h"

#include "app/ui/TrayIcon.h"
#include "base/HtmlToText.h"
#include "data/fb/FbError.h"
#include "portal/ExchangeRuntime.h"
#include "portal/QueueView.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// The status bar's hint: always one line, cut with an ellipsis where the
// bar is too narrow, so that the permanent panels keep their place.
class StatusHint : public QLabel {
public:
    explicit StatusHint(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("HintPanel"));
        setTextFormat(Qt::PlainText); // the hint's text, references already decoded
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setWordWrap(false);
    }
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                              foregroundRole());
    }
};
} // namespace

void TZQConnectFormMain::buildStatusBar() {
    QStatusBar* bar = statusBar();
    m_serverPicture = new QLabel(bar);
    // Its picture comes with the server information at the first show: the
    // first look-up in the icon theme reads the theme's indexes, which the
    // window does not need to appear. The place is kept meanwhile.
    m_serverPicture->setMinimumSize(ServerPictureSize, ServerPictureSize);
    m_hintPanel = new StatusHint(bar);
    statusBar()->addWidget(m_hintPanel, 1);
    m_queueStatus = new QLabel(bar);
    m_queueStatus->setObjectName(QStringLiteral("QueueStatus"));
    // its colours come from the style sheet: light text on a light badge
    m_refusedBadge = new QLabel(bar);
    m_refusedBadge->setObjectName(QStringLiteral("RefusedBadge"));
    m_refusedBadge->setVisible(false);
    m_refusedBadge->setCursor(Qt::PointingHandCursor);
    m_refusedBadge->installEventFilter(this);
    statusBar()->addPermanentWidget(m_refusedBadge);
    statusBar()->addPermanentWidget(m_queueStatus);
    m_queueTimer = new QTimer(this);
    m_queueTimer->setInterval(QueueRefreshMs);
    connect(m_queueTimer, &QTimer::timeout, this, [this] {
        // a pass refreshes at its end; a hidden window needs no counts
        if (!isVisible() || isMinimized() || m_exchange->service().isMailAuto || m_ctl->isCritical) return;
        refreshQueueStatus();
    });
    statusBar()->addPermanentWidget(m_serverPicture);
}

// The notification area's icon, where the desktop has one; elsewhere nothing changes.
void TZQConnectFormMain::installTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    TrayIcon::Hooks hooks;
    hooks.count = [this]() -> std::optional<QueueView::Counts> {
        if (!m_dm.CDatabase.connected()) return std::nullopt;
        try {
            return QueueView::stateCounts(m_dm.CDatabase); // the tray shows no age
        } catch (const FbError&) {
            return std::nullopt;
        }
    };
    hooks.showWindow = [this] {
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
    };
    hooks.start = [this] { ServisStartClick(); };
    hooks.stop = [this] { ServisStopClick(); };
    new TrayIcon(m_exchange->service(), std::move(hooks), this);
}

void TZQConnectFormMain::refreshQueueStatus() {
    if (!m_queueStatus || !m_dm.CDatabase.connected()) return;
    try {
        const QueueView::Counts counts = QueueView::stateCounts(m_dm.CDatabase);
        m_queueStatus->setText(QStringLiteral("Черга: %1").arg(counts.waiting()));
        m_queueStatus->setToolTip(QStringLiteral("Повідомлень, що чекають відправлення"));
        const int refused = counts.refused();
        m_refusedBadge->setText(QStringLiteral("Відмова: %1").arg(refused));
        m_refusedBadge->setToolTip(
            QStringLiteral("Повідомлень, у доставці яких відмовлено: %1 (див. \"Черга повідомлень\")")
                .arg(refused));
        m_refusedBadge->setVisible(refused > 0);
    } catch (const FbError&) {
        m_queueStatus->setText(QStringLiteral("Черга: ?"));
        m_refusedBadge->setVisible(false);
    }
}

void TZQConnectFormMain::showCloseRefusal() {
    const QString reason = m_ctl->closeRefusedReason();
    if (!reason.isEmpty()) statusBar()->showMessage(reason, CloseRefusalShownMs);
}

void TZQConnectFormMain::ShowHint(const QString& html) {
    QString text = html;
    text.replace(QStringLiteral("<br>"), QStringLiteral(", "), Qt::CaseInsensitive);
    // The bar keeps one line: what the tag rule turns into line breaks
    // (a rule under a heading) is joined as well.
    text = HtmlToText(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(", "));
    text.replace(QLatin1Char('\n'), QStringLiteral(", "));
    text.replace(QLatin1Char('\r'), QStringLiteral(", "));
    m_hintPanel->setText(text);
}
