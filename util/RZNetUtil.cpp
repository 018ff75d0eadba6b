#include "RZNetUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "RZDiagnosticLogger.h"
#include "RZNetUtilInternal.h"
#include "RZProcess.h"
#include "platform/RZOsPath.h"

namespace {

class SystemResolver : public RZNetResolver {
public:
    int lookup(const char* name, int family, bool passive, std::vector<RZNetAddress>& out) override {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
        hints.ai_flags = passive ? AI_PASSIVE : 0;
        addrinfo* list = nullptr;
        int rc = getaddrinfo(name, nullptr, &hints, &list);
        if (rc != 0) return rc;
        for (addrinfo* p = list; p; p = p->ai_next) {
            if (!p->ai_addr || p->ai_addrlen > sizeof(sockaddr_storage)) continue;
            RZNetAddress a;
            std::memcpy(&a.address, p->ai_addr, p->ai_addrlen);
            a.length = p->ai_addrlen;
            out.push_back(a);
        }
        freeaddrinfo(list);
        return 0;
    }

    int reverse(const sockaddr* address, socklen_t length, std::string& name) override {
        char host[NI_MAXHOST];
        int rc = getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
        if (rc == 0) name = host;
        return rc;
    }

    int adapters(int family, std::vector<RZNetAddress>& out) override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return errno;
        for (ifaddrs* p = list; p; p = p->ifa_next) {
            if (!p->ifa_addr || !(p->ifa_flags & IFF_UP)) continue;
            int f = p->ifa_addr->sa_family;
            if (f != AF_INET && f != AF_INET6) continue;
            if (family != AF_UNSPEC && f != family) continue;
            RZNetAddress a;
            a.length = f == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            std::memcpy(&a.address, p->ifa_addr, a.length);
            a.interfaceIndex = int32_t(if_nametoindex(p->ifa_name));
            out.push_back(a);
        }
        freeifaddrs(list);
        return 0;
    }

    std::string machineHostName() override {
        char name[8096];
        if (gethostname(name, sizeof name - 1) != 0) return std::string();
        name[sizeof name - 1] = 0;
        return name;
    }
};

// The process-wide network state. Flags are atomics; the texts change only under the mutex
// (initNetwork swaps them in whole), so readers never see a half-written set.
struct NetState {
    std::atomic<bool> available{false};
    std::atomic<bool> wanted{false};
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    RZString loopback4{u"127.0.0.1"};
    RZString loopback6{u"::1"};
    RZString hostName;
    RZMBString hostNameUtf8;
    RZString localHostName;
    RZString local4;
    RZString local6;
    RZString localAll;
    std::shared_ptr<RZNetResolver> resolver;
};

NetState& state() {
    static NetState* s = new NetState();  // never destroyed: usable until the very end
    return *s;
}

bool useIPv6(int flags) {
    NetState& s = state();
    return s.enabled.load() || ((flags & SockAddrStore::FlagAllowIPv6) && s.available.load());
}

int32_t familyLength(int family, int32_t given) {
    if (family == AF_INET) return sizeof(sockaddr_in);
    if (family == AF_INET6) return sizeof(sockaddr_in6);
    return given;
}

// A numeric text as one address of the family (AF_UNSPEC: either); false when it is not one.
bool parseNumeric(const char* text, int family, RZNetAddress& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &list) != 0) return false;
    bool ok = list && list->ai_addr && list->ai_addrlen <= sizeof(sockaddr_storage);
    if (ok) {
        std::memcpy(&out.address, list->ai_addr, list->ai_addrlen);
        out.length = list->ai_addrlen;
    }
    freeaddrinfo(list);
    return ok;
}

RZNetAddress anyAddress(int family) {
    RZNetAddress a;
    a.address.ss_family = sa_family_t(family);
    a.length = familyLength(family, 0);
    return a;
}

// The one split and bracket logic for both string types.
template <class S, class C>
bool stripBracketsT(S& text) {
    if (text.charAt(0) != C('[')) return false;
    int32_t n = text.length();
    int32_t count = text.charAt(n - 1) == C(']') && n > 1 ? n - 2 : n - 1;
    text = text.substr(1, count);
    return true;
}

