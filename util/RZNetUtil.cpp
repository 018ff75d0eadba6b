#include "RZNetUtil.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_ipv6{false};
std::mutex g_hostMutex;
RZMBString& localHostName() {
    static RZMBString* name = new RZMBString();  // never destroyed: usable until the very end
    return *name;
}
}  // namespace

bool RZNetUtil::splitHostPort(const RZString& text, RZString& host, RZString& portText) {
    bool ipv6 = isIPv6Enabled();
    int32_t sep = -1;
    if (!ipv6) {
        sep = text.find(u':');
    } else {
        int32_t close = text.find(u"]:");
        if (close >= 0)
            sep = close + 1;
        else if (text.find(u']') < 0)
            sep = text.find(u':');
    }
    bool split = sep >= 0;
    if (split) {
        RZString h = text.left(sep);
        portText = text.substr(sep + 1);
        host = h;
    } else {
        host = text;
        portText = RZString();
    }
    if (ipv6) stripBrackets(host);
    host.trim();
    portText.trim();
    return split;
}

bool RZNetUtil::parseHostPort(const RZString& text, RZString& host, int32_t& port) {
    RZString portText;
    if (!splitHostPort(text, host, portText)) return false;
    port = portText.toInt();
    return true;
}

bool RZNetUtil::stripBrackets(RZString& text) {
    if (text.charAt(0) != u'[') return false;
    int32_t n = text.length();
    int32_t count = text.charAt(n - 1) == u']' && n > 1 ? n - 2 : n - 1;
    text = text.substr(1, count);
    return true;
}

RZMBString RZNetUtil::getDefaultHostName() {
    std::lock_guard<std::mutex> g(g_hostMutex);
    const RZMBString& name = localHostName();
    return name.isEmpty() ? RZMBString("localhost") : RZMBString(name);
}

void RZNetUtil::setIPv6Enabled(bool enabled) { g_ipv6.store(enabled); }
bool RZNetUtil::isIPv6Enabled() { return g_ipv6.load(); }

void RZNetUtil::setLocalHostName(const RZMBString& name) {
    std::lock_guard<std::mutex> g(g_hostMutex);
    localHostName() = name;
}
