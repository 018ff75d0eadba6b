// Shared objects: send events from four core threads into one script handler (copy, post, job,
// decode and call), and the round trip of one getProperty through the stand-in core's worker
// completer and the result queue's pool.
#include <benchmark/benchmark.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <string>
#include <thread>
#include <vector>

#include "CoreAmf.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreSharedObject.h"
#include "RZJSHook.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/SharedObject.h"
#include "contexts/ZelSOCtxt.h"
#include "resultqimpl.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;

namespace {

// Times two separate paths of shared objects. The first calls onSend on a script object's context
// from four threads, then runs the resulting jobs on the benchmark thread so that the script's
// chat handler counts them. The second uses the core store directly, without a script, and waits
// on a future for each property read. Both build their AMF0 bytes from value text with the same
// helper.
std::vector<uint8_t> amf0(const std::string& values) {
    std::vector<zelcore::AmfValue> parsed;
    std::string error;
    zelcore::parseAmfValues(values, parsed, error);
    return zelcore::encodeAmf0(parsed);
}

void BM_SendEventsFromFourCoreThreads(benchmark::State& state) {
    const int perThread = static_cast<int>(state.range(0));
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    zeltest::ScriptApp app;
    app.vm().getAppHook()->setRequestQueue(queue.get());
    app.eval("var so = SharedObject.get('room'); var n = 0; so.chat = function (from, text) { ++n; };");
    ktl::js::ZelSOCtxt* context = nullptr;
    // The native context is reached through the script global, so the lookup has to run where a
    // JSContext is available. The raw pointer outlives the callback; the global variable so keeps
    // the script object reachable meanwhile.
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue v(cx);
        JS_GetProperty(cx, global, "so", &v);
        context = static_cast<RZSharedObjJSHook*>(ktl::js::getObjectPrivate(&v.toObject()))->getContext();
    });
    const std::vector<uint8_t> args = amf0("\"alice\" \"hello room\"");
    // The block only points into args, so args must stay alive and unchanged while the four
    // threads read it.
    const KtlByteBlock block{args.data(), static_cast<uint32_t>(args.size())};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) context->onSend("chat", block);
            });
        // All posting ends before the first job is run. Draining earlier could leave late events
        // behind for the next round; this way one round with argument 2500 is 10000 events.
        for (auto& t : threads) t.join();
        app.runJobs(*queue);
    }
    state.SetItemsProcessed(state.iterations() * 4 * perThread);
    // The handler's own count is compared with the total, 30000 after three rounds of 10000, so a
    // lost event turns the result into an error.
    if (app.eval("n") != std::to_string(state.iterations() * 4 * perThread)) state.SkipWithError("events lost");
}
BENCHMARK(BM_SendEventsFromFourCoreThreads)->Arg(2500)->UseRealTime()->Unit(benchmark::kMillisecond);

// An event sink for the core object; no event is sent here.
class QuietContext : public ktl::script::ImplBase<ktl::script::IScriptSOCtxt> {
public:
    void onSync(const KtlByteBlock&) override {}
    void onStatus(const KtlByteBlock&) override {}
    void onSend(const char*, const KtlByteBlock&) override {}
};

void BM_GetPropertyRoundTrip(benchmark::State& state) {
    // The log and the completer are declared before the store and the object built on them, so
    // they are destroyed after both.
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer(zelcore::CoreCompleter::Mode::Worker);
    IntrusivePtr<ktl::script::ResultQImpl> results(
        new ktl::script::ResultQImpl(ktl::script::QueueSettings{1, 1, -1, 600000, true, false}));
    completer.setResultQueue(results.get());
    auto store = std::make_shared<zelcore::CoreSOStore>(log, completer);
    IntrusivePtr<QuietContext> context(new QuietContext());
    IntrusivePtr<IKtlSharedObject> so(store->open("room", false, context.get()));
    const std::vector<uint8_t> value = amf0("\"some text of the room\"");
    const AmfPayload payload{value.data(), static_cast<uint32_t>(value.size()), 0, 0};
    {
        // The property has to exist before the timed reads, so the set is waited for here, outside
        // the loop. The payload points into value, which therefore has to outlive the call.
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> set;
        so->setProperty("topic", &payload, set.getResult());
        set.wait();
    }
    for (auto _ : state) {
        // A new future for each read, waited for at once, keeps a single request in flight, so the
        // figure is the latency of one read.
        ktl::script::ResultFuture<ktl::script::SOPropResultImpl> future;
        so->getProperty("topic", future.getResult());
        benchmark::DoNotOptimize(future.wait()->m_value.getReadable());
        // The core log would grow without bound.
        if (log.count() % 4096 == 0) log.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetPropertyRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
