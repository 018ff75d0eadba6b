// The command codec on arbitrary bytes: a throwing and a non-throwing reader take the body;
// what they read is written (object encoding 0) and read again, and both texts must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "RZCSerializer.h"
#include "RZException.h"

namespace {

// Sharing lets a small body stand for a huge text; the comparison needs only a prefix.
constexpr size_t kTextLimit = 1 << 20;

// Reads values until the end or a failure; false when the reader threw.
bool readAll(RZCSerializer& r, std::vector<RZData>& values) {
    try {
        while (r.remaining() > 0 && !r.isFailed()) {
            uint32_t before = r.position();
            values.emplace_back();
            r.serializeValue(values.back());
            // Every value takes at least its marker byte.
            if (!r.isFailed() && r.position() <= before) __builtin_trap();
        }
    } catch (const RZBreakConnection&) {
        return false;
    }
    if (r.position() > r.end()) __builtin_trap();
    if (r.isFailed()) values.pop_back();
    return true;
}

std::string text(const std::vector<RZData>& values) {
    std::string s;
    for (const RZData& v : values) {
        v.appendText(s, kTextLimit);
        s += '\n';
    }
    return s;
}

// The AMF3 writer sends the class name "Object" as the empty name (an anonymous object), so the
// values read are compared with that change made: in every AMF3 object (container kind 10).
void asWritten(RZData& value, std::set<const RZDataArray*>& seen) {
    RZDataArray* array = value.getArray();
    if (!array || !seen.insert(array).second) return;
    if (array->getKind() == 10 && array->count() > 0 && array->nameAt(0) == "constructor") {
        RZData& name = array->valueAt(0);
        // By length, as the writer compares: "Object" followed by a zero byte is another name.
        if (name.isStringType() &&
            std::string_view(name.getString(), size_t(name.getStringLength())) == "Object")
            name.setString("");
    }
    for (int32_t i = 0; i < array->count(); ++i) asWritten(array->valueAt(uint32_t(i)), seen);
}

void roundTrip(std::vector<RZData>& values) {
    RZCSerializer w;
    try {
        for (RZData& v : values) w.serializeValue(v);
    } catch (const RZEncodingMismatch&) {
        return;  // a value with no form on the wire (a name or count too large)
    }
    if (w.isFailed()) return;
    RZCSerializer again(w.buffer(), w.position(), true);
    std::vector<RZData> back;
    if (!readAll(again, back)) {
        std::fprintf(stderr, "the codec's own body does not read\n");
        __builtin_trap();
    }
    std::set<const RZDataArray*> seen;
    for (RZData& v : values) asWritten(v, seen);
    if (text(values) != text(back)) {
        std::fprintf(stderr, "round trip changed the values:\n%s---\n%s", text(values).c_str(), text(back).c_str());
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // Owned copy: a read past the end hits the sanitizer's redzone.
    std::vector<uint8_t> body(data, data + size);
    const uint8_t* bytes = body.empty() ? nullptr : body.data();
    {
        RZCSerializer quiet(bytes, uint32_t(body.size()), false);
        std::vector<RZData> values;
        if (!readAll(quiet, values)) {
            // Only the markers that end a body at once throw from a quiet reader.
        }
        roundTrip(values);
        RZCSerializer skipper(bytes, uint32_t(body.size()), false);
        try {
            while (skipper.remaining() > 0 && !skipper.isFailed()) {
                uint32_t before = skipper.position();
                skipper.skipValue();
                if (!skipper.isFailed() && skipper.position() <= before) __builtin_trap();
            }
        } catch (const RZBreakConnection&) {
        }
    }
    {
        RZCSerializer loud(bytes, uint32_t(body.size()), true);
        std::vector<RZData> values;
        if (readAll(loud, values)) roundTrip(values);
    }
    return 0;
}
