// Job throughput of the serial request queue over the shared request pool: one application,
// and eight applications at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "requestqimpl.h"
#include "zelrequestq.h"

using namespace ktl::script;

namespace {

// Measures how fast counting jobs get through a ZelRequestQ that sits on a RequestQImpl pool. Each
// job adds one to an atomic counter, and the benchmark thread watches that counter until the whole
// round has run, so an iteration covers posting as well as execution. The callbacks handed to the
// queue do nothing here.
IntrusivePtr<ZelRequestQ> makeQueue(RequestQImpl* pool) {
    return new ZelRequestQ(pool, [](bool) {}, [] {}, [](uint32_t, bool, int32_t) {});
}

// The acquire load pairs with the release increments in the jobs. It yields instead of blocking,
// so no lock or wake-up is added to the measured time, but it returns only once every expected job
// has run.
void waitFor(const std::atomic<int64_t>& done, int64_t target) {
    while (done.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_OneApplication(benchmark::State& state) {
    const int64_t jobs = state.range(0);
    IntrusivePtr<RequestQImpl> pool(new RequestQImpl(QueueSettings{2, 20, -1, 600000, true, false}));
    auto queue = makeQueue(pool.get());
    std::atomic<int64_t> done{0};
    for (auto _ : state) {
        // The counter is not reset between rounds: with 1000 jobs, the third round starts at 2000
        // and waits for 3000.
        const int64_t start = done.load();
        for (int64_t i = 0; i < jobs; ++i)
            queue->post([&done] {
                done.fetch_add(1, std::memory_order_release);
                return true;
            });
        waitFor(done, start + jobs);
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_OneApplication)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_EightApplications(benchmark::State& state) {
    const int64_t jobsPerApp = state.range(0);
    IntrusivePtr<RequestQImpl> pool(new RequestQImpl(QueueSettings{2, 20, -1, 600000, true, false}));
    std::vector<IntrusivePtr<ZelRequestQ>> apps;
    for (int i = 0; i < 8; ++i) apps.push_back(makeQueue(pool.get()));
    std::atomic<int64_t> done{0};
    for (auto _ : state) {
        const int64_t start = done.load();
        // One producer thread per application, as core threads would post.
        std::vector<std::thread> producers;
        for (auto& app : apps)
            producers.emplace_back([&app, &done, jobsPerApp] {
                for (int64_t i = 0; i < jobsPerApp; ++i)
                    app->post([&done] {
                        done.fetch_add(1, std::memory_order_release);
                        return true;
                    });
            });
        for (auto& p : producers) p.join();
        // Joining the producers only ends the posting; jobs may still be queued, so the round
        // lasts until all 8 * 1000 have run.
        waitFor(done, start + 8 * jobsPerApp);
    }
    state.SetItemsProcessed(state.iterations() * 8 * jobsPerApp);
}
BENCHMARK(BM_EightApplications)->Arg(1000)->Arg(10000)->UseRealTime();

}  // namespace
