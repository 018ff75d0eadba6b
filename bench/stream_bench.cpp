// Data messages a script puts into a stream with send (three values each) through the stand-in
// core, beside a bare waited core call that answers only a status (flush), in the same run.
// Items per second are messages (or calls) per second of wall time (the script runs on its own
// thread); the core's log is emptied between batches so that it does not grow with the run.
#include <benchmark/benchmark.h>

#include <string>

#include "ScriptAppHarness.h"

namespace {

constexpr int kBatch = 1000;

zeltest::ScriptApp& app() {
    static zeltest::ScriptApp a("var s = Stream.get('bench'); var payload = {x: 3};"
                                "function sends(n) { var ok = 0; for (var i = 0; i < n; ++i)"
                                "  if (s.send('onData', i, 'two', payload)) ++ok; return ok; }"
                                "function flushes(n) { var ok = 0; for (var i = 0; i < n; ++i)"
                                "  if (s.flush()) ++ok; return ok; }");
    return a;
}

void runBatches(benchmark::State& state, const std::string& call) {
    zeltest::ScriptApp& a = app();
    const std::string expected = std::to_string(kBatch);
    for (auto _ : state) {
        if (a.eval(call) != expected) state.SkipWithError("a call was refused");
        state.PauseTiming();
        a.coreLog().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SendThreeValues(benchmark::State& state) { runBatches(state, "sends(" + std::to_string(kBatch) + ")"); }
void BM_StatusOnlyCall(benchmark::State& state) { runBatches(state, "flushes(" + std::to_string(kBatch) + ")"); }

BENCHMARK(BM_SendThreeValues)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusOnlyCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
