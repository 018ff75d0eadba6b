#include "KTLFiber.h"
#include "RZException.h"
#include "RZThread.h"
#include "RZThreadPool.h"
#include "RZThreadSlots.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using rztest::LogCapture;
using rztest::waitUntil;

namespace {

const char kFiberSource[] = "..\\..\\..\\util\\KTLFiber";

IWorker* fiberSlot() { return static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kFiberSlot)); }

// A job given as a function object; the fiber job functions take it as their argument.
using Job = std::function<void()>;
void callJob(void* argument) { (*static_cast<Job*>(argument))(); }

// Runs the test body on a thread of its own, so the test thread's slots stay as they were.
void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

}  // namespace

TEST(FiberConversion, ConvertsOnceAndUndoes) {
    onFreshThread([] {
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot), nullptr);
        EXPECT_FALSE(rzUndoFiberConversion()) << "nothing to undo yet";
        ASSERT_TRUE(rzConvertToFiber());
        void* converted = RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot);
        ASSERT_NE(converted, nullptr);
        ASSERT_TRUE(rzConvertToFiber());
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot), converted) << "converted once";
        EXPECT_TRUE(rzUndoFiberConversion());
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot), nullptr);
        EXPECT_FALSE(rzUndoFiberConversion());
    });
}

TEST(FiberConversion, ThreadCleanupUndoesIt) {
    onFreshThread([] {
        ASSERT_TRUE(rzConvertToFiber());
        rzThreadCleanup();
        EXPECT_EQ(RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot), nullptr);
    });
}

TEST(FiberWorkers, TypesAndParking) {
    KTLFiberPtr fiber(new KTLFiber());
    RZPtr<KTLThreadMutexDelegate> delegate(new KTLThreadMutexDelegate());
    RZThreadPtr thread(new RZThread());
    struct Case {
        IWorker* worker;
        int type;
        bool parkableFiber;
    } cases[] = {
        {fiber.get(), IWorker::kFiber, true},
        {thread.get(), IWorker::kThread, false},
        {delegate.get(), IWorker::kDelegate, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.worker->getType(), c.type);
        EXPECT_EQ(rzIsParkableFiber(c.worker), c.parkableFiber) << c.type;
    }
    fiber->setThreadMode(true);
    EXPECT_FALSE(rzIsParkableFiber(fiber.get())) << "a fiber in thread mode cannot be parked";
    EXPECT_EQ(rzFiberHooks().runOnFiber, &rzRunOnFiber) << "the fiber layer's hooks are in place";
}

TEST(FiberSwitching, RunsAJobOnItsOwnStack) {
    onFreshThread([] {
        KTLFiberPtr fiber(new KTLFiber());
        EXPECT_FALSE(fiber->isStarted());
        char threadLocal = 0;
        std::ptrdiff_t distance = 0;
        IWorker* slotInside = nullptr;
        uint32_t idInside = 0;
        int stateInside = -1;
        Job job = [&] {
            // Another stack: this frame is nowhere near the thread's.
            char here = 0;
            distance = &here - &threadLocal;
            slotInside = fiberSlot();
            idInside = fiber->getCurrentThreadId();
            stateInside = fiber->getState();
        };
        ASSERT_TRUE(fiber->runJob(callJob, &job));
        EXPECT_GT(std::abs(distance), 64 * 1024);
        EXPECT_EQ(slotInside, static_cast<IWorker*>(fiber.get()));
        EXPECT_EQ(idInside, rzCurrentThreadId());
        EXPECT_EQ(stateInside, KTLFiber::kStateRunning);
        EXPECT_TRUE(fiber->isFinished());
        EXPECT_EQ(fiberSlot(), nullptr) << "the slot is cleared after the run";
        EXPECT_EQ(fiber->getCurrentThreadId(), 0u);
        EXPECT_EQ(fiber->getLastThreadId(), rzCurrentThreadId());
        EXPECT_EQ(fiber->getRunCount(), 1);
        EXPECT_FALSE(fiber->runJob(callJob, &job)) << "a finished fiber takes no job";
        EXPECT_EQ(fiber->getRefCount(), 1) << "the run's references are given back";
    });
}

