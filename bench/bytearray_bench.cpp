// ByteArray throughput over 1 MiB on a real machine. Each script case runs its ByteArray loop and
// the same loop over a Uint8Array or DataView in the same iteration: the reported time is the
// ByteArray's, the counter vsTyped is ByteArray time / typed-array time.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "JSAmfCarriers.h"
#include "JSAmfSerializer.h"
#include "ScriptAppHarness.h"

namespace {

// The script in kMain prepares shared 1 MiB arrays and defines the loops as functions, which
// scriptCase calls by name through app().eval and times from outside. One application serves all
// cases, so script globals carry over from one to the next. BM_SerializerByteArray skips the
// script loops: it takes the same global full through onScript and drives RZJSSerializer directly.
constexpr int kBytes = 1 << 20;

// N must equal kBytes, or the reported rates no longer match the work. Elements keep the low byte
// of i * 7, so i = 37 stores 3. The readers reset full.position because an earlier run leaves it
// at the end. The shift pair in readByteU sign-extends as readByte does: 200 becomes -56. The int
// loops make N / 4 = 262144 calls of four bytes, again 1 MiB. uncompressBA works on a copy, so
// that zipped stays compressed for the next iteration.
const char kMain[] = R"(
var N = 1048576;
var full = new ByteArray(); full.length = N;
for (var i = 0; i < N; i++) full[i] = i * 7;
var fullU = new Uint8Array(N); for (var i = 0; i < N; i++) fullU[i] = i * 7;
var fullDV = new DataView(fullU.buffer);
var packed = new ByteArray(); packed.writeObject(full);
var zipped = new ByteArray(); zipped.writeBytes(full); zipped.compress();

function writeByteBA() { var b = new ByteArray(); for (var i = 0; i < N; i++) b.writeByte(i); return b.length; }
function writeByteU() { var u = new Uint8Array(N); for (var i = 0; i < N; i++) u[i] = i; return u.length; }
function readByteBA() { full.position = 0; var s = 0; for (var i = 0; i < N; i++) s += full.readByte(); return s; }
function readByteU() { var s = 0; for (var i = 0; i < N; i++) s += (fullU[i] << 24 >> 24); return s; }
function writeIntBA() { var b = new ByteArray(); for (var i = 0; i < N / 4; i++) b.writeInt(i); return b.length; }
function writeIntDV() { var d = new DataView(new ArrayBuffer(N)); for (var i = 0; i < N / 4; i++) d.setInt32(i * 4, i); return 0; }
function readIntBA() { full.position = 0; var s = 0; for (var i = 0; i < N / 4; i++) s += full.readInt(); return s; }
function readIntDV() { var s = 0; for (var i = 0; i < N / 4; i++) s += fullDV.getInt32(i * 4); return s; }
function indexReadBA() { var s = 0; for (var i = 0; i < N; i++) s += full[i]; return s; }
function indexReadU() { var s = 0; for (var i = 0; i < N; i++) s += fullU[i]; return s; }
function indexWriteBA() { for (var i = 0; i < N; i++) full[i] = i; return 0; }
function indexWriteU() { for (var i = 0; i < N; i++) fullU[i] = i; return 0; }
function copyBA() { var b = new ByteArray(); b.writeBytes(full); var c = new ByteArray(); b.position = 0; b.readBytes(c); return c.length; }
function copyU() { var u = new Uint8Array(N); u.set(fullU); var c = new Uint8Array(N); c.set(u); return c.length; }
function objectBA() { var b = new ByteArray(); b.writeObject(full); b.position = 0; return b.readObject().length; }
function objectU() { var u = fullU.slice(); return new Uint8Array(u).length; }
function compressBA() { var b = new ByteArray(); b.writeBytes(full); b.compress(); return b.length; }
function uncompressBA() { var b = new ByteArray(); b.writeBytes(zipped); b.uncompress(); return b.length; }
)";