template <class S, class C>
bool splitHostPortT(const S& text, S& host, S& portText, bool ipv6, const C* closeColon) {
    int32_t sep = -1;
    if (!ipv6) {
        sep = text.find(C(':'));
    } else {
        int32_t close = text.find(closeColon);
        if (close >= 0)
            sep = close + 1;
        else if (text.find(C(']')) < 0)
            sep = text.find(C(':'));
    }
    bool split = sep >= 0;
    if (split) {
        S h = text.left(sep);
        portText = text.substr(sep + 1);
        host = h;
    } else {
        host = text;
        portText = S();
    }
    if (ipv6) stripBracketsT<S, C>(host);
    host.trim();
    portText.trim();
    return split;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at ':' into groups of 1-4 hex digits (the last may be a dotted quad when allowed);
// counts them, a dotted quad as two. False for an empty or malformed group.
bool countHexGroups(const std::string& part, bool allowQuad, int& groups) {
    groups = 0;
    if (part.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t colon = part.find(':', start);
        std::string g = part.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        bool last = colon == std::string::npos;
        if (last && allowQuad && g.find('.') != std::string::npos) {
            if (!RZNetUtil::isIPv4Text(RZMBString(g.c_str()))) return false;
            groups += 2;
            return true;
        }
        if (g.empty() || g.size() > 4) return false;
        for (char c : g)
            if (!isHex(c)) return false;
        ++groups;
        if (last) return true;
        start = colon + 1;
    }
}

}  // namespace

RZNetResolver::~RZNetResolver() = default;

void rzNetTrace(const char16_t* format, ...) {
    if (DiagnosticLogger::getLevel() != 4) return;
    va_list args;
    va_start(args, format);
    RZString line = RZString::fromFormatV(format, args);
    va_end(args);
    DiagnosticLogger::getLogger()->print(u"%S", line.c_str());
}

RZNetUtil::FailedException::FailedException(int code)
    : RZException(DiagnosticLogger::getLogger()->getErrorText(code)), m_code(code) {}
RZNetUtil::FailedException::~FailedException() = default;

// ---------------------------------------------------------------------------------------------
// SockAddrStore

SockAddrStore::SockAddrStore() { Clear(); }

SockAddrStore::SockAddrStore(int socket, bool local) {
    Clear();
    socklen_t len = sizeof m_storage;
    sockaddr* sa = reinterpret_cast<sockaddr*>(&m_storage);
    m_status = local ? getsockname(socket, sa, &len) : getpeername(socket, sa, &len);
    if (m_status == 0) m_length = familyLength(m_storage.ss_family, int32_t(len));
}

SockAddrStore::SockAddrStore(const sockaddr* address, const RZString& hostText, int32_t status) {
    Clear();
    // Only the family's own length: the caller's structure may be no larger than that.
    if (address) SetAddress(address, familyLength(address->sa_family, sizeof(sockaddr)));
    m_hostText = hostText;
    m_status = status;
}

SockAddrStore::SockAddrStore(const addrinfo* entry, const RZString& hostText, int32_t port, int32_t status) {
    Clear();
    if (entry && entry->ai_addr) SetAddress(entry->ai_addr, int32_t(entry->ai_addrlen));
    m_hostText = hostText;
    m_status = status;
    SetPort(port);
}

SockAddrStore::SockAddrStore(const sockaddr_in& address) {
    Clear();
    SetAddress(&address, sizeof address);
}

SockAddrStore::SockAddrStore(const sockaddr_in6& address) {
    Clear();
    SetAddress(&address, sizeof address);
}

SockAddrStore::SockAddrStore(const sockaddr* address, int32_t length) {
    Clear();
    SetAddress(address, length);
}

SockAddrStore::SockAddrStore(const RZMBString& text, int mode, int flags) {
    Clear();
    Set(text, mode, 0, flags);
}

void SockAddrStore::Clear() {
    std::memset(&m_storage, 0, sizeof m_storage);
    m_length = sizeof m_storage;
    m_status = -1;
    m_interfaceIndex = 0;
    clearTexts();
}

void SockAddrStore::clearTexts() {
    m_hostText.clear();
    m_hostName.clear();
    m_addressText.clear();
    m_others.clear();
}

void SockAddrStore::SetAddress(const void* bytes, int32_t length) {
    std::memset(&m_storage, 0, sizeof m_storage);
    clearTexts();  // what was learnt belongs to the old address
    int32_t n = length < 0 ? 0 : length > int32_t(sizeof m_storage) ? int32_t(sizeof m_storage) : length;
    if (bytes && n > 0) std::memcpy(&m_storage, bytes, size_t(n));
    m_length = familyLength(m_storage.ss_family, length);
}

