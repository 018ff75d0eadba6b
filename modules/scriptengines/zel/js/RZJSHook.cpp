/*
 * Binds native hooks to their script objects and carries calls, errors and text between C++ and
 * SpiderMonkey. A hook counts its pins, traces its object and sends status objects to the script's
 * onStatus, or to the VM when that fails. Function calls go through jsCallFunctionValue, which
 * runs them inside a ZelScriptEntry and passes a failure to reportPendingException; from there it
 * reaches the VM's onError or becomes a C++ out-of-memory exception. The text helpers read script
 * strings whose units may really be UTF-8 bytes. Finalizers queue their work per thread, and
 * deleteDeferredHooks runs it later.
 */
#include "RZJSHook.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>
#include <strings.h>

#include <vector>

#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ZelWatchdog.h"
#include "ScriptGlobal.h"
#include "platform/RZUtf8.h"

namespace {

// The hooks and tasks finalizers handed over on this thread. A thread that ends with some still
// waiting (a process whose exit handlers destroy a context after the main thread's locals are
// gone) runs them as it ends; what is handed over after that is kept, unrun.
struct DeferredWork {
    // Owned from the moment they are queued: run() deletes them, so a hook must not be queued
    // twice.
    std::vector<RZJSHook*> hooks;
    std::vector<std::function<void()>> tasks;
    void run();
    ~DeferredWork();
};
thread_local bool t_deferredGone = false;  // trivially destructible: readable to the very end
thread_local DeferredWork t_deferred;
// What finalizers hand over after that (the context's last collection at process exit): kept,
// never run, since no job follows and the thread is ending.
thread_local DeferredWork* t_late = nullptr;

// The holder is a plain pointer to a heap object that is not freed, so it stays usable after
// t_deferred itself has been destroyed.
DeferredWork& lateWork() {
    if (!t_late) t_late = new DeferredWork();
    return *t_late;
}

// Deleting a hook or running a task may queue more work. Each batch is swapped into a local vector
// first, so the loops never walk a vector that is growing, and the outer loop repeats until both
// queues are empty. Within a round, hooks go before tasks.
void DeferredWork::run() {
    while (!hooks.empty() || !tasks.empty()) {
        std::vector<RZJSHook*> due;
        due.swap(hooks);
        for (RZJSHook* hook : due) delete hook;
        std::vector<std::function<void()>> work;
        work.swap(tasks);
        for (auto& task : work) task();
    }
}

DeferredWork::~DeferredWork() {
    // The flag is raised only after the run, so work queued meanwhile still lands in t_deferred
    // and is picked up by the same loop.
    run();
    t_deferredGone = true;
}

bool traceOn() { return DiagnosticLogger::getLevel() == 4; }

// Restores an integer on every exit path.
class DepthGuard {
public:
    // Takes the value to restore as an argument, so the guard can be made before the counter is
    // changed and need not read it again.
    DepthGuard(int32_t& depth, int32_t value) : m_depth(depth), m_value(value) {}
    ~DepthGuard() { m_depth = m_value; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32_t& m_depth;
    int32_t m_value;
};

}  // namespace

RZJSHook::RZJSHook()
    : m_pVM(nullptr), m_scriptObject(nullptr), m_nRecursionDepth(0), m_nPinCount(0), m_pRequestQueue(nullptr),
      m_rootedIn(nullptr) {}

RZJSHook::~RZJSHook() {
    // A hook destroyed while still pinned must not leave a root pointing into freed memory.
    if (m_rootedIn) ktl::js::removePinnedHook(m_rootedIn, this);
    m_rootedIn = nullptr;
}

int32_t RZJSHook::getIndex() { return 0; }
void RZJSHook::setIndex(int32_t) {}
void RZJSHook::setJSObject(JSObject* object) { m_scriptObject = object; }
void RZJSHook::setVM(ktl::script::IJScriptVM* vm) { m_pVM = vm; }

// Without a VM, or with one that has no context, the context from currentContext() is used. The
// result can still be null, which is why many callers test it.
JSContext* RZJSHook::context() const {
    JSContext* cx = m_pVM ? m_pVM->getContext() : nullptr;
    return cx ? cx : ktl::js::currentContext();
}

void RZJSHook::pinObject() {
    // Only the step from 0 to 1 registers the hook; further pins just count. The script object has
    // to be set before that first pin, since without one the count rises but nothing is
    // registered.
    if (++m_nPinCount != 1 || !m_scriptObject) return;
    JSContext* cx = context();
    // The context is remembered because unpinning must remove the hook from the one it was added
    // to, whatever context() returns by then.
    if (cx && ktl::js::addPinnedHook(cx, this)) m_rootedIn = cx;
}

void RZJSHook::unpinObject() {
    if (m_nPinCount <= 0) {
        // An unpin without a pin would leave the next pin rootless.
        rzAssertFailed("js\\RZJSHook", __LINE__);
        return;
    }
    // With three pins, the first two unpins only bring the count to 2 and 1; the third reaches 0
    // and removes the hook.
    if (--m_nPinCount != 0 || !m_rootedIn) return;
    ktl::js::removePinnedHook(m_rootedIn, this);
    m_rootedIn = nullptr;
}

// Passes the address of the field because a moving collection may relocate the object and then
// writes the new pointer back here.
void RZJSHook::traceObject(JSTracer* trc) { JS::TraceEdge(trc, &m_scriptObject, "hook script object"); }

// The depth counts nested calls on this hook, as when an onStatus handler causes another status.
// Below kMaxStatusDepth the handler is called. At the limit a single recursion error goes to the
// VM and the depth is raised by one, so a status caused by that report falls through to the last
// return and is dropped.
bool RZJSHook::dispatchOnStatus(JS::HandleObject info) {
    JSContext* cx = context();
    if (!cx) return false;
    if (m_nRecursionDepth < kMaxStatusDepth) {
        DepthGuard restore(m_nRecursionDepth, m_nRecursionDepth);
        ++m_nRecursionDepth;
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValueArray<1> args(cx);
        args[0].setObjectOrNull(info);
        JS::RootedValue rval(cx);
        // Any result but 0 hands the status to the VM: no script object, no such method, or a
        // handler that failed. The function returns true either way.
        if (ktl::js::invoke(cx, this, self, "onStatus", args, nullptr, &rval) != 0) forwardStatusToVM(info);
        return true;
    }
    if (m_nRecursionDepth == kMaxStatusDepth) {
        DepthGuard restore(m_nRecursionDepth, kMaxStatusDepth);
        m_nRecursionDepth = kMaxStatusDepth + 1;
        if (m_pVM) {
            // The error object is built into a rooted slot, since allocating it may trigger a
            // collection. If it could not be made, the slot holds no object and nothing is
            // dispatched.
            ktl::js::RootedSlot slot(cx);
            ktl::js::newInfoObject(cx, slot, "error", "Application.Script.Error", "Too much recursion", nullptr);
            JS::RootedObject error(cx, slot.get().isObject() ? &slot.get().toObject() : nullptr);
            if (error) m_pVM->dispatchAppStatus(error);
            ktl::js::unrootInfoObject(slot);
        }
        return false;
    }
    return false;
}

void RZJSHook::forwardStatusToVM(JS::HandleObject info) {
    if (m_pVM) m_pVM->dispatchAppStatus(info);
}

namespace {
// A persistent root may be initialised only once, so a slot that is used again takes its new value
// through set().
void setSlot(JSContext* cx, ktl::js::RootedSlot& slot, const JS::Value& value) {
    if (!slot.initialized())
        slot.init(cx, value);
    else
        slot.set(value);
}
void clearSlot(ktl::js::RootedSlot& slot) {
    if (slot.initialized()) slot.reset();
}
}  // namespace

// Null text becomes the empty string. If the string cannot be created, the slot holds undefined
// instead of keeping its former value; the array, date and object versions below do the same.
void RZJSHook::newRootedString(const char* text, ktl::js::RootedSlot& slot) {
    JSContext* cx = context();
    JSString* str = ktl::js::newByteString(cx, text ? text : "");
    setSlot(cx, slot, str ? JS::StringValue(str) : JS::UndefinedValue());
}

void RZJSHook::unrootString(ktl::js::RootedSlot& slot) { clearSlot(slot); }

void RZJSHook::newRootedArray(ktl::js::RootedSlot& slot) {
    JSContext* cx = context();
    JSObject* array = JS::NewArrayObject(cx, 0);
    setSlot(cx, slot, array ? JS::ObjectValue(*array) : JS::UndefinedValue());
}

void RZJSHook::newRootedDate(double milliseconds, ktl::js::RootedSlot& slot) {
    JSContext* cx = context();
    // TimeClip turns a time outside the range of script dates into NaN, which gives an invalid
    // Date and not a failure.
    JSObject* date = JS::NewDateObject(cx, JS::TimeClip(milliseconds));
    setSlot(cx, slot, date ? JS::ObjectValue(*date) : JS::UndefinedValue());
}

// A null class asks for a plain object.
void RZJSHook::newRootedObject(const JSClass* clasp, ktl::js::RootedSlot& slot) {
    JSContext* cx = context();
    JSObject* obj = clasp ? ktl::js::newObjectOfClass(cx, clasp) : JS_NewPlainObject(cx);
    setSlot(cx, slot, obj ? JS::ObjectValue(*obj) : JS::UndefinedValue());
}

void RZJSHook::unrootObject(ktl::js::RootedSlot& slot) { clearSlot(slot); }

bool RZJSHook::arrayPush(JS::HandleObject array, JS::HandleValue value) {
    JSContext* cx = context();
    uint32_t length = 0;
    if (!cx || !array || !JS::GetArrayLength(cx, array, &length)) return false;
    // Defined, not assigned: an index setter on Array.prototype must not take the element.
    return JS_DefineElement(cx, array, length, value, JSPROP_ENUMERATE);
}

bool RZJSHook::arrayPushObject(JS::HandleObject array, JS::HandleObject object) {
    JSContext* cx = context();
    if (!cx) return false;
    // A null object is appended as the value null, so the array still grows by one.
    JS::RootedValue value(cx, JS::ObjectOrNullValue(object));
    return arrayPush(array, value);
}

// Removes the first element that is this very object; later duplicates stay. With [a, b, c] and b,
// found is 1, c moves from index 2 to 1, index 2 is deleted and the length becomes 2. An object
// that is not in the array counts as success.
bool RZJSHook::arrayRemove(JS::HandleObject array, JS::HandleObject object) {
    JSContext* cx = context();
    uint32_t length = 0;
    if (!cx || !array || !JS::GetArrayLength(cx, array, &length)) return false;
    JS::RootedValue element(cx);
    JS::RootedObject asObject(cx);
    // The length doubles as the mark for "not found", as no valid index can equal it.
    uint32_t found = length;
    for (uint32_t i = 0; i < length && found == length; ++i) {
        if (!JS_GetElement(cx, array, i, &element)) return false;
        if (!element.isObject()) continue;
        asObject = &element.toObject();
        if (asObject == object) found = i;
    }
    if (found == length) return true;
    // Every later element moves down one place, undefined ones too: skipping them would leave
    // the removed object (or a stale neighbour) behind.
    for (uint32_t i = found + 1; i < length; ++i) {
        if (!JS_GetElement(cx, array, i, &element) || !JS_SetElement(cx, array, i - 1, element)) return false;
    }
    if (!JS_DeleteElement(cx, array, length - 1)) return false;
    return JS::SetArrayLength(cx, array, length - 1);
}

// Returns the object that holds the last name, without looking that name up. For a, b, c with a
// count of 3 it reads a from start, then b from that, and returns b's object; with a count of 1 it
// returns start itself.
JSObject* RZJSHook::resolvePath(JS::HandleObject start, const char* const* names, int32_t count) {
    JSContext* cx = context();
    if (!cx || !start || count < 1) return nullptr;
    JS::RootedObject current(cx, start);
    JS::RootedValue value(cx);
    for (int32_t i = 0; i < count - 1; ++i) {
        if (!names[i] || !JS_GetProperty(cx, current, names[i], &value)) {
            // A throwing getter is reported here, so the null result leaves no exception behind
            // for the next engine call.
            if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
            return nullptr;
        }
        if (!value.isObject()) return nullptr;
        current = &value.toObject();
    }
    return current;
}

bool RZJSHook::jsExecuteScript(JSContext* cx, JS::HandleObject scope, JS::HandleScript script,
                               JS::MutableHandleValue result) {
    // A failing script leaves its exception pending for the caller; jsCallFunctionValue, by
    // contrast, reports it.
    ktl::js::ZelScriptEntry entry(cx);
    bool ok;
    if (!scope || scope == JS::CurrentGlobalOrNull(cx)) {
        ok = JS_ExecuteScript(cx, script, result);
    } else {
        // A scope other than the global needs a script compiled for a non-syntactic scope.
        JS::RootedObjectVector chain(cx);
        ok = chain.append(scope) && JS_ExecuteScript(cx, chain, script, result);
    }
    entry.end();
    // A nested run leaves the timeout to the outermost entry, so one overrun is not reported at
    // every level.
    if (entry.outermost()) {
        if (entry.timedOut()) {
            if (ktl::script::IJScriptVM* vm = jsServer::vmOfGlobal(cx)) vm->reportTimeout(cx);
        }
        ktl::js::rethrowRecorded(cx);
    }
    return ok;
}

namespace ktl::js {

// This list and the three after it end in a null pointer, which is where invoke() stops. It
// ignores case, so "Eval" is refused just like "eval".
const char* const kClientReservedNames[] = {"call",    "eval",      "toSource", "toString", "toLocaleString",
                                            "valueOf", "__resolve", "apply",    "constructor", nullptr};
const char* const kStreamReservedNames[] = {
    "get",  "length",   "send",     "play",           "record",  "clear", "setBufferTime", "flush",
    "eval", "toSource", "toString", "toLocaleString", "valueOf", "apply", "call",          "constructor",
    nullptr};
const char* const kNetConnectionReservedNames[] = {
    "addHeader", "call",           "connect", "NetConnection", "eval",        "toSource",
    "toString",  "toLocaleString", "valueOf", "apply",         "constructor", nullptr};
const char* const kSharedObjectReservedNames[] = {
    "lock",  "unlock", "get",    "close",    "setProperty", "getProperty",    "purge",
    "send",  "clear",  "commit", "flush",    "mark",        "onSync",         "eval",
    "toSource", "toString", "toLocaleString", "valueOf", "call", "apply", "constructor", nullptr};

// Proxies keep their reserved slots elsewhere and need their own accessor. The class's slot count
// is checked before reading, because an object without such a slot must not be read; it yields
// null.
void* getObjectPrivate(JSObject* obj) {
    if (!obj) return nullptr;
    JS::Value v;
    if (::js::IsProxy(obj)) {
        if (JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) < 1) return nullptr;
        v = ::js::GetProxyReservedSlot(obj, kPrivateSlot);
    } else {
        if (JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) <= kPrivateSlot) return nullptr;
        v = JS::GetReservedSlot(obj, kPrivateSlot);
    }
    return v.isUndefined() ? nullptr : v.toPrivate();
}

