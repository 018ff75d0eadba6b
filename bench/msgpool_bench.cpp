// Get, fill and release a 256-byte message: from the message pool (payloads from the memory
// pool, as a server runs them) against new/delete of both, on one thread and on eight.
#include <benchmark/benchmark.h>

#include <cstring>

#include "RZMessage.h"

namespace {

RZMessagePool& pool() {
    // Lives for the whole process, as a server's does; thread caches go back at thread exit.
    static RZMessagePool* p = [] {
        RZPoolSettings s;
        s.threadSlot = 4;
        s.blockLimit = 64 * 1024;
        s.freeCountLimit = 4096;
        s.freeByteBudget = 64u << 20;
        s.cacheShare = 64;
        s.statisticsThreshold = 1024;
        return new RZMessagePool(s);
    }();
    return *p;
}

// The payload blocks' pool a server installs beside the message pool.
RZPool<RZMemory>& memoryPool() {
    static RZPool<RZMemory>* p = [] {
        RZPoolSettings s;
        s.threadSlot = 3;
        s.freeByteBudget = 64u << 20;
        return new RZPool<RZMemory>(s);
    }();
    return *p;
}

void fill(RZMessage* m) {
    static const uint8_t bytes[256] = {2, 0, 7};
    m->header[0] = 20;
    m->write(bytes, sizeof bytes);
    benchmark::DoNotOptimize(m->getPayloadData()[0]);
}

void BM_PooledMessage(benchmark::State& state) {
    if (state.thread_index() == 0) RZMessage::setProcessMemoryPool(&memoryPool());
    for (auto _ : state) {
        RZMessagePtr m(pool().allocate(256));
        fill(m.get());
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) RZMessage::setProcessMemoryPool(nullptr);
}

void BM_NewDeleteMessage(benchmark::State& state) {
    for (auto _ : state) {
        RZMessagePtr m(new RZMessage(256, nullptr));
        fill(m.get());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PooledMessage)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_NewDeleteMessage)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
