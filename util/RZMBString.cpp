#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "RZProcess.h"
#include "RZString.h"
#include "RZStringFormat.h"
#include "RZStringInternal.h"
#include "RZStringPool.h"

using namespace rzstr_detail;

namespace {

const char kStringSource[] = "..\\..\\..\\util\\RZString";
constexpr int32_t kSafeLimit = 0x7ffffffe;

inline RZStringPool* pool() { return RZStringPool::instance(); }

int compareBytes(const char* a, int32_t la, const char* b, int32_t lb) {
    int32_t n = std::min(la, lb);
    int c = n > 0 ? std::memcmp(a, b, size_t(n)) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

int compareTerminated(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

inline uint32_t hexValue(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return ch - 48;
    if (ch >= 'A' && ch <= 'F') return ch - 55;
    return ch - 87;
}

RZMBString fromPrinted(const char* fmt, ...) {
    char buf[64];
    va_list args;
    va_start(args, fmt);
    int64_t n = formatUnits(buf, sizeof(buf), fmt, args);
    va_end(args);
    return RZMBString(buf, static_cast<int32_t>(std::min<int64_t>(n, sizeof(buf))));
}

}  // namespace

RZMBString::RZMBString() : m_text(RZStringPool::emptyUtf8()) {}

RZMBString::RZMBString(const char* text) : m_text(RZStringPool::emptyUtf8()) {
    if (text) m_text = pool()->internUtf8(text, -1);
}

RZMBString::RZMBString(const char* bytes, int32_t length) : m_text(RZStringPool::emptyUtf8()) {
    if (length > kSafeLimit) rzAssertFailed(kStringSource, 559);
    m_text = pool()->internUtf8(bytes, length);
}

RZMBString::RZMBString(const RZMBString& other)
    : m_text(pool()->internUtf8(other.m_text, other.length())) {}

RZMBString::RZMBString(RZMBString&& other) noexcept : m_text(other.m_text) {
    other.m_text = RZStringPool::emptyUtf8();
}

RZMBString::~RZMBString() {
    char* old = m_text;
    m_text = nullptr;
    pool()->releaseUtf8(old);
}

int32_t RZMBString::length() const { return RZStringPool::lengthUtf8(m_text); }

void RZMBString::clear() {
    char* old = m_text;
    m_text = RZStringPool::emptyUtf8();
    pool()->releaseUtf8(old);
}

RZMBString& RZMBString::assign(int32_t length, const char* bytes) {
    if (length > kSafeLimit) rzAssertFailed(kStringSource, 704);
    m_text = pool()->assignUtf8(m_text, bytes, length);
    return *this;
}

RZMBString& RZMBString::operator=(const RZMBString& other) {
    if (this != &other) {
        // The new buffer first, so the old one can never be the last use of the new text.
        char* fresh = pool()->internUtf8(other.m_text, other.length());
        std::swap(m_text, fresh);
        pool()->releaseUtf8(fresh);
    }
    return *this;
}

RZMBString& RZMBString::operator=(RZMBString&& other) noexcept {
    if (this != &other) {
        std::swap(m_text, other.m_text);
        other.clear();
    }
    return *this;
}

RZMBString& RZMBString::operator=(const char* text) {
    if (!text) {
        clear();
        return *this;
    }
    return assign(-1, text);
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool RZMBString::equals(const RZMBString& other) const {
    if (m_text == other.m_text) return true;
    if (RZStringPool::kindUtf8(m_text) == RZStringPool::kInterned &&
        RZStringPool::kindUtf8(other.m_text) == RZStringPool::kInterned)
        return false;
    int32_t n = length();
    return n == other.length() && std::memcmp(m_text, other.m_text, size_t(n)) == 0;
}

bool RZMBString::equalsIgnoreCase(const RZMBString& other) const {
    return m_text == other.m_text || rzstr_detail::compareIgnoreCase(m_text, other.m_text) == 0;
}

bool operator==(const RZMBString& a, const RZMBString& b) {
    return compareBytes(a.c_str(), a.length(), b.c_str(), b.length()) == 0;
}
bool operator!=(const RZMBString& a, const RZMBString& b) { return !(a == b); }
bool operator<(const RZMBString& a, const RZMBString& b) {
    return compareBytes(a.c_str(), a.length(), b.c_str(), b.length()) < 0;
}
bool operator>(const RZMBString& a, const RZMBString& b) { return b < a; }
bool operator<=(const RZMBString& a, const RZMBString& b) { return !(b < a); }
bool operator>=(const RZMBString& a, const RZMBString& b) { return !(a < b); }
bool operator==(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) == 0; }
bool operator!=(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) != 0; }
bool operator<(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) < 0; }
bool operator>(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) > 0; }
bool operator<=(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) <= 0; }
bool operator>=(const RZMBString& a, const char* b) { return compareTerminated(a.c_str(), b) >= 0; }
bool operator==(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) == 0; }
bool operator!=(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) != 0; }
bool operator<(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) < 0; }
bool operator>(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) > 0; }
bool operator<=(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) <= 0; }
bool operator>=(const char* a, const RZMBString& b) { return compareTerminated(a, b.c_str()) >= 0; }

// ---------------------------------------------------------------------------------------------
// Search

int32_t RZMBString::find(char byte) const {
    int32_t n = length();
    if (n == 0) return -1;
    const void* hit = std::memchr(m_text, byte, size_t(n));
    if (hit) return static_cast<int32_t>(static_cast<const char*>(hit) - m_text);
    return byte == 0 ? n : -1;
}

