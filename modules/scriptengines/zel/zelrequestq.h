// The serial request queue of one application: keeps the application's jobs in arrival order
// and lets at most one drain task of its own exist in the shared request pool, so the
// application's script runs on one thread at a time while applications run in parallel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "RZConditionSignal.h"
#include "RZList.h"
#include "RZMutex.h"
#include "queuesettings.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

struct ScriptJob {
    explicit ScriptJob(RequestJob j) : job(std::move(j)) {}
    RequestJob job;
};

class ZelRequestQ : public ImplBase<IRequestQueue> {
public:
    using SetContextThreadHook = std::function<void(bool attach)>;
    using PreProcessHook = std::function<void()>;
    // (jobs still queued, the job's outcome, exception kind: 0 none, 1 out of memory, 2 other).
    using PostProcessHook = std::function<void(uint32_t remaining, bool outcome, int32_t kind)>;
    using Turn = std::function<void()>;
    // Runs one turn (attach, jobs, detach) where the application's script may run and returns
    // when it is over. Empty: the turn runs inline on the drain task's pool thread.
    using TurnRunner = std::function<void(const Turn& turn)>;

    // Jobs of one turn before the drain task gives its pool thread up.
    static constexpr int kTurnLength = 101;

    ZelRequestQ(IRequestQueue* poolQueue, const SetContextThreadHook& setContextThread,
                const PreProcessHook& preProcess, const PostProcessHook& postProcess);
    // Builds a pool queue of its own from the settings.
    ZelRequestQ(const QueueSettings& settings, const SetContextThreadHook& setContextThread,
                const PreProcessHook& preProcess, const PostProcessHook& postProcess);
    ~ZelRequestQ() override;

    // Suspended (or stopped): the job is dropped and the answer is false. Otherwise the job is
    // appended and the answer is whether a drain task is scheduled.
    bool post(RequestJob job) override;
    // Sets stopped and suspended and drops the queued jobs; a running drain ends after its job.
    void stop() override;
    void suspend() override;
    // Clears suspended and stopped.
    void resume() override;
    void clear() override;
    bool isStopped() override;
    bool isSuspended() override;
    uint32_t getBacklog() override;
    bool isEmpty() override;
    void lock() override;
    void unlock() override;

    // The drain task, run on a request-pool thread; returns true.
    virtual bool drain();

    // Where turns run; set before the first post (the runtime hands turns to the application's
    // script thread).
    void setTurnRunner(const TurnRunner& runner);
    // Queues a task, without waiting, where the turn runner runs turns; false when it cannot.
    using TurnPoster = std::function<bool(const RequestJob& task)>;
    // With a poster and an idle pool worker, the drain task is sent straight there on the
    // worker's lent slot: one thread is woken per scheduled drain, not two.
    void setTurnPoster(const TurnPoster& poster);

    // After this returns, no drain task calls the hooks, the turn runner or a job again; a turn
    // in progress on another thread is waited for. The owner calls it (after stop) before it
    // destroys what the hooks and the runner reach. From inside a turn it only marks the queue.
    void detachHooks();
    // As detachHooks, without waiting: no drain task starts a turn again; the hooks and the
    // runner (and what they hold) are let go now, or by the drain task whose turn is still in
    // progress once it ends. For owners whose hooks hold what they reach. The token is let go
    // after them.
    void releaseHooks(std::shared_ptr<void> token = nullptr);

    // Jobs queued (diagnosis and tests).
    int32_t jobCount();

private:
    struct DetachedHooks {
        std::shared_ptr<void> token;  // first: it goes last
        SetContextThreadHook setContextThread;
        PreProcessHook preProcess;
        PostProcessHook postProcess;
        TurnRunner turnRunner;
        TurnPoster turnPoster;
    };
    // Under the mutex, with no turn in progress.
    DetachedHooks takeHooks();
    void runTurn(std::shared_ptr<ScriptJob>& last, bool& yielding);
    bool postDrainTask();
    uint32_t remainingJobs();

    IntrusivePtr<IRequestQueue> m_pPoolQueue;
    bool m_bDrainScheduled;
    bool m_bStopped;
    bool m_bSuspended;
    RZList<std::shared_ptr<ScriptJob>> m_jobs;
    RZThreadOnlyMutex m_mutex;
    SetContextThreadHook m_setContextThread;
    PreProcessHook m_preProcessCbk;
    PostProcessHook m_postProcessCbk;
    TurnRunner m_turnRunner;
    TurnPoster m_turnPoster;

    // Detaching: no drain task may start a turn once set; active drains are waited for.
    bool m_bHooksDetached;
    std::shared_ptr<void> m_releaseToken;
    int32_t m_nActiveDrains;
    std::thread::id m_drainThread;
    std::thread::id m_turnThread;
    RZConditionSignal m_drainDone;
};

}  // namespace ktl::script
