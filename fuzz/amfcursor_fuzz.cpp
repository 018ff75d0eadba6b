// The AMF byte cursor on arbitrary bytes: every read of a non-throwing reader stays inside the
// data, and a throwing reader throws only RZBreakConnection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RZException.h"
#include "rzparser.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The first byte picks each next read; the rest is data.
void walk(RZAMF3Parser& p, const uint8_t* ops, size_t nops) {
    for (size_t i = 0; i < nops && p.remaining() > 0; ++i) {
        uint32_t length = 0;
        switch (ops[i] % 9) {
            case 0: p.readU8(); break;
            case 1: p.readU16(); break;
            case 2: p.readU32(); break;
            case 3: p.readDouble(); break;
            case 4: {
                const char* s = p.RZDataParser::readString(ops[i] & 0x10 ? 2 : 12, length);
                check(s != nullptr);
                break;
            }
            case 5: p.readBytes(ops[i] >> 4); break;
            case 6: p.readU29(); break;
            case 7: {
                const std::string& s = p.readString();
                check(s.size() <= p.end());
                break;
            }
            case 8: {
                uint32_t header = p.readU29();
                delete[] p.readXMLString(header);
                break;
            }
        }
        check(p.position() <= p.end());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t nops = data[0] % 32 + 1;
    if (size < nops) return 0;
    const uint8_t* ops = data;
    const uint8_t* bytes = data + nops;
    uint32_t length = uint32_t(size - nops);
    {
        RZAMF3Parser quiet(bytes, length, false);
        walk(quiet, ops, nops);
    }
    try {
        RZAMF3Parser loud(bytes, length, true);
        walk(loud, ops, nops);
    } catch (const RZBreakConnection&) {
    }
    return 0;
}
