// Character rules shared by the string sources. They are those of the C library's "C" locale,
// written out so that no locale can change them.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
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

}  // namespace rzstr_detail
