/*
 * Simulates peer groups inside one process: members join a group by name, become neighbours, and
 * exchange posts, directed messages, replicated objects and multicast announcements. A
 * CoreNetGroup forwards its calls to the shared CoreGroupNetwork, which changes its state under
 * m_mutex and collects notifications as Events. Those run on the network's own thread after the
 * mutex is released, so a context may call back into the network. A member takes part once join()
 * has marked it joined and raiseStatus() with the connect success code has linked it. The
 * groupspec text and its digests are built and parsed here too.
 */
#include "CoreGroupNetwork.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "CoreNetConnection.h"
#include "RZCrypto.h"
#include "RZMemory.h"

namespace zelcore {

namespace {

std::atomic<int> g_liveSpecifiers{0};

std::string hex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string sha256Hex(const std::string& text) {
    uint8_t digest[32];
    static const uint8_t kEmpty = 0;
    ktl::util::sha256Digest(text.empty() ? &kEmpty : reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            digest);
    return hex(digest, sizeof digest);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes percentEncode(): %41 gives 4 * 16 + 1 = 65, the letter A. A percent sign without two
// hexadecimal digits after it fails the whole text, and out then holds the part decoded so far.
bool percentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Lets inet_pton judge the text, IPv4 first, so host names are refused. raw has 16 bytes because
// an IPv6 address needs them; the parsed bytes are dropped, and v6 is set on success only.
bool isAddress(const std::string& text, bool& v6) {
    uint8_t raw[16];
    if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
        v6 = false;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
        v6 = true;
        return true;
    }
    return false;
}

}  // namespace

// --- Text ---

std::string percentEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The groupspec separators ; and = and the percent sign itself are not on this list, so an
        // encoded value cannot end its field early. A space becomes %20, while [::1]:5000 stays
        // readable.
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '@') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// The kind is hashed ahead of the salt and the password, so one password gives different digests
// for publishing and for posting.
std::string passwordDigest(const std::string& kind, const std::string& password, const std::string& salt) {
    return sha256Hex(kind + '\n' + salt + '\n' + password);
}

// Builds the text form of a multicast address: the host, then the port if there is one, then @ and
// the source. out is written at the end, so a refused address leaves it as it was.
bool encodeAddressEntry(const char* address, uint32_t port, const char* source, std::string& out) {
    if (!address) return false;
    bool v6 = false;
    const std::string host(address);
    if (!isAddress(host, v6)) return false;
    // kNoPort stands for no port given and is let through; a given port must lie in 1 to 65535.
    if (port != IKtlGroupSpecifier::kNoPort && (port == 0 || port > 65535)) return false;
    // An IPv6 host contains colons, so it needs brackets before a port can follow: ::1 with port
    // 5000 becomes [::1]:5000, and without a port it stays ::1.
    std::string text = v6 && port != IKtlGroupSpecifier::kNoPort ? "[" + host + "]" : host;
    if (port != IKtlGroupSpecifier::kNoPort) text += ":" + std::to_string(port);
    if (source) {
        bool sourceV6 = false;
        if (!isAddress(source, sourceV6) || sourceV6 != v6) return false;
        text += "@" + std::string(source);
    }
    out = text;
    return true;
}

// Copies what fits and ends it with a NUL, so the buffer is a valid string even when the text is
// cut. Ten characters into a buffer of 8 leave 7 plus the NUL and answer false; a null or
// zero-sized buffer is not touched.
bool writeText(const std::string& text, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

bool isPeerId(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hexValue(c) >= 0; });
}

// Writes the fields in a fixed order, so equal contents give equal text. The name "a b" with
// options mx and version 2 gives G:a%20b;o=mx;v=2. Empty fields are left out, but the version is
// written every time.
std::string Groupspec::text(bool withAuthorizations) const {
    std::string out = "G:" + percentEncode(name);
    if (!options.empty()) out += ";o=" + options;
    out += ";v=" + std::to_string(minVersion);
    if (!unique.empty()) out += ";u=" + unique;
    for (const std::string& b : bootstrap) out += ";b=" + b;
    for (const std::string& a : addresses) out += ";i=" + percentEncode(a);
    if (withAuthorizations) {
        const std::string auth = authorizations();
        if (!auth.empty()) out += ";" + auth;
    }
    return out;
}

std::string Groupspec::authorizations() const {
    std::string out;
    if (!postingAuth.empty()) out += "pa=" + postingAuth;
    if (!publishAuth.empty()) out += std::string(out.empty() ? "" : ";") + "qa=" + publishAuth;
    return out;
}

// Reads G:, the encoded name, then key=value fields split at semicolons. Everything goes into a
// local Groupspec that moves to out at the end, so a refused text leaves out unchanged. A repeated
// b or i adds an entry; for the other keys the last value wins.
bool Groupspec::parse(const std::string& text, Groupspec& out) {
    if (text.compare(0, 2, "G:") != 0) return false;
    Groupspec parsed;
    size_t start = 2;
    bool first = true;
    // The comparison includes text.size() so that an empty last field is looked at as well. G:a;
    // has size 4 and start becomes 4 after the name: the empty field has no = and the text is
    // refused. G: alone fails on its empty name.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (!percentDecode(field, parsed.name) || parsed.name.empty()) return false;
            first = false;
            continue;
        }
        const size_t eq = field.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "o") {
            // strchr also finds the terminating NUL of its list, so a NUL character in the value
            // needs the separate test.
            for (char c : value)
                if (!std::strchr("rmxpdus", c) || c == '\0') return false;
            parsed.options = value;
            std::sort(parsed.options.begin(), parsed.options.end());
            parsed.options.erase(std::unique(parsed.options.begin(), parsed.options.end()), parsed.options.end());
        } else if (key == "v") {
            // Nine digits at most keep the number within 32 bits, 999999999 being below
            // 4294967295, and the digit check means stoul has something to convert.
            if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), ::isdigit)) return false;
            parsed.minVersion = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "u") {
            parsed.unique = value;
        } else if (key == "b") {
            if (!isPeerId(value)) return false;
            parsed.bootstrap.push_back(value);
        } else if (key == "i") {
            std::string decoded;
            if (!percentDecode(value, decoded) || decoded.empty()) return false;
            parsed.addresses.push_back(decoded);
        } else if (key == "pa") {
            parsed.postingAuth = value;
        } else if (key == "qa") {
            parsed.publishAuth = value;
        } else {
            return false;
        }
    }
    out = std::move(parsed);
    return true;
}

// --- CoreGroupSpecifier ---

CoreGroupSpecifier::CoreGroupSpecifier(const std::string& name) {
    m_groupspec.name = name;
    ++g_liveSpecifiers;
}

CoreGroupSpecifier::~CoreGroupSpecifier() { --g_liveSpecifiers; }

int CoreGroupSpecifier::liveCount() { return g_liveSpecifiers.load(); }

// Keeps the letters sorted and unique, so the order in which options are switched on does not show
// in the text. Setting an option that is on, or clearing one that is off, changes nothing.
void CoreGroupSpecifier::setOption(char letter, bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string& o = m_groupspec.options;
    const size_t at = o.find(letter);
    if (on && at == std::string::npos) {
        o.push_back(letter);
        std::sort(o.begin(), o.end());
    } else if (!on && at != std::string::npos) {
        o.erase(at, 1);
    }
}

bool CoreGroupSpecifier::option(char letter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_groupspec.options.find(letter) != std::string::npos;
}

uint32_t CoreGroupSpecifier::getMinGroupspecVersion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_groupspec.minVersion;
}

void CoreGroupSpecifier::setMinGroupspecVersion(uint32_t version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text keeps at most nine digits.
    m_groupspec.minVersion = std::min<uint32_t>(version, 999999999u);
}

void CoreGroupSpecifier::setPublishPassword(const char* password, const char* salt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groupspec.publishAuth = password ? passwordDigest("publish", password, salt ? salt : "") : "";
}

void CoreGroupSpecifier::setPostingPassword(const char* password, const char* salt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groupspec.postingAuth = password ? passwordDigest("posting", password, salt ? salt : "") : "";
}

// Joins 16 hexadecimal digits of random bytes with a counter shared by the whole process, so two
// tokens made in one run differ even if the random bytes are equal. A new call replaces the
// earlier token.
void CoreGroupSpecifier::makeUnique() {
    static std::atomic<uint64_t> counter{0};
    uint8_t random[8] = {};
    ktl::util::randomBytes(random, sizeof random);
    const std::string token = hex(random, sizeof random) + std::to_string(++counter);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groupspec.unique = token;
}

