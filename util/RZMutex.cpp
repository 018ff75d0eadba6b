/*
 * Implements the mutex kinds, the scoped guard and the sleep calls. RZFiberMutex is built on
 * RZThreadOnlyMutex: that inner lock guards the owner and the waiter list, and a waiter parks
 * outside it. A caller's identity comes from the thread slots, which yield the running fiber, the
 * thread's worker or a delegate made on first need. The lock counter lives in a slot of its own
 * and is updated only while counting is switched on.
 */
#include "RZMutex.h"

#include "RZProcess.h"
#include "RZThreadSlots.h"
#include "RZThreadWorker.h"

#include <cstdint>

namespace {
const char kLockSource[] = "..\\..\\..\\util\\KTLThreadUtils";
const char kLockHeader[] = "..\\..\\..\\util\\KTLThreadUtils.h";

// Exit clean-up of the held-lock counter.
void releaseLockCounter(void* value) {
    auto* counter = static_cast<int32_t*>(value);
    // A count other than 0 at clean-up means that counted locks and unlocks did not balance on
    // this thread.
    if (counter && *counter != 0) rzAssertFailed(kLockSource, 277);
    delete counter;
}
}  // namespace

std::atomic<bool> lockCountingEnabled{false};

// ---- RZThreadOnlyMutex

RZThreadOnlyMutex::RZThreadOnlyMutex(bool countLocks) : m_countLocks(countLocks) {
    if (!m_section.valid()) rzAssertFailed(kLockSource, 233);
}

RZThreadOnlyMutex::~RZThreadOnlyMutex() = default;

bool RZThreadOnlyMutex::lock() {
    if (!m_section.lock()) return false;
    // Counted only once the lock is held, so a failed lock leaves no surplus count.
    countLock();
    return true;
}

bool RZThreadOnlyMutex::unlock() {
    // The owner check comes first, so a foreign unlock changes neither the lock nor the count.
    if (!m_section.heldByCurrentThread()) {
        rzAssertFailed(kLockHeader, 90);
        return false;
    }
    countUnlock();
    return m_section.unlock() == 0;
}

void RZThreadOnlyMutex::setSpinCount(int count) { m_spinCount = count; }

void RZThreadOnlyMutex::countLock() {
    if (!m_countLocks || !lockCountingEnabled.load(std::memory_order_relaxed)) return;
    auto* counter = static_cast<int32_t*>(RZThreadSlots::get(RZThreadSlots::kLockCountSlot));
    // Made on the thread's first counted lock. If the slot cannot be set, that is reported and the
    // count is dropped, but the mutex stays locked.
    if (!counter) {
        counter = new int32_t(0);
        if (!RZThreadSlots::set(RZThreadSlots::kLockCountSlot, counter, releaseLockCounter)) {
            rzAssertFailed(kLockSource, 297);
            delete counter;
            return;
        }
    }
    ++*counter;
}

void RZThreadOnlyMutex::countUnlock() {
    if (!m_countLocks || !lockCountingEnabled.load(std::memory_order_relaxed)) return;
    auto* counter = static_cast<int32_t*>(RZThreadSlots::get(RZThreadSlots::kLockCountSlot));
    // A missing or zero counter means this hold was not counted, as when counting is switched on
    // between lock and unlock. The count never goes below 0 here.
    if (counter && *counter > 0) {
        --*counter;
    } else {
        rzAssertFailed(kLockSource, 328);
    }
}

int rzHeldLockCount() {
    auto* counter = static_cast<int32_t*>(RZThreadSlots::get(RZThreadSlots::kLockCountSlot));
    return counter ? *counter : 0;
}

// ---- KernelMutex

KernelMutex::KernelMutex() = default;
KernelMutex::KernelMutex(bool) {}
KernelMutex::~KernelMutex() = default;

bool KernelMutex::lock() { return m_mutex.lock(); }
bool KernelMutex::unlock() { return m_mutex.unlock(); }

// ---- RZFiberMutex

namespace {
// Slot-7 clean-up of a delegate made for a thread that had no worker.
void releaseDelegate(void* value) {
    static_cast<IWorker*>(value)->release();
}
}  // namespace

// With both sentinels linked, an empty list is head->next == tail, and queueing or removing a
// waiter needs no special case at the ends.
RZFiberMutex::RZFiberMutex() : m_head(&m_headNode), m_tail(&m_tailNode) {
    m_headNode.value = kHeadMarker;
    m_tailNode.value = kTailMarker;
    m_headNode.next = &m_tailNode;
    m_tailNode.previous = &m_headNode;
}

RZFiberMutex::~RZFiberMutex() = default;

void RZFiberMutex::setSpinCount(int count) { m_inner.setSpinCount(count); }

IWorker* RZFiberMutex::owner() {
    RZScopedLock guard(m_inner);
    return m_owner;
}

