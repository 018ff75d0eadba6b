/*
 * Turns each posted result into a work item holding the result's IQueueHandler and gives it to a
 * pool that the queue builds and owns; a pool thread then calls handle() on it. An exception from
 * a completion is logged and does not leave the worker.
 */
#include "resultqimpl.h"

#include <exception>

#include "RZProcess.h"
#include "ownedpool.h"
#include "zellog.h"

namespace ktl::script {

QueueResult::QueueResult(IQueueHandler* handler, RZThreadPool* pool) : m_pHandler(handler), m_pPool(pool) {
    if (handler == nullptr) rzAssertFailed("common/resultqimpl", 48);
}

QueueResult::~QueueResult() { m_pHandler.reset(); }

void QueueResult::run() {
    markPoolWorker(m_pPool);
    if (!m_pHandler) return;
    try {
        m_pHandler->handle();
    } catch (const std::exception& e) {
        zelLogError("result completion", e.what());
    } catch (...) {
        zelLogError("result completion", "unknown exception");
    }
}

ResultQImpl::ResultQImpl(const QueueSettings& settings)
    : m_pPool(new RZThreadPool(settings.minThreads, settings.maxThreads, settings.maxQueue, settings.idleTimeoutMs,
                               settings.blockWhenFull, settings.useFibers)),
      m_settings(settings) {}

ResultQImpl::~ResultQImpl() {
    RZThreadPool* pool = m_pPool;
    m_pPool = nullptr;
    if (pool == nullptr) return;
    // The last reference may be dropped by a completion running on this very pool. run() has
    // marked that thread, so the pool goes to reapPool instead of being shut down from inside
    // itself.
    if (isPoolWorker(pool)) {
        reapPool(pool);
    } else {
        // Deleted also when a worker is still busy: the workers keep the pool's shared state alive.
        pool->shutdown(false, 30000);
        delete pool;
    }
}

bool ResultQImpl::getSettings(QueueSettings& out) const {
    if (m_pPool == nullptr) return false;
    out = m_settings;
    return true;
}

bool ResultQImpl::post(IBase* result) {
    if (result == nullptr || m_pPool == nullptr) return false;
    void* out = nullptr;
    if (!result->getInterface(InfID<IQueueHandler>::name().c_str(), &out) || out == nullptr) return false;
    QueueResult* item = new QueueResult(static_cast<IQueueHandler*>(out), m_pPool);
    if (m_pPool->add(item)) return true;
    // A refused item still belongs to this method; deleting it drops the handler reference.
    delete item;
    return false;
}

}  // namespace ktl::script
