// Interning and UTF-8 conversion costs of the string types.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RZString.h"
#include "RZStringPool.h"

namespace {

// Short keys as the system repeats them: names, status codes.
std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) out.push_back("NetConnection.Key." + std::to_string(i % 64));
    return out;
}

// Interning into a pool whose limit covers the keys: a map search under the bucket lock.
void BM_InternShared(benchmark::State& state) {
    RZStringPool pool(32);
    auto texts = keys();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 255];
        char* b = pool.internUtf8(t.data(), static_cast<int32_t>(t.size()));
        benchmark::DoNotOptimize(b);
        pool.releaseUtf8(b);
    }
}
BENCHMARK(BM_InternShared);

// With the built-in limit 0 every text gets a private buffer: one allocation and a copy.
void BM_InternPrivate(benchmark::State& state) {
    RZStringPool pool(0);
    auto texts = keys();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 255];
        char* b = pool.internUtf8(t.data(), static_cast<int32_t>(t.size()));
        benchmark::DoNotOptimize(b);
        pool.releaseUtf8(b);
    }
}
BENCHMARK(BM_InternPrivate);

// Several threads interning the same keys.
void BM_InternSharedThreads(benchmark::State& state) {
    static RZStringPool* pool = new RZStringPool(32);
    auto texts = keys();
    size_t i = static_cast<size_t>(state.thread_index()) * 17;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 255];
        char* b = pool->internUtf8(t.data(), static_cast<int32_t>(t.size()));
        benchmark::DoNotOptimize(b);
        pool->releaseUtf8(b);
    }
}
BENCHMARK(BM_InternSharedThreads)->Threads(1)->Threads(4);

std::string sampleUtf8(size_t bytes) {
    // Mixed ASCII, two- and three-byte characters.
    const std::string unit = "abc\xC3\xA9\xE2\x82\xAC xyz ";
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    while (s.size() < bytes) s += 'a';
    return s;
}

void BM_Utf8ToUcs2(benchmark::State& state) {
    std::string text = sampleUtf8(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        RZString s(text.data(), static_cast<int32_t>(text.size()));
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8ToUcs2)->Arg(16)->Arg(1000)->Arg(100000);

void BM_Ucs2ToUtf8(benchmark::State& state) {
    std::string text = sampleUtf8(static_cast<size_t>(state.range(0)));
    RZString s(text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) {
        RZMBString u = s.toUtf8();
        benchmark::DoNotOptimize(u.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Ucs2ToUtf8)->Arg(16)->Arg(1000)->Arg(100000);

}  // namespace
