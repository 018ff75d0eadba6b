// Feeds arbitrary bytes from a peer to the XML socket's framer, in both framings and under a
// limit the input picks, in chunks whose sizes the input itself picks: what is held and what is
// delivered never passes the limit, messages are never empty, in NUL framing no message holds a
// zero byte, and the cut changes nothing: the same bytes in one chunk give the same messages and
// the same refusal (in stream framing for streams without the stream's own tags, whose cutting
// drops the text ahead of them).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

    // UTF-16 units of a delivered stream message (its UTF-8 is well formed).
    auto units = [](const std::string& m) {
        size_t n = 0;
        for (unsigned char c : m) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
        return n;
    };
    struct Outcome {
        std::vector<std::string> messages;
        bool refused = false;
    };
    XMLSocketFramer framer(mode);
    XMLSocketFramer::Frames frames;
    Outcome cut;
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
            const size_t length = mode == XMLSocketFramer::kNulFraming ? m.size() : units(m);
            if (limit != -1 && length > size_t(limit)) abort();
        }
        if ((frames.overLimit || frames.streamEnd) && framer.heldUnits() != 0) abort();
        cut.messages.insert(cut.messages.end(), frames.messages.begin(), frames.messages.end());
        if (frames.overLimit) cut.refused = true;
        // The socket closes then: nothing more of it is read.
        if (frames.overLimit || frames.streamEnd) break;
    }
    const std::string_view all(reinterpret_cast<const char*>(data + 2), size - 2);
    if (mode == XMLSocketFramer::kStreamFraming && all.find("stream:stream") != std::string_view::npos) return 0;
    // The bytes the cut run read, in one chunk.
    XMLSocketFramer whole(mode);
    whole.feed(data + 2, size_t(p - (data + 2)), limit, frames);
    if (frames.messages != cut.messages || frames.overLimit != cut.refused) abort();
    return 0;
}
