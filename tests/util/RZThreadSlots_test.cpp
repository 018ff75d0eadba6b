#include "RZThread.h"
#include "RZThreadSlots.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using rztest::waitUntil;

namespace {

// Clean-up calls as (slot value) in order; values are small integers cast to pointers.
std::mutex g_logMutex;
std::vector<intptr_t> g_log;

void logCleanup(void* value) {
    std::lock_guard<std::mutex> g(g_logMutex);
    g_log.push_back(reinterpret_cast<intptr_t>(value));
}

std::vector<intptr_t> takeLog() {
    std::lock_guard<std::mutex> g(g_logMutex);
    return std::exchange(g_log, {});
}

void* v(intptr_t n) { return reinterpret_cast<void*>(n); }

// Fills the slots in a scrambled order; the clean-ups must still run 0 to 9.
void fillSlots() {
    for (unsigned slot : {9u, 3u, 0u, 7u, 5u, 1u}) RZThreadSlots::set(slot, v(100 + slot), logCleanup);
}

TEST(RZThreadSlotsTest, OutOfRangeSlotIsRefusedWithoutTouchingTheTable) {
    std::thread([] {
        EXPECT_EQ(RZThreadSlots::get(10), nullptr);
        EXPECT_FALSE(RZThreadSlots::set(10, v(1), logCleanup));
        EXPECT_FALSE(RZThreadSlots::set(1000, v(1), logCleanup));
        EXPECT_EQ(RZThreadSlots::get(0), nullptr);
    }).join();
    EXPECT_TRUE(takeLog().empty());
}

TEST(RZThreadSlotsTest, ReplacingRunsTheOldCleanupOnceWithTheOldValue) {
    std::thread([] {
        ASSERT_TRUE(RZThreadSlots::set(2, v(1), logCleanup));
        ASSERT_TRUE(RZThreadSlots::set(2, v(2), logCleanup));
        EXPECT_EQ(takeLog(), (std::vector<intptr_t>{1}));
        EXPECT_EQ(RZThreadSlots::get(2), v(2));
        // Null with no clean-up empties the slot, still cleaning the old value up.
        ASSERT_TRUE(RZThreadSlots::set(2, nullptr, nullptr));
        EXPECT_EQ(takeLog(), (std::vector<intptr_t>{2}));
        EXPECT_EQ(RZThreadSlots::get(2), nullptr);
    }).join();
    EXPECT_TRUE(takeLog().empty());
}

TEST(RZThreadSlotsTest, SlotsArePerThread) {
    std::atomic<bool> otherSet{false};
    std::atomic<bool> checked{false};
    RZThreadSlots::set(4, v(1), nullptr);
    std::thread other([&] {
        EXPECT_EQ(RZThreadSlots::get(4), nullptr);
        RZThreadSlots::set(4, v(2), nullptr);
        otherSet = true;
        waitUntil([&] { return checked.load(); });
    });
    ASSERT_TRUE(waitUntil([&] { return otherSet.load(); }));
    EXPECT_EQ(RZThreadSlots::get(4), v(1));
    checked = true;
    other.join();
    RZThreadSlots::set(4, nullptr, nullptr);
}

TEST(RZThreadSlotsTest, ReleaseAllRunsCleanupsInSlotOrderAndStartsAfresh) {
    std::thread([] {
        fillSlots();
        RZThreadSlots::releaseAll();
        EXPECT_EQ(takeLog(), (std::vector<intptr_t>{100, 101, 103, 105, 107, 109}));
        EXPECT_EQ(RZThreadSlots::get(3), nullptr);
        ASSERT_TRUE(RZThreadSlots::set(3, v(7), logCleanup));
        EXPECT_EQ(RZThreadSlots::get(3), v(7));
    }).join();
    // The fresh table is cleaned up at thread exit too.
    EXPECT_EQ(takeLog(), (std::vector<intptr_t>{7}));
}

TEST(RZThreadSlotsTest, LibraryThreadCleansUpInSlotOrderOnceEach) {
    std::atomic<bool> done{false};
    ASSERT_NE(rzCreateThread(
                  [](void* p) -> int32_t {
                      // Slot 7 holds the thread itself, without clean-up; ours replace the rest.
                      EXPECT_NE(RZThreadSlots::get(RZThreadSlots::kWorkerSlot), nullptr);
                      for (unsigned slot : {8u, 2u, 6u, 0u}) RZThreadSlots::set(slot, v(200 + slot), logCleanup);
                      static_cast<std::atomic<bool>*>(p)->store(true);
                      return 0;
                  },
                  &done),
              0u);
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    ASSERT_TRUE(waitUntil([] {
        std::lock_guard<std::mutex> g(g_logMutex);
        return g_log.size() >= 4;
    }));
    // A moment more: a second run of any clean-up would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(takeLog(), (std::vector<intptr_t>{200, 202, 206, 208}));
}

TEST(RZThreadSlotsTest, ForeignThreadIsCleanedUpAtExitToo) {
    std::thread([] { fillSlots(); }).join();
    EXPECT_EQ(takeLog(), (std::vector<intptr_t>{100, 101, 103, 105, 107, 109}));
}

// A clean-up that stores into a slot again is cleaned up as well, not leaked.
TEST(RZThreadSlotsTest, CleanupThatRefillsASlotIsHandled) {
    std::thread([] {
        RZThreadSlots::set(
            5, v(1), [](void* value) {
                logCleanup(value);
                RZThreadSlots::set(1, v(2), logCleanup);
            });
    }).join();
    EXPECT_EQ(takeLog(), (std::vector<intptr_t>{1, 2}));
}

}  // namespace
