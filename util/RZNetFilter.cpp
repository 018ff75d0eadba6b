// The reverse-DNS cache, the client address filter and the choice of the best local address.
#include <algorithm>

#include "RZDiagnosticLogger.h"
#include "RZNetUtil.h"
#include "RZNetUtilInternal.h"
#include "RZProcess.h"
#include "RZTime.h"

namespace {

// Last labels after which a registered domain has two labels; after others registeredDomain()
// wants three.
const char16_t* const kGenericDomains[] = {u"com", u"edu", u"net",    u"org",  u"gov",
                                           u"mil", u"int", u"aero",   u"biz",  u"coop",
                                           u"info", u"museum", u"name"};

bool isGenericDomain(const RZString& label) {
    for (const char16_t* d : kGenericDomains)
        if (label.compareIgnoreCase(d) == 0) return true;
    return false;
}

RZString lowered(const RZString& text) {
    RZString out = text;
    out.toLower();
    return out;
}

// Digits and dots, or hex digits and colons: the start of an address, never a host name.
bool isAddressPrefix(const RZMBString& text) {
    // "192.168.1" has digits and no hex letter, so it counts as a prefix. "fe80" without a colon
    // may be a host name and does not. Empty text or dots alone have no digit and give false.
    bool digit = false, colon = false, hex = false;
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        char c = text.charAt(i);
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.')
            continue;
        else if (c == ':')
            colon = true;
        else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            hex = true;
        else
            return false;
    }
    if (colon) return true;  // "2001:db8", "::ffff:10."
    return digit && !hex;
}

// Whether the name's own addresses include the client's.
bool forwardHolds(const RZString& name, const SockAddrStore& client) {
    std::vector<RZNetAddress> found;
    if (RZNetUtil::getResolver()->lookup(name.toUtf8().c_str(), AF_UNSPEC, false, found) != 0) return false;
    for (const RZNetAddress& a : found) {
        SockAddrStore s(reinterpret_cast<const sockaddr*>(&a.address), int32_t(a.length));
        SockAddrStore unmapped;
        // An IPv4 address may come back in its mapped IPv6 form; it is unwrapped so that it can
        // equal the client, which nameOfAddress() has already unwrapped.
        if (SockAddrStore::FromV4Mapped(unmapped, s)) s = unmapped;
        if (s.GetFamily() == client.GetFamily() && s.Equals(client)) return true;
    }
    return false;
}

// One address in the running for bestLocalAddress(). Lower group wins, then lower rank, then the
// smaller text.
struct Candidate {
    SockAddrStore address;
    int group;
    int rank;
    RZString text;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// DNSCache

bool DNSCache::CaseLess::operator()(const RZString& a, const RZString& b) const {
    // Under this order, names that differ only in case are the same key.
    return a.compareIgnoreCase(b.c_str()) < 0;
}

// A limit of 0 is raised to 1: storeLocked() evicts while the size has reached the limit, and with
// 0 it would try to erase from an empty map.
DNSCache::DNSCache(size_t maxEntries, int64_t maxAgeMs, Clock clock)
    : m_maxEntries(maxEntries ? maxEntries : 1), m_maxAgeMs(maxAgeMs), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return RZTime::tickMs(); };
}

size_t DNSCache::size() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_entries.size();
}

// The caller holds m_mutex. A known address is refreshed in place and evicts nothing; a new one
// first pushes out the entries unused for longest, found by a scan of the whole map.
void DNSCache::storeLocked(const RZString& address, const RZString& name, int64_t now) {
    auto it = m_entries.find(address);
    if (it != m_entries.end()) {
        it->second.name = name;
        it->second.lastUsed = now;
        return;
    }
    while (m_entries.size() >= m_maxEntries) {
        auto oldest = m_entries.begin();
        for (auto e = m_entries.begin(); e != m_entries.end(); ++e)
            if (e->second.lastUsed < oldest->second.lastUsed) oldest = e;
        m_entries.erase(oldest);
    }
    m_entries.emplace(address, DNSEntry(name, now));
}