int RZFiberMutex::waiterCount() {
    RZScopedLock guard(m_inner);
    int n = 0;
    for (RZWaiterLink* l = m_head->next; l && l != m_tail; l = l->next) ++n;
    return n;
}

bool RZFiberMutex::lock() {
    RZScopedLock guard(m_inner);
    // The fiber slot is asked first, so the fiber becomes the owner and not the thread that
    // happens to run it.
    IWorker* caller = static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kFiberSlot));
    bool isFiber = caller != nullptr;
    if (!caller) {
        caller = static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kWorkerSlot));
        if (!caller) {
            auto* delegate = new KTLThreadMutexDelegate();
            // This reference belongs to the slot; releaseDelegate drops it.
            delegate->addRef();
            // Converted to IWorker* before it becomes void*, because the slot is read back as
            // IWorker*.
            if (!RZThreadSlots::set(RZThreadSlots::kWorkerSlot, static_cast<IWorker*>(delegate),
                                    releaseDelegate)) {
                // Without a worker the caller cannot be queued.
                delegate->release();
                return false;
            }
            caller = delegate;
        }
    }
    // m_recursion counts only the extra holds: after two lock() calls by one owner it is 1, the
    // first unlock() lowers it to 0 and the second gives the mutex up.
    if (m_owner && m_owner != caller) {
        waitAsOwner(caller, isFiber);
    } else if (m_owner == caller) {
        ++m_recursion;
    } else {
        m_owner = caller;
    }
    return true;
}

// Queues the worker, parks it outside the inner lock and returns (inner lock held again) once the
// unlocker has made it the owner.
void RZFiberMutex::waitAsOwner(IWorker* worker, bool isFiber) {
    // The link is part of the worker, so queueing allocates nothing, and a worker can wait in only
    // one list at a time.
    RZWaiterLink& link = worker->waiterLink();
    link.value = reinterpret_cast<uintptr_t>(worker);
    link.next = m_tail;
    link.previous = m_tail->previous;
    m_tail->previous->next = &link;
    m_tail->previous = &link;
    // The guard in lock() still counts this hold as its own, so it is taken again before
    // returning. The link must be complete by now: from here on an unlocker may pick this worker,
    // even before suspend() is reached.
    m_inner.unlock();
    if (isFiber) {
        // Released by whoever runs the fiber again.
        worker->addRef();
        worker->setWaitingOn(this);
        worker->setState(3);
    }
    if (worker->getType() == IWorker::kFiber) {
        RZFiberHooks hooks = rzFiberHooks();
        if (hooks.isParkableFiber && !hooks.isParkableFiber(worker)) rzAssertFailed(kLockSource, 191);
    }
    worker->suspend();
    m_inner.lock();
}

bool RZFiberMutex::unlock() {
    RZScopedLock guard(m_inner);
    if (m_recursion > 0) {
        --m_recursion;
        return true;
    }
    if (m_owner) m_owner->setWaitingOn(nullptr);
    for (;;) {
        RZWaiterLink* first = m_head->next;
        if (first == m_tail || !first) {
            m_owner = nullptr;
            break;
        }
        m_head->next = first->next;
        first->next->previous = m_head;
        // The owner passes straight from one worker to the next, so a newcomer queues even if the
        // woken worker has not run yet. If resume() returns false, that waiter is dropped: with A
        // and B queued and A failing, B becomes the owner.
        m_owner = reinterpret_cast<IWorker*>(static_cast<uintptr_t>(first->value));
        if (m_owner->resume()) break;
    }
    return true;
}

// ---- RZScopedLock

void RZScopedLock::reset(IMutex* m, bool adopt) {
    if (m == m_mutex) return;
    if (m_mutex) m_mutex->unlock();
    m_mutex = m;
    if (m && !adopt) m->lock();
}

void RZScopedLock::transfer(RZScopedLock& other) {
    IMutex* m = other.m_mutex;
    // Emptied first, so the other guard's destructor cannot release the hold that moves here.
    other.m_mutex = nullptr;
    if (m == m_mutex) {
        // Both held the same mutex: one of the two holds is surplus.
        if (m) m->unlock();
        return;
    }
    reset(m, true);
}

// ---- thread utilities

void rzYield() { rzplatform::yieldThread(); }

namespace {
// Truncates toward zero; nothing below 0, and a value beyond the 64-bit range (or not a number)
// is clamped instead of overflowing the conversion.
int64_t truncatedMs(double ms) {
    // Written as a negation so that NaN, which fails the comparison, ends up here too.
    if (!(ms > 0)) return 0;
    // The limit lies just below 2^63 (about 9.223e18), which keeps the cast in range.
    if (ms >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(ms);
}
}  // namespace

void rzSleep(RZSeconds seconds) { rzplatform::sleepMs(truncatedMs(seconds.value * 1000.0)); }

void rzSleep(double milliseconds) { rzplatform::sleepMs(truncatedMs(milliseconds)); }

void rzSleep(RZDuration64 duration) { rzplatform::sleepMs(duration.toMilliseconds()); }
