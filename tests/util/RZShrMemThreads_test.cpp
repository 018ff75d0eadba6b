// Threads that share a heap serialise allocate and free with the heap's lock: through one heap
// object, and through two objects of the same name in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RZShrMem.h"

namespace {

RZString uniqueName(const char* what) {
    std::string n = std::string("zel-test-shmthreads-") + what + "-" + std::to_string(getpid());
    return RZString(n.c_str());
}

// Each thread allocates, fills and later checks and frees its own blocks, under the lock.
void churn(RZShrMem& heap, unsigned seed, std::atomic<int>& damaged) {
    std::mt19937 rng(seed);
    std::vector<std::pair<uint8_t*, uint32_t>> mine;
    // Each thread passes a different seed, so a block handed to two threads at once shows up as a
    // foreign byte.
    const auto mark = static_cast<uint8_t>(seed);
    for (int i = 0; i < 3000; ++i) {
        if (mine.empty() || rng() % 2 == 0) {
            uint32_t n = 1 + rng() % 500;
            uint8_t* p;
            {
                // The lock covers only the heap call. Filling and checking need none, because a
                // block belongs to one thread until it is freed.
                RZShrMemLock lock(heap);
                p = static_cast<uint8_t*>(heap.allocate(n));
            }
            // A full heap is no error here; the round is skipped.
            if (!p) continue;
            std::memset(p, mark, n);
            mine.push_back({p, n});
        } else {
            size_t k = rng() % mine.size();
            auto [p, n] = mine[k];
            for (uint32_t j = 0; j < n; ++j)
                if (p[j] != mark) {
                    ++damaged;
                    break;
                }
            // The last entry takes the freed one's place, which avoids shifting the vector. p and
            // n are copies, so they stay valid.
            mine[k] = mine.back();
            mine.pop_back();
            RZShrMemLock lock(heap);
            heap.free(p);
        }
    }
    RZShrMemLock lock(heap);
    for (auto [p, n] : mine) heap.free(p);
}

TEST(ShrMemThreads, LockedAllocateAndFreeFromManyThreads) {
    RZShrMem heap(uniqueName("one"), 0, 4 << 20, true);
    ASSERT_TRUE(heap.isCreated());
    // The distance at the start is kept to show at the end that every block was returned and the
    // top came all the way back.
    uint64_t start = static_cast<uint8_t*>(heap.top()) - static_cast<uint8_t*>(heap.base());
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads start.
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back([&, t] { churn(heap, 11 + t, damaged); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(static_cast<uint64_t>(static_cast<uint8_t*>(heap.top()) - static_cast<uint8_t*>(heap.base())), start);
}

TEST(ShrMemThreads, TwoObjectsOfOneNameExcludeEachOther) {
    const RZString name = uniqueName("two");
    RZShrMem first(name, 0, 4 << 20, true);
    // Asking for one byte is enough: the section exists already, and this object opens it with the
    // size it has.
    RZShrMem second(name, 0, 1, true);
    ASSERT_FALSE(second.isFirstCreator());
    std::atomic<int> damaged{0};
    std::thread a([&] { churn(first, 21, damaged); });
    std::thread b([&] { churn(second, 22, damaged); });
    a.join();
    b.join();
    EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