void CoreGroupSpecifier::addBootstrapPeer(const char* peerId) {
    if (!peerId || !isPeerId(peerId)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groupspec.bootstrap.emplace_back(peerId);
}

int32_t CoreGroupSpecifier::addIPMulticastAddress(const char* address, uint32_t port, const char* source) {
    std::string entry;
    if (!encodeAddressEntry(address, port, source, entry)) return 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groupspec.addresses.push_back(entry);
    return 0;
}

void CoreGroupSpecifier::toString(char* buffer, uint32_t size) { groupspecWithAuthorizations(buffer, size); }

void CoreGroupSpecifier::groupspecWithoutAuthorizations(char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    writeText(m_groupspec.text(false), buffer, size);
}

void CoreGroupSpecifier::groupspecWithAuthorizations(char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    writeText(m_groupspec.text(true), buffer, size);
}

void CoreGroupSpecifier::authorizations(char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    writeText(m_groupspec.authorizations(), buffer, size);
}

uint32_t CoreGroupSpecifier::getTextSize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_groupspec.text(true).size() + 1);
}

// --- CoreGroupspecEncoder ---

CoreGroupspecEncoder* CoreGroupspecEncoder::instance() {
    // Made once, thread-safely, and kept for the process (the library keeps its pointer).
    static CoreGroupspecEncoder* const encoder = [] {
        auto* e = new CoreGroupspecEncoder();
        // The reference taken here is not given back, so balanced addRef and release calls
        // elsewhere cannot bring the count to zero.
        e->addRef();
        return e;
    }();
    return encoder;
}

// The encode methods share their codes: 1 for input that is null or refused, 2 for a buffer too
// small for the text, 0 for success. On 2 the buffer holds the cut text if it has any room.
int32_t CoreGroupspecEncoder::encodeBootstrapPeerIDSpec(const char* peerId, char* buffer, uint32_t size) {
    if (!peerId || !isPeerId(peerId)) return 1;
    return writeText(std::string("b=") + peerId, buffer, size) ? 0 : 2;
}

int32_t CoreGroupspecEncoder::encodeIPMulticastAddressSpec(const char* address, uint32_t port, const char* source,
                                                           char* buffer, uint32_t size) {
    std::string entry;
    if (!encodeAddressEntry(address, port, source, entry)) return 1;
    return writeText("i=" + percentEncode(entry), buffer, size) ? 0 : 2;
}

int32_t CoreGroupspecEncoder::encodePostingAuthorization(const char* password, char* buffer, uint32_t size) {
    if (!password) return 1;
    return writeText("pa=" + passwordDigest("posting", password, ""), buffer, size) ? 0 : 2;
}

int32_t CoreGroupspecEncoder::encodePublishAuthorization(const char* password, char* buffer, uint32_t size) {
    if (!password) return 1;
    return writeText("qa=" + passwordDigest("publish", password, ""), buffer, size) ? 0 : 2;
}

// Brings groupspecs that differ only in the order of their fields to one text: parse() sorts the
// options, peers and addresses are sorted here, and text() writes in its own order. Entries given
// twice stay twice.
int32_t CoreGroupspecEncoder::canonicalGroupspec(const char* groupspec, char* buffer, uint32_t size) {
    Groupspec parsed;
    if (!groupspec || !Groupspec::parse(groupspec, parsed)) return 1;
    std::sort(parsed.bootstrap.begin(), parsed.bootstrap.end());
    std::sort(parsed.addresses.begin(), parsed.addresses.end());
    return writeText(parsed.text(true), buffer, size) ? 0 : 2;
}

// Hashes the canonical text, authorizations included, so field order does not change the digest
// but a different password does. A canonical text too long for the local buffer answers 1, the
// same as one that does not parse.
int32_t CoreGroupspecEncoder::encodeGroupspecDigest(const char* groupspec, char* buffer, uint32_t size) {
    char canonical[kTextSize];
    if (canonicalGroupspec(groupspec, canonical, sizeof canonical) != 0) return 1;
    return writeText(sha256Hex(canonical), buffer, size) ? 0 : 2;
}

// A text that parses as a groupspec is returned untouched; anything else is taken as a plain group
// name, so "chat room" becomes G:chat%20room plus the default version field.
std::string groupspecOf(const std::string& group) {
    Groupspec parsed;
    if (Groupspec::parse(group, parsed)) return group;
    parsed.name = group;
    return parsed.text(true);
}

std::string groupDigest(const std::string& groupspec) {
    char digest[IKtlGroupspecEncoder::kDigestSize] = {};
    if (CoreGroupspecEncoder::instance()->encodeGroupspecDigest(groupspec.c_str(), digest, sizeof digest) != 0)
        return sha256Hex(groupspec);  // no groupspec: the digest of the text itself
    return digest;
}

// --- IndexRanges ---

void IndexRanges::add(uint64_t first, uint64_t last) {
    // The map goes from first to last, both inclusive, with no two ranges overlapping or touching.
    // Reversed bounds are swapped. With 1-3 and 7-9 held, adding 4-6 absorbs 1-3 because 3 + 1 =
    // 4, then 7-9 because 7 <= 6 + 1, and leaves the single range 1-9.
    if (first > last) std::swap(first, last);
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin()) {
        auto prev = std::prev(it);
        // The range before can reach into the new one or end just before it. UINT64_MAX is tested
        // first because adding 1 to it would wrap to 0.
        if (prev->second >= first || (prev->second != UINT64_MAX && prev->second + 1 == first)) {
            first = prev->first;
            last = std::max(last, prev->second);
            it = m_ranges.erase(prev);
        }
    }
    while (it != m_ranges.end() && (last == UINT64_MAX || it->first <= last + 1)) {
        last = std::max(last, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges[first] = last;
}

// Cuts the span out of every range it meets and puts the outer pieces back: removing 4-6 from 1-9
// leaves 1-3 and 7-9. The pieces are collected first so that the loop does not meet its own
// insertions.
void IndexRanges::remove(uint64_t first, uint64_t last) {
    if (first > last) std::swap(first, last);
    std::vector<std::pair<uint64_t, uint64_t>> keep;
    for (auto it = m_ranges.begin(); it != m_ranges.end();) {
        if (it->second < first || it->first > last) {
            ++it;
            continue;
        }
        if (it->first < first) keep.emplace_back(it->first, first - 1);
        if (it->second > last) keep.emplace_back(last + 1, it->second);
        it = m_ranges.erase(it);
    }
    for (const auto& k : keep) m_ranges[k.first] = k.second;
}

bool IndexRanges::contains(uint64_t index) const {
    auto it = m_ranges.upper_bound(index);
    if (it == m_ranges.begin()) return false;
    return std::prev(it)->second >= index;
}

// --- The network ---

namespace {

std::atomic<int> g_liveMembers{0};
std::atomic<int> g_liveGroups{0};

using Ring = std::array<uint8_t, 32>;

// Reads 64 hexadecimal digits into 32 bytes, most significant first. Because of that order,
// comparing two Rings with < compares them as 256-bit numbers, which the nearest search and the
// coverage sort depend on.
bool ringOf(const std::string& text, Ring& out) {
    if (!isPeerId(text)) return false;
    for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
    return true;
}

// Subtracts modulo 2^256, from the last byte up with a borrow. For 1 minus 2 the last byte gives
// 0xFF and a borrow, which carries through and makes every byte 0xFF: going forward from 2 to 1
// leads almost all the way round.
Ring ringSub(const Ring& a, const Ring& b) {
    Ring r{};
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = int(a[i]) - int(b[i]) - borrow;
        borrow = d < 0;
        r[i] = static_cast<uint8_t>(d & 0xFF);
    }
    return r;
}

// The shorter way round the ring: for positions 1 and 2 the two differences are 2^256 - 1 and 1,
// so the distance is 1.
Ring ringDistance(const Ring& a, const Ring& b) { return std::min(ringSub(a, b), ringSub(b, a)); }

std::string ringText(const Ring& r) { return hex(r.data(), r.size()); }

Ring ringMinusOne(const Ring& r) {
    Ring one{};
    one[31] = 1;
    return ringSub(r, one);
}

// Copies the data into a memory block of its own. For text a terminating NUL is added and included
// in the data length, so abc has length 4. At least one byte is allocated, though an empty block
// still reports length 0.
RZMemoryPtr block(const void* data, size_t length, bool text) {
    const uint32_t size = static_cast<uint32_t>(length + (text ? 1 : 0));
    RZMemoryPtr m(size == 0 ? 1 : size);
    if (length) std::memcpy(m->getData(), data, length);
    if (text) m->getData()[length] = 0;
    m->setDataLength(static_cast<int32_t>(size));
    return m;
}

std::vector<uint8_t> statusBytes(const std::string& code, const std::string& level) {
    AmfValue info;
    info.kind = AmfValue::Kind::Object;
    auto add = [&](const char* name, const std::string& text) {
        AmfValue v;
        v.kind = AmfValue::Kind::String;
        v.text = text;
        info.members.push_back({name, v});
    };
    add("level", level);
    add("code", code);
    add("description", "");
    add("details", "");
    return encodeAmf0({info});
}

}  // namespace