void setObjectPrivate(JSObject* obj, void* data) {
    if (!obj) return;
    // Null is stored as undefined, the form getObjectPrivate reads back as null. An object whose
    // class has no slot for it is left unchanged, without any notice.
    JS::Value v = data ? JS::PrivateValue(data) : JS::UndefinedValue();
    if (::js::IsProxy(obj)) {
        if (JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) >= 1) ::js::SetProxyReservedSlot(obj, kPrivateSlot, v);
    } else if (JSCLASS_RESERVED_SLOTS(JS::GetClass(obj)) > kPrivateSlot) {
        JS::SetReservedSlot(obj, kPrivateSlot, v);
    }
}

ktl::script::IJScriptVM* getScriptVM(JSContext* cx) {
    ktl::script::IJScriptVM* vm = cx ? jsServer::vmOfGlobal(cx) : nullptr;
    // The assertion does not replace a null check: if it returns, the caller gets the null VM.
    if (!vm) rzAssertFailed("js\\RZJSHook", 98);
    return vm;
}

void checkAppHook(JSContext* cx) {
    ktl::script::IJScriptVM* vm = cx ? jsServer::vmOfGlobal(cx) : nullptr;
    if (!vm || !vm->getAppHook()) rzAssertFailed("js\\RZJSHook", 111);
}

