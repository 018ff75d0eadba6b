#include "RZMemoryPool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "RZMemory.h"
#include "RZPoolTestBlock.h"

namespace {

constexpr uint32_t kMem = sizeof(RZMemory);

RZPoolSettings settings(uint32_t freeCountLimit, uint32_t budget, uint32_t share,
                        uint32_t threshold = 1000, uint32_t slot = 3, uint32_t limit = 1024) {
    RZPoolSettings s;
    s.threadSlot = slot;
    s.blockLimit = limit;
    s.freeCountLimit = freeCountLimit;
    s.freeByteBudget = budget;
    s.cacheShare = share;
    s.statisticsThreshold = threshold;
    return s;
}

// Counters of the calling thread's cache merged into the pool's.
template <class Block>
RZPoolSnapshot merged(RZPool<Block>& pool) {
    RZPoolStats s = pool.getThreadCache()->getStats();
    RZPoolSnapshot snap = pool.getSnapshot();
    snap.cacheStats.add(s);
    return snap;
}

TEST(RZMemoryPoolTest, PooledBlockGoesBackToTheThreadCache) {
    RZMemoryPool pool(settings(8, 1 << 20, 256));
    EXPECT_EQ(pool.getLowMark(), 2u);  // ((256 * 8) >> 10) / 1
    EXPECT_EQ(pool.getHighMark(), 8u);

    RZMemoryPtr a(100, &pool);
    RZMemory* blockA = a.get();
    EXPECT_EQ(blockA->getRefCount(), 2);
    RZPoolCache<RZMemory>* cache = pool.getThreadCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(pool.getSnapshot().cacheCount, 1u);
    // The first request makes a batch of two: one for the caller, one kept.
    EXPECT_EQ(cache->getBlockCount(), 1u);
    EXPECT_EQ(cache->getOutstanding(), 1);
    EXPECT_EQ(cache->getStats().made, 2);
    EXPECT_EQ(cache->getStats().served, 0);

    RZMemoryPtr b(50, &pool);  // served from the cache
    EXPECT_EQ(b->getCapacity(), 100u);
    EXPECT_EQ(cache->getBlockCount(), 0u);
    EXPECT_EQ(cache->getStats().served, 1);
    EXPECT_EQ(cache->getStats().servedBytes, 50 + kMem);

    b->setDataLength(7);
    a = nullptr;  // back to count 1: held by the cache, not freed
    EXPECT_EQ(blockA->getRefCount(), 1);
    EXPECT_EQ(blockA->getRecycleCount(), 1);
    EXPECT_EQ(cache->getBlockCount(), 1u);
    EXPECT_EQ(cache->getOutstanding(), 1);

    RZMemoryPtr c(200, &pool);  // the same block again, grown and reset
    EXPECT_EQ(c.get(), blockA);
    EXPECT_EQ(c->getCapacity(), 200u);
    EXPECT_EQ(c->getRefCount(), 2);
    EXPECT_EQ(c->getNext(), nullptr);
    EXPECT_EQ(cache->getStats().cached, 0);
}

TEST(RZMemoryPoolTest, CacheAboveTheHighMarkReturnsToThePoolAndTrimFrees) {
    TestPool pool(settings(8, 1 << 20, 256));
    const int64_t fp = 100 + kTestBlockSize;
    {
        std::vector<TestBlockPtr> held;
        for (int i = 0; i < 9; ++i) held.emplace_back(pool.allocate(100));
        // Batches of 2, 6 and 8 (capped by the high mark): 16 made, 6 served.
        auto* cache = pool.getThreadCache();
        EXPECT_EQ(cache->getBlockCount(), 7u);
        EXPECT_EQ(cache->getOutstanding(), 9);
        EXPECT_EQ(TestBlock::live(), 16);
        RZPoolSnapshot m = merged(pool);  // each refill merged what the cache had counted
        EXPECT_EQ(m.cacheStats.made, 16);
        EXPECT_EQ(m.cacheStats.served, 6);
        for (auto& p : held) EXPECT_EQ(p->getRefCount(), 2);
    }
    auto* cache = pool.getThreadCache();
    RZPoolSnapshot s = pool.getSnapshot();
    // The second return brought the list to 9 > 8: all nine went to the free list.
    EXPECT_EQ(s.returned, 9);
    EXPECT_EQ(s.returnedBytes, 9 * fp);
    EXPECT_EQ(s.freeCount, 9u);  // trimmed before the move: above the limit until the next trim
    EXPECT_EQ(s.freeBlocks, 9);
    EXPECT_EQ(s.freeBytes, 9 * fp);
    EXPECT_EQ(s.cacheStats.cached, 0);  // merged +9, then moved out -9
    EXPECT_EQ(cache->getBlockCount(), 7u);
    EXPECT_EQ(cache->getOutstanding(), 0);
    EXPECT_EQ(TestBlock::live(), 16);

    RZPoolStats none;
    pool.mergeStats(none);  // trims: one block above the limit is freed
    s = pool.getSnapshot();
    EXPECT_EQ(s.freeCount, 8u);
    EXPECT_EQ(s.freed, 1);
    EXPECT_EQ(s.freedBytes, fp);
    EXPECT_EQ(TestBlock::live(), 15);

    // Drain the cache, then a refill hands eight blocks from the free list.
    std::vector<TestBlockPtr> again;
    for (int i = 0; i < 8; ++i) again.emplace_back(pool.allocate(100));
    s = pool.getSnapshot();
    EXPECT_EQ(s.handed, 8);
    EXPECT_EQ(s.handedBytes, 8 * fp);
    EXPECT_EQ(s.freeCount, 0u);
    EXPECT_EQ(cache->getBlockCount(), 7u);
    EXPECT_EQ(TestBlock::live(), 15);
    again.clear();
}

TEST(RZMemoryPoolTest, LiveBlocksAreFreedWithThePool) {
    {
        TestPool pool(settings(8, 1 << 20, 256));
        TestBlockPtr keep(pool.allocate(10));
        std::vector<TestBlockPtr> v;
        for (int i = 0; i < 20; ++i) v.emplace_back(pool.allocate(10));
        v.clear();
        keep = nullptr;
        EXPECT_GT(TestBlock::live(), 0);
    }
    EXPECT_EQ(TestBlock::live(), 0);
}

TEST(RZMemoryPoolTest, TrimDerivesMarksFromTheAverageBlockSize) {
    const uint32_t fp = 100 + kMem;
    RZMemoryPool pool(settings(1000, fp * 20, 512));
    // No block handed yet: the average is the block limit, 1024, so the free limit is 3.
    EXPECT_EQ(pool.getSnapshot().averageBlockSize, 1024u);
    EXPECT_EQ(pool.getHighMark(), fp * 20 / 1024);
    EXPECT_EQ(pool.getLowMark(), (512 * (fp * 20 / 1024)) >> 10);

    // Send blocks to the free list and take some back, so the pool hands blocks of 172 bytes.
    {
        std::vector<RZMemoryPtr> v;
        for (int i = 0; i < 6; ++i) v.emplace_back(100, &pool);
    }
    std::vector<RZMemoryPtr> v;
    for (int i = 0; i < 3; ++i) v.emplace_back(100, &pool);
    RZPoolSnapshot s = pool.getSnapshot();
    ASSERT_GT(s.handed, 0);
    RZPoolStats none;
    pool.mergeStats(none);
    s = pool.getSnapshot();
    EXPECT_EQ(s.averageBlockSize, fp);
    EXPECT_EQ(pool.getHighMark(), 20u);
    EXPECT_EQ(pool.getLowMark(), 10u);  // (512 * 20) >> 10

    // A second live cache halves both marks.
    std::thread t([&] {
        RZMemoryPtr p(100, &pool);
        RZPoolStats empty;
        pool.mergeStats(empty);
        EXPECT_EQ(pool.getSnapshot().cacheCount, 2u);
        EXPECT_EQ(pool.getHighMark(), 10u);
        EXPECT_EQ(pool.getLowMark(), 5u);
    });
    t.join();
    EXPECT_EQ(pool.getSnapshot().cacheCount, 1u);  // its cache went with the thread
}

TEST(RZMemoryPoolTest, HighMarkZeroMakesEveryBlockAndReturnsEveryList) {
    TestPool pool(settings(0, 1 << 20, 256));
    EXPECT_EQ(pool.getHighMark(), 0u);
    EXPECT_EQ(pool.getLowMark(), 0u);
    for (int i = 0; i < 5; ++i) {
        TestBlockPtr p(pool.allocate(64));
        EXPECT_EQ(p->getRefCount(), 2);
        EXPECT_EQ(pool.getThreadCache()->getBlockCount(), 0u);
    }
    RZPoolSnapshot s = merged(pool);
    EXPECT_EQ(s.cacheStats.made, 5);
    EXPECT_EQ(s.cacheStats.served, 0);
    EXPECT_EQ(s.returned, 5);
    EXPECT_EQ(s.freed, 4);  // each refill's trim freed the block returned before it
    EXPECT_EQ(s.freeCount, 1u);
    EXPECT_EQ(TestBlock::live(), 1);
}

TEST(RZMemoryPoolTest, ThreadWithoutCacheFreesAtOnce) {
    // A slot the table cannot hold: no thread gets a cache.
    TestPool pool(settings(8, 1 << 20, 256, 1000, /*slot*/ 10));
    EXPECT_EQ(pool.getThreadCache(), nullptr);
    {
        TestBlockPtr p(pool.allocate(100));
        EXPECT_EQ(p->getRefCount(), 2);
        EXPECT_EQ(TestBlock::live(), 1);
        TestBlockPtr big(pool.allocate(2000));
        RZPoolSnapshot s = pool.getSnapshot();
        EXPECT_EQ(s.made, 2);
        EXPECT_EQ(s.madeBytes, 100 + 2000 + 2 * kTestBlockSize);
        EXPECT_EQ(s.oversizeMade, 1);
        EXPECT_EQ(s.oversizeMadeBytes, 2000 + kTestBlockSize);
        EXPECT_EQ(s.cacheCount, 0u);
    }
    EXPECT_EQ(TestBlock::live(), 0);
    RZPoolSnapshot s = pool.getSnapshot();
    EXPECT_EQ(s.freed, 2);
    EXPECT_EQ(s.oversizeFreed, 1);
    EXPECT_EQ(s.oversizeFreedBytes, 2000 + kTestBlockSize);
    EXPECT_EQ(s.freeCount, 0u);
}

TEST(RZMemoryPoolTest, OversizeAndNearLimitBlocksAreNotKept) {
    TestPool pool(settings(8, 1 << 20, 256));
    auto* cache = pool.getThreadCache();
    {
        TestBlockPtr big(pool.allocate(2000));  // above the block limit
        EXPECT_EQ(cache->getOutstanding(), 0);
        EXPECT_EQ(cache->getStats().oversizeMade, 1);
        EXPECT_EQ(cache->getStats().made, 1);
        EXPECT_EQ(cache->getStats().served, 0);
    }
    EXPECT_EQ(cache->getStats().oversizeFreed, 1);
    EXPECT_EQ(cache->getStats().freed, 1);
    EXPECT_EQ(cache->getBlockCount(), 0u);
    EXPECT_EQ(TestBlock::live(), 0);

    // A request within the limit whose footprint is above it: made through the cache, freed on
    // return.
    const uint32_t near = 1024 - kTestBlockSize + 1;
    int before = TestBlock::live();
    {
        TestBlockPtr p(pool.allocate(near));
        EXPECT_EQ(cache->getOutstanding(), 1);
    }
    EXPECT_EQ(cache->getOutstanding(), 0);  // deleted on return, yet no longer outstanding
    EXPECT_EQ(merged(pool).cacheStats.oversizeFreed, 2);
    EXPECT_EQ(TestBlock::live(), before + 1);  // only the batch's spare block is kept
    EXPECT_EQ(cache->getBlockCount(), 1u);
}

TEST(RZMemoryPoolTest, ServedAboveTheThresholdMergesStatistics) {
    TestPool pool(settings(8, 1 << 20, 256, /*threshold*/ 2));
    std::vector<TestBlockPtr> v;
    v.emplace_back(pool.allocate(10));  // makes 2
    v.emplace_back(pool.allocate(10));  // served 1
    v.emplace_back(pool.allocate(10));  // makes 6 (batch 2 x 3)
    EXPECT_EQ(pool.getSnapshot().cacheStats.served, 1);  // merged by the refill
    v.emplace_back(pool.allocate(10));  // served
    v.emplace_back(pool.allocate(10));  // served
    v.emplace_back(pool.allocate(10));  // served: 3 > 2 merges
    auto* cache = pool.getThreadCache();
    EXPECT_EQ(cache->getStats().served, 0);
    EXPECT_EQ(pool.getSnapshot().cacheStats.served, 4);
    EXPECT_EQ(pool.getSnapshot().cacheStats.made, 8);
}

TEST(RZMemoryPoolTest, PoolKeepsToItsOwnCacheInASharedSlot) {
    TestPool a(settings(8, 1 << 20, 256, 1000, 4));
    TestPool b(settings(8, 1 << 20, 256, 1000, 4));
    ASSERT_NE(a.getThreadCache(), nullptr);
    EXPECT_EQ(b.getThreadCache(), nullptr);  // the slot holds a's cache: b works without one
    {
        TestBlockPtr p(b.allocate(10));
    }
    EXPECT_EQ(b.getSnapshot().freed, 1);
}

}  // namespace
