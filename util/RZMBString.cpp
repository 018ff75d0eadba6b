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

RZSTR_DEFINE_COMPARISONS(RZMBString, char)

// ---------------------------------------------------------------------------------------------
// Search

int32_t RZMBString::find(char byte) const { return findUnit(m_text, length(), byte); }

int32_t RZMBString::find(const char* pattern) const { return findPattern<char>(m_text, length(), pattern, 0); }

int32_t RZMBString::rfind(char byte) const { return rfindUnit(m_text, length(), byte); }

int32_t RZMBString::rfind(const char* pattern) const { return rfindPattern<char>(m_text, length(), pattern); }

char RZMBString::charAt(int32_t index) const { return unitAt(m_text, length(), index); }

// ---------------------------------------------------------------------------------------------
// Parts and characters

RZMBString RZMBString::substr(int32_t pos, int32_t count) const {
    if (!clampPart(length(), pos, count)) return RZMBString();
    return RZMBString(m_text + pos, count);
}

RZMBString RZMBString::left(int32_t count) const {
    if (!clampPart(length(), 0, count)) return RZMBString();
    return RZMBString(m_text, count);
}

void RZMBString::trim() {
    int32_t b = 0, e = 0;
    if (trimmedRange(m_text, length(), b, e)) assign(e - b, m_text + b);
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
    int32_t decoded = n;
    if (urlDecodeInPlace(m_text, n, decoded)) RZStringPool::setLength(m_text, decoded);
}