// Searches the object and then its prototype chain, so a script object that merely inherits from a
// native instance still finds that instance's data. Classes are compared by address and the first
// match decides, even if its private pointer is null.
void* getClassPrivate(JSContext* cx, JS::HandleObject obj, const JSClass* clasp) {
    if (!cx || !obj || !clasp) return nullptr;
    JS::RootedObject current(cx, obj);
    JS::RootedObject proto(cx);
    while (current) {
        if (JS::GetClass(current) == clasp) return getObjectPrivate(current);
        if (!JS_GetPrototype(cx, current, &proto)) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        current = proto;
    }
    return nullptr;
}

// True only when the property is an object, which covers functions. On false, value may still hold
// the primitive that was read, so callers must go by the return value.
bool getObjectProperty(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleValue value) {
    if (!obj) {
        if (traceOn()) DiagnosticLogger::getLogger()->print(u"JS_GetProperty(nil, %s) failed", name ? name : "");
        return false;
    }
    if (!name) return false;
    if (!JS_GetProperty(cx, obj, name, value)) {
        // A throwing getter: its exception is reported, not left to surprise the next call.
        reportPendingException(cx);
        if (traceOn())
            DiagnosticLogger::getLogger()->print(u"JS_GetProperty(%p (%s), %s) failed", static_cast<void*>(obj.get()),
                                                 "object", name);
        return false;
    }
    if (value.isUndefined()) {
        if (traceOn())
            DiagnosticLogger::getLogger()->print(u"JS_GetProperty(%p (%s), %s) returned void (%s)",
                                                 static_cast<void*>(obj.get()), "object", name, "undefined");
        return false;
    }
    if (!value.isObject()) {
        if (traceOn()) {
            std::string text = jsValueToStdString(cx, value);
            DiagnosticLogger::getLogger()->print(u"JS_GetProperty(%p (%s), %s) returned a primitive (%s)",
                                                 static_cast<void*>(obj.get()), "object", name, text.c_str());
        }
        return false;
    }
    if (traceOn())
        DiagnosticLogger::getLogger()->print(u"JS_GetProperty(%p (%s), %s) returned object !!",
                                             static_cast<void*>(obj.get()), "object", name);
    return true;
}

