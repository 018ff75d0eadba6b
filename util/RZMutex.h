// Locks behind one small interface, the lock guard, lock counting and the sleep helpers.
#pragma once

#include "platform/RZPlatformThread.h"

#include <atomic>
#include <cstdint>

class IWorker;

class IMutex {
public:
    virtual ~IMutex() = default;
    // Blocks until the caller holds the mutex.
    virtual bool lock() = 0;
    // Releases one hold.
    virtual bool unlock() = 0;
    // Tuning hint; kinds without spinning ignore it.
    virtual void setSpinCount(int count) = 0;
};

// Process-wide switch for counting the locks each thread holds (diagnosis of locks held across a
// fiber switch). Off from start; nothing in the library turns it on.
extern std::atomic<bool> lockCountingEnabled;

// The ordinary recursive lock: the owner may lock again and must unlock as often. A thread that
// does not hold it cannot release it; that is reported and the lock stays as it was.
class RZThreadOnlyMutex : public IMutex {
public:
    explicit RZThreadOnlyMutex(bool countLocks = true);
    ~RZThreadOnlyMutex() override;

    bool lock() override;
    // False (and reported) when the caller does not hold the mutex.
    bool unlock() override;
    void setSpinCount(int count) override;
    virtual void countLock();
    virtual void countUnlock();

    bool isHeldByCurrentThread() const { return m_section.heldByCurrentThread(); }
    bool countsLocks() const { return m_countLocks; }

private:
    rzplatform::RecursiveMutex m_section;
    bool m_countLocks;
    int m_spinCount = 0;
};

// Lock on an unnamed kernel mutex: recursive, and a mutex whose holder thread ended counts as
// acquired by the next lock.
class KernelMutex : public IMutex {
public:
    KernelMutex();
    explicit KernelMutex(bool unusedInitialState);
    ~KernelMutex() override;

    // False only when the wait fails.
    bool lock() override;
    // False when the caller does not hold the mutex.
    bool unlock() override;
    void setSpinCount(int) override {}

private:
    rzplatform::RobustMutex m_mutex;
};

// A waiter link of the fiber mutex's FIFO list. Every worker carries one, whose value is the
// worker itself; the list's two sentinels carry marker values never used by a worker.
struct RZWaiterLink {
    uint64_t value = 0;
    RZWaiterLink* next = nullptr;
    RZWaiterLink* previous = nullptr;
};

// Recursive mutex owned by a worker (a fiber or a thread) rather than a thread, so a fiber that
// moves between threads can hold it; a waiter is parked through its worker's suspend. Waiters are
// served strictly in arrival order and ownership is handed over before the waiter runs again.
class RZFiberMutex : public IMutex {
public:
    static constexpr uint64_t kHeadMarker = 0xcaaaaaaa;
    static constexpr uint64_t kTailMarker = 0xceeeeeee;

    RZFiberMutex();
    ~RZFiberMutex() override;

    bool lock() override;
    bool unlock() override;
    void setSpinCount(int count) override;

    // For diagnosis: the owning worker (null when free) and the number of queued waiters.
    IWorker* owner();
    int waiterCount();

private:
    void waitAsOwner(IWorker* worker, bool isFiber);

    RZThreadOnlyMutex m_inner;
    IWorker* m_owner = nullptr;
    RZWaiterLink m_headNode;
    RZWaiterLink m_tailNode;
    RZWaiterLink* m_head;
    RZWaiterLink* m_tail;
    int32_t m_recursion = 0;
};

// Holds one mutex for its lifetime; also released when the scope is left by an exception.
class RZScopedLock {
public:
    RZScopedLock() = default;
    explicit RZScopedLock(IMutex* m) { reset(m, false); }
    explicit RZScopedLock(IMutex& m) { reset(&m, false); }
    ~RZScopedLock() { reset(nullptr, false); }
    RZScopedLock(const RZScopedLock&) = delete;
    RZScopedLock& operator=(const RZScopedLock&) = delete;

    // Unlocks the held mutex (unless it is m) and holds m, locking it unless adopt is true
    // (the caller already holds it) or m is null.
    void reset(IMutex* m, bool adopt = false);
    // Takes over the other guard's mutex without locking it again; the other guard ends empty.
    void transfer(RZScopedLock& other);
    IMutex* get() const { return m_mutex; }

private:
    IMutex* m_mutex = nullptr;
};

// The calling thread's count of held counted locks; 0 when it has none.
int rzHeldLockCount();

// Gives up the rest of the time slice.
void rzYield();

// Seconds, kept apart from milliseconds so the two sleep overloads cannot be confused.
struct RZSeconds {
    double value;
};

// Counts of 100-nanosecond units.
class RZDuration64 {
public:
    explicit RZDuration64(int64_t units) : m_units(units) {}
    int64_t units() const { return m_units; }
    int64_t toMicroseconds() const { return m_units / 10; }
    int64_t toMilliseconds() const { return m_units / 10 / 1000; }

private:
    int64_t m_units;
};

class RZDuration32 {
public:
    explicit RZDuration32(int32_t units) : m_units(units) {}
    int32_t units() const { return m_units; }
    int32_t toMicroseconds() const { return m_units / 10; }
    int32_t toMilliseconds() const { return m_units / 10 / 1000; }

private:
    int32_t m_units;
};

void rzSleep(RZSeconds seconds);
void rzSleep(double milliseconds);
void rzSleep(RZDuration64 duration);
