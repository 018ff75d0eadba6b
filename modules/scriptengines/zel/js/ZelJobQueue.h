// The engine's promise job queue of one context. The engine only queues reactions here (then
// callbacks, the rest of an async function after await); the machine runs them at the end of
// each job, under the job's time-out, memory limit and exception firewall. Rejections that no
// handler took are kept until then, so the machine can report them.
#pragma once

#include <js/GCVector.h>
#include <js/Promise.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>

#include <cstddef>

namespace ktl::js {

class ZelJobQueue final : public JS::JobQueue {
public:
    // Installs itself as the context's job queue and rejection tracker.
    explicit ZelJobQueue(JSContext* cx);
    ~ZelJobQueue() override;

    JSObject* getIncumbentGlobal(JSContext* cx) override;
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                           JS::HandleObject allocationSite, JS::HandleObject incumbentGlobal) override;
    // The engine's own drain: runs every job, reporting nothing. The machine drains with next().
    void runJobs(JSContext* cx) override;
    bool empty() const override;

    // The next queued job in order (jobs queued meanwhile come after it); false when none is left.
    bool next(JS::MutableHandleObject job);
    // The oldest rejected promise that no handler took since it was rejected; false when none.
    bool nextUnhandled(JS::MutableHandleObject promise);
    // Drops every queued job and every kept rejection.
    void clear();
    size_t queued() const;
    // No job queued and no rejection kept: nothing for the machine to run or report.
    bool idle() const { return empty() && m_unhandled.empty(); }

private:
    ::js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;
    static void trackRejection(JSContext* cx, bool mutedErrors, JS::HandleObject promise,
                               JS::PromiseRejectionHandlingState state, void* data);

    using ObjectList = JS::GCVector<JSObject*, 0, ::js::SystemAllocPolicy>;
    JSContext* m_cx;
    JS::PersistentRooted<ObjectList> m_jobs;
    size_t m_head = 0;  // jobs before it have been taken
    JS::PersistentRooted<ObjectList> m_unhandled;
};

// The queue of a context made by newEngineContext; null for other contexts.
ZelJobQueue* jobQueue(JSContext* cx);

}  // namespace ktl::js
