// Bounded polling for the tests. The limits are generous, so slow sanitizer builds pass; a
// healthy run never gets near them.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zeltest {

// Polls the condition until it holds or the time-out passes; returns its last value.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return waitUntil(condition, static_cast<int>(timeout.count()));
}

}  // namespace zeltest
