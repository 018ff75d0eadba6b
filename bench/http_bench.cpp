// LoadVars.decode of growing answers (pairs per second must hold as the answer grows), and
// completed loads per second against a loopback web server through the stand-in core's client.
#include <benchmark/benchmark.h>

#include <string>

#include "HttpScriptApp.h"
#include "LoopbackHttpServer.h"

namespace {

void BM_LoadVarsDecode(benchmark::State& state) {
    const int64_t pairs = state.range(0);
    // Room for the largest answer, so the collector does not run near the limit.
    zeltest::ScriptApp app("var started = true;", "", "<ScriptEngine><RuntimeSize>1048576</RuntimeSize></ScriptEngine>");
    app.eval("var parts = []; for (var i = 0; i < " + std::to_string(pairs) +
             "; ++i) parts.push('name' + i + '=value+' + i + '%21'); var t = parts.join('&'); parts = null; 0");
    for (auto _ : state) {
        std::string n = app.eval("var lv = new LoadVars(); lv.decode(t); lv.name0");
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_LoadVarsDecode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same names and values set by a script loop: what the engine itself costs per property.
void BM_PlainObjectBaseline(benchmark::State& state) {
    const int64_t pairs = state.range(0);
    zeltest::ScriptApp app("var started = true;", "", "<ScriptEngine><RuntimeSize>1048576</RuntimeSize></ScriptEngine>");
    app.eval("var names = [], values = []; for (var i = 0; i < " + std::to_string(pairs) +
             "; ++i) { names.push('name' + i); values.push('value ' + i + '!'); } 0");
    for (auto _ : state) {
        std::string n = app.eval("var o = {}; for (var i = 0; i < names.length; ++i) o[names[i]] = values[i]; o.name0");
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_PlainObjectBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadsAgainstLoopback(benchmark::State& state) {
    zeltest::LoopbackHttpServer server;
    zeltest::HttpApp app;
    app.eval("var done = 0; var lv = new LoadVars(); lv.onLoad = function() { ++done; }; var U = '" +
             server.url("/v") + "'; 0");
    int64_t expected = 0;
    for (auto _ : state) {
        server.reply(zeltest::LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=1&b=2"));
        app.eval("lv.load(U)");
        ++expected;
        zeltest::waitUntil([&] {
            app.run();
            return std::stoll(app.eval("done")) >= expected;
        });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadsAgainstLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
