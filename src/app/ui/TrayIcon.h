#pragma once

#include "portal/QueueView.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class ExchangeService;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The program in the desktop's notification area while the window runs:
// the program's icon marked with the exchange's state (started, stopped,
// portal out of reach), "Черга: N" as its tooltip, a menu that shows the
// window and starts or stops the exchange, and a desktop notification when
// a message is refused (state 4) and when the portal has been out of reach
// for more than 10 minutes, once per event. Where the desktop has no tray
// the state is still followed (for the same rules) but nothing is shown.
// Only reads: the queue is counted after each pass on the window's own
// connection.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Running, PortalDown };
    static constexpr qint64 OutageNoticeMs = 10 * 60 * 1000;
    static constexpr int CheckIntervalMs = 10000;

    struct Hooks {
        std::function<std::optional<QueueView::Counts>()> count; // empty: could not be counted
        std::function<void()> showWindow;
        std::function<void()> start;
        std::function<void()> stop;
    };
    TrayIcon(ExchangeService& service, Hooks hooks, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Monotonic milliseconds; a test may put in a clock of its own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    State state() const;
    QString toolTip() const;
    // The icon shown, or null where the desktop has no tray.
    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

    // Counts the queue again (after a pass) and looks at the portal.
    void refresh();
    // Looks at the portal's outage (a timer calls it).
    void check();

signals:
    // A desktop notification; emitted whether or not a tray shows it.
    void notified(const QString& title, const QString& text);
    void changed();

private:
    void update();
    void notify(const QString& title, const QString& text);
    qint64 now() const;
    QIcon stateIcon(State state) const;

    ExchangeService& m_service;
    Hooks m_hooks;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    QTimer m_timer;
    std::function<qint64()> m_clock;
    int m_waiting = -1;
    int m_refused = -1;           // last counted; -1 before the first count
    qint64 m_downSince = -1;      // when the portal was first seen out of reach
    bool m_outageNoticed = false; // this outage was told about
    int m_shownState = -1;
};
