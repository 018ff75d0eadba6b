/*
 * Keeps a bounded list of lines, passes each added line to a listener and lets a caller wait for a
 * pause. m_mutex guards the data, while m_deliverMutex is taken before it and held through the
 * listener call, so the listener can read the log without a deadlock.
 */
#include "CoreLog.h"

#include <chrono>

namespace zelcore {

void CoreLog::add(const std::string& line) {
    // Lines reach the listener in the order they were recorded.
    std::lock_guard<std::mutex> order(m_deliverMutex);
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
        m_keptBytes += line.size();
        // The newest line stays even if it alone exceeds the bound.
        while (m_keptBytes > kKeptBytes && m_lines.size() > 1) {
            m_keptBytes -= m_lines.front().size();
            m_lines.pop_front();
        }
        ++m_nAdded;
        listener = m_listener;
    }
    m_changed.notify_all();
    if (listener) listener(line);
}

uint64_t CoreLog::count() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nAdded;
}

bool CoreLog::waitQuiet(int quietMs, int maxMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const uint64_t seen = m_nAdded;
        const bool changed = m_changed.wait_for(lock, std::chrono::milliseconds(quietMs), [&] { return m_nAdded != seen; });
        if (!changed) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

std::vector<std::string> CoreLog::lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::vector<std::string>(m_lines.begin(), m_lines.end());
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
    m_keptBytes = 0;
}

void CoreLog::setListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

}  // namespace zelcore
