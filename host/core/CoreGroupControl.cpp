/*
 * Turns a groupspec text into its SHA-256 digest in hexadecimal, writing the high four bits of
 * every byte before the low four, so 0x3f reads 3f.
 */
#include "CoreGroupControl.h"

#include <cstdint>

#include "RZCrypto.h"

namespace zelcore {

std::string groupDigest(const std::string& groupspec) {
    uint8_t digest[ktl::util::kSha256Length] = {};
    ktl::util::sha256Digest(reinterpret_cast<const uint8_t*>(groupspec.data()), groupspec.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

}  // namespace zelcore
