// The ProxyStream class and its hook.
#include "bindings/ProxyStream.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <strings.h>

#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "RZDiagnosticLogger.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/NetConnection.h"
#include "contexts/ZelPSCtxt.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

// The reasons handed to the core with a stop. stopRelay() also compares its reason with kCollected
// to decide that the script gets no status.
constexpr const char* kStopInvoked = "ProxyStream.Stop.Invoked";
constexpr const char* kCollected = "ProxyStream.Garbage.Collected";

void debugTrace(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(text);
}

// The slot is empty between the object's creation in construct() and init(), and a collection can
// fall into that gap, hence the null test.
void traceProxyStream(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        auto* hook = static_cast<ProxyStreamJSHook*>(ktl::js::getObjectPrivate(obj));
        if (hook) hook->traceObject(trc);
    });
}

// The slot is cleared before the hook is given up, so nothing reaches the hook through the dying
// object. Deletion is deferred because the destructor calls into the core, which has no place
// inside a running collection.
void finalizeProxyStream(JS::GCContext*, JSObject* obj) {
    auto* hook = static_cast<ProxyStreamJSHook*>(ktl::js::getObjectPrivate(obj));
    if (!hook) return;
    ktl::js::setObjectPrivate(obj, nullptr);
    hook->forgetRoot();
    ktl::js::deferHookDeletion(hook);
}

const JSClassOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeProxyStream, nullptr, nullptr,
                         traceProxyStream};
// The reserved slot carries the hook pointer. Foreground finalizing keeps finalizeProxyStream on
// the script thread, the one thread that may touch the hook.
const JSClass kProxyStreamClass = {"ProxyStream", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kOps};

ProxyStreamJSHook* hookOf(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<ProxyStreamJSHook*>(ktl::js::getClassPrivate(cx, self, &kProxyStreamClass));
}

bool construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guardNative(cx, [&] {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        if (!args.isConstructing() || args.length() < 1) {
            JS_ReportErrorASCII(cx, "ProxyStream must be made with new and a NetConnection");
            return false;
        }
        if (!args[0].isObject()) {
            debugTrace(u"Invalid args to ProxyStream ctor\n");
            JS_ReportErrorASCII(cx, "ProxyStream needs a NetConnection");
            return false;
        }
        JS::RootedObject nc(cx, &args[0].toObject());
        RZNetConnectionJSHook* ncHook = ktl::js::netConnectionHookOf(nc);
        if (!ncHook) {
            JS_ReportErrorASCII(cx, "ProxyStream needs a NetConnection");
            return false;
        }
        // Without a VM or an application hook the queue is null. The object is still made, and its
        // proxyFrom() then ends in the BadName status.
        ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
        RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
        JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &kProxyStreamClass));
        if (!obj) return false;
        auto* hook = new ProxyStreamJSHook(ncHook->getConnection(), vm, app ? app->getRequestQueue() : nullptr);
        // Must come before init(), which reads the object back to store the hook in its slot.
        hook->setJSObject(obj);
        hook->init();
        args.rval().setObject(*obj);
        return true;
    });
}

bool psProxyFrom(JSContext* cx, JS::CallArgs& args) {
    // Set first, so each early return below answers false without throwing.
    args.rval().setBoolean(false);
    ProxyStreamJSHook* hook = hookOf(cx, args);
    if (!hook || args.length() < 2) return true;
    // Both strings go on as C strings, which end at the first zero: "a\0b" would reach the core as
    // "a". Such arguments are refused.
    if (!args[0].isString() || !args[1].isString() || ktl::js::holdsZeroUnit(cx, args[0]) ||
        ktl::js::holdsZeroUnit(cx, args[1])) {
        debugTrace(u"Invalid args to ProxyStream.proxyFrom()\n");
        return true;
    }
    const std::string first = ktl::js::jsStringToStdString(cx, args[0].toString());
    const std::string second = ktl::js::jsStringToStdString(cx, args[1].toString());
    args.rval().setBoolean(hook->proxyFrom(first.c_str(), second.c_str()));
    return true;
}

bool psStop(JSContext* cx, JS::CallArgs& args) {
    ProxyStreamJSHook* hook = hookOf(cx, args);
    if (hook) hook->stopRelay(kStopInvoked, true);
    // True means that `this` was a ProxyStream, not that a relay ran: stop() on an idle object
    // also gives true.
    args.rval().setBoolean(hook != nullptr);
    return true;
}

