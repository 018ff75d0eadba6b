// The command codec against librtmp's AMF0 codec on three bodies: a connect command (name, id, an
// object of 10 properties, 2 arguments), a strict array of 1000 numbers, and an object 32 levels
// deep. Each figure is the time per body; the ratio is codec / librtmp of the same body and way.
#include <benchmark/benchmark.h>
#include <librtmp/amf.h>

#include <cstring>
#include <string>
#include <vector>

#include "RZCSerializer.h"

namespace {

// Each body is built as a list of RZData trees, and encode() turns it into the bytes that both
// decoders read and that the peer's encoder gets its own tree from. RZCSerializer::serializeValue
// works in both directions: a serializer constructed over bytes fills the value, a
// default-constructed one writes it. The benchmark argument, 0 to 2, selects both the body and its
// label.
RZData str(const char* s) {
    RZData v;
    v.setString(s);
    return v;
}

// The type decides whether the same container is written as an object or as a strict array.
// Callers let go of their own pointer afterwards, so they rely on the returned value to keep the
// array alive.
RZData holder(RZDataArray* a, int type) {
    RZData v;
    v.setArray(a, type);
    return v;
}

std::vector<RZData> connectBody() {
    RZDataArrayPtr object(new RZDataArray());
    const char* names[] = {"app", "flashVer", "swfUrl", "tcUrl", "fpad", "capabilities", "audioCodecs",
                           "videoCodecs", "videoFunction", "pageUrl"};
    for (int i = 0; i < 10; ++i) {
        // i % 3 picks the kind: 0 a string, 1 a number, 2 a boolean. So app is a string, flashVer
        // is 239 and swfUrl is true, which makes four strings, three numbers and three booleans.
        object->append(RZMBString(names[i]), i % 3 == 1 ? RZData(double(i * 239)) : i % 3 == 2 ? RZData(i % 2 == 0)
                                                                                              : str("rtmp://host/live/app"));
    }
    return {str("connect"), RZData(1.0), holder(object.get(), RZData::kObjectType), str("user"), RZData(42.0)};
}

std::vector<RZData> strictArrayBody() {
    RZDataArrayPtr array(new RZDataArray());
    // Elements are appended in index order under their index as key; the last one holds 1498.5.
    for (uint32_t i = 0; i < 1000; ++i) array->append(RZMBString::fromUInt(i), RZData(i * 1.5));
    return {holder(array.get(), RZData::kStrictArrayType)};
}

std::vector<RZData> deepBody() {
    RZDataArrayPtr root(new RZDataArray());
    RZDataArray* level = root.get();
    // 31 nested objects plus the root make 32 levels.
    for (int i = 0; i < 31; ++i) {
        RZDataArrayPtr next(new RZDataArray());
        level->append(RZMBString("n"), RZData(double(i)));
        level->append(RZMBString("child"), holder(next.get(), RZData::kObjectType));
        // A raw pointer is enough because the tree already holds the new level through its child
        // entry; append first, then move down.
        level = next.get();
    }
    level->append(RZMBString("leaf"), str("end"));
    return {holder(root.get(), RZData::kObjectType)};
}

std::vector<RZData> body(int which) {
    switch (which) {
        case 0: return connectBody();
        case 1: return strictArrayBody();
        default: return deepBody();
    }
}

std::vector<uint8_t> encode(std::vector<RZData>& values) {
    RZCSerializer w;
    for (RZData& v : values) w.serializeValue(v);
    return std::vector<uint8_t>(w.buffer(), w.buffer() + w.position());
}

const char* label(int which) {
    static const char* const labels[] = {"connect", "strict array 1000", "object 32 deep"};
    // No range check: which must be 0, 1 or 2, whereas body() takes any other number as the deep
    // object.
    return labels[which];
}

void BM_CodecDecode(benchmark::State& state) {
    std::vector<RZData> values = body(int(state.range(0)));
    std::vector<uint8_t> bytes = encode(values);
    for (auto _ : state) {
        RZCSerializer r(bytes.data(), uint32_t(bytes.size()), true);
        // A body is several values back to back with no count, so reading goes on until the bytes
        // run out; the connect body yields five.
        while (r.remaining() > 0) {
            RZData v;
            r.serializeValue(v);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetLabel(label(int(state.range(0))));
}

void BM_CodecEncode(benchmark::State& state) {
    std::vector<RZData> values = body(int(state.range(0)));
    for (auto _ : state) {
        RZCSerializer w;
        for (RZData& v : values) w.serializeValue(v);
        benchmark::DoNotOptimize(w.buffer());
    }
    state.SetLabel(label(int(state.range(0))));
}

void BM_PeerDecode(benchmark::State& state) {
    std::vector<RZData> values = body(int(state.range(0)));
    std::vector<uint8_t> bytes = encode(values);
    for (auto _ : state) {
        AMFObject obj;
        std::memset(&obj, 0, sizeof obj);
        // FALSE because the top-level values carry no names; each becomes one unnamed property of
        // obj.
        int used = AMF_Decode(&obj, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), FALSE);
        benchmark::DoNotOptimize(used);
        AMF_Reset(&obj);
    }
    state.SetLabel(label(int(state.range(0))));
}

void BM_PeerEncode(benchmark::State& state) {
    std::vector<RZData> values = body(int(state.range(0)));
    std::vector<uint8_t> bytes = encode(values);
    AMFObject obj;
    std::memset(&obj, 0, sizeof obj);
    // Done once before the timing. The decoded strings point into bytes, which therefore has to
    // live until the last encode.
    if (AMF_Decode(&obj, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), FALSE) < 0) {
        state.SkipWithError("the peer does not decode the body");
        return;
    }
    std::vector<char> out(bytes.size() * 2 + 1024);
    for (auto _ : state) {
        char* p = out.data();
        // Writes the properties one after another, each starting where the last ended, because
        // AMF_Encode would wrap them in an object marker and end. A null result ends the loop
        // early.
        for (int i = 0; i < obj.o_num && p; ++i) p = AMFProp_Encode(&obj.o_props[i], p, out.data() + out.size());
        if (!p) state.SkipWithError("the peer could not encode the body");
        benchmark::DoNotOptimize(p);
    }
    AMF_Reset(&obj);
    state.SetLabel(label(int(state.range(0))));
}

// DenseRange includes both ends, so each function runs for all three bodies.
BENCHMARK(BM_CodecDecode)->DenseRange(0, 2);
BENCHMARK(BM_PeerDecode)->DenseRange(0, 2);
BENCHMARK(BM_CodecEncode)->DenseRange(0, 2);
BENCHMARK(BM_PeerEncode)->DenseRange(0, 2);

}  // namespace