TEST(FiberSwitching, SuspendReturnsToTheRunnerAndRunContinues) {
    onFreshThread([] {
        KTLFiberPtr fiber(new KTLFiber());
        std::string trace;
        Job job = [&] {
            trace += "a";
            EXPECT_TRUE(fiber->suspend());
            trace += "b";
            EXPECT_TRUE(fiber->suspend());
            trace += "c";
        };
        ASSERT_TRUE(fiber->runJob(callJob, &job));
        EXPECT_EQ(trace, "a");
        EXPECT_FALSE(fiber->isFinished());
        EXPECT_FALSE(fiber->suspend()) << "only the fiber itself suspends";
        EXPECT_FALSE(fiber->runJob(callJob, &job)) << "a one-job fiber takes no second job";
        fiber->run();
        EXPECT_EQ(trace, "ab");
        fiber->run();
        EXPECT_EQ(trace, "abc");
        EXPECT_TRUE(fiber->isFinished());
        EXPECT_EQ(fiber->getSuspendCount(), 3) << "every call counts, also the refused one";
        EXPECT_EQ(fiber->getRunCount(), 3);
        fiber->run();  // a finished fiber does not switch
        EXPECT_EQ(trace, "abc");
    });
}

TEST(FiberSwitching, FiberRunFromAFiberGivesTheSlotBack) {
    onFreshThread([] {
        KTLFiberPtr outer(new KTLFiber()), inner(new KTLFiber());
        std::vector<IWorker*> slots;
        Job innerJob = [&] {
            slots.push_back(fiberSlot());
            inner->suspend();  // back into the outer fiber, not the thread
            slots.push_back(fiberSlot());
        };
        Job outerJob = [&] {
            ASSERT_TRUE(inner->runJob(callJob, &innerJob));
            slots.push_back(fiberSlot());
            outer->suspend();
            inner->run();
            slots.push_back(fiberSlot());
        };
        ASSERT_TRUE(outer->runJob(callJob, &outerJob));
        EXPECT_EQ(fiberSlot(), nullptr);
        outer->run();
        EXPECT_TRUE(outer->isFinished());
        EXPECT_TRUE(inner->isFinished());
        std::vector<IWorker*> expected = {inner.get(), outer.get(), inner.get(), outer.get()};
        EXPECT_EQ(slots, expected);
    });
}

TEST(FiberSwitching, ExceptionsStayOnTheFiber) {
    LogCapture log;
    int64_t before = rzEscapedExceptionCount();
    struct Case {
        const char* what;
        Job job;
        int64_t foreign;
    } cases[] = {
        {"library", [] { throw RZThrowable(); }, 0},
        {"foreign", [] { throw std::runtime_error("not ours"); }, 1},
    };
    for (auto& c : cases) {
        KTLFiberPtr fiber(new KTLFiber());
        int64_t start = rzEscapedExceptionCount();
        ASSERT_TRUE(fiber->runJob(callJob, &c.job)) << c.what;
        EXPECT_TRUE(fiber->isFinished()) << c.what;
        EXPECT_EQ(rzEscapedExceptionCount() - start, c.foreign) << c.what;
    }
    EXPECT_EQ(rzEscapedExceptionCount() - before, 1);
    EXPECT_EQ(log.messages(0xC0000455, "KTLFiber"), 2) << log.text();
}

TEST(FiberSwitching, SuspendWithCountedLockHeldIsReported) {
    lockCountingEnabled = true;
    LogCapture asserts;
    onFreshThread([] {
        KTLFiberPtr fiber(new KTLFiber());
        RZThreadOnlyMutex counted(true);
        Job job = [&] {
            counted.lock();
            fiber->suspend();  // reported, and the suspend still happens
            counted.unlock();
        };
        ASSERT_TRUE(fiber->runJob(callJob, &job));
        EXPECT_FALSE(fiber->isFinished());
        fiber->run();
        EXPECT_TRUE(fiber->isFinished());
    });
    lockCountingEnabled = false;
    EXPECT_EQ(asserts.assertions(kFiberSource, 426), 1) << asserts.text();
}

