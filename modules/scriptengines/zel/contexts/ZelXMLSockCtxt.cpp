#include "contexts/ZelXMLSockCtxt.h"

#include "RZProcess.h"
#include "bindings/XMLSocket.h"
#include "contexts/ZelNCCtxt.h"

namespace ktl::js {

ZelXMLSockCtxt::ZelXMLSockCtxt(RZXMLSocketJSHook* hook) : m_hook(hook) {
    if (!hook) rzAssertFailed("zelxmlsockctxt", 44);
}

template <class Body>
void ZelXMLSockCtxt::post(Body body) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelXMLSockCtxt> self(this);
    // A refused post drops the event with its copies and this reference.
    queue->post([self, body = std::move(body)]() mutable {
        RZXMLSocketJSHook* hook = self->m_hook;
        if (!hook) return true;
        // The pin keeps the object (and so the hook) alive through the handler, on every path.
        RZJSHookPin pin(hook);
        body(hook);
        return true;
    });
}

void ZelXMLSockCtxt::onConnect(bool success) {
    post([success](RZXMLSocketJSHook* h) { h->onConnect(success); });
}

void ZelXMLSockCtxt::onClose(int32_t value) {
    post([value](RZXMLSocketJSHook* h) { h->onClose(value); });
}

void ZelXMLSockCtxt::onData(const KtlByteBlock& bytes) {
    post([b = copyByteBlock(bytes)](RZXMLSocketJSHook* h) mutable { h->onData(b); });
}

}  // namespace ktl::js
