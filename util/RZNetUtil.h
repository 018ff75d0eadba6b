// Network utilities: socket addresses (IPv4 and IPv6 in one value type), the process-wide
// network state, host:port texts, the client address filter with its reverse-DNS cache, and the
// choice of the machine's best local address.
//
// Name resolution goes through an RZNetResolver; the system's (getaddrinfo/getnameinfo,
// getifaddrs) is the default and tests install fixed answers. Numeric texts are parsed locally
// and never reach the resolver.
#pragma once

#include <sys/socket.h>

#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RZException.h"
#include "RZString.h"

// One address as the resolver and the adapter list hand it over.
struct RZNetAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int32_t interfaceIndex = 0;  // adapters only; 0 when unknown
};

// Name service and adapter list behind the network utilities.
class RZNetResolver {
public:
    virtual ~RZNetResolver();
    // Addresses of a host name (family AF_UNSPEC, AF_INET or AF_INET6); 0 or an EAI_* code.
    virtual int lookup(const char* name, int family, bool passive, std::vector<RZNetAddress>& out) = 0;
    // The name registered for an address (a PTR answer); 0 or an EAI_* code.
    virtual int reverse(const sockaddr* address, socklen_t length, std::string& name) = 0;
    // Unicast addresses of the interfaces that are up; 0 or an errno code.
    virtual int adapters(int family, std::vector<RZNetAddress>& out) = 0;
    // The machine's own host name; empty when unknown.
    virtual std::string machineHostName() = 0;
};

// A socket address and what was learnt about it. Address 0 is the store itself, address i >= 1
// is others[i - 1].
class SockAddrStore {
public:
    enum Mode { ModeParse = 0, ModeResolve = 1, ModePassive = 2 };
    // Bit 0: use IPv6 when available even though it is not enabled. Bit 1: resolve through
    // getaddrinfo with every family even without IPv6.
    enum Flags { FlagAllowIPv6 = 1, FlagAllFamilies = 2 };

    SockAddrStore();
    SockAddrStore(int socket, bool local);
    SockAddrStore(const sockaddr* address, const RZString& hostText, int32_t status);
    SockAddrStore(const addrinfo* entry, const RZString& hostText, int32_t port, int32_t status);
    explicit SockAddrStore(const sockaddr_in& address);
    explicit SockAddrStore(const sockaddr_in6& address);
    SockAddrStore(const sockaddr* address, int32_t length);
    SockAddrStore(const RZMBString& text, int mode, int flags = 0);

    void Clear();
    void SetAddress(const void* bytes, int32_t length);
    bool Set(const RZMBString& text, int mode, int32_t port = 0, int flags = 0);

    int Parse(const RZMBString& text, int32_t port = 0, int flags = 0);
    // A numeric text of either family, whatever the IPv6 switch says.
    int ParseNumeric(const RZMBString& text, int32_t port = 0);
    int GetHostByName(const RZMBString& text, int32_t port, bool passive, int flags = 0);
    int GetHostByAddr(RZMBString& name, int32_t& port);
    int GetNumericText(RZMBString& text, int32_t& port) const;

    // Filled on first use; empty when the lookup fails.
    const RZString& GetHostName();
    const RZString& GetAddressText();

    int32_t GetPort() const;
    bool SetPort(int32_t port);
    int GetFamily() const { return m_storage.ss_family; }
    int32_t GetStatus() const { return m_status; }
    int32_t GetLength() const { return m_length; }
    int32_t GetInterfaceIndex() const { return m_interfaceIndex; }
    void SetInterfaceIndex(int32_t index) { m_interfaceIndex = index; }
    const RZString& GetHostText() const { return m_hostText; }
    const sockaddr* GetSockAddr() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    int32_t Count() const { return int32_t(m_others.size()) + 1; }
    const SockAddrStore* At(int32_t index) const;

