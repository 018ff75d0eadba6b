/*
 * Runs real threads against a ReadWriteLock to check who may be inside together, who has to wait
 * and in what order waiting threads get in. The tests wait on counters such as waitingReaders and
 * waitingWriters, so a thread is known to be queued before the next step is taken. Atomic flags
 * hold threads inside the lock until the test lets them go, and the fixture records events where
 * order matters.
 */
#include "ReadWriteLock.h"
#include "RZThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ktl::util::ReadWriteLock;
using ktl::util::ReadWriteLockGuard;
using rztest::waitUntil;

namespace {

class ReadWriteLockTest : public ::testing::Test {
protected:
    // Has its own mutex, so the event list stays intact even if the lock under test lets two
    // threads in together.
    void record(const std::string& event) {
        std::lock_guard<std::mutex> g(m_eventsMutex);
        m_events.push_back(event);
    }
    // Returns a copy, made while the mutex is held, so the caller can read it without locking.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(m_eventsMutex);
        return m_events;
    }

    ReadWriteLock lock;

private:
    std::mutex m_eventsMutex;
    std::vector<std::string> m_events;
};

TEST_F(ReadWriteLockTest, ReadersShareTheLock) {
    constexpr int kReaders = 4;
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            ReadWriteLockGuard guard(lock, ReadWriteLockGuard::kRead);
            ++inside;
            // Each reader stays inside until released, so the count can reach 4 only if all of
            // them hold the lock together.
            waitUntil([&] { return release.load(); });
        });
    }
    // EXPECT lets the test go on to release and join the threads; returning here would destroy
    // joinable threads, which calls std::terminate.
    EXPECT_TRUE(waitUntil([&] { return inside.load() == kReaders; }));
    release = true;
    for (auto& t : readers) t.join();
}

// When a writer leaves and no writer waits, every reader that waited gets in, all at once.
TEST_F(ReadWriteLockTest, EveryWaitingReaderIsAdmittedAfterTheWriter) {
    constexpr int kReaders = 4;
    // Taken before the threads start, so each reader has to queue.
    lock.lockWrite();
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            lock.lockRead();
            ++inside;
            // Stay inside until all are in: with only one admitted this never ends in time.
            waitUntil([&] { return release.load(); });
            lock.unlockRead();
        });
    }
    ASSERT_TRUE(waitUntil([&] { return lock.waitingReaders() == kReaders; }));
    EXPECT_EQ(inside, 0);
    lock.unlockWrite();
    EXPECT_TRUE(waitUntil([&] { return inside.load() == kReaders; }));
    release = true;
    for (auto& t : readers) t.join();
    // And the lock is free again for a writer.
    lock.lockWrite();
    lock.unlockWrite();
}

TEST_F(ReadWriteLockTest, ReaderArrivingWhileAWriterWaitsQueuesBehindIt) {
    lock.lockRead();
    std::thread writer([&] {
        ReadWriteLockGuard guard(lock, ReadWriteLockGuard::kWrite);
        record("writer");
    });
    // The writer must be queued before the second reader starts; otherwise that reader could share
    // the lock at once and be recorded first.
    ASSERT_TRUE(waitUntil([&] { return lock.waitingWriters() == 1; }));
    std::thread reader([&] {
        ReadWriteLockGuard guard(lock, ReadWriteLockGuard::kRead);
        record("reader");
    });
    ASSERT_TRUE(waitUntil([&] { return lock.waitingReaders() == 1; }));
    EXPECT_TRUE(events().empty());
    lock.unlockRead();
    writer.join();
    reader.join();
    EXPECT_EQ(events(), (std::vector<std::string>{"writer", "reader"}));
}

TEST_F(ReadWriteLockTest, WritersExcludeEachOtherAndReaders) {
    // A plain int on purpose: the lock is its only protection.
    int value = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ReadWriteLockGuard guard(lock, ReadWriteLockGuard::kWrite);
                value += 1;
                value += 1;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ReadWriteLockGuard guard(lock, ReadWriteLockGuard::kRead);
                // The value is odd only between a writer's two additions, so an odd value means
                // that a reader was inside together with a writer.
                if (value % 2 != 0) torn = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Three writers times 300 rounds times 2; a lost addition would make it smaller.
    EXPECT_EQ(value, 1800);
    EXPECT_FALSE(torn);
}

TEST_F(ReadWriteLockTest, GuardWithAnotherModeTakesNothing) {
    {
        // Had the guard taken the lock, lockWrite below would block this very thread.
        ReadWriteLockGuard guard(lock, 7);
        // Nothing held: a writer gets in at once.
        lock.lockWrite();
        lock.unlockWrite();
    }
    // By now the guard is destroyed; a second round shows that its end did not upset a lock it
    // never took.
    lock.lockWrite();
    lock.unlockWrite();
}

}  // namespace
