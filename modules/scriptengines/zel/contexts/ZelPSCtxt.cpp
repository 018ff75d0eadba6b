#include "contexts/ZelPSCtxt.h"

#include "RZProcess.h"
#include "bindings/ProxyStream.h"
#include "contexts/ZelNCCtxt.h"

namespace ktl::js {

ZelPSCtxt::ZelPSCtxt(ProxyStreamJSHook* hook) : m_hook(hook) {
    if (!hook) rzAssertFailed("zelpsctxt", 47);
}

void ZelPSCtxt::onStatus(const KtlStatusInfo& info) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelPSCtxt> self(this);
    // Level and details do not reach the script.
    queue->post([self, c = copyCoreText(info.code), d = copyCoreText(info.description)] {
        ProxyStreamJSHook* hook = self->m_hook;
        if (!hook) return true;
        // A collection during the handler must not take the hook away under it.
        RZJSHookPin pin(hook);
        hook->onStatusInfo(c.c_str(), d.c_str());
        return true;
    });
}

}  // namespace ktl::js
