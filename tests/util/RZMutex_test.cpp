#include "RZMutex.h"
#include "RZThread.h"
#include "RZThreadSlots.h"
#include "RZThreadTestSupport.h"
#include "RZThreadWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using rztest::LogCapture;
using rztest::waitUntil;

namespace {

const char kLockHeader[] = "..\\..\\..\\util\\KTLThreadUtils.h";
const char kLockSource[] = "..\\..\\..\\util\\KTLThreadUtils";

// A second thread tries to take the mutex; got tells whether it holds it.
class Contender {
public:
    explicit Contender(IMutex& m) : m_mutex(m) {
        m_thread = std::thread([this] {
            m_mutex.lock();
            m_got = true;
            waitUntil([this] { return m_release.load(); });
            m_mutex.unlock();
        });
    }
    ~Contender() {
        m_release = true;
        m_thread.join();
    }
    bool got() const { return m_got; }

private:
    IMutex& m_mutex;
    std::atomic<bool> m_got{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// The owner must give up every hold before another thread gets the lock.
template <class M>
void expectRecursion() {
    M m;
    ASSERT_TRUE(m.lock());
    ASSERT_TRUE(m.lock());
    Contender other(m);
    EXPECT_TRUE(m.unlock());
    // Still held once: the contender must stay out for a while.
    EXPECT_FALSE(waitUntil([&] { return other.got(); }, std::chrono::milliseconds(50)));
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(waitUntil([&] { return other.got(); }));
}

TEST(RZThreadOnlyMutexTest, OwnerMustUnlockAsOftenAsItLocked) { expectRecursion<RZThreadOnlyMutex>(); }
TEST(KernelMutexTest, OwnerMustUnlockAsOftenAsItLocked) { expectRecursion<KernelMutex>(); }
TEST(RZFiberMutexTest, OwnerMustUnlockAsOftenAsItLocked) { expectRecursion<RZFiberMutex>(); }

TEST(RZThreadOnlyMutexTest, ForeignUnlockIsReportedAndLeavesTheLockIntact) {
    RZThreadOnlyMutex m;
    ASSERT_TRUE(m.lock());
    LogCapture asserts;
    bool foreignResult = true;
    std::thread([&] { foreignResult = m.unlock(); }).join();
    EXPECT_FALSE(foreignResult);
    EXPECT_EQ(asserts.assertions(kLockHeader, 90), 1) << asserts.text();
    // Still ours, still exclusive.
    EXPECT_TRUE(m.isHeldByCurrentThread());
    {
        Contender other(m);
        EXPECT_FALSE(waitUntil([&] { return other.got(); }, std::chrono::milliseconds(50)));
        EXPECT_TRUE(m.unlock());
        EXPECT_TRUE(waitUntil([&] { return other.got(); }));
    }
    // An unlock of a free mutex is refused in the same way.
    LogCapture again;
    EXPECT_FALSE(m.unlock());
    EXPECT_EQ(again.assertions(kLockHeader, 90), 1);
}

TEST(KernelMutexTest, AbandonedMutexCountsAsAcquired) {
    KernelMutex m;
    std::thread([&] { ASSERT_TRUE(m.lock()); }).join();  // ends while holding it
    EXPECT_TRUE(m.lock());
    // Held once after the repair: one unlock frees it for others.
    EXPECT_TRUE(m.unlock());
    Contender other(m);
    EXPECT_TRUE(waitUntil([&] { return other.got(); }));
}

TEST(KernelMutexTest, ForeignUnlockFails) {
    KernelMutex m;
    ASSERT_TRUE(m.lock());
    bool foreignResult = true;
    std::thread([&] { foreignResult = m.unlock(); }).join();
    EXPECT_FALSE(foreignResult);
    Contender other(m);
    EXPECT_FALSE(waitUntil([&] { return other.got(); }, std::chrono::milliseconds(50)));
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(waitUntil([&] { return other.got(); }));
}

// Records every lock and unlock.
class MockMutex : public IMutex {
public:
    bool lock() override {
        ++locks;
        return true;
    }
    bool unlock() override {
        ++unlocks;
        return true;
    }
    void setSpinCount(int) override {}
    int locks = 0;
    int unlocks = 0;
};

TEST(RZScopedLockTest, ResetAndTransferKeepOneHold) {
    MockMutex a, b;
    {
        RZScopedLock guard(a);
        EXPECT_EQ(a.locks, 1);
        guard.reset(&a);  // the held mutex: nothing happens
        EXPECT_EQ(a.locks, 1);
        EXPECT_EQ(a.unlocks, 0);
        guard.reset(&b, true);  // adopted: unlock a, do not lock b
        EXPECT_EQ(a.unlocks, 1);
        EXPECT_EQ(b.locks, 0);
        guard.reset(nullptr);  // only unlocks
        EXPECT_EQ(b.unlocks, 1);
        EXPECT_EQ(guard.get(), nullptr);
    }
    EXPECT_EQ(b.unlocks, 1);

    MockMutex c, d;
    {
        RZScopedLock first(c);
        RZScopedLock second(d);
        second.transfer(first);  // d unlocked, c taken over without a second lock
        EXPECT_EQ(d.unlocks, 1);
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(second.get(), &c);
        EXPECT_EQ(c.locks, 1);
    }
    EXPECT_EQ(c.unlocks, 1);

    MockMutex e;
    {
        RZScopedLock first(e);
        RZScopedLock second(e);
        second.transfer(first);  // both held it: one hold remains
        EXPECT_EQ(e.locks - e.unlocks, 1);
    }
    EXPECT_EQ(e.locks, e.unlocks);

    MockMutex f;
    {
        RZScopedLock guard;
        guard.reset(&f);
        EXPECT_EQ(f.locks, 1);
        // Released when the scope is left by an exception.
        try {
            RZScopedLock inner(f);
            throw 1;
        } catch (int) {
        }
        EXPECT_EQ(f.unlocks, 1);
    }
    EXPECT_EQ(f.unlocks, 2);
}

TEST(RZFiberMutexTest, WaitersGetTheLockInArrivalOrder) {
    RZFiberMutex m;
    ASSERT_TRUE(m.lock());
    std::mutex orderMutex;
    std::vector<char> order;
    std::vector<std::thread> threads;
    for (char name : {'A', 'B', 'C'}) {
        int queuedBefore = m.waiterCount();
        threads.emplace_back([&, name] {
            m.lock();
            {
                std::lock_guard<std::mutex> g(orderMutex);
                order.push_back(name);
            }
            m.unlock();
        });
        // Each one is queued before the next starts.
        ASSERT_TRUE(waitUntil([&] { return m.waiterCount() == queuedBefore + 1; }));
    }
    IWorker* self = m.owner();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->getType(), IWorker::kDelegate);
    EXPECT_TRUE(m.unlock());
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
    EXPECT_EQ(m.owner(), nullptr);
    EXPECT_EQ(m.waiterCount(), 0);
}

TEST(RZFiberMutexTest, UnlockWithoutWaitersLeavesItFree) {
    RZFiberMutex m;
    EXPECT_TRUE(m.lock());
    EXPECT_NE(m.owner(), nullptr);
    EXPECT_TRUE(m.unlock());
    EXPECT_EQ(m.owner(), nullptr);
}

TEST(RZFiberMutexTest, PlainThreadGetsOneDelegateReusedAcrossMutexes) {
    std::thread([] {
        ASSERT_EQ(RZThreadSlots::get(RZThreadSlots::kWorkerSlot), nullptr);
        RZFiberMutex a, b;
        a.lock();
        void* delegate = RZThreadSlots::get(RZThreadSlots::kWorkerSlot);
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(static_cast<IWorker*>(delegate)->getType(), IWorker::kDelegate);
        EXPECT_EQ(a.owner(), static_cast<IWorker*>(delegate));
        b.lock();
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kWorkerSlot), delegate);
        b.unlock();
        a.unlock();
        // Released at thread exit (the leak checker of the sanitizer build sees it otherwise).
    }).join();
}

