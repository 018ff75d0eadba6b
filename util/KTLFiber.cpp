#include "KTLFiber.h"

#include "RZException.h"
#include "RZProcess.h"
#include "RZThread.h"
#include "RZThreadSlots.h"

namespace {

const char kFiberSource[] = "..\\..\\..\\util\\KTLFiber";

std::atomic<int32_t> g_fiberCount{0};
std::atomic<RZThreadPool*> g_resumptionPool{nullptr};
std::atomic<const std::atomic<bool>*> g_resumptionRunning{nullptr};
std::atomic<KTLFiberPool*> g_processPool{nullptr};

// What the thread-to-fiber conversion leaves in the thread's slot: the thread's own context
// needs no record here (each switch saves it), so the slot only marks the thread as converted.
struct ThreadFiber {
    uint32_t threadId = 0;
};
thread_local ThreadFiber t_threadFiber;

void releaseFiberSlot(void* value) { static_cast<IWorker*>(value)->release(); }

IWorker* runningFiber() { return static_cast<IWorker*>(RZThreadSlots::get(RZThreadSlots::kFiberSlot)); }

int32_t resumeRoutine(void* argument) {
    auto* fiber = static_cast<KTLFiber*>(argument);
    fiber->run();
    fiber->release();
    return 0;
}

}  // namespace

bool rzConvertToFiber() {
    if (RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot)) return true;
    t_threadFiber.threadId = rzCurrentThreadId();
    return RZThreadSlots::set(RZThreadSlots::kThreadFiberSlot, &t_threadFiber, nullptr);
}

bool rzUndoFiberConversion() {
    // Only a conversion of ours: the slot is the thread's to use otherwise.
    if (RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot) != &t_threadFiber) return false;
    RZThreadSlots::set(RZThreadSlots::kThreadFiberSlot, nullptr, nullptr);
    t_threadFiber.threadId = 0;
    return true;
}

// ---- KTLFiber

KTLFiber::KTLFiber() { g_fiberCount.fetch_add(1); }

KTLFiber::~KTLFiber() { g_fiberCount.fetch_sub(1); }

int32_t KTLFiber::liveCount() { return g_fiberCount.load(); }

void KTLFiber::setResumptionPool(RZThreadPool* pool, const std::atomic<bool>* running) {
    g_resumptionRunning.store(running);
    g_resumptionPool.store(pool);
}

void KTLFiber::entry(void* argument) {
    auto* fiber = static_cast<KTLFiber*>(argument);
    // Nothing may unwind past the fiber's first frame.
    try {
        fiber->m_startRoutine(fiber);
    } catch (const RZThrowable&) {
        rzReportEscapedException("KTLFiber", true);
    } catch (...) {
        rzReportEscapedException("KTLFiber", false);
    }
}

bool KTLFiber::create(StartRoutine routine) {
    if (m_context.created()) return false;
    m_startRoutine = routine;
    return m_context.create(rzplatform::fiberStackSize(kStackReserveSize), &KTLFiber::entry, this);
}

// Run step: the calling thread becomes the one running this fiber. The fiber slot holds a
// reference while it runs; a fiber run from inside another fiber gets that one back afterwards.
void KTLFiber::enterOnThisThread() {
    rzConvertToFiber();
    IWorker* previous = runningFiber();
    m_previousFiber = previous;
    if (previous) previous->addRef();  // the slot's own reference goes with the replacement
    m_threadFiber = previous ? static_cast<void*>(previous)
                             : RZThreadSlots::get(RZThreadSlots::kThreadFiberSlot);
    m_currentThreadId.store(rzCurrentThreadId());
    addRef();
    if (!RZThreadSlots::set(RZThreadSlots::kFiberSlot, static_cast<IWorker*>(this), releaseFiberSlot)) release();
    m_state.store(kStateRunning);
}

