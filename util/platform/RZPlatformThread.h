// Thread, mutex and event layers over pthreads, in place of the platform's threads, critical
// sections, unnamed kernel mutexes and auto-reset events.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rzplatform {

// The kernel's id of the calling thread (gettid), cached per thread.
uint32_t kernelThreadId();
uint32_t kernelProcessId();

// Starts a detached thread running routine(argument). False when the thread cannot be made.
bool startDetachedThread(void* (*routine)(void*), void* argument);

void yieldThread();
// Sleeps for the given milliseconds; 0 or less only yields.
void sleepMs(int64_t milliseconds);

// Owner and depth of a recursive hold, kept beside a pthread mutex by the thread that holds it.
class HoldRecord {
public:
    // After the pthread lock succeeded: a first hold, or one more by the owner.
    void taken(uint32_t self) {
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
        } else {
            m_owner.store(self, std::memory_order_relaxed);
            m_depth = 1;
        }
    }
    // A hold of a repaired (abandoned) mutex: the first of the new owner.
    void takenAfresh(uint32_t self) {
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    bool heldBy(uint32_t thread) const { return m_owner.load(std::memory_order_relaxed) == thread; }
    // Before the pthread unlock, by the owner: one hold fewer.
    void released() {
        if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
    }
    int32_t depth() const { return m_depth; }

private:
    // Only the owner ever stores its own id here, so reading it back as ours means recursion.
    std::atomic<uint32_t> m_owner{0};
    int32_t m_depth = 0;
};

// Recursive mutex that knows its owner. A thread that does not hold it cannot release it: unlock
// reports EPERM and leaves the mutex as it was (the pthread mutex is never touched by a non-owner,
// which keeps thread checkers quiet too).
class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // False when the mutex could not be created; lock and unlock then fail without blocking.
    bool valid() const { return m_valid; }
    bool lock();
    // 0 on success, EPERM when the caller is not the owner, EINVAL when the mutex is not valid.
    int unlock();
    bool heldByCurrentThread() const;
    // Holds of the owner; only meaningful on the owning thread.
    int32_t depth() const { return m_hold.depth(); }

private:
    pthread_mutex_t m_mutex;
    HoldRecord m_hold;
    bool m_valid = false;
};

// Robust recursive mutex. When its holder thread ends without unlocking, the next lock succeeds
// and the mutex counts as acquired (the abandoned state is repaired).
class RobustMutex {
public:
    RobustMutex();
    ~RobustMutex();
    RobustMutex(const RobustMutex&) = delete;
    RobustMutex& operator=(const RobustMutex&) = delete;

    bool valid() const { return m_valid; }
    // True when held afterwards (also after an abandoned holder); false when the wait failed.
    bool lock();
    // False when the caller does not hold the mutex.
    bool unlock();

private:
    pthread_mutex_t m_mutex;
    HoldRecord m_hold;
    bool m_valid = false;
};

// Auto-reset event. set() releases exactly one waiter; with nobody waiting it stays pending and
// lets the next wait through. Released waiters are counted, so two sets wake two waiters even
// when neither has run yet (a plain flag would merge them and lose a wake-up).
class AutoResetEvent {
public:
    static constexpr int kSignalled = 1;
    static constexpr int kTimedOut = 2;

    void set();
    // Waits at most the given milliseconds (negative: without limit). kSignalled or kTimedOut.
    int wait(int64_t milliseconds);
    // Threads inside wait and not yet released (for diagnosis and tests).
    int waiters() const;
    bool pending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_pending = false;
    int m_waiters = 0;
    int m_released = 0;
};

}  // namespace rzplatform