TEST(RZFiberMutexTest, LibraryThreadIsItsOwnWorker) {
    struct Probe {
        RZFiberMutex m;
        std::atomic<int> ownerType{-1};
        std::atomic<bool> ownerIsSlot{false};
        std::atomic<bool> done{false};
    } probe;
    ASSERT_NE(rzCreateThread(
                  [](void* p) -> int32_t {
                      auto* probe = static_cast<Probe*>(p);
                      probe->m.lock();
                      probe->ownerType = probe->m.owner()->getType();
                      probe->ownerIsSlot = probe->m.owner() ==
                          static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kWorkerSlot));
                      probe->m.unlock();
                      probe->done = true;
                      return 0;
                  },
                  &probe),
              0u);
    ASSERT_TRUE(waitUntil([&] { return probe.done.load(); }));
    EXPECT_EQ(probe.ownerType, IWorker::kThread);
    EXPECT_TRUE(probe.ownerIsSlot);
    ASSERT_TRUE(waitUntil([&] {
        RZThreadSet threads;
        rzCollectThreads(threads, reinterpret_cast<uintptr_t>(&probe));
        return threads.empty();
    }));
}

TEST(RZFiberMutexTest, ContendedCounterStaysExact) {
    RZFiberMutex m;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                m.lock();
                m.lock();
                ++counter;
                m.unlock();
                m.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_EQ(m.owner(), nullptr);
}

