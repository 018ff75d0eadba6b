// Call round trips on a real machine: NetConnection.call over the stand-in core's http echo
// gateway (the core answers at once; the answer reaches the responder as a queued job), nc.call
// between two applications of one server (the far application's script answers; both sides'
// events cross on the core's worker threads), beside Client.call to a core client answered from
// the test thread. Each iteration is 100 calls and their answers; items per second are round trips.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "CoreServer.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "contexts/ZelAppCtxt.h"

using ktl::script::IntrusivePtr;

namespace {

// The script loops below spell out 100 themselves, so both have to change together or the final
// counts no longer agree.
constexpr int kCalls = 100;

// Nothing resets got between iterations, so the checks compare it with running totals.
const char kMain[] = "var got = 0; var responder = {onResult: function(v) { ++got; }};";

void BM_NetConnectionCall(benchmark::State& state) {
    // Declared before the application so that it is released after it; the hook is handed a plain
    // pointer.
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    zeltest::ScriptApp app(kMain);
    app.vm().getAppHook()->setRequestQueue(queue.get());
    app.eval("var nc = new NetConnection(); nc.connect('http://gw/amf');");
    for (auto _ : state) {
        app.eval("for (var i = 0; i < 100; i++) nc.call('svc.echo', responder, i);");
        app.runJobs(*queue);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    // Each answer adds one, so 50 iterations must leave 5000. A lost or doubled answer fails the
    // run instead of distorting the rate.
    if (app.eval("got") != std::to_string(state.iterations() * kCalls)) state.SkipWithError("answers lost");
}
BENCHMARK(BM_NetConnectionCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetConnectionCallBetweenApplications(benchmark::State& state) {
    IntrusivePtr<zeltest::JobQueue> nearQueue(new zeltest::JobQueue()), farQueue(new zeltest::JobQueue());
    zeltest::ScriptApp nearApp(kMain);
    zeltest::ScriptApp farApp(
        "application.onConnect = function(c) { return true; };"
        "Client.prototype.echo = function(v) { return v; };");
    nearApp.vm().getAppHook()->setRequestQueue(nearQueue.get());
    IntrusivePtr<ktl::script::ZelAppCtxt> farCtxt(new ktl::script::ZelAppCtxt());
    farCtxt->init(IntrusivePtr<ktl::script::IRequestQueue>(farQueue.get()), &farApp.vm());
    auto server = std::make_shared<zelcore::CoreServer>();
    // The name given here is the last part of the address the near script connects to.
    server->add("far", &farApp.application(), farCtxt.get(), farApp.coreLog());
    nearApp.objModel().setServer(server, "near");
    // Runs both applications' jobs until the near side has the answers.
    auto pump = [&](const std::string& until) {
        // idle counts the passes that found both queues empty and the condition still false;
        // passes that ran jobs neither raise nor reset it. After 100000 such passes pump simply
        // returns, so its callers test the outcome themselves. Both queues are served on every
        // pass, because + evaluates both sides where || would not.
        for (int idle = 0; idle < 100000;) {
            if (farApp.runJobs(*farQueue) + nearApp.runJobs(*nearQueue) != 0) continue;
            if (nearApp.eval(until) == "true") return;
            ++idle;
            std::this_thread::yield();
        }
    };
    nearApp.eval("var open = false; var nc = new NetConnection();"
                 "nc.onStatus = function(i) { open = i.code == 'NetConnection.Connect.Success'; };"
                 "nc.connect('rtmp://localhost/far');");
    pump("open");
    // An error set before the loop makes the library run no iterations, while the teardown below
    // still takes place.
    if (nearApp.eval("open") != "true") state.SkipWithError("no connection");
    long expected = 0;
    for (auto _ : state) {
        nearApp.eval("for (var i = 0; i < 100; i++) nc.call('echo', responder, i);");
        // The target is cumulative: the third iteration waits until got reaches 300.
        expected += kCalls;
        pump("got >= " + std::to_string(expected));
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    if (nearApp.eval("got") != std::to_string(expected)) state.SkipWithError("answers lost");
    // The order matters: close and remove first, then wait for both workers, and only then run the
    // queues a last time, so that jobs queued meanwhile still run while both applications exist.
    nearApp.eval("nc.close()");
    server->remove("far");
    farApp.application().appCtxt()->worker().waitIdle(5000);
    nearApp.application().appCtxt()->worker().waitIdle(5000);
    farApp.runJobs(*farQueue);
    nearApp.runJobs(*nearQueue);
}
BENCHMARK(BM_NetConnectionCallBetweenApplications)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    // Makes the client's script object reachable as the global c, which the timed script calls.
    // The rooted value keeps the object alive, and its pointer current, should the engine collect
    // garbage while the property is set.
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        RZClientJSHook* client = hook->newClient(IntrusivePtr<IKtlClient>(core.get()));
        JS::RootedValue v(cx, JS::ObjectValue(*client->getJSObject()));
        JS_SetProperty(cx, global, "c", v);
    });
    // The answer is encoded once, ahead of the loop, so its encoding is not part of the time.
    std::vector<zelcore::AmfValue> values;
    std::string error;
    zelcore::parseAmfValues("1", values, error);
    const std::vector<uint8_t> answer = zelcore::encodeAmf0(values);
    for (auto _ : state) {
        app.eval("for (var i = 0; i < 100; i++) c.call('echo', responder, i);");
        // The work is done in the condition: it keeps answering until answerCall returns false,
        // and runJobs then runs what was queued.
        while (core->answerCall(true, answer)) {
        }
        app.runJobs(*queue);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    if (app.eval("got") != std::to_string(state.iterations() * kCalls)) state.SkipWithError("answers lost");
}
BENCHMARK(BM_ClientCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