// Answers from the cache, joins a lookup already running for the same address, or runs the lookup
// itself. Empty when no name is found.
RZString DNSCache::lookupName(const RZString& address, const RZString& domain) {
    if (address.isEmpty()) return RZString();
    if (!RZNetUtil::registeredDomain(address).isEmpty()) return lowered(address);

    std::unique_lock<std::mutex> lock(m_mutex);
    // Call with the lock held. A hit renews lastUsed, so the age runs from the last use and not
    // from the lookup; an entry aged exactly m_maxAgeMs still counts. The pointer is good only
    // while the lock is held.
    auto fresh = [&]() -> DNSEntry* {
        auto it = m_entries.find(address);
        if (it == m_entries.end()) return nullptr;
        int64_t now = m_clock();
        if (now - it->second.lastUsed > m_maxAgeMs) {
            m_entries.erase(it);
            return nullptr;
        }
        it->second.lastUsed = now;
        return &it->second;
    };
    if (DNSEntry* e = fresh()) return e->name;
    auto running = m_inFlight.find(address);
    if (running != m_inFlight.end()) {
        // A copy of the shared pointer, because the thread doing the lookup erases the map entry
        // before this waiter wakes. After a failed lookup the waiter gets an empty name.
        std::shared_ptr<Pending> pending = running->second;
        m_done.wait(lock, [&] { return pending->done; });
        return pending->name;
    }
    auto pending = std::make_shared<Pending>();
    m_inFlight.emplace(address, pending);
    // DNS can be slow, so it runs unlocked; lookups of other addresses go on meanwhile.
    lock.unlock();

    // Whatever happens, the waiters are let go.
    struct Done {
        DNSCache& cache;
        const RZString& address;
        Pending& pending;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
            // On the normal path the lock is already held here. If the lookup threw, it is not,
            // and it must be taken before the shared state changes. This object is declared after
            // the lock and so is destroyed before it.
            if (!lock.owns_lock()) lock.lock();
            pending.done = true;
            cache.m_inFlight.erase(address);
            cache.m_done.notify_all();
        }
    } done{*this, address, *pending, lock};

    // A host name is first turned into an address, so both forms end in the same reverse lookup.
    RZString name = RZNetUtil::isNumericAddress(address)
                        ? RZNetUtil::nameOfAddress(address)
                        : RZNetUtil::nameOfAddress(RZNetUtil::addressOfName(address));
    if (!name.isEmpty()) {
        // A name without a registered domain is completed: "pc7" with the domain "example.com"
        // becomes "pc7.example.com".
        if (RZNetUtil::registeredDomain(name).isEmpty() && !domain.isEmpty()) name += u"." + domain;
        name.toLower();
    }
    lock.lock();
    // The name is set before Done marks the lookup finished, all under one hold of the lock, so a
    // woken waiter sees the final value.
    pending->name = name;
    // Failures are not stored, so the next call asks DNS again. The clock is read anew because the
    // lookup took time.
    if (!name.isEmpty()) storeLocked(address, name, m_clock());
    return name;
}

// ---------------------------------------------------------------------------------------------
// Names