bool SockAddrStore::Set(const RZMBString& text, int mode, int32_t port, int flags) {
    std::memset(&m_storage, 0, sizeof m_storage);
    clearTexts();
    int rc;
    if (mode == ModeParse)
        rc = Parse(text, port, flags);
    else
        rc = GetHostByName(text, port, mode == ModePassive, flags);
    return rc == 0;
}

void SockAddrStore::setResult(const RZNetAddress& address, const RZMBString& hostText, int32_t port) {
    SetAddress(&address.address, int32_t(address.length));
    m_interfaceIndex = address.interfaceIndex;
    m_hostText = RZString(hostText.c_str());
    if (m_storage.ss_family == AF_INET || m_storage.ss_family == AF_INET6) SetPort(port);
}

int SockAddrStore::Parse(const RZMBString& text, int32_t port, int flags) {
    m_status = 0;
    RZNetAddress a;
    if (useIPv6(flags)) {
        if (text.isEmpty()) {
            setResult(anyAddress(AF_INET6), text, port);
            return 0;
        }
        if (!parseNumeric(text.c_str(), AF_UNSPEC, a)) {
            m_status = EAI_NONAME;
            return m_status;
        }
        setResult(a, text, port);
        return 0;
    }
    if (text.isEmpty()) {
        a = anyAddress(AF_INET);
    } else if (!parseNumeric(text.c_str(), AF_INET, a) ||
               reinterpret_cast<sockaddr_in&>(a.address).sin_addr.s_addr == INADDR_NONE) {
        // 255.255.255.255 reads as "no address", like any text that does not parse.
        m_status = -1;
        return -1;
    }
    setResult(a, text, port);
    return m_status;
}

int SockAddrStore::ParseNumeric(const RZMBString& text, int32_t port) {
    RZNetAddress a;
    clearTexts();
    if (!parseNumeric(text.c_str(), AF_UNSPEC, a)) {
        std::memset(&m_storage, 0, sizeof m_storage);
        m_status = EAI_NONAME;
        return m_status;
    }
    setResult(a, text, port);
    m_status = 0;
    return 0;
}

int SockAddrStore::GetHostByName(const RZMBString& text, int32_t port, bool passive, int flags) {
    m_status = 0;
    std::memset(&m_storage, 0, sizeof m_storage);
    clearTexts();
    bool ipv6 = useIPv6(flags);
    if (text.isEmpty()) {
        if (ipv6) {
            setResult(anyAddress(AF_INET6), text, port);
            SockAddrStore v4;
            v4.setResult(anyAddress(AF_INET), text, port);
            v4.m_status = 0;
            m_others.push_back(v4);
        } else {
            setResult(anyAddress(AF_INET), text, port);
        }
        return 0;
    }
    int family = ipv6 ? AF_UNSPEC : AF_INET;
    std::vector<RZNetAddress> found;
    RZNetAddress numeric;
    int rc = 0;
    if (parseNumeric(text.c_str(), family, numeric))
        found.push_back(numeric);
    else
        rc = RZNetUtil::getResolver()->lookup(text.c_str(), family, passive, found);
    if (rc == 0 && found.empty()) rc = EAI_NONAME;
    if (rc != 0) {
        rzNetTrace(u"SockAddrStore::GetHostByName error=%d %s:%d", rc, text.c_str(), port);
        m_status = (!ipv6 && !(flags & FlagAllFamilies)) ? -1 : rc;
        return m_status;
    }
    setResult(found[0], text, port);
    for (size_t i = 1; i < found.size(); ++i) {
        SockAddrStore other;
        other.setResult(found[i], text, port);
        other.m_status = 0;
        m_others.push_back(other);
    }
    return m_status;
}

int SockAddrStore::GetHostByAddr(RZMBString& name, int32_t& port) {
    m_status = 0;
    int family = GetFamily();
    if (family != AF_INET && family != AF_INET6) {
        m_status = -1;
        return -1;
    }
    port = GetPort();
    if (family == AF_INET6 && RZNetUtil::isIPv6Enabled()) {
        if (IsAny()) {
            name = RZMBString();
            return 0;
        }
        if (IsLoopback()) {
            name = RZNetUtil::localhostNarrow();
            return 0;
        }
    }
    std::string found;
    int rc = RZNetUtil::getResolver()->reverse(GetSockAddr(), socklen_t(familyLength(family, 0)), found);
    if (rc != 0) {
        if (family == AF_INET6) {
            rzNetTrace(u"SockAddrStore::GetHostByAddr error=%d", rc);
            m_status = rc;
        } else {
            rzNetTrace(u"gethostbyaddr error=-1");
            m_status = -1;
        }
        return m_status;
    }
    name = RZMBString(found.c_str());
    return 0;
}