// One peer in one group. joined says that its join was carried out, linked that it has connected
// as well; messaging, coverage and replication work with linked members. neighbors is symmetric,
// since link() and unlink() change both sides. fetching holds the indices with a request under
// way, failed those for which no holder was left, which are not tried again until wanted anew.
// coverageFrom and coverageTo keep the last announced span.
struct CoreGroupNetwork::Member {
    MemberId id = 0;
    Owner owner;
    std::string group;
    std::string groupspec;
    std::string peerId;
    std::string address;
    Ring ring{};
    ktl::script::IntrusivePtr<ktl::script::IScriptNGCtxt> context;
    bool joined = false;
    bool linked = false;
    bool nearest = false;
    bool lowestFirst = false;
    std::set<MemberId> neighbors;
    std::string coverageFrom, coverageTo;
    double traffic[kTrafficKinds] = {};
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    uint64_t posts = 0;
    IndexRanges have, want;
    std::set<uint64_t> fetching, failed;
    bool autoAnswer = false;
    bool autoDeny = false;
    // What a scenario peer answers for its objects, by range; a later range goes over earlier ones.
    struct Answer {
        uint64_t first, last;
        std::vector<uint8_t> object;
    };
    std::vector<Answer> answers;
    std::set<std::string> published;

    Member() { ++g_liveMembers; }
    ~Member() { --g_liveMembers; }
};

// Identifies a connection by its own key if it offers IKtlIdentity, else by its address; 0 means
// no connection. Objects that report the same key count as one owner.
uint64_t connectionIdentity(IKtlNetConnection* connection) {
    if (!connection) return 0;
    void* found = nullptr;
    if (connection->getInterface("IKtlIdentity", &found) && found)
        return static_cast<IKtlIdentity*>(found)->getIdentityKey();
    return reinterpret_cast<uintptr_t>(connection);
}

std::string CoreGroupNetwork::groupAddress(const std::string& peerId) { return sha256Hex("address\n" + peerId); }

int CoreGroupNetwork::liveMembers() { return g_liveMembers.load(); }

ktl::script::IntrusivePtr<ktl::script::IScriptNGCtxt> CoreGroupNetwork::context(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? m->context : nullptr;
}

// The thread starts inside the initializer list and enters run() at once. Members are initialized
// in the order of their declaration, so those that run() uses have to be declared ahead of
// m_thread.
CoreGroupNetwork::CoreGroupNetwork(CoreLog& log, CoreCompleter& completer)
    : m_log(log), m_completer(completer), m_thread([this] { run(); }) {}

CoreGroupNetwork::~CoreGroupNetwork() {
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_stopping = true;
    }
    m_taskWake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void CoreGroupNetwork::run() {
    std::unique_lock<std::mutex> lock(m_taskMutex);
    for (;;) {
        m_taskWake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // wait() returned with nothing queued, which happens only when stopping: tasks queued
        // before the stop are run first.
        if (m_tasks.empty()) break;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is the task's: the network carries on.
        }
        // Frees what the task captured, such as context references, before the lock is taken
        // again; a destructor that posts a task would otherwise lock m_taskMutex twice.
        task = nullptr;
        lock.lock();
        m_busy = false;
        if (m_tasks.empty()) m_taskIdle.notify_all();
    }
    m_taskIdle.notify_all();
}

// May be called with m_mutex held, since run() holds no lock while a task works. Once the stop
// flag is set, new tasks are dropped.
void CoreGroupNetwork::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        if (m_stopping) return;
        m_tasks.push_back(std::move(task));
    }
    m_taskWake.notify_one();
}

bool CoreGroupNetwork::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_taskMutex);
    return m_taskIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_tasks.empty() && !m_busy; });
}

void CoreGroupNetwork::setNextRequestId(int32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextRequest = id;
}

// Takes the collected events over and leaves the caller's list empty. Callers hold m_mutex, so
// batches are queued in the order of the state changes that caused them.
void CoreGroupNetwork::deliver(Events& events) {
    Events run;
    run.swap(events);
    if (run.empty()) return;
    // Handed to the contexts from the network's thread, never inside the caller's call.
    post([run = std::move(run)] {
        for (const auto& e : run) e();
    });
}

CoreGroupNetwork::Member* CoreGroupNetwork::lookup(MemberId id) {
    auto it = m_members.find(id);
    return it == m_members.end() ? nullptr : it->second.get();
}

std::vector<CoreGroupNetwork::Member*> CoreGroupNetwork::groupMembers(const std::string& group, bool joinedOnly) {
    std::vector<Member*> out;
    for (auto& entry : m_members)
        if (entry.second->group == group && (!joinedOnly || entry.second->joined)) out.push_back(entry.second.get());
    return out;
}

// Finds or creates the member of an owner in a group. Without own, an existing one is returned and
// takes over the new context if there is one. With own, a new member is made each time; m_index
// goes on naming the first, so find() keeps answering that one.
CoreGroupNetwork::MemberId CoreGroupNetwork::member(const Owner& owner, const std::string& group,
                                                    ktl::script::IScriptNGCtxt* context, bool own) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto key = std::make_pair(owner, group);
    auto it = m_index.find(key);
    if (it != m_index.end() && !own) {
        Member* m = lookup(it->second);
        if (m && context) m->context = context;
        return it->second;
    }
    auto m = std::make_unique<Member>();
    m->id = m_nextMember++;
    m->owner = owner;
    m->group = group;
    // A member beside the one the owner has in the group is another peer: its id differs.
    m->peerId = sha256Hex("peer\n" + std::to_string(owner.connection) + "\n" + owner.peer + "\n" + group +
                          (it != m_index.end() ? "\n" + std::to_string(m->id) : std::string()));
    // The peer id is a hash of connection, peer and group, so an owner gets the same id and ring
    // position again when its indexed member is made anew.
    m->address = groupAddress(m->peerId);
    ringOf(m->address, m->ring);
    m->context = context;
    const MemberId id = m->id;
    if (it == m_index.end()) m_index[key] = id;
    m_members[id] = std::move(m);
    return id;
}

CoreGroupNetwork::MemberId CoreGroupNetwork::find(const Owner& owner, const std::string& group) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find({owner, group});
    return it == m_index.end() ? 0 : it->second;
}

// Marks the member joined on the network's thread and reports through done there, after the lock
// is released: 0, or 1 if the member is gone. Neighbours are not made yet; that waits for
// raiseStatus().
void CoreGroupNetwork::join(MemberId id, const std::string& groupspec, std::function<void(int32_t)> done) {
    post([this, id, groupspec, done] {
        int32_t status = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Member* m = lookup(id);
            if (!m) {
                status = 1;
            } else {
                m->joined = true;
                m->groupspec = groupspec;
                m->since = std::chrono::steady_clock::now();
            }
        }
        if (done) done(status);
    });
}

// Makes two members neighbours of each other and queues a notice to both, each told about the
// other. A pair that is linked already, or a member with itself, is left alone, so no notice is
// repeated. m_mutex must be held.
void CoreGroupNetwork::link(Member& a, Member& b, Events& out) {
    if (&a == &b || a.neighbors.count(b.id)) return;
    a.neighbors.insert(b.id);
    b.neighbors.insert(a.id);
    for (auto [to, other] : {std::make_pair(&a, &b), std::make_pair(&b, &a)}) {
        if (!to->context) continue;
        // The event keeps its own reference to the context and copies of the texts, because it
        // runs after the lock is released, when the member may be gone.
        out.push_back([c = to->context, addr = other->address, peer = other->peerId] {
            c->notifyNeighborConnect(addr, peer);
        });
    }
}

