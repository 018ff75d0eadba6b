// Helpers of the queue tests: bounded waits and a latch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "queuesettings.h"

namespace zeltest {

// Polls until the condition holds; false after the time-out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Opened once; waits are bounded.
class Latch {
public:
    void open() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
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

inline ktl::script::QueueSettings poolSettings(int minThreads, int maxThreads) {
    return ktl::script::QueueSettings{minThreads, maxThreads, -1, 600000, true, false};
}

}  // namespace zeltest
