// Call round trips on a real machine: NetConnection.call over the stand-in core's http echo
// gateway (the core answers at once; the answer reaches the responder as a queued job) beside
// Client.call to a core client answered from the test thread. Each iteration is 100 calls and
// their answers; items per second are round trips.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <benchmark/benchmark.h>

#include <string>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/Client.h"

using ktl::script::IntrusivePtr;

namespace {

constexpr int kCalls = 100;

const char kMain[] = "var got = 0; var responder = {onResult: function(v) { ++got; }};";

void BM_NetConnectionCall(benchmark::State& state) {
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    zeltest::ScriptApp app(kMain);
    app.vm().getAppHook()->setRequestQueue(queue.get());
    app.eval("var nc = new NetConnection(); nc.connect('http://gw/amf');");
    for (auto _ : state) {
        app.eval("for (var i = 0; i < 100; i++) nc.call('svc.echo', responder, i);");
        app.runJobs(*queue);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    if (app.eval("got") != std::to_string(state.iterations() * kCalls)) state.SkipWithError("answers lost");
}
BENCHMARK(BM_NetConnectionCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientCall(benchmark::State& state) {
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    zeltest::ScriptApp app(kMain);
    RZAppJSHook* hook = app.vm().getAppHook();
    hook->setRequestQueue(queue.get());
    zelcore::ClientConfig config;
    config.label = "A";
    config.id = 1;
    IntrusivePtr<zelcore::CoreClient> core(new zelcore::CoreClient(config, app.coreLog(), app.completer()));
    core->setState(zelcore::CoreClient::Accepted);
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        RZClientJSHook* client = hook->newClient(IntrusivePtr<IKtlClient>(core.get()));
        JS::RootedValue v(cx, JS::ObjectValue(*client->getJSObject()));
        JS_SetProperty(cx, global, "c", v);
    });
    std::vector<zelcore::AmfValue> values;
    std::string error;
    zelcore::parseAmfValues("1", values, error);
    const std::vector<uint8_t> answer = zelcore::encodeAmf0(values);
    for (auto _ : state) {
        app.eval("for (var i = 0; i < 100; i++) c.call('echo', responder, i);");
        while (core->answerCall(true, answer)) {
        }
        app.runJobs(*queue);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    if (app.eval("got") != std::to_string(state.iterations() * kCalls)) state.SkipWithError("answers lost");
}
BENCHMARK(BM_ClientCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
