// Per-thread caches under concurrent use: blocks made on one thread and let go on another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "RZMemory.h"
#include "RZMemoryPool.h"
#include "RZPoolTestBlock.h"

namespace {

RZPoolSettings smallPool() {
    RZPoolSettings s;
    s.threadSlot = 3;
    s.blockLimit = 1024;
    s.freeCountLimit = 64;
    s.freeByteBudget = 1 << 20;
    s.cacheShare = 128;
    s.statisticsThreshold = 50;
    return s;
}

// Four threads allocate, pass blocks to each other and let go of them; every block a user holds
// is held by that user alone.
TEST(RZMemoryPoolThreadsTest, BlocksCrossThreadsWithoutBeingSharedOrLost) {
    RZMemoryPool pool(smallPool());
    std::mutex m;
    std::deque<RZMemoryPtr> exchange;
    std::atomic<int> shared{0};

    auto worker = [&](int id) {
        std::vector<RZMemoryPtr> mine;
        for (int i = 0; i < 3000; ++i) {
            uint32_t size = static_cast<uint32_t>(16 + (i * 37 + id * 11) % 1200);  // some oversize
            RZMemoryPtr p(size, &pool);
            if (p->getRefCount() != 2 || p->getCapacity() < size || p->getNext() != nullptr)
                shared.fetch_add(1);
            std::memset(p->getData(), id + 1, size);
            p->setDataLength(static_cast<int32_t>(size));
            if (i % 3 == 0) {
                std::lock_guard<std::mutex> g(m);
                exchange.push_back(p);
            } else if (i % 3 == 1) {
                mine.push_back(p);
            }
            if (i % 5 == 0) {
                RZMemoryPtr q;
                {
                    std::lock_guard<std::mutex> g(m);
                    if (!exchange.empty()) {
                        q = exchange.front();
                        exchange.pop_front();
                    }
                }
                if (q) {
                    // Still the bytes its maker wrote: nobody else got the block meanwhile.
                    uint8_t v = q->getData()[0];
                    int32_t n = q->getDataLength();
                    for (int32_t k = 0; k < n; ++k)
                        if (q->getData()[k] != v) {
                            shared.fetch_add(1);
                            break;
                        }
                }
            }
            if (mine.size() > 40) mine.erase(mine.begin(), mine.begin() + 20);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) threads.emplace_back(worker, id);
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.load(), 0);
    exchange.clear();

    RZPoolSnapshot s = pool.getSnapshot();
    EXPECT_LE(s.cacheCount, 1u);  // the workers' caches went with their threads
    EXPECT_GT(s.returned, 0);
    EXPECT_GT(s.handed, 0);
}

// After every thread is gone, each block the pool made is either freed or on its free list.
TEST(RZMemoryPoolThreadsTest, ThreadExitReturnsTheCacheToThePool) {
    TestPool pool(smallPool());
    auto worker = [&] {
        std::vector<TestBlockPtr> v;
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 30; ++i) v.emplace_back(pool.allocate(64 + i));
            v.clear();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();

    RZPoolSnapshot s = pool.getSnapshot();
    EXPECT_EQ(s.cacheCount, 0u);
    EXPECT_EQ(s.cacheStats.cached, 0);
    EXPECT_EQ(static_cast<int64_t>(TestBlock::live()), static_cast<int64_t>(s.freeCount));
    EXPECT_EQ(s.freeBlocks, static_cast<int64_t>(s.freeCount));
    EXPECT_EQ(s.cacheStats.made + s.made - s.cacheStats.freed - s.freed,
              static_cast<int64_t>(s.freeCount));
}

}  // namespace

// A block without a pool that two holders let go of at once: the one whose release leaves a
// reference must not read the block afterwards (the other may be deleting it).
TEST(RZMemoryPoolThreadsTest, ABlockWithoutAPoolReleasedOnTwoThreadsAtOnce) {
    for (int round = 0; round < 2000; ++round) {
        auto* block = new RZMemory(16);
        block->addRef();
        block->addRef();
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go.load()) {
            }
            block->release();
        });
        go = true;
        block->release();
        other.join();
    }
}
