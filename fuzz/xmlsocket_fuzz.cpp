// Feeds arbitrary bytes from a peer to the XML socket's framer, in both framings and under a
// limit the input picks, in chunks whose sizes the input itself picks: what is held never passes
// the limit, messages are never empty, and in NUL framing no message holds a zero byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bindings/XMLSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x100000) return 0;
    // First byte: framing (bit 0) and limit; second: the chunk-size seed.
    const int32_t mode = data[0] & 1;
    const int32_t limits[] = {-1, 1, 16, 64, 4096};
    const int32_t limit = limits[(data[0] >> 1) % 5];
    uint32_t seed = data[1] | 1u;
    const uint8_t* p = data + 2;
    size_t left = size - 2;

    XMLSocketFramer framer(mode);
    XMLSocketFramer::Frames frames;
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 64;
        if (n > left) n = left;
        framer.feed(p, n, limit, frames);
        p += n;
        left -= n;
        if (limit != -1 && framer.heldUnits() > size_t(limit)) abort();
        for (const std::string& m : frames.messages) {
            if (m.empty()) abort();
            if (mode == XMLSocketFramer::kNulFraming && m.find('\0') != std::string::npos) abort();
        }
        if ((frames.overLimit || frames.streamEnd) && framer.heldUnits() != 0) abort();
    }
    return 0;
}
