// Speed and memory of the exchange pass, on an embedded connector database
// with the portal simulator in this process answering over loopback.
//
//   bench_exchange [--quick] [--part=N] [--size=KB] [--reps=R] [--side=S]
//
// 1. A pass over N waiting 4 KB messages against a floor measured in the
//    same run on the same database: N plain HTTP POSTs of the same requests
//    (bodies made beforehand, with the headers and client name the portal's
//    protocol asks for) through the same HTTP client stack
//    (PortalHttp: libcurl waited on in a local event loop) plus N
//    single-row UPDATE-and-commit statements (prepared once, each in its own
//    transaction). The pass claims each row (a locking select in its own
//    transaction) on top of that.                              goal <= 1.1x
//    A third side, the floor with the same claim of each row, shows what
//    the claim alone costs and how the rest of the pass compares; a fourth
//    also reads each message from the database and makes its request body
//    in the loop, the work no delivery can leave out.
//    Then the same with 100 KB messages (N / 4 of them), against its own
//    floor.
// 2. The same pass with 100,000 delivered rows of history against a
//    database without them.                                    goal <= 1.1x
// Measurements 1 and 2 run R rounds (default 5, quick 3) after a warm-up,
// alternating which side goes first; each side starts from freshly queued
// rows with the garbage of earlier rounds collected. The median ratio is
// the result; the spread of the rounds is printed beside it.
// 3. Peak memory of a pass over 20,000 messages of 100 KB.     goal <= 150 MB
// 4. The longest stall of the event loop while the portal takes 2 s to
//    answer.                                                   goal <= 50 ms

#include "BenchUsage.h"
#include "config/DeploymentSettings.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/ConnectorSchema.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/ExchangeRuntime.h"
#include "portal/MultipartRelated.h"
#include "portal/PortalClient.h"
#include "portal/PortalHttp.h"
#include "portal/SoapEnvelope.h"
#include "portalsim/PortalSimulator.h"
#include "support/FbTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

using SettingKeys::Key;

