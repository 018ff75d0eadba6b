// The MulticastStreamIngest class, its hook and NetGroup.getMulticastStreamIngest's registry
// lookup.
#include "bindings/MulticastStreamIngest.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>


#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "WeakHooks.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/NetConnection.h"
#include "bindings/NetGroup.h"
#include "bindings/NetStream.h"
#include "contexts/ZelMulticastStreamIngestCtxt.h"
#include "contexts/ZelNGCtxt.h"
#include "zelresults.h"

using ktl::js::jsMulticastStreamIngestHook;
using ktl::script::IntrusivePtr;
using ktl::script::MulticastStreamIngestPropsResultImpl;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

using ktl::js::guarded;

// Makes an asynchronous core call blocking: the call receives the future's result to fill, and the
// script thread waits for it. The status is dropped, so a refused start or close goes unnoticed by
// the caller.
void waitStatus(const std::function<void(ktl::script::IResultBase*)>& call) {
    ResultFuture<StatusResultImpl> future;
    call(future.getResult());
    future.wait();
}

// The hook pointer is null once the hook has cut itself off from the object, in its destructor or
// after a failed construction. Such a bare object is then collected without touching any hook.
void finalizeIngest(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<jsMulticastStreamIngestHook*>(ktl::js::getObjectPrivate(obj)))
            hook->objectFinalized(obj);
    });
}

void traceIngest(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<jsMulticastStreamIngestHook*>(ktl::js::getObjectPrivate(obj)))
            hook->traceObject(trc);
    });
}

// The table is positional: finalize is the seventh entry and trace the tenth. A shifted null would
// put either function in the role of another operation.
const JSClassOps kIngestOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               finalizeIngest, nullptr, nullptr, traceIngest};

// Foreground finalization keeps finalizeIngest on the script thread, which it needs because it
// changes the connection's registry and the hook.
const JSClass kIngestClassDef = {"MulticastStreamIngest",
                                 JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kIngestOps,
                                 nullptr, nullptr, nullptr};

// The hook of `this` itself (the prototype chain is not searched).
jsMulticastStreamIngestHook* ingestHook(const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    // The class is compared by address before the cast, since an object of another class may keep
    // something else as its private pointer. Callers must expect null.
    if (JS::GetClass(self) != &kIngestClassDef) return nullptr;
    return static_cast<jsMulticastStreamIngestHook*>(ktl::js::getObjectPrivate(self));
}

// The class has a constructor, but calling it ends in an error. Usable objects come from
// multicastStreamIngestFor, whose hook creates them with newObjectOfClass.
bool constructIngest(JSContext* cx, unsigned, JS::Value*) {
    ktl::js::reportCallFailedErrorMessage(
        cx, "MulticastStreamIngest",
        "Cannot create MulticastStreamIngest objects by calling new. Use Netgroup::getMulticastStreamIngest() "
        "factory function. ");
    return false;
}

// A `this` without a hook fails the call here, whereas the getters below answer undefined. After a
// close the object still exists, but its registry entry is gone, so the next lookup of the same
// key makes a new one.
bool msiClose(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    jsMulticastStreamIngestHook* hook = ingestHook(args);
    if (!hook) return false;
    hook->close();
    return true;
}

// Setter of the read-only properties: the assignment is accepted and dropped, so a script that
// writes to one gets no error.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

// Reads the flag kept by the publish and unpublish events and by close; the core is not asked.
bool getIngesting(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (jsMulticastStreamIngestHook* hook = ingestHook(args)) args.rval().setBoolean(hook->ingesting());
    return true;
}

// Each read blocks for one core answer and builds a new object from it, so an object read earlier
// does not follow later statistics.
bool getMulticastInfo(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    jsMulticastStreamIngestHook* hook = ingestHook(args);
    if (!hook || !hook->ingest()) return true;
    ResultFuture<MulticastStreamIngestPropsResultImpl> future;
    hook->ingest()->getMulticastInfo(future.getResult());
    MulticastStreamIngestPropsResultImpl* props = future.wait();
    // A refusal shows as zeros, whatever the core left in the record.
    const KtlMulticastStats stats = props->getStatus() == 0 ? props->m_props.stats : KtlMulticastStats{};
    JSObject* info = ktl::js::newMulticastStreamInfo(cx, stats);
    if (!info) return false;
    args.rval().setObject(*info);
    return true;
}