int32_t invoke(JSContext* cx, RZJSHook* hook, JS::HandleObject obj, const char* method,
               const JS::HandleValueArray& args, const char* const* reserved, JS::MutableHandleValue result) {
    (void)hook;
    // Cleared before the early returns, so the caller does not see an old value when nothing was
    // called.
    result.setUndefined();
    if (!obj) {
        if (traceOn()) DiagnosticLogger::getLogger()->print(u"invoke: method not found (no object) in invoke");
        return kMethodNotFound;
    }
    if (!method) return kMethodNotFound;
    // Checked before the property is read, so a refused name cannot even run a getter. A null list
    // refuses nothing.
    if (reserved) {
        for (const char* const* name = reserved; *name; ++name)
            if (strcasecmp(*name, method) == 0) return kNameRefused;
    }
    JS::RootedValue fn(cx);
    if (!getObjectProperty(cx, obj, method, &fn)) {
        if (traceOn())
            DiagnosticLogger::getLogger()->print(u"invoke: method not found (in %p)", static_cast<void*>(obj.get()));
        return kMethodNotFound;
    }
    if (traceOn()) DiagnosticLogger::getLogger()->print(u"invoke: method found (in %p)", static_cast<void*>(obj.get()));
    return jsCallFunctionValue(cx, obj, fn, args, result) ? 0 : kCallFailed;
}

