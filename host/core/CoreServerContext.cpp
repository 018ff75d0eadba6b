/*
 * Keeps named settings under a mutex and answers getConfig() from them, or from a hook when one is
 * set. Each finished getConfig() call is recorded with the size given and the answer returned, and
 * queries() hands out a copy of that record. Server info is not kept: both of its calls answer -1.
 */
#include "CoreServerContext.h"

#include <cstring>

namespace zelcore {

void CoreServerContext::set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_settings[name] = value;
}

void CoreServerContext::unset(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_settings.erase(name);
}

const std::string* CoreServerContext::find(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_settings.find(name);
    return it == m_settings.end() ? nullptr : &it->second;
}

void CoreServerContext::setConfigHook(ConfigHook hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hook = std::move(hook);
}

std::vector<CoreServerContext::Query> CoreServerContext::queries() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_queries;
}

int32_t CoreServerContext::getServerInfo(KtlVariant*) { return -1; }

int32_t CoreServerContext::setServerInfo(const KtlVariant*) { return -1; }

int32_t CoreServerContext::getConfig(const char* name, char** buffer, int32_t size) {
    ConfigHook hook;
    {
        // The hook is copied out and run without the lock, so it may call set() or find() on this
        // object without deadlocking.
        std::lock_guard<std::mutex> guard(m_mutex);
        hook = m_hook;
    }
    int32_t answer = -1;
    if (hook) {
        answer = hook(name, buffer, size);
    } else if (name != nullptr && buffer != nullptr && *buffer != nullptr) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_settings.find(name);
        if (it != m_settings.end()) {
            // The terminator counts: "abc" needs 4, so a size of 3 answers 4 and writes nothing,
            // while 4 writes it and answers 0.
            const int32_t needed = static_cast<int32_t>(it->second.size() + 1);
            if (size < needed) {
                answer = needed;
            } else {
                std::memcpy(*buffer, it->second.c_str(), static_cast<size_t>(needed));
                answer = 0;
            }
        }
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_queries.push_back(Query{name ? name : "", size, answer});
    return answer;
}

}  // namespace zelcore
