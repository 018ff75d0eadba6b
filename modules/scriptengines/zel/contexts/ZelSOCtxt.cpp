#include "contexts/ZelSOCtxt.h"

#include <utility>

#include "RZProcess.h"
#include "RZJSHook.h"
#include "bindings/SharedObject.h"
#include "zelresults.h"

namespace ktl::js {

namespace {

RZBuffer copyBlock(const KtlByteBlock& block) { return ktl::script::resultdetail::copyBytes(block.data, block.length); }

}  // namespace

ZelSOCtxt::ZelSOCtxt(RZSharedObjJSHook* hook) : m_hook(hook) {
    if (!hook) rzAssertFailed("zelsoctxt", 47);
}

ZelSOCtxt::~ZelSOCtxt() = default;

template <class F>
void ZelSOCtxt::postJob(F&& job) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    // A suspended queue drops the job, and with it the copies and this reference, at once.
    queue->post(std::forward<F>(job));
}

void ZelSOCtxt::onSync(const KtlByteBlock& changes) {
    ktl::script::IntrusivePtr<ZelSOCtxt> self(this);
    postJob([self, b = copyBlock(changes)] { return self->handleSync(b); });
}

void ZelSOCtxt::onStatus(const KtlByteBlock& info) {
    ktl::script::IntrusivePtr<ZelSOCtxt> self(this);
    postJob([self, b = copyBlock(info)] { return self->handleStatus(b); });
}

void ZelSOCtxt::onSend(const char* handler, const KtlByteBlock& args) {
    ktl::script::IntrusivePtr<ZelSOCtxt> self(this);
    postJob([self, h = RZMBString(handler ? handler : ""), b = copyBlock(args)] { return self->handleSend(h, b); });
}

// The pin is held for the call and released on every path: a handler that closes the object
// detaches the hook meanwhile, and an exception from the hook passes through.
bool ZelSOCtxt::handleSync(const RZBuffer& changes) {
    RZSharedObjJSHook* hook = m_hook;
    if (!hook) return true;
    RZJSHookPin pin(hook);
    hook->onSync(changes);
    return true;
}

bool ZelSOCtxt::handleStatus(const RZBuffer& info) {
    RZSharedObjJSHook* hook = m_hook;
    if (!hook) return true;
    RZJSHookPin pin(hook);
    hook->onStatusMessage(info);
    return true;
}

bool ZelSOCtxt::handleSend(const RZMBString& handler, const RZBuffer& args) {
    RZSharedObjJSHook* hook = m_hook;
    if (!hook) return true;
    RZJSHookPin pin(hook);
    hook->onSend(handler, args);
    return true;
}

}  // namespace ktl::js
