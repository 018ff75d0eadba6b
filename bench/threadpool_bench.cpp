// Thread-pool throughput: items per second from 1 and from 8 producers, each item counted when it
// has run (the time includes the hand-off, the run and the deletion).
#include "RZThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

class CountItem : public RZThreadPoolHandler {
public:
    explicit CountItem(std::atomic<int64_t>* done) : m_done(done) {}
    void run() override { m_done->fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int64_t>* m_done;
};

// One pool for all producers, as the adaptor shares its request pool between applications.
RZThreadPool& sharedPool() {
    static RZThreadPool* pool = new RZThreadPool(2, 8, -1, 0, false, false);
    return *pool;
}

constexpr int kBatch = 1000;

void BM_PoolThroughput(benchmark::State& state) {
    RZThreadPool& pool = sharedPool();
    std::atomic<int64_t> done{0};
    int64_t added = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (pool.add(new CountItem(&done))) ++added;
        }
        while (done.load(std::memory_order_relaxed) < added) std::this_thread::yield();
    }
    state.SetItemsProcessed(added);
}

BENCHMARK(BM_PoolThroughput)->Threads(1)->Threads(8)->UseRealTime();

// The pool without threads: the cost of add running the item in place.
void BM_PoolInline(benchmark::State& state) {
    RZThreadPool pool(0, 0, -1, 0, false, false);
    std::atomic<int64_t> done{0};
    for (auto _ : state) pool.add(new CountItem(&done));
    state.SetItemsProcessed(done.load());
}

BENCHMARK(BM_PoolInline);

}  // namespace