int SockAddrStore::GetNumericText(RZMBString& text, int32_t& port) const {
    int family = GetFamily();
    if (family == AF_INET6) {
        port = GetPort();
        if (IsAny()) {
            text = "::";
            return 0;
        }
        if (IsLoopback()) {
            text = RZNetUtil::getLoopbackText(AF_INET6).toUtf8();
            return 0;
        }
        char host[NI_MAXHOST];
        int rc = getnameinfo(GetSockAddr(), sizeof(sockaddr_in6), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) return rc;
        text = host;
        return 0;
    }
    if (family != AF_INET) return -1;
    char host[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(m_storage).sin_addr, host, sizeof host))
        return -1;
    port = GetPort();
    text = host;
    return 0;
}

const RZString& SockAddrStore::GetHostName() {
    if (m_hostName.isEmpty()) {
        RZMBString name;
        int32_t port = 0;
        if (GetHostByAddr(name, port) == 0) m_hostName = RZString(name.c_str());
    }
    return m_hostName;
}

const RZString& SockAddrStore::GetAddressText() {
    if (m_addressText.isEmpty()) {
        RZMBString text;
        int32_t port = 0;
        m_status = GetNumericText(text, port);
        if (m_status == 0) m_addressText = RZString(text.c_str());
    }
    return m_addressText;
}

int32_t SockAddrStore::GetPort() const {
    if (GetFamily() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(m_storage).sin_port);
    if (GetFamily() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(m_storage).sin6_port);
    return -1;
}

bool SockAddrStore::SetPort(int32_t port) {
    uint16_t p = htons(uint16_t(port));
    if (GetFamily() == AF_INET)
        reinterpret_cast<sockaddr_in&>(m_storage).sin_port = p;
    else if (GetFamily() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(m_storage).sin6_port = p;
    else {
        rzAssertFailed(kNetUtilSource, 771);
        return false;
    }
    for (SockAddrStore& other : m_others) other.SetPort(port);
    return true;
}

const SockAddrStore* SockAddrStore::At(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return index == 0 ? this : &m_others[size_t(index - 1)];
}

const uint8_t* SockAddrStore::addressBytes() const {
    if (GetFamily() == AF_INET)
        return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(m_storage).sin_addr);
    if (GetFamily() == AF_INET6)
        return reinterpret_cast<const sockaddr_in6&>(m_storage).sin6_addr.s6_addr;
    return nullptr;
}