// A fiber that waits for an RZFiberMutex gives its thread back; the unlock resumes it on a
// new thread, where the job goes on.
TEST(FiberMigration, ParkedOnAFiberMutexAndResumedOnAnotherThread) {
    struct Probe {
        RZFiberMutex mutex;
        std::atomic<uint32_t> before{0}, after{0};
        std::atomic<bool> done{false};
        IWorker* ownerInside = nullptr;
    } probe;
    int32_t baseline = KTLFiber::liveCount();
    probe.mutex.lock();
    KTLFiber* raw = nullptr;
    Job job = [&probe] {
        probe.before = rzCurrentThreadId();
        probe.mutex.lock();
        probe.ownerInside = probe.mutex.owner();
        probe.after = rzCurrentThreadId();
        probe.mutex.unlock();
        probe.done = true;
    };
    {
        KTLFiberPtr fiber(new KTLFiber());
        raw = fiber.get();
        ASSERT_TRUE(fiber->runJob(callJob, &job));
        EXPECT_FALSE(probe.done.load()) << "parked";
        EXPECT_EQ(fiber->getState(), KTLFiber::kStateWaiting);
        EXPECT_EQ(fiber->getWaitingOn(), &probe.mutex);
        EXPECT_EQ(probe.mutex.waiterCount(), 1);
        EXPECT_EQ(fiberSlot(), nullptr) << "the thread is free again";
    }
    // Only the parking reference keeps the fiber now.
    probe.mutex.unlock();
    ASSERT_TRUE(waitUntil([&] { return probe.done.load(); }));
    EXPECT_EQ(probe.before.load(), rzCurrentThreadId());
    EXPECT_NE(probe.after.load(), rzCurrentThreadId());
    EXPECT_NE(probe.after.load(), 0u);
    EXPECT_EQ(probe.ownerInside, static_cast<IWorker*>(raw)) << "the fiber, not a thread, owned it";
    EXPECT_TRUE(waitUntil([&] { return KTLFiber::liveCount() == baseline; })) << "released after its last run";
    EXPECT_EQ(probe.mutex.owner(), nullptr);
}

TEST(FiberMigration, ResumedThroughTheResumptionPool) {
    RZThreadPool resumers(2, 2, -1, 0, false, false);
    std::atomic<bool> running{true};
    KTLFiber::setResumptionPool(&resumers, &running);
    struct Probe {
        RZFiberMutex mutex;
        std::atomic<uint32_t> after{0};
        std::atomic<bool> done{false};
    } probe;
    static Probe* s_probe;
    s_probe = &probe;
    probe.mutex.lock();
    {
        KTLFiberPtr fiber(new KTLFiber());
        ASSERT_TRUE(fiber->runJob(
            [](void*) {
                s_probe->mutex.lock();
                s_probe->after = rzCurrentThreadId();
                s_probe->mutex.unlock();
                s_probe->done = true;
            },
            nullptr));
    }
    probe.mutex.unlock();
    ASSERT_TRUE(waitUntil([&] { return probe.done.load(); }));
    RZThreadSet workers;
    rzCollectThreads(workers, resumers.threadKey());
    std::set<uint32_t> ids;
    for (const auto& t : workers) ids.insert(t->getThreadId());
    EXPECT_EQ(ids.count(probe.after.load()), 1u) << "ran on a worker of the resumption pool";
    KTLFiber::setResumptionPool(nullptr, nullptr);
    EXPECT_TRUE(resumers.shutdown(true, 0));
}

TEST(FiberThreadMode, SuspendWaitsForResumeAndKeepsAnEarlyResume) {
    KTLFiberPtr fiber(new KTLFiber());
    fiber->setThreadMode(true);
    // A resume before the suspend is not lost.
    EXPECT_TRUE(fiber->resume());
    std::thread([&] {
        EXPECT_TRUE(fiber->suspend());
    }).join();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        fiber->suspend();
        woke = true;
    });
    ASSERT_TRUE(waitUntil([&] { return fiber->getState() == KTLFiber::kStateSuspendedThreadMode; }));
    EXPECT_TRUE(fiber->resume());
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(fiber->getState(), KTLFiber::kStateRunning);
}

// Items of a pool that runs them on fibers contend for one fiber mutex; fibers park and move
// between threads, and the count stays exact.
class FiberPoolContention : public ::testing::TestWithParam<bool> {};

