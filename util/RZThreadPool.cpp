#include "RZThreadPool.h"

#include "RZConditionSignal.h"
#include "RZException.h"
#include "RZMutex.h"
#include "RZObject.h"
#include "RZProcess.h"
#include "RZQueue.h"
#include "RZThread.h"
#include "RZThreadReport.h"
#include "RZThreadWorker.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <map>
#include <vector>

namespace {
const char kPoolSource[] = "..\\..\\..\\util\\RZThreadPool";
// How long shutdown waits for its workers to leave.
constexpr int kShutdownWaitMs = 1000;
constexpr int32_t kDefaultIdleTimeoutMs = 600000;
}  // namespace

// Everything the workers touch. Counted: the pool holds one reference and every worker one, so
// the state stays while any worker still runs.
class RZThreadPool::State : public RZObject {
public:
    int32_t minThreads = 0;
    int32_t maxThreads = 0;
    std::atomic<int32_t> live{0};
    int32_t busy = 0;
    int32_t waiters = 0;
    int32_t maxQueue = -1;
    int32_t idleTimeoutMs = kDefaultIdleTimeoutMs;
    bool blockWhenFull = false;
    bool closing = false;
    bool stopped = false;
    bool useFibers = false;

    RZThreadOnlyMutex mutex{true};
    RZConditionSignal work;
    RZConditionSignal room;
    RZConditionSignal empty;
    // Raised by every worker that leaves; shutdown waits on it.
    RZConditionSignal left;
    RZQueue<RZThreadPoolHandler*> queue;
    std::map<uint32_t, uint32_t> workerIds;

    bool isFull() const { return maxQueue >= 0 && queue.size() >= maxQueue; }
    // Under the mutex.
    bool startWorker(bool onDemand);
    void maybeStartOnDemand() {
        if (busy >= live.load() && live.load() < maxThreads && !queue.isEmpty()) startWorker(true);
    }
    int32_t workerLoop(bool onDemand);
};

namespace {

int32_t staticWorkerEntry(void* state) {
    return static_cast<RZThreadPool::State*>(state)->workerLoop(false);
}

int32_t onDemandWorkerEntry(void* state) {
    return static_cast<RZThreadPool::State*>(state)->workerLoop(true);
}

// Runs one item and deletes it. Nothing an item throws leaves here: it is reported (and counted
// when it is not the library's own) and the worker goes on.
void runItem(void* p) {
    auto* item = static_cast<RZThreadPoolHandler*>(p);
    try {
        item->run();
    } catch (const RZThrowable&) {
        rzReportEscapedException("RZThreadPool", true);
    } catch (abi::__forced_unwind&) {
        delete item;
        throw;
    } catch (...) {
        rzReportEscapedException("RZThreadPool", false);
    }
    delete item;
}

void runItemOnWorker(RZThreadPool::State* s, RZThreadPoolHandler* item) {
    if (s->useFibers) {
        RZFiberHooks hooks = rzFiberHooks();
        if (hooks.runOnFiber && hooks.runOnFiber(runItem, item)) return;
        rzThreadDebugTrace("RZThreadPool - Fiber pool is full, make the thread do the job");
    }
    runItem(item);
}

}  // namespace

bool RZThreadPool::State::startWorker(bool onDemand) {
    // The worker's reference; it drops it as its last step.
    addRef();
    uint32_t id = rzCreateThread(onDemand ? onDemandWorkerEntry : staticWorkerEntry, this);
    if (id == 0) {
        release();
        return false;
    }
    live.fetch_add(1);
    workerIds[id] = id;
    return true;
}

int32_t RZThreadPool::State::workerLoop(bool onDemand) {
    mutex.lock();
    bool first = true;
    bool passStop = true;
    for (;;) {
        if (!first) --busy;
        first = false;
        bool idledOut = false;
        // A slot lent to a claim is not this worker's to use: busy counts it.
        while ((queue.isEmpty() || busy >= live.load()) && !stopped) {
            if (!onDemand && waiters > 0) room.signal();
            int rc = work.waitFor(mutex, onDemand ? idleTimeoutMs : -1);
            // An on-demand worker leaves after an idle period, unless work came in meanwhile
            // (the wake-up for it may have been given while this worker was timing out).
            if (onDemand && rc == RZConditionSignal::kTimedOut && queue.isEmpty() && !stopped) {
                idledOut = true;
                break;
            }
        }
        if (idledOut) {
            passStop = false;
            break;
        }
        if (stopped) break;
        RZThreadPoolHandler* item = queue.front();
        queue.pop_front();
        if (blockWhenFull) {
            bool droppedBelowMax = maxQueue >= 0 && queue.size() == maxQueue - 1;
            if ((!onDemand && waiters > 0) || droppedBelowMax) room.signal();
        }
        if (queue.isEmpty()) empty.signal();
        ++busy;
        maybeStartOnDemand();
        mutex.unlock();
        runItemOnWorker(this, item);
        mutex.lock();
    }
    workerIds.erase(rzCurrentThreadId());
    live.fetch_sub(1);
    mutex.unlock();
    // The next idle worker wakes and leaves too.
    if (passStop) work.signal();
    left.signal();
    release();
    return 0;
}

