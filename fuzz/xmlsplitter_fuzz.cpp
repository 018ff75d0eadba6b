// Feeds arbitrary bytes to the stream splitter in chunks whose sizes the input itself picks,
// draining elements after every chunk, and compares every result with the plain rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/XmlStreamSplitterModel.h"
#include "RZXmlStreamSplitter.h"

namespace {
std::u16string units(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    // The first byte seeds the chunk sizes (1 to 16 bytes); the rest is the stream.
    uint32_t seed = data[0] | 1u;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;

    RZXmlStreamSplitter splitter;
    zeltest::XmlStreamSplitterModel model;
    RZString element;
    std::u16string expected;
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 16;
        if (n > left) n = left;
        if (splitter.append(p, static_cast<int32_t>(n)) != model.append(p, static_cast<int32_t>(n))) abort();
        p += n;
        left -= n;
        if (splitter.getPendingByteCount() > 3) abort();
        if (seed & 0x100) continue;  // now and then the buffer grows without a try
        for (;;) {
            bool got = splitter.nextElement(element);
            if (got != model.nextElement(expected) || units(element) != expected) abort();
            if (!got) break;
            // An element starts with '<' and ends with '>'.
            int32_t len = element.length();
            if (len < 2 || element.c_str()[0] != u'<' || element.c_str()[len - 1] != u'>') abort();
        }
        if (!element.isEmpty()) abort();
        if (units(splitter.getBuffer()) != model.buffer) abort();
    }
    RZString tag;
    if ((splitter.getStreamOpenTag(tag) ? units(tag) : std::u16string()) != model.openTag) abort();
    if ((splitter.getStreamCloseTag(tag) ? units(tag) : std::u16string()) != model.closeTag) abort();
    splitter.reset();
    if (!splitter.isBufferEmpty() || splitter.hasStreamOpenTag()) abort();
    return 0;
}
