// The stand-in core's record of what the library asked of it: one line per core call, kept for
// tests and handed to a listener (zelhost prints them). The lines kept are bounded (the oldest
// go past 16 MB of text), so a script that calls without end cannot grow the core through them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelcore {

class CoreLog {
public:
    using Listener = std::function<void(const std::string& line)>;

    void add(const std::string& line);
    std::vector<std::string> lines() const;
    // Lines that start with the prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    void clear();
    // Called on the thread that adds the line, in the order of the lines; it may not add lines.
    void setListener(Listener listener);
    // Lines added so far (clear does not reset it).
    uint64_t count() const;
    // Waits until no line was added for quietMs, at most maxMs; false when it never went quiet.
    bool waitQuiet(int quietMs, int maxMs);

private:
    std::mutex m_deliverMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nAdded = 0;
    static constexpr size_t kKeptBytes = size_t(16) << 20;
    std::deque<std::string> m_lines;
    size_t m_keptBytes = 0;
    Listener m_listener;
};

}  // namespace zelcore
