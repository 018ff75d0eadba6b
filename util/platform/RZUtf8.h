// UTF-16 to UTF-8: one encoder for the platform layers and the script bindings. Valid surrogate
// pairs become one character; what an unpaired surrogate becomes is the caller's rule.
#pragma once

#include <cstddef>
#include <string>

namespace rzplatform {

// The character at units[i]; a valid pair is taken whole and i moves onto its second unit. An
// unpaired surrogate is returned as it stands.
inline char32_t nextCodePoint(const char16_t* units, std::size_t count, std::size_t& i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
        ++i;
    }
    return c;
}

inline bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Unpaired surrogates are written as they stand, or become U+FFFD when asked.
inline std::string utf16ToUtf8(const char16_t* units, std::size_t count, bool replaceUnpaired = false) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = nextCodePoint(units, count, i);
        appendUtf8(out, replaceUnpaired && isSurrogate(c) ? char32_t(0xFFFD) : c);
    }
    return out;
}

inline std::string utf16ToUtf8(const std::u16string& text) { return utf16ToUtf8(text.data(), text.size()); }

}  // namespace rzplatform