namespace {
void out(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray messageData(int size, int seed) {
    QByteArray data =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><DOC N=\"" + QByteArray::number(seed) + "\">";
    // Mixed ASCII and Cyrillic (windows-1251 bytes above 0x7F), as declarations hold.
    static const QByteArray line =
        "<ROW A=\"12345\">\xCC\xE8\xF2\xED\xE0 \xE4\xE5\xEA\xEB\xE0\xF0\xE0\xF6\xB3\xFF "
        "goods 0042.00</ROW>\r\n";
    while (data.size() + line.size() + 6 < size)
        data += line;
    data += "</DOC>";
    return data;
}

// kB from /proc/self/status ("VmHWM" peak, "VmRSS" now).
long procStatusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}
// CPU time of every thread of the process (the database engine and the
// portal simulator run in it too): the work of a side without its waits for
// the disk, steadier than the wall clock on a shared machine.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void resetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

class Bench {
public:
    explicit Bench(const QString& file) {
        m_db.setDatabaseName(file);
        m_db.setParams(FbTestEnv::sysdbaParams());
        m_db.create();
        ConnectorSchema::createConnectorDatabase(m_db);
        m_sim.listen();
        // The simulator records every request; a benchmark keeps none.
        QObject::connect(&m_sim, &PortalSimulator::requestReceived, &m_sim,
                         [this] { m_sim.clearRequests(); });
        m_sim.setHandler([](const PortalSimRequest& r) { return PortalSimulator::demoAnswer(r, false); });
        SettingKeys::add(m_store, Key::ZQC_SRV_ADR, m_sim.serviceAddress());
        SettingKeys::add(m_store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
        SettingKeys::add(m_store, Key::ZQR_MS_USER, QStringLiteral("bench"));
        SettingKeys::add(m_store, Key::ZQR_MS_USER_PASS, QStringLiteral("bench-pass"));
        m_runtime = std::make_unique<ExchangeRuntime>(
            m_db, m_store, [](LogSeverity, const QString&, const LogFields&) {}, [](const QString&) {});
        m_runtime->service().ServisStartClick();
    }
    ~Bench() {
        m_runtime.reset();
        try {
            m_db.drop();
        } catch (const FbError&) {
        }
    }

    PortalSimulator& sim() { return m_sim; }
    FbDatabase& db() { return m_db; }

    // Inserts `count` rows in one transaction; state 0 waiting, 1 delivered.
    void insert(int count, int size, int state) {
        FbTransaction tr(m_db, FbTransaction::ReadWrite);
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_PR_1, MO_PR_2, MO_DATA, MO_RESULT, "
                                 "DATE_OUT) VALUES (?, 0, 1, ?, ?, ?)"));
        for (int i = 0; i < count; ++i) {
            q.bind(0, state);
            q.bindBlob(1, messageData(size, i));
            q.bind(2, state == 1 ? QVariant(QByteArray("<answer>ok</answer>\r\n")) : QVariant());
            q.bind(3, state == 1 ? QVariant(QDateTime::currentDateTime()) : QVariant());
            q.execute();
            if (i % 2000 == 1999) tr.commitRetaining();
        }
        tr.commit();
    }
    void deleteWaiting() {
        FbTransaction tr(m_db, FbTransaction::ReadWrite);
        tr.start();
        FbQuery q(tr);
        q.exec(QStringLiteral("DELETE FROM ZQC_IO_OUT WHERE MO_OUT_STAT <> 1"));
        tr.commit();
    }
    // Deletes every row above `keepUpTo` (the history stays).
    void deleteAll(int keepUpTo = 0) {
        FbTransaction tr(m_db, FbTransaction::ReadWrite);
        tr.start();
        FbQuery q(tr);
        q.exec(QStringLiteral("DELETE FROM ZQC_IO_OUT WHERE MO_ID > ?"), {keepUpTo});
        tr.commit();
        // Let the garbage collector see the deleted versions.
        tr.start();
        q.exec(QStringLiteral("SELECT COUNT(*) FROM ZQC_IO_OUT"));
        tr.commit();
        tr.start();
        q.exec(QStringLiteral("SELECT COUNT(*) FROM ZQC_IO_OUT WHERE MO_OUT_STAT = 0"));
        tr.commit();
    }
    int countState(int state) {
        FbTransaction tr(m_db, FbTransaction::ReadOnly);
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("SELECT COUNT(*) CN FROM ZQC_IO_OUT WHERE MO_OUT_STAT = ?"));
        q.bind(0, state);
        q.open();
        const int n = q.next() ? q.asInt(QStringLiteral("CN")) : -1;
        q.close();
        tr.commit();
        return n;
    }

    // One pass as the idle handler runs it; milliseconds.
    double pass() {
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        m_runtime->service().MailTimerTimer();
        m_runtime->service().AppIdle(false, false);
        m_lastCpuMs = cpuMs() - cpu0;
        return t.nsecsElapsed() / 1e6;
    }

    // The floor of a pass over the waiting rows: the request bodies are
    // made beforehand; the POSTs go through the same client stack, and each
    // row gets one UPDATE committed on its own.
    // With `claim`, each row is first claimed the way the pass claims it (a
    // locking select and a second read in a read-committed, no-wait
    // transaction that then takes the UPDATE): what the claim alone costs.
    // With `readAndEncode` (and the claim), each message is read from the
    // database and its body made in the loop instead of beforehand.
    double floor(int count, int size, bool claim = false, bool readAndEncode = false) {
        // Each body has a boundary of its own, named in its Content-Type: a
        // body sent with another body's type is refused by the portal before
        // it is read, which makes a floor too cheap.
        QList<QByteArray> bodies;
        QList<QList<QByteArray>> headers;
        const DeploymentSettings& dep = DeploymentSettings::current();
        const QString envelope = SoapEnvelope::credentialsOnly(
            dep.portalNamespace(), PortalCredentials{QStringLiteral("12345678"), QStringLiteral("bench"),
                                                     QStringLiteral("bench-pass")});
        for (int i = 0; i < count && !readAndEncode; ++i) {
            const auto m =
                MultipartRelated::build(envelope, dep.portalRootContentId(), i + 1, messageData(size, i));
            bodies << m.body;
            // The headers the portal's protocol asks of every request.
            headers << PortalClient::soapHeaders(m.contentType);
        }
        PortalHttp http;
        FbTransaction tr(m_db, FbTransaction::ReadWrite);
        if (claim) {
            tr.setReadCommitted(true);
            tr.setLockWait(0);
        }
        FbQuery q(tr);
        FbQuery lock(tr);
        FbQuery check(tr);
        FbQuery read(tr);
        q.prepare(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 1, DATE_OUT = \"Now\", MO_RESULT = ? "
                                 "WHERE MO_ID = ?"));
        lock.prepare(
            QStringLiteral("Select MO_ID From ZQC_IO_OUT Where MO_ID = ? and MO_OUT_STAT = 0 With Lock"));
        check.prepare(QStringLiteral("Select MO_OUT_STAT, MO_PR_1 From ZQC_IO_OUT Where MO_ID = ?"));
        read.prepare(QStringLiteral("Select MO_DATA From ZQC_IO_OUT Where MO_ID = ?"));
        tr.commit();
        const QUrl url(m_sim.serviceAddress() + QStringLiteral("/SubmitMessage"));
        int refused = 0;
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        PortalHttp::Request request;
        request.url = url;
        request.userAgent = PortalClient::userAgent();
        for (int i = 0; i < count; ++i) {
            if (!readAndEncode) {
                request.headers = headers[i];
                request.body = bodies[i];
            }
            if (claim || readAndEncode) {
                tr.start();
                lock.bind(0, m_firstFloorId + i);
                check.bind(0, m_firstFloorId + i);
                if (!lock.fetchSingle() || !check.fetchSingle()) out(QStringLiteral("floor claim failed"));
            }
            if (readAndEncode) {
                read.bind(0, m_firstFloorId + i);
                if (!read.fetchSingle()) out(QStringLiteral("floor read failed"));
                const auto m =
                    MultipartRelated::build(envelope, dep.portalRootContentId(), m_firstFloorId + i,
                                            read.blob(QStringLiteral("MO_DATA")));
                request.headers = PortalClient::soapHeaders(m.contentType);
                request.body = m.body;
            }
            PortalHttp::Response reply;
            PortalHttp::Failure failure;
            if (!http.post(request, reply, failure))
                out(QStringLiteral("floor request failed: ") + failure.text);
            else if (reply.status != 200)
                ++refused;
            if (!tr.active()) tr.start();
            q.bind(0, reply.body);
            q.bind(1, m_firstFloorId + i);
            q.execute();
            tr.commit();
        }
        m_lastCpuMs = cpuMs() - cpu0;
        const double ms = t.nsecsElapsed() / 1e6;
        if (refused > 0) out(QStringLiteral("warning: the portal refused %1 floor requests").arg(refused));
        return ms;
    }
    void setFirstFloorId(int id) { m_firstFloorId = id; }
    // CPU time of the last pass or floor.
    double lastCpuMs() const { return m_lastCpuMs; }
    int maxId() {
        FbTransaction tr(m_db, FbTransaction::ReadOnly);
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("SELECT MAX(MO_ID) MX FROM ZQC_IO_OUT"));
        q.open();
        const int n = q.next() ? q.asInt(QStringLiteral("MX")) : 0;
        q.close();
        tr.commit();
        return n;
    }