int32_t RZMBString::find(const char* pattern) const {
    int32_t n = length();
    if (n == 0) return -1;
    if (!pattern || !pattern[0]) return 0;
    size_t m = std::strlen(pattern);
    const char* end = m_text + n;
    const char* hit = std::search(static_cast<const char*>(m_text), end, pattern, pattern + m);
    return hit == end ? -1 : static_cast<int32_t>(hit - m_text);
}

int32_t RZMBString::rfind(char byte) const {
    int32_t n = length();
    if (byte == 0) return n;
    for (int32_t i = n - 1; i >= 0; --i)
        if (m_text[i] == byte) return i;
    return -1;
}

int32_t RZMBString::rfind(const char* pattern) const {
    if (!pattern || !pattern[0]) return 0;
    int64_t n = length();
    int64_t m = static_cast<int64_t>(std::strlen(pattern));
    for (int64_t i = n - m; i >= 0; --i)
        if (std::memcmp(m_text + i, pattern, size_t(m)) == 0) return static_cast<int32_t>(i);
    return -1;
}

char RZMBString::charAt(int32_t index) const {
    if (index < 0 || index >= length()) return 0;
    return m_text[index];
}

// ---------------------------------------------------------------------------------------------
// Parts and characters

RZMBString RZMBString::substr(int32_t pos, int32_t count) const {
    int32_t n = length();
    if (pos < 0 || pos > n || count < -1) return RZMBString();
    int32_t rest = n - pos;
    if (count == -1 || count > rest) count = rest;
    return RZMBString(m_text + pos, count);
}

RZMBString RZMBString::left(int32_t count) const {
    int32_t n = length();
    if (count < -1) return RZMBString();
    if (count == -1 || count > n) count = n;
    return RZMBString(m_text, count);
}

void RZMBString::trim() {
    int32_t n = length();
    int32_t b = 0, e = n;
    while (b < e && isSpace(m_text[b])) ++b;
    while (e > b && isSpace(m_text[e - 1])) --e;
    if (b == 0 && e == n) return;
    assign(e - b, m_text + b);
}

void RZMBString::replace(char from, char to) {
    m_text = pool()->makePrivateUtf8(m_text);
    for (int32_t i = 0, n = length(); i < n; ++i)
        if (m_text[i] == from) m_text[i] = to;
}

// ---------------------------------------------------------------------------------------------
// Numbers

int32_t RZMBString::toInt() const { return parseInteger<int32_t>(m_text, length()); }
int64_t RZMBString::toInt64() const { return parseInteger<int64_t>(m_text, length()); }
double RZMBString::toDouble() const { return parseDouble(m_text, length()); }

RZMBString RZMBString::fromShort(int16_t value) { return fromPrinted("%hd", value); }
RZMBString RZMBString::fromInt(int32_t value) { return fromPrinted("%d", value); }
RZMBString RZMBString::fromUInt(uint32_t value) { return fromPrinted("%u", value); }
RZMBString RZMBString::fromInt64(int64_t value) { return fromPrinted("%lld", static_cast<long long>(value)); }
RZMBString RZMBString::fromUInt64(const uint64_t& value) {
    return fromPrinted("%llu", static_cast<unsigned long long>(value));
}
RZMBString RZMBString::fromPointer(const void* value) { return fromPrinted("%p", value); }

RZMBString RZMBString::fromDouble(double value) {
    // As a standard stream with precision 17 prints it, without the stream's locale.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 17);
    if (r.ec != std::errc()) return RZMBString();
    return RZMBString(buf, static_cast<int32_t>(r.ptr - buf));
}

// ---------------------------------------------------------------------------------------------
// Appending

RZMBString& RZMBString::operator+=(const RZMBString& other) {
    m_text = pool()->appendUtf8(m_text, other.m_text, other.length());
    return *this;
}

RZMBString& RZMBString::operator+=(char byte) {
    m_text = pool()->appendUtf8(m_text, &byte, 1);
    return *this;
}

RZMBString operator+(const RZMBString& a, const RZMBString& b) {
    RZMBString r(a);
    r += b;
    return r;
}
RZMBString operator+(const RZMBString& a, char b) {
    RZMBString r(a);
    r += b;
    return r;
}
RZMBString operator+(char a, const RZMBString& b) {
    RZMBString r(&a, 1);
    r += b;
    return r;
}

// ---------------------------------------------------------------------------------------------
// URL texts

RZMBString RZMBString::urlEncode() const {
    int32_t n = length();
    if (n == 0) return RZMBString();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size_t(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(m_text[i]);
        bool escape = (c >= 0x1A && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                      (c >= 0x7B && c <= 0x7F);
        if (escape) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > size_t(RZStringPool::kMaxLength)) {
        rzAssertFailed(kStringSource, 1294);
        return RZMBString();
    }
    return RZMBString(out.data(), static_cast<int32_t>(out.size()));
}

void RZMBString::urlDecode() {
    int32_t n = length();
    if (n == 0) return;
    m_text = pool()->makePrivateUtf8(m_text);
    char* t = m_text;
    int32_t r = 0, w = 0;
    bool percent = false;
    while (r < n) {
        char c = t[r];
        if (c != '%') {
            t[w++] = c;
            ++r;
            continue;
        }
        percent = true;
        if (r + 1 >= n) {
            // A '%' that ends the text stays as it is.
            t[w++] = c;
            ++r;
            continue;
        }
        uint32_t v = hexValue(static_cast<unsigned char>(t[r + 1])) * 16;
        if (r + 2 < n) {
            v += hexValue(static_cast<unsigned char>(t[r + 2]));
            r += 3;
        } else {
            r += 2;
        }
        t[w++] = static_cast<char>(v & 0xFF);
    }
    t[w] = 0;
    if (percent) RZStringPool::setLength(m_text, w);
}
