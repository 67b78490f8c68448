#pragma once

#include <QString>
#include <functional>

// Runs one blocking service call (a backup, restore or repair through the
// service manager) on a worker thread while the calling thread keeps its
// event loop running: the output lines reach `onLine` on the calling
// thread, in order, as they arrive, and every other event (painting, input,
// timers) is handled meanwhile. Returns when the call has ended and every
// line has been delivered.
namespace ServiceRunner {

using LineHandler = std::function<void(const QString& line)>;
// The call: passes each output line to the handler it is given (on the
// worker thread); throws FbError on failure.
using Job = std::function<void(const LineHandler& onLine)>;

struct Outcome {
    bool ok = true;
    QString errorText; // the server's text when !ok
};

// Needs a QCoreApplication. Not re-entrant for the same job; `onLine` may
// let other events run but must not start another run on this thread.
Outcome run(const Job& job, const LineHandler& onLine);

// Any other blocking call (an attachment, a detach) the same way, without
// output lines; an FbError it throws comes back as the outcome.
Outcome runQuietly(const std::function<void()>& work);

} // namespace ServiceRunner