// Removes the member from every neighbour's set and clears its own. The neighbours are told in any
// case; the member itself hears of it only with notify. Erasing from n->neighbors does not disturb
// the loop, as that is another member's set.
void CoreGroupNetwork::unlink(Member& m, bool notify, Events& out) {
    for (MemberId nid : m.neighbors) {
        Member* n = lookup(nid);
        if (!n) continue;
        n->neighbors.erase(m.id);
        if (n->context)
            out.push_back([c = n->context, addr = m.address, peer = m.peerId] { c->notifyNeighborDisconnect(addr, peer); });
        if (notify && m.context)
            out.push_back([c = m.context, addr = n->address, peer = n->peerId] { c->notifyNeighborDisconnect(addr, peer); });
    }
    m.neighbors.clear();
}

// Splits the ring among the linked members: sorted by position, each covers from its own address
// to one before the next. With positions 10, 20 and 30 the spans are 10-19, 20-29 and 30 round to
// 9. Members whose span is unchanged are not notified.
void CoreGroupNetwork::updateCoverage(const std::string& group, Events& out) {
    std::vector<Member*> members;
    for (Member* m : groupMembers(group, true))
        if (m->linked) members.push_back(m);
    std::sort(members.begin(), members.end(), [](Member* a, Member* b) { return a->ring < b->ring; });
    for (size_t i = 0; i < members.size(); ++i) {
        Member* m = members[i];
        // The modulo wraps the last member to the first. A lone member is its own next, so its
        // span ends one before its own address and covers the whole ring.
        const Ring& next = members[(i + 1) % members.size()]->ring;
        const std::string from = m->address, to = ringText(ringMinusOne(next));
        if (from == m->coverageFrom && to == m->coverageTo) continue;
        m->coverageFrom = from;
        m->coverageTo = to;
        if (m->context) out.push_back([c = m->context] { c->notifyLocalCoverage(); });
    }
}

// Delivers a status to the member's context and, for the connect success code, links the member to
// every linked member of its group. Both happen in one task, so the member sees its status before
// the neighbour, stream and coverage notices.
void CoreGroupNetwork::raiseStatus(MemberId id, const std::string& code, const std::string& level) {
    post([this, id, code, level] {
        Events out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Member* m = lookup(id);
            if (!m) return;
            if (m->context) {
                out.push_back([c = m->context, bytes = statusBytes(code, level)] {
                    c->notifyStatus(KtlByteBlock{bytes.data(), static_cast<uint32_t>(bytes.size())});
                });
            }
            // Connected: the member meets the group now, after its own status.
            if (code == "NetGroup.Connect.Success" && m->joined && !m->linked) {
                m->linked = true;
                for (Member* other : groupMembers(m->group, true)) {
                    if (other == m || !other->linked) continue;
                    link(*m, *other, out);
                    // The streams the group carries already.
                    for (const std::string& stream : other->published) {
                        if (!m->context) break;
                        RZMemoryPtr name = block(stream.data(), stream.size(), true);
                        out.push_back([c = m->context, name] { c->notifyMulticastPublish(name); });
                    }
                }
                updateCoverage(m->group, out);
                replicate(out);
            }
        }
        for (const auto& e : out) e();
    });
}

// Takes the member out of its group at once, on the caller's thread; the notices follow through
// deliver(). The member stays in m_members with its wants, holdings and context, so it can join
// again; drop() is what removes it. A member that has not joined is left alone.
void CoreGroupNetwork::leave(MemberId id, bool notify) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->joined) return;
    Events out;
    unpublishAll(*m, out);
    unlink(*m, notify, out);
    m->joined = false;
    // Cleared before the requests are settled: request() passes over holders that are not linked,
    // so nothing is asked of the leaving member again.
    m->linked = false;
    m->coverageFrom.clear();
    m->coverageTo.clear();
    m->fetching.clear();
    // Requests waiting on or for the member are settled as denials of it.
    std::vector<int32_t> mine;
    // Only the ids are collected here, since request() below adds entries to m_requests while the
    // list is worked through.
    for (const auto& r : m_requests)
        if (r.second.holder == id || r.second.requester == id) mine.push_back(r.first);
    for (int32_t rid : mine) {
        Request r = m_requests[rid];
        m_requests.erase(rid);
        Member* requester = lookup(r.requester);
        if (requester && requester != m) {
            requester->fetching.erase(r.index);
            request(*requester, r.index, r.others, out);
        }
    }
    updateCoverage(m->group, out);
    deliver(out);
}

// leave() takes m_mutex itself, so the lock is taken after it. The index entry goes only if it
// names this member; a second member of the same owner and group is not indexed.
void CoreGroupNetwork::drop(MemberId id) {
    leave(id, false);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_members.find(id);
    if (it == m_members.end()) return;
    auto indexed = m_index.find({it->second->owner, it->second->group});
    if (indexed != m_index.end() && indexed->second == id) m_index.erase(indexed);
    // The context may be released on this thread: it only frees its cell.
    m_members.erase(it);
}

void CoreGroupNetwork::leaveAll(uint64_t connection) {
    std::vector<MemberId> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_members)
            if (entry.second->owner.connection == connection && entry.second->owner.peer.empty())
                ids.push_back(entry.first);
    }
    for (MemberId id : ids) leave(id, true);
}

// Sends one message to every linked member but the sender and returns its id, the first 32 digits
// of a hash over the sender's id and its post counter, so equal messages get different ids. Empty
// text means the member is not linked.
std::string CoreGroupNetwork::postMessage(MemberId id, const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->linked) return std::string();
    const std::string messageId = sha256Hex(m->peerId + "\n" + std::to_string(++m->posts)).substr(0, 32);
    Events out;
    m->traffic[kPostSendData] += message.size();
    m->traffic[kPostSendControl] += messageId.size();
    // Flooded once to every other member.
    for (Member* other : groupMembers(m->group, true)) {
        if (other == m || !other->linked) continue;
        other->traffic[kPostReceiveData] += message.size();
        other->traffic[kPostReceiveControl] += messageId.size();
        if (other->context)
            out.push_back([c = other->context, message, messageId] {
                c->notifyPosting(block(message.data(), message.size(), false),
                                 block(messageId.data(), messageId.size(), true));
            });
    }
    deliver(out);
    return messageId;
}

// Counts the traffic and queues the message for the receiver's context. A message the receiver
// does not accept still counts on both sides. A member that routes to itself counts as sending
// only, and its context is told that the message is local.
void CoreGroupNetwork::route(Member& from, Member& to, const std::vector<uint8_t>& message, bool accepted,
                             Events& out) {
    from.traffic[kRouteSend] += message.size();
    if (&to != &from) to.traffic[kRouteReceive] += message.size();
    if (!accepted || !to.context) return;
    out.push_back([c = to.context, message, sender = from.address, local = &to == &from] {
        c->notifySendTo(block(message.data(), message.size(), false), sender, local);
    });
}

// Finds the linked member whose ring position is closest to the address, the sender included; the
// strict comparison keeps the sender on a tie. kSent says that a closest member was found, even if
// that member takes exact matches only and the message is not handed on.
int32_t CoreGroupNetwork::sendToNearest(MemberId id, const std::vector<uint8_t>& message, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    Ring target{};
    if (!m || !m->linked || !ringOf(address, target)) return kError;
    Member* nearest = m;
    for (Member* other : groupMembers(m->group, true)) {
        if (!other->linked) continue;
        if (ringDistance(other->ring, target) < ringDistance(nearest->ring, target)) nearest = other;
    }
    if (nearest != m && m->neighbors.empty()) return kNoRoute;
    Events out;
    // Exact receivers take only what is addressed to them.
    route(*m, *nearest, message, nearest->nearest || nearest->address == address, out);
    deliver(out);
    return kSent;
}

