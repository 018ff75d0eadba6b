// Base64 of RFC 4648 (standard alphabet, '=' padding) for the signing and digest text forms, and
// the packed codec that turns 6 bytes into the 8-character tokens carrying a tag and a number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RZString.h"

class Base64 {
public:
    Base64() = default;
    virtual ~Base64() = default;

    // New NUL-terminated text (delete[]); count in: bytes, out: characters. Null for a null input
    // or count; an empty input gives the empty text.
    char* encode(const uint8_t* bytes, int32_t* count) const;
    // New bytes (delete[]) of a NUL-terminated text; count out: bytes. Null (count 0) when a
    // group is malformed or an argument is null. Lenient: '-' reads as '/', missing padding is
    // accepted and whatever follows the group that ends decoding is ignored.
    uint8_t* decode(const char* text, int32_t* count) const;
    // The same over at most length characters of text (for bytes that carry no terminator).
    uint8_t* decode(const char* text, size_t length, int32_t* count) const;

    RZMBString encodeText(const RZMBString& text) const;
    // The decoded bytes up to the first zero byte; empty when decoding fails.
    RZMBString decodeText(const RZMBString& text) const;

private:
    uint8_t m_pad = 64;  // values from here up (the pad, invalid characters) end a group
    const char* m_alphabet = kStandardAlphabet;

    static const char kStandardAlphabet[];
};

namespace ktl::util {

inline constexpr char kTokenAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789^-";
inline constexpr char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// 256 entries: a character of the alphabet maps to its index, every other byte to 255.
extern const uint8_t* const kTokenValues;
extern const uint8_t* const kUrlSafeValues;

// groups × 3 bytes become groups × 4 characters, no padding.
RZMBString encodePacked(const uint8_t* bytes, int32_t groups, const char* alphabet);
// groups × 4 characters become groups × 3 bytes in out. False, out untouched, when the text
// ends early or holds a character outside the table's alphabet.
bool decodePacked(const char* text, uint8_t* out, int32_t groups, const uint8_t* values);

RZMBString encodePackedUrlSafe(const uint8_t* bytes, int32_t groups);
bool decodePackedUrlSafe(const char* text, uint8_t* out, int32_t groups);
// Exactly 6 bytes <-> 8 characters of the token alphabet.
RZMBString encodeToken8(const uint8_t* bytes);
bool decodeToken8(const char* text, uint8_t* out);

// The token of 0x80 0x80 and the number (little-endian); it also replaces token.
RZMBString makeToken(uint32_t number, RZMBString& token);
// The token of the tag and the number (both little-endian); it also replaces token.
RZMBString makeTaggedToken(uint16_t tag, uint32_t number, RZMBString& token);
// The number a token carries; 0 for a text that is no token (shorter than 8 reports an assertion).
uint32_t tokenNumber(const RZMBString& token);
// The tag and number a token carries; false, outputs untouched, for a text that is no token.
bool splitToken(const RZMBString& token, uint16_t& tag, uint32_t& number);

}  // namespace ktl::util