void KTLFiber::leaveThisThread() {
    IWorker* previous = m_previousFiber;
    m_previousFiber = nullptr;
    // Keeps this fiber alive through the slot change: the slot may hold the last reference.
    addRef();
    if (previous) {
        if (!RZThreadSlots::set(RZThreadSlots::kFiberSlot, previous, releaseFiberSlot)) previous->release();
    } else {
        RZThreadSlots::set(RZThreadSlots::kFiberSlot, nullptr, nullptr);
    }
    m_lastThreadId.store(m_currentThreadId.load());
    m_currentThreadId.store(0);
    release();
}

void KTLFiber::run() {
    // Declared before the guard: the fiber must outlive the unlock at the end.
    KTLFiberPtr self(this);
    RZScopedLock guard(m_mutex);
    m_runCount.fetch_add(1);
    if (m_threadMode.load()) {
        m_resumed.store(true);
        m_signal.signal();
        return;
    }
    if (m_context.running()) return;  // run from the fiber itself
    enterOnThisThread();
    if (m_context.created() && !m_context.finished()) m_context.enter();
    leaveThisThread();
}

bool KTLFiber::suspend() {
    // A fiber may come back on another thread; locks of this thread must not be held across.
    if (rzHeldLockCount() != 0) rzAssertFailed(kFiberSource, 426);
    m_suspendCount.fetch_add(1);
    if (m_threadMode.load()) {
        m_state.store(kStateSuspendedThreadMode);
        while (!m_resumed.exchange(false)) m_signal.handle().wait(-1);
        m_state.store(kStateRunning);
        return true;
    }
    if (runningFiber() != static_cast<IWorker*>(this) || !m_context.running()) return false;
    return m_context.leave();
}

bool KTLFiber::resume() {
    if (m_threadMode.load()) {
        run();
        return true;
    }
    RZThreadPool* pool = g_resumptionPool.load();
    const std::atomic<bool>* running = g_resumptionRunning.load();
    if (pool && running && running->load()) {
        auto* item = new QueueFiber(this);
        if (pool->add(item)) return true;
        delete item;
    }
    return rzCreateThread(&resumeRoutine, this) != 0;
}

void KTLFiber::runOneJob(KTLFiber* fiber) {
    JobFunction job = fiber->m_job;
    void* argument = fiber->m_jobArgument;
    fiber->m_job = nullptr;
    fiber->m_jobArgument = nullptr;
    if (job) job(argument);
}

bool KTLFiber::start(KTLFiberPool* pool) {
    KTLFiberPtr self(this);
    RZScopedLock guard(m_mutex);
    if (m_context.created()) return false;
    m_pool = pool;
    enterOnThisThread();
    bool made = create(&KTLFiberPool::mainLoop);
    // The main loop suspends at once, so this comes back.
    if (made) m_context.enter();
    leaveThisThread();
    return made;
}

bool KTLFiber::runJob(JobFunction job, void* argument) {
    KTLFiberPtr self(this);
    RZScopedLock guard(m_mutex);
    if (!m_context.created() && !create(&KTLFiber::runOneJob)) return false;
    if (m_context.finished() || m_context.running()) return false;
    // A fiber of one job takes no second one (it may be parked inside the first).
    if (!m_pool && m_runCount.load() > 0) return false;
    m_job = job;
    m_jobArgument = argument;
    run();  // the mutex is recursive
    return true;
}

void KTLFiber::reset() {
    m_reuseCount.fetch_add(1);
    m_currentThreadId.store(0);
    m_lastThreadId.store(0);
    m_state.store(kStateReset);
    m_waitingOn.store(nullptr);
    m_threadMode.store(false);
    m_exitRequested.store(false);
    m_job = nullptr;
    m_jobArgument = nullptr;
}

void QueueFiber::run() {
    m_fiber->run();
    m_fiber->release();
}

// ---- KTLFiberPool

KTLFiberPool::KTLFiberPool(int32_t maxFibers) : m_maxFibers(maxFibers) {}

