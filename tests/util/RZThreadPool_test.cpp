/*
 * Drives RZThreadPool with items that count their runs and deletions in a shared Tally, and
 * finishes with a check of the underlying queue and list. Most tests block a worker on a Gate,
 * wait until the item reports that it has entered, and only then queue more items, so the pool is
 * in a known state before it is examined. Opening the gate lets the worker go on, and waitUntil
 * polls for the outcome. The pool deletes each item it accepts, whether it ran or was dropped, so
 * the two counters together tell what happened to it. A draining shutdown waits for blocked items,
 * so the gate has to be opened before its result can be expected.
 */
#include "RZException.h"
#include "RZQueue.h"
#include "RZThread.h"
#include "RZThreadPool.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using rztest::waitUntil;

namespace {

// Counts of what happened to items, shared with the items (and kept alive by them).
struct Tally {
    // Workers add to these counters while the test thread reads them, hence atomics. A dropped
    // item raises only the second.
    std::atomic<int> ran{0};
    std::atomic<int> deleted{0};
};

// Test work for the pool. It must be created with new, because the pool deletes what it accepts.
class Item : public RZThreadPoolHandler {
public:
    Item(std::shared_ptr<Tally> tally, std::function<void()> body = {})
        : m_tally(std::move(tally)), m_body(std::move(body)) {}
    // Counting here makes the end of ownership visible to the test.
    ~Item() override { ++m_tally->deleted; }
    void run() override {
        if (m_body) m_body();
        // Reached only if the body returns, so an item that throws is deleted without being
        // counted as run.
        ++m_tally->ran;
    }

private:
    std::shared_ptr<Tally> m_tally;
    std::function<void()> m_body;
};

// A latch an item can block on; always bounded by the test time-out.
struct Gate {
    std::atomic<bool> open{false};
    // Tells a test that an item has left the queue and occupies a worker; add returning true does
    // not show that.
    std::atomic<int> entered{0};
    // The returned function holds a pointer to this gate, so the gate has to outlive every item
    // that may still run it.
    std::function<void()> blocker() {
        return [this] {
            ++entered;
            waitUntil([this] { return open.load(); });
        };
    }
};

// Releases its gate when the test ends, whatever the outcome, so no worker is left blocked.
struct GateOpener {
    // Declared after its gate in each test, and so destroyed first, while the gate still exists.
    Gate& gate;
    ~GateOpener() { gate.open = true; }
};

// A requested minimum and maximum with the maximum the pool should report and the workers it
// should start at once.
struct SizingCase {
    int32_t minThreads;
    int32_t maxThreads;
    int32_t expectedMax;
    int32_t expectedLive;
};

class RZThreadPoolSizingTest : public ::testing::TestWithParam<SizingCase> {};

TEST_P(RZThreadPoolSizingTest, NormalisesTheMaximumAndStartsTheStaticWorkers) {
    const SizingCase& c = GetParam();
    RZThreadPool pool(c.minThreads, c.maxThreads, 17, 0, false, false);
    EXPECT_EQ(pool.getMaxThreads(), c.expectedMax);
    EXPECT_EQ(pool.getLiveThreads(), c.expectedLive);
    EXPECT_EQ(pool.getMaxQueue(), -1);  // the given limit is not used
    EXPECT_EQ(pool.getBusyThreads(), 0);
    RZThreadSet workers;
    // Counts the workers by the pool's key, as a check that does not rest on the pool's own
    // counter.
    rzCollectThreads(workers, pool.threadKey());
    EXPECT_EQ(static_cast<int32_t>(workers.size()), c.expectedLive);
    workers.clear();
    EXPECT_TRUE(pool.shutdown(false, 0));
}

// Negative numbers act as 0, and a maximum below the minimum is raised to it: {2, 1} gives 2 and
// 2, {-2, 3} gives a maximum of 3 and no worker at the start.
INSTANTIATE_TEST_SUITE_P(Cases, RZThreadPoolSizingTest,
                         ::testing::Values(SizingCase{0, 0, 0, 0}, SizingCase{2, 0, 2, 2},
                                           SizingCase{2, 1, 2, 2}, SizingCase{3, 5, 5, 3},
                                           SizingCase{0, 1, 1, 0}, SizingCase{0, 4, 4, 0},
                                           SizingCase{1, 0, 1, 1}, SizingCase{-1, -1, 0, 0},
                                           SizingCase{0, -3, 0, 0}, SizingCase{-2, 3, 3, 0}));

TEST(RZThreadPoolTest, WithoutThreadsAddRunsTheItemAtOnce) {
    RZThreadPool pool(0, 0, -1, 0, false, false);
    auto tally = std::make_shared<Tally>();
    // A plain variable is enough, since the item runs on the calling thread within add. For the
    // same reason the counters can be checked without waiting.
    uint32_t ranOn = 0;
    EXPECT_TRUE(pool.add(new Item(tally, [&] { ranOn = rzCurrentThreadId(); })));
    EXPECT_EQ(tally->ran, 1);
    EXPECT_EQ(tally->deleted, 1);
    EXPECT_EQ(ranOn, rzCurrentThreadId());
    // Also an item that throws: caught, and add still succeeds.
    EXPECT_TRUE(pool.add(new Item(tally, [] { throw std::runtime_error("x"); })));
    EXPECT_EQ(tally->deleted, 2);
    EXPECT_EQ(pool.queueSize(), 0);
    EXPECT_TRUE(pool.shutdown(true, 0));
}

TEST(RZThreadPoolTest, OnDemandWorkersStartOneAtATimeUpToTheMaximum) {
    RZThreadPool pool(1, 3, -1, 0, false, false);
    auto tally = std::make_shared<Tally>();
    Gate first, rest;
    GateOpener o1{first}, o2{rest};
    // Occupies the only static worker, so what follows stays in the queue.
    ASSERT_TRUE(pool.add(new Item(tally, first.blocker())));
    ASSERT_TRUE(waitUntil([&] { return first.entered.load() == 1; }));

    // Every live worker is busy and the queue was empty: the item waits, no worker is started.
    ASSERT_TRUE(pool.add(new Item(tally, rest.blocker())));
    // A wait that is expected to run out: 50 ms pass without a second item starting.
    EXPECT_FALSE(waitUntil([&] { return rest.entered.load() > 0; }, std::chrono::milliseconds(50)));
    EXPECT_EQ(pool.getLiveThreads(), 1);
    ASSERT_TRUE(pool.add(new Item(tally, rest.blocker())));
    ASSERT_TRUE(pool.add(new Item(tally, rest.blocker())));
    EXPECT_EQ(pool.queueSize(), 3);

    // Three items queued when the worker comes back: each take starts the next worker.
    first.open = true;
    // The freed worker takes one item, sees two left and starts a second worker; that one takes an
    // item, sees one left and starts the third, which takes the last.
    ASSERT_TRUE(waitUntil([&] { return rest.entered.load() == 3; }));
    EXPECT_EQ(pool.getLiveThreads(), 3);
    EXPECT_EQ(pool.getBusyThreads(), 3);
    // With three workers busy the maximum is reached, so this item waits even though a fourth
    // blocker is queued.
    ASSERT_TRUE(pool.add(new Item(tally, rest.blocker())));
    EXPECT_FALSE(waitUntil([&] { return rest.entered.load() > 3; }, std::chrono::milliseconds(50)));
    EXPECT_EQ(pool.getLiveThreads(), 3);

    rest.open = true;
    ASSERT_TRUE(waitUntil([&] { return tally->ran.load() == 5; }));
    EXPECT_TRUE(pool.shutdown(true, 0));
    // Checked after the draining shutdown, because an item counts itself as run shortly before it
    // is deleted.
    EXPECT_EQ(tally->deleted, 5);
}

// Two items queued behind a blocked worker make the pool start its on-demand worker. The gate
// stays open afterwards, so the later blockers return at once.
TEST(RZThreadPoolTest, IdleOnDemandWorkerLeavesAfterTheTimeOut) {
    RZThreadPool pool(1, 2, -1, 50, false, false);
    auto tally = std::make_shared<Tally>();
    Gate gate;
    GateOpener opener{gate};
    ASSERT_TRUE(pool.add(new Item(tally, gate.blocker())));
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load() == 1; }));
    ASSERT_TRUE(pool.add(new Item(tally, gate.blocker())));
    ASSERT_TRUE(pool.add(new Item(tally, gate.blocker())));
    gate.open = true;
    ASSERT_TRUE(waitUntil([&] { return tally->ran.load() == 3; }));
    // Only a lower bound, as the on-demand worker may or may not have left by now.
    EXPECT_EQ(pool.getLiveThreads() >= 1, true);
    // The on-demand worker idles out; the static one stays.
    EXPECT_TRUE(waitUntil([&] { return pool.getLiveThreads() == 1; }));
    // More than twice the idle time of 50 ms, so a static worker that wrongly timed out would be
    // gone by the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(pool.getLiveThreads(), 1);
    EXPECT_TRUE(pool.shutdown(true, 0));
}