zeltest::ScriptApp& app() {
    // Made after the engine's own statics, so it goes before them at exit.
    static zeltest::ScriptApp a(kMain, "", "<ScriptEngine><RuntimeSize>262144</RuntimeSize></ScriptEngine>");
    return a;
}

// The time covers the whole eval call, and the clock stops before the result is examined. Errors
// come back as text: rfind with position 0 matches "error:" at the very start only, and a match
// becomes an exception instead of a plausible time.
double secondsOf(const std::string& call) {
    auto start = std::chrono::steady_clock::now();
    std::string result = app().eval(call);
    auto took = std::chrono::steady_clock::now() - start;
    if (result.rfind("error:", 0) == 0) throw std::runtime_error(call + ": " + result);
    return std::chrono::duration<double>(took).count();
}

// The ByteArray loop against the typed-array loop (none: no ratio).
void scriptCase(benchmark::State& state, const char* byteArray, const char* typed) {
    // Totals over all iterations, so the counter is a ratio of sums: 30 ms against 20 ms gives
    // 1.5, and long iterations weigh more than short ones.
    double baTotal = 0, typedTotal = 0;
    for (auto _ : state) {
        double ba = secondsOf(std::string(byteArray) + "()");
        // Only the ByteArray run is handed to the library; the typed run below stays out of the
        // reported time.
        state.SetIterationTime(ba);
        baTotal += ba;
        if (typed) typedTotal += secondsOf(std::string(typed) + "()");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    // Cases without a typed loop get no counter, and the second test prevents a division by zero.
    if (typed && typedTotal > 0) state.counters["vsTyped"] = baTotal / typedTotal;
}

// Defines the function and registers it. UseManualTime makes the library use SetIterationTime; its
// own clock would add the typed loop to the result. The caller's semicolon ends the BENCHMARK
// line.
#define SCRIPT_CASE(name, ba, typed)                                        \
    void name(benchmark::State& state) { scriptCase(state, ba, typed); } \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)

SCRIPT_CASE(BM_WriteByteLoop, "writeByteBA", "writeByteU");
SCRIPT_CASE(BM_ReadByteLoop, "readByteBA", "readByteU");
SCRIPT_CASE(BM_WriteIntLoop, "writeIntBA", "writeIntDV");
SCRIPT_CASE(BM_ReadIntLoop, "readIntBA", "readIntDV");
SCRIPT_CASE(BM_IndexReadLoop, "indexReadBA", "indexReadU");
SCRIPT_CASE(BM_IndexWriteLoop, "indexWriteBA", "indexWriteU");
SCRIPT_CASE(BM_WriteBytesReadBytes, "copyBA", "copyU");
SCRIPT_CASE(BM_WriteObjectReadObjectAmf3, "objectBA", "objectU");
// Null for the typed side: the script defines no typed-array counterpart for compression, so only
// time and rate are reported.
SCRIPT_CASE(BM_Compress, "compressBA", nullptr);
SCRIPT_CASE(BM_Uncompress, "uncompressBA", nullptr);

// The serializer alone: one 1 MiB ByteArray written as AMF3, and read back from those bytes.
void BM_SerializerByteArray(benchmark::State& state) {
    // Written inside the lambda and read after onScript returns, so this relies on the lambda
    // having finished by then.
    double total = 0;
    for (auto _ : state) {
        app().onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue full(cx);
            JS_GetProperty(cx, global, "full", &full);
            RZJSSerializerHost host;
            // Started after the property lookup and the host's construction, so only the two
            // serializers and their calls are timed.
            auto start = std::chrono::steady_clock::now();
            RZJSSerializer writer(cx, &host, 3);
            writer.writeValueAMF3(full);
            // Reads straight from the writer's buffer, so the writer has to stay in scope until
            // the read is done.
            RZJSSerializer reader(writer.buffer(), writer.position(), cx, &host, true);
            JS::RootedValue back(cx);
            reader.readValueAMF3(&back);
            total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(back.isObject());
        });
        state.SetIterationTime(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_SerializerByteArray)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
