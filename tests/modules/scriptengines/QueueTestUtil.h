// Helpers of the queue tests: bounded waits and a latch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "WaitUntil.h"
#include "queuesettings.h"

namespace zeltest {

// Opened once; waits are bounded.
class Latch {
public:
    // The flag changes under the mutex, so a waiter between its check and its sleep cannot miss
    // it.
    void open() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
    // Returns at once if already open, and false when the time runs out, so callers have to check
    // the result.
    bool wait(int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Only the thread bounds vary between tests; the other settings stay fixed.
inline ktl::script::QueueSettings poolSettings(int minThreads, int maxThreads) {
    return ktl::script::QueueSettings{minThreads, maxThreads, -1, 600000, true, false};
}

}  // namespace zeltest