TEST(RZThreadPoolTest, PoolWithoutStaticWorkersGetsOneAndItIdlesOut) {
    RZThreadPool pool(0, 4, -1, 30, false, false);
    auto tally = std::make_shared<Tally>();
    EXPECT_EQ(pool.getLiveThreads(), 0);
    // The second round shows that the pool still accepts work after its last worker has left.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(pool.add(new Item(tally)));
        ASSERT_TRUE(waitUntil([&] { return tally->ran.load() == round + 1; }));
        // Back to no worker after the idle time; the next item brings one again.
        ASSERT_TRUE(waitUntil([&] { return pool.getLiveThreads() == 0; }));
    }
    EXPECT_TRUE(pool.shutdown(false, 0));
}

TEST(RZThreadPoolTest, DrainingShutdownRunsTheQueueFirst) {
    RZThreadPool pool(1, 1, -1, 0, false, false);
    auto tally = std::make_shared<Tally>();
    Gate gate;
    GateOpener opener{gate};
    ASSERT_TRUE(pool.add(new Item(tally, gate.blocker())));
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load() == 1; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.add(new Item(tally)));
    // shutdown blocks until the queue is drained, so it runs on its own thread while the test
    // watches this flag.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread stopper([&] {
        result = pool.shutdown(true, 0);
        done = true;
    });
    // The worker is still held by the gate, so shutdown must not have returned.
    EXPECT_FALSE(waitUntil([&] { return done.load(); }, std::chrono::milliseconds(50)));
    gate.open = true;
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    stopper.join();
    EXPECT_TRUE(result);
    // The blocked item and the three queued behind it.
    EXPECT_EQ(tally->ran, 4);
    EXPECT_EQ(tally->deleted, 4);
    EXPECT_TRUE(pool.isStopped());
    EXPECT_EQ(pool.getLiveThreads(), 0);
}

