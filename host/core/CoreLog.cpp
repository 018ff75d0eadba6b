#include "CoreLog.h"

namespace zelcore {

void CoreLog::add(const std::string& line) {
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
        listener = m_listener;
    }
    if (listener) listener(line);
}

std::vector<std::string> CoreLog::lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
}

std::vector<std::string> CoreLog::linesStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    for (const auto& line : m_lines)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

void CoreLog::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.clear();
}

void CoreLog::setListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

}  // namespace zelcore