RZString RZNetUtil::registeredDomain(const RZString& name) {
    // Returns the last two or three labels of a host name, or nothing for numeric addresses and
    // names that are too short.
    if (name.isEmpty() || isNumericAddress(name)) return RZString();
    std::vector<RZString> labels;
    for (int32_t start = 0, n = name.length(); start <= n;) {
        int32_t dot = name.find(u".", start);
        if (dot < 0) dot = n;
        // Empty labels are skipped, so a trailing dot changes nothing.
        if (dot > start) labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    size_t want = !labels.empty() && isGenericDomain(labels.back()) ? 2 : 3;
    if (labels.size() < want) return RZString();
    RZString out;
    for (size_t i = labels.size() - want; i < labels.size(); ++i) {
        if (!out.isEmpty()) out += u".";
        out += labels[i];
    }
    return out;
}

// Only numeric text is meant here. A mapped address is looked up as the IPv4 address it wraps. An
// empty result covers bad text, no name, and a name whose own addresses do not include this one.
RZString RZNetUtil::nameOfAddress(const RZString& numericText) {
    SockAddrStore s(numericText.toUtf8(), SockAddrStore::ModeParse);
    if (s.GetStatus() != 0) return RZString();
    SockAddrStore client;
    if (!SockAddrStore::FromV4Mapped(client, s)) client = s;
    RZString name = client.GetHostName();
    // A PTR name is chosen by whoever owns the reverse zone: trust it only when it points back.
    if (name.isEmpty() || !forwardHolds(name, client)) return RZString();
    return name;
}

RZString RZNetUtil::addressOfName(const RZString& name) {
    SockAddrStore s(name.toUtf8(), SockAddrStore::ModeResolve);
    if (s.GetStatus() != 0) return RZString();
    // The first address that yields a text wins; the order is the one in which the store holds
    // them.
    for (int32_t i = 0; i < s.Count(); ++i) {
        SockAddrStore one = *s.At(i);
        RZString text = one.GetAddressText();
        if (!text.isEmpty()) return text;
    }
    return RZString();
}

RZString RZNetUtil::clientName(SockAddrStore& client, DNSCache* cache) {
    const RZString& text = client.GetAddressText();
    // No domain is passed, so a short name found through the cache stays short.
    return cache ? cache->lookupName(text, RZString()) : nameOfAddress(text);
}

// ---------------------------------------------------------------------------------------------
// The filter

bool RZNetUtil::matchesFilter(const SockAddrStore& client, const RZString& filterText, DNSCache* cache) {
    // Decides whether a client fits one filter entry. The filter is tried as a full address, then
    // as an address prefix, and only then as a name, so that address filters need no DNS outside
    // tracing.
    RZString filter = filterText;
    stripBrackets(filter);
    // A dual-stack listener shows IPv4 clients as ::ffff:a.b.c.d.
    SockAddrStore c;
    if (!SockAddrStore::FromV4Mapped(c, client)) c = client;

    RZString name;
    bool named = false;
    // At this level the name is looked up for the trace even when the filter is an address. The
    // flag named keeps an empty answer from causing a second lookup below.
    if (DiagnosticLogger::getLevel() == 4) {
        name = clientName(c, cache);
        named = true;
        rzNetTrace(u"Received Filter IP: %S Client IP %S Client Name %S", filter.c_str(),
                   c.GetAddressText().c_str(), name.c_str());
    }

    RZMBString narrow = filter.toUtf8();
    if (isIPv4Text(narrow) || isIPv6Text(narrow)) {
        SockAddrStore g(narrow, SockAddrStore::ModeParse);
        // The text looks like an address but does not parse, so it is compared as plain text.
        if (g.GetStatus() != 0) return prefixMatches(c, filter);
        if (g.GetFamily() != c.GetFamily()) return false;
        return compareForFilter(c, g) || prefixMatches(c, filter);
    }
    // Short address texts ("192.168.1", "010.0.0.1") are prefixes: the C library would read
    // them as other full addresses.
    if (isAddressPrefix(narrow)) return prefixMatches(c, filter);

    if (!named) name = clientName(c, cache);
    // Without a name a name filter cannot match, so the client does not fit.
    if (name.isEmpty()) {
        rzNetTrace(u"Reverse DNS lookup failed: %S", c.GetAddressText().c_str());
        return false;
    }
    return nameMatches(c, name, filter);
}

bool RZNetUtil::prefixMatches(SockAddrStore& client, const RZString& filter) {
    const RZString& text = client.GetAddressText();
    int32_t n = filter.length();
    if (n == 0 || text.find(filter.c_str(), 0) != 0) return false;
    char16_t sep = client.GetFamily() == AF_INET ? u'.' : u':';
    // The prefix must end at a separator: "192.168.1" fits a client in 192.168.1.x, where the next
    // character is a dot, but not one in 192.168.10.x, where it is 0. A filter that ends in the
    // separator itself, such as "192.168.", needs no further check.
    return filter.charAt(n - 1) == sep || text.charAt(n) == sep;
}

bool RZNetUtil::compareForFilter(SockAddrStore& client, SockAddrStore& filter) {
    if (client.Equals(filter)) return true;
    if (client.GetFamily() != AF_INET6 || filter.GetFamily() != AF_INET6) return false;
    if (DiagnosticLogger::getLevel() == 4)
        rzNetTrace(u"Compare IPv6: Filter IP %S Client IP %S", filter.GetAddressText().c_str(),
                   client.GetAddressText().c_str());
    const uint8_t* c = client.addressBytes();
    const uint8_t* g = filter.addressBytes();
    // An IPv6 filter whose tail is zero stands for a network of 96, 64 or 32 bits. "2001:db8::" is
    // zero from byte 4 on, so a client whose first four bytes are 20 01 0d b8 fits. A filter with
    // a nonzero byte among the last four matches only by full equality.
    for (int keep : {12, 8, 4}) {
        bool tailZero = std::all_of(g + keep, g + 16, [](uint8_t b) { return b == 0; });
        if (tailZero && std::equal(c, c + keep, g)) return true;
    }
    return false;
}

bool RZNetUtil::nameMatches(const SockAddrStore& client, const RZString& name, const RZString& filter) {
    rzNetTrace(u"Compare by Name/ Filter Name: %S Client Name %S", filter.c_str(), name.c_str());
    if (name.equalsIgnoreCase(filter)) return true;
    // Host names ignore ASCII case.
    RZString n = lowered(name), f = lowered(filter);
    if (f.isEmpty()) return false;
    int32_t at = n.rfind(f.c_str());
    if (at < 0 || at + f.length() != n.length()) return false;
    return at == 0 || n.charAt(at - 1) == u'.';
}

bool RZNetUtil::isLocalHostName(const RZString& name) {
    return name.equalsIgnoreCase(RZString(localhostText())) || name.equalsIgnoreCase(getLocalHostName());
}

bool RZNetUtil::isLocalAddress(const SockAddrStore& client) {
    if (client.IsLoopback()) return true;
    SockAddrStore own;
    // Besides loopback, only what the default host name parses to counts as local; the adapters
    // are not asked. A failed parse gives false.
    return own.Parse(getDefaultHostName(), 0, 0) == 0 && client.Equals(own);
}

bool RZNetUtil::isLoopbackText(const RZString& text) {
    SockAddrStore s(text.toUtf8(), SockAddrStore::ModeParse);
    // Text that does not parse is reported as not loopback rather than as an error.
    return s.GetStatus() == 0 && s.IsLoopback();
}

bool RZNetUtil::isAnyText(const RZString& text) {
    SockAddrStore s(text.toUtf8(), SockAddrStore::ModeParse);
    return s.GetStatus() == 0 && s.IsAny();
}

// ---------------------------------------------------------------------------------------------
// Local addresses

void RZNetUtil::listLocalAddresses(int family, std::vector<SockAddrStore>& out) {
    std::vector<RZNetAddress> found;
    int rc = getResolver()->adapters(family, found);
    // Thrown before anything is appended, so out is unchanged when the adapters cannot be read.
    if (rc != 0) throw FailedException(rc);
    for (const RZNetAddress& a : found) {
        SockAddrStore s(reinterpret_cast<const sockaddr*>(&a.address), int32_t(a.length));
        // Loopback is left out here because it is added once per requested family below, after the
        // adapter addresses.
        if (s.IsLoopback() || s.IsLinkLocal() || s.IsV4Mapped()) continue;
        s.SetInterfaceIndex(a.interfaceIndex);
        out.push_back(s);
    }
    auto addLoopback = [&](int f, int line) {
        SockAddrStore s;
        if (s.ParseNumeric(getLoopbackText(f).toUtf8()) != 0) rzFailAndThrow(kNetUtilSource, line);
        out.push_back(s);
    };
    if (family == AF_UNSPEC || family == AF_INET) addLoopback(AF_INET, 1829);
    if (family == AF_UNSPEC || family == AF_INET6) addLoopback(AF_INET6, 1840);
}

int RZNetUtil::localAddressGroup(const SockAddrStore& address, const std::vector<SockAddrStore>* adapters,
                                 const std::vector<SockAddrStore>* hostAddresses) {
    if (!adapters) rzFailAndThrow(kNetUtilSource, 2203);
    if (!hostAddresses) rzFailAndThrow(kNetUtilSource, 2204);
    // Tested before the lists, since listLocalAddresses() puts loopback into the adapter list and
    // it would otherwise land in group 1 or 2.
    if (address.IsLoopback()) return 5;
    if (address.IsAny()) return 6;
    auto in = [&](const std::vector<SockAddrStore>& list) {
        return std::any_of(list.begin(), list.end(), [&](const SockAddrStore& s) {
            return s.GetFamily() == address.GetFamily() && s.Equals(address);
        });
    };
    bool a = in(*adapters), b = in(*hostAddresses);
    // Known to both the adapters and the host name is best (1), then adapters only (2), host name
    // only (3) and neither (4).
    return a && b ? 1 : a ? 2 : b ? 3 : 4;
}

// Smaller is better. IPv6 uses 1 to 4 and IPv4 5 to 7, so within one group IPv6 comes first.
int RZNetUtil::localAddressRank(SockAddrStore& address) {
    if (address.GetFamily() == AF_INET6) {
        if (address.IsV4Mapped()) return 4;
        if (address.IsLinkLocal()) return 3;
        if (address.IsSiteLocal()) return 2;
        return 1;
    }
    const uint8_t* b = address.addressBytes();
    if (!b) return 5;
    // Private (10/8, 172.16/12, 192.168/16) after link-local (169.254/16) after the rest.
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)) return 7;
    if (b[0] == 169 && b[1] == 254) return 6;
    return 5;
}

