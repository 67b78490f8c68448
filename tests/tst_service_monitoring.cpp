// What an administrator watches of the real headless service (ZQConnect
// --service as a child): the service manager's notifications on a datagram
// socket of the test (READY after the database is open, STATUS after a pass,
// WATCHDOG at the asked rate, nothing without NOTIFY_SOCKET), the journal's
// priority prefixes when standard output is the journal, and the metrics
// scraped over loopback during and after a pass against the portal
// simulator.

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "log/JournalStream.h"
#include "portal/DeliveryAttempts.h"
#include "portalsim/PortalSimulator.h"
#include "service/ServiceMetrics.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ProgramProcess.h"
#include "support/Sanitizer.h"

#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QString kTin = QStringLiteral("40000004");
namespace N = RegistryNames;

void writeRegistry(const ProgramProcess& child, const QString& database, const QString& serviceAddress) {
    Registry reg(child.registryFile());
    RegistrySettings::writeConnectorFileDB(reg, database);
    reg.writeString(N::Root, N::DBUser, QStringLiteral("SYSDBA"));
    reg.writeString(N::Root, N::DBUserPass,
                    QString::fromLatin1(FbTestEnv::sysdbaPassword().toLatin1().toBase64()));
    reg.writeString(N::MainForm, N::ServADR, serviceAddress);
    QVERIFY(reg.sync());
}

// The service manager's end of NOTIFY_SOCKET: an AF_UNIX datagram socket.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd >= 0 && size_t(name.size()) < sizeof(addr.sun_path)) {
            std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        }
    }
    ~NotifySocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    // The clock the datagrams are timed by (taken when drained).
    qint64 now() const { return m_clock.elapsed(); }
    // Takes what has arrived; each datagram with the time it was taken.
    const QList<QPair<qint64, QByteArray>>& drain() {
        char buffer[4096];
        for (int i = 0; i < 10000; ++i) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got < 0) break;
            m_received.append({m_clock.elapsed(), QByteArray(buffer, int(got))});
        }
        return m_received;
    }
    int count(const QByteArray& start) {
        int n = 0;
        for (const auto& [at, d] : drain())
            n += d.startsWith(start) || d.contains("\n" + start) ? 1 : 0;
        return n;
    }
    QByteArray first(const QByteArray& start) {
        for (const auto& [at, d] : drain())
            if (d.startsWith(start) || d.contains("\n" + start)) return d;
        return {};
    }
    QString all() {
        QStringList lines;
        for (const auto& [at, d] : drain())
            lines << QStringLiteral("%1 ms: %2").arg(at).arg(QString::fromUtf8(d));
        return lines.join(QLatin1Char('\n'));
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    QList<QPair<qint64, QByteArray>> m_received;
};

// GET http://127.0.0.1:port/metrics, bounded; "name{labels}" -> value.
QHash<QString, double> scrape(quint16 port, QByteArray* contentType = nullptr) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(15000)) {
        reply->abort();
        delete reply;
        return {};
    }
    QHash<QString, double> values;
    if (contentType) *contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    for (const QByteArray& line : reply->readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype blank = line.lastIndexOf(' ');
        values.insert(QString::fromUtf8(line.left(blank)), line.mid(blank + 1).toDouble());
    }
    delete reply;
    return values;
}

int requestId(const PortalSimRequest& r) {
    static const QRegularExpression digits(QStringLiteral("NCCD_(\\d+)\\.xml"));
    return r.parts.size() > 1
               ? digits.match(QString::fromLatin1(r.parts[1].header("Content-ID"))).captured(1).toInt()
               : -1;
}

QString describe(ProgramProcess& child) {
    return QStringLiteral("--- stdout:\n%1\n--- stderr:\n%2").arg(child.stdoutText(), child.stderrText());
}

// A raw loopback connection of a test, non-blocking; -1 when refused.
int connectRaw(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends `chunk` over and over, up to `total` bytes or until the peer stops
// taking them (closed, or nothing taken for `stallMs`); the test's own
// event loop keeps running meanwhile. Returns the bytes sent.
qint64 sendRepeated(int fd, const QByteArray& chunk, qint64 total, int stallMs = 1500) {
    qint64 sent = 0;
    QElapsedTimer stalled;
    stalled.start();
    QElapsedTimer overall;
    overall.start();
    while (sent < total && overall.elapsed() < 30000) {
        const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            stalled.restart();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break; // closed by the server
        if (stalled.elapsed() > stallMs) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return sent;
}

// What has arrived on `fd` within `ms` (bounded to 1 MB); `closed` when the
// server ended the connection.
QByteArray receiveFor(int fd, int ms, bool* closed = nullptr) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    if (closed) *closed = false;
    char buffer[65536];
    while (t.elapsed() < ms && got.size() < (1 << 20)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (closed) *closed = true;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return got;
}

// Resident memory of process `pid` in kB (VmRSS), -1 when unknown.
qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}
} // namespace