private:
    FbDatabase m_db;
    PortalSimulator m_sim;
    TSystemDescription m_store;
    std::unique_ptr<ExchangeRuntime> m_runtime;
    int m_firstFloorId = 1;
    double m_lastCpuMs = 0;
};

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Median times of both sides and the median of the per-round ratios, with
// the lowest and highest ratio of the rounds.
QString ratioLine(const QString& what, const QList<double>& values, const QList<double>& floors,
                  double goal) {
    QList<double> ratios;
    for (qsizetype i = 0; i < values.size(); ++i)
        ratios << values[i] / floors[i];
    const double ratio = median(ratios);
    return QStringLiteral("%1: %2 ms vs %3 ms -> %4x (goal <= %5x) %6   [%7 rounds, ratios %8..%9]")
        .arg(what)
        .arg(median(values), 0, 'f', 0)
        .arg(median(floors), 0, 'f', 0)
        .arg(ratio, 0, 'f', 3)
        .arg(goal)
        .arg(ratio <= goal ? QStringLiteral("OK") : QStringLiteral("OVER"))
        .arg(ratios.size())
        .arg(*std::min_element(ratios.begin(), ratios.end()), 0, 'f', 3)
        .arg(*std::max_element(ratios.begin(), ratios.end()), 0, 'f', 3);
}
QString cpuLine(const QList<double>& values, const QList<double>& floors) {
    QList<double> ratios;
    for (qsizetype i = 0; i < values.size(); ++i)
        ratios << values[i] / floors[i];
    return QStringLiteral("    CPU time: %1 ms vs %2 ms -> %3x")
        .arg(median(values), 0, 'f', 0)
        .arg(median(floors), 0, 'f', 0)
        .arg(median(ratios), 0, 'f', 3);
}
} // namespace

