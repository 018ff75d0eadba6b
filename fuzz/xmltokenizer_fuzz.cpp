// Tokenizes arbitrary bytes: the first byte picks the white-space flags, the rest is the source.
#include <cstdint>
#include <cstdlib>

#include "XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) return 0;
    const bool ignoreWhite = data[0] & 1;
    const bool condense = data[0] & 2;
    RZMBString text(reinterpret_cast<const char*>(data + 1), static_cast<int32_t>(size - 1));

    XMLParser parser;
    parser.setSource(text, ignoreWhite);
    parser.setCondenseWhite(condense);
    XMLTag tag;
    int32_t last = parser.getPosition();
    int r;
    while ((r = parser.nextToken(tag)) == 0) {
        int32_t pos = parser.getPosition();
        // Every token moves the cursor forward and keeps it inside the source.
        if (pos <= last || pos > text.length()) abort();
        last = pos;
        int32_t v;
        tag.getIntAttribute(RZMBString("id"), v);
    }
    if (r != -1 && r != -2 && r != -3 && r != -4 && r != -5 && r != -6 && r != -8) abort();
    if (parser.getPosition() > text.length()) abort();

    XMLParser::decodeEntities(text);
    XMLParser::collapseWhite(text);
    int32_t v;
    XMLParser::parseInt(text, v, 2 + data[0] % 35);
    return 0;
}