// Takes nextIncreasing, nextDecreasing or a neighbour's address. For the two directions the
// smallest step round the ring wins: from 20 with neighbours 10 and 30, the increasing step to 30
// is 10 and to 10 it is 2^256 - 10, so 30 is picked; decreasing picks 10.
int32_t CoreGroupNetwork::sendToNeighbor(MemberId id, const std::vector<uint8_t>& message, const std::string& neighbor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->linked) return kError;
    Member* target = nullptr;
    const bool increasing = neighbor == "nextIncreasing", decreasing = neighbor == "nextDecreasing";
    for (MemberId nid : m->neighbors) {
        Member* n = lookup(nid);
        if (!n) continue;
        if (increasing || decreasing) {
            // The neighbour next along the ring in that direction.
            const Ring step = increasing ? ringSub(n->ring, m->ring) : ringSub(m->ring, n->ring);
            if (!target) {
                target = n;
                continue;
            }
            const Ring best = increasing ? ringSub(target->ring, m->ring) : ringSub(m->ring, target->ring);
            if (step < best) target = n;
        } else if (n->address == neighbor) {
            target = n;
        }
    }
    if (!target) return kNoRoute;
    Events out;
    route(*m, *target, message, true, out);
    deliver(out);
    return kSent;
}

int32_t CoreGroupNetwork::sendToAllNeighbors(MemberId id, const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->linked) return kError;
    if (m->neighbors.empty()) return kNoRoute;
    Events out;
    for (MemberId nid : m->neighbors) {
        if (Member* n = lookup(nid)) route(*m, *n, message, true, out);
    }
    deliver(out);
    return kSent;
}

std::string CoreGroupNetwork::peerId(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? m->peerId : std::string();
}

std::string CoreGroupNetwork::address(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? m->address : std::string();
}

std::string CoreGroupNetwork::groupspec(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? m->groupspec : std::string();
}

bool CoreGroupNetwork::joined(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m && m->joined;
}

size_t CoreGroupNetwork::neighborCount(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? m->neighbors.size() : 0;
}

size_t CoreGroupNetwork::memberCount(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->linked) return 0;
    size_t n = 0;
    for (Member* other : groupMembers(m->group, true)) n += other->linked ? 1 : 0;
    return n;
}

// Divides the byte totals by the time since m->since, taken as at least one second: 500 bytes
// after 0.2 s read 500 per second, not 2500. An unknown member gets zeros.
void CoreGroupNetwork::rates(MemberId id, double out[kTrafficKinds]) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    for (int i = 0; i < kTrafficKinds; ++i) out[i] = 0;
    if (!m) return;
    const double seconds =
        std::max(1.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - m->since).count());
    for (int i = 0; i < kTrafficKinds; ++i) out[i] = m->traffic[i] / seconds;
}

bool CoreGroupNetwork::setReceiveMode(MemberId id, const std::string& mode) {
    if (mode != "exact" && mode != "nearest") return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m) return false;
    m->nearest = mode == "nearest";
    return true;
}

int32_t CoreGroupNetwork::receiveMode(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m && m->nearest ? 1 : 0;
}

void CoreGroupNetwork::setLowestFirst(MemberId id, bool lowestFirst) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Member* m = lookup(id)) m->lowestFirst = lowestFirst;
}

bool CoreGroupNetwork::lowestFirst(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m && m->lowestFirst;
}

std::pair<std::string, std::string> CoreGroupNetwork::coverage(MemberId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    return m ? std::make_pair(m->coverageFrom, m->coverageTo) : std::make_pair(std::string(), std::string());
}

int32_t CoreGroupNetwork::addNeighbor(MemberId id, const std::string& peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m || !m->linked) return 1;
    for (Member* other : groupMembers(m->group, true)) {
        if (other->peerId != peer || !other->linked) continue;
        Events out;
        link(*m, *other, out);
        deliver(out);
        return 0;
    }
    return 1;
}

// --- Replication ---

void CoreGroupNetwork::updateHave(MemberId id, bool add, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m) return;
    if (add)
        m->have.add(first, last);
    else
        m->have.remove(first, last);
    Events out;
    replicate(out);
    deliver(out);
}

void CoreGroupNetwork::updateWant(MemberId id, bool add, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m) return;
    if (add) {
        m->want.add(first, last);
        // Wanted again: failed fetches in the range are tried anew.
        for (auto it = m->failed.lower_bound(std::min(first, last)); it != m->failed.end() && *it <= std::max(first, last);)
            it = m->failed.erase(it);
    } else {
        m->want.remove(first, last);
    }
    Events out;
    replicate(out);
    deliver(out);
}

// Starts fetches for all members that want something a neighbour has. A further run does not
// repeat a request, since indices held, in flight or failed are passed over. m_mutex must be held;
// the notices go into out.
void CoreGroupNetwork::replicate(Events& out) {
    // Bounds the indices gathered for one member in a pass. Ranges can span the whole 64-bit
    // space; a later pass, such as the one after a delivered object, gathers further ones.
    constexpr size_t kMaxPerPass = 256;
    for (auto& entry : m_members) {
        Member& r = *entry.second;
        if (!r.linked || r.want.empty()) continue;
        // Indices wanted, not held, not in flight, that neighbours hold, with their holders.
        std::map<uint64_t, std::vector<MemberId>> candidates;
        for (MemberId hid : r.neighbors) {
            Member* h = lookup(hid);
            if (!h) continue;
            for (const auto& hr : h->have.ranges()) {
                for (const auto& wr : r.want.ranges()) {
                    const uint64_t lo = std::max(hr.first, wr.first), hi = std::min(hr.second, wr.second);
                    for (uint64_t i = lo; lo <= hi && candidates.size() < kMaxPerPass; ++i) {
                        if (!r.have.contains(i) && !r.fetching.count(i) && !r.failed.count(i))
                            candidates[i].push_back(hid);
                        // This is what ends the loop: its condition tests lo, not i, since i <= hi
                        // would hold forever with hi at UINT64_MAX.
                        if (i == hi) break;
                    }
                }
            }
        }
        std::vector<std::pair<uint64_t, std::vector<MemberId>>> order(candidates.begin(), candidates.end());
        // Rarest first: indices with fewer holders are asked for earlier, and the stable sort
        // keeps equal ones in the map's ascending order. If 5 has three holders and 8 has one, 8
        // goes first; with lowestFirst the map's order stands and 5 does.
        if (!r.lowestFirst)
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        for (auto& o : order) {
            std::sort(o.second.begin(), o.second.end());
            request(r, o.first, o.second, out);
        }
    }
}

// Asks the first linked holder and files the remaining ones in the request, so a denial can move
// on to the next. holders is taken by value because it is consumed here. When none is left the
// index is marked failed, which keeps replicate() from asking again until the member wants it
// anew.
void CoreGroupNetwork::request(Member& requester, uint64_t index, std::vector<MemberId> holders, Events& out) {
    while (!holders.empty()) {
        Member* h = lookup(holders.front());
        holders.erase(holders.begin());
        if (!h || !h->linked) continue;
        const int32_t rid = m_nextRequest++;
        m_requests[rid] = Request{requester.id, h->id, index, holders};
        requester.fetching.insert(index);
        if (requester.context) out.push_back([c = requester.context, index] { c->notifyFetchSendNotify(index); });
        if (h->context) out.push_back([c = h->context, index, rid] { c->notifyReplicationRequest(index, rid); });
        if (h->autoAnswer) {
            const MemberId hid = h->id;
            out.push_back([this, hid, rid, index] { answerAutomatically(hid, rid, index); });
        }
        return;
    }
    requester.fetching.erase(index);
    requester.failed.insert(index);
    if (requester.context) out.push_back([c = requester.context, index] { c->notifyFetchFailed(index); });
}

// Answers for a scenario peer: denies, or delivers the object of the last added range that
// contains the index, and AMF0 null if none does. The lock is released before denyRequested() or
// writeRequested() takes it.
void CoreGroupNetwork::answerAutomatically(MemberId holder, int32_t requestId, uint64_t index) {
    bool deny = true;
    std::vector<uint8_t> object{0x05};  // null
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Member* h = lookup(holder);
        if (!h) return;
        deny = h->autoDeny;
        for (auto a = h->answers.rbegin(); a != h->answers.rend(); ++a)
            if (a->first <= index && index <= a->last) {
                object = a->object;
                break;
            }
    }
    if (deny)
        denyRequested(holder, static_cast<uint32_t>(requestId));
    else
        writeRequested(holder, static_cast<uint32_t>(requestId), object);
}