TEST(KTLThreadMutexDelegateTest, ResumeBeforeSuspendIsNotLostAndCountsOnce) {
    RZPtr<KTLThreadMutexDelegate> delegate(new KTLThreadMutexDelegate());
    EXPECT_EQ(delegate->getType(), IWorker::kDelegate);
    std::atomic<int> suspendsDone{0};
    std::atomic<bool> resumedEarly{false};
    std::thread owner([&] {
        waitUntil([&] { return resumedEarly.load(); });
        delegate->suspend();  // the earlier resume lets it through at once
        ++suspendsDone;
        delegate->suspend();  // this one needs a resume of its own
        ++suspendsDone;
    });
    std::thread([&] { delegate->resume(); }).join();
    resumedEarly = true;
    ASSERT_TRUE(waitUntil([&] { return suspendsDone.load() == 1; }));
    EXPECT_FALSE(waitUntil([&] { return suspendsDone.load() == 2; }, std::chrono::milliseconds(50)));
    delegate->run();  // a delegate's run is its resume
    EXPECT_TRUE(waitUntil([&] { return suspendsDone.load() == 2; }));
    owner.join();
}

TEST(LockCountingTest, OffByDefaultSoNoCounterExists) {
    EXPECT_FALSE(lockCountingEnabled.load());
    std::thread([] {
        RZThreadOnlyMutex m;
        m.lock();
        EXPECT_EQ(rzHeldLockCount(), 0);
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kLockCountSlot), nullptr);
        m.unlock();
    }).join();
}

TEST(LockCountingTest, CountsHeldLocksAndReportsThemAtThreadExit) {
    lockCountingEnabled = true;
    LogCapture asserts;
    std::thread([] {
        RZThreadOnlyMutex counted(true), uncounted(false);
        counted.lock();
        counted.lock();
        uncounted.lock();
        EXPECT_EQ(rzHeldLockCount(), 2);
        uncounted.unlock();
        counted.unlock();
        EXPECT_EQ(rzHeldLockCount(), 1);
        counted.unlock();
        EXPECT_EQ(rzHeldLockCount(), 0);
        // A thread that ends while holding a counted lock is reported.
        // (Kept reachable from a global and never destroyed: a mutex held by an ended thread
        // cannot go.)
        static RZThreadOnlyMutex* volatile leftHeld = nullptr;
        leftHeld = new RZThreadOnlyMutex(true);
        leftHeld->lock();
    }).join();
    lockCountingEnabled = false;
    EXPECT_EQ(asserts.assertions(kLockSource, 277), 1) << asserts.text();
}

struct DurationCase {
    int64_t units;
    int64_t micro;
    int64_t milli;
};

TEST(DurationTest, ConversionsTruncateTowardZero) {
    const DurationCase cases[] = {
        {0, 0, 0},         {9, 0, 0},          {10, 1, 0},         {9999, 999, 0},
        {10000, 1000, 1},  {19999, 1999, 1},   {-19999, -1999, -1}, {-9, 0, 0},
        {123456789, 12345678, 12345},
    };
    for (const auto& c : cases) {
        RZDuration64 d64(c.units);
        EXPECT_EQ(d64.toMicroseconds(), c.micro) << c.units;
        EXPECT_EQ(d64.toMilliseconds(), c.milli) << c.units;
        RZDuration32 d32(static_cast<int32_t>(c.units));
        EXPECT_EQ(d32.toMicroseconds(), c.micro) << c.units;
        EXPECT_EQ(d32.toMilliseconds(), c.milli) << c.units;
        EXPECT_EQ(d32.units(), c.units);
    }
}

TEST(SleepTest, OverloadsSleepAtLeastTheTruncatedTime) {
    auto elapsed = [](auto fn) {
        auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(elapsed([] { rzSleep(RZSeconds{0.02}); }), std::chrono::milliseconds(20));
    EXPECT_GE(elapsed([] { rzSleep(20.9); }), std::chrono::milliseconds(20));
    EXPECT_GE(elapsed([] { rzSleep(RZDuration64(200000)); }), std::chrono::milliseconds(20));
    // Nothing to wait for: returns at once rather than misreading the value.
    rzSleep(-5.0);
    rzSleep(RZSeconds{-1.0});
    rzYield();
}

}  // namespace
