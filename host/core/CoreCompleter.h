// The stand-in core's answering side: fills a result, sets its status and posts it to the
// library's result queue, exactly once per result, on a worker thread of its own (or inline on
// the caller's thread, for tests that want the completion to happen inside the core call).
//
// The data handed to setData lives in scratch storage that is overwritten and freed as soon as
// setData has returned, as a real core reuses its buffers: a result that kept a pointer instead
// of a copy shows it at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

// Storage for the data of one fill; overwritten (0xDD) and released after the fill.
class Scratch {
public:
    ~Scratch();
    // A NUL-terminated copy of the text.
    const char* text(const std::string& value);
    // size bytes holding a copy of data.
    const uint8_t* bytes(const void* data, size_t size);
    // Overwrites everything handed out so far.
    void scrub();

private:
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_blocks;
};

class CoreCompleter {
public:
    enum class Mode { Worker, Inline };
    // Calls setData on the result it was given (the caller captures the typed pointer).
    using Fill = std::function<void(Scratch& scratch)>;

    explicit CoreCompleter(Mode mode = Mode::Worker);
    // Finishes the queued completions first.
    ~CoreCompleter();
    CoreCompleter(const CoreCompleter&) = delete;
    CoreCompleter& operator=(const CoreCompleter&) = delete;

    // The queue every result goes to (the one a runtime hands out as "IResultQueue"). Results
    // completed before it is known are posted when it is set.
    void setResultQueue(ktl::script::IResultQueue* queue);
    Mode mode() const { return m_mode; }

    // Fills (when fill is set), sets the status and posts the result. False for a null result,
    // and for a result already pending here: a result is completed once.
    bool complete(ktl::script::IResultBase* result, int32_t status, Fill fill = nullptr);

    // A scenario's refusal: the next call of that name (its core line's first word, such as
    // "appctxt.getStats") completes with the status instead of succeeding.
    void refuseNext(const std::string& call, int32_t status);
    // The status for a call of that name: a waiting refusal's (taken), else 0.
    int32_t statusFor(const std::string& call);

    // Waits (bounded) until every queued completion has been posted.
    bool waitIdle(int timeoutMs);

    // Results refused because they were already pending, and posts the queue refused.
    int refusedDuplicates() const;
    int refusedPosts() const;
    int completedCount() const;

private:
    struct Item {
        ktl::script::IntrusivePtr<ktl::script::IResultBase> result;
        int32_t status;
        Fill fill;
    };

    void run();
    void finish(Item& item);

    const Mode m_mode;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_items;
    std::set<ktl::script::IResultBase*> m_pending;
    std::map<std::string, std::deque<int32_t>> m_refusals;
    std::vector<ktl::script::IntrusivePtr<ktl::script::IResultBase>> m_deferred;
    ktl::script::IntrusivePtr<ktl::script::IResultQueue> m_pQueue;
    bool m_bStopping = false;
    bool m_bBusy = false;
    int m_nRefusedDuplicates = 0;
    int m_nRefusedPosts = 0;
    int m_nCompleted = 0;
    std::thread m_thread;
};

}  // namespace zelcore
