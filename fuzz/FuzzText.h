// The text a fuzz input stands for: its bytes as UTF-8, or (units) its byte pairs as
// little-endian UTF-16 units, a NUL unit taken as 1 so that the whole input stays in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RZString.h"

inline RZString fuzzText(const uint8_t* data, size_t size, bool units) {
    if (!units) return RZString(reinterpret_cast<const char*>(data), int32_t(size));
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        text.push_back(c == 0 ? 1 : c);
    }
    return RZString(text.c_str());
}