// Looks up and removes a request in one step, so a second answer to the same id finds nothing and
// is ignored. The cast restores the signed id that request() gave out.
bool CoreGroupNetwork::takeRequest(MemberId holder, uint32_t requestId, Request& out) {
    auto it = m_requests.find(static_cast<int32_t>(requestId));
    // Only the member asked answers.
    if (it == m_requests.end() || it->second.holder != holder) return false;
    out = it->second;
    m_requests.erase(it);
    return true;
}

// Delivers a fetched object. The index moves from fetching to the requester's holdings, so the
// requester can now serve it to its own neighbours, which the replicate() call takes up.
void CoreGroupNetwork::writeRequested(MemberId id, uint32_t requestId, const std::vector<uint8_t>& object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Request r;
    if (!takeRequest(id, requestId, r)) return;
    Member* requester = lookup(r.requester);
    Member* holder = lookup(id);
    if (!requester) return;
    requester->fetching.erase(r.index);
    requester->have.add(r.index, r.index);
    requester->traffic[kReplicationReceive] += object.size();
    if (holder) holder->traffic[kReplicationSend] += object.size();
    Events out;
    if (requester->context)
        out.push_back([c = requester->context, index = r.index, object] {
            c->notifyFetchResult(index, block(object.data(), object.size(), false));
        });
    replicate(out);
    deliver(out);
}

void CoreGroupNetwork::denyRequested(MemberId id, uint32_t requestId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Request r;
    if (!takeRequest(id, requestId, r)) return;
    Member* requester = lookup(r.requester);
    if (!requester) return;
    requester->fetching.erase(r.index);
    Events out;
    // The next holder, else the fetch fails.
    request(*requester, r.index, r.others, out);
    deliver(out);
}

void CoreGroupNetwork::setAutoAnswer(MemberId id, bool deny) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m) return;
    m->autoAnswer = true;
    m->autoDeny = deny;
}

// Lookups go from the newest range back: after 0-9 and then 5-20, index 7 gets the second object
// and 3 the first. Adding 0-30 erases both, as neither could be reached any more.
void CoreGroupNetwork::setAutoObjects(MemberId id, uint64_t first, uint64_t last, const std::vector<uint8_t>& object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Member* m = lookup(id);
    if (!m) return;
    // A range that covers earlier ones makes them moot.
    auto& answers = m->answers;
    answers.erase(std::remove_if(answers.begin(), answers.end(),
                                 [&](const Member::Answer& a) { return first <= a.first && a.last <= last; }),
                  answers.end());
    answers.push_back(Member::Answer{first, last, object});
}

// --- CoreNetGroup ---

CoreNetGroup::CoreNetGroup(std::shared_ptr<CoreGroupNetwork> network, IKtlNetConnection* connection,
                           ktl::script::IScriptNGCtxt* context)
    : m_network(std::move(network)), m_connection(connection), m_context(context) {
    ++g_liveGroups;
    m_connectionKey = connectionIdentity(connection);
}

// Dropping the member also leaves the group, without disconnect notices to its own context.
// m_member is 0 if no join() was accepted.
CoreNetGroup::~CoreNetGroup() {
    if (m_member) m_network->drop(m_member);
    --g_liveGroups;
}

int CoreNetGroup::liveCount() { return g_liveGroups.load(); }

// Logs the call and takes the refusal a scenario queued for its name, 0 if there is none. A queued
// status is used up by reading it, so a method asks once per call.
int32_t CoreNetGroup::refusal(const std::string& call, const std::string& detail) {
    m_network->log().add("netgroup." + call + (detail.empty() ? "" : " " + detail));
    return m_network->completer().statusFor("netgroup." + call);
}

// The status travels in the result; the return value 0 only says that the call was taken.
int32_t CoreNetGroup::acknowledge(ktl::script::IResultBase* result, int32_t status) {
    m_network->completer().complete(result, status);
    return 0;
}

int32_t CoreNetGroup::getInfo(ktl::script::INetGroupPropsResult* result) {
    const int32_t status = refusal("getInfo");
    double rates[CoreGroupNetwork::kTrafficKinds];
    m_network->rates(m_member, rates);
    // Filled by position, so the order of the traffic kinds and of the struct's fields has to
    // agree.
    KtlNetGroupInfo info{rates[0], rates[1], rates[2], rates[3], rates[4], rates[5], rates[6], rates[7]};
    // In Worker mode the fill runs later on the completer's thread, so info is captured by value.
    // The raw result pointer holds because the completer's item keeps a reference to the result.
    m_network->completer().complete(result, status, [result, info, status](Scratch&) {
        if (status == 0) result->setInfo(&info);
    });
    return 0;
}

int32_t CoreNetGroup::close(bool notify, ktl::script::IResultBase* result) {
    const int32_t status = refusal("close", notify ? "notify" : "");
    if (status == 0 && m_member) m_network->leave(m_member, notify);
    return acknowledge(result, status);
}

// Checks the groupspec, makes the member on the first accepted call and hands the rest to the
// network, which completes the result from its thread. A refused call, or a groupspec that does
// not parse (status 4), is answered here and makes no member.
int32_t CoreNetGroup::join(const std::string& groupspec, ktl::script::IResultBase* result) {
    int32_t status = refusal("join", quoted(groupspec.c_str()));
    Groupspec parsed;
    if (status == 0 && !Groupspec::parse(groupspec, parsed)) status = 4;
    if (status != 0) return acknowledge(result, status);
    if (m_member == 0) {
        // Each group object is a member of its own, with its own events, even beside another
        // object of the same connection in the same group.
        m_member = m_network->member({m_connectionKey, ""}, parsed.name, m_context.get(), true);
        // A closing connection leaves its groups.
        if (auto* nc = dynamic_cast<CoreNetConnection*>(m_connection.get()))
            nc->addCloseListener([weak = std::weak_ptr<CoreGroupNetwork>(m_network), id = m_member] {
                // The weak pointer lets the listener outlast the network without keeping it alive.
                if (auto network = weak.lock()) network->leave(id, true);
            });
    }
    // Completed later, from the network's thread.
    ktl::script::IntrusivePtr<ktl::script::IResultBase> held(result);
    // A plain pointer is enough, because the task sits in this network's own queue. A shared
    // pointer there could make a task on the network's own thread its last owner.
    CoreGroupNetwork* network = m_network.get();
    m_network->join(m_member, groupspec, [network, held](int32_t s) { network->completer().complete(held.get(), s); });
    return 0;
}

int32_t CoreNetGroup::post(const uint8_t* message, uint32_t length, ktl::script::INetGroupPostResult* result) {
    int32_t status = refusal("post");
    std::string id;
    if (status == 0) {
        id = m_network->postMessage(m_member, std::vector<uint8_t>(message, message + length));
        if (id.empty()) status = 1;
    }
    m_network->completer().complete(result, status, [result, id, status](Scratch&) {
        if (status == 0) result->setData(id);
    });
    return 0;
}

int32_t CoreNetGroup::counts(const std::string& call, ktl::script::INetGroupPropsResult* result) {
    const int32_t status = refusal(call);
    KtlNetGroupCounts counts{double(m_network->neighborCount(m_member)), double(m_network->memberCount(m_member))};
    m_network->completer().complete(result, status, [result, counts, status](Scratch&) {
        if (status == 0) result->setData(&counts);
    });
    return 0;
}

int32_t CoreNetGroup::getNeighborCount(ktl::script::INetGroupPropsResult* result) {
    return counts("getNeighborCount", result);
}

int32_t CoreNetGroup::getEstimatedMemberCount(ktl::script::INetGroupPropsResult* result) {
    return counts("getEstimatedMemberCount", result);
}

int32_t CoreNetGroup::addMemberHint(const char* peerId, ktl::script::IResultBase* result) {
    int32_t status = refusal("addMemberHint", quoted(peerId));
    if (status == 0 && (!peerId || !isPeerId(peerId))) status = 1;
    return acknowledge(result, status);
}

int32_t CoreNetGroup::addNeighbor(const char* peerId, ktl::script::IResultBase* result) {
    int32_t status = refusal("addNeighbor", quoted(peerId));
    if (status == 0) status = peerId ? m_network->addNeighbor(m_member, peerId) : 1;
    return acknowledge(result, status);
}

