// Peer-group events on a real machine over the stand-in core's group network: postings from one
// NetGroup of the application into the onStatus of another (the network's thread hands them to
// the application's queue), beside application status events into application.onStatus in the
// same kind of run; and one post's round trip from the script to the other member's onStatus.
// Items per second are events handled.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CoreGroupNetwork.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "contexts/ZelAppCtxt.h"

using ktl::script::IntrusivePtr;

namespace {

constexpr int kEvents = 100;

const char kMain[] =
    "var got = 0; application.onStatus = function(i) { ++got; };"
    "function conn() { var nc = new NetConnection(); nc.connect('rtmfp://localhost/app'); return nc; }";

struct GroupRun {
    GroupRun() : app(kMain) {
        app.vm().getAppHook()->setRequestQueue(queue.get());
        app.eval("var g1 = new NetGroup(conn(), 'G:bench'), g2 = new NetGroup(conn(), 'G:bench');"
                 "g2.onStatus = function(i) { if (i.code == 'NetGroup.Posting.Notify') ++got; };");
        drain();
        app.eval("got = 0;");
    }
    ~GroupRun() {
        drain();
        queue->clear();
    }
    void drain() {
        std::shared_ptr<zelcore::CoreGroupNetwork> net = app.objModel().groupNetwork();
        do {
            net->waitIdle(5000);
        } while (app.runJobs(*queue) != 0 || !net->waitIdle(0));
    }
    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
};

void BM_PostingsIntoOnStatus(benchmark::State& state) {
    GroupRun run;
    for (auto _ : state) {
        run.app.eval("for (var i = 0; i < 100; i++) g1.post(i);");
        run.drain();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    if (run.app.eval("got") != std::to_string(state.iterations() * kEvents)) state.SkipWithError("postings lost");
}
BENCHMARK(BM_PostingsIntoOnStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppStatusIntoOnStatus(benchmark::State& state) {
    GroupRun run;
    IntrusivePtr<ktl::script::ZelAppCtxt> ctxt(new ktl::script::ZelAppCtxt());
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(run.queue.get()), &run.app.vm());
    const KtlStatusInfo info{"status", "Application.Bench", "", ""};
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) ctxt->notifyAppStatus(info);
        run.app.runJobs(*run.queue);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    if (run.app.eval("got") != std::to_string(state.iterations() * kEvents)) state.SkipWithError("statuses lost");
}
BENCHMARK(BM_AppStatusIntoOnStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostRoundTrip(benchmark::State& state) {
    GroupRun run;
    for (auto _ : state) {
        run.app.eval("g1.post('x');");
        run.drain();
    }
    state.SetItemsProcessed(state.iterations());
    if (run.app.eval("got") != std::to_string(state.iterations())) state.SkipWithError("postings lost");
}
BENCHMARK(BM_PostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
