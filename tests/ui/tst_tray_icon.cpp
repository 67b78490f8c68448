// The tray icon's rules with a real exchange service over a real database
// and portal simulator: the state and "Черга: N" it shows, one desktop
// notification per refused batch and per outage of more than 10 minutes;
// and, where the platform has a tray, the icon and its menu.

#include "app/ui/TrayIcon.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "portal/ExchangeRuntime.h"
#include "portalsim/PortalSimulator.h"
#include "support/LoopbackPort.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>

using SettingKeys::Key;

namespace {
struct Rig {
    Rig() : env(FbTestEnv::Server, FbTestEnv::WithSchema) {
        ConnectorFixtures::bringUpToDate(env.db());
        if (!sim.listen()) throw std::runtime_error("simulator cannot listen");
        SettingKeys::add(store, Key::ZQC_SRV_ADR, sim.serviceAddress());
        SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("11111111"));
        SettingKeys::add(store, Key::ZQR_MS_USER, QStringLiteral("u"));
        SettingKeys::add(store, Key::ZQR_MS_USER_PASS, QStringLiteral("p"));
        runtime = std::make_unique<ExchangeRuntime>(
            env.db(), store, [](LogSeverity, const QString&, const LogFields&) {}, [](const QString&) {});
        runtime->portal().setRequestTimeout(3000);
        runtime->service().setClock([this] { return clockMs; });
    }
    // The window's start: the queue as it is then is the baseline.
    void makeTray() {
        TrayIcon::Hooks hooks;
        hooks.count = [this]() -> std::optional<QueueView::Counts> { return QueueView::counts(env.db()); };
        hooks.start = [this] { service().ServisStartClick(); };
        hooks.stop = [this] { service().ServisStopClick(); };
        hooks.showWindow = [this] { ++shown; };
        tray = std::make_unique<TrayIcon>(service(), std::move(hooks));
        tray->setClock([this] { return clockMs; });
    }
    ExchangeService& service() { return runtime->service(); }
    void pass() {
        service().MailTimerTimer();
        service().AppIdle(false, false);
    }
    void insert(int id, int state = 0, int attempts = 0) {
        ConnectorFixtures::QueueRow r;
        r.id = id;
        r.state = state;
        r.attempts = attempts;
        r.data = "<doc/>";
        ConnectorFixtures::insertRow(env.db(), r);
    }

    qint64 clockMs = 1000000;
    int shown = 0;
    FbTestEnv env;
    PortalSimulator sim;
    TSystemDescription store;
    std::unique_ptr<ExchangeRuntime> runtime;
    std::unique_ptr<TrayIcon> tray;
};
} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT

private slots:
    // A refusal already in the queue at the start is not news; one written
    // by a pass is told once, and the next pass without a new one is quiet.
    void refusedMessageNotifiedOnce() {
        Rig rig;
        rig.insert(1, 4, 100);
        rig.insert(2, 0, ExchangeService::AttemptLimit); // its next failure gives it up
        rig.insert(3, 0, 0);
        rig.makeTray();
        QSignalSpy notified(rig.tray.get(), &TrayIcon::notified);
        QCOMPARE(rig.tray->toolTip(), QStringLiteral("Черга: 2\nСервіс обміну зупинено"));
        QCOMPARE(rig.tray->state(), TrayIcon::State::Stopped);
        QCOMPARE(notified.count(), 0);

        rig.sim.setHandler([](const PortalSimRequest& r) {
            return PortalSimulator::soapFault(QStringLiteral("Не прийнято"));
            Q_UNUSED(r);
        });
        QVERIFY(rig.service().ServisStartClick());
        QCOMPARE(rig.tray->state(), TrayIcon::State::Running);
        rig.pass();
        QCOMPARE(notified.count(), 1);
        QVERIFY(
            notified.at(0).at(1).toString().contains(QStringLiteral("Відмовлено в доставці: 1 (усього 2)")));
        // Row 3 failed and waits again; row 2 is refused.
        QCOMPARE(rig.tray->toolTip(), QStringLiteral("Черга: 1\nСервіс обміну працює"));
        rig.pass();
        QCOMPARE(notified.count(), 1);
    }

    // The portal out of reach: the state says so at once; the notification
    // comes once the outage lasts more than 10 minutes, once, and again only
    // after the portal answered in between.
    void outageNotifiedAfterTenMinutes() {
        Rig rig;
        rig.insert(1);
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR,
                         QStringLiteral("http://127.0.0.1:%1/axis/services").arg(closedLoopbackPort()));
        rig.makeTray();
        QSignalSpy notified(rig.tray.get(), &TrayIcon::notified);
        QVERIFY(rig.service().ServisStartClick());
        rig.pass();
        QCOMPARE(rig.tray->state(), TrayIcon::State::PortalDown);
        QCOMPARE(rig.tray->toolTip(), QStringLiteral("Черга: 1\nПортал недоступний"));
        rig.clockMs += TrayIcon::OutageNoticeMs - 1000;
        rig.tray->check();
        QCOMPARE(notified.count(), 0);
        rig.clockMs += 2000;
        rig.tray->check();
        QCOMPARE(notified.count(), 1);
        QVERIFY(notified.at(0).at(0).toString().contains(QStringLiteral("портал недоступний")));
        rig.clockMs += TrayIcon::OutageNoticeMs * 2;
        rig.tray->check();
        QCOMPARE(notified.count(), 1);

        // The portal answers again, then goes away again: a new event.
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR, rig.sim.serviceAddress());
        rig.clockMs += ExchangeService::MaxBackoffMs;
        rig.pass();
        QCOMPARE(rig.tray->state(), TrayIcon::State::Running);
        rig.insert(2);
        SettingKeys::add(rig.store, Key::ZQC_SRV_ADR,
                         QStringLiteral("http://127.0.0.1:%1/axis/services").arg(closedLoopbackPort()));
        rig.pass();
        QCOMPARE(rig.tray->state(), TrayIcon::State::PortalDown);
        rig.clockMs += TrayIcon::OutageNoticeMs + 1000;
        rig.tray->check();
        QCOMPARE(notified.count(), 2);

        rig.service().ServisStopClick();
        QCOMPARE(rig.tray->state(), TrayIcon::State::Stopped);
    }

    // On a real X display with a tray host (Xvfb :60 and trayer, run by
    // this test as a child of its own on the xcb platform when this
    // platform has no tray): the icon is shown with the tooltip, and its
    // menu shows the window, starts and stops the exchange.
    void iconAndMenu() {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            if (qEnvironmentVariableIsSet("ZQ_TRAY_CHILD")) QFAIL("the tray host is gone");
            runOnTrayDisplay();
            return;
        }
        Rig rig;
        rig.insert(1);
        rig.makeTray();
        QSystemTrayIcon* icon = rig.tray->icon();
        QVERIFY(icon);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), QStringLiteral("Черга: 1\nСервіс обміну зупинено"));
        QList<QAction*> actions = rig.tray->menu()->actions();
        QAction* start = nullptr;
        QAction* stop = nullptr;
        for (QAction* a : actions) {
            if (a->text() == QStringLiteral("Запустити обмін")) start = a;
            if (a->text() == QStringLiteral("Зупинити обмін")) stop = a;
            if (a->text() == QStringLiteral("Показати вікно")) a->trigger();
        }
        QCOMPARE(rig.shown, 1);
        QVERIFY(start && stop && start->isEnabled() && !stop->isEnabled());
        start->trigger();
        QVERIFY(rig.service().ServV);
        QVERIFY(!start->isEnabled() && stop->isEnabled());
        stop->trigger();
        QVERIFY(!rig.service().ServV);
    }

private:
    void runOnTrayDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (xvfb.isEmpty() || trayer.isEmpty())
            QSKIP("the platform has no tray, and Xvfb or trayer is missing");
        const QString display = QStringLiteral(":60");
        QProcess server;
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X60"))) {
            server.start(xvfb,
                         {display, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
            QVERIFY(server.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X60")), 10000);
        }
        struct End {
            QProcess& p;
            ~End() {
                if (p.state() == QProcess::NotRunning) return;
                p.terminate();
                if (p.waitForFinished(5000)) return;
                p.kill();
                p.waitForFinished(5000);
            }
        };
        End endServer{server};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        QProcess host;
        host.setProcessEnvironment(env);
        host.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right")});
        QVERIFY(host.waitForStarted(10000));
        End endHost{host};

        // The tray host takes the display's tray selection a moment after
        // its start: the child tries a few times.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ZQ_TRAY_CHILD"), QStringLiteral("1"));
        QString output;
        for (int attempt = 0; attempt < 10; ++attempt) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("iconAndMenu")});
            QVERIFY(child.waitForStarted(10000));
            if (!child.waitForFinished(120000)) {
                child.kill();
                child.waitForFinished(5000);
            }
            output = QString::fromLocal8Bit(child.readAll());
            if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) return;
            if (!output.contains(QStringLiteral("the tray host is gone"))) break;
            QTest::qWait(500);
        }
        QFAIL(qPrintable(QStringLiteral("the tray test on the X display failed:\n") + output));
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_tray_icon.moc"