    bool IsLoopback() const;
    bool IsAny() const;
    bool IsV4Mapped() const;
    bool IsV4Compatible() const;
    bool IsMulticast() const;
    bool IsLinkLocal() const;
    bool IsSiteLocal() const;
    // Same family and address (ports, flow and scope ignored); across families only two
    // any-addresses are equal.
    bool Equals(const SockAddrStore& other) const;
    // An IPv4-mapped IPv6 address as the IPv4 address with the same port.
    static bool FromV4Mapped(SockAddrStore& out, const SockAddrStore& in);

    // The 16 bytes of an IPv6 address, the 4 of an IPv4 one; null for other families.
    const uint8_t* addressBytes() const;

private:
    void setResult(const RZNetAddress& address, const RZMBString& hostText, int32_t port);
    void clearTexts();

    sockaddr_storage m_storage;
    RZString m_hostText;
    RZString m_hostName;
    RZString m_addressText;
    int32_t m_status;
    int32_t m_length;
    int32_t m_interfaceIndex;
    std::vector<SockAddrStore> m_others;
};

// Caches a lower-case host name per client address text. Bounded by age and count; lookups run
// outside the lock, one per address at a time, so a slow answer holds up only its own address.
class DNSCache {
public:
    struct DNSEntry {
        DNSEntry(const RZString& n, int64_t t) : name(n), lastUsed(t) {}
        virtual ~DNSEntry() = default;
        RZString name;
        int64_t lastUsed;
    };
    using Clock = std::function<int64_t()>;

    // maxAgeMs: an entry unused for longer is looked up again. clock: milliseconds (tickMs).
    explicit DNSCache(size_t maxEntries = 4096, int64_t maxAgeMs = 3600 * 1000, Clock clock = {});
    RZString lookupName(const RZString& address, const RZString& domain);
    size_t size() const;

private:
    struct CaseLess {
        bool operator()(const RZString& a, const RZString& b) const;
    };
    // One lookup under way; those who ask for the same address meanwhile take its answer.
    struct Pending {
        bool done = false;
        RZString name;
    };
    void storeLocked(const RZString& address, const RZString& name, int64_t now);

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::map<RZString, DNSEntry, CaseLess> m_entries;
    std::map<RZString, std::shared_ptr<Pending>, CaseLess> m_inFlight;
    size_t m_maxEntries;
    int64_t m_maxAgeMs;
    Clock m_clock;
};

class RZNetUtil {
public:
    // A failure of the network utilities that callers must not ignore.
    class FailedException : public RZException {
    public:
        explicit FailedException(const RZString& message) : RZException(message), m_code(0) {}
        explicit FailedException(int code);
        ~FailedException() override;
        int getCode() const { return m_code; }

    private:
        int m_code;
    };

    // --- Host and port texts ---
    // Splits "host:port". With IPv6 on, "[v6]:port" splits behind the "]:", a bracketed address
    // without a port does not split, and the brackets are removed from the host. Without a split
    // the whole text is the host (port text empty) and the result is false. Both are trimmed.
    static bool splitHostPort(const RZString& text, RZString& host, RZString& portText);
    // The same on narrow text; IPv6 as in SockAddrStore::Parse (enabled, or flags bit 0 and
    // available).
    static bool splitHostPortNarrow(const RZMBString& text, RZMBString& host, RZMBString& portText,
                                    int flags = 0);
    // splitHostPort, then the port's value (0 when missing or not a number); port is left as it
    // was when the text does not split.
    static bool parseHostPort(const RZString& text, RZString& host, int32_t& port);
    // Removes a leading '[' and, with it, a trailing ']'; false when there is no '['.
    static bool stripBrackets(RZString& text);
    static bool stripBracketsNarrow(RZMBString& text);
    // "[text]" for an IPv6 text not yet bracketed; false (text unchanged) otherwise.
    static bool bracketIPv6(RZMBString& text);
    // Dotted quad: four decimal parts 0-255, no leading zeros.
    static bool isIPv4Text(const RZMBString& text);
    // The IPv6address form of RFC 3986 (at most one "::", optional dotted IPv4 tail).
    static bool isIPv6Text(const RZMBString& text);
    // The text parses as an address (port 0, flags 0); false when empty.
    static bool isNumericAddress(const RZString& text);
    // "address:port" or a bare address; the port is digits 0-65535. port receives it (0 without).
    static bool parseAddressPort(const RZMBString& text, int32_t* port, SockAddrStore& out);
    static RZString formatHostPort(const RZString& text, const int32_t* port = nullptr);
    static void trim(RZMBString& text);
    // Some line of the file, trimmed and split at its first '=', has this key and value.
    static bool fileHasSetting(const RZString& path, const RZMBString& key, const RZMBString& value);