using ImmediateGetter = int32_t (IKtlMulticastStreamIngest::*)(ktl::script::IMulticastStreamIngestPropsResult*);
using ImmediateSetter = int32_t (IKtlMulticastStreamIngest::*)(double, ktl::script::IResultBase*);

// Immediate calls: the core fills a counted result before it returns (one it keeps cannot outlive
// it); a result it left unfilled reads as a refusal, and a refused read as 0.
template <ImmediateGetter Get, double KtlMulticastStreamIngestProps::*Field>
bool getTuning(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    jsMulticastStreamIngestHook* hook = ingestHook(args);
    if (!hook || !hook->ingest()) return true;
    IntrusivePtr<MulticastStreamIngestPropsResultImpl> result(new MulticastStreamIngestPropsResultImpl());
    // Set before the call, so that a core which returns without filling the result leaves -1 and
    // is not taken for success.
    result->setStatus(jsMulticastStreamIngestHook::kUnfilled);
    (hook->ingest()->*Get)(result.get());
    args.rval().set(ktl::js::scriptNumber(result->getStatus() == 0 ? result->m_props.*Field : 0.0));
    return true;
}

template <ImmediateSetter Set>
bool setTuning(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    jsMulticastStreamIngestHook* hook = ingestHook(args);
    if (!hook || !hook->ingest()) return true;
    double value = 0;
    // The conversion can run script code (valueOf) and can throw; false then passes the exception
    // on. Text such as "5" arrives as 5, and undefined as NaN. No range is checked before the core
    // sees the value.
    if (!JS::ToNumber(cx, args.get(0), &value)) return false;
    IntrusivePtr<StatusResultImpl> result(new StatusResultImpl());
    result->setStatus(jsMulticastStreamIngestHook::kUnfilled);
    (hook->ingest()->*Set)(value, result.get());
    // A refused value, or a result still at -1, makes the assignment fail.
    return result->getStatus() == 0;
}

constexpr unsigned kFlags = JSPROP_ENUMERATE | JSPROP_PERMANENT;

// The getTuning entries stand in extra parentheses because their template arguments contain a
// comma, which the JS_PSGS macro would take as a separator of its own arguments.
const JSPropertySpec kIngestProperties[] = {
    JS_PSGS("ingesting", guarded<getIngesting>, guarded<ignoreWrite>, kFlags),
    JS_PSGS("multicastInfo", guarded<getMulticastInfo>, guarded<ignoreWrite>, kFlags),
    JS_PSGS("multicastPushNeighborLimit",
            (guarded<getTuning<&IKtlMulticastStreamIngest::getMulticastPushNeighborLimit,
                               &KtlMulticastStreamIngestProps::multicastPushNeighborLimit>>),
            guarded<setTuning<&IKtlMulticastStreamIngest::setMulticastPushNeighborLimit>>, kFlags),
    JS_PSGS("multicastWindowDuration",
            (guarded<getTuning<&IKtlMulticastStreamIngest::getMulticastWindowDuration,
                               &KtlMulticastStreamIngestProps::multicastWindowDuration>>),
            guarded<setTuning<&IKtlMulticastStreamIngest::setMulticastWindowDuration>>, kFlags),
    JS_PS_END};

const JSFunctionSpec kIngestMethods[] = {JS_FN("close", guarded<msiClose>, 0, 0), JS_FS_END};

// The format must hold two text placeholders, the stream name first and the groupspec second.
// Below level 4 nothing is formatted.
void debugTrace(const char16_t* format, const std::string& stream, const std::string& groupspec) {
    if (DiagnosticLogger::getLogger()->getLevel() < 4) return;
    DiagnosticLogger::getLogger()->print(format, stream.c_str(), groupspec.c_str());
}

}  // namespace

namespace ktl::js {

const JSClass& kMulticastStreamIngestClass = kIngestClassDef;

JSObject* initMulticastStreamIngestClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kIngestClassDef, constructIngest, 2,
                                         kIngestProperties, kIngestMethods, nullptr, nullptr));
    // The weak-hook callback is part of the class: hooks rely on it to leave the registry when
    // their object dies. A prototype without it therefore counts as a failure.
    if (proto && !ktl::js::WeakHooks<jsMulticastStreamIngestHook>::install(cx)) return nullptr;
    return proto;
}

