/*
 * Puts thread, mutex and event helpers on top of pthreads and the standard library. Both mutex
 * classes change their HoldRecord only while the pthread mutex is held, after locking and before
 * unlocking, and unlock consults it to turn away a thread that is not the owner. The event keeps a
 * pending flag and two counters under one mutex; set itself moves a waiter from the waiting count
 * to the released count.
 */
#include "RZPlatformThread.h"

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace rzplatform {

uint32_t kernelThreadId() {
    thread_local uint32_t tid = static_cast<uint32_t>(::gettid());
    return tid;
}

uint32_t kernelProcessId() { return static_cast<uint32_t>(::getpid()); }

bool startDetachedThread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // A detached thread cannot be joined, so the caller needs another way to know when the
    // argument is no longer used.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, routine, argument);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

void yieldThread() { sched_yield(); }

void sleepMs(int64_t milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // nanosleep writes the time left back into ts, so after a signal only the remainder is slept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- RecursiveMutex

RecursiveMutex::RecursiveMutex() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    m_valid = pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex() {
    if (m_valid) pthread_mutex_destroy(&m_mutex);
}

bool RecursiveMutex::lock() {
    if (!m_valid) return false;
    if (pthread_mutex_lock(&m_mutex) != 0) return false;
    m_hold.taken(kernelThreadId());
    return true;
}

int RecursiveMutex::unlock() {
    if (!m_valid) return EINVAL;
    if (!m_hold.heldBy(kernelThreadId())) return EPERM;
    // Must precede the pthread unlock, since after the last one another thread may already be
    // writing the record. A depth of 2 drops to 1 and keeps the owner; 1 drops to 0 and clears it.
    m_hold.released();
    return pthread_mutex_unlock(&m_mutex);
}

bool RecursiveMutex::heldByCurrentThread() const {
    return m_valid && m_hold.heldBy(kernelThreadId());
}

// ---- RobustMutex

RobustMutex::RobustMutex() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Makes the next lock return EOWNERDEAD when the holder has ended, instead of blocking
    // forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    m_valid = pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

RobustMutex::~RobustMutex() {
    if (m_valid) pthread_mutex_destroy(&m_mutex);
}

bool RobustMutex::lock() {
    if (!m_valid) return false;
    int rc = pthread_mutex_lock(&m_mutex);
    uint32_t self = kernelThreadId();
    if (rc == EOWNERDEAD) {
        // The holder ended while holding it: we own it now, with one hold.
        pthread_mutex_consistent(&m_mutex);
        // The record still shows the dead holder. If it had depth 3 and the kernel had reused its
        // id for this thread, taken would count 4 instead of 1.
        m_hold.takenAfresh(self);
        return true;
    }
    if (rc != 0) return false;
    // A clean lock with our own id recorded can only be recursion: a full unlock clears the id
    // and an abandoned hold comes back as EOWNERDEAD.
    m_hold.taken(self);
    return true;
}

bool RobustMutex::unlock() {
    if (!m_valid) return false;
    if (!m_hold.heldBy(kernelThreadId())) return false;
    m_hold.released();
    return pthread_mutex_unlock(&m_mutex) == 0;
}

// ---- AutoResetEvent

void AutoResetEvent::set() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // With two waiters, two sets bring m_waiters from 2 to 0 and m_released to 2, even before
    // either thread runs; a third set becomes pending. Further sets while pending merge into one.
    if (m_waiters > 0) {
        // Hand this signal to one waiter now; the next set goes to another one.
        --m_waiters;
        ++m_released;
        m_cond.notify_one();
    } else {
        m_pending = true;
    }
}

int AutoResetEvent::wait(int64_t milliseconds) {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_pending) {
        m_pending = false;
        return kSignalled;
    }
    if (milliseconds == 0) return kTimedOut;
    // From here on m_waiters plus m_released equals the number of threads in the waiting part. A
    // release is not tied to a thread, so a newcomer may take it while an earlier waiter stays.
    ++m_waiters;
    auto released = [this] { return m_released > 0; };
    if (milliseconds < 0) {
        m_cond.wait(guard, released);
    } else {
        // A fixed point on the steady clock: early wake-ups do not extend the wait, and changes of
        // the system time do not affect it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!m_cond.wait_until(guard, deadline, released)) {
            // Timed out before any set reached us: we are still counted as waiting.
            --m_waiters;
            return kTimedOut;
        }
    }
    // set has already lowered m_waiters for this release.
    --m_released;
    return kSignalled;
}

int AutoResetEvent::waiters() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiters;
}

bool AutoResetEvent::pending() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pending;
}

}  // namespace rzplatform
