#include "Base64.h"

#include <cstring>
#include <limits>

#include "RZProcess.h"

namespace {

const char kSourceFile[] = "..\\..\\..\\util\\Base64";

// The decoder's values, whatever the alphabet: '-' also reads as 63, '=' is the pad (64),
// every other byte is invalid (127).
constexpr uint8_t kPad = 64;
constexpr uint8_t kInvalid = 127;

struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kInvalid;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<uint8_t>(i);
            value['a' + i] = static_cast<uint8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(52 + i);
        value[static_cast<uint8_t>('+')] = 62;
        value[static_cast<uint8_t>('/')] = 63;
        value[static_cast<uint8_t>('-')] = 63;
        value[static_cast<uint8_t>('=')] = kPad;
    }
};
constexpr DecodeTable kDecode;

struct PackedTable {
    uint8_t value[256];
    constexpr explicit PackedTable(const char* alphabet) : value() {
        for (int i = 0; i < 256; ++i) value[i] = 255;
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }
};

constexpr PackedTable kTokenTable(ktl::util::kTokenAlphabet);
constexpr PackedTable kUrlSafeTable(ktl::util::kUrlSafeAlphabet);

uint32_t littleEndian32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

constexpr int32_t kTokenLength = 8;

}  // namespace

const char Base64::kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* Base64::encode(const uint8_t* bytes, int32_t* count) const {
    if (!bytes || !count || *count < 0) return nullptr;
    const int64_t n = *count;
    const int64_t chars = (n + 2) / 3 * 4;
    if (chars > std::numeric_limits<int32_t>::max()) return nullptr;
    char* out = new char[chars + 1];
    char* p = out;
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        *p++ = m_alphabet[b0 >> 2];
        *p++ = m_alphabet[(b0 & 3) << 4 | b1 >> 4];
        *p++ = m_alphabet[(b1 & 15) << 2 | b2 >> 6];
        *p++ = m_alphabet[b2 & 63];
    }
    if (n - i == 2) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1];
        *p++ = m_alphabet[b0 >> 2];
        *p++ = m_alphabet[(b0 & 3) << 4 | b1 >> 4];
        *p++ = m_alphabet[(b1 & 15) << 2];
        *p++ = '=';
    } else if (n - i == 1) {
        const uint8_t b0 = bytes[i];
        *p++ = m_alphabet[b0 >> 2];
        *p++ = m_alphabet[(b0 & 3) << 4];
        *p++ = '=';
        *p++ = '=';
    }
    *p = 0;
    *count = static_cast<int32_t>(chars);
    return out;
}

uint8_t* Base64::decode(const char* text, int32_t* count) const {
    if (!text || !count) return nullptr;
    return decode(text, std::strlen(text), count);
}

uint8_t* Base64::decode(const char* text, size_t length, int32_t* count) const {
    if (!text || !count) return nullptr;
    *count = 0;
    const size_t textLength = strnlen(text, length);
    // Sized once for the most the text can give: 3 bytes per started group of 4.
    const size_t capacity = (textLength / 4 + 1) * 3;
    if (capacity > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    uint8_t* out = new uint8_t[capacity];
    size_t produced = 0;
    size_t remaining = textLength;
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    // Whole groups of plain characters first: every value below the pad, so no bit above 63.
    while (remaining >= 4) {
        const uint8_t v0 = kDecode.value[in[0]], v1 = kDecode.value[in[1]], v2 = kDecode.value[in[2]],
                      v3 = kDecode.value[in[3]];
        if ((v0 | v1 | v2 | v3) >= m_pad) break;
        out[produced] = static_cast<uint8_t>(v0 << 2 | v1 >> 4);
        out[produced + 1] = static_cast<uint8_t>(v1 << 4 | v2 >> 2);
        out[produced + 2] = static_cast<uint8_t>(v2 << 6 | v3);
        produced += 3;
        in += 4;
        remaining -= 4;
    }
    while (remaining > 0) {
        uint8_t v[4] = {0, 0, 0, 0};
        const size_t take = remaining < 4 ? remaining : 4;
        size_t effective = remaining;
        for (size_t k = 0; k < take; ++k) {
            v[k] = kDecode.value[in[k]];
            if (v[k] >= m_pad) {
                effective = k;
                break;
            }
        }
        if (effective < 2) {
            delete[] out;
            return nullptr;
        }
        out[produced++] = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
        if (effective >= 3) out[produced++] = static_cast<uint8_t>(v[1] << 4 | v[2] >> 2);
        if (effective < 4) break;
        out[produced++] = static_cast<uint8_t>(v[2] << 6 | v[3]);
        in += 4;
        remaining -= 4;
    }
    *count = static_cast<int32_t>(produced);
    return out;
}

RZMBString Base64::encodeText(const RZMBString& text) const {
    int32_t count = text.length();
    char* encoded = encode(reinterpret_cast<const uint8_t*>(text.c_str()), &count);
    if (!encoded) return RZMBString();
    RZMBString result(encoded, count);
    delete[] encoded;
    return result;
}

RZMBString Base64::decodeText(const RZMBString& text) const {
    int32_t count = 0;
    uint8_t* decoded = decode(text.c_str(), static_cast<size_t>(text.length()), &count);
    if (!decoded) return RZMBString();
    const auto* bytes = reinterpret_cast<const char*>(decoded);
    RZMBString result(bytes, static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(count))));
    delete[] decoded;
    return result;
}

