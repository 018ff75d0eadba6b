#include "zelrequestq.h"

#include <exception>
#include <vector>

#include "RZException.h"
#include "RZProcess.h"
#include "requestqimpl.h"
#include "zellog.h"

namespace ktl::script {

namespace {

// The exception kinds reported to the post-processing hook.
constexpr int32_t kKindNone = 0;
constexpr int32_t kKindOutOfMemory = 1;
constexpr int32_t kKindOther = 2;

// Set while a drain runs on a slot lent by the pool (on the application's own thread).
thread_local bool t_onLentSlot = false;

}  // namespace

ZelRequestQ::ZelRequestQ(IRequestQueue* poolQueue, const SetContextThreadHook& setContextThread,
                         const PreProcessHook& preProcess, const PostProcessHook& postProcess)
    : m_pPoolQueue(poolQueue),
      m_bDrainScheduled(false),
      m_bStopped(false),
      m_bSuspended(false),
      m_setContextThread(setContextThread),
      m_preProcessCbk(preProcess),
      m_postProcessCbk(postProcess),
      m_bHooksDetached(false),
      m_nActiveDrains(0) {
    if (poolQueue == nullptr) rzAssertFailed("zelrequestq", 159);
}

ZelRequestQ::ZelRequestQ(const QueueSettings& settings, const SetContextThreadHook& setContextThread,
                         const PreProcessHook& preProcess, const PostProcessHook& postProcess)
    : m_bDrainScheduled(false),
      m_bStopped(false),
      m_bSuspended(false),
      m_setContextThread(setContextThread),
      m_preProcessCbk(preProcess),
      m_postProcessCbk(postProcess),
      m_bHooksDetached(false),
      m_nActiveDrains(0) {
    m_pPoolQueue = new RequestQImpl(settings);
    if (!m_pPoolQueue) rzAssertFailed("zelrequestq", 144);
}

ZelRequestQ::~ZelRequestQ() {
    stop();
    m_setContextThread = nullptr;
    m_preProcessCbk = nullptr;
    m_postProcessCbk = nullptr;
    m_turnRunner = nullptr;
    m_turnPoster = nullptr;
    m_pPoolQueue.reset();
}

bool ZelRequestQ::post(RequestJob job) {
    // Made before the lock: the script thread takes its next job under it.
    // Declared before the guard: a refused job is destroyed after the mutex is released.
    auto item = std::make_shared<ScriptJob>(std::move(job));
    RZScopedLock guard(m_mutex);
    // A dropped job is a refused post, whatever a drain task may still be doing.
    if (m_bSuspended) return false;
    m_jobs.push_back(std::move(item));
    if (!m_bDrainScheduled) m_bDrainScheduled = postDrainTask();
    return m_bDrainScheduled;
}

bool ZelRequestQ::postDrainTask() {
    if (!m_pPoolQueue) return false;
    IntrusivePtr<ZelRequestQ> self(this);
    if (m_turnPoster && !m_bHooksDetached) {
        if (auto* pool = dynamic_cast<RequestQImpl*>(m_pPoolQueue.get())) {
            const RequestJob lent = [self]() {
                t_onLentSlot = true;
                self->drain();
                t_onLentSlot = false;
                return true;
            };
            return pool->postOnIdleSlot(lent, m_turnPoster);
        }
    }
    return m_pPoolQueue->post([self]() { return self->drain(); });
}

void ZelRequestQ::stop() {
    {
        RZScopedLock guard(m_mutex);
        m_bStopped = true;
        m_bSuspended = true;
    }
    clear();
}

void ZelRequestQ::suspend() {
    RZScopedLock guard(m_mutex);
    m_bSuspended = true;
}

void ZelRequestQ::resume() {
    RZScopedLock guard(m_mutex);
    m_bSuspended = false;
    m_bStopped = false;
}

void ZelRequestQ::clear() {
    // The jobs are destroyed after the mutex is released: what they hold may post or lock.
    std::vector<std::shared_ptr<ScriptJob>> dropped;
    {
        RZScopedLock guard(m_mutex);
        dropped.reserve(static_cast<size_t>(m_jobs.size()));
        while (!m_jobs.isEmpty()) {
            dropped.push_back(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
    }
}

bool ZelRequestQ::isStopped() {
    RZScopedLock guard(m_mutex);
    return m_bStopped;
}

bool ZelRequestQ::isSuspended() {
    RZScopedLock guard(m_mutex);
    return m_bSuspended;
}

uint32_t ZelRequestQ::getBacklog() { return m_pPoolQueue ? m_pPoolQueue->getBacklog() : 0u; }

bool ZelRequestQ::isEmpty() {
    RZScopedLock guard(m_mutex);
    return m_jobs.isEmpty();
}

void ZelRequestQ::lock() { m_mutex.lock(); }

void ZelRequestQ::unlock() { m_mutex.unlock(); }

int32_t ZelRequestQ::jobCount() {
    RZScopedLock guard(m_mutex);
    return m_jobs.size();
}

uint32_t ZelRequestQ::remainingJobs() {
    RZScopedLock guard(m_mutex);
    return static_cast<uint32_t>(m_jobs.size());
}

void ZelRequestQ::setTurnRunner(const TurnRunner& runner) {
    RZScopedLock guard(m_mutex);
    m_turnRunner = runner;
}

void ZelRequestQ::setTurnPoster(const TurnPoster& poster) {
    RZScopedLock guard(m_mutex);
    m_turnPoster = poster;
}

void ZelRequestQ::detachHooks() {
    RZScopedLock guard(m_mutex);
    m_bHooksDetached = true;
    const std::thread::id self = std::this_thread::get_id();
    // From the drain task or its turn the wait would be on ourselves.
    while (m_nActiveDrains > 0 && self != m_drainThread && self != m_turnThread) m_drainDone.waitFor(m_mutex, 50);
}

void ZelRequestQ::releaseHooks(std::shared_ptr<void> token) {
    // Destroyed after the mutex is released: what the hooks hold may post or lock.
    DetachedHooks gone;
    RZScopedLock guard(m_mutex);
    m_bHooksDetached = true;
    m_releaseToken = std::move(token);
    if (m_nActiveDrains == 0) gone = takeHooks();
}

ZelRequestQ::DetachedHooks ZelRequestQ::takeHooks() {
    DetachedHooks gone;
    gone.token = std::move(m_releaseToken);
    gone.setContextThread = std::move(m_setContextThread);
    gone.preProcess = std::move(m_preProcessCbk);
    gone.postProcess = std::move(m_postProcessCbk);
    gone.turnRunner = std::move(m_turnRunner);
    gone.turnPoster = std::move(m_turnPoster);
    m_setContextThread = nullptr;
    m_preProcessCbk = nullptr;
    m_postProcessCbk = nullptr;
    m_turnRunner = nullptr;
    m_turnPoster = nullptr;
    return gone;
}

bool ZelRequestQ::drain() {
    TurnRunner runner;
    bool run = false;
    {
        RZScopedLock guard(m_mutex);
        if (!m_bHooksDetached) {
            run = true;
            ++m_nActiveDrains;
            m_drainThread = std::this_thread::get_id();
            runner = m_turnRunner;
        }
    }

    std::shared_ptr<ScriptJob> last;
    bool yielding = false;
    bool runnerFailed = false;
    if (run) {
        const Turn turn = [&]() { runTurn(last, yielding); };
        try {
            if (runner)
                runner(turn);
            else
                turn();
        } catch (const std::exception& e) {
            runnerFailed = true;
            zelLogError("ZelRequestQ::drain", e.what());
        } catch (...) {
            runnerFailed = true;
            zelLogError("ZelRequestQ::drain", "unknown exception");
        }
    }

    DetachedHooks gone;
    {
        RZScopedLock guard(m_mutex);
        if (run) {
            --m_nActiveDrains;
            m_drainThread = std::thread::id();
            m_drainDone.signal();
            // Released while this turn ran: its hooks go with it.
            if (m_bHooksDetached && m_nActiveDrains == 0) gone = takeHooks();
        }
        if (!run || runnerFailed || m_bHooksDetached) {
            // Nowhere to run: the next post schedules again.
            m_bDrainScheduled = false;
        } else if (!yielding && m_jobs.isEmpty()) {
            m_bDrainScheduled = false;
        } else if (m_bStopped) {
            m_bDrainScheduled = false;
        } else {
            // A job posted after the turn found the list empty is picked up here.
            m_bDrainScheduled = postDrainTask();
        }
    }
    last.reset();
    runner = nullptr;
    auto dropped = std::make_shared<DetachedHooks>(std::move(gone));
    // Released hooks hold the machine, whose thread this may be: they go on a pool thread, as
    // after a turn a pool worker ran, so the machine's last release never waits on itself and
    // the token (released runtimes' leftovers) goes only once nothing of theirs runs.
    if (t_onLentSlot && (dropped->token || dropped->turnRunner) && m_pPoolQueue &&
        m_pPoolQueue->post([dropped]() mutable {
            dropped.reset();
            return true;
        }))
        return true;
    // Destroyed, not assigned over: the token goes after the hooks.
    dropped.reset();
    return true;
}

void ZelRequestQ::runTurn(std::shared_ptr<ScriptJob>& last, bool& yielding) {
    {
        RZScopedLock guard(m_mutex);
        m_turnThread = std::this_thread::get_id();
    }
    const auto reportHookFailure = [](const char* what) { zelLogError("ZelRequestQ::drain", what); };

    try {
        if (m_setContextThread) m_setContextThread(true);
    } catch (const std::exception& e) {
        reportHookFailure(e.what());
    } catch (...) {
        reportHookFailure("setContextThread failed");
    }

    int count = 0;
    for (;;) {
        // What the job that ran last holds stays alive through its post-processing.
        last.reset();
        std::shared_ptr<ScriptJob> job;
        {
            RZScopedLock guard(m_mutex);
            if (m_bStopped || !m_bDrainScheduled || m_bHooksDetached) break;
            if (m_jobs.isEmpty()) break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        last = job;

        bool outcome = true;
        int32_t kind = kKindNone;
        try {
            if (m_preProcessCbk) m_preProcessCbk();
            outcome = job->job();
            if (m_postProcessCbk) m_postProcessCbk(remainingJobs(), outcome, kKindNone);
        } catch (const RZVMOutOfMemory&) {
            kind = kKindOutOfMemory;
        } catch (const RZThrowable&) {
            kind = kKindOther;
        } catch (const std::exception& e) {
            // Not the library's own: counted as a failure of the job, never the end of the process.
            kind = kKindOther;
            zelLogError("ZelRequestQ::drain", e.what());
        } catch (...) {
            kind = kKindOther;
            zelLogError("ZelRequestQ::drain", "unknown exception");
        }
        if (kind != kKindNone) {
            try {
                if (m_postProcessCbk) m_postProcessCbk(remainingJobs(), outcome, kind);
            } catch (const RZThrowable&) {
                reportHookFailure("postProcessCbk failed");
            } catch (const std::exception& e) {
                reportHookFailure(e.what());
            } catch (...) {
                reportHookFailure("postProcessCbk failed");
            }
        }

        if (++count < kTurnLength) continue;
        // A full turn: give the pool thread up unless producers wait for room in the pool.
        if (getBacklog() == 0) {
            yielding = true;
            break;
        }
        count = 0;
    }

    try {
        if (m_setContextThread) m_setContextThread(false);
    } catch (const std::exception& e) {
        reportHookFailure(e.what());
    } catch (...) {
        reportHookFailure("setContextThread failed");
    }
    // Released here, on the thread that ran it, once the context is detached.
    last.reset();
    {
        RZScopedLock guard(m_mutex);
        m_turnThread = std::thread::id();
    }
}

}  // namespace ktl::script