// Works like invoke() but without reserved names or a reason for failure: a missing method, a
// primitive in its place and a failed call are all false.
bool callMethod(JSContext* cx, JS::HandleObject obj, const char* method, const JS::HandleValueArray& args,
                JS::MutableHandleValue result) {
    if (!cx || !obj || !method) return false;
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, obj, method, &fn)) {
        reportPendingException(cx);
        return false;
    }
    if (!fn.isObject()) return false;
    return jsCallFunctionValue(cx, obj, fn, args, result);
}

bool jsCallFunctionValue(JSContext* cx, JS::HandleObject obj, JS::HandleValue fn, const JS::HandleValueArray& args,
                         JS::MutableHandleValue result) {
    ZelScriptEntry entry(cx);
    bool ok = JS_CallFunctionValue(cx, obj, fn, args, result);
    // The entry is closed before the exception is handled, as building the report may run script
    // again and an out-of-memory report leaves this function by a C++ throw.
    entry.end();
    if (!ok) reportPendingException(cx);
    if (entry.outermost()) {
        if (entry.timedOut()) {
            if (ktl::script::IJScriptVM* vm = jsServer::vmOfGlobal(cx)) vm->reportTimeout(cx);
        }
        rethrowRecorded(cx);
    }
    return ok;
}

// On Taken, the exception has moved into stack and is no longer pending. A failure to move it is
// cleared and counts as None.
PendingException takePendingException(JSContext* cx, JS::ExceptionStack& stack) {
    if (!cx || !JS_IsExceptionPending(cx)) return PendingException::None;
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        return PendingException::None;
    }
    if (stack.exception().isString()) {
        JS::RootedString text(cx, stack.exception().toString());
        bool oom = false;
        // The engine signals exhausted memory by throwing this plain string. The first result only
        // says that the comparison worked; oom holds the match.
        if (JS_StringEqualsLiteral(cx, text, "out of memory", &oom) && oom) {
            JS_ClearPendingException(cx);
            return PendingException::OutOfMemory;
        }
    }
    return PendingException::Taken;
}

