// The stand-in core's server context: the settings the adaptor reads when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zelmodule.h"

namespace zelcore {

class CoreServerContext : public IKtlServerContext {
public:
    struct Query {
        std::string name;
        int32_t size;    // the buffer size the library gave
        int32_t answer;  // 0 written, > 0 size needed, -1 no value
    };
    // Replaces the answer logic (for tests of the library's reading rules).
    using ConfigHook = std::function<int32_t(const char* name, char** buffer, int32_t size)>;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // The value set under the name, or null.
    const std::string* find(const std::string& name) const;
    void setConfigHook(ConfigHook hook);

    std::vector<Query> queries() const;

    int32_t getServerInfo(KtlVariant* out) override;
    // Writes the value and its terminator when they fit; else answers the size they need.
    int32_t getConfig(const char* name, char** buffer, int32_t size) override;
    int32_t setServerInfo(const KtlVariant* value) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_settings;
    std::vector<Query> m_queries;
    ConfigHook m_hook;
};

}  // namespace zelcore
