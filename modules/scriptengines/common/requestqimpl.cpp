#include "requestqimpl.h"

#include <exception>
#include <memory>

#include "RZProcess.h"
#include "ownedpool.h"
#include "zellog.h"

namespace ktl::script {

namespace {

// A job handles what the library throws itself; anything else that reaches here must not end the
// thread running it (and with it the process).
void runCaught(const RequestJob& job) {
    try {
        if (job) job();
    } catch (const std::exception& e) {
        zelLogError("request job", e.what());
    } catch (...) {
        zelLogError("request job", "unknown exception");
    }
}

}  // namespace

QueueRequest::QueueRequest(RequestJob job, RequestQImpl* queue) : m_job(std::move(job)), m_pQueue(queue) {}

QueueRequest::~QueueRequest() {
    if (m_pQueue) m_pQueue->itemDone();
    m_pQueue.reset();
    m_job = nullptr;
}

void QueueRequest::run() {
    if (!m_pQueue) return;
    markPoolWorker(m_pQueue->getPool());
    if (m_pQueue->isStopped()) return;
    runCaught(m_job);
}

RequestQImpl::RequestQImpl(const QueueSettings& settings)
    : m_pPool(new RZThreadPool(settings.minThreads, settings.maxThreads, settings.maxQueue, settings.idleTimeoutMs,
                               settings.blockWhenFull, settings.useFibers)),
      m_settings(settings),
      m_bOwnsPool(true),
      m_bStopped(false),
      m_bSuspended(false),
      m_nPending(0) {}

RequestQImpl::RequestQImpl(RZThreadPool* pool)
    : m_pPool(pool), m_settings{}, m_bOwnsPool(false), m_bStopped(false), m_bSuspended(false), m_nPending(0) {
    if (pool == nullptr) rzAssertFailed("common/requestqimpl", 88);
}

RequestQImpl::~RequestQImpl() {
    stop();
    // A pool kept by stop (a worker was still busy) can still be deleted: its workers keep the
    // pool's shared state alive without the pool object.
    if (m_bOwnsPool && m_pPool != nullptr) {
        RZThreadPool* pool = m_pPool;
        m_pPool = nullptr;
        delete pool;
    }
}

bool RequestQImpl::post(RequestJob job) {
    RZScopedLock guard(m_mutex);
    if (m_pPool == nullptr || m_bStopped || m_bSuspended) return false;
    ++m_nPending;
    QueueRequest* item = new QueueRequest(std::move(job), this);
    if (m_pPool->add(item)) return true;
    // Refused (the pool is stopping): the item is ours to destroy, which takes the count back.
    delete item;
    return false;
}

bool RequestQImpl::postOnIdleSlot(const RequestJob& job, const Elsewhere& elsewhere) {
    RZThreadPool::State* claim = nullptr;
    {
        RZScopedLock guard(m_mutex);
        if (m_pPool == nullptr || m_bStopped || m_bSuspended) return false;
        if (elsewhere) claim = m_pPool->claimIdle();
        if (claim != nullptr) ++m_nPending;
    }
    if (claim == nullptr) return post(job);
    IntrusivePtr<RequestQImpl> self(this);
    // Given back when the job has run, or when it is dropped unrun: a lost slot would shrink the
    // pool for good.
    std::shared_ptr<RZThreadPool::State> slot(claim, [self](RZThreadPool::State* c) {
        RZThreadPool::endClaim(c);
        self->itemDone();
    });
    const auto lent = [self, job, slot]() mutable {
        // The same guard as a worker's: stopped meanwhile, the job is dropped.
        if (!self->isStopped()) runCaught(job);
        slot.reset();
        return true;
    };
    if (elsewhere(RequestJob(std::move(lent)))) return true;
    slot.reset();
    return post(job);
}

void RequestQImpl::stop() {
    RZThreadPool* pool = nullptr;
    {
        RZScopedLock guard(m_mutex);
        if (m_bStopped) return;
        // Set first: from here on post refuses and queued items are dropped unrun, and the pool is
        // shut down without this mutex held (its workers take it as their items are destroyed).
        m_bStopped = true;
        m_bSuspended = true;
        if (m_bOwnsPool) pool = m_pPool;
    }
    if (pool == nullptr) return;
    if (isPoolWorker(pool)) {
        // The last reference went on one of the pool's own workers.
        detachPool();
        reapPool(pool);
    } else if (pool->shutdown(false, 30000)) {
        detachPool();
        delete pool;
    }
    // Otherwise a worker is still busy: the pool is kept; stopped keeps everything away from it.
}

void RequestQImpl::detachPool() {
    RZScopedLock guard(m_mutex);
    m_pPool = nullptr;
}

void RequestQImpl::suspend() {
    RZScopedLock guard(m_mutex);
    m_bSuspended = true;
}

void RequestQImpl::resume() {
    RZScopedLock guard(m_mutex);
    m_bSuspended = false;
}

void RequestQImpl::clear() { stop(); }

bool RequestQImpl::isStopped() {
    RZScopedLock guard(m_mutex);
    return m_bStopped;
}

bool RequestQImpl::isSuspended() {
    RZScopedLock guard(m_mutex);
    return m_bSuspended;
}

bool RequestQImpl::getSettings(QueueSettings& out) {
    RZScopedLock guard(m_mutex);
    if (!m_bOwnsPool || m_pPool == nullptr) return false;
    out = m_settings;
    return true;
}

uint32_t RequestQImpl::getBacklog() {
    RZScopedLock guard(m_mutex);
    if (m_bOwnsPool) return m_pPool ? static_cast<uint32_t>(m_pPool->getWaiters()) : 0u;
    return m_nPending > 0 ? static_cast<uint32_t>(m_nPending) : 0u;
}

bool RequestQImpl::isEmpty() {
    RZScopedLock guard(m_mutex);
    return m_pPool == nullptr || m_pPool->queueSize() == 0;
}

void RequestQImpl::lock() { m_mutex.lock(); }

void RequestQImpl::unlock() { m_mutex.unlock(); }

void RequestQImpl::waitUntilIdle() {
    RZScopedLock guard(m_mutex);
    while (m_nPending > 1) m_idle.waitFor(m_mutex, 100);
}

int32_t RequestQImpl::getPending() {
    RZScopedLock guard(m_mutex);
    return m_nPending;
}

void RequestQImpl::itemDone() {
    RZScopedLock guard(m_mutex);
    --m_nPending;
    if (m_nPending <= 1) m_idle.signal();
}

}  // namespace ktl::script