// Does nothing when no exception is pending, so it may follow any failed call. It can itself throw
// RZVMOutOfMemory, so callers need to hold their resources in objects that clean up on unwinding.
void reportPendingException(JSContext* cx) {
    if (!cx) return;
    JS::ExceptionStack stack(cx);
    switch (takePendingException(cx, stack)) {
        case PendingException::None: return;
        case PendingException::OutOfMemory: throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
        case PendingException::Taken: break;
    }
    JS::ErrorReportBuilder builder(cx);
    // With side effects allowed, turning the thrown value into text may call its script toString.
    // Whatever that leaves pending is cleared on both paths below.
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
        JS_ClearPendingException(cx);
        return;
    }
    JS_ClearPendingException(cx);
    JSErrorReport* report = builder.report();
    // Memory exhaustion can also arrive as an ordinary error report and gets the same C++
    // exception as the string form.
    if (report && report->errorNumber == JSMSG_OUT_OF_MEMORY && !report->isWarning())
        throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
    ktl::script::IJScriptVM* vm = jsServer::vmOfGlobal(cx);
    if (vm) {
        vm->onError(cx, builder.toStringResult().c_str(), report);
    } else if (traceOn()) {
        DiagnosticLogger::getLogger()->print(u"Engine not available: This shouldn't happen!!!");
    }
}

