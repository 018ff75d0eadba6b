/*
 * Starts real threads through rzCreateThread and checks the id, type and registry entries they
 * show, and that an exception leaving a routine does not end the process. The test and the started
 * thread talk through atomics in a Probe on the test's stack: the routine records what it saw,
 * sets started, then waits for go. The probe's address is both the routine's argument and the
 * owner key under which the registry lists the thread. A probe must therefore outlive its thread,
 * which is why the tests wait for isGone before they return. Counts of running threads are
 * compared with a value read at the start, not with zero.
 */
#include "RZException.h"
#include "RZThread.h"
#include "RZThreadSlots.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using rztest::waitUntil;

namespace {

// Shared with a started thread: it waits for go, records what it saw, then ends.
struct Probe {
    std::atomic<bool> go{false};
    std::atomic<bool> started{false};
    std::atomic<uint32_t> seenId{0};
    // Neither the initial -1 nor the 0 in seenId can pass for a real result, so a routine that
    // found no worker fails the comparisons.
    std::atomic<int> seenType{-1};
    std::atomic<bool> cleanedUp{false};
    // Not atomic: it is set before the thread is created and not written again.
    int throwKind = 0;  // 0 none, 1 library exception, 2 standard exception, 3 an int
};

int32_t probeRoutine(void* p) {
    auto* probe = static_cast<Probe*>(p);
    // The slot's void pointer is read as IWorker first and then cast down, so that an offset of
    // that base within RZThread is applied; a direct cast to RZThread would skip it.
    auto* self = static_cast<RZThread*>(static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kWorkerSlot)));
    probe->seenId = self ? self->getThreadId() : 0;
    probe->seenType = self ? self->getType() : -1;
    // Stored before the wait and the throw, so the clean-up is in place however the routine ends.
    RZThreadSlots::set(0, probe, [](void* q) { static_cast<Probe*>(q)->cleanedUp = true; });
    // Set after seenId and seenType, so a test that sees started may read both.
    probe->started = true;
    waitUntil([probe] { return probe->go.load(); });
    switch (probe->throwKind) {
        case 1: throw RZThrowable();
        case 2: throw std::runtime_error("not ours");
        case 3: throw 42;
        default: return 7;
    }
}

RZThreadSet threadsOf(void* key) {
    RZThreadSet threads;
    rzCollectThreads(threads, reinterpret_cast<uintptr_t>(key));
    return threads;
}

// Both halves are needed: cleanedUp shows that the slot clean-up has written to the probe for the
// last time, the empty set that the registry has let go of the thread.
bool isGone(Probe& probe) {
    return probe.cleanedUp.load() && threadsOf(&probe).empty();
}

TEST(RZThreadTest, CreateReturnsTheIdTheThreadReports) {
    int before = rzRunningThreadCount();
    Probe probe;
    uint32_t id = rzCreateThread(probeRoutine, &probe);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitUntil([&] { return probe.started.load(); }));
    EXPECT_EQ(probe.seenId.load(), id);
    EXPECT_EQ(probe.seenType.load(), IWorker::kThread);
    EXPECT_NE(id, rzCurrentThreadId());
    // Registered and counted as running while the routine runs.
    RZThreadSet threads = threadsOf(&probe);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ((*threads.begin())->getThreadId(), id);
    EXPECT_EQ((*threads.begin())->getProcessId(), rzCurrentProcessId());
    EXPECT_GE(rzRunningThreadCount(), before + 1);
    // Empties the set first, so the test holds no entry of the thread while it ends.
    threads.clear();

    probe.go = true;
    ASSERT_TRUE(waitUntil([&] { return isGone(probe); }));
    // Waited for on its own, since isGone says nothing about the running count.
    EXPECT_TRUE(waitUntil([&] { return rzRunningThreadCount() == before; }));
}

// Two probes under one owner key (the routine's argument).
struct ProbePair {
    Probe first, second;
};

int32_t pairRoutine(void* p) {
    auto* pair = static_cast<ProbePair*>(p);
    // exchange returns false to the first thread to arrive, which takes first, and true to the
    // other, which takes second. Hence second.started implies that both threads are running.
    Probe& mine = pair->first.started.exchange(true) ? pair->second : pair->first;
    mine.started = true;
    waitUntil([&] { return mine.go.load(); });
    return 0;
}