// Takes the list as a whole: the first bad entry ends the loop through status, and m_permanent is
// written only if all entries passed. A name used before gets the new list in place of the old.
int32_t CoreNetGroup::addPermanentNeighborByName(const char* name, const char* const* addresses, uint32_t count,
                                                 ktl::script::IResultBase* result) {
    int32_t status = refusal("addPermanentNeighborByName", quoted(name));
    std::vector<std::string> list;
    for (uint32_t i = 0; status == 0 && i < count; ++i) {
        // address:port, the port required.
        const std::string text = addresses[i] ? addresses[i] : "";
        const size_t colon = text.rfind(':');
        std::string entry;
        uint32_t port = 0;
        // Asks for one to five characters after the colon. In [::1]:5000 the colon is at 5 and the
        // size is 10, so 6 < 10 and 11 >= 10 hold. Five digits also keep stoul in range;
        // encodeAddressEntry() checks the limit of 65535.
        bool ok = colon != std::string::npos && colon + 1 < text.size() && colon + 6 >= text.size();
        for (size_t k = colon + 1; ok && k < text.size(); ++k) ok = std::isdigit(static_cast<unsigned char>(text[k]));
        if (ok) port = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
        std::string host = ok ? text.substr(0, colon) : std::string();
        // The brackets come off because inet_pton, behind encodeAddressEntry(), does not accept
        // them.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!ok || !encodeAddressEntry(host.c_str(), port, nullptr, entry)) status = 1;
        list.push_back(text);
    }
    if (status == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_permanent[name ? name : ""] = list;
    }
    return acknowledge(result, status);
}

int32_t CoreNetGroup::removePermanentNeighborByName(const char* name, ktl::script::IResultBase* result) {
    int32_t status = refusal("removePermanentNeighborByName", quoted(name));
    if (status == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        status = m_permanent.erase(name ? name : "") != 0 ? 0 : 1;
    }
    return acknowledge(result, status);
}

void CoreNetGroup::raiseStatus(const char* code, const char* level, const char* details) {
    (void)details;
    m_network->log().add("netgroup.raiseStatus " + quoted(code) + " " + quoted(level));
    if (m_member) m_network->raiseStatus(m_member, code ? code : "", level ? level : "");
}

// The methods that return int64_t have no result object, so a refusal or error is the return value
// itself. This one needs no member, as the address follows from the peer id alone.
int64_t CoreNetGroup::convertPeerIDToGroupAddress(const char* peerId, char* buffer, uint32_t size) {
    const int32_t status = refusal("convertPeerIDToGroupAddress", quoted(peerId));
    if (status != 0) return status;
    if (!peerId || !isPeerId(peerId)) return 1;
    writeText(CoreGroupNetwork::groupAddress(peerId), buffer, size);
    return 0;
}

// sendResult is set to kError before the refusal is looked at, so the caller reads a defined value
// on every path; the two other send methods do the same.
int64_t CoreNetGroup::sendToNearest(const uint8_t* message, uint32_t length, const char* address, const char* second,
                                    const char* third, int32_t* sendResult) {
    (void)second;
    (void)third;
    const int32_t status = refusal("sendToNearest", quoted(address));
    *sendResult = CoreGroupNetwork::kError;
    if (status != 0) return status;
    *sendResult = m_network->sendToNearest(m_member, std::vector<uint8_t>(message, message + length),
                                           address ? address : "");
    return 0;
}

int64_t CoreNetGroup::sendToNeighbor(const uint8_t* message, uint32_t length, const char* neighbor,
                                     int32_t* sendResult) {
    const int32_t status = refusal("sendToNeighbor", quoted(neighbor));
    *sendResult = CoreGroupNetwork::kError;
    if (status != 0) return status;
    *sendResult = m_network->sendToNeighbor(m_member, std::vector<uint8_t>(message, message + length),
                                            neighbor ? neighbor : "");
    return 0;
}

int64_t CoreNetGroup::sendToAllNeighbors(const uint8_t* message, uint32_t length, int32_t* sendResult) {
    const int32_t status = refusal("sendToAllNeighbors");
    *sendResult = CoreGroupNetwork::kError;
    if (status != 0) return status;
    *sendResult = m_network->sendToAllNeighbors(m_member, std::vector<uint8_t>(message, message + length));
    return 0;
}

int64_t CoreNetGroup::getReceiveMode(int32_t* mode) {
    const int32_t status = refusal("getReceiveMode");
    if (status != 0) return status;
    *mode = m_network->receiveMode(m_member);
    return 0;
}

int64_t CoreNetGroup::setReceiveMode(const char* mode) {
    const int32_t status = refusal("setReceiveMode", quoted(mode));
    if (status != 0) return status;
    return mode && m_network->setReceiveMode(m_member, mode) ? 0 : 1;
}

// The text is empty while the member has no coverage, that is before it is linked and after it has
// left.
int64_t CoreNetGroup::getLocalCoverageFrom(char* buffer, uint32_t size) {
    const int32_t status = refusal("getLocalCoverageFrom");
    if (status != 0) return status;
    writeText(m_network->coverage(m_member).first, buffer, size);
    return 0;
}

int64_t CoreNetGroup::getLocalCoverageTo(char* buffer, uint32_t size) {
    const int32_t status = refusal("getLocalCoverageTo");
    if (status != 0) return status;
    writeText(m_network->coverage(m_member).second, buffer, size);
    return 0;
}

int32_t CoreNetGroup::getReplicationStrategy() { return m_network->lowestFirst(m_member) ? 1 : 0; }

void CoreNetGroup::setReplicationStrategy(bool lowestFirst) {
    m_network->log().add(std::string("netgroup.setReplicationStrategy ") + (lowestFirst ? "lowestFirst" : "rarestFirst"));
    m_network->setLowestFirst(m_member, lowestFirst);
}

void CoreNetGroup::updateHaveObjects(int32_t add, uint64_t first, uint64_t last) {
    m_network->log().add("netgroup.updateHaveObjects " + std::to_string(add) + " " + std::to_string(first) + " " +
                         std::to_string(last));
    m_network->updateHave(m_member, add != 0, first, last);
}

void CoreNetGroup::updateWantObjects(int32_t add, uint64_t first, uint64_t last) {
    m_network->log().add("netgroup.updateWantObjects " + std::to_string(add) + " " + std::to_string(first) + " " +
                         std::to_string(last));
    m_network->updateWant(m_member, add != 0, first, last);
}

void CoreNetGroup::writeRequestedObject(uint32_t requestId, const uint8_t* object, uint32_t length) {
    m_network->log().add("netgroup.writeRequestedObject " + std::to_string(requestId) + " hex=" +
                         hex(object, length));
    m_network->writeRequested(m_member, requestId, std::vector<uint8_t>(object, object + length));
}

void CoreNetGroup::denyRequestedObject(uint32_t requestId) {
    m_network->log().add("netgroup.denyRequestedObject " + std::to_string(requestId));
    m_network->denyRequested(m_member, requestId);
}

std::string CoreNetGroup::getGroupspec() { return m_network->groupspec(m_member); }

// --- CorePeerEvents ---

namespace {

// Decoded AMF0 if it can be read, else the raw bytes in hexadecimal, so a log line can be written
// for either.
std::string described(const uint8_t* data, size_t length) {
    std::string text;
    if (!describeAmf0(data, length, text)) text = "hex=" + toHex(data, length);
    return text;
}

// Clamps the reported length to between 0 and the capacity: -1 reads as 0, and 40 in a block of 32
// reads as 32.
size_t dataLength(const RZMemoryPtr& m) {
    return size_t(std::max<int64_t>(0, std::min<int64_t>(m->getDataLength(), m->getCapacity())));
}

std::string describedBlock(const RZMemoryPtr& m) { return m ? described(m->getData(), dataLength(m)) : "null"; }

std::string blockText(const RZMemoryPtr& m) {
    if (!m) return std::string();
    const char* data = reinterpret_cast<const char*>(m->getData());
    return std::string(data, strnlen(data, dataLength(m)));
}

}  // namespace

// The notify methods below turn each event into one log line through this, with the peer's name in
// front.
void CorePeerEvents::add(const std::string& text) { m_log.add("peer " + m_name + " " + text); }

