// Endpoint lists and "address:port" texts on arbitrary input. The first byte picks the IPv6
// switch and how the rest becomes units (UTF-8, or raw 16-bit units).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzText.h"
#include "RZHostPortList.h"
#include "RZNetUtil.h"

namespace {

// Aborting is how a broken rule reaches the fuzzer as a crash; unlike assert, it also works in
// builds with NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

void exerciseList(const RZString& text, const HostPortListOptions& options) {
    // A marker entry comes first so that the checks can tell that parsing only appends: entry 0
    // must survive, and a failed parse must leave nothing behind it.
    HostPortList out{HostPortRange(RZString(u"keep"), 7)};
    bool ok = parseHostPortList(text, out, options);
    check(out.size() >= 1 && out[0] == HostPortRange(RZString(u"keep"), 7));
    if (!ok) {
        check(out.size() == 1);
        return;
    }
    out.erase(out.begin());
    if (options.singleEntry) check(out.size() == 1);
    for (const HostPortRange& e : out) {
        // Entries carrying the default ports are not held to minPort..maxPort; the others are.
        if (e.firstPort == options.defaultFirstPort && e.lastPort == options.defaultLastPort) continue;
        check(e.firstPort >= options.minPort && e.firstPort <= options.maxPort && e.firstPort != 0);
        check(e.lastPort >= options.minPort && e.lastPort <= options.maxPort);
    }
    (void)formatHostPortList(out);
    uint64_t count = countHostPorts(out);
    HostPortRange picked;
    // Valid indexes run from 0 to count - 1, so count itself must be refused, which for an empty
    // list is index 0. The guard below keeps count - 1 from wrapping round.
    check(!pickHostPort(out, count, picked));
    if (count > 0) check(pickHostPort(out, count - 1, picked));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    RZNetUtil::setIPv6Enabled(mode & 1);
    const RZString text = fuzzText(data, size, mode & 2);
    exerciseList(text, HostPortListOptions::listPreset());
    exerciseList(text, HostPortListOptions::singleAddressPreset());

    RZMBString narrow(reinterpret_cast<const char*>(data), int32_t(size));
    SockAddrStore store;
    // -1 is no port, so a parse that succeeds without writing the port fails the range check.
    int32_t port = -1;
    if (RZNetUtil::parseAddressPort(narrow, &port, store)) {
        check(port >= 0 && port <= 65535 && store.GetPort() == port);
        check(store.GetFamily() == AF_INET || store.GetFamily() == AF_INET6);
    }
    RZMBString host, portText;
    RZNetUtil::splitHostPortNarrow(narrow, host, portText, mode & 4 ? SockAddrStore::FlagAllowIPv6 : 0);
    if (RZNetUtil::isIPv4Text(narrow)) check(!RZNetUtil::isIPv6Text(narrow));
    return 0;
}