TEST_P(FiberPoolContention, EveryItemRunsOnceUnderTheMutex) {
    const bool withFiberPool = GetParam();
    KTLFiberPool fibers(1000);
    if (withFiberPool) KTLFiberPool::setProcessPool(&fibers);
    struct Shared {
        RZFiberMutex mutex;
        long counter = 0;
        std::atomic<int> done{0};
        std::atomic<int> onFiber{0};
    } shared;
    struct Item : RZThreadPoolHandler {
        Shared* shared;
        explicit Item(Shared* s) : shared(s) {}
        void run() override {
            if (fiberSlot() && fiberSlot()->getType() == IWorker::kFiber) shared->onFiber++;
            shared->mutex.lock();
            long v = shared->counter;
            rzYield();  // invites the others to queue up behind the lock
            shared->counter = v + 1;
            shared->mutex.unlock();
            shared->done++;
        }
    };
    constexpr int kItems = 300;
    {
        RZThreadPool pool(3, 3, -1, 0, false, true);
        for (int i = 0; i < kItems; ++i) ASSERT_TRUE(pool.add(new Item(&shared)));
        ASSERT_TRUE(waitUntil([&] { return shared.done.load() == kItems; }));
        EXPECT_TRUE(pool.shutdown(true, 0));
    }
    shared.mutex.lock();
    EXPECT_EQ(shared.counter, kItems);
    shared.mutex.unlock();
    EXPECT_EQ(shared.onFiber.load(), kItems);
    if (withFiberPool) {
        ASSERT_TRUE(waitUntil([&] { return fibers.busyCount() == 0; }));
        EXPECT_GT(fibers.idleCount(), 0);
        KTLFiberPool::setProcessPool(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Fibers, FiberPoolContention, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromFiberPool" : "NewFibers"; });

TEST(FiberPool, HandsOutStartedFibersAndTakesThemBack) {
    onFreshThread([] {
        KTLFiberPool pool(KTLFiber::liveCount() + 2);
        KTLFiberPtr a = pool.getFiber();
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->isStarted());
        EXPECT_FALSE(a->isFinished());
        EXPECT_EQ(fiberSlot(), nullptr) << "start leaves the slot as it was";
        EXPECT_EQ(pool.busyCount(), 1);

        // The job runs on the fiber, which then returns itself to the pool.
        IWorker* inside = nullptr;
        Job job = [&] { inside = fiberSlot(); };
        ASSERT_TRUE(a->runJob(callJob, &job));
        EXPECT_EQ(inside, static_cast<IWorker*>(a.get()));
        EXPECT_EQ(pool.busyCount(), 0);
        EXPECT_EQ(pool.idleCount(), 1);
        EXPECT_EQ(a->getReuseCount(), 1);
        EXPECT_EQ(a->getState(), KTLFiber::kStateReset);

        KTLFiberPtr again = pool.getFiber();
        EXPECT_EQ(again.get(), a.get()) << "an idle fiber is reused";
        ASSERT_TRUE(again->runJob(callJob, &job));
        EXPECT_EQ(again->getReuseCount(), 2);

        // The limit counts every fiber of the process.
        KTLFiberPtr b = pool.getFiber();
        EXPECT_EQ(b.get(), a.get()) << "the idle one";
        KTLFiberPtr c = pool.getFiber();
        ASSERT_TRUE(c) << "a second new one";
        EXPECT_FALSE(pool.getFiber()) << "at the limit";
        pool.returnFiber(b.get());
        pool.returnFiber(c.get());

        pool.stop();
        EXPECT_FALSE(pool.getFiber()) << "stopping";
    });
}

TEST(FiberPool, TrimArithmetic) {
    struct Case {
        int idle;
        int busy;
        int idleAfter;
    } cases[] = {
        {12, 2, 8}, {10, 0, 10}, {11, 0, 0}, {11, 2, 8}, {11, 3, 11}, {30, 5, 20}, {12, 12, 12},
    };
    for (const auto& c : cases) {
        onFreshThread([&c] {
            KTLFiberPool pool(KTLFiber::liveCount() + 100);
            std::vector<KTLFiberPtr> out;
            for (int i = 0; i < c.idle + c.busy; ++i) {
                out.push_back(pool.getFiber());
                ASSERT_TRUE(out.back());
            }
            for (int i = 0; i < c.idle; ++i) pool.returnFiber(out[i].get());
            ASSERT_EQ(pool.idleCount(), c.idle);
            ASSERT_EQ(pool.busyCount(), c.busy);
            pool.trim();
            EXPECT_EQ(pool.idleCount(), c.idleAfter) << c.idle << " idle, " << c.busy << " busy";
            // Trimmed from the front of the idle list, each told to end.
            int removed = c.idle - c.idleAfter;
            for (int i = 0; i < c.idle; ++i) EXPECT_EQ(out[i]->isExitRequested(), i < removed) << i;
            for (int i = c.idle; i < c.idle + c.busy; ++i) pool.returnFiber(out[i].get());
        });
    }
}
