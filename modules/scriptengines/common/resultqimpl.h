// The result queue: the core posts every result it has filled; a thread of the result pool runs
// the result's completion, which wakes the script thread waiting on it.
#pragma once

#include "RZThreadPool.h"
#include "queuesettings.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

// The work item of one posted result.
class QueueResult : public RZThreadPoolHandler {
public:
    QueueResult(IQueueHandler* handler, RZThreadPool* pool);
    // Drops the reference to the handler, which may delete the result.
    ~QueueResult() override;
    void run() override;

private:
    IntrusivePtr<IQueueHandler> m_pHandler;
    RZThreadPool* m_pPool;
};

class ResultQImpl : public ImplBase<IResultQueue> {
public:
    explicit ResultQImpl(const QueueSettings& settings);
    // Shuts the pool down without draining: results still queued are not completed.
    ~ResultQImpl() override;

    // False for a null result, one that does not answer "IQueueHandler", or a pool that refuses.
    bool post(IBase* result) override;

    RZThreadPool* getPool() { return m_pPool; }
    // The settings it built its pool from; false once the pool is gone.
    bool getSettings(QueueSettings& out) const;

private:
    RZThreadPool* m_pPool;
    QueueSettings m_settings;
};

}  // namespace ktl::script
