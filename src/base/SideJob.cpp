/*
 * Runs one job at a time on a single worker thread made by the first start and reused after. start
 * blocks while a job is busy, wait blocks until it ends and rethrows what it threw, and the
 * destructor stops and joins the worker.
 */
#include "base/SideJob.h"

SideJob::~SideJob() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void SideJob::start(std::function<void()> job) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        m_job = std::move(job);
        m_failure = nullptr;
        m_busy = true;
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_changed.notify_all();
}

void SideJob::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    // The failure is cleared as it is thrown, so a second wait returns normally.
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void SideJob::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || (m_busy && m_job); });
        if (m_quit) return;
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_failure = failure;
        m_busy = false;
        m_changed.notify_all();
    }
}