// Two outcomes besides an object: null with true means no ingest can be had, and false means a
// script exception is pending.
bool multicastStreamIngestFor(JSContext* cx, net::NetGroupHook* group, RZNetConnectionJSHook* connection,
                              const std::string& stream, JS::MutableHandleValue out) {
    out.setNull();
    if (!group || !group->group() || !connection) return true;
    const std::string groupspec = group->group()->getGroupspec();
    if (jsMulticastStreamIngestHook* found = connection->findIngest(groupspec, stream)) {
        // A hook that has lost its object cannot serve the request; control then falls through and
        // a new hook is made for the key.
        if (JSObject* obj = found->object()) {
            debugTrace(u"Found existing MulticastStreamIngest for StreamName = '%s' and GroupSpecifier = '%s'\n",
                       stream, groupspec);
            out.setObject(*obj);
            return true;
        }
    }
    debugTrace(u"NOT Found existing MulticastStreamIngest for StreamName = '%s' and GroupSpecifier = "
               u"'%s'.Creatign new MCSI to insert into map.\n",
               stream, groupspec);
    auto* hook = new jsMulticastStreamIngestHook(cx, group, stream);
    if (!hook->hasObject()) {
        // A hook without an object was never put in the registry and has no finalizer to delete
        // it, so it is deleted here.
        delete hook;
        return !JS_IsExceptionPending(cx);
    }
    // The key must be free by now, since addIngest assigns and would replace an entry that is
    // still there.
    if (connection->findIngest(groupspec, stream)) rzAssertFailed("jsnetgroup", 1992);
    connection->addIngest(groupspec, stream, hook);
    out.setObject(*hook->object());
    return true;
}

// ---------------------------------------------------------------------------------------------
// The hook

jsMulticastStreamIngestHook::jsMulticastStreamIngestHook(JSContext* cx, net::NetGroupHook* group,
                                                         const std::string& stream)
    : m_stream(stream) {
    // Joined before the object exists, so a collection during the rest of the constructor already
    // finds this hook.
    ktl::js::WeakHooks<jsMulticastStreamIngestHook>::add(this);
    // Must be the same text multicastStreamIngestFor uses as the key, or leaveRegistry would not
    // find the entry. Start takes the group hook's own groupspec() instead.
    m_groupspec = group->group() ? group->group()->getGroupspec() : std::string();
    m_connection = group->connectionHook();
    m_coreConnection = m_connection ? m_connection->getConnection() : nullptr;
    if (!m_coreConnection) return;
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    setVM(vm);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    setRequestQueue(app ? app->getRequestQueue() : nullptr);
    JS::RootedObject obj(cx, newObjectOfClass(cx, &kIngestClassDef));
    if (!obj) return;
    setJSObject(obj);
    init();
    IKtlObjModel* model = findObjectModel(vm);
    if (!model || !m_pRequestQueue) {
        // No object model: no ingest, and nothing is called.
        rzAssertFailed("jsmulticaststreamingest", 293);
        // The object is cut off while the hook still knows it. After forgetRoot the destructor
        // could no longer reach the object, which would keep a pointer to a deleted hook.
        setObjectPrivate(obj, nullptr);
        forgetRoot();
        return;
    }
    IntrusivePtr<ZelMulticastStreamIngestCtxt> context(new ZelMulticastStreamIngestCtxt(this));
    context->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
    m_context = context;
    m_ingest = model->createMulticastStreamIngest(m_coreConnection.get(), context.get());
    if (!m_ingest) {
        // The context was already handed to the core call and holds this hook, so it is detached
        // before the caller deletes the hook.
        m_context->detachHook();
        m_context = nullptr;
        setObjectPrivate(obj, nullptr);
        forgetRoot();
        return;
    }
    const std::string& startSpec = group->groupspec();
    waitStatus([&](ktl::script::IResultBase* r) { m_ingest->start(startSpec.c_str(), m_stream.c_str(), r); });
}

jsMulticastStreamIngestHook::~jsMulticastStreamIngestHook() {
    ktl::js::WeakHooks<jsMulticastStreamIngestHook>::remove(this);
    // Runs while the core ingest and the connection link are still there; the references are
    // dropped at the end.
    close();
    if (m_context) m_context->detachHook();
    if (m_pVM)
        if (JSObject* obj = getJSObject()) setObjectPrivate(obj, nullptr);
    while (m_nPinCount > 0) unpinObject();
    m_context = nullptr;
    m_ingest = nullptr;
    m_coreConnection = nullptr;
}

