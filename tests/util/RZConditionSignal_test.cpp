#include "RZConditionSignal.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using rztest::waitUntil;

namespace {

TEST(RZConditionSignalTest, TwoSignalsWakeTwoWaiters) {
    RZConditionSignal signal;
    RZThreadOnlyMutex m;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            RZScopedLock guard(m);
            EXPECT_EQ(signal.waitFor(m, static_cast<int>(rztest::kTimeout.count())),
                      RZConditionSignal::kSignalled);
            EXPECT_TRUE(m.isHeldByCurrentThread());
            ++woken;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return signal.handle().waiters() == 2; }));
    // Back to back, before either waiter has run: neither wake-up may be lost.
    signal.signal();
    signal.signal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(signal.handle().pending());
}

TEST(RZConditionSignalTest, SignalBeforeWaitLetsExactlyOneWaitThrough) {
    RZConditionSignal signal;
    RZThreadOnlyMutex m;
    signal.signal();
    signal.signal();  // still one pending signal
    RZScopedLock guard(m);
    EXPECT_EQ(signal.wait(m), RZConditionSignal::kSignalled);
    EXPECT_EQ(signal.waitFor(m, 0), RZConditionSignal::kTimedOut);
    EXPECT_TRUE(m.isHeldByCurrentThread());
    EXPECT_EQ(signal.waitFor(m, 20), RZConditionSignal::kTimedOut);
    EXPECT_TRUE(m.isHeldByCurrentThread());
}

TEST(RZConditionSignalTest, DurationLimitIsTruncatedToMilliseconds) {
    RZConditionSignal signal;
    RZThreadOnlyMutex m;
    RZScopedLock guard(m);
    auto start = std::chrono::steady_clock::now();
    // 9999 units are 0 ms: no wait at all.
    EXPECT_EQ(signal.waitFor(m, RZDuration32(9999)), RZConditionSignal::kTimedOut);
    EXPECT_EQ(signal.waitFor(m, RZDuration32(300000)), RZConditionSignal::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    signal.signal();
    EXPECT_EQ(signal.waitFor(m, RZDuration32(0)), RZConditionSignal::kSignalled);
}

TEST(RZConditionSignalTest, WaitReleasesTheMutexOnlyWhileAsleep) {
    RZConditionSignal signal;
    RZThreadOnlyMutex m;
    std::atomic<bool> inside{false};
    int shared = 0;
    std::thread waiter([&] {
        RZScopedLock guard(m);
        inside = true;
        while (shared == 0) {
            ASSERT_EQ(signal.waitFor(m, static_cast<int>(rztest::kTimeout.count())),
                      RZConditionSignal::kSignalled);
        }
        EXPECT_EQ(shared, 1);
    });
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    {
        // Taking the mutex is possible only once the waiter sleeps.
        RZScopedLock guard(m);
        shared = 1;
        signal.signal();
    }
    waiter.join();
}

TEST(RZConditionSignalTest, WaitWithoutHoldingTheMutexFails) {
    RZConditionSignal signal;
    RZThreadOnlyMutex m;
    rztest::LogCapture asserts;
    signal.signal();
    EXPECT_EQ(signal.waitFor(m, 0), RZConditionSignal::kFailed);
    EXPECT_FALSE(m.isHeldByCurrentThread());
    EXPECT_EQ(asserts.assertions("..\\..\\..\\util\\KTLThreadUtils.h", 90), 1);
    // The pending signal was not consumed.
    EXPECT_TRUE(signal.handle().pending());
}

// Many producers and consumers: every signal releases exactly one wait, none is lost.
TEST(AutoResetEventTest, EverySignalReleasesOneWaiter) {
    rzplatform::AutoResetEvent event;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < kPerThread; ++j) {
                if (event.wait(rztest::kTimeout.count()) == rzplatform::AutoResetEvent::kSignalled)
                    ++released;
            }
        });
    }
    std::mutex producers;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < kPerThread; ++j) {
                // Signal only while somebody waits, so no signal merges into the pending flag;
                // waiters leave only by being released, so the check holds until the set.
                std::lock_guard<std::mutex> one(producers);
                ASSERT_TRUE(waitUntil([&] { return event.waiters() > 0; }));
                event.set();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(released, kThreads * kPerThread);
}

// Waits that time out while signals arrive must leave no stale waiter count behind: a stale count
// would hand a later signal to nobody.
TEST(AutoResetEventTest, TimedWaitsRacingSignalsLeaveNoStaleWaiters) {
    rzplatform::AutoResetEvent event;
    std::atomic<int> signalled{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            while (!stop) {
                if (event.wait(1) == rzplatform::AutoResetEvent::kSignalled) ++signalled;
            }
        });
    }
    constexpr int kSignals = 300;
    for (int i = 0; i < kSignals; ++i) {
        event.set();
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop = true;
    for (auto& t : waiters) t.join();
    EXPECT_GT(signalled.load(), 0);
    EXPECT_LE(signalled.load(), kSignals);
    EXPECT_EQ(event.waiters(), 0);
    event.set();
    EXPECT_EQ(event.wait(0), rzplatform::AutoResetEvent::kSignalled);
    EXPECT_EQ(event.wait(0), rzplatform::AutoResetEvent::kTimedOut);
}

}  // namespace
