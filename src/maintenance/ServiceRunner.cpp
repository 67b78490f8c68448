#include "maintenance/ServiceRunner.h"

#include "data/fb/FbError.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <thread>

namespace ServiceRunner {
namespace {

// What the worker hands over: lines waiting for the calling thread and the
// end of the call. One "drain" event is queued at a time, so a fast stream
// of lines costs few events.
struct Channel {
    QMutex mutex;
    QStringList lines;
    bool drainQueued = false;
    bool finished = false;
    Outcome outcome;
};

// Lines handed to the caller per drain event: enough to keep up with a
// verbose backup, few enough that the loop gets back to other events fast.
constexpr int kLinesPerDrain = 64;

} // namespace

Outcome run(const Job& job, const LineHandler& onLine) {
    auto channel = std::make_shared<Channel>();
    QEventLoop loop;
    QObject receiver; // lives on the calling thread: queued calls land there

    std::function<void()> drain;
    auto queueDrain = [channel, target = QPointer<QObject>(&receiver), &drain] {
        // with channel->mutex held
        if (channel->drainQueued) return;
        channel->drainQueued = true;
        QMetaObject::invokeMethod(target.data(), [&drain] { drain(); }, Qt::QueuedConnection);
    };
    drain = [&] {
        QStringList batch;
        bool finished = false;
        {
            QMutexLocker lock(&channel->mutex);
            channel->drainQueued = false;
            const qsizetype n = std::min<qsizetype>(channel->lines.size(), kLinesPerDrain);
            batch = channel->lines.mid(0, n);
            channel->lines.remove(0, n);
            if (!channel->lines.isEmpty()) queueDrain();
            finished = channel->finished && channel->lines.isEmpty();
        }
        for (const QString& line : std::as_const(batch))
            if (onLine) onLine(line);
        if (finished) loop.quit();
    };

    std::thread worker([channel, &job, &queueDrain] {
        Outcome outcome;
        try {
            job([&](const QString& line) {
                QMutexLocker lock(&channel->mutex);
                channel->lines << line;
                queueDrain();
            });
        } catch (const FbError& e) {
            outcome.ok = false;
            outcome.errorText = e.text();
        } catch (const std::exception& e) {
            outcome.ok = false;
            outcome.errorText = QString::fromLocal8Bit(e.what());
        }
        QMutexLocker lock(&channel->mutex);
        channel->outcome = outcome;
        channel->finished = true;
        queueDrain();
    });
    loop.exec(QEventLoop::AllEvents);
    worker.join();
    return channel->outcome;
}

Outcome runQuietly(const std::function<void()>& work) {
    return run([&work](const LineHandler&) { work(); }, {});
}

} // namespace ServiceRunner