namespace {
bool zeroBytes(const uint8_t* b, int from, int to) {
    for (int i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}
}  // namespace

bool SockAddrStore::IsLoopback() const {
    const uint8_t* b = addressBytes();
    if (GetFamily() == AF_INET) return b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1;
    if (GetFamily() == AF_INET6) return zeroBytes(b, 0, 15) && b[15] == 1;
    return false;
}

bool SockAddrStore::IsAny() const {
    const uint8_t* b = addressBytes();
    if (GetFamily() == AF_INET) return zeroBytes(b, 0, 4);
    if (GetFamily() == AF_INET6) return zeroBytes(b, 0, 16);
    return false;
}

bool SockAddrStore::IsV4Mapped() const {
    if (GetFamily() != AF_INET6) return false;
    const uint8_t* b = addressBytes();
    return zeroBytes(b, 0, 10) && b[10] == 0xff && b[11] == 0xff;
}

bool SockAddrStore::IsV4Compatible() const {
    if (GetFamily() != AF_INET6) return false;
    const uint8_t* b = addressBytes();
    return zeroBytes(b, 0, 12) && !IsAny() && !IsLoopback();
}

bool SockAddrStore::IsMulticast() const { return GetFamily() == AF_INET6 && addressBytes()[0] == 0xff; }

bool SockAddrStore::IsLinkLocal() const {
    if (GetFamily() != AF_INET6) return false;
    const uint8_t* b = addressBytes();
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

bool SockAddrStore::IsSiteLocal() const {
    if (GetFamily() != AF_INET6) return false;
    const uint8_t* b = addressBytes();
    return b[0] == 0xfe && (b[1] & 0xc0) == 0xc0;
}

bool SockAddrStore::Equals(const SockAddrStore& other) const {
    if (GetFamily() != other.GetFamily()) return IsAny() && other.IsAny();
    if (GetFamily() == AF_INET) return std::memcmp(addressBytes(), other.addressBytes(), 4) == 0;
    if (GetFamily() == AF_INET6) return std::memcmp(addressBytes(), other.addressBytes(), 16) == 0;
    return false;
}

bool SockAddrStore::FromV4Mapped(SockAddrStore& out, const SockAddrStore& in) {
    if (!in.IsV4Mapped()) return false;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(uint16_t(in.GetPort()));
    std::memcpy(&v4.sin_addr, in.addressBytes() + 12, 4);
    out.Clear();
    out.SetAddress(&v4, sizeof v4);
    out.m_status = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Host and port texts

bool RZNetUtil::splitHostPort(const RZString& text, RZString& host, RZString& portText) {
    return splitHostPortT<RZString, char16_t>(text, host, portText, isIPv6Enabled(), u"]:");
}

bool RZNetUtil::splitHostPortNarrow(const RZMBString& text, RZMBString& host, RZMBString& portText,
                                    int flags) {
    return splitHostPortT<RZMBString, char>(text, host, portText, useIPv6(flags), "]:");
}

bool RZNetUtil::parseHostPort(const RZString& text, RZString& host, int32_t& port) {
    RZString portText;
    if (!splitHostPort(text, host, portText)) return false;
    port = portText.toInt();
    return true;
}

bool RZNetUtil::stripBrackets(RZString& text) { return stripBracketsT<RZString, char16_t>(text); }
bool RZNetUtil::stripBracketsNarrow(RZMBString& text) { return stripBracketsT<RZMBString, char>(text); }

bool RZNetUtil::bracketIPv6(RZMBString& text) {
    if (text.isEmpty() || text.charAt(0) == '[' || !isIPv6Text(text)) return false;
    text = RZMBString("[") + text + ']';
    return true;
}

bool RZNetUtil::isIPv4Text(const RZMBString& text) {
    const char* p = text.c_str();
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        int digits = 0, value = 0;
        const char* start = p;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *start == '0')) return false;
    }
    return *p == 0 && p == text.c_str() + text.length();
}

bool RZNetUtil::isIPv6Text(const RZMBString& text) {
    std::string s(text.c_str(), size_t(text.length()));
    if (s.empty() || s.find('\0') != std::string::npos) return false;
    size_t gap = s.find("::");
    int groups = 0;
    if (gap == std::string::npos) return countHexGroups(s, true, groups) && groups == 8;
    if (s.find("::", gap + 1) != std::string::npos) return false;
    int left = 0, right = 0;
    if (!countHexGroups(s.substr(0, gap), false, left)) return false;
    if (!countHexGroups(s.substr(gap + 2), true, right)) return false;
    return left + right <= 7;
}

bool RZNetUtil::isNumericAddress(const RZString& text) {
    if (text.isEmpty()) return false;
    SockAddrStore s;
    return s.Parse(text.toUtf8(), 0, 0) == 0;
}

bool RZNetUtil::parseAddressPort(const RZMBString& text, int32_t* port, SockAddrStore& out) {
    RZMBString address = text;
    int32_t value = 0;
    if (!isIPv4Text(text) && !isIPv6Text(text)) {
        int32_t colon = text.rfind(':');
        if (colon < 0) return false;
        RZMBString portText = text.substr(colon + 1);
        address = text.left(colon);
        bool bracketed = address.charAt(0) == '[';
        if (bracketed && address.charAt(address.length() - 1) != ']') return false;
        stripBracketsNarrow(address);
        if (bracketed ? !isIPv6Text(address) : isIPv6Text(address)) return false;
        int32_t n = portText.length();
        if (n == 0 || n > 5) return false;
        for (int32_t i = 0; i < n; ++i) {
            char c = portText.charAt(i);
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535) return false;
    }
    if (!out.Set(address, SockAddrStore::ModeParse, value)) return false;
    if (port) *port = value;
    return true;
}

RZString RZNetUtil::formatHostPort(const RZString& text, const int32_t* port) {
    RZString out = text;
    if (port) out += RZString::fromFormat(u":%d", *port);
    return out;
}

void RZNetUtil::trim(RZMBString& text) { text.trim(); }

