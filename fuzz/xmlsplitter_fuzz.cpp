// Feeds arbitrary bytes to the stream splitter in chunks whose sizes the input itself picks,
// draining elements after every chunk.
#include <cstdint>
#include <cstdlib>

#include "RZXmlStreamSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    // The first byte seeds the chunk sizes (1 to 16 bytes); the rest is the stream.
    uint32_t seed = data[0] | 1u;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;

    RZXmlStreamSplitter splitter;
    RZString element;
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 16;
        if (n > left) n = left;
        splitter.append(p, static_cast<int32_t>(n));
        p += n;
        left -= n;
        if (splitter.getPendingByteCount() > 3) abort();
        while (splitter.nextElement(element)) {
            // An element starts with '<' and ends with '>'.
            int32_t len = element.length();
            if (len < 2 || element.c_str()[0] != u'<' || element.c_str()[len - 1] != u'>') abort();
        }
        if (!element.isEmpty()) abort();
    }
    RZString tag;
    splitter.getStreamOpenTag(tag);
    splitter.getStreamCloseTag(tag);
    splitter.reset();
    if (!splitter.isBufferEmpty() || splitter.hasStreamOpenTag()) abort();
    return 0;
}
