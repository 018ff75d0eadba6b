// A resolver with fixed answers for the network utilities: names to addresses, addresses to
// names, an adapter list and the machine's name. A reverse answer may be held back for a while,
// or (delay -1) until release().
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RZNetUtil.h"

// The tables are guarded by one mutex, so a test may change them while resolver calls run on other
// threads. Forward entries are keyed by lower-case name, reverse entries by the address as text()
// prints it.
class FakeNetResolver : public RZNetResolver {
public:
    static RZNetAddress address(const std::string& text, int32_t interfaceIndex = 0) {
        RZNetAddress a;
        a.interfaceIndex = interfaceIndex;
        if (inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in&>(a.address).sin_addr) == 1) {
            a.address.ss_family = AF_INET;
            a.length = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6&>(a.address).sin6_addr) == 1) {
            a.address.ss_family = AF_INET6;
            a.length = sizeof(sockaddr_in6);
        }
        return a;
    }
    // Inverse of address(), giving the form inet_ntop prints. A family other than the two yields
    // an empty string, since buf starts zeroed.
    static std::string text(const sockaddr* sa) {
        char buf[INET6_ADDRSTRLEN] = {0};
        if (sa->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
        else if (sa->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
        return buf;
    }

    void addName(const std::string& name, std::vector<std::string> addresses) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_forward[lower(name)] = std::move(addresses);
    }
    // The key is compared as plain text, so the address must be spelled the way text() prints it:
    // "::1" is found, "0:0:0:0:0:0:0:1" is not. A second call for the same address replaces the
    // first answer.
    void addReverse(const std::string& address, const std::string& name, int delayMs = 0) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_reverse[address] = {name, delayMs};
    }
    // Both directions.
    void addHost(const std::string& name, const std::string& address) {
        addName(name, {address});
        addReverse(address, name);
    }
    void setAdapters(std::vector<RZNetAddress> list, int error = 0) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_adapters = std::move(list);
        m_adapterError = error;
    }
    void setMachineName(const std::string& name) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_machine = name;
    }
    void release() {
        std::lock_guard<std::mutex> g(m_mutex);
        // Stays set from here on, so held-back answers asked for later return without waiting.
        m_released = true;
        m_gate.notify_all();
    }
    // An address that was never asked for gives 0.
    int reverseCalls(const std::string& address) {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_reverseCalls[address];
    }

    int lookup(const char* name, int family, bool, std::vector<RZNetAddress>& out) override {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_forward.find(lower(name));
        if (it == m_forward.end()) return EAI_NONAME;
        for (const std::string& t : it->second) {
            RZNetAddress a = address(t);
            if (family == AF_UNSPEC || a.address.ss_family == family) out.push_back(a);
        }
        return out.empty() ? EAI_NONAME : 0;
    }
    int reverse(const sockaddr* sa, socklen_t, std::string& name) override {
        std::string key = text(sa);
        std::pair<std::string, int> answer;
        {
            std::unique_lock<std::mutex> g(m_mutex);
            // Counted before the search and before any delay, so reverseCalls() also shows calls
            // that are still waiting or that find no name.
            ++m_reverseCalls[key];
            auto it = m_reverse.find(key);
            if (it == m_reverse.end()) return EAI_NONAME;
            // Copied because the entry may be replaced while this call waits or sleeps.
            answer = it->second;
            // The wait gives up the mutex, without which release() could not get in to open the
            // gate. The flag as condition covers a release() that came earlier.
            if (answer.second < 0) m_gate.wait(g, [&] { return m_released; });
        }
        // Sleeps outside the lock, so a slow answer does not hold up other lookups.
        if (answer.second > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.second));
        name = answer.first;
        return 0;
    }
    int adapters(int family, std::vector<RZNetAddress>& out) override {
        std::lock_guard<std::mutex> g(m_mutex);
        // A set error is returned before out is touched.
        if (m_adapterError) return m_adapterError;
        for (const RZNetAddress& a : m_adapters)
            if (family == AF_UNSPEC || a.address.ss_family == family) out.push_back(a);
        return 0;
    }
    std::string machineHostName() override {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_machine;
    }

private:
    // Names are looked up without regard to case, as DNS does.
    static std::string lower(std::string s) {
        // Folds ASCII letters alone and does not depend on the locale.
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }

    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_released = false;
    std::map<std::string, std::vector<std::string>> m_forward;
    std::map<std::string, std::pair<std::string, int>> m_reverse;
    std::map<std::string, int> m_reverseCalls;
    std::vector<RZNetAddress> m_adapters;
    int m_adapterError = 0;
    std::string m_machine;
};

// Installs a fake resolver for a test's lifetime and puts the system's back afterwards.
class FakeResolverScope {
public:
    // Members are initialised in the order they are declared, so fake must stay declared before
    // m_old, whose initialiser installs it and keeps the resolver it replaced.
    FakeResolverScope() : fake(std::make_shared<FakeNetResolver>()), m_old(RZNetUtil::setResolver(fake)) {}
    ~FakeResolverScope() { RZNetUtil::setResolver(m_old); }
    std::shared_ptr<FakeNetResolver> fake;

private:
    std::shared_ptr<RZNetResolver> m_old;
};