// Without draining, shutdown gives up on a running item after about a second, even though 30000 is
// passed to it. The lower bound of 900 ms leaves some tolerance for the clock, the upper one for a
// slow machine.
TEST(RZThreadPoolTest, StoppingWithARunningItemWaitsAboutOneSecondAndDropsTheQueue) {
    RZThreadPool pool(1, 1, -1, 0, false, false);
    auto tally = std::make_shared<Tally>();
    Gate gate;
    GateOpener opener{gate};
    ASSERT_TRUE(pool.add(new Item(tally, gate.blocker())));
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load() == 1; }));
    ASSERT_TRUE(pool.add(new Item(tally)));
    ASSERT_TRUE(pool.add(new Item(tally)));

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.shutdown(false, 30000));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    // The two queued items were deleted unrun.
    EXPECT_EQ(tally->ran, 0);
    EXPECT_EQ(tally->deleted, 2);

    // Still false on a second call, since the worker has not left its item.
    EXPECT_FALSE(pool.shutdown(true, 0));
    // A separate tally keeps the refused item out of the counts checked at the end.
    auto tally2 = std::make_shared<Tally>();
    Item* refused = new Item(tally2);
    EXPECT_FALSE(pool.add(refused));
    // A false result from add leaves ownership with the caller, who has to delete the item or it
    // leaks.
    EXPECT_EQ(tally2->deleted, 0);  // still the caller's
    delete refused;

    gate.open = true;
    EXPECT_TRUE(waitUntil([&] { return pool.getLiveThreads() == 0; }));
    EXPECT_EQ(tally->ran, 1);
    // The two dropped items and the one that was allowed to finish.
    EXPECT_EQ(tally->deleted, 3);
}

// The pool object goes while its worker still runs an item: the worker finishes, leaves, and
// never touches the destroyed pool (the sanitizer build checks the memory side).
TEST(RZThreadPoolTest, DestroyedWhileAnItemStillRuns) {
    // The tally, gate and key are declared outside the inner block because the worker goes on
    // using the first two, and the test the key, after the pool is gone.
    auto tally = std::make_shared<Tally>();
    Gate gate;
    GateOpener opener{gate};
    uint64_t key = 0;
    {
        // Has to be in place before the pool is destroyed, as the assertion is raised by the
        // destruction itself.
        rztest::LogCapture asserts;  // destroyed without shutdown: reported
        auto pool = std::make_unique<RZThreadPool>(1, 2, -1, 0, false, false);
        key = pool->threadKey();
        ASSERT_TRUE(pool->add(new Item(tally, gate.blocker())));
        ASSERT_TRUE(waitUntil([&] { return gate.entered.load() == 1; }));
        pool.reset();
        EXPECT_EQ(asserts.assertions("..\\..\\..\\util\\RZThreadPool", 86), 1) << asserts.text();
    }
    EXPECT_EQ(tally->ran, 0);
    gate.open = true;
    EXPECT_TRUE(waitUntil([&] { return tally->deleted.load() == 1; }));
    EXPECT_EQ(tally->ran, 1);
    // The pool can no longer be asked, so its worker is looked up by key. Each poll fills a new
    // set, so a worker seen earlier does not linger in the result.
    EXPECT_TRUE(waitUntil([&] {
        RZThreadSet workers;
        rzCollectThreads(workers, key);
        return workers.empty();
    }));
}

