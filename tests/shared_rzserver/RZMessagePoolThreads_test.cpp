// Eight threads take, fill and let go of pooled messages, some passed to another thread first.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "RZMessage.h"

namespace {

TEST(RZMessagePoolThreadsTest, EightThreadsShareOnePool) {
    RZPoolSettings s;
    s.threadSlot = 4;
    s.blockLimit = 2048;
    s.freeCountLimit = 64;
    s.freeByteBudget = 1 << 20;
    s.cacheShare = 128;
    s.statisticsThreshold = 50;
    RZMessagePool pool(s);
    std::mutex m;
    std::deque<RZMessagePtr> exchange;
    std::atomic<int> bad{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 2000; ++i) {
            uint32_t size = uint32_t(16 + (i * 37 + id * 11) % 2400);
            RZMessagePtr p(pool.allocate(size));
            if (p->getRefCount() != 2 || p->getSize() != 0 || p->getCapacity() < size) ++bad;
            p->header[0] = 18;
            uint8_t b = uint8_t(id);
            for (int k = 0; k < 8; ++k) p->write(&b, 1);
            if (i % 3 == 0) {
                std::lock_guard<std::mutex> g(m);
                exchange.push_back(p);
                if (exchange.size() > 16) exchange.pop_front();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    exchange.clear();
    EXPECT_EQ(bad.load(), 0);
    // Every worker's cache went back at its thread's exit: only this thread's is left.
    const uint32_t mine = pool.getThreadCache() ? 1u : 0u;
    RZPoolSnapshot snap = pool.getSnapshot();
    EXPECT_EQ(snap.cacheCount, mine);
    EXPECT_LE(snap.freeCount, 64u);
}

}  // namespace