KTLFiberPool::~KTLFiberPool() {
    stop();
    RZScopedLock guard(m_mutex);
    while (!m_idleFibers.isEmpty()) {
        m_idleFibers.front()->requestExit();
        m_idleFibers.pop_front();
    }
    m_idle.store(0);
}

KTLFiberPool* KTLFiberPool::processPool() { return g_processPool.load(); }
void KTLFiberPool::setProcessPool(KTLFiberPool* pool) { g_processPool.store(pool); }

bool KTLFiberPool::isStopping() { return m_stopping.load(); }

KTLFiberPtr KTLFiberPool::getFiber() {
    RZScopedLock guard(m_mutex);
    if (m_stopping.load()) return KTLFiberPtr();
    KTLFiberPtr fiber;
    if (!m_idleFibers.isEmpty()) {
        fiber = m_idleFibers.front();
        m_idleFibers.pop_front();
        m_idle.fetch_sub(1);
    } else if (KTLFiber::liveCount() < m_maxFibers) {
        fiber = new KTLFiber();
        if (!fiber->start(this)) return KTLFiberPtr();
    } else {
        return KTLFiberPtr();
    }
    m_busy.fetch_add(1);
    return fiber;
}

void KTLFiberPool::returnFiber(KTLFiber* fiber) {
    RZScopedLock guard(m_mutex);
    fiber->reset();
    m_idleFibers.push_back(KTLFiberPtr(fiber));
    m_busy.fetch_sub(1);
    m_idle.fetch_add(1);
}

void KTLFiberPool::trim() {
    RZScopedLock guard(m_mutex);
    int32_t idle = m_idle.load();
    int32_t busy = m_busy.load();
    if (idle <= 10 || idle <= busy || idle <= 4 * busy) return;
    for (int32_t n = idle - 4 * busy; n > 0 && !m_idleFibers.isEmpty(); --n) {
        m_idleFibers.front()->requestExit();
        m_idleFibers.pop_front();
        m_idle.fetch_sub(1);
    }
}

void KTLFiberPool::stop() {
    {
        RZScopedLock guard(m_mutex);
        m_stopping.store(true);
    }
    // Busy fibers return themselves under the pool mutex, so it is not held while waiting.
    for (int waited = 0; m_busy.load() > 0 && waited < 10000; waited += 1000) rzSleep(1000.0);
}

// Runs on the fiber; nothing on this stack may own anything across a suspend, since a fiber
// dropped by trim or the pool's end is abandoned where it waits. After returning itself the
// fiber no longer touches the pool, which may be gone once it has all its fibers back.
void KTLFiberPool::mainLoop(KTLFiber* fiber) {
    for (;;) {
        fiber->suspend();
        if (fiber->isExitRequested()) break;
        KTLFiberPool* pool = fiber->m_pool;
        KTLFiber::JobFunction job = fiber->m_job;
        void* argument = fiber->m_jobArgument;
        fiber->m_job = nullptr;
        fiber->m_jobArgument = nullptr;
        if (job) job(argument);
        bool stopping = pool->isStopping();
        pool->returnFiber(fiber);
        if (stopping) break;
    }
    fiber->requestExit();
    fiber->suspend();
}

// ---- hooks

KTLFiberPtr rzGetFiberForJob() {
    if (KTLFiberPool* pool = KTLFiberPool::processPool()) return pool->getFiber();
    return KTLFiberPtr(new KTLFiber());
}

bool rzRunOnFiber(void (*job)(void*), void* argument) {
    KTLFiberPtr fiber = rzGetFiberForJob();
    if (!fiber) return false;
    return fiber->runJob(job, argument);
}

bool rzIsParkableFiber(IWorker* worker) {
    auto* fiber = dynamic_cast<KTLFiber*>(worker);
    return fiber && !fiber->isThreadMode();
}

void rzUndoFiberConversionHook() { rzUndoFiberConversion(); }