TEST(RZThreadTest, RegistryGroupsThreadsByOwnerKey) {
    ProbePair pair;
    Probe b;
    uint32_t id1 = rzCreateThread(pairRoutine, &pair);
    uint32_t id2 = rzCreateThread(pairRoutine, &pair);
    uint32_t id3 = rzCreateThread(probeRoutine, &b);
    ASSERT_TRUE(id1 && id2 && id3);
    ASSERT_TRUE(waitUntil([&] { return pair.second.started.load() && b.started.load(); }));

    RZThreadSet same = threadsOf(&pair);
    ASSERT_EQ(same.size(), 2u);
    std::set<uint32_t> ids;
    for (const auto& t : same) ids.insert(t->getThreadId());
    EXPECT_EQ(ids, (std::set<uint32_t>{id1, id2}));
    RZThreadSet all;
    // Key 0 selects threads of any owner; the size is a lower bound because other threads may be
    // registered too.
    rzCollectThreads(all, 0);
    EXPECT_GE(all.size(), 3u);
    for (const auto& t : same) EXPECT_EQ(all.count(t), 1u);

    // The user value is found by thread id.
    rzSetThreadUserValue(id3, 0x1234567890ull);
    RZThreadSet mine = threadsOf(&b);
    ASSERT_EQ(mine.size(), 1u);
    // The value needs more than 32 bits, so a setter or getter that cut it short would show here.
    EXPECT_EQ((*mine.begin())->getUserValue(), 0x1234567890ull);
    rzSetThreadUserValue(0, 1);  // no such thread: nothing happens
    mine.clear();
    same.clear();
    all.clear();

    pair.first.go = true;
    pair.second.go = true;
    b.go = true;
    // Once unregistered, a thread no longer touches its argument.
    EXPECT_TRUE(waitUntil([&] { return threadsOf(&pair).empty(); }));
    EXPECT_TRUE(waitUntil([&] { return isGone(b); }));
}

struct ThrowCase {
    int kind;
    const char* name;
    // Whether rzEscapedExceptionCount must rise by one for this kind.
    bool counted;
};

class RZThreadThrowTest : public ::testing::TestWithParam<ThrowCase> {};

// Whatever leaves a routine is caught and reported; the process goes on and the thread's
// clean-up still runs. Exceptions that are not the library's own are also counted.
TEST_P(RZThreadThrowTest, EscapingExceptionIsCaughtAndTheThreadCleansUp) {
    const ThrowCase& c = GetParam();
    int before = rzRunningThreadCount();
    int64_t escapedBefore = rzEscapedExceptionCount();
    // Made before the thread starts, so the report cannot arrive before the capture does.
    rztest::LogCapture log;
    Probe probe;
    probe.throwKind = c.kind;
    ASSERT_NE(rzCreateThread(probeRoutine, &probe), 0u);
    probe.go = true;
    ASSERT_TRUE(waitUntil([&] { return isGone(probe); }));
    EXPECT_TRUE(waitUntil([&] { return rzRunningThreadCount() == before; }));
    EXPECT_EQ(rzEscapedExceptionCount() - escapedBefore, c.counted ? 1 : 0);
    EXPECT_EQ(log.messages(0xC0000455, "__RZThreadEntry"), 1) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RZThreadThrowTest,
                         ::testing::Values(ThrowCase{1, "library", false},
                                           ThrowCase{2, "standard", true}, ThrowCase{3, "int", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RZThreadTest, NullRoutineStartsNothing) { EXPECT_EQ(rzCreateThread(nullptr, nullptr), 0u); }

TEST(RZThreadTest, ThreadsCompareByThreadId) {
    // Two objects made on one thread stand for the same thread.
    std::thread([] {
        RZThreadPtr a(new RZThread());
        RZThreadPtr b(new RZThread());
        EXPECT_TRUE(*a == *b);
        EXPECT_FALSE(*a < *b);
        EXPECT_EQ(a->getThreadId(), rzCurrentThreadId());
        b->setUserValue(5);
        *a = *b;
        EXPECT_EQ(a->getUserValue(), 5u);
    }).join();
}

TEST(RZThreadTest, ManyShortThreadsLeaveNothingBehind) {
    int before = rzRunningThreadCount();
    // Static, so the captureless lambdas can use it without a capture; its address also serves as
    // the owner key. It keeps its value when the test is repeated in one process, hence the reset
    // below.
    static std::atomic<int> ran{0};
    ran = 0;
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(rzCreateThread(
                      [](void*) -> int32_t {
                          ++ran;
                          return 0;
                      },
                      &ran),
                  0u);
    }
    EXPECT_TRUE(waitUntil([] { return ran.load() == 32; }));
    EXPECT_TRUE(waitUntil([&] { return rzRunningThreadCount() == before; }));
    EXPECT_TRUE(waitUntil([] {
        RZThreadSet threads;
        rzCollectThreads(threads, reinterpret_cast<uintptr_t>(&ran));
        return threads.empty();
    }));
}

}  // namespace
