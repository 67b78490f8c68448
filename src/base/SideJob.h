#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// One job at a time on a thread of its own, for work that can go on while
// the caller does something else (the exchange builds a large request body
// while it claims the row in the database). The job must not touch what the
// caller uses meanwhile; wait() is where the caller takes its result.
class SideJob {
public:
    SideJob() = default;
    ~SideJob();
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;

    // Starts `job`; a job still running is waited for first. The thread is
    // made on the first start.
    void start(std::function<void()> job);
    // Until the job started last has finished; rethrows what it threw.
    // At once when none runs.
    void wait();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    std::exception_ptr m_failure;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