const JSFunctionSpec kMethods[] = {JS_FN("proxyFrom", (ktl::js::guarded<psProxyFrom>), 0, 0),
                                   JS_FN("stop", (ktl::js::guarded<psStop>), 0, 0), JS_FS_END};

}  // namespace

namespace ktl::js {

JSObject* initProxyStreamClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kProxyStreamClass, construct, 1, nullptr, kMethods, nullptr, nullptr);
}

}  // namespace ktl::js

ProxyStreamJSHook::ProxyStreamJSHook(IKtlNetConnection* connection, ktl::script::IJScriptVM* vm,
                                     ktl::script::IRequestQueue* queue)
    : m_connection(connection) {
    setVM(vm);
    setRequestQueue(queue);
}

ProxyStreamJSHook::~ProxyStreamJSHook() {
    // Not waited for, so deleting a hook never blocks on the core's answer.
    stopRelay(kCollected, false);
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    m_proxy = nullptr;
    m_connection = nullptr;
}

void ProxyStreamJSHook::init() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, this);
}

// An earlier run is stopped first, so the hook has at most one relay, and a second call makes the
// script see the Stop status before the new Start or BadName.
bool ProxyStreamJSHook::proxyFrom(const char* first, const char* second) {
    stopRelay(kStopInvoked, true);
    IKtlObjModel* model = ktl::js::findObjectModel(m_pVM);
    IntrusivePtr<ktl::js::ZelPSCtxt> context;
    if (model && m_pRequestQueue) {
        context = new ktl::js::ZelPSCtxt(this);
        context->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
        m_proxy = model->createProxyStream(first, second, m_connection.get(), context.get());
    }
    if (m_proxy) {
        ResultFuture<StatusResultImpl> future;
        m_proxy->start(future.getResult());
        // Blocks the script thread until the core answers. Only status 0 counts as started;
        // anything else falls through to the same cleanup as a proxy that could not be created.
        if (future.wait()->getStatus() == 0) {
            m_context = context;
            // The relay runs on whether the script keeps the object or not.
            pinObject();
            // Remembers that this run holds a pin, so stopRelay() releases it once and never
            // unpins an object that was not pinned.
            m_runPinned = true;
            onStatusInfo("ProxyStream.Proxy.Start", nullptr);
            return true;
        }
    }
    // The failed run's context may still be held by the core: none of its events may arrive.
    if (context) context->detachHook();
    m_proxy = nullptr;
    onStatusInfo("ProxyStream.Proxy.BadName", nullptr);
    return false;
}

// With wait set, the result is the core's answer. Without it the result is true for any relay that
// was there. The local state is cleared either way, even when the core refused the stop.
bool ProxyStreamJSHook::stopRelay(const char* reason, bool wait) {
    if (!m_proxy) return false;
    bool stopped = true;
    if (wait) {
        ResultFuture<StatusResultImpl> future;
        m_proxy->stop(reason, future.getResult());
        stopped = future.wait()->getStatus() == 0;
    } else {
        m_proxy->stop(reason, nullptr);
    }
    // The core may still hold the context, so it is cut off from the hook before the reference is
    // dropped; a late event then cannot reach the hook.
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    // Cleared before the status goes out, so an onStatus handler that calls stop() leaves at the
    // first test instead of stopping the relay twice.
    m_proxy = nullptr;
    if (m_runPinned) {
        m_runPinned = false;
        unpinObject();
    }
    if (strcasecmp(reason, kCollected) != 0) onStatusInfo("ProxyStream.Proxy.Stop", reason);
    return stopped;
}

void ProxyStreamJSHook::onStatusInfo(const char* code, const char* reason) {
    JSContext* cx = context();
    if (!code || !cx || !getJSObject()) return;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, "", code, "", nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) {
        // A status without a reason, such as Proxy.Start, has no reason property at all rather
        // than an empty one.
        if (reason) ktl::js::setStringProperty(cx, info, "reason", reason);
        dispatchOnStatus(info);
    }
    // Runs even when no info object was made, to balance the newInfoObject() call on the slot.
    ktl::js::unrootInfoObject(slot);
}
