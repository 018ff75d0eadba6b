// Bounded waiting for the threaded tests: every wait ends after a time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace rztest {

// Generous, so slow sanitizer builds pass; a healthy run never gets near it.
constexpr std::chrono::milliseconds kTimeout{10000};

// Polls pred until it holds or the time-out passes; returns its last value.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = kTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts the lines the assertion reporter writes that name a source and a line.
class AssertCapture {
public:
    AssertCapture() { testing::internal::CaptureStderr(); }
    ~AssertCapture() {
        if (!m_done) testing::internal::GetCapturedStderr();
    }
    // Number of reports naming source(line).
    int count(const std::string& source, int line) {
        finish();
        std::string needle = source + "(" + std::to_string(line) + ")";
        int n = 0;
        for (size_t pos = m_text.find(needle); pos != std::string::npos;
             pos = m_text.find(needle, pos + 1))
            ++n;
        return n;
    }
    const std::string& text() {
        finish();
        return m_text;
    }

private:
    void finish() {
        if (!m_done) {
            m_text = testing::internal::GetCapturedStderr();
            m_done = true;
        }
    }
    std::string m_text;
    bool m_done = false;
};

}  // namespace rztest
