/*
 * Keeps a notification-area icon in step with the exchange service: a coloured dot on the
 * application icon for the state (stopped, portal down, running), the waiting count in the
 * tooltip, and a menu to show the window or start and stop the exchange. refresh counts the queue
 * through a hook at construction and after each pass. A timer calls check, which times a portal
 * outage and warns once per outage. Warnings are emitted as a signal and, where supported, shown
 * as a tray message.
 */
#include "app/ui/TrayIcon.h"

#include "portal/ExchangeService.h"
#include "widgets/UiResources.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(ExchangeService& service, Hooks hooks, QObject* parent)
    : QObject(parent), m_service(service), m_hooks(std::move(hooks)) {
    connect(&m_service, &ExchangeService::serviceStateChanged, this, &TrayIcon::update);
    connect(&m_service, &ExchangeService::passFinished, this, &TrayIcon::refresh);
    connect(&m_timer, &QTimer::timeout, this, &TrayIcon::check);
    m_timer.start(CheckIntervalMs);
    // Without a tray the timer, the counting and the signals still run; only the icon and the menu
    // are absent, and update skips them.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        ensureUiResources();
        // The menu has no parent, so the destructor deletes it.
        m_menu = new QMenu;
        QAction* show = m_menu->addAction(QStringLiteral("Показати вікно"));
        m_menu->addSeparator();
        m_start = m_menu->addAction(QStringLiteral("Запустити обмін"));
        m_stop = m_menu->addAction(QStringLiteral("Зупинити обмін"));
        connect(show, &QAction::triggered, this, [this] {
            if (m_hooks.showWindow) m_hooks.showWindow();
        });
        connect(m_start, &QAction::triggered, this, [this] {
            if (m_hooks.start) m_hooks.start();
        });
        connect(m_stop, &QAction::triggered, this, [this] {
            if (m_hooks.stop) m_hooks.stop();
        });
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click or double-click shows the window; the context click is left to the menu.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                if (m_hooks.showWindow) m_hooks.showWindow();
        });
    }
    refresh();
    if (m_icon) m_icon->show();
}

TrayIcon::~TrayIcon() {
    delete m_menu;
}

qint64 TrayIcon::now() const {
    // A set m_clock replaces the monotonic clock. The static timer is shared by every instance and
    // starts on the first call.
    if (m_clock) return m_clock();
    static QElapsedTimer monotonic;
    if (!monotonic.isValid()) monotonic.start();
    return monotonic.elapsed();
}

TrayIcon::State TrayIcon::state() const {
    // A stopped service reads as Stopped whatever the portal's state.
    if (!m_service.ServV) return State::Stopped;
    return m_service.portalDown() ? State::PortalDown : State::Running;
}

QString TrayIcon::toolTip() const {
    const QString queue =
        m_waiting < 0 ? QStringLiteral("Черга: ?") : QStringLiteral("Черга: %1").arg(m_waiting);
    switch (state()) {
    case State::Stopped:
        return queue + QStringLiteral("\nСервіс обміну зупинено");
    case State::PortalDown:
        return queue + QStringLiteral("\nПортал недоступний");
    case State::Running:
        break;
    }
    return queue + QStringLiteral("\nСервіс обміну працює");
}

void TrayIcon::refresh() {
    if (m_hooks.count) {
        if (const auto counts = m_hooks.count()) {
            m_waiting = counts->waiting();
            const int refused = counts->refused();
            // Refused messages already there at the first count are not news.
            if (m_refused >= 0 && refused > m_refused)
                notify(QStringLiteral("ZQ Connect: повідомлення відхилено"),
                       QStringLiteral("Відмовлено в доставці: %1 (усього %2). Див. \"Черга повідомлень\".")
                           .arg(refused - m_refused)
                           .arg(refused));
            m_refused = refused;
        } else {
            // A failed count shows "?" and keeps the refused baseline.
            m_waiting = -1;
        }
    }
    check();
}

void TrayIcon::check() {
    if (state() == State::PortalDown) {
        if (m_downSince < 0) m_downSince = now();
        // m_outageNoticed limits the warning to one per outage, sent once it has lasted longer
        // than OutageNoticeMs.
        if (!m_outageNoticed && now() - m_downSince > OutageNoticeMs) {
            m_outageNoticed = true;
            notify(QStringLiteral("ZQ Connect: портал недоступний"),
                   QStringLiteral("Портал трейдера не відповідає понад %1 хв; повідомлення чекають у черзі.")
                       .arg(OutageNoticeMs / 60000));
        }
    } else if (m_service.ServV || m_downSince >= 0) {
        // The portal answers again (or the exchange stopped): a later
        // outage is a new event.
        m_downSince = -1;
        m_outageNoticed = false;
    }
    update();
}

void TrayIcon::notify(const QString& title, const QString& text) {
    emit notified(title, text);
    // The message stays for 15000 ms.
    if (m_icon && QSystemTrayIcon::supportsMessages())
        m_icon->showMessage(title, text, QSystemTrayIcon::Warning, 15000);
}

QIcon TrayIcon::stateIcon(State s) const {
    QIcon base(QStringLiteral(":/icons/app/zqconnect-32.png"));
    QPixmap pixmap = base.pixmap(32, 32);
    // A missing resource gives a dark grey square, so the dot still has a background.
    if (pixmap.isNull()) {
        pixmap = QPixmap(32, 32);
        pixmap.fill(Qt::darkGray);
    }
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor mark = s == State::Running      ? QColor(0x27, 0xae, 0x60)
                        : s == State::PortalDown ? QColor(0xc0, 0x39, 0x2b)
                                                 : QColor(0x95, 0xa5, 0xa6);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(mark);
    // A 13 px dot in the bottom-right corner of the 32 px icon.
    p.drawEllipse(QRectF(18, 18, 13, 13));
    p.end();
    return QIcon(pixmap);
}

void TrayIcon::update() {
    if (m_icon) {
        const State s = state();
        // The last drawn state is cached, so the icon is only repainted when the state changes.
        if (int(s) != m_shownState) {
            m_shownState = int(s);
            m_icon->setIcon(stateIcon(s));
        }
        if (m_icon->toolTip() != toolTip()) m_icon->setToolTip(toolTip());
        m_start->setEnabled(s == State::Stopped);
        m_stop->setEnabled(s != State::Stopped);
    }
    emit changed();
}