    // --- Sockets and adapters ---
    static bool getSockOpt(int socket, int level, int option, void* value, socklen_t* length,
                           RZString& errorText);
    static bool setSockOpt(int socket, int level, int option, const void* value, socklen_t length,
                           RZString& errorText);
    // The first non-loopback interface's hardware address; allocates 6 bytes (delete[]) when out
    // is null. Null when there is none.
    static uint8_t* getMacAddress(uint8_t* out);

    // --- Network state ---
    // Probes IPv6 and fills the loopback, host-name and local-address texts.
    static void initNetwork(bool ipv6Wanted);
    // An AF_INET6 socket can be made and IPv6 is not disabled for all interfaces.
    static bool probeIPv6();
    static bool isIPv6Available();
    static bool isIPv6Enabled();
    static void setIPv6Enabled(bool enabled);  // the switch alone, for callers and tests
    static RZString getLoopbackText(int family);
    static RZString getLocalAddressText(int family);
    static const char16_t* getFamilySuffix(int family);
    // The configured host name; getDefaultHostName gives it, or "localhost".
    static void setHostName(const RZString& name);
    static RZMBString getDefaultHostName();
    // A second configured name, or "localhost".
    static void setLocalHostName(const RZString& name);
    static RZString getLocalHostName();
    static RZString getMachineHostName();
    static const char16_t* localhostText() { return u"localhost"; }
    static const char* localhostNarrow() { return "localhost"; }
    static const char16_t* anyV6Text() { return u"::"; }

    // The resolver in use; setResolver(null) restores the system's. Returns the previous one.
    static std::shared_ptr<RZNetResolver> getResolver();
    static std::shared_ptr<RZNetResolver> setResolver(std::shared_ptr<RZNetResolver> resolver);

    // --- Names and the address filter ---
    // The registered domain of a host name: two labels under a generic top-level domain, else
    // three; empty when there are too few or the text is an address.
    static RZString registeredDomain(const RZString& name);
    // The name of an address, kept only when that name's own addresses include it.
    static RZString nameOfAddress(const RZString& numericText);
    static RZString addressOfName(const RZString& name);
    // Whether a client address matches one filter entry: an address, an address prefix, a host
    // name or a domain. The cache, when given, serves the client's name.
    static bool matchesFilter(const SockAddrStore& client, const RZString& filter, DNSCache* cache);
    static bool prefixMatches(SockAddrStore& client, const RZString& filter);
    static bool compareForFilter(SockAddrStore& client, SockAddrStore& filter);
    static bool nameMatches(const SockAddrStore& client, const RZString& name, const RZString& filter);
    static bool isLocalHostName(const RZString& name);
    static bool isLocalAddress(const SockAddrStore& client);
    static bool isLoopbackText(const RZString& text);
    static bool isAnyText(const RZString& text);

    // --- Local addresses ---
    static void listLocalAddresses(int family, std::vector<SockAddrStore>& out);
    static RZString bestLocalAddress(int family);
    static int localAddressGroup(const SockAddrStore& address, const std::vector<SockAddrStore>* adapters,
                                 const std::vector<SockAddrStore>* hostAddresses);
    static int localAddressRank(SockAddrStore& address);

private:
    // The confirmed name of a client for name filters (cache, or a checked reverse lookup).
    static RZString clientName(SockAddrStore& client, DNSCache* cache);
};
