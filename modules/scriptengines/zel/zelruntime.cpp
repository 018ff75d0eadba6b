// The runtime of one application instance: builds the virtual machine (which compiles the
// application's scripts on its own script thread), the serial request queue whose turns run on
// that thread, and the controller; hands them to the core by interface name.
#include "zelruntime.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "JScriptVMImpl.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZProcess.h"
#include "contexts/ZelAppCtxt.h"
#include "contexts/ZelSvcsCtxt.h"
#include "zelcontroller.h"
#include "zellog.h"
#include "zelrequestq.h"

namespace ktl::script {

namespace {

// The machines of released runtimes still going (their turn was in progress at the release).
struct Leftovers {
    std::mutex mutex;
    std::condition_variable gone;
    int count = 0;
};

Leftovers& leftovers() {
    static Leftovers* all = new Leftovers;
    return *all;
}

// Held by the queue until the hooks, and with them the machine, are let go.
std::shared_ptr<void> leftoverToken() {
    Leftovers& all = leftovers();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        ++all.count;
    }
    return std::shared_ptr<void>(nullptr, [](void*) {
        Leftovers& all = leftovers();
        std::lock_guard<std::mutex> lock(all.mutex);
        --all.count;
        all.gone.notify_all();
    });
}

}  // namespace

bool ZelRuntime::waitReleased(int timeoutMs) {
    Leftovers& all = leftovers();
    std::unique_lock<std::mutex> lock(all.mutex);
    return all.gone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return all.count == 0; });
}

struct ZelRuntime::RuntimePvt {
    IntrusivePtr<IKtlApplication> application;
    IntrusivePtr<IAdaptorPvt> adaptor;
    IntrusivePtr<IJScriptVM> vm;
    IntrusivePtr<ZelController> controller;
    IntrusivePtr<ZelAppCtxt> appCtxt;
    IntrusivePtr<ZelSvcsCtxt> svcsCtxt;
    IntrusivePtr<ZelRequestQ> requestQueue;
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
    // Before the stop: a shutdown queued again after it would never be drained.
    if (pvt->appCtxt) pvt->appCtxt->runtimeReleased();
    if (pvt->requestQueue) {
        pvt->requestQueue->stop();
        // A handler still running (stuck in a loop, with no time-out) is stopped as the time-out
        // stops one, and release does not wait for it: the hooks hold the machine, and the drain
        // task lets them go when its turn ends. A drain task still queued finds them detached.
        if (pvt->vm) pvt->vm->stopRunningScript();
        pvt->requestQueue->releaseHooks(leftoverToken());
    }
    pvt->requestQueue.reset();
    pvt->svcsCtxt.reset();
    pvt->appCtxt.reset();
    pvt->controller.reset();
    pvt->vm.reset();
    pvt->adaptor.reset();
    pvt->application.reset();
    delete pvt;
}

int32_t ZelRuntime::initialize() {
    RuntimePvt* pvt = m_pPvt;
    if (pvt == nullptr) {
        rzAssertFailed("zelruntime", 98);
        return 4;
    }
    if (!pvt->adaptor || !pvt->application) return 4;

    JScriptVMImpl* vm = nullptr;
    try {
        vm = new JScriptVMImpl(pvt->application.get());
        pvt->vm = vm;
    } catch (const RZScriptLoadError& e) {
        KtlAppNames names{nullptr, nullptr, nullptr, false};
        pvt->application->getNames(&names);
        DiagnosticLogger::getLogger()->print(u"%s (%s) : Compilation error - %S. Exiting", names.appName ? names.appName : "",
                                             names.secondName ? names.secondName : "", e.getMessage().c_str());
        return 2;
    } catch (const RZException& e) {
        if (DiagnosticLogger::getLevel() == 4)
            DiagnosticLogger::getLogger()->print(u"ZelRuntime::initialize() : Internalerror - %S. Exiting",
                                                 e.getMessage().c_str());
        return 4;
    } catch (...) {
        zelDebugTrace(u"ZelRuntime::initialize() : Internal error. Exiting");
        return 4;
    }
    if (!vm) {
        rzAssertFailed("zelruntime", 104);
        return 1;
    }
    if (!vm->hasMainScript()) return 1;

    IRequestQueue* pool = pvt->adaptor->getRequestQueue();
    // The hooks hold the machine: a turn still in progress at release keeps it until it ends.
    IntrusivePtr<JScriptVMImpl> held(vm);
    IntrusivePtr<ZelRequestQ> queue(new ZelRequestQ(
        pool, [held](bool attach) { held->setContextThread(attach); }, [held]() { held->preProcessCbk(); },
        [held](uint32_t remaining, bool outcome, int32_t kind) { held->postProcessCbk(remaining, outcome, kind); }));
    queue->setTurnRunner([held](const ZelRequestQ::Turn& turn) { held->runTurn(turn); });
    pvt->requestQueue = queue;

    IntrusivePtr<ZelController> controller(new ZelController());
    pvt->controller = controller;
    controller->init(IntrusivePtr<IRequestQueue>(queue.get()), vm);

    IntrusivePtr<ZelAppCtxt> appCtxt(new ZelAppCtxt());
    pvt->appCtxt = appCtxt;
    appCtxt->init(IntrusivePtr<IRequestQueue>(queue.get()), vm);
    controller->setOnStartStopped([appCtxt] { appCtxt->repostShutdown(); });

    IntrusivePtr<ZelSvcsCtxt> svcsCtxt(new ZelSvcsCtxt());
    pvt->svcsCtxt = svcsCtxt;
    svcsCtxt->init(IntrusivePtr<IRequestQueue>(queue.get()), vm);
    return 0;
}

bool ZelRuntime::getContext(const char* name, void** out) {
    if (name == nullptr || m_pPvt == nullptr) return false;
    if (std::strcmp(name, "IScriptController") == 0)
        return m_pPvt->controller && m_pPvt->controller->getInterface(name, out);
    if (std::strcmp(name, "IScriptAppCtxt") == 0) return m_pPvt->appCtxt && m_pPvt->appCtxt->getInterface(name, out);
    if (std::strcmp(name, "IScriptSvcsCtxt") == 0)
        return m_pPvt->svcsCtxt && m_pPvt->svcsCtxt->getInterface(name, out);
    if (std::strcmp(name, "IResultQueue") == 0 && m_pPvt->adaptor) {
        IResultQueue* queue = m_pPvt->adaptor->getResultQueue();
        return queue != nullptr && queue->getInterface(name, out);
    }
    return false;
}

IJScriptVM* ZelRuntime::getVM() const { return m_pPvt ? m_pPvt->vm.get() : nullptr; }

}  // namespace ktl::script
