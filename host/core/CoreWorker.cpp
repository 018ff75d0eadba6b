/*
 * Runs posted work one item at a time on a single thread that sleeps on m_wake while the queue is
 * empty. m_mutex guards the queue and both flags but is released while an item runs, so work may
 * itself post more.
 */
#include "CoreWorker.h"

#include <chrono>

namespace zelcore {

CoreWorker::CoreWorker() : m_thread([this] { run(); }) {}

CoreWorker::~CoreWorker() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CoreWorker::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

bool CoreWorker::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_work.empty() && !m_bBusy; });
}

void CoreWorker::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStopping || !m_work.empty(); });
        // Stopping alone does not end the loop: it drains the queue first.
        if (m_work.empty()) break;
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        m_bBusy = true;
        lock.unlock();
        try {
            work();
        } catch (...) {
            // A follow-up that fails must not end the core's thread.
        }
        // Captured objects die here, unlocked and before the worker counts as idle, as their
        // destructors may post too.
        work = nullptr;
        lock.lock();
        m_bBusy = false;
        if (m_work.empty()) m_idle.notify_all();
    }
}

}  // namespace zelcore
