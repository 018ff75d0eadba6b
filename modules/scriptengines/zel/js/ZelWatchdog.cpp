#include "ZelWatchdog.h"

#include <js/Interrupt.h>
#include <jsapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ktl::js {

namespace {

// The deadline of the running outermost call: 0 while none is armed, kExpired once the watchdog
// found it past. One word for both, so the script thread arms and disarms without a lock: the
// watchdog expires a deadline only while it is still the one it looked at.
constexpr int64_t kExpired = -1;

struct Entry {
    std::atomic<int64_t> deadlineMs{0};
    std::atomic<bool> inScript{false};   // an outermost call runs
    std::atomic<bool> memoryDue{false};  // the account is looked at by the next interrupt
    std::atomic<bool> stopRun{false};    // the runtime goes: every call on the context ends now
    // Script thread only: the callback stopped a script for the time-out (an expiry that came
    // as the call was returning stopped nothing and is no time-out).
    bool stopped = false;
};

// One context per thread, so the callback finds its entry without a lookup.
thread_local Entry* t_entry = nullptr;

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The engine also interrupts for its own reasons: stop only for an expired time-out, a machine
// being torn down, or a C++ exception that a callback recorded and that must end the script.
bool interruptCallback(JSContext* cx);

struct ZelWatchdog::Impl {
    std::mutex mutex;
    std::condition_variable cond;
    std::map<JSContext*, Entry*> entries;
    bool running = false;

    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cond.wait_for(lock, std::chrono::milliseconds(kPeriodMs));
            int64_t now = monotonicMs();
            for (auto& [cx, entry] : entries) {
                // While script runs, its memory account is looked at once a period.
                if (entry->inScript.load(std::memory_order_acquire)) {
                    entry->memoryDue.store(true, std::memory_order_release);
                    JS_RequestInterruptCallback(cx);
                }
                int64_t deadline = entry->deadlineMs.load(std::memory_order_acquire);
                // Asked again every period while the call still runs: the callback keeps the
                // request alive itself, this only guards against a request the engine let go.
                // A call that ended (or a later one armed) meanwhile changed the word: the
                // exchange fails and nothing is expired.
                const bool expired =
                    deadline == kExpired ||
                    (deadline > 0 && now > deadline &&  // whole ms: ">" keeps the full limit
                     entry->deadlineMs.compare_exchange_strong(deadline, kExpired, std::memory_order_acq_rel));
                // Under the lock: detach() cannot let the context go while we ask.
                if (expired) JS_RequestInterruptCallback(cx);
            }
        }
    }
};

ZelWatchdog::ZelWatchdog() : m_impl(new Impl) {}

ZelWatchdog& ZelWatchdog::instance() {
    // Never destroyed: the watchdog thread runs until the process ends.
    static ZelWatchdog* dog = new ZelWatchdog();
    return *dog;
}

void ZelWatchdog::attach(JSContext* cx) {
    auto* entry = new Entry;
    t_entry = entry;
    JS_AddInterruptCallback(cx, interruptCallback);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->entries[cx] = entry;
    if (!m_impl->running) {
        m_impl->running = true;
        std::thread([impl = m_impl] { impl->loop(); }).detach();
    }
}

void ZelWatchdog::detach(JSContext* cx) {
    Entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto it = m_impl->entries.find(cx);
        if (it == m_impl->entries.end()) return;
        entry = it->second;
        m_impl->entries.erase(it);
    }
    if (t_entry == entry) t_entry = nullptr;
    delete entry;
}

void ZelWatchdog::arm(JSContext* cx, int64_t limitMs) {
    Entry* entry = t_entry;
    if (!entry) return;
    entry->stopped = false;
    entry->inScript.store(true, std::memory_order_release);
    entry->deadlineMs.store(limitMs > 0 ? monotonicMs() + limitMs : 0, std::memory_order_release);
}

bool ZelWatchdog::disarm(JSContext* cx) {
    Entry* entry = t_entry;
    if (!entry) return false;
    // No lock: an expiry the watchdog is about to make finds the word changed, and an interrupt
    // it already asked for finds no expired deadline in the next call. Only the callback, on this
    // thread, tells whether the call was stopped.
    entry->deadlineMs.store(0, std::memory_order_release);
    entry->inScript.store(false, std::memory_order_release);
    const bool stopped = entry->stopped;
    entry->stopped = false;
    return stopped;
}

bool ZelWatchdog::stopRunning(JSContext* cx) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->entries.find(cx);
    if (it == m_impl->entries.end()) return false;
    // Kept set: a job taken just before the stop, and not yet armed, ends at its first check.
    it->second->stopRun.store(true, std::memory_order_release);
    JS_RequestInterruptCallback(cx);
    return it->second->inScript.load(std::memory_order_acquire);
}

}  // namespace ktl::js

#include "IJScriptVM.h"
#include "RZException.h"
#include "RZTime.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"

namespace ktl::js {

bool interruptCallback(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    const bool expired = t_entry && t_entry->deadlineMs.load(std::memory_order_acquire) == kExpired;
    if (expired) t_entry->stopped = true;
    if (t_entry && t_entry->memoryDue.exchange(false, std::memory_order_acq_rel)) requestMemoryCheck(cx);
    // Over the memory account: the job ends as out of memory, as at the collected heap's cap.
    if (!hasRecordedException(cx) && memoryOverLimit(cx))
        recordException(cx, std::make_exception_ptr(RZVMOutOfMemory(RZString(u"Javascript : Out of memory"))));
    const bool stopAsked = t_entry && t_entry->stopRun.load(std::memory_order_acquire);
    const bool stop = expired || stopAsked || (data && data->watchdog && data->watchdog->abort) || hasRecordedException(cx);
    if (!stop) return true;
    // Asked again at once: when the stop lands in a nested run (a native that runs script), the
    // frames around it stop at their next check too. Once the outermost call has ended, the
    // leftover request finds nothing to stop.
    JS_RequestInterruptCallback(cx);
    return false;
}

ZelScriptEntry::ZelScriptEntry(JSContext* cx) : m_cx(cx) {
    ZelContextData* data = contextData(cx);
    WatchdogState* state = data ? data->watchdog : nullptr;
    if (!state || state->start != 0) return;
    m_outermost = true;
    state->start = RZTime::tickMs();
    if (state->start == 0) state->start = 1;
    state->count = 0;
    int64_t limitMs = state->vm ? static_cast<int64_t>(state->vm->getMaxTimeOut()) * 1000 : 0;
    ZelWatchdog::instance().arm(cx, limitMs);
}

ZelScriptEntry::~ZelScriptEntry() { end(); }

void ZelScriptEntry::end() {
    if (m_ended) return;
    m_ended = true;
    if (!m_outermost) return;
    m_timedOut = ZelWatchdog::instance().disarm(m_cx);
    ZelContextData* data = contextData(m_cx);
    if (data && data->watchdog) {
        data->watchdog->start = 0;
        data->watchdog->count = 0;
    }
}

}  // namespace ktl::js