void jsMulticastStreamIngestHook::init() {
    if (JSObject* obj = getJSObject()) setObjectPrivate(obj, this);
}

void jsMulticastStreamIngestHook::leaveRegistry() {
    // The link is copied and cleared first, which makes a second call do nothing.
    RZNetConnectionJSHook* connection = m_connection;
    m_connection = nullptr;
    // Only this hook's own entry: a later object of the key may hold it by now.
    if (connection && connection->findIngest(m_groupspec, m_stream) == this)
        connection->removeIngest(m_groupspec, m_stream);
}

// The core ingest is kept after the close, so the destructor's call reaches the core again, while
// leaving the registry happens once.
void jsMulticastStreamIngestHook::close() {
    if (m_ingest) waitStatus([&](ktl::script::IResultBase* r) { m_ingest->close(r); });
    m_ingesting = false;
    leaveRegistry();
}

void jsMulticastStreamIngestHook::attachStream(IKtlStream* stream, double startTime) {
    if (m_ingest) m_ingest->attachStream(stream, startTime);
}

void jsMulticastStreamIngestHook::detachStream(IKtlStream* stream) {
    if (m_ingest) m_ingest->detachStream(stream);
}

// The status alone is the answer: 0 means connected, anything else, the unfilled -1 included,
// means not connected.
bool jsMulticastStreamIngestHook::isConnected() {
    if (!m_ingest) return false;
    IntrusivePtr<StatusResultImpl> result(new StatusResultImpl());
    result->setStatus(kUnfilled);
    m_ingest->isConnected(result.get());
    return result->getStatus() == 0;
}

// When property is given, text must not be null. The information object stays rooted in the slot
// until the handler has returned.
void jsMulticastStreamIngestHook::fire(const char* code, const char* property, const std::string* text, bool always) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    RootedSlot slot(cx);
    newInfoObject(cx, slot, "status", code, "", "");
    JS::RootedObject info(cx, slotObject(slot));
    if (!info) return;
    bool set = true;
    if (property) {
        JS::RootedValue value(cx, makeJSString(cx, text->c_str()));
        set = value.isString() && JS_SetProperty(cx, info, property, value);
        // A failed property must not leave its exception pending when the handler is called.
        if (!set) JS_ClearPendingException(cx);
    }
    // With always false, a gap whose count could not be set is not reported; with always true, a
    // publish event goes out even without its name.
    if (set || always) dispatchOnStatus(info);
    unrootInfoObject(slot);
}

void jsMulticastStreamIngestHook::onGapNotify(const RZMemoryPtr& info) {
    const std::string lost = memoryText(info);
    // A gap without its count says nothing.
    fire("NetStream.MulticastStream.GapNotify", "fragmentsLost", &lost, false);
}

void jsMulticastStreamIngestHook::onReset() { fire("NetStream.MulticastStream.Reset", nullptr, nullptr, true); }

void jsMulticastStreamIngestHook::onPublishNotify() {
    // Set before the event, so a handler that reads `ingesting` already sees the new state.
    m_ingesting = true;
    fire("NetGroup.MulticastStream.PublishNotify", "name", &m_stream, true);
}

void jsMulticastStreamIngestHook::onUnpublishNotify() {
    m_ingesting = false;
    fire("NetGroup.MulticastStream.UnpublishNotify", "name", &m_stream, true);
}

// Runs inside the collection, so it makes no blocking core call: the object and the event context
// are cut off, and the destructor, which waits for the core's close, runs later.
void jsMulticastStreamIngestHook::objectFinalized(JSObject* obj) {
    setObjectPrivate(obj, nullptr);
    forgetRoot();
    if (m_context) m_context->detachHook();
    // A map erase only; the core ingest is closed by the deferred deletion.
    leaveRegistry();
    deferHookDeletion(this);
}

void jsMulticastStreamIngestHook::updateWeakObject(JSTracer* trc) {
    // The unbarriered read keeps this check from marking the object as live. The update call
    // refreshes the pointer if the object moved, and clears it and returns false if it is dying.
    if (m_scriptObject.unbarrieredGet() && !JS_UpdateWeakPointerAfterGC(trc, &m_scriptObject)) leaveRegistry();
}

}  // namespace ktl::js
