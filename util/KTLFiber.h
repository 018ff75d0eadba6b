// Fibers: workers with stacks of their own that a waiting RZFiberMutex parks, freeing their
// thread, and that are resumed later, possibly on another thread. A fiber comes from the
// process-wide fiber pool when there is one, else it is made for the job; a parked fiber is
// resumed through the process-wide resumption pool when one runs, else on a new thread.
// Neither process-wide pool exists unless someone installs it.
#pragma once

#include "RZConditionSignal.h"
#include "RZList.h"
#include "RZMutex.h"
#include "RZThreadPool.h"
#include "RZThreadWorker.h"
#include "platform/RZFiberContext.h"

#include <atomic>
#include <cstdint>

// Makes the calling thread able to run fibers (once; a second call changes nothing). True when
// the thread is or became one.
bool rzConvertToFiber();
// Undoes the conversion; false when the thread was not converted.
bool rzUndoFiberConversion();

class KTLFiberPool;

// Always held through KTLFiberPtr: running and parking take references of their own.
class KTLFiber : public IWorker {
public:
    using JobFunction = void (*)(void* argument);
    using StartRoutine = void (*)(KTLFiber* fiber);

    enum State { kStateReset = 0, kStateRunning = 1, kStateWaiting = 3, kStateSuspendedThreadMode = 4 };

    static constexpr std::size_t kStackCommitSize = 4096;
    static constexpr std::size_t kStackReserveSize = 0x40000;

    KTLFiber();
    ~KTLFiber() override;

    int getType() override { return kFiber; }
    // Called on the fiber itself: switches back to the thread (or fiber) that ran it. False when
    // the caller is not this fiber.
    bool suspend() override;
    // Has the fiber run again: through the resumption pool when one runs, else on a new thread
    // that runs it and then releases one reference of it (the one a parking mutex took). False
    // when no thread could be had.
    bool resume() override;
    // Switches to the fiber on the calling thread and returns when it suspends or ends.
    void run() override;
    void setState(int state) override { m_state.store(state); }
    void setWaitingOn(IMutex* mutex) override { m_waitingOn.store(mutex); }

    // Creates the fiber with the pool's main loop and lets it run up to its first suspend. False
    // when the fiber has been created already or no stack could be had.
    bool start(KTLFiberPool* pool);
    // Sets the job and runs the fiber. A fiber that was never started is first made a fiber of
    // this one job. False, with the job not run, when no fiber can be had.
    bool runJob(JobFunction job, void* argument);
    // For reuse: reuse count + 1; ids, state, waitingOn, thread mode, exit request and job cleared.
    void reset();
    void requestExit() { m_exitRequested.store(true); }

    // Thread mode: the fiber stands for a thread and parks on its signal. Nothing in the library
    // turns it on.
    void setThreadMode(bool on) { m_threadMode.store(on); }
    bool isThreadMode() const { return m_threadMode.load(); }

    bool isStarted() const { return m_context.created(); }
    bool isFinished() const { return m_context.finished(); }
    bool isExitRequested() const { return m_exitRequested.load(); }
    int32_t getState() const { return m_state.load(); }
    IMutex* getWaitingOn() const { return m_waitingOn.load(); }
    uint32_t getCurrentThreadId() const { return m_currentThreadId.load(); }
    uint32_t getLastThreadId() const { return m_lastThreadId.load(); }
    int32_t getReuseCount() const { return m_reuseCount.load(); }
    int32_t getSuspendCount() const { return m_suspendCount.load(); }
    int32_t getRunCount() const { return m_runCount.load(); }

    // KTLFiber objects in existence.
    static int32_t liveCount();

    // The process-wide resumption pool and its running flag (null: none).
    static void setResumptionPool(RZThreadPool* pool, const std::atomic<bool>* running);

private:
    static void entry(void* argument);
    static void runOneJob(KTLFiber* fiber);
    bool create(StartRoutine routine);
    void enterOnThisThread();
    void leaveThisThread();

    friend class KTLFiberPool;

