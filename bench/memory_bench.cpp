// Block allocation with and without the pool, on one thread and on several.
#include <benchmark/benchmark.h>

#include <vector>

#include "RZBuffer.h"
#include "RZMemory.h"
#include "RZMemoryPool.h"

namespace {

RZMemoryPool& pool() {
    // Lives for the whole process, as pools do; thread caches go back to it at thread exit.
    static RZMemoryPool* p = [] {
        RZPoolSettings s;
        s.threadSlot = 3;
        s.blockLimit = 64 * 1024;
        s.freeCountLimit = 4096;
        s.freeByteBudget = 64u << 20;
        s.cacheShare = 64;
        s.statisticsThreshold = 1024;
        return new RZMemoryPool(s);
    }();
    return *p;
}

void BM_PlainBlock(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        RZMemoryPtr p(size);
        benchmark::DoNotOptimize(p->getData());
    }
}

void BM_PooledBlock(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    RZMemoryPool& pl = pool();
    for (auto _ : state) {
        RZMemoryPtr p(size, &pl);
        benchmark::DoNotOptimize(p->getData());
    }
}

// A burst of 64 live blocks, then all let go: exercises refills and returns.
void BM_PlainBurst(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        RZMemoryPtr v[64];
        for (auto& p : v) p = RZMemoryPtr(size);
        benchmark::DoNotOptimize(v[63]->getData());
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_PooledBurst(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    RZMemoryPool& pl = pool();
    for (auto _ : state) {
        RZMemoryPtr v[64];
        for (auto& p : v) p = RZMemoryPtr(size, &pl);
        benchmark::DoNotOptimize(v[63]->getData());
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// What an event context does per payload: a new buffer and a copy of the bytes.
void BM_BufferCopy(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> src(size, 0x5A);
    for (auto _ : state) {
        RZBuffer b(size);
        benchmark::DoNotOptimize(b.append(src.data(), size));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_PlainBlock)->Arg(64)->Arg(1024)->Arg(16 * 1024)->ThreadRange(1, 4);
BENCHMARK(BM_PooledBlock)->Arg(64)->Arg(1024)->Arg(16 * 1024)->ThreadRange(1, 4);
BENCHMARK(BM_PlainBurst)->Arg(256)->ThreadRange(1, 4);
BENCHMARK(BM_PooledBurst)->Arg(256)->ThreadRange(1, 4);
BENCHMARK(BM_BufferCopy)->Arg(256)->Arg(64 * 1024);

}  // namespace
