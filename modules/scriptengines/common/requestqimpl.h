// The request pool queue: runs script work for every application on a thread pool. Each
// application's serial queue posts one drain task at a time to it.
#pragma once

#include <cstdint>
#include <functional>

#include "RZConditionSignal.h"
#include "RZMutex.h"
#include "RZThreadPool.h"
#include "queuesettings.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

class RequestQImpl;

// The work item of one posted job.
class QueueRequest : public RZThreadPoolHandler {
public:
    QueueRequest(RequestJob job, RequestQImpl* queue);
    // Gives the pending count back, then drops the queue and the job.
    ~QueueRequest() override;
    // Runs the job unless the queue was stopped meanwhile; its result is not used.
    void run() override;

private:
    RequestJob m_job;
    IntrusivePtr<RequestQImpl> m_pQueue;
};

class RequestQImpl : public ImplBase<IRequestQueue> {
public:
    // Builds and owns a pool from the settings.
    explicit RequestQImpl(const QueueSettings& settings);
    // Runs on a pool of the caller's, which the queue never shuts down.
    explicit RequestQImpl(RZThreadPool* pool);
    ~RequestQImpl() override;

    bool post(RequestJob job) override;
    // Runs the job through `elsewhere` (which queues it on a thread of the caller's and answers
    // whether it did) on a slot lent by an idle worker, so no worker is woken for it; otherwise
    // as post. The job counts as a work item either way.
    using Elsewhere = std::function<bool(const RequestJob& job)>;
    bool postOnIdleSlot(const RequestJob& job, const Elsewhere& elsewhere);
    void stop() override;
    void suspend() override;
    void resume() override;
    // The same as stop.
    void clear() override;
    bool isStopped() override;
    bool isSuspended() override;
    uint32_t getBacklog() override;
    bool isEmpty() override;
    void lock() override;
    void unlock() override;

    // Waits until at most one work item is left.
    void waitUntilIdle();

    // Work items made and not yet destroyed (diagnosis and tests).
    int32_t getPending();
    RZThreadPool* getPool() { return m_pPool; }
    // The settings it built its own pool from; false on a pool of the caller's or once the pool
    // is gone.
    bool getSettings(QueueSettings& out);

private:
    friend class QueueRequest;
    void itemDone();
    void detachPool();

    RZThreadPool* m_pPool;
    QueueSettings m_settings;
    bool m_bOwnsPool;
    bool m_bStopped;
    bool m_bSuspended;
    RZThreadOnlyMutex m_mutex;
    int32_t m_nPending;
    RZConditionSignal m_idle;
};

}  // namespace ktl::script
