/*
 * Turns service reports into queued jobs. onInit has to find the services hook first; until then
 * the notify methods queue nothing. Each notify method captures the hook pointer and its own
 * copies of the arguments, because the job runs after the caller has returned.
 */
#include "contexts/ZelSvcsCtxt.h"

#include "RZProcess.h"
#include "bindings/Services.h"
#include "contexts/ZelCtxtCopy.h"

namespace ktl::script {

using ctxtcopy::copyBytes;
using ctxtcopy::copyText;

void ZelSvcsCtxt::onInit() {
    IJScriptVM* vm = getVM();
    m_pServicesHook = vm != nullptr ? vm->getServicesHook() : nullptr;
    if (m_pServicesHook == nullptr) {
        rzAssertFailed("zelsvcsctxt", 57);
        return;
    }
    m_pServicesHook->setRequestQueue(getQueue());
}

void ZelSvcsCtxt::post(RequestJob job) {
    // Without a hook there is nobody to call: the event is dropped.
    IRequestQueue* queue = getQueue();
    // A notify method may capture a null hook, but this test keeps such a job off the queue.
    if (queue != nullptr && m_pServicesHook != nullptr) queue->post(std::move(job));
}

void ZelSvcsCtxt::notifyServiceStatus(const char* description, int32_t status) {
    RZServicesJSHook* hook = m_pServicesHook;
    post([hook, status, d = copyText(description)] { return hook->onServiceStatus(status, d); });
}

void ZelSvcsCtxt::notifyConnect(IKtlClient* client, const KtlByteBlock& args, int32_t kind) {
    RZServicesJSHook* hook = m_pServicesHook;
    // The intrusive pointer holds a reference to the client until the job is destroyed.
    post([hook, c = IntrusivePtr<IKtlClient>(client), b = copyBytes(args), kind] { return hook->onConnect(c, b, kind); });
}

void ZelSvcsCtxt::notifyDisconnect(IKtlClient* client, int32_t kind) {
    RZServicesJSHook* hook = m_pServicesHook;
    post([hook, c = IntrusivePtr<IKtlClient>(client), kind] { return hook->onDisconnect(c, kind); });
}

}  // namespace ktl::script