RZThreadPool::RZThreadPool(int32_t minThreads, int32_t maxThreads, int32_t maxQueue,
                           int32_t idleTimeoutMs, bool blockWhenFull, bool useFibers)
    : m_state(new State()) {
    State* s = m_state;
    s->addRef();
    (void)maxQueue;
    s->maxQueue = -1;
    s->idleTimeoutMs = idleTimeoutMs == 0 ? kDefaultIdleTimeoutMs : idleTimeoutMs;
    s->blockWhenFull = blockWhenFull;
    s->useFibers = useFibers;
    if (minThreads < 0) minThreads = 0;
    if (minThreads > 0 || maxThreads > 0) {
        if (maxThreads < 2) maxThreads = 1;
        if (maxThreads < minThreads) maxThreads = minThreads;
    } else {
        // A negative maximum would queue items that no worker may ever take: no threads at all.
        maxThreads = 0;
    }
    s->minThreads = minThreads;
    s->maxThreads = maxThreads;
    RZScopedLock guard(s->mutex);
    // A thread that cannot start means the machine has none to spare: run with those started.
    for (int32_t i = 0; i < minThreads; ++i) {
        if (!s->startWorker(false)) {
            rzThreadDebugTrace("RZThreadPool - a worker did not start; running with those that did");
            break;
        }
    }
}

RZThreadPool::~RZThreadPool() {
    bool wasShutDown;
    {
        RZScopedLock guard(m_state->mutex);
        wasShutDown = m_state->stopped || m_state->closing;
    }
    if (!wasShutDown && m_state->maxThreads != 0) {
        rzAssertFailed(kPoolSource, 86);
        shutdown(true, 30000);
    }
    m_state->release();
}

bool RZThreadPool::add(RZThreadPoolHandler* handler) {
    if (!handler) return false;
    State* s = m_state;
    if (s->maxThreads == 0) {
        runItem(handler);
        return true;
    }
    RZScopedLock guard(s->mutex);
    if (s->stopped || s->closing || (s->isFull() && !s->blockWhenFull)) return false;
    if (s->isFull() && s->workerIds.find(rzCurrentThreadId()) == s->workerIds.end()) {
        // Only outside callers wait for room: a worker waiting on its own pool could block it.
        while (s->isFull() && !s->stopped && !s->closing) {
            ++s->waiters;
            s->room.wait(s->mutex);
            --s->waiters;
        }
        if (s->stopped || s->closing) return false;
    }
    s->queue.push_back(handler);
    if (s->busy < s->live.load() || s->queue.size() == 1) s->work.signal();
    // A pool without a live worker (minimum 0, idled out, or its workers failed to start) gets
    // its first one here, so queued items never wait for nobody.
    if (s->live.load() == 0) s->startWorker(true);
    return true;
}

bool RZThreadPool::shutdown(bool drain, int timeoutMs) {
    (void)timeoutMs;
    State* s = m_state;
    if (s->maxThreads == 0) return s->live.load() == 0;
    std::vector<RZThreadPoolHandler*> unrun;
    {
        RZScopedLock guard(s->mutex);
        if (s->stopped || s->closing) return false;
        s->closing = true;
        if (drain) {
            while (!s->queue.isEmpty()) {
                if (s->live.load() == 0 && !s->startWorker(true)) break;
                s->empty.wait(s->mutex);
            }
        }
        s->stopped = true;
    }
    s->room.signal();
    s->work.signal();
    {
        RZScopedLock guard(s->mutex);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
        while (s->live.load() > 0) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
            if (remaining <= 0) break;
            s->left.waitFor(s->mutex, static_cast<int>(remaining));
        }
        while (!s->queue.isEmpty()) {
            unrun.push_back(s->queue.front());
            s->queue.pop_front();
        }
    }
    // Deleted outside the pool lock: an item's destructor may take locks that rank above it.
    for (RZThreadPoolHandler* item : unrun) delete item;
    return s->live.load() == 0;
}

int RZThreadPool::queueSize() {
    RZScopedLock guard(m_state->mutex);
    return m_state->queue.size();
}

int32_t RZThreadPool::getMaxQueue() { return m_state->maxQueue; }
bool RZThreadPool::getBlockWhenFull() { return m_state->blockWhenFull; }
int32_t RZThreadPool::getMaxThreads() { return m_state->maxThreads; }
bool RZThreadPool::getUseFibers() { return m_state->useFibers; }
int32_t RZThreadPool::getLiveThreads() { return m_state->live.load(); }

int32_t RZThreadPool::getBusyThreads() {
    RZScopedLock guard(m_state->mutex);
    return m_state->busy;
}

bool RZThreadPool::isStopped() {
    RZScopedLock guard(m_state->mutex);
    return m_state->stopped;
}

int32_t RZThreadPool::getWaiters() {
    RZScopedLock guard(m_state->mutex);
    return m_state->waiters;
}

RZThreadPool::State* RZThreadPool::claimIdle() {
    State* s = m_state;
    if (s->maxThreads == 0) return nullptr;
    RZScopedLock guard(s->mutex);
    if (s->stopped || s->closing || !s->queue.isEmpty() || s->busy >= s->live.load()) return nullptr;
    ++s->busy;
    // The claim's reference: the pool may go before the claim ends.
    s->addRef();
    return s;
}

void RZThreadPool::endClaim(State* s) {
    if (s == nullptr) return;
    {
        RZScopedLock guard(s->mutex);
        --s->busy;
        if (!s->queue.isEmpty() && !s->stopped) {
            // The workers may all have left while the slot was lent.
            if (s->live.load() == 0) s->startWorker(true);
            s->work.signal();
        }
    }
    s->release();
}

uint64_t RZThreadPool::threadKey() const { return reinterpret_cast<uintptr_t>(m_state); }
