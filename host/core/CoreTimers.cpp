/*
 * Runs repeating timers on one thread of its own. Calls such as start and stop change a map of due
 * times under the mutex, while the thread sleeps until the earliest of them and then calls the
 * listener for the ids that came due. The lock is released during those calls, so a listener may
 * itself start or stop timers.
 */
#include "CoreTimers.h"

#include <vector>

namespace zelcore {

CoreTimers::CoreTimers() : m_thread([this] { run(); }) {}

// The join waits for a tick in progress, so the object must not be destroyed from inside its own
// listener.
CoreTimers::~CoreTimers() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bStopping = true;
        m_timers.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void CoreTimers::setListener(Tick tick) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_tick = std::move(tick);
}

void CoreTimers::start(uint32_t id, int32_t intervalMs) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::chrono::milliseconds interval(intervalMs < 1 ? 1 : intervalMs);
        m_timers[id] = Timer{interval, Clock::now() + interval};
    }
    // The thread may be sleeping towards a later due time, or without a limit when the map was
    // empty, and has to work out its wait again.
    m_wake.notify_all();
}

bool CoreTimers::stop(uint32_t id) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_timers.erase(id) > 0;
}

bool CoreTimers::isRunning(uint32_t id) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_timers.count(id) > 0;
}

void CoreTimers::stopAll() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_timers.clear();
}

void CoreTimers::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        if (m_timers.empty()) {
            m_wake.wait(lock);
            continue;
        }
        Clock::time_point next = Clock::time_point::max();
        for (const auto& entry : m_timers) next = std::min(next, entry.second.due);
        if (Clock::now() < next) {
            m_wake.wait_until(lock, next);
            continue;
        }
        const Clock::time_point now = Clock::now();
        std::vector<uint32_t> due;
        for (auto& entry : m_timers) {
            // With an interval of 100 and a due time of 1000, a pass at 1250 ticks once and moves
            // the due time to 1300, which keeps the rhythm.
            if (entry.second.due <= now) {
                due.push_back(entry.first);
                // Ticks that were missed are not made up.
                while (entry.second.due <= now) entry.second.due += entry.second.interval;
            }
        }
        // Listener and ids are copied under the lock, so an id stopped after this point can still
        // tick once.
        Tick tick = m_tick;
        lock.unlock();
        if (tick)
            for (uint32_t id : due) tick(id);
        lock.lock();
    }
}

}  // namespace zelcore
