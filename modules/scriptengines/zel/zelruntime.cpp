// Until the virtual machine is built, a runtime cannot be initialised: initialize reports an
// internal error, so createRuntime hands nothing to the core.
#include "zelruntime.h"

#include <cstring>

#include "RZProcess.h"
#include "zellog.h"

namespace ktl::script {

struct ZelRuntime::RuntimePvt {
    IntrusivePtr<IKtlApplication> application;
    IntrusivePtr<IAdaptorPvt> adaptor;
};

ZelRuntime::ZelRuntime(IKtlApplication* application, IAdaptorPvt* adaptor) : m_pPvt(new RuntimePvt) {
    if (application == nullptr) rzAssertFailed("zelruntime", 75);
    if (adaptor == nullptr) rzAssertFailed("zelruntime", 77);
    m_pPvt->application = application;
    m_pPvt->adaptor = adaptor;
}

ZelRuntime::~ZelRuntime() {
    RuntimePvt* pvt = m_pPvt;
    m_pPvt = nullptr;
    if (pvt == nullptr) return;
    pvt->adaptor.reset();
    pvt->application.reset();
    delete pvt;
}

int32_t ZelRuntime::initialize() {
    if (m_pPvt == nullptr) {
        rzAssertFailed("zelruntime", 98);
        return 4;
    }
    zelDebugTrace(u"ZelRuntime::initialize() : Internal error. Exiting");
    return 4;
}

bool ZelRuntime::getContext(const char* name, void** out) {
    if (name == nullptr || m_pPvt == nullptr) return false;
    if (std::strcmp(name, "IResultQueue") == 0 && m_pPvt->adaptor) {
        IResultQueue* queue = m_pPvt->adaptor->getResultQueue();
        return queue != nullptr && queue->getInterface(name, out);
    }
    return false;
}

}  // namespace ktl::script