// A file standing in for the journal's stream: the child's standard output
// is appended to it and JOURNAL_STREAM names it, as systemd names its stream.
struct JournalStreamFile {
    QString path;
    explicit JournalStreamFile(const QString& file) : path(file) {
        QFile touch(path);
        if (touch.open(QIODevice::WriteOnly)) touch.close();
    }
    bool attach(ProgramProcess& child) const {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
        child.setEnvironmentValue(
            QStringLiteral("JOURNAL_STREAM"),
            QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
        child.process().setStandardOutputFile(path, QIODevice::Append);
        return true;
    }
    QString text() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
};

class TestServiceMonitoring : public QObject {
    Q_OBJECT

private slots:
    // Two rows are delivered, the portal answers the third with a fault (it
    // waits, charged one attempt), a fourth was refused before the start.
    void notificationsAndMetrics() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Нагляд"),
                                           QStringLiteral("portaluser"), QStringLiteral("Pa55-word!"));
        for (int id = 1; id <= 4; ++id) {
            ConnectorFixtures::QueueRow row;
            row.id = id;
            row.tin = kTin;
            row.data = "<doc/>";
            row.state = id == 4 ? 4 : 0;
            row.attempts = id == 4 ? 100 : 0;
            row.created = QDateTime::currentDateTime().addSecs(-200 + id);
            ConnectorFixtures::insertRow(env.db(), row);
        }
        env.db().close();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());

        PortalSimulator sim;
        QVERIFY(sim.listen());
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        quint16 port = 0;
        QHash<QString, double> duringPass;
        sim.setHandler([&](const PortalSimRequest& r) {
            if (requestId(r) != 3) return PortalSimulator::demoAnswer(r, false);
            // Scraped while the pass waits for this answer.
            PortalSimAnswer a = PortalSimulator::soapFault(QStringLiteral("Документ не прийнято"));
            a.delayMs = 3000;
            QTimer::singleShot(1000, &sim, [&] { duringPass = scrape(port); });
            return a;
        });
        child.setEnvironmentValue(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        child.setEnvironmentValue(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        child.start(
            {QStringLiteral("--service"), QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});

        // READY once the database is open: its status has the queue as counted.
        QTRY_VERIFY2_WITH_TIMEOUT(!notify.first("READY=1").isEmpty(), qPrintable(describe(child)), 30000);
        const QByteArray ready = notify.first("READY=1");
        QVERIFY2(ready.contains("STATUS="), ready.constData());
        QVERIFY2(QString::fromUtf8(ready).contains(
                     QStringLiteral("Очікує 3, доставлено 0, з помилкою 0, відмов 1")),
                 ready.constData());
        QCOMPARE(notify.drain().first().second, ready); // nothing before it
        static const QRegularExpression metricsLine(
            QStringLiteral("Метрики: http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        QTRY_VERIFY_WITH_TIMEOUT(metricsLine.match(child.stdoutText()).hasMatch(), 10000);
        port = quint16(metricsLine.match(child.stdoutText()).captured(1).toUInt());
        QVERIFY(port > 0);

        // Before the first pass: the counts of the start, nothing sent yet.
        QByteArray contentType;
        const auto before = scrape(port, &contentType);
        QVERIFY(contentType.startsWith("text/plain; version=0.0.4"));
        QCOMPARE(before.value(QStringLiteral("zqconnect_queue_messages{state=\"waiting\"}"), -1), 3.0);
        QCOMPARE(before.value(QStringLiteral("zqconnect_passes_total"), -1), 0.0);

        // STATUS after the first pass (it follows the 10 s timer's first tick).
        const QString passStatus = QStringLiteral("останній прохід: надіслано 2, з помилкою 1");
        QTRY_VERIFY2_WITH_TIMEOUT(notify.all().contains(passStatus),
                                  qPrintable(notify.all() + describe(child)), 40000);
        QVERIFY2(
            notify.all().contains(QStringLiteral("STATUS=Очікує 0, доставлено 2, з помилкою 1, відмов 1; ") +
                                  passStatus + QStringLiteral("; портал доступний")),
            qPrintable(notify.all()));

        // The watchdog is fed at least once per asked interval (1 s) from
        // READY on, through the pass.
        qint64 readyAt = -1, lastAt = -1;
        int keepAlives = 0;
        for (const auto& [at, d] : notify.drain()) {
            if (d.startsWith("READY=1")) readyAt = at;
            if (d == "WATCHDOG=1") {
                ++keepAlives;
                lastAt = at;
            }
        }
        QVERIFY(readyAt >= 0 && lastAt > readyAt);
        QVERIFY2(keepAlives >= (lastAt - readyAt) / 1000, qPrintable(notify.all()));
        QVERIFY(keepAlives >= 8);

        // During the pass: two delivered so far, nothing failed yet.
        QVERIFY2(!duringPass.isEmpty(), "no scrape during the pass");
        QCOMPARE(duringPass.value(QStringLiteral("zqconnect_sends_total{outcome=\"delivered\"}"), -1), 2.0);
        QCOMPARE(duringPass.value(QStringLiteral("zqconnect_sends_total{outcome=\"fault_answer\"}"), -1),
                 0.0);

        // After it: the table of the database and the sends.
        const auto after = scrape(port);
        QCOMPARE(after.value(QStringLiteral("zqconnect_passes_total"), -1),
                 1.0); // the next pass is 10 s away
        {
            const QList<QPair<QString, double>> expected{
                {QStringLiteral("zqconnect_queue_messages{state=\"waiting\"}"), 0},
                {QStringLiteral("zqconnect_queue_messages{state=\"delivered\"}"), 2},
                {QStringLiteral("zqconnect_queue_messages{state=\"failed\"}"), 1},
                {QStringLiteral("zqconnect_queue_messages{state=\"refused\"}"), 1},
                {QStringLiteral("zqconnect_queue_counted"), 1},
                {QStringLiteral("zqconnect_sends_total{outcome=\"delivered\"}"), 2},
                {QStringLiteral("zqconnect_sends_total{outcome=\"fault_answer\"}"), 1},
                {QStringLiteral("zqconnect_sends_total{outcome=\"no_answer\"}"), 0},
                {QStringLiteral("zqconnect_attempts_charged_total"), 1},
                {QStringLiteral("zqconnect_refused_total"), 0},
                {QStringLiteral("zqconnect_portal_reachable"), 1},
                {QStringLiteral("zqconnect_backoff_seconds"), 0},
                {QStringLiteral("zqconnect_database_reachable"), 1},
                {QStringLiteral("zqconnect_service_started"), 1},
            };
            for (const auto& [name, value] : expected)
                QVERIFY2(after.value(name, -1) == value, qPrintable(QStringLiteral("%1: %2, expected %3")
                                                                        .arg(name)
                                                                        .arg(after.value(name, -1))
                                                                        .arg(value)));
            // The failed row (state 3) waits since its creation, ~197 s ago.
            QVERIFY(after.value(QStringLiteral("zqconnect_oldest_waiting_age_seconds")) >= 150);
            QVERIFY(after.value(QStringLiteral("zqconnect_pass_duration_seconds")) >= 2.0); // the 3 s answer
            const double lastDelivery =
                after.value(QStringLiteral("zqconnect_last_delivery_timestamp_seconds"));
            QVERIFY(qAbs(lastDelivery - double(QDateTime::currentSecsSinceEpoch())) < 120);
            // The three sends in the histogram: the 3 s answer above 2.5 s,
            // every send within the last bucket, the sum at least that long.
            QCOMPARE(after.value(QStringLiteral("zqconnect_send_duration_seconds_count"), -1), 3.0);
            QCOMPARE(after.value(QStringLiteral("zqconnect_send_duration_seconds_bucket{le=\"+Inf\"}"), -1),
                     3.0);
            QCOMPARE(after.value(QStringLiteral("zqconnect_send_duration_seconds_bucket{le=\"120\"}"), -1),
                     3.0);
            QCOMPARE(after.value(QStringLiteral("zqconnect_send_duration_seconds_bucket{le=\"2.5\"}"), -1),
                     2.0);
            QVERIFY(after.value(QStringLiteral("zqconnect_send_duration_seconds_sum")) >= 2.9);
            const QStringList names = after.keys();
            QCOMPARE(names
                         .filter(QRegularExpression(
                             QStringLiteral("^zqconnect_build_info\\{version=\"[^\"]+\"\\}$")))
                         .size(),
                     qsizetype(1));
            const double started = after.value(QStringLiteral("process_start_time_seconds"), -1);
            QVERIFY2(started <= double(QDateTime::currentSecsSinceEpoch()) + 1 &&
                         started > double(QDateTime::currentSecsSinceEpoch()) - 300,
                     qPrintable(QString::number(started)));
            QVERIFY(after.value(QStringLiteral("process_resident_memory_bytes"), -1) > 1e6);
        }
        // No secret is served.
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QVERIFY(!it.key().contains(QStringLiteral("Pa55")) &&
                    !it.key().contains(QStringLiteral("portaluser")));

        child.signal(SIGTERM);
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(notify.count("STOPPING=1") == 1, qPrintable(notify.all()));
        // Not the journal: no priority prefix anywhere.
        QVERIFY(!child.stdoutText().contains(QStringLiteral("\n<")));
    }

    // The watchdog tells the truth: while one request is stuck (the portal
    // holds its answer for 14 s, far beyond the 1-s interval asked for, and
    // the 10-s timer ticks during the wait) no keep-alive goes; they resume
    // once the pass moves on. A stop during the next request: STOPPING=1 is
    // the last thing the manager hears, though the pass still ends after it.
    void watchdogStopsWhileARequestIsStuck() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringTo1002(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Нагляд"),
                                           QStringLiteral("portaluser"), QStringLiteral("Pa55-word!"));
        ConnectorFixtures::insertWaiting(env.db(), kTin, 3, 200);
        env.db().close();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());
        // Datagrams are timed when taken: take them often.
        QTimer drain;
        connect(&drain, &QTimer::timeout, this, [&notify] { notify.drain(); });
        drain.start(20);

        PortalSimulator sim;
        QVERIFY(sim.listen());
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        qint64 stuckAt = -1, answeredAt = -1;
        sim.setHandler([&](const PortalSimRequest& r) {
            PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
            if (requestId(r) == 1) {
                stuckAt = notify.now();
                a.delayMs = 14000;
                QTimer::singleShot(a.delayMs, &sim, [&] { answeredAt = notify.now(); });
            } else if (requestId(r) == 2) {
                a.delayMs = 3000;
                QTimer::singleShot(500, &sim, [&child] { child.signal(SIGTERM); });
            }
            return a;
        });
        child.setEnvironmentValue(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        child.setEnvironmentValue(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        child.start({QStringLiteral("--service")});
        // The portal simulator answers from this event loop.
        QTRY_VERIFY2_WITH_TIMEOUT(child.process().state() == QProcess::NotRunning,
                                  qPrintable(notify.all() + describe(child)), 90000);
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitCode(), 0);
        notify.drain();
        QVERIFY2(stuckAt > 0 && answeredAt > stuckAt, qPrintable(notify.all() + describe(child)));

        QList<qint64> keepAlives;
        for (const auto& [at, d] : notify.drain())
            if (d == "WATCHDOG=1") keepAlives << at;
        const auto within = [&keepAlives](qint64 from, qint64 to) {
            return std::count_if(keepAlives.begin(), keepAlives.end(),
                                 [&](qint64 at) { return at >= from && at < to; });
        };
        // Fed up to the request, silent from a little past the interval
        // on, fed again once the answer came.
        QVERIFY2(within(stuckAt - 1500, stuckAt + 100) > 0, qPrintable(notify.all()));
        QVERIFY2(within(stuckAt + 2000, answeredAt - 200) == 0, qPrintable(notify.all()));
        QVERIFY2(within(answeredAt, answeredAt + 2000) > 0, qPrintable(notify.all()));

        // Nothing follows STOPPING=1, though row 2 was answered and written after it.
        const auto& received = notify.drain();
        QVERIFY(!received.isEmpty());
        QVERIFY2(received.last().second.startsWith("STOPPING=1"), qPrintable(notify.all()));
        QCOMPARE(notify.count("STOPPING=1"), 1);
        QVERIFY2(child.stdoutText().contains(QStringLiteral("Msg 00000002 Ok")), qPrintable(describe(child)));
    }

    // Standard output is the journal (JOURNAL_STREAM names its file) and the
    // journal's own socket is not there: each entry is one line of the
    // stream with the priority its writer gave and without our stamp. The
    // charged attempt is a warning, the outage a warning, the rest
    // information. Without NOTIFY_SOCKET no notification reaches the
    // manager's socket, even with a watchdog asked for.
    void journalPrioritiesWithoutNotifySocket() {
        if (QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
            QSKIP("a journal runs on this machine: the entries would go to it, not to the stream");
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Журнал"), QStringLiteral("u"),
                                           QStringLiteral("p"));
        ConnectorFixtures::QueueRow row;
        row.id = 1;
        row.tin = kTin;
        row.data = "<doc/>";
        ConnectorFixtures::insertRow(env.db(), row);
        env.db().close();

        QTemporaryDir dir;
        NotifySocket notify(dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.bound());
        const JournalStreamFile stream(dir.filePath(QStringLiteral("stdout")));

        ProgramProcess child;
        // A port nobody listens on: the send gets no answer, nor the probe.
        writeRegistry(child, env.connectionString(), QStringLiteral("http://127.0.0.1:9/axis/services"));
        QVERIFY(stream.attach(child));
        child.setEnvironmentValue(QStringLiteral("NOTIFY_SOCKET"), QString());
        child.setEnvironmentValue(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        child.start({QStringLiteral("--service")});
        auto out = [&] { return stream.text(); };
        QTRY_VERIFY2_WITH_TIMEOUT(out().contains(QStringLiteral("Портал недоступний")),
                                  qPrintable(out() + describe(child)), 60000);
        child.signal(SIGTERM);
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);

        const QStringList lines = out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        static const QRegularExpression entry(QStringLiteral("^(<\\d>)?(.*)$"));
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} "));
        QHash<QString, QString> prefixOf; // first word(s) -> prefix
        for (const QString& line : lines) {
            const auto m = entry.match(line);
            QVERIFY2(!stamp.match(m.captured(2)).hasMatch(), qPrintable(line));
            const QString text = m.captured(2);
            for (const QString& start :
                 {QStringLiteral("Помилка: msg 00000001"), QStringLiteral("Портал недоступний"),
                  QStringLiteral("Сервіс стартовано"), QStringLiteral("OutAllMessages"),
                  QStringLiteral("Сервіс зупинено")})
                if (text.startsWith(start)) prefixOf.insert(start, m.captured(1));
        }
        QCOMPARE(prefixOf.value(QStringLiteral("Помилка: msg 00000001"), QStringLiteral("?")),
                 QStringLiteral("<4>"));
        QCOMPARE(prefixOf.value(QStringLiteral("Портал недоступний"), QStringLiteral("?")),
                 QStringLiteral("<4>"));
        for (const QString& info : {QStringLiteral("Сервіс стартовано"), QStringLiteral("OutAllMessages"),
                                    QStringLiteral("Сервіс зупинено")})
            QCOMPARE(prefixOf.value(info, QStringLiteral("?")), QString());
        QCOMPARE(notify.all(), QString());
    }

    // A portal that forges: a delivered answer carrying a stamped failure
    // line of another message, and a fault carrying a journal emergency
    // priority. Through the real service with standard output as the
    // journal stream, neither makes a line, an entry or a priority of its
    // own in the day log or the stream; the delivery is information, the
    // charged failure a warning, and the failure is kept in the database
    // with the message (the delivery adds nothing there).
    void forgedAnswersMakeNoEntries() {
        if (QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
            QSKIP("a journal runs on this machine: the entries would go to it, not to the stream");
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Підробка"),
                                           QStringLiteral("u"), QStringLiteral("p"));
        ConnectorFixtures::insertWaiting(env.db(), kTin, 2, 100);
        env.db().close();

        PortalSimulator sim;
        QVERIFY(sim.listen());
        sim.setHandler([](const PortalSimRequest& r) {
            if (requestId(r) == 1) {
                PortalSimAnswer a;
                a.contentType = "text/plain; charset=utf-8";
                a.body =
                    QStringLiteral("OK\r\n01/01/2020 00:00:00 Помилка: msg 00000002 Error: FORGED").toUtf8();
                return a;
            }
            return PortalSimulator::soapFault(QStringLiteral("Відмова\n<0>FORGED emergency\r\n<1>alert"));
        });

        QTemporaryDir dir;
        const JournalStreamFile stream(dir.filePath(QStringLiteral("stdout")));
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        QVERIFY(stream.attach(child));
        child.start({QStringLiteral("--service")});
        auto out = [&] { return stream.text(); };
        // (The forged text names message 2 too, inside message 1's line.)
        QTRY_VERIFY2_WITH_TIMEOUT(out().contains(QStringLiteral("\n<4>Помилка: msg 00000002")),
                                  qPrintable(out() + describe(child)), 60000);
        child.signal(SIGTERM);
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);

        // The day log: every line is an entry's stamped first line or an
        // indented continuation; the forged text sits escaped inside its line.
        static const QRegularExpression stamped(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d "));
        const QString day = child.logText();
        const QStringList dayLines = day.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY(!dayLines.isEmpty());
        for (const QString& line : dayLines) {
            QVERIFY2(stamped.match(line).hasMatch() || line.startsWith(QStringLiteral("    ")),
                     qPrintable(line));
            QVERIFY2(!line.startsWith(QStringLiteral("01/01/2020")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')),
                     qPrintable(line));
        }
        QVERIFY2(
            day.contains(QStringLiteral("Msg 00000001 Ok: OK\\r\\n01/01/2020 00:00:00 Помилка: msg 00000002 "
                                        "Error: FORGED")),
            qPrintable(day));
        QVERIFY2(day.contains(QStringLiteral("Error: ")) &&
                     day.contains(QStringLiteral("<0>FORGED emergency")),
                 qPrintable(day));
        for (const QString& line : dayLines)
            QVERIFY2(!line.trimmed().startsWith(QLatin1Char('<')), qPrintable(line));

        // The stream: one line per entry, priorities only from our writers.
        QHash<QString, QString> prefixOf;
        static const QRegularExpression entry(QStringLiteral("^(<\\d>)?(.*)$"));
        for (const QString& line : out().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto m = entry.match(line);
            QVERIFY2(
                QStringList({QString(), QStringLiteral("<3>"), QStringLiteral("<4>"), QStringLiteral("<5>")})
                    .contains(m.captured(1)),
                qPrintable(line));
            QVERIFY2(!m.captured(2).startsWith(QStringLiteral("01/01/2020")), qPrintable(line));
            for (const QString& start :
                 {QStringLiteral("Msg 00000001 Ok"), QStringLiteral("Помилка: msg 00000002")})
                if (m.captured(2).startsWith(start)) prefixOf.insert(start, m.captured(1));
        }
        QCOMPARE(prefixOf.value(QStringLiteral("Msg 00000001 Ok"), QStringLiteral("?")), QString());
        QCOMPARE(prefixOf.value(QStringLiteral("Помилка: msg 00000002"), QStringLiteral("?")),
                 QStringLiteral("<4>"));

        // The failure is data of its message; the delivery wrote no attempt.
        env.db().open();
        QCOMPARE(DeliveryAttempts::ofMessage(env.db(), 1).size(), qsizetype(0));
        const QList<DeliveryAttempts::Attempt> attempts = DeliveryAttempts::ofMessage(env.db(), 2);
        QCOMPARE(attempts.size(), qsizetype(1));
        QCOMPARE(int(attempts[0].outcome), int(DeliveryAttempts::Outcome::Failed));
        QCOMPARE(attempts[0].httpStatus, 500);
        QVERIFY2(attempts[0].text.contains(QStringLiteral("<0>FORGED emergency")),
                 qPrintable(attempts[0].text));
        QVERIFY(qAbs(attempts[0].time.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        QCOMPARE(attempts[0].time.timeSpec(), Qt::UTC);
    }

    // A journal record: the caller's priority, our identifier, the text
    // without a stamp as one MESSAGE (line breaks and all), and the
    // message's fields; a stream line holds the whole entry on one line.
    void journalRecordFields() {
        const QByteArrayList f = JournalStream::fields(
            LogSeverity::Warning, QStringLiteral("Помилка: msg 00000002 Error: a\nb\x1b[31m"),
            LogFields{2, QStringLiteral("12345678"), QStringLiteral("failed")});
        QCOMPARE(
            f, (QByteArrayList{"PRIORITY=4", "SYSLOG_IDENTIFIER=ZQConnect",
                               QStringLiteral("MESSAGE=Помилка: msg 00000002 Error: a\nb\\x1b[31m").toUtf8(),
                               "ZQ_MESSAGE_ID=2", "ZQ_TIN=12345678", "ZQ_OUTCOME=failed"}));
        const QByteArrayList plain =
            JournalStream::fields(LogSeverity::Info, QStringLiteral("Сервіс стартовано"));
        QCOMPARE(plain.size(), 3);
        QCOMPARE(plain.first(), QByteArray("PRIORITY=6"));

        // An instance of the template unit names itself; a name that could
        // shape the record is not taken.
        for (const auto& [given, identifier] :
             {std::pair<QByteArray, QByteArray>{"north-2", "SYSLOG_IDENTIFIER=ZQConnect@north-2"},
              {"a\nPRIORITY=0", "SYSLOG_IDENTIFIER=ZQConnect"},
              {"a=b", "SYSLOG_IDENTIFIER=ZQConnect"}}) {
            qputenv("ZQC_INSTANCE", given);
            const QByteArrayList tagged = JournalStream::fields(LogSeverity::Info, QStringLiteral("x"));
            QCOMPARE(tagged.value(1), identifier);
            QCOMPARE(tagged.contains("ZQ_INSTANCE=" + given), identifier.contains('@'));
        }
        qunsetenv("ZQC_INSTANCE");

        QCOMPARE(JournalStream::streamLine(LogSeverity::Error, QStringLiteral("a\r\n<0>b")),
                 QStringLiteral("<3>a\\n<0>b"));
        QCOMPARE(JournalStream::streamLine(LogSeverity::Info, QStringLiteral("a")), QStringLiteral("a"));
    }

    // The native datagram: plain fields as NAME=value lines, a value with
    // line breaks as its name, its length and its bytes; the socket takes
    // exactly that, and a socket that is not there says so.
    void journalNativeDatagram() {
        const QByteArrayList f{"PRIORITY=4", "MESSAGE=a\nb"};
        const QByteArray expected =
            QByteArray("PRIORITY=4\nMESSAGE\n") + QByteArray("\x03\0\0\0\0\0\0\0", 8) + QByteArray("a\nb\n");
        QCOMPARE(JournalStream::nativeDatagram(f), expected);

        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("journal")));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        QVERIFY(JournalStream::send(f, path.constData()));
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        ::close(fd);
        QCOMPARE(QByteArray(buffer, int(got)), expected);
        QVERIFY(!JournalStream::send(f, QFile::encodeName(dir.filePath(QStringLiteral("none"))).constData()));
    }

    void metricsAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("port alone: loopback") << "9464" << true << "127.0.0.1" << 9464;
        QTest::newRow("address and port") << "127.0.0.1:9464" << true << "127.0.0.1" << 9464;
        QTest::newRow("all interfaces, named") << "0.0.0.0:9100" << true << "0.0.0.0" << 9100;
        QTest::newRow("IPv6 loopback") << "[::1]:9464" << true << "::1" << 9464;
        QTest::newRow("port too large") << "127.0.0.1:70000" << false << "" << 0;
        QTest::newRow("not a port") << "127.0.0.1:http" << false << "" << 0;
        QTest::newRow("host name") << "metrics.example:9464" << false << "" << 0;
        QTest::newRow("empty") << "" << false << "" << 0;
    }
    void metricsAddress() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        QHostAddress address;
        quint16 gotPort = 0;
        QString error;
        QCOMPARE(ServiceMetrics::parseAddress(text, address, gotPort, error), valid);
        if (valid) {
            QCOMPARE(address, QHostAddress(host));
            QCOMPARE(int(gotPort), port);
        } else {
            QVERIFY(error.contains(QStringLiteral("Невірна адреса метрик")));
        }
    }

    // The metrics port is open to every local user: a flood of it (one huge
    // request head, one huge body, pipelined requests whose answers are
    // never read, many idle connections) is cut off at the endpoint's
    // bounds. The service's memory stays where it was, its descriptors
    // bounded, a scrape still gets through, and the queue is delivered.
    void metricsFloodIsBounded() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringTo1002(env.db());
        ConnectorFixtures::addOrganisation(env.db(), kTin, QStringLiteral("ТОВ Потоп"), QStringLiteral("u"),
                                           QStringLiteral("p"));
        ConnectorFixtures::insertWaiting(env.db(), kTin, 3, 100);
        env.db().close();
        PortalSimulator sim;
        QVERIFY(sim.listen());
        ProgramProcess child;
        writeRegistry(child, env.connectionString(), sim.serviceAddress());
        child.start({QStringLiteral("--service"), QStringLiteral("--metrics=127.0.0.1:0")});
        static const QRegularExpression metricsLine(
            QStringLiteral("Метрики: http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        QTRY_VERIFY2_WITH_TIMEOUT(metricsLine.match(child.stdoutText()).hasMatch(),
                                  qPrintable(describe(child)), 30000);
        const quint16 port = quint16(metricsLine.match(child.stdoutText()).captured(1).toUInt());
        const qint64 pid = child.process().processId();
        QVERIFY(!scrape(port).isEmpty());

        // HEAD: the head of a GET, no body; the next answer follows at once.
        {
            const int fd = connectRaw(port);
            QVERIFY(fd >= 0);
            const QByteArray two =
                "HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\nGET /nothing HTTP/1.1\r\nHost: a\r\n\r\n";
            QCOMPARE(::send(fd, two.constData(), size_t(two.size()), MSG_NOSIGNAL), ssize_t(two.size()));
            QByteArray got;
            QElapsedTimer t;
            t.start();
            while (got.count("\r\n\r\n") < 2 && t.elapsed() < 10000)
                got += receiveFor(fd, 100);
            ::close(fd);
            QVERIFY2(got.startsWith("HTTP/1.1 200 OK\r\n"), got.constData());
            const qsizetype headEnd = got.indexOf("\r\n\r\n") + 4;
            QVERIFY2(got.left(headEnd).contains("Content-Length: ") &&
                         !got.left(headEnd).contains("Content-Length: 0"),
                     got.constData());
            QVERIFY2(got.mid(headEnd).startsWith("HTTP/1.1 404 "), got.constData());
        }

        const qint64 rssBefore = residentKb(pid);
        const int descriptorsBefore = openDescriptors(pid);
        QVERIFY(rssBefore > 0);

        // One head of 64 MB: answered 431 and closed long before its end.
        {
            const int fd = connectRaw(port);
            QVERIFY(fd >= 0);
            const qint64 sent =
                sendRepeated(fd, "GET /metrics HTTP/1.1\r\nX-Long: " + QByteArray(64 * 1024, 'a'), 64 << 20);
            bool closed = false;
            const QByteArray got = receiveFor(fd, 3000, &closed);
            ::close(fd);
            QVERIFY2(sent < (64 << 20), qPrintable(QString::number(sent)));
            QVERIFY2(got.startsWith("HTTP/1.1 431 ") || got.isEmpty(), got.left(200).constData());
        }
        // A body of 300 MB declared: 413 before any of it is taken.
        {
            const int fd = connectRaw(port);
            QVERIFY(fd >= 0);
            const QByteArray head = "POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 300000000\r\n\r\n";
            QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
            const qint64 sent = sendRepeated(fd, QByteArray(64 * 1024, 'b'), 64 << 20);
            const QByteArray got = receiveFor(fd, 3000);
            ::close(fd);
            QVERIFY2(sent < (64 << 20), qPrintable(QString::number(sent)));
            QVERIFY2(got.startsWith("HTTP/1.1 413 ") || got.isEmpty(), got.left(200).constData());
        }
        // 100,000 pipelined requests on each of three connections, no answer read.
        QList<int> held;
        QByteArray pipelined;
        for (int i = 0; i < 1000; ++i)
            pipelined += "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
        for (int c = 0; c < 3; ++c) {
            const int fd = connectRaw(port);
            QVERIFY(fd >= 0);
            sendRepeated(fd, pipelined, qint64(pipelined.size()) * 100);
            held << fd;
        }
        // 300 connections that say nothing, kept open.
        for (int c = 0; c < 300; ++c) {
            const int fd = connectRaw(port);
            if (fd >= 0) held << fd;
            if (c % 20 == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QTest::qWait(500);

        // A scrape gets through all of it.
        const auto during = scrape(port);
        QVERIFY2(!during.isEmpty(), "no scrape during the flood");
        const qint64 rssAfter = residentKb(pid);
        const int descriptorsAfter = openDescriptors(pid);
        // The queue is delivered meanwhile (the first pass follows the 10 s tick).
        QTRY_VERIFY2_WITH_TIMEOUT(sim.requests().size() == 3, qPrintable(describe(child)), 60000);
        for (const int fd : std::as_const(held))
            ::close(fd);

        if (kResidentMemoryMeaningful)
            QVERIFY2(rssAfter - rssBefore < 10 * 1024,
                     qPrintable(QStringLiteral("VmRSS %1 kB -> %2 kB").arg(rssBefore).arg(rssAfter)));
        QVERIFY2(
            descriptorsAfter <= descriptorsBefore + ServiceMetrics::kMaxConnections + 2,
            qPrintable(QStringLiteral("descriptors %1 -> %2").arg(descriptorsBefore).arg(descriptorsAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(
            scrape(port).value(QStringLiteral("zqconnect_sends_total{outcome=\"delivered\"}")) == 3.0, 30000);
        child.signal(SIGTERM);
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
    }

    // A wrong --metrics value stops the start before the database is opened.
    void wrongMetricsArgument() {
        for (const QStringList& args : {QStringList{QStringLiteral("--service"), QStringLiteral("--metrics")},
                                        QStringList{QStringLiteral("--service"), QStringLiteral("--metrics"),
                                                    QStringLiteral("127.0.0.1:99999")}}) {
            ProgramProcess child;
            child.start(args);
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitCode(), 2);
            QVERIFY2(child.stderrText().contains(QStringLiteral("--metrics")) ||
                         child.stderrText().contains(QStringLiteral("Невірна адреса метрик")),
                     qPrintable(child.stderrText()));
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceMonitoring)
#include "tst_service_monitoring.moc"
