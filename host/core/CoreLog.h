// The stand-in core's record of what the library asked of it: one line per core call, kept for
// tests and handed to a listener (zelhost prints them).
#pragma once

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
    // Called outside the log's lock, on the thread that adds the line.
    void setListener(Listener listener);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    Listener m_listener;
};

}  // namespace zelcore