// Three kinds of exception hit the single worker in turn, and the fourth item proves that it
// survived them.
TEST(RZThreadPoolTest, ThrowingItemsAreCaughtAndTheWorkerGoesOn) {
    RZThreadPool pool(1, 1, -1, 0, false, false);
    auto tally = std::make_shared<Tally>();
    // The counter is not tied to this pool, so the test compares the difference and not the value.
    int64_t before = rzEscapedExceptionCount();
    rztest::LogCapture log;
    ASSERT_TRUE(pool.add(new Item(tally, [] { throw std::runtime_error("not ours"); })));
    ASSERT_TRUE(pool.add(new Item(tally, [] { throw RZThrowable(); })));
    ASSERT_TRUE(pool.add(new Item(tally, [] { throw 3; })));
    ASSERT_TRUE(pool.add(new Item(tally)));
    ASSERT_TRUE(waitUntil([&] { return tally->deleted.load() == 4; }));
    EXPECT_EQ(tally->ran, 1);
    // Three items threw and three messages are logged, but only two raise this counter: the kinds
    // are treated differently.
    EXPECT_EQ(rzEscapedExceptionCount() - before, 2);
    EXPECT_EQ(pool.getLiveThreads(), 1);
    EXPECT_EQ(pool.getBusyThreads(), 0);
    EXPECT_TRUE(pool.shutdown(true, 0));
    EXPECT_EQ(log.messages(0xC0000455, "RZThreadPool"), 3) << log.text();
}

// The last constructor argument asks for fibers. The item must still run on a worker thread and
// not on the caller's, as it would in a pool without threads.
TEST(RZThreadPoolTest, FiberPoolWithoutFibersRunsItemsOnItsThreads) {
    RZThreadPool pool(1, 2, -1, 0, false, true);
    EXPECT_TRUE(pool.getUseFibers());
    auto tally = std::make_shared<Tally>();
    // Written on the worker and read on the test thread, hence atomic.
    std::atomic<uint32_t> ranOn{0};
    ASSERT_TRUE(pool.add(new Item(tally, [&] { ranOn = rzCurrentThreadId(); })));
    ASSERT_TRUE(waitUntil([&] { return tally->ran.load() == 1; }));
    EXPECT_NE(ranOn.load(), rzCurrentThreadId());
    EXPECT_TRUE(pool.shutdown(true, 0));
}

TEST(RZThreadPoolTest, ManyProducersEveryItemRunsOnce) {
    RZThreadPool pool(2, 8, -1, 0, false, false);
    constexpr int kProducers = 4;
    constexpr int kItems = 500;
    auto tally = std::make_shared<Tally>();
    // Sized once at construction, because atomics cannot be moved and the vector could not grow
    // later.
    std::vector<std::atomic<int>> seen(kProducers * kItems);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
                // Gives every item its own slot: producer 3 with item 499 uses 3 * 500 + 499 =
                // 1999, the last one. The number is captured by value, as it is gone when the item
                // runs.
                int n = p * kItems + i;
                ASSERT_TRUE(pool.add(new Item(tally, [&seen, n] { ++seen[n]; })));
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(waitUntil([&] { return tally->ran.load() == kProducers * kItems; }));
    EXPECT_TRUE(pool.shutdown(true, 0));
    EXPECT_LE(pool.getLiveThreads(), 0);
    // The total alone would not notice one item lost and another run twice, so each slot is
    // checked.
    for (int n = 0; n < kProducers * kItems; ++n) ASSERT_EQ(seen[n].load(), 1) << n;
    EXPECT_EQ(tally->deleted, kProducers * kItems);
}

TEST(RZListTest, FifoWithItsOwnCount) {
    RZQueue<int> q;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.size(), 0);
    for (int i = 1; i <= 3; ++i) q.push_back(i);
    EXPECT_EQ(q.size(), 3);
    EXPECT_EQ(q.front(), 1);
    q.pop_front();
    EXPECT_EQ(q.front(), 2);
    q.pop_front();
    q.pop_front();
    EXPECT_TRUE(q.isEmpty());
    // An empty list refuses quietly: no crash, the count stays 0.
    q.pop_front();
    EXPECT_EQ(q.size(), 0);
    rztest::LogCapture asserts;
    // Reading the front of an empty queue yields 0 for int and logs one message, whereas popping
    // from an empty queue does nothing.
    EXPECT_EQ(q.front(), 0);
    EXPECT_EQ(asserts.messages(0xC00004FF, "..\\..\\..\\util\\RZList.h"), 1) << asserts.text();
    // The list also holds class types with their own ownership, not only plain numbers.
    RZList<std::shared_ptr<int>> jobs;
    jobs.push_back(std::make_shared<int>(5));
    EXPECT_EQ(*jobs.front(), 5);
}

}  // namespace
