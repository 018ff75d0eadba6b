// Real repeating timers of the stand-in core. Each tick calls the listener on the timer thread
// (a core thread), never with the timers' lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zelcore {

class CoreTimers {
public:
    using Tick = std::function<void(uint32_t id)>;

    CoreTimers();
    ~CoreTimers();
    CoreTimers(const CoreTimers&) = delete;
    CoreTimers& operator=(const CoreTimers&) = delete;

    void setListener(Tick tick);
    // A repeating timer; an interval below 1 ms counts as 1 ms. Restarting an id replaces it.
    void start(uint32_t id, int32_t intervalMs);
    // False when no timer runs under the id.
    bool stop(uint32_t id);
    bool isRunning(uint32_t id) const;
    void stopAll();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<uint32_t, Timer> m_timers;
    Tick m_tick;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace zelcore
