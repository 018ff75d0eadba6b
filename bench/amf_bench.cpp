// AMF0 and AMF3 encoding and decoding of script values, against librtmp's C codec on the same
// bytes: a connect-style command object, and a strict array of 1000 numbers (the /1000 cases).
#include <benchmark/benchmark.h>
#include <jsapi.h>
#include <librtmp/amf.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BareJsContext.h"
#include "JSAmfSerializer.h"

namespace {

const char* const kConnect =
    "({app: 'live', type: 'nonprivate', agent: 'LNX 9,0,124,2', tcUrl: 'rtmp://127.0.0.1:1935/live',"
    " fpad: false, capabilities: 15, audioCodecs: 4071, videoCodecs: 252, videoFunction: 1,"
    " objectEncoding: 0})";
const char* const kNumbers = "(function () { var a = []; for (var i = 0; i < 1000; ++i) a.push(i * 1.5); return a; })()";

// A payload: its script value and its bytes in both encodings.
struct Payload {
    JS::PersistentRootedValue value;
    std::vector<uint8_t> amf0;
    std::vector<uint8_t> amf3;  // AMF3 bytes after the AMF0 switch marker
    Payload(BareJsContext& js, const char* source);
};

std::vector<uint8_t> encoded(JSContext* cx, JS::HandleValue v, bool amf3) {
    RZJSSerializer w(cx, nullptr, 0);
    if (amf3)
        w.writeValueAMF3(v);
    else
        w.writeValue(v);
    return std::vector<uint8_t>(w.buffer(), w.buffer() + w.position());
}

Payload::Payload(BareJsContext& js, const char* source) : value(js.cx()) {
    std::string error;
    if (!js.eval(source, &value, &error)) std::abort();
    amf0 = encoded(js.cx(), value, false);
    amf3 = encoded(js.cx(), value, true);
}

// One context per process, on the main thread; the payloads go before it at exit.
struct Fixture {
    BareJsContext js;
    Payload connect{js, kConnect};
    Payload numbers{js, kNumbers};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

BareJsContext& js() { return fixture().js; }
Payload& payload(bool numbers) { return numbers ? fixture().numbers : fixture().connect; }

void decodeZel(benchmark::State& state, bool numbers, bool amf3) {
    Payload& p = payload(numbers);
    const std::vector<uint8_t>& bytes = amf3 ? p.amf3 : p.amf0;
    JSContext* cx = js().cx();
    for (auto _ : state) {
        RZJSSerializer r(bytes.data(), uint32_t(bytes.size()), cx, nullptr, false);
        JS::RootedValue v(cx);
        int marker = amf3 ? r.readValueAMF3(&v) : r.readValue(&v);
        benchmark::DoNotOptimize(marker);
        if (r.isFailed()) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void encodeZel(benchmark::State& state, bool numbers, bool amf3) {
    Payload& p = payload(numbers);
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
    if (size != (amf3 ? p.amf3 : p.amf0).size()) state.SkipWithError("encoded size changed");
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void decodeLibrtmp(benchmark::State& state, bool numbers) {
    const std::vector<uint8_t>& bytes = payload(numbers).amf0;
    for (auto _ : state) {
        AMFObjectProperty prop;
        std::memset(&prop, 0, sizeof prop);
        int used = AMFProp_Decode(&prop, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), 0);
        if (used != int(bytes.size())) state.SkipWithError("librtmp decode failed");
        benchmark::DoNotOptimize(prop.p_type);
        AMFProp_Reset(&prop);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void encodeLibrtmp(benchmark::State& state, bool numbers) {
    const std::vector<uint8_t>& bytes = payload(numbers).amf0;
    AMFObjectProperty prop;
    std::memset(&prop, 0, sizeof prop);
    if (AMFProp_Decode(&prop, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), 0) < 0) std::abort();
    std::vector<char> out(bytes.size() + 64);
    char* end = nullptr;
    for (auto _ : state) {
        end = AMFProp_Encode(&prop, out.data(), out.data() + out.size());
        benchmark::DoNotOptimize(end);
    }
    if (!end || size_t(end - out.data()) != bytes.size() || std::memcmp(out.data(), bytes.data(), bytes.size()) != 0)
        state.SkipWithError("librtmp wrote other bytes");
    AMFProp_Reset(&prop);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

// Each case over the connect object under its plain name, and over the numbers as "/1000".
template <class F>
void both(const std::string& name, F f) {
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { f(s, false); });
    benchmark::RegisterBenchmark((name + "/1000").c_str(), [f](benchmark::State& s) { f(s, true); });
}

const int kRegistered = [] {
    both("BM_Amf0DecodeZel", [](benchmark::State& s, bool n) { decodeZel(s, n, false); });
    both("BM_Amf0DecodeLibrtmp", [](benchmark::State& s, bool n) { decodeLibrtmp(s, n); });
    both("BM_Amf0EncodeZel", [](benchmark::State& s, bool n) { encodeZel(s, n, false); });
    both("BM_Amf0EncodeLibrtmp", [](benchmark::State& s, bool n) { encodeLibrtmp(s, n); });
    both("BM_Amf3DecodeZel", [](benchmark::State& s, bool n) { decodeZel(s, n, true); });
    both("BM_Amf3EncodeZel", [](benchmark::State& s, bool n) { encodeZel(s, n, true); });
    return 0;
}();

}  // namespace
