/*
 * Turns reports about an ingest stream into jobs on the script queue and runs them against the
 * object's hook. A notify method wraps its hook call in a lambda, and post adds a counted
 * reference and queues it. The job reads the hook from a heap cell only when it runs, so
 * detachHook also silences events already queued.
 */
#include "contexts/ZelMulticastStreamIngestCtxt.h"

#include <new>

#include "RZJSHook.h"
#include "RZProcess.h"
#include "bindings/MulticastStreamIngest.h"

namespace ktl::js {

ZelMulticastStreamIngestCtxt::ZelMulticastStreamIngestCtxt(jsMulticastStreamIngestHook* hook)
    : m_cell(new (std::nothrow) jsMulticastStreamIngestHook*(hook)) {
    if (!m_cell) rzAssertFailed("zelmulticaststreamingestctxt", 60);
}

// Queued jobs hold a reference to this context, so the cell is freed only after the last of them
// has run or been dropped.
ZelMulticastStreamIngestCtxt::~ZelMulticastStreamIngestCtxt() { delete m_cell; }

void ZelMulticastStreamIngestCtxt::detachHook() {
    if (m_cell) *m_cell = nullptr;
}

template <class Body>
void ZelMulticastStreamIngestCtxt::post(Body body) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelMulticastStreamIngestCtxt> self(this);
    // A refused post drops the event with its block and this reference.
    queue->post([self, body = std::move(body)]() mutable {
        jsMulticastStreamIngestHook* hook = self->hook();
        if (!hook) return true;
        RZJSHookPin pin(hook);
        body(hook);
        return true;
    });
}

void ZelMulticastStreamIngestCtxt::notifyGap(const RZMemoryPtr& info) {
    post([info](jsMulticastStreamIngestHook* h) { h->onGapNotify(info); });
}

void ZelMulticastStreamIngestCtxt::notifyReset() {
    post([](jsMulticastStreamIngestHook* h) { h->onReset(); });
}

void ZelMulticastStreamIngestCtxt::notifyPublish() {
    post([](jsMulticastStreamIngestHook* h) { h->onPublishNotify(); });
}

void ZelMulticastStreamIngestCtxt::notifyUnpublish() {
    post([](jsMulticastStreamIngestHook* h) { h->onUnpublishNotify(); });
}

}  // namespace ktl::js
