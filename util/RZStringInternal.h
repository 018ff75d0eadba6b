// Character rules shared by the string sources. They are those of the C library's "C" locale,
// written out so that no locale can change them. Then the text operations the byte string
// (RZMBString) and the unit string (RZString) share, over their units.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace rzstr_detail {

template <typename Unit>
inline bool isSpace(Unit c) {
    auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(c));
    return u == ' ' || (u >= '\t' && u <= '\r');
}

template <typename Unit>
inline uint32_t foldLower(Unit c) {
    auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(c));
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

template <typename Unit>
inline Unit upperAscii(Unit c) {
    return (c >= Unit('a') && c <= Unit('z')) ? Unit(c - 32) : c;
}

template <typename Unit>
inline Unit lowerAscii(Unit c) {
    return (c >= Unit('A') && c <= Unit('Z')) ? Unit(c + 32) : c;
}

// Case-insensitive comparison of NUL-terminated texts, ASCII letters folded to lower case.
template <typename Unit>
inline int compareIgnoreCase(const Unit* a, const Unit* b) {
    for (;; ++a, ++b) {
        uint32_t x = foldLower(*a), y = foldLower(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// atoi / _atoi64: blanks, a sign, decimal digits; saturates at the type's range.
template <typename Int, typename Unit>
inline Int parseInteger(const Unit* p, int64_t n) {
    int64_t i = 0;
    while (i < n && isSpace(p[i])) ++i;
    bool negative = false;
    if (i < n && (p[i] == Unit('+') || p[i] == Unit('-'))) negative = p[i++] == Unit('-');
    using U = std::make_unsigned_t<Int>;
    const U limit = negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
    U v = 0;
    bool saturated = false;
    for (; i < n && p[i] >= Unit('0') && p[i] <= Unit('9'); ++i) {
        U d = U(p[i] - Unit('0'));
        if (saturated || v > (limit - d) / 10) {
            saturated = true;
            continue;
        }
        v = v * 10 + d;
    }
    if (saturated) v = limit;
    return negative ? Int(0 - v) : Int(v);
}

// atof: blanks, then the longest decimal (or inf/nan) number; 0 when there is none.
template <typename Unit>
inline double parseDouble(const Unit* p, int64_t n) {
    int64_t i = 0;
    while (i < n && isSpace(p[i])) ++i;
    char buf[512] = {};
    int64_t k = 0;
    bool negative = false;
    if (i < n && (p[i] == Unit('+') || p[i] == Unit('-'))) negative = p[i++] == Unit('-');
    for (; i < n && k < int64_t(sizeof(buf)); ++i) {
        auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(p[i]));
        if (u == 0 || u >= 0x80 || isSpace(p[i])) break;
        buf[k++] = static_cast<char>(u);
    }
    double v = 0;
    auto r = std::from_chars(buf, buf + k, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range: like strtod, a huge value becomes infinity and a tiny one zero.
        bool tiny = false;
        for (int64_t j = 0; j < k; ++j)
            if (buf[j] == 'e' || buf[j] == 'E') tiny = j + 1 < k && buf[j + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        v = 0;
    }
    return negative ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// Text operations over counted units, the same for bytes and UCS-2 units

// Unsigned unit comparison of two counted texts; a shorter prefix sorts first.
template <typename Unit>
inline int compareCounted(const Unit* a, int32_t la, const Unit* b, int32_t lb) {
    int32_t n = std::min(la, lb);
    int c = n > 0 ? std::char_traits<Unit>::compare(a, b, size_t(n)) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Unsigned unit comparison of NUL-terminated texts; null reads as empty.
template <typename Unit>
inline int compareTerminated(const Unit* a, const Unit* b) {
    static const Unit empty[1] = {};
    if (!a) a = empty;
    if (!b) b = empty;
    if constexpr (std::is_same_v<Unit, char>) {
        int c = std::strcmp(a, b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        for (;; ++a, ++b) {
            if (*a != *b) return std::char_traits<Unit>::lt(*a, *b) ? -1 : 1;
            if (*a == 0) return 0;
        }
    }
}

// The first unit of that value among n, -1 if none; a zero unit is found at the end.
template <typename Unit>
inline int32_t findUnit(const Unit* text, int32_t n, Unit unit) {
    if (n == 0) return -1;
    const Unit* hit = std::char_traits<Unit>::find(text, size_t(n), unit);
    if (hit) return static_cast<int32_t>(hit - text);
    return unit == 0 ? n : -1;
}

// The first place of pattern at or after start, -1 if none; an empty pattern is at start.
template <typename Unit>
inline int32_t findPattern(const Unit* text, int32_t n, const Unit* pattern, int32_t start) {
    if (start < 0 || start >= n) return -1;
    if (!pattern || !pattern[0]) return start;
    size_t m = std::char_traits<Unit>::length(pattern);
    if (m > size_t(n - start)) return -1;
    const Unit* end = text + n;
    const Unit* hit = std::search(text + start, end, pattern, pattern + m);
    return hit == end ? -1 : static_cast<int32_t>(hit - text);
}

// The last unit of that value, -1 if none; a zero unit is found at the end.
template <typename Unit>
inline int32_t rfindUnit(const Unit* text, int32_t n, Unit unit) {
    if (unit == 0) return n;
    for (int32_t i = n - 1; i >= 0; --i)
        if (text[i] == unit) return i;
    return -1;
}

// The last place of pattern, -1 if none; an empty pattern is at 0.
template <typename Unit>
inline int32_t rfindPattern(const Unit* text, int32_t n, const Unit* pattern) {
    if (!pattern || !pattern[0]) return 0;
    int64_t m = static_cast<int64_t>(std::char_traits<Unit>::length(pattern));
    for (int64_t i = int64_t(n) - m; i >= 0; --i)
        if (std::memcmp(text + i, pattern, size_t(m) * sizeof(Unit)) == 0) return static_cast<int32_t>(i);
    return -1;
}

// The unit at index, 0 outside the text.
template <typename Unit>
inline Unit unitAt(const Unit* text, int32_t n, int32_t index) {
    return index < 0 || index >= n ? Unit(0) : text[index];
}

// The part of a text of n units that starts at pos: false when there is none, else count
// (-1: all) cut to what is there.
inline bool clampPart(int32_t n, int32_t pos, int32_t& count) {
    if (pos < 0 || pos > n || count < -1) return false;
    int32_t rest = n - pos;
    if (count == -1 || count > rest) count = rest;
    return true;
}

// The text without its leading and trailing blanks, [begin, end); false when there are none.
template <typename Unit>
inline bool trimmedRange(const Unit* text, int32_t n, int32_t& begin, int32_t& end) {
    begin = 0;
    end = n;
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return begin != 0 || end != n;
}

inline uint32_t hexValue(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return ch - 48;
    if (ch >= 'A' && ch <= 'F') return ch - 55;
    return ch - 87;
}

// Decodes %XX escapes in place over n units and terminates the text; whether it held a '%'
// (then length is the new length). A '%' that ends the text stays; one with a single digit
// after it takes that digit as the high one.
template <typename Unit>
inline bool urlDecodeInPlace(Unit* t, int32_t n, int32_t& length) {
    using Value = std::make_unsigned_t<Unit>;
    int32_t r = 0, w = 0;
    bool percent = false;
    while (r < n) {
        Unit c = t[r];
        if (c != Unit('%')) {
            t[w++] = c;
            ++r;
            continue;
        }
        percent = true;
        if (r + 1 >= n) {
            t[w++] = c;
            ++r;
            continue;
        }
        uint32_t v = hexValue(static_cast<Value>(t[r + 1])) * 16;
        if (r + 2 < n) {
            v += hexValue(static_cast<Value>(t[r + 2]));
            r += 3;
        } else {
            r += 2;
        }
        t[w++] = static_cast<Unit>(static_cast<Value>(v));
    }
    t[w] = 0;
    length = w;
    return percent;
}

}  // namespace rzstr_detail

// The comparison operators a string class declares, against itself and against a terminated
// text of its units.
#define RZSTR_DEFINE_COMPARISONS(String, Unit)                                                                   \
    bool operator==(const String& a, const String& b) {                                                          \
        return rzstr_detail::compareCounted(a.c_str(), a.length(), b.c_str(), b.length()) == 0;                  \
    }                                                                                                            \
    bool operator!=(const String& a, const String& b) { return !(a == b); }                                      \
    bool operator<(const String& a, const String& b) {                                                           \
        return rzstr_detail::compareCounted(a.c_str(), a.length(), b.c_str(), b.length()) < 0;                   \
    }                                                                                                            \
    bool operator>(const String& a, const String& b) { return b < a; }                                           \
    bool operator<=(const String& a, const String& b) { return !(b < a); }                                       \
    bool operator>=(const String& a, const String& b) { return !(a < b); }                                       \
    bool operator==(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) == 0; } \
    bool operator!=(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) != 0; } \
    bool operator<(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) < 0; }   \
    bool operator>(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) > 0; }   \
    bool operator<=(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) <= 0; } \
    bool operator>=(const String& a, const Unit* b) { return rzstr_detail::compareTerminated(a.c_str(), b) >= 0; } \
    bool operator==(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) == 0; } \
    bool operator!=(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) != 0; } \
    bool operator<(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) < 0; }   \
    bool operator>(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) > 0; }   \
    bool operator<=(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) <= 0; } \
    bool operator>=(const Unit* a, const String& b) { return rzstr_detail::compareTerminated(a, b.c_str()) >= 0; }
