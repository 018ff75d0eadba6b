/*
 * Keeps promise jobs in a first-in, first-out list and, beside it, the promises that were rejected
 * without a handler. The engine fills both through enqueuePromiseJob and trackRejection, and a
 * drain takes jobs out with next(), which moves a head index instead of shifting the list. The
 * constructor hooks the object into the context and the destructor unhooks it, so it must outlive
 * any script run between the two.
 */
#include "ZelJobQueue.h"

#include <jsapi.h>

#include "ZelEngine.h"

namespace ktl::js {

ZelJobQueue::ZelJobQueue(JSContext* cx) : m_cx(cx), m_jobs(cx), m_unhandled(cx) {
    JS::SetJobQueue(cx, this);
    JS::SetPromiseRejectionTrackerCallback(cx, trackRejection, this);
}

ZelJobQueue::~ZelJobQueue() {
    // The tracker was given a raw pointer to this object, so both registrations end before the
    // rooted lists are destroyed.
    JS::SetPromiseRejectionTrackerCallback(m_cx, nullptr, nullptr);
    JS::SetJobQueue(m_cx, nullptr);
}

JSObject* ZelJobQueue::getIncumbentGlobal(JSContext* cx) { return JS::CurrentGlobalOrNull(cx); }

bool ZelJobQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                                    JS::HandleObject) {
    if (!m_jobs.append(job)) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

void ZelJobQueue::runJobs(JSContext* cx) {
    JS::RootedObject job(cx);
    JS::RootedValue rval(cx);
    while (next(&job)) {
        // The job is called in its own realm, whatever realm the context was in when the drain
        // began.
        JSAutoRealm realm(cx, job);
        // A call can also fail with nothing pending, as an uncatchable stop does; either way the
        // loop goes on to the next job.
        if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval) &&
            JS_IsExceptionPending(cx))
            JS_ClearPendingException(cx);
    }
}

bool ZelJobQueue::empty() const { return m_head >= m_jobs.length(); }

// With five jobs appended and two taken, m_head is 2 and the result is 3.
size_t ZelJobQueue::queued() const { return m_jobs.length() - m_head; }

bool ZelJobQueue::next(JS::MutableHandleObject job) {
    if (m_head >= m_jobs.length()) {
        // All taken: the list starts again, so a long run of jobs keeps no dead entries.
        m_jobs.clear();
        m_head = 0;
        return false;
    }
    job.set(m_jobs[m_head]);
    // The slot lets go of the job, so from here only the caller's handle keeps it alive.
    m_jobs[m_head].set(nullptr);
    ++m_head;
    return true;
}

bool ZelJobQueue::nextUnhandled(JS::MutableHandleObject promise) {
    if (m_unhandled.empty()) return false;
    promise.set(m_unhandled[0]);
    m_unhandled.erase(m_unhandled.begin());
    return true;
}

void ZelJobQueue::clear() {
    m_jobs.clear();
    m_head = 0;
    m_unhandled.clear();
}

::js::UniquePtr<JS::JobQueue::SavedJobQueue> ZelJobQueue::saveJobQueue(JSContext* cx) {
    // Only the debugger saves queues, and no debugger runs here.
    JS_ReportOutOfMemory(cx);
    return nullptr;
}

void ZelJobQueue::trackRejection(JSContext*, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                                 void* data) {
    auto* self = static_cast<ZelJobQueue*>(data);
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        // Without room to keep it the rejection goes unreported; nothing else is lost.
        (void)self->m_unhandled.append(promise);
        return;
    }
    // A handler was attached after the rejection, so the promise is no longer to be reported. One
    // already handed out by nextUnhandled is not found, and nothing changes.
    for (size_t i = 0; i < self->m_unhandled.length(); ++i) {
        if (self->m_unhandled[i] == promise) {
            self->m_unhandled.erase(self->m_unhandled.begin() + i);
            return;
        }
    }
}

ZelJobQueue* jobQueue(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    return data ? data->jobs : nullptr;
}

}  // namespace ktl::js
