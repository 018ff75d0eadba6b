/*
 * Carries connection events from the reporting thread to the script object's hook. The notify
 * methods copy their arguments into a lambda, and post queues it together with a reference to this
 * context. When the job runs it looks up the hook again, and does nothing if detachHook has
 * cleared it in between.
 */
#include "contexts/ZelNCCtxt.h"

#include "RZProcess.h"
#include "bindings/NetConnection.h"

namespace ktl::js {

RZBuffer copyByteBlock(const KtlByteBlock& block) {
    // A block with null data counts as empty whatever its length says: null with length 12 gives a
    // zero-length buffer and nothing is read.
    const uint32_t length = block.data ? block.length : 0;
    RZBuffer buffer(length);
    if (length != 0) buffer.append(block.data, length);
    return buffer;
}

ZelNCCtxt::ZelNCCtxt(RZNetConnectionJSHook* hook) : m_hook(hook) {
    if (!hook) rzAssertFailed("zelncctxt", 46);
}

template <class Body>
void ZelNCCtxt::post(Body body) {
    ktl::script::IRequestQueue* queue = getQueue();
    // Without a queue the event is dropped silently; the caller gets no sign of it.
    if (!queue) return;
    // The counted reference keeps this context, and so m_hook, readable until the job is gone,
    // even if the other owners release it first.
    ktl::script::IntrusivePtr<ZelNCCtxt> self(this);
    // A refused post drops the event with its copies and this reference.
    queue->post([self, body = std::move(body)]() mutable {
        RZNetConnectionJSHook* hook = self->m_hook;
        if (!hook) return true;
        // The pin keeps the object (and so the hook) alive through the handler, on every path.
        RZJSHookPin pin(hook);
        body(hook);
        return true;
    });
}

void ZelNCCtxt::notifyConnectResult(IKtlClient* connection, const KtlByteBlock& info) {
    // The connection travels as a counted reference, so it stays alive until the hook has received
    // it; the info bytes are copied because the block holds only a pointer to them.
    post([c = ktl::script::IntrusivePtr<IKtlClient>(connection), b = copyByteBlock(info)](RZNetConnectionJSHook* h) {
        h->onConnectResult(c, b);
    });
}

void ZelNCCtxt::notifyClose() {
    post([](RZNetConnectionJSHook* h) { h->onClose(); });
}

void ZelNCCtxt::notifyCall(const char* method, int32_t callId, const KtlByteBlock& args) {
    post([m = copyCoreText(method), callId, b = copyByteBlock(args)](RZNetConnectionJSHook* h) {
        h->onRemoteCall(m, callId, b);
    });
}

void ZelNCCtxt::notifyCallWithResponse(const char* method, const char* responseUri, const KtlByteBlock& args) {
    post([m = copyCoreText(method), u = copyCoreText(responseUri), b = copyByteBlock(args)](RZNetConnectionJSHook* h) {
        h->onRemoteRequest(m, u, b);
    });
}

void ZelNCCtxt::notifyHeader(const char* name, bool mustUnderstand, const KtlByteBlock& value) {
    post([n = copyCoreText(name), mustUnderstand, b = copyByteBlock(value)](RZNetConnectionJSHook* h) {
        h->onHeader(n, mustUnderstand, b);
    });
}

void ZelNCCtxt::notifyStatus(const KtlByteBlock& info) {
    post([b = copyByteBlock(info)](RZNetConnectionJSHook* h) { h->onStatusMessage(b); });
}

void ZelNCCtxt::notifyStatusInfo(const KtlStatusInfo& info) {
    post([l = copyCoreText(info.level), c = copyCoreText(info.code), d = copyCoreText(info.description),
          t = copyCoreText(info.details)](RZNetConnectionJSHook* h) { h->onStatusInfo(l, c, d, t); });
}

}  // namespace ktl::js