    RZThreadOnlyMutex m_mutex{false};  // held by the thread running the fiber
    RZConditionSignal m_signal;        // thread mode only
    std::atomic<bool> m_resumed{false};
    rzplatform::FiberContext m_context;
    void* m_threadFiber = nullptr;     // where the last run came from (diagnosis)
    IWorker* m_previousFiber = nullptr;  // the fiber slot's value before the current run
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_threadMode{false};
    std::atomic<uint32_t> m_currentThreadId{0};
    std::atomic<uint32_t> m_lastThreadId{0};
    std::atomic<IMutex*> m_waitingOn{nullptr};
    StartRoutine m_startRoutine = nullptr;
    JobFunction m_job = nullptr;
    void* m_jobArgument = nullptr;
    KTLFiberPool* m_pool = nullptr;
    std::atomic<int32_t> m_reuseCount{0};
    std::atomic<int32_t> m_state{kStateReset};
    std::atomic<int32_t> m_suspendCount{0};
    std::atomic<int32_t> m_runCount{0};
};

class KTLFiberPtr : public RZPtr<KTLFiber, RZObject> {
public:
    using RZPtr<KTLFiber, RZObject>::RZPtr;
    KTLFiberPtr() = default;
    KTLFiberPtr(const KTLFiberPtr&) = default;
    KTLFiberPtr& operator=(const KTLFiberPtr& o) { assign(o.get()); return *this; }
    KTLFiberPtr& operator=(KTLFiber* p) { assign(p); return *this; }
    ~KTLFiberPtr() override = default;
};

// A resumption posted to a thread pool: runs the fiber, then releases one reference of it.
class QueueFiber : public RZThreadPoolHandler {
public:
    explicit QueueFiber(KTLFiber* fiber) : m_fiber(fiber) {}
    void run() override;

private:
    KTLFiber* m_fiber;
};

// Started fibers kept for reuse. Each runs a loop that takes one job per run and then returns
// itself to the pool. The pool must outlive the fibers it handed out.
class KTLFiberPool {
public:
    // maxFibers bounds the KTLFiber objects in existence (process-wide) when new ones are made.
    explicit KTLFiberPool(int32_t maxFibers);
    // Stops the pool; idle fibers are abandoned where they wait.
    ~KTLFiberPool();
    KTLFiberPool(const KTLFiberPool&) = delete;
    KTLFiberPool& operator=(const KTLFiberPool&) = delete;

    // An idle fiber, else a new started one while the process has fewer than maxFibers; empty
    // when stopping or at the limit. The fiber counts as busy.
    KTLFiberPtr getFiber();
    // Resets the fiber and keeps it as idle.
    void returnFiber(KTLFiber* fiber);
    // With more than 10 idle fibers, more idle than busy and more than 4 times as many: drops
    // idle fibers from the front until 4 times the busy count are left.
    void trim();
    // Refuses further fibers and waits (up to 10 s, in steps of 1 s) for busy fibers to return.
    void stop();

    bool isStopping();
    int32_t idleCount() const { return m_idle.load(); }
    int32_t busyCount() const { return m_busy.load(); }
    int32_t maxFibers() const { return m_maxFibers; }

    // The process-wide fiber pool (null: none).
    static KTLFiberPool* processPool();
    static void setProcessPool(KTLFiberPool* pool);

private:
    friend class KTLFiber;
    static void mainLoop(KTLFiber* fiber);

    RZThreadOnlyMutex m_mutex;
    std::atomic<bool> m_stopping{false};  // read by the fibers' loops without the mutex
    RZList<KTLFiberPtr> m_idleFibers;
    std::atomic<int32_t> m_idle{0};
    std::atomic<int32_t> m_busy{0};
    int32_t m_maxFibers;
};

// A fiber for a job: from the process-wide fiber pool when there is one, else a new fiber.
KTLFiberPtr rzGetFiberForJob();

// The fiber layer's hooks into threads, locks and the thread pool (installed by default).
bool rzRunOnFiber(void (*job)(void*), void* argument);
bool rzIsParkableFiber(IWorker* worker);
void rzUndoFiberConversionHook();