namespace ktl::util {

const uint8_t* const kTokenValues = kTokenTable.value;
const uint8_t* const kUrlSafeValues = kUrlSafeTable.value;

RZMBString encodePacked(const uint8_t* bytes, int32_t groups, const char* alphabet) {
    if (!bytes || !alphabet || groups <= 0) return RZMBString();
    std::string text;
    text.reserve(static_cast<size_t>(groups) * 4);
    for (int32_t g = 0; g < groups; ++g, bytes += 3) {
        const uint8_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2];
        text += alphabet[(b0 >> 6) * 16 + (b1 >> 6) * 4 + (b2 >> 6)];
        text += alphabet[b0 & 63];
        text += alphabet[b1 & 63];
        text += alphabet[b2 & 63];
    }
    return RZMBString(text.data(), static_cast<int32_t>(text.size()));
}

bool decodePacked(const char* text, uint8_t* out, int32_t groups, const uint8_t* values) {
    if (!text || !out || !values || groups < 0) return false;
    const size_t chars = static_cast<size_t>(groups) * 4;
    // The terminator is outside every alphabet, so a short text is refused at its end.
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < chars; ++i)
        if (values[in[i]] > 63) return false;
    for (int32_t g = 0; g < groups; ++g, in += 4, out += 3) {
        const uint8_t v = values[in[0]];
        out[0] = static_cast<uint8_t>(values[in[1]] | ((v >> 4) & 3) << 6);
        out[1] = static_cast<uint8_t>(values[in[2]] | ((v >> 2) & 3) << 6);
        out[2] = static_cast<uint8_t>(values[in[3]] | (v & 3) << 6);
    }
    return true;
}

RZMBString encodePackedUrlSafe(const uint8_t* bytes, int32_t groups) {
    return encodePacked(bytes, groups, kUrlSafeAlphabet);
}

bool decodePackedUrlSafe(const char* text, uint8_t* out, int32_t groups) {
    return decodePacked(text, out, groups, kUrlSafeValues);
}

RZMBString encodeToken8(const uint8_t* bytes) { return encodePacked(bytes, 2, kTokenAlphabet); }

bool decodeToken8(const char* text, uint8_t* out) { return decodePacked(text, out, 2, kTokenValues); }

namespace {

RZMBString tokenOf(uint8_t b0, uint8_t b1, uint32_t number, RZMBString& token) {
    const uint8_t bytes[6] = {b0,
                              b1,
                              static_cast<uint8_t>(number),
                              static_cast<uint8_t>(number >> 8),
                              static_cast<uint8_t>(number >> 16),
                              static_cast<uint8_t>(number >> 24)};
    token = encodeToken8(bytes);
    return token;
}

// The six bytes of a token; false (with an assertion report for a short text) when it is none.
bool tokenBytes(const RZMBString& token, uint8_t* bytes) {
    if (token.length() < kTokenLength) {
        rzAssertFailed(kSourceFile, __LINE__);
        return false;
    }
    return decodeToken8(token.c_str(), bytes);
}

}  // namespace

RZMBString makeToken(uint32_t number, RZMBString& token) { return tokenOf(0x80, 0x80, number, token); }

RZMBString makeTaggedToken(uint16_t tag, uint32_t number, RZMBString& token) {
    return tokenOf(static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), number, token);
}

uint32_t tokenNumber(const RZMBString& token) {
    uint8_t b[6];
    return tokenBytes(token, b) ? littleEndian32(b + 2) : 0;
}

bool splitToken(const RZMBString& token, uint16_t& tag, uint32_t& number) {
    uint8_t b[6];
    if (!tokenBytes(token, b)) return false;
    tag = static_cast<uint16_t>(b[0] | b[1] << 8);
    number = littleEndian32(b + 2);
    return true;
}

}  // namespace ktl::util
