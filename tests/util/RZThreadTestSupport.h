// Bounded waiting for the threaded tests: every wait ends after a time-out.
#pragma once

#include "CaptureSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include "WaitUntil.h"

namespace rztest {

// Generous, so slow sanitizer builds pass; a healthy run never gets near it.
constexpr std::chrono::milliseconds kTimeout{10000};

using zeltest::waitUntil;

// What reached the log while it lives (nothing goes to the system's event log meanwhile).
class LogCapture {
public:
    // Assertion reports naming source and line.
    int assertions(const std::string& source, int line) const {
        return count(0xC00004FF, {widen(source), widen(std::to_string(line))});
    }
    // Messages of an id whose first insert is the given text.
    int messages(uint32_t id, const std::string& insert) const { return count(id, {widen(insert)}); }
    // Every captured text, for failure output.
    std::string text() const {
        std::string all;
        for (const auto& m : m_sink.messages()) all += m.utf8() + "\n";
        return all;
    }

private:
    static std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    int count(uint32_t id, const std::vector<std::u16string>& inserts) const {
        int n = 0;
        for (const auto& m : m_sink.withId(id)) {
            if (m.inserts.size() >= inserts.size() &&
                std::equal(inserts.begin(), inserts.end(), m.inserts.begin()))
                ++n;
        }
        return n;
    }

    zeltest::EventLogCapture m_events;
    zeltest::CaptureSink m_sink;
};

}  // namespace rztest
