// AMF0 and AMF3 encoding and decoding of script values, against librtmp's C codec on the same
// bytes and against the engine's own JSON on the same graph: a connect-style command object, a
// strict array of 1000 numbers (the /1000 cases) and a strict array of 100 values of every
// common kind (the /mixed cases).
#include <benchmark/benchmark.h>
#include <js/JSON.h>
#include <jsapi.h>
#include <librtmp/amf.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BareJsContext.h"
#include "JSAmfSerializer.h"

namespace {

// Each script source is evaluated once into a Payload that holds the rooted value, its AMF0 and
// AMF3 bytes and its JSON text; the timed loops then work from that. The payloads sit in a
// function-local static Fixture, built on the first payload() or js() call, so registering the
// cases creates no script context. Registration happens during static initialization through
// kRegistered, which pairs every codec function with the three Kinds. librtmp gets the AMF0 bytes
// that RZJSSerializer wrote, so both codecs see identical input.
const char* const kConnect =
    "({app: 'live', type: 'nonprivate', agent: 'LNX 9,0,124,2', tcUrl: 'rtmp://127.0.0.1:1935/live',"
    " fpad: false, capabilities: 15, audioCodecs: 4071, videoCodecs: 252, videoFunction: 1,"
    " objectEncoding: 0})";
// Odd i give fractions (1 gives 1.5) and even i whole numbers (2 gives 3), so the JSON texts of
// the elements differ in length while the values stay plain numbers.
const char* const kNumbers = "(function () { var a = []; for (var i = 0; i < 1000; ++i) a.push(i * 1.5); return a; })()";
// i % 5 picks the kind, so each of the five kinds fills 20 slots. The booleans alternate: i = 3
// gives false, i = 8 gives true.
const char* const kMixed =
    "(function () { var a = []; for (var i = 0; i < 100; ++i) {"
    " var k = i % 5; a.push(k == 0 ? i * 1.5 : k == 1 ? 'item ' + i : k == 2 ? {id: i, name: 'n' + i, on: true}"
    " : k == 3 ? i % 2 == 0 : null); } return a; })()";

// A payload: its script value, its bytes in both encodings and its JSON text.
struct Payload {
    // A persistent root, because a Payload outlives any stack scope: the collector must keep the
    // graph alive between benchmarks.
    JS::PersistentRootedValue value;
    std::vector<uint8_t> amf0;
    std::vector<uint8_t> amf3;  // AMF3 bytes after the AMF0 switch marker
    JS::PersistentRootedString json;
    Payload(BareJsContext& js, const char* source);
};

// JS_Stringify may deliver the text in several pieces, so each call appends. Returning false would
// stop the stringification.
bool appendJson(const char16_t* units, uint32_t length, void* data) {
    static_cast<std::u16string*>(data)->append(units, length);
    return true;
}

// Copies out just the position() bytes written so far, before the serializer that holds them is
// destroyed.
std::vector<uint8_t> encoded(JSContext* cx, JS::HandleValue v, bool amf3) {
    RZJSSerializer w(cx, nullptr, 0);
    if (amf3)
        w.writeValueAMF3(v);
    else
        w.writeValue(v);
    return std::vector<uint8_t>(w.buffer(), w.buffer() + w.position());
}

// The value has to exist before it can be encoded. A failed step aborts the process, so no case is
// ever timed on a half-built payload.
Payload::Payload(BareJsContext& js, const char* source) : value(js.cx()), json(js.cx()) {
    std::string error;
    if (!js.eval(source, &value, &error)) std::abort();
    amf0 = encoded(js.cx(), value, false);
    amf3 = encoded(js.cx(), value, true);
    std::u16string text;
    // JS_Stringify takes a mutable handle, so it works on a local root and cannot replace the
    // payload's own value.
    JS::RootedValue v(js.cx(), value);
    if (!JS_Stringify(js.cx(), &v, nullptr, JS::NullHandleValue, appendJson, &text)) std::abort();
    // Kept as an engine string so that decodeJson times the parse without a text conversion in its
    // loop.
    json = JS_NewUCStringCopyN(js.cx(), text.data(), text.size());
    if (!json) std::abort();
}

// One context per process, on the main thread; the payloads go before it at exit.
struct Fixture {
    // Must stay the first member: the payloads need the context when they are constructed, and
    // members are destroyed in reverse order, which releases their roots first.
    BareJsContext js;
    Payload connect{js, kConnect};
    Payload numbers{js, kNumbers};
    Payload mixed{js, kMixed};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

BareJsContext& js() { return fixture().js; }

enum Kind { kConnectObject, kThousandNumbers, kMixedArray };
Payload& payload(Kind kind) {
    return kind == kThousandNumbers ? fixture().numbers : kind == kMixedArray ? fixture().mixed : fixture().connect;
}

void decodeZel(benchmark::State& state, Kind kind, bool amf3) {
    Payload& p = payload(kind);
    const std::vector<uint8_t>& bytes = amf3 ? p.amf3 : p.amf0;
    JSContext* cx = js().cx();
    for (auto _ : state) {
        RZJSSerializer r(bytes.data(), uint32_t(bytes.size()), cx, nullptr, false);
        JS::RootedValue v(cx);
        int marker = amf3 ? r.readValueAMF3(&v) : r.readValue(&v);
        benchmark::DoNotOptimize(marker);
        if (r.isFailed()) state.SkipWithError("decode failed");
    }
    // The rate counts encoded bytes. One value has different lengths in AMF0, AMF3 and JSON, so
    // compare formats by time and codecs of one format by either figure.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void encodeZel(benchmark::State& state, Kind kind, bool amf3) {
    Payload& p = payload(kind);
    JSContext* cx = js().cx();
    size_t size = 0;
    for (auto _ : state) {
        RZJSSerializer w(cx, nullptr, 0);
        if (amf3)
            w.writeValueAMF3(p.value);
        else
            w.writeValue(p.value);
        size = w.position();
        benchmark::DoNotOptimize(w.buffer());
    }
    // Compares the last iteration's length with the one from setup; only the length is checked
    // here, not the content.
    if (size != (amf3 ? p.amf3 : p.amf0).size()) state.SkipWithError("encoded size changed");
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void decodeLibrtmp(benchmark::State& state, Kind kind) {
    const std::vector<uint8_t>& bytes = payload(kind).amf0;
    for (auto _ : state) {
        AMFObjectProperty prop;
        std::memset(&prop, 0, sizeof prop);
        // The final 0 says that no property name precedes the value: the payload starts directly
        // with a type marker.
        int used = AMFProp_Decode(&prop, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), 0);
        if (used != int(bytes.size())) state.SkipWithError("librtmp decode failed");
        benchmark::DoNotOptimize(prop.p_type);
        // Releases the nested properties of this iteration; without it each pass over an object or
        // array would leak them.
        AMFProp_Reset(&prop);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void encodeLibrtmp(benchmark::State& state, Kind kind) {
    const std::vector<uint8_t>& bytes = payload(kind).amf0;
    AMFObjectProperty prop;
    std::memset(&prop, 0, sizeof prop);
    // Decoded once, outside the timing. librtmp's strings point into the source bytes, so those
    // must outlive prop; here they belong to the static fixture.
    if (AMFProp_Decode(&prop, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), 0) < 0) std::abort();
    std::vector<char> out(bytes.size() + 64);
    char* end = nullptr;
    for (auto _ : state) {
        end = AMFProp_Encode(&prop, out.data(), out.data() + out.size());
        benchmark::DoNotOptimize(end);
    }
    // A null end means that encoding did not fit, and it is tested first so that the subtraction
    // only sees a valid pointer. The bytes compared are those of the last iteration.
    if (!end || size_t(end - out.data()) != bytes.size() || std::memcmp(out.data(), bytes.data(), bytes.size()) != 0)
        state.SkipWithError("librtmp wrote other bytes");
    AMFProp_Reset(&prop);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

// The engine's JSON on the same graph: parsing its text (made once) and writing it.
void decodeJson(benchmark::State& state, Kind kind) {
    Payload& p = payload(kind);
    JSContext* cx = js().cx();
    for (auto _ : state) {
        JS::RootedValue v(cx);
        if (!JS_ParseJSON(cx, p.json, &v)) state.SkipWithError("JSON parse failed");
        benchmark::DoNotOptimize(v.get().asRawBits());
    }
    // Counts one byte per code unit, which matches the UTF-8 size because the payload texts are
    // ASCII.
    state.SetBytesProcessed(state.iterations() * int64_t(JS_GetStringLength(p.json)));
}

void encodeJson(benchmark::State& state, Kind kind) {
    Payload& p = payload(kind);
    JSContext* cx = js().cx();
    // Declared outside the loop so that storage grown in one iteration can serve the next.
    std::u16string text;
    for (auto _ : state) {
        text.clear();
        JS::RootedValue v(cx, p.value);
        if (!JS_Stringify(cx, &v, nullptr, JS::NullHandleValue, appendJson, &text))
            state.SkipWithError("JSON stringify failed");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

// Each case over the connect object under its plain name, over the numbers as "/1000" and over
// the mixed array as "/mixed".
template <class F>
void each(const std::string& name, F f) {
    // f is captured by copy because the registered function runs long after this call has
    // returned.
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { f(s, kConnectObject); });
    benchmark::RegisterBenchmark((name + "/1000").c_str(), [f](benchmark::State& s) { f(s, kThousandNumbers); });
    benchmark::RegisterBenchmark((name + "/mixed").c_str(), [f](benchmark::State& s) { f(s, kMixedArray); });
}

// The initializer runs for its side effect. Its eight calls register 24 cases, and each lambda
// fixes the encoding flag where the codec function takes one.
const int kRegistered = [] {
    each("BM_Amf0DecodeZel", [](benchmark::State& s, Kind k) { decodeZel(s, k, false); });
    each("BM_Amf0DecodeLibrtmp", [](benchmark::State& s, Kind k) { decodeLibrtmp(s, k); });
    each("BM_Amf0DecodeJsonParse", [](benchmark::State& s, Kind k) { decodeJson(s, k); });
    each("BM_Amf0EncodeZel", [](benchmark::State& s, Kind k) { encodeZel(s, k, false); });
    each("BM_Amf0EncodeLibrtmp", [](benchmark::State& s, Kind k) { encodeLibrtmp(s, k); });
    each("BM_Amf0EncodeJsonStringify", [](benchmark::State& s, Kind k) { encodeJson(s, k); });
    each("BM_Amf3DecodeZel", [](benchmark::State& s, Kind k) { decodeZel(s, k, true); });
    each("BM_Amf3EncodeZel", [](benchmark::State& s, Kind k) { encodeZel(s, k, true); });
    return 0;
}();

}  // namespace