namespace {
const char* const kUsage =
    "Usage: bench_exchange [--quick] [--part=N] [--size=KB] [--reps=R] [--side=pass|floor|claim|read]\n"
    "  The exchange pass against a floor measured in the same run (embedded database,\n"
    "  portal simulator on loopback). --part: 1 speed and history, 2 history, 3 memory,\n"
    "  4 stall; --size: message size in KB of parts 1 and 2 (default 4); --reps: rounds\n"
    "  (default 5, --quick 3); --quick: fewer and smaller messages; --side: only that side\n"
    "  (the pass, the floor, the floor with the claim, or with the claim, the read and the\n"
    "  encoding of each message) round after round, for a profiler.\n";
} // namespace

int main(int argc, char** argv) {
    if (benchAnswersHelp(argc, argv, kUsage)) return 0;
    QCoreApplication app(argc, argv);
    FbEngineConfig::prepareLocalRoot(QCoreApplication::applicationDirPath());
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // --part=N runs only measurement N (1: speed and history, 2: history, 3:
    // memory, 4: stall); --size=KB sets the message size of measurements 1
    // and 2 (default 4); --reps=R the rounds of measurements 1 and 2.
    QString part;
    QString side;
    int sizeKb = 4;
    int reps = quick ? 3 : 5;
    for (const QString& a : app.arguments()) {
        if (a.startsWith(QLatin1String("--reps="))) reps = qMax(1, a.mid(7).toInt());
        if (a.startsWith(QLatin1String("--part="))) part = a.mid(7);
        if (a.startsWith(QLatin1String("--size="))) sizeKb = qMax(1, a.mid(7).toInt());
        if (a.startsWith(QLatin1String("--side="))) side = a.mid(7);
    }
    const int size = sizeKb * 1024;
    const auto wanted = [&part](const char* n) { return part.isEmpty() || part == QLatin1String(n); };
    const int n = quick ? 300 : 2000;
    const int history = quick ? 10000 : 100000;
    const int bigCount = quick ? 1000 : 20000;
    QTemporaryDir dir;
    try {
        // One side alone, round after round, for a profiler to look at.
        if (!side.isEmpty()) {
            Bench b(dir.filePath(QStringLiteral("side.fdb")));
            for (int round = 0; round < reps; ++round) {
                b.deleteAll();
                b.insert(n, size, 0);
                b.setFirstFloorId(b.maxId() - n + 1);
                const double ms =
                    side == QLatin1String("pass")
                        ? b.pass()
                        : b.floor(n, size, side != QLatin1String("floor"), side == QLatin1String("read"));
                out(QStringLiteral("%1: %2 ms, CPU %3 ms")
                        .arg(side)
                        .arg(ms, 0, 'f', 0)
                        .arg(b.lastCpuMs(), 0, 'f', 0));
            }
            return 0;
        }
        // 1. Pass versus floor, at the chosen size and at 100 KB.
        if (wanted("1")) {
            for (const auto& [count, kb] : {std::pair{n, sizeKb}, std::pair{qMax(1, n / 4), 100}}) {
                Bench b(dir.filePath(QStringLiteral("speed-%1.fdb").arg(kb)));
                const int bytes = kb * 1024;
                b.insert(count, bytes, 0); // warm-up rows, delivered by a first pass
                b.pass();
                b.deleteAll();
                b.insert(count, bytes, 0);
                b.setFirstFloorId(b.maxId() - count + 1);
                b.floor(count, bytes); // warm-up of the floor's own client
                QList<double> passes, floors, claimFloors, readFloors, passCpu, floorCpu, claimCpu, readCpu;
                for (int round = 0; round < reps; ++round) {
                    // The four sides take turns at going first.
                    for (int k = 0; k < 4; ++k) {
                        const int turn = (k + round) % 4;
                        b.deleteAll();
                        b.insert(count, bytes, 0);
                        if (turn == 0) {
                            passes << b.pass();
                            passCpu << b.lastCpuMs();
                            if (b.countState(1) != count)
                                out(QStringLiteral("warning: not every row was delivered"));
                        } else {
                            b.setFirstFloorId(b.maxId() - count + 1);
                            QList<double>& wall = turn == 1 ? floors : turn == 2 ? claimFloors : readFloors;
                            QList<double>& cpu = turn == 1 ? floorCpu : turn == 2 ? claimCpu : readCpu;
                            wall << b.floor(count, bytes, turn >= 2, turn == 3);
                            cpu << b.lastCpuMs();
                        }
                    }
                }
                out(ratioLine(QStringLiteral("pass over %1 x %2 KB messages vs floor").arg(count).arg(kb),
                              passes, floors, 1.1));
                out(cpuLine(passCpu, floorCpu));
                // Where the time goes: the claim on its own, and the rest of
                // the pass against the floor that claims too.
                out(QStringLiteral(
                        "    the claim alone: floor with the claim %1 ms vs floor -> %2x (CPU %3x); "
                        "pass vs floor with the claim -> %4x (CPU %5x)")
                        .arg(median(claimFloors), 0, 'f', 0)
                        .arg(median(claimFloors) / median(floors), 0, 'f', 3)
                        .arg(median(claimCpu) / median(floorCpu), 0, 'f', 3)
                        .arg(median(passes) / median(claimFloors), 0, 'f', 3)
                        .arg(median(passCpu) / median(claimCpu), 0, 'f', 3));
                out(QStringLiteral(
                        "    pass vs floor with the claim that also reads and encodes each message: "
                        "%1 ms -> %2x (CPU %3x)")
                        .arg(median(readFloors), 0, 'f', 0)
                        .arg(median(passes) / median(readFloors), 0, 'f', 3)
                        .arg(median(passCpu) / median(readCpu), 0, 'f', 3));
            }
        }
        // 2. The same pass with delivered history in the table, against a
        // database without it.
        if (wanted("1") || wanted("2")) {
            Bench plain(dir.filePath(QStringLiteral("plain.fdb")));
            Bench withHistory(dir.filePath(QStringLiteral("history.fdb")));
            withHistory.insert(history, 512, 1);
            const int lastHistoryId = withHistory.maxId();
            for (Bench* b : {&plain, &withHistory}) { // warm-up
                b->insert(n, size, 0);
                b->pass();
            }
            QList<double> historyMs, noHistoryMs, historyCpu, noHistoryCpu;
            for (int round = 0; round < reps; ++round) {
                for (int side = 0; side < 2; ++side) {
                    const bool historySide = (side == 0) == (round % 2 == 0);
                    Bench& b = historySide ? withHistory : plain;
                    b.deleteAll(historySide ? lastHistoryId : 0);
                    b.insert(n, size, 0);
                    (historySide ? historyMs : noHistoryMs) << b.pass();
                    (historySide ? historyCpu : noHistoryCpu) << b.lastCpuMs();
                }
            }
            out(ratioLine(QStringLiteral("pass with %1 delivered rows vs none").arg(history), historyMs,
                          noHistoryMs, 1.1));
            out(cpuLine(historyCpu, noHistoryCpu));
        }
        // 3. Peak memory of a pass over large messages.
        if (wanted("3")) {
            Bench b(dir.filePath(QStringLiteral("memory.fdb")));
            b.insert(bigCount, 100 * 1024, 0);
            const long before = procStatusKb("VmRSS:");
            resetPeakMemory();
            const double ms = b.pass();
            const long peak = procStatusKb("VmHWM:");
            out(QStringLiteral(
                    "pass over %1 x 100 KB messages: %2 s, resident before %3 MB, peak during pass %4 MB "
                    "(goal <= 150 MB) %5")
                    .arg(bigCount)
                    .arg(ms / 1000, 0, 'f', 1)
                    .arg(before / 1024)
                    .arg(peak / 1024)
                    .arg(peak / 1024 <= 150 ? QStringLiteral("OK") : QStringLiteral("OVER")));
        }
        // 4. The event loop while the portal takes 2 s to answer.
        if (wanted("4")) {
            Bench b(dir.filePath(QStringLiteral("stall.fdb")));
            b.sim().setHandler([](const PortalSimRequest& r) {
                PortalSimAnswer a = PortalSimulator::demoAnswer(r, false);
                a.delayMs = 2000;
                return a;
            });
            // Steady state: a service that has run passes before.
            b.insert(3, 4096, 0);
            b.pass();
            b.insert(3, 4096, 0);
            QElapsedTimer clock;
            qint64 last = -1, longest = 0;
            QTimer ticker;
            ticker.setTimerType(Qt::PreciseTimer);
            ticker.setInterval(1);
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                const qint64 now = clock.nsecsElapsed();
                if (last >= 0) longest = qMax(longest, now - last);
                last = now;
            });
            clock.start();
            ticker.start();
            const double ms = b.pass();
            ticker.stop();
            out(QStringLiteral(
                    "pass of 3 messages, portal answering after 2 s: %1 s, longest event-loop stall "
                    "%2 ms (goal <= 50 ms) %3")
                    .arg(ms / 1000, 0, 'f', 1)
                    .arg(longest / 1e6, 0, 'f', 1)
                    .arg(longest / 1e6 <= 50 ? QStringLiteral("OK") : QStringLiteral("OVER")));
        }
    } catch (const FbError& e) {
        out(QStringLiteral("database error: ") + e.text());
        return 1;
    }
    return 0;
}
