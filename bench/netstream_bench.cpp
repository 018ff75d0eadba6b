// NetStream.send through the stand-in core while the stream publishes: three values that have an
// AMF0 form, beside the same three with a ByteArray last, which makes the writer start again in
// AMF3. Items per second are sends per second of wall time (the script runs on its own thread);
// the core's log is emptied between batches so that it does not grow with the run.
#include <benchmark/benchmark.h>
#include <jsapi.h>

#include <string>
#include <vector>

#include "CoreAmf.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/NetStream.h"
#include "zelresults.h"

namespace {

constexpr int kBatch = 1000;

std::vector<uint8_t> publishStart() {
    zelcore::AmfValue object;
    object.kind = zelcore::AmfValue::Kind::Object;
    zelcore::AmfValue code;
    code.kind = zelcore::AmfValue::Kind::String;
    code.text = "NetStream.Publish.Start";
    object.members.push_back({"code", code});
    return zelcore::encodeAmf0({object});
}

zeltest::ScriptApp& app() {
    static zeltest::ScriptApp a(
        "var payload = {x: 3}; var bytes = new ByteArray(); bytes.writeInt(7);"
        "function sends(n) { var ok = 0; for (var i = 0; i < n; ++i)"
        "  if (ns.send('onData', i, 'two', payload)) ++ok; return ok; }"
        "function retries(n) { var ok = 0; for (var i = 0; i < n; ++i)"
        "  if (ns.send('onData', i, 'two', bytes)) ++ok; return ok; }");
    // The connection's events wait in a queue of their own, never run: the bench needs none.
    static ktl::script::IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    static const bool published = [] {
        a.vm().getAppHook()->setRequestQueue(queue.get());
        const std::string made = a.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/app'); var ns = new NetStream(nc); ns.publish('bench'); 0");
        if (made != "0") fprintf(stderr, "setup: %s\n", made.c_str());
        // The core has published; the start reaches the object as its status would.
        const std::vector<uint8_t> start = publishStart();
        a.onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue v(cx);
            if (!JS_GetProperty(cx, global, "ns", &v) || !v.isObject()) return;
            auto* hook = static_cast<NetStreamJSHook*>(ktl::js::getObjectPrivate(&v.toObject()));
            if (hook) hook->onStatusMessage(ktl::script::resultdetail::copyBytes(start.data(), start.size()));
        });
        return true;
    }();
    (void)published;
    return a;
}

void runBatches(benchmark::State& state, const std::string& call) {
    zeltest::ScriptApp& a = app();
    const std::string expected = std::to_string(kBatch);
    for (auto _ : state) {
        const std::string got = a.eval(call);
        if (got != expected) {
            state.SkipWithError(("a send was refused: " + got).c_str());
            break;
        }
        state.PauseTiming();
        a.coreLog().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NetStreamSendAmf0(benchmark::State& state) { runBatches(state, "sends(" + std::to_string(kBatch) + ")"); }
void BM_NetStreamSendAmf3Retry(benchmark::State& state) {
    runBatches(state, "retries(" + std::to_string(kBatch) + ")");
}

BENCHMARK(BM_NetStreamSendAmf0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetStreamSendAmf3Retry)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