// Gives the object's __resolve function a chance to supply a property that came out undefined. It
// returns true on every normal path, so a failed lookup or resolver leaves undefined and does not
// fail the property read.
bool jsResolveProperty(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue vp) {
    if (!vp.isUndefined() || !obj) return true;
    JS::RootedValue idValue(cx);
    if (!JS_IdToValue(cx, id, &idValue)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (idValue.isSymbol()) return true;
    JS::RootedString name(cx, JS::ToString(cx, idValue));
    if (!name) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Reading __resolve below may bring the engine back here for that very name; without this stop
    // the lookup could recurse without end.
    if (jsStringToStdString(cx, name) == "__resolve") return true;
    JS::RootedValue resolver(cx);
    if (!JS_GetProperty(cx, obj, "__resolve", &resolver)) {
        reportPendingException(cx);
        return true;
    }
    if (!resolver.isObject()) return true;
    JS::RootedValueArray<1> args(cx);
    // The resolver gets the key as it was, so index 3 arrives as the number 3 and not as "3".
    args[0].set(idValue);
    if (!jsCallFunctionValue(cx, obj, resolver, args, vp)) vp.setUndefined();
    return true;
}

// --- Text ---

int32_t decodeUtf8Unit(const char16_t* u, int32_t r, char32_t& out) {
    // Reads one character from units that may be UTF-8 bytes and returns how many it used. Units
    // C3 A9 give 0x03 << 6 | 0x29 = U+00E9 and 2. The caller must pass at least one unit.
    const char32_t u0 = u[0];
    // The limit is tested before the unit is read, so a sequence cut off at the end is not read
    // past.
    auto cont = [&](int32_t i) { return i < r && u[i] >= 0x80 && u[i] <= 0xBF; };
    if (u0 >= 0xC2 && u0 <= 0xDF && cont(1)) {
        out = (u0 & 0x1F) << 6 | (u[1] & 0x3F);
        return 2;
    }
    // E0 needs a second byte from A0 up, which excludes overlong forms. Surrogates are let
    // through: ED A0 80 gives D800.
    if (u0 >= 0xE0 && u0 <= 0xEF && cont(1) && cont(2) && (u0 != 0xE0 || u[1] >= 0xA0)) {
        out = (u0 & 0x0F) << 12 | (char32_t(u[1]) & 0x3F) << 6 | (u[2] & 0x3F);
        return 3;
    }
    // The bounds on the second byte keep the result between U+10000 and U+10FFFF.
    if (u0 >= 0xF0 && u0 <= 0xF4 && cont(1) && cont(2) && cont(3) && (u0 != 0xF0 || u[1] >= 0x90) &&
        (u0 != 0xF4 || u[1] <= 0x8F)) {
        out = (u0 & 0x07) << 18 | (char32_t(u[1]) & 0x3F) << 12 | (char32_t(u[2]) & 0x3F) << 6 | (u[3] & 0x3F);
        return 4;
    }
    // Anything that is not a full sequence passes through as itself. Using one unit guarantees
    // that the caller's loop advances.
    out = u0;
    return 1;
}

std::u16string decodeUtf8UnitsToU16(const char16_t* units, size_t count) {
    std::u16string out;
    if (!units || count == 0) return out;
    // Enough for any input, as a sequence never yields more units than it used: four become at
    // most two.
    out.reserve(count);
    size_t i = 0;
    while (i < count) {
        char32_t c;
        const size_t remaining = count - i;
        i += decodeUtf8Unit(units + i, remaining > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(remaining), c);
        if (c > 0xFFFF) {
            // Splits the character into a surrogate pair. Units F0 9F 98 80 decode to U+1F600;
            // less 0x10000 that is F600, which gives D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

RZString decodeUtf8Units(const char16_t* units, int32_t count) {
    if (!units || count <= 0) return RZString();
    std::u16string text = decodeUtf8UnitsToU16(units, static_cast<size_t>(count));
    RZString out;
    out.assign(static_cast<int32_t>(text.size()), text.data());
    return out;
}


namespace {
// A failed copy returns an empty string and clears the exception, so callers cannot tell it from
// an empty script string.
std::u16string stringUnits(JSContext* cx, JSString* str) {
    std::u16string units;
    if (!cx || !str) return units;
    const size_t length = JS_GetStringLength(str);
    units.resize(length);
    if (length && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), length), str)) {
        JS_ClearPendingException(cx);
        units.clear();
    }
    return units;
}

bool allAscii(const std::u16string& units) {
    for (char16_t u : units)
        if (u >= 0x80) return false;
    return true;
}
}  // namespace

// Accepts both forms of text: the units C3 A9 and the single unit E9 both come out as the bytes C3
// A9. Pure ASCII reads the same either way and skips the decoding.
std::string jsStringToStdString(JSContext* cx, JSString* str) {
    std::u16string units = stringUnits(cx, str);
    if (allAscii(units)) return std::string(units.begin(), units.end());
    std::u16string decoded = decodeUtf8UnitsToU16(units.data(), units.size());
    return rzplatform::utf16ToUtf8(decoded.data(), decoded.size(), /*replaceUnpaired=*/true);
}

void jsStringToUtf8(JSContext* cx, JSString* str, RZMBString& target) {
    // A null string leaves target as it was, whereas assignFromJSString empties it.
    if (!str) return;
    const size_t length = JS_GetStringLength(str);
    if (length > 0x7fffffff) {
        rzAssertFailed("js\\RZJSHook", __LINE__);
        return;
    }
    std::string text = jsStringToStdString(cx, str);
    target.assign(static_cast<int32_t>(text.size()), text.data());
}

std::string jsValueToStdString(JSContext* cx, JS::HandleValue value) {
    if (!cx) return std::string();
    // Converting an object may run its script toString, so this can have side effects. If the
    // conversion throws, the exception is dropped and the result is empty.
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
        JS_ClearPendingException(cx);
        return std::string();
    }
    return jsStringToStdString(cx, str);
}

RZString toRZString(JSContext* cx, JSString* str) {
    RZString out;
    assignFromJSString(cx, str, out);
    return out;
}

void assignFromJSString(JSContext* cx, JSString* str, RZString& target) {
    std::u16string units = stringUnits(cx, str);
    std::u16string decoded = decodeUtf8UnitsToU16(units.data(), units.size());
    target.assign(static_cast<int32_t>(decoded.size()), decoded.data());
}

