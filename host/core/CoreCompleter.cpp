/*
 * Fills results, stamps their status and posts them to the result queue, on a worker thread or on
 * the caller's own. complete() registers a result as pending and queues an item that run() hands
 * to finish(), or in Inline mode calls finish() itself. One mutex guards the items, the pending
 * set, the refusals and the counters; it is released around fills, setStatus and posts, so those
 * may call back in here. Results finished while no queue is set wait in m_deferred.
 */
#include "CoreCompleter.h"

#include <chrono>
#include <cstring>

namespace zelcore {

Scratch::~Scratch() { scrub(); }

// Each block sits behind its own pointer, so texts handed out earlier stay valid while m_blocks
// grows.
const char* Scratch::text(const std::string& value) {
    auto block = std::make_unique<std::vector<uint8_t>>(value.begin(), value.end());
    block->push_back(0);
    const char* p = reinterpret_cast<const char*>(block->data());
    m_blocks.push_back(std::move(block));
    return p;
}

const uint8_t* Scratch::bytes(const void* data, size_t size) {
    // The extra zero byte gives even an empty request a real address; memcpy is skipped then,
    // because data may be null.
    auto block = std::make_unique<std::vector<uint8_t>>(size + 1, 0);
    if (size > 0) std::memcpy(block->data(), data, size);
    const uint8_t* p = block->data();
    m_blocks.push_back(std::move(block));
    return p;
}

void Scratch::scrub() {
    for (auto& block : m_blocks) std::memset(block->data(), 0xDD, block->size());
}

CoreCompleter::CoreCompleter(Mode mode) : m_mode(mode) {
    if (m_mode == Mode::Worker) m_thread = std::thread([this] { run(); });
}

// run() leaves its loop only with an empty queue, so setting the flag and joining lets the queued
// items finish.
CoreCompleter::~CoreCompleter() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CoreCompleter::setResultQueue(ktl::script::IResultQueue* queue) {
    std::vector<ktl::script::IntrusivePtr<ktl::script::IResultBase>> deferred;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pQueue = queue;
        if (queue != nullptr) deferred.swap(m_deferred);
    }
    // Results filled before the core knew the queue go now, in order.
    for (auto& result : deferred) {
        const bool posted = queue->post(result.get());
        std::lock_guard<std::mutex> guard(m_mutex);
        if (posted)
            ++m_nCompleted;
        else
            ++m_nRefusedPosts;
    }
}

bool CoreCompleter::complete(ktl::script::IResultBase* result, int32_t status, Fill fill) {
    if (result == nullptr) return false;
    Item item{result, status, std::move(fill)};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A pointer already in the set is refused. finish() takes it out again, so the set covers
        // the time from here to the hand-over.
        if (!m_pending.insert(result).second) {
            ++m_nRefusedDuplicates;
            return false;
        }
        if (m_mode == Mode::Worker) {
            m_items.push_back(std::move(item));
            m_wake.notify_one();
            return true;
        }
    }
    // Reached in Inline mode, with the lock already released because finish() locks the same
    // mutex.
    finish(item);
    return true;
}

void CoreCompleter::finish(Item& item) {
    {
        Scratch scratch;
        try {
            if (item.fill) item.fill(scratch);
        } catch (...) {
            // A fill that fails still completes the result: the waiter must not hang.
        }
        scratch.scrub();
    }
    item.result->setStatus(item.status);
    ktl::script::IntrusivePtr<ktl::script::IResultQueue> queue;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        queue = m_pQueue;
        // No longer pending once it is handed over: the library may destroy it from now on.
        m_pending.erase(item.result.get());
        // No queue known yet (the runtime that hands it out is still being made): kept until
        // setResultQueue, since a waiter blocks until its result is posted.
        if (!queue) {
            m_deferred.push_back(item.result);
            return;
        }
    }
    const bool posted = queue && queue->post(item.result.get());
    std::lock_guard<std::mutex> guard(m_mutex);
    if (posted)
        ++m_nCompleted;
    else
        ++m_nRefusedPosts;
}

void CoreCompleter::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStopping || !m_items.empty(); });
        if (m_items.empty()) {
            if (m_bStopping) break;
            continue;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        // Marks an item that has left the queue but is not finished, so waitIdle() does not report
        // idle while it is being posted.
        m_bBusy = true;
        lock.unlock();
        finish(item);
        item.result.reset();
        lock.lock();
        m_bBusy = false;
        if (m_items.empty()) m_idle.notify_all();
    }
}

bool CoreCompleter::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Answers false on timeout. In Inline mode nothing is queued, so the answer is true at once.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_items.empty() && !m_bBusy; });
}

void CoreCompleter::refuseNext(const std::string& call, int32_t status) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refusals[call].push_back(status);
}

int32_t CoreCompleter::statusFor(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_refusals.find(call);
    if (it == m_refusals.end()) return 0;
    // A name stays in the map only while it has statuses left, so front() has one. After
    // refuseNext() with 5 and then 7, three calls get 5, 7 and 0.
    const int32_t status = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) m_refusals.erase(it);
    return status;
}

int CoreCompleter::refusedDuplicates() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nRefusedDuplicates;
}

int CoreCompleter::refusedPosts() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nRefusedPosts;
}

int CoreCompleter::completedCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nCompleted;
}

}  // namespace zelcore
