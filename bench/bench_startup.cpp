// Start-up of the window program: the time from starting ZQConnect to its
// main window mapped on the X display, against the floor of the same run:
// an empty Qt window of the same size started as its own process, plus an
// embedded attach of the same database by isql-fb (its process start and
// end included). Prints the medians and the ratio of the program's time to
// the floor's sum.
//
// Needs an X display: DISPLAY, else an Xvfb of its own on a free display
// :81 ... :89. The database is an embedded file of the run (schema at the
// current version, one organisation), reached through the user settings of a
// home of the run.

#include "BenchUsage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr int kWidth = 1000; // the main window's first size
constexpr int kHeight = 700;
constexpr int kTimeoutMs = 30000;

const char* const kUsage =
    "bench_startup [RUNS]\n"
    "  Starts ZQConnect (build/bin) RUNS times (default 7) on an X display and measures the time\n"
    "  until its main window is mapped, against an empty Qt window of the same size plus an\n"
    "  embedded attach of the same database with isql-fb, in the same run; prints the medians\n"
    "  and the ratio. Uses DISPLAY, else starts Xvfb on a free display :81 ... :89.\n";

// Watches the display for top-level windows: the first window of at least
// the main window's size that is mapped after `watch()` ends the wait.
class MapWatcher {
public:
    explicit MapWatcher(const QByteArray& display) {
        m_conn = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_conn)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
        m_ok = true;
    }
    ~MapWatcher() {
        if (m_conn) xcb_disconnect(m_conn);
    }
    bool ok() const { return m_ok; }

    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn))
            free(e);
        m_large.clear();
    }

    // Waits until a large window is mapped; false on time-out or when the
    // process ended first.
    bool waitForLargeMap(QProcess& process, const QElapsedTimer& clock) {
        while (clock.elapsed() < kTimeoutMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
                const uint8_t type = e->response_type & 0x7f;
                bool mapped = false;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
                    if (c->width >= kWidth * 8 / 10 && c->height >= kHeight * 8 / 10)
                        m_large.push_back(c->window);
                } else if (type == XCB_CONFIGURE_NOTIFY) {
                    const auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                    if (c->width >= kWidth * 8 / 10 && c->height >= kHeight * 8 / 10 &&
                        std::find(m_large.begin(), m_large.end(), c->window) == m_large.end())
                        m_large.push_back(c->window);
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    mapped = std::find(m_large.begin(), m_large.end(), m->window) != m_large.end();
                }
                free(e);
                if (mapped) return true;
            }
            if (process.state() == QProcess::NotRunning) return false;
            process.waitForFinished(1); // lets the child's output be read, ~1 ms poll
        }
        return false;
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    std::vector<xcb_window_t> m_large;
    bool m_ok = false;
};

// An Xvfb of the benchmark's own when no display is given.
class OwnDisplay {
public:
    ~OwnDisplay() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }
    QByteArray start() {
        for (int n = 81; n <= 89; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                    QStringLiteral("0"), QStringLiteral("1366x768x24"),
                                                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000)) return {};
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                QThread::msleep(20);
            QThread::msleep(200);
            return QByteArray(":") + QByteArray::number(n);
        }
        return {};
    }

private:
    QProcess m_server;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