RZString RZNetUtil::bestLocalAddress(int family) {
    std::vector<SockAddrStore> adapters;
    try {
        listLocalAddresses(family, adapters);
    } catch (const FailedException&) {
        // Not fatal: the host name's addresses and loopback can still supply an answer.
        adapters.clear();
    }
    std::vector<SockAddrStore> hosts;
    SockAddrStore own(getMachineHostName().toUtf8(), SockAddrStore::ModeResolve, SockAddrStore::FlagAllFamilies);
    if (own.GetStatus() == 0)
        for (int32_t i = 0; i < own.Count(); ++i)
            if (own.At(i)->GetFamily() == family) hosts.push_back(*own.At(i));

    std::vector<Candidate> candidates;
    // An address in both lists is added twice. Both copies get the same group and rank, and only
    // the first candidate is used, so the result does not change.
    auto add = [&](const SockAddrStore& s) {
        Candidate c{s, 0, 0, RZString()};
        c.group = localAddressGroup(c.address, &adapters, &hosts);
        c.rank = localAddressRank(c.address);
        c.text = c.address.GetAddressText();
        candidates.push_back(c);
    };
    for (const SockAddrStore& s : adapters) add(s);
    for (const SockAddrStore& s : hosts) add(s);
    SockAddrStore loopback;
    // The fallback: loopback is in group 5 and sorts behind the addresses of groups 1 to 4.
    if (loopback.ParseNumeric(family == AF_INET6 ? "::1" : "127.0.0.1") == 0) add(loopback);
    // The group outweighs the rank: a private address in group 1 with rank 7 comes before a public
    // one in group 2 with rank 5. The text settles ties, so the choice does not depend on the
    // order of the adapters.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.group != y.group) return x.group < y.group;
        if (x.rank != y.rank) return x.rank < y.rank;
        return x.text < y.text;
    });
    return candidates.empty() ? RZString() : candidates.front().text;
}