RZString toWideString(const RZMBString& text) { return RZString(text.c_str(), text.length()); }

// bytes needs room for count characters and gets no terminator. On false, the part before the
// first unit above FF has already been written.
bool copyIfLatin1(const char16_t* units, int32_t count, char* bytes) {
    for (int32_t i = 0; i < count; ++i) {
        if (units[i] > 0xFF) return false;
        bytes[i] = static_cast<char>(units[i]);
    }
    return true;
}

int32_t wideLength(const char16_t* text) {
    if (!text) return 0;
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The engine widens each byte to one unit, so the UTF-8 bytes C3 A9 become a string of length 2.
// The decoding helpers above undo this. Null bytes give an empty string whatever the length says.
JSString* newByteString(JSContext* cx, const char* bytes, size_t length) {
    if (!cx) return nullptr;
    return JS_NewStringCopyN(cx, bytes ? bytes : "", bytes ? length : 0);
}

// Measures up to the first NUL; bytes with NULs inside need the overload that takes a length.
JSString* newByteString(JSContext* cx, const char* text) {
    return newByteString(cx, text ? text : "", text ? std::char_traits<char>::length(text) : 0);
}

namespace {
void traceValue(JSContext* cx, int32_t index, JS::HandleValue value, int depth) {
    DiagnosticLogger* log = DiagnosticLogger::getLogger();
    const int32_t i = index;  // %ld takes 32 bits here
    if (value.isString()) {
        log->print(u"Arg %ld is of type string\n", i);
    } else if (value.isInt32()) {
        log->print(u"Arg %ld is of type int\n", i);
    } else if (value.isNull()) {
        log->print(u"Arg %ld is NULL\n", i);
    } else if (value.isBoolean()) {
        log->print(u"Arg %ld is of type Boolean\n", i);
    } else if (value.isDouble()) {
        log->print(u"Arg %ld is of type double\n", i);
    } else if (value.isUndefined()) {
        log->print(u"Arg %ld is of type void\n", i);
    } else if (!value.isObject()) {
        log->print(u"Arg %ld is of type PRIMITIVE\n", i);
    } else {
        log->print(u"Arg %ld is of type object\n", i);
        // Members are followed a few levels deep only: a cycle must not recurse for ever.
        if (depth >= 8) return;
        JS::RootedObject obj(cx, &value.toObject());
        JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
        if (!JS_Enumerate(cx, obj, &ids)) {
            JS_ClearPendingException(cx);
            return;
        }
        JS::RootedValue idValue(cx);
        JS::RootedValue member(cx);
        for (size_t k = 0; k < ids.length(); ++k) {
            if (!JS_IdToValue(cx, ids[k], &idValue)) continue;
            std::string name = jsValueToStdString(cx, idValue);
            log->print(u"JSID %ld : %s\n", static_cast<int32_t>(k), name.c_str());
            // Reading a member may run a getter, so tracing can execute script. One that throws is
            // skipped and the remaining members are still listed.
            if (!JS_GetPropertyById(cx, obj, ids[k], &member)) {
                JS_ClearPendingException(cx);
                continue;
            }
            traceValue(cx, static_cast<int32_t>(k), member, depth + 1);
        }
    }
}
}  // namespace

void traceArgType(JSContext* cx, int32_t index, JS::HandleValue value) {
    // Tested first, so that without tracing no member is read and no getter runs.
    if (!traceOn() || !cx) return;
    traceValue(cx, index, value, 0);
}

// Takes ownership of the hook. For finalizers, which run during a collection, when a destructor
// that touches script objects or roots must not run.
void deferHookDeletion(RZJSHook* hook) {
    if (!hook) return;
    (t_deferredGone ? lateWork() : t_deferred).hooks.push_back(hook);
}

void deferAfterCollection(std::function<void()> task) {
    // An empty function is dropped here, since calling it later would throw.
    if (!task) return;
    (t_deferredGone ? lateWork() : t_deferred).tasks.push_back(std::move(task));
}

void deleteDeferredHooks() {
    // Once the thread's queue has been destroyed it must not be touched, so late work stays where
    // it is.
    if (!t_deferredGone) t_deferred.run();
}

}  // namespace ktl::js