int runQuiet(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return -1;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (p.exitCode() != 0) std::fprintf(stderr, "%s", p.readAll().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An empty window of the main window's size in a process of its own.
int emptyWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.resize(kWidth, kHeight);
    w.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (benchAnswersHelp(argc, argv, kUsage)) return 0;
    if (argc > 1 && qstrcmp(argv[1], "--empty-window") == 0) return emptyWindow(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;

    const QString binDir =
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
    const QString program = binDir + QStringLiteral("/ZQConnect");
    const QString admin = binDir + QStringLiteral("/zqc-admin");
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (!QFileInfo(program).isExecutable() || !QFileInfo(admin).isExecutable() || isql.isEmpty()) {
        std::fprintf(stderr, "ZQConnect, zqc-admin (build/bin) and isql-fb are needed\n");
        return 1;
    }

    OwnDisplay own;
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) display = own.start();
    if (display.isEmpty()) {
        std::fprintf(stderr, "no X display: set DISPLAY or install Xvfb\n");
        return 1;
    }
    MapWatcher watcher(display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot open the display %s\n", display.constData());
        return 1;
    }

    // The run's home: settings naming the run's database, the data folders.
    QTemporaryDir home;
    const QString db = home.filePath(QStringLiteral("zqconnect.fd2"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));
    env.insert(QStringLiteral("ZQC_PORTAL_PASSWORD"), QStringLiteral("bench-portal-pw"));
    if (runQuiet(admin, {QStringLiteral("create-db"), db}, env) != 0 ||
        runQuiet(admin, {QStringLiteral("update-db"), db}, env) != 0 ||
        runQuiet(admin,
                 {QStringLiteral("add-org"), db, QStringLiteral("--tin"), QStringLiteral("12345678"),
                  QStringLiteral("--name"), QStringLiteral("ТОВ Лавка"), QStringLiteral("--user"),
                  QStringLiteral("bench")},
                 env) != 0) {
        std::fprintf(stderr, "the run's database could not be made\n");
        return 1;
    }
    {
        QDir().mkpath(home.filePath(QStringLiteral("config/Orvexa")));
        QFile conf(home.filePath(QStringLiteral("config/Orvexa/ZQConnect.conf")));
        if (!conf.open(QIODevice::WriteOnly)) return 1;
        conf.write("[General]\nZQConnectFileDB=" + QFile::encodeName(db) + "\n");
    }
    // isql-fb attaches as the program does: the program folder's engine root and lock folder.
    QProcessEnvironment isqlEnv = env;
    const QString root = binDir + QStringLiteral("/local/firebird");
    if (QFileInfo(root).isDir() && !env.contains(QStringLiteral("FIREBIRD"))) {
        isqlEnv.insert(QStringLiteral("FIREBIRD"), root);
        isqlEnv.insert(QStringLiteral("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
    }

    auto timeWindow = [&](const QString& exe, const QStringList& args) -> std::optional<double> {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        watcher.drain();
        QElapsedTimer clock;
        clock.start();
        p.start(exe, args);
        const bool mapped = watcher.waitForLargeMap(p, clock);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
        if (!mapped)
            std::fprintf(stderr, "%s: no window mapped\n%s", qPrintable(exe), p.readAll().constData());
        return mapped ? std::optional<double>(ms) : std::nullopt;
    };
    auto timeAttach = [&]() -> std::optional<double> {
        QElapsedTimer clock;
        clock.start();
        const int rc =
            runQuiet(isql, {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), db},
                     isqlEnv, "quit;\n");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        return rc == 0 ? std::optional<double>(ms) : std::nullopt;
    };

    std::vector<double> window, empty, attach;
    // The first round warms the caches (binaries, fonts, the database) and is not counted.
    for (int round = 0; round <= runs; ++round) {
        const auto e =
            timeWindow(QCoreApplication::applicationFilePath(), {QStringLiteral("--empty-window")});
        const auto a = timeAttach();
        const auto w = timeWindow(program, {});
        if (!e || !a || !w) return 1;
        if (round == 0) continue;
        empty.push_back(*e);
        attach.push_back(*a);
        window.push_back(*w);
        std::printf("run %d: main window %.0f ms, empty window %.0f ms, attach %.0f ms\n", round, *w, *e, *a);
        std::fflush(stdout);
    }
    const double w = median(window), e = median(empty), a = median(attach);
    std::printf(
        "median: main window mapped %.0f ms; floor: empty Qt window %.0f ms + embedded attach %.0f ms "
        "= %.0f ms\n",
        w, e, a, e + a);
    std::printf("ratio main window / (empty window + attach): %.2f\n", w / (e + a));
    return 0;
}
