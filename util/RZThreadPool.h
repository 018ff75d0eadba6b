// Thread pool: permanent static workers started with the pool, and on-demand workers started one
// at a time while every live worker is busy, up to a maximum, which leave after an idle time.
//
// The pool's state lives apart from the pool object and is shared with every worker, so a pool
// destroyed while a worker still runs an item (its shutdown waits at most a second) is never
// touched by that worker: the state goes with the last of them.
#pragma once

#include <cstdint>

// A work item. The pool owns an item it accepted: it deletes the item after run returns, or
// unrun when the pool stops first.
class RZThreadPoolHandler {
public:
    virtual ~RZThreadPoolHandler() = default;
    virtual void run() = 0;
};

class RZThreadPool {
public:
    // maxQueue is not used (the queue has no limit); an idle time-out of 0 means 600000 ms.
    // With both thread counts 0 the pool has no threads and add runs each item at once.
    RZThreadPool(int32_t minThreads, int32_t maxThreads, int32_t maxQueue, int32_t idleTimeoutMs,
                 bool blockWhenFull, bool useFibers);
    // Shuts the pool down first (draining) when that was not done.
    virtual ~RZThreadPool();
    RZThreadPool(const RZThreadPool&) = delete;
    RZThreadPool& operator=(const RZThreadPool&) = delete;

    // Queues an item; false when the pool is closing or stopped (the item stays the caller's).
    bool add(RZThreadPoolHandler* handler);
    // Stops the pool, after the queue is empty when drain is true; items still queued are
    // deleted unrun. Waits at most one second for the workers (the time-out is not used). True
    // when no worker is left; false also for a second call.
    bool shutdown(bool drain, int timeoutMs);

    int queueSize();
    int32_t getMaxQueue();
    bool getBlockWhenFull();
    int32_t getMaxThreads();
    int32_t getBusyThreads();
    int32_t getLiveThreads();
    bool isStopped();
    bool getUseFibers();
    // Callers blocked in add waiting for room.
    int32_t getWaiters();
    // The owner key under which the thread registry groups this pool's workers.
    uint64_t threadKey() const;

    class State;

    // Lends an idle worker's slot to a thread of the caller's, which runs one task there
    // itself: no worker is woken for it, and the slot counts as busy until endClaim, so the
    // pool's thread count still bounds what runs at once. Null when nothing waits to be lent
    // (items queued, no idle worker, a pool without threads, closing or stopped).
    State* claimIdle();
    // Gives the slot back; queued items may then take it. Safe after the pool is destroyed.
    static void endClaim(State* claim);

private:
    State* m_state;
};