bool RZNetUtil::fileHasSetting(const RZString& path, const RZMBString& key, const RZMBString& value) {
    std::ifstream in(rzplatform::toOsPath(std::u16string_view(path.c_str(), size_t(path.length()))));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        RZMBString l(line.c_str(), int32_t(line.size()));
        l.trim();
        if (l.charAt(0) == '=') continue;
        int32_t eq = l.find('=');
        RZMBString k = eq < 0 ? l : l.left(eq);
        RZMBString v = eq < 0 ? l : l.substr(eq + 1);
        if (k == key && v == value) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sockets and adapters

bool RZNetUtil::getSockOpt(int socket, int level, int option, void* value, socklen_t* length,
                           RZString& errorText) {
    if (::getsockopt(socket, level, option, value, length) == 0) return true;
    errorText = DiagnosticLogger::getLogger()->getErrorText(errno);
    return false;
}

bool RZNetUtil::setSockOpt(int socket, int level, int option, const void* value, socklen_t length,
                           RZString& errorText) {
    if (::setsockopt(socket, level, option, value, length) == 0) return true;
    errorText = DiagnosticLogger::getLogger()->getErrorText(errno);
    return false;
}

uint8_t* RZNetUtil::getMacAddress(uint8_t* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    uint8_t mac[6];
    bool found = false;
    for (ifaddrs* p = list; p && !found; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || (p->ifa_flags & IFF_LOOPBACK)) continue;
        const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (ll->sll_halen != 6) continue;
        std::memcpy(mac, ll->sll_addr, 6);
        found = !zeroBytes(mac, 0, 6);
    }
    freeifaddrs(list);
    if (!found) return nullptr;
    if (!out) out = new uint8_t[6];
    std::memcpy(out, mac, 6);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Network state

bool RZNetUtil::probeIPv6() {
    int s = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ::close(s);
    std::ifstream in("/proc/sys/net/ipv6/conf/all/disable_ipv6");
    int disabled = 0;
    if (in >> disabled && disabled == 1) return false;
    return true;
}

void RZNetUtil::initNetwork(bool ipv6Wanted) {
    NetState& s = state();
    bool available = probeIPv6();
    s.wanted = ipv6Wanted;
    s.available = available;
    s.enabled = available && ipv6Wanted;
    RZString local4 = bestLocalAddress(AF_INET);
    RZString local6, all = local4;
    if (s.enabled) {
        local6 = bestLocalAddress(AF_INET6);
        all = local4 + u"[" + local6 + u"]";
    }
    std::lock_guard<std::mutex> g(s.mutex);
    s.loopback4 = u"127.0.0.1";
    s.loopback6 = u"::1";
    s.local4 = local4;
    s.local6 = local6;
    s.localAll = all;
}

bool RZNetUtil::isIPv6Available() { return state().available.load(); }
bool RZNetUtil::isIPv6Enabled() { return state().enabled.load(); }
void RZNetUtil::setIPv6Enabled(bool enabled) { state().enabled.store(enabled); }

RZString RZNetUtil::getLoopbackText(int family) {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (family == AF_INET6 || (family == AF_UNSPEC && s.enabled.load())) return s.loopback6;
    return s.loopback4;
}

RZString RZNetUtil::getLocalAddressText(int family) {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (family == AF_INET6) return s.local6;
    if (family == AF_INET) return s.local4;
    return s.localAll;
}

const char16_t* RZNetUtil::getFamilySuffix(int family) {
    if (family == AF_INET) return u"/v4";
    if (family == AF_INET6) return u"/v6";
    return u"/other";
}

void RZNetUtil::setHostName(const RZString& name) {
    NetState& s = state();
    RZMBString utf8 = name.toUtf8();
    std::lock_guard<std::mutex> g(s.mutex);
    s.hostName = name;
    s.hostNameUtf8 = utf8;
}

RZMBString RZNetUtil::getDefaultHostName() {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.hostNameUtf8.isEmpty() ? RZMBString(localhostNarrow()) : s.hostNameUtf8;
}

void RZNetUtil::setLocalHostName(const RZString& name) {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.localHostName = name;
}

RZString RZNetUtil::getLocalHostName() {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.localHostName.isEmpty() ? RZString(localhostText()) : s.localHostName;
}

RZString RZNetUtil::getMachineHostName() { return RZString(getResolver()->machineHostName().c_str()); }

std::shared_ptr<RZNetResolver> RZNetUtil::getResolver() {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.resolver) s.resolver = std::make_shared<SystemResolver>();
    return s.resolver;
}

std::shared_ptr<RZNetResolver> RZNetUtil::setResolver(std::shared_ptr<RZNetResolver> resolver) {
    NetState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    std::shared_ptr<RZNetResolver> old = s.resolver;
    s.resolver = std::move(resolver);
    return old;
}