void CorePeerEvents::notifyPosting(RZMemoryPtr message, RZMemoryPtr messageId) {
    add("posting " + describedBlock(message) + " id=" + blockText(messageId));
}
void CorePeerEvents::notifyNeighborConnect(const std::string& address, const std::string&) {
    add("neighbor-connect " + address);
}
void CorePeerEvents::notifyNeighborDisconnect(const std::string& address, const std::string&) {
    add("neighbor-disconnect " + address);
}
void CorePeerEvents::notifyMulticastPublish(RZMemoryPtr streamName) { add("publish " + blockText(streamName)); }
void CorePeerEvents::notifyMulticastUnpublish(RZMemoryPtr streamName) { add("unpublish " + blockText(streamName)); }
void CorePeerEvents::notifyStatus(const KtlByteBlock& info) { add("status " + described(info.data, info.length)); }
void CorePeerEvents::notifyLocalCoverage() { add("coverage"); }
void CorePeerEvents::notifySendTo(RZMemoryPtr message, std::string sender, bool fromLocal) {
    add("send-to " + describedBlock(message) + " from=" + sender + (fromLocal ? " local" : ""));
}
void CorePeerEvents::notifyFetchSendNotify(uint64_t index) { add("fetch-send " + std::to_string(index)); }
void CorePeerEvents::notifyFetchFailed(uint64_t index) { add("fetch-failed " + std::to_string(index)); }
void CorePeerEvents::notifyFetchResult(uint64_t index, RZMemoryPtr object) {
    add("fetch-result " + std::to_string(index) + " " + describedBlock(object));
}
void CorePeerEvents::notifyReplicationRequest(uint64_t index, int32_t requestId) {
    add("replication-request " + std::to_string(index) + " " + std::to_string(requestId));
}

// --- Multicast streams ---

namespace {
std::atomic<int> g_liveIngests{0};
}  // namespace

// A subscriber to one stream of one group. It is found by group and stream name while bound is
// set, and takes no part in neighbour links. Its counters start afresh with every successful
// startIngest().
struct CoreGroupNetwork::Ingest {
    IngestId id = 0;
    uint64_t connection = 0;
    std::string group;
    std::string stream;
    bool bound = false;
    ktl::script::IntrusivePtr<ktl::script::IScriptMulticastStreamIngestCtxt> context;
    KtlMulticastStats stats{};
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    Ingest() { ++g_liveIngests; }
    ~Ingest() { --g_liveIngests; }
};

int CoreGroupNetwork::liveIngests() { return g_liveIngests.load(); }

CoreGroupNetwork::IngestId CoreGroupNetwork::addIngest(uint64_t connection,
                                                       ktl::script::IScriptMulticastStreamIngestCtxt* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto ingest = std::make_unique<Ingest>();
    ingest->id = m_nextIngest++;
    ingest->connection = connection;
    ingest->context = context;
    const IngestId id = ingest->id;
    m_ingests[id] = std::move(ingest);
    return id;
}

std::vector<CoreGroupNetwork::Ingest*> CoreGroupNetwork::streamIngests(const std::string& group,
                                                                       const std::string& stream) {
    std::vector<Ingest*> out;
    for (auto& entry : m_ingests) {
        Ingest* i = entry.second.get();
        if (i->bound && i->group == group && i->stream == stream) out.push_back(i);
    }
    return out;
}

// Binds the ingest on the network's thread. done gets 0, 1 for an unknown id or 4 for a groupspec
// that does not parse, and is called after the publish notice for a stream that is already there.
void CoreGroupNetwork::startIngest(IngestId id, const std::string& groupspec, const std::string& stream,
                                   std::function<void(int32_t)> done) {
    post([this, id, groupspec, stream, done] {
        int32_t status = 0;
        Events out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_ingests.find(id);
            Groupspec parsed;
            if (it == m_ingests.end()) {
                status = 1;
            } else if (!Groupspec::parse(groupspec, parsed)) {
                status = 4;
            } else {
                Ingest& i = *it->second;
                i.group = parsed.name;
                i.stream = stream;
                i.bound = true;
                i.stats = KtlMulticastStats{};
                i.since = std::chrono::steady_clock::now();
                // A stream already published in the group is announced at once.
                for (Member* m : groupMembers(i.group, true)) {
                    if (m->linked && m->published.count(stream) && i.context) {
                        out.push_back([c = i.context] { c->notifyPublish(); });
                        break;
                    }
                }
            }
        }
        for (const auto& e : out) e();
        if (done) done(status);
    });
}

void CoreGroupNetwork::stopIngest(IngestId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ingests.find(id);
    if (it != m_ingests.end()) it->second->bound = false;
}

// gone is declared outside the locked block, so the ingest and its context reference are released
// after m_mutex is free again.
void CoreGroupNetwork::dropIngest(IngestId id) {
    std::unique_ptr<Ingest> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ingests.find(id);
        if (it == m_ingests.end()) return;
        gone = std::move(it->second);
        m_ingests.erase(it);
    }
    // The context may be released on this thread: it only frees its cell.
}

// Works on a copy and adds the average rate since the start: 3000 bytes after 2 seconds read 1500
// per second. The test on seconds avoids a division by zero right after the start.
KtlMulticastStats CoreGroupNetwork::ingestStats(IngestId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ingests.find(id);
    if (it == m_ingests.end()) return KtlMulticastStats{};
    KtlMulticastStats s = it->second->stats;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second->since).count();
    if (seconds > 0) s.receiveDataBytesPerSecond = static_cast<double>(s.bytesPushedFromPeers) / seconds;
    return s;
}

// Tells the other linked members of the group and the ingests bound to the stream; the publisher
// itself is left out. m_mutex must be held, and the notices go into out.
void CoreGroupNetwork::announce(Member& m, const std::string& stream, bool publish, Events& out) {
    for (Member* other : groupMembers(m.group, true)) {
        if (other == &m || !other->linked || !other->context) continue;
        RZMemoryPtr name = block(stream.data(), stream.size(), true);
        out.push_back([c = other->context, name, publish] {
            if (publish)
                c->notifyMulticastPublish(name);
            else
                c->notifyMulticastUnpublish(name);
        });
    }
    for (Ingest* i : streamIngests(m.group, stream)) {
        if (!i->context) continue;
        out.push_back([c = i->context, publish] {
            if (publish)
                c->notifyPublish();
            else
                c->notifyUnpublish();
        });
    }
}

void CoreGroupNetwork::unpublishAll(Member& m, Events& out) {
    for (const std::string& stream : m.published) announce(m, stream, false, out);
    m.published.clear();
}

// Changes m->published first and announces only a real change, so publishing a stream twice or
// withdrawing an unknown one sends nothing. A member that is not linked cannot publish.
void CoreGroupNetwork::publishStream(MemberId id, const std::string& stream, bool publish) {
    post([this, id, stream, publish] {
        Events out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Member* m = lookup(id);
            if (!m || !m->linked) return;
            if (publish ? !m->published.insert(stream).second : m->published.erase(stream) == 0) return;
            announce(*m, stream, publish, out);
        }
        for (const auto& e : out) e();
    });
}

// Posted rather than done at once, so data sent after publishStream() is handled after it and
// finds the stream in published. Every bound ingest is credited with the full amount.
void CoreGroupNetwork::streamData(MemberId id, const std::string& stream, size_t bytes) {
    post([this, id, stream, bytes] {
        std::lock_guard<std::mutex> lock(m_mutex);
        Member* m = lookup(id);
        if (!m || !m->linked || !m->published.count(stream)) return;
        const uint64_t fragments = fragmentsOf(bytes);
        for (Ingest* i : streamIngests(m->group, stream)) {
            i->stats.bytesPushedFromPeers += bytes;
            i->stats.fragmentsPushedFromPeers += fragments;
        }
    });
}

// The count is sent as decimal text with its NUL, so 12 makes a block of length 3. Ingests without
// a context are skipped.
void CoreGroupNetwork::streamGap(const std::string& group, const std::string& stream, uint64_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Events out;
    const std::string text = std::to_string(count);
    for (Ingest* i : streamIngests(group, stream)) {
        if (!i->context) continue;
        RZMemoryPtr info = block(text.data(), text.size(), true);
        out.push_back([c = i->context, info] { c->notifyGap(info); });
    }
    deliver(out);
}

void CoreGroupNetwork::streamReset(const std::string& group, const std::string& stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Events out;
    for (Ingest* i : streamIngests(group, stream)) {
        if (i->context) out.push_back([c = i->context] { c->notifyReset(); });
    }
    deliver(out);
}

}  // namespace zelcore
