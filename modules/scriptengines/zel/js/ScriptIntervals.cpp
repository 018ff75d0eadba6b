/*
 * Runs script intervals as records registered with the machine under an id, which the core's timer
 * uses too. setIntervalNative builds and registers the record and starts the timer; runInterval
 * looks the record up by id for a tick and calls the script; clearIntervalNative empties the
 * record, stops the timer and unregisters the id. A set of live addresses, guarded by a mutex,
 * tells interval records from other registered objects.
 */
#include "ScriptIntervals.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "bindings/Application.h"
#include "RZException.h"
#include "RZJSHook.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "zelresults.h"

namespace ktl::js {

namespace {

// The live interval records: the id map holds plain RZObjects, and the library is built without
// RTTI, so a record is recognised by its address.
std::mutex g_liveMutex;
std::set<const RZObject*> g_live;

// An interval or id value as the script gave it: an integer as its 32 bits, anything else
// through ToUint32. A failed conversion gives 0 (with the assertion).
uint32_t toUint32Arg(JSContext* cx, JS::HandleValue v, int line) {
    if (v.isInt32()) return static_cast<uint32_t>(v.toInt32());
    uint32_t out = 0;
    // The conversion can run a script's valueOf and throw; the exception is cleared so that the
    // native can still return normally. Fractions are cut: 2.7 gives 2, and 0.5 gives 0.
    if (!JS::ToUint32(cx, v, &out)) {
        JS_ClearPendingException(cx);
        rzAssertFailed("js\\jsServer", line);
        return 0;
    }
    return out;
}

IKtlAppCtxt* appCtxtOf(ktl::script::IJScriptVM* vm) {
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    return app ? app->getAppCtxt() : nullptr;
}

}  // namespace

IntervalContext::IntervalContext(JSContext* cx, ktl::script::IJScriptVM* vm, JS::HandleValue target,
                                 const std::string& method, const JS::HandleValueArray& args, uint32_t intervalMs)
    : m_vm(vm),
      m_target(new JS::PersistentRooted<JS::Value>(cx, target)),
      m_method(method),
      m_args(new JS::PersistentRootedVector<JS::Value>(cx)),
      m_interval(intervalMs) {
    for (size_t i = 0; i < args.length(); ++i)
        if (!m_args->append(args[i])) throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
    // With no method name, the function's own name is kept for the error line in runInterval; an
    // anonymous function leaves it empty.
    if (method.empty() && target.isObject() && JS_ObjectIsFunction(&target.toObject())) {
        JSFunction* fn = JS_GetObjectFunction(&target.toObject());
        JSString* name = fn ? JS_GetFunctionId(fn) : nullptr;
        if (name) m_functionName = jsStringToStdString(cx, name);
    }
    // Entered last, so a constructor that throws earlier leaves no dead address in the set.
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.insert(this);
}

IntervalContext::~IntervalContext() {
    clear();
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
}

// Drops the roots on the target and the arguments so that they can be collected, while the names
// and the interval stay readable. A second call does nothing, which lets the destructor follow an
// explicit clear.
void IntervalContext::clear() {
    if (m_destroyed) return;
    delete m_args;
    m_args = nullptr;
    delete m_target;
    m_target = nullptr;
    m_destroyed = true;
}

bool IntervalContext::copyArgs(JS::MutableHandle<JS::StackGCVector<JS::Value>> out) const {
    if (!m_args) return true;
    for (const JS::Value& v : m_args->get())
        if (!out.append(v)) return false;
    return true;
}

// The address is checked before the cast, so null or another kind of object gives null. The lock
// ends on return, so the caller must hold its own reference while it uses the record.
IntervalContext* IntervalContext::fromObject(RZObject* object) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return g_live.count(object) ? static_cast<IntervalContext*>(object) : nullptr;
}

bool setIntervalNative(JSContext* cx, JS::CallArgs& args) {
    args.rval().setInt32(-1);
    if (args.length() < 2 || !args[0].isObject()) return true;
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    if (!vm) return true;

    std::string method;
    unsigned intervalIndex = 1;
    // A string counts as a method name only when another argument follows. (obj, "tick", 1000, 7)
    // gives intervalIndex 2 and the extra argument 7; (fn, "1000") takes the string as the
    // interval.
    if (args[1].isString() && args.length() > 2) {
        // A cut name would run another method.
        if (holdsZeroUnit(cx, args[1])) return true;
        method = jsStringToStdString(cx, args[1].toString());
        intervalIndex = 2;
    }
    const uint32_t interval = toUint32Arg(cx, args[intervalIndex], 568);
    // Zero also covers failed conversions, NaN and fractions below 1; the script gets -1.
    if (interval == 0) return true;

    JS::RootedObject target(cx, &args[0].toObject());
    if (!method.empty()) {
        JS::RootedValue fn(cx);
        if (!JS_GetProperty(cx, target, method.c_str(), &fn)) {
            reportPendingException(cx);
            return true;
        }
        // This only refuses a method missing now. The record keeps the name, and each tick looks
        // it up again, so a method replaced later is the one that runs.
        if (!fn.isObject()) return true;
    }

    const unsigned first = intervalIndex + 1;
    JS::HandleValueArray extra = first < args.length()
                                     ? JS::HandleValueArray::subarray(args, first, args.length() - first)
                                     : JS::HandleValueArray::empty();
    RZObjectPtr record(new IntervalContext(cx, vm, args[0], method, extra, interval));
    const uint32_t id = vm->registerObject(record);
    if (id == 0) {
        rzAssertFailed("js\\jsServer", 611);
        return true;
    }

    IKtlAppCtxt* appCtxt = appCtxtOf(vm);
    int32_t status = -1;
    if (appCtxt) {
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
        // The core's parameter is signed: an interval above 2^31 - 1 ms keeps its 32 bits.
        appCtxt->startTimer(id, static_cast<int32_t>(interval), future.getResult());
        // Blocks until the core has answered. Without an application context the status stays -1
        // and counts as a failure.
        status = future.wait()->getStatus();
    }
    if (status != 0) {
        rzAssertFailed("js\\jsServer", 633);
        return true;
    }
    // Stored as a number because an id above 2^31 - 1 does not fit an int32 value.
    args.rval().setNumber(id);
    return true;
}

bool clearIntervalNative(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (args.length() < 1) return true;
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    if (!vm) return true;
    const uint32_t id = toUint32Arg(cx, args[0], 656);
    RZObjectPtr object = vm->lookupObject(id);
    IntervalContext* record = IntervalContext::fromObject(object.get());
    if (!record) return true;
    // Emptied before the timer is stopped: a tick that still arrives sees isDestroyed and returns
    // without calling the script.
    record->clear();
    IKtlAppCtxt* appCtxt = appCtxtOf(vm);
    int32_t status = -1;
    if (appCtxt) {
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
        appCtxt->stopTimer(id, future.getResult());
        status = future.wait()->getStatus();
    }
    if (status != 0) {
        rzAssertFailed("js\\jsServer", 677);
        return true;
    }
    vm->unregisterObject(id);
    return true;
}

void runInterval(JSContext* cx, JS::HandleObject thisObj, ktl::script::IJScriptVM* vm, uint32_t id) {
    if (!cx || !vm) return;
    // This reference keeps the record alive through the tick, even when the script clears its own
    // interval and the id is unregistered.
    RZObjectPtr object = vm->lookupObject(id);
    IntervalContext* record = IntervalContext::fromObject(object.get());
    if (!record || record->isDestroyed()) return;
    try {
        int32_t code = 0;
        std::string text;
        JS::RootedValue target(cx, record->target());
        JS::RootedValue fn(cx);
        JS::RootedObject self(cx);
        if (!record->methodName().empty()) {
            self = target.isObject() ? &target.toObject() : nullptr;
            if (!getObjectProperty(cx, self, record->methodName().c_str(), &fn)) {
                code = kMethodNotFound;
                text = record->methodName();
            }
        } else {
            fn = target;
            // A bare function runs with the caller's thisObj as this; a named method runs with its
            // own object.
            self = thisObj;
        }
        // A method that is gone leaves fn undefined: the call is skipped and kMethodNotFound is
        // reported below.
        if (!fn.isUndefined()) {
            // The arguments are copied: the tick may clear its own interval.
            JS::RootedValueVector callArgs(cx);
            if (!record->copyArgs(&callArgs)) throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
            JS::RootedValue rval(cx);
            if (!jsCallFunctionValue(cx, self, fn, callArgs, &rval)) {
                code = kCallFailed;
                text = record->methodName().empty() ? jsValueToStdString(cx, fn) : record->methodName();
            }
        }
        if (code != 0) vm->reportMessage(ErrorMessage(264, code, utf8ToRZString(text)));
    } catch (const RZVMOutOfMemory&) {
        // Out of memory must reach the caller; the handler below ends the other library exceptions
        // here with an event for the administrator.
        throw;
    } catch (const RZThrowable&) {
        char line[512];
        const std::string& name = record->methodName().empty() ? record->functionName() : record->methodName();
        std::snprintf(line, sizeof line, "method = %s, interval = %d js_memory = %u", name.c_str(),
                      static_cast<int>(record->interval()), vm->getJSMemory());
        ktl::script::IntrusivePtr<IKtlAdmin> admin = vm->getAdmin();
        if (admin) admin->reportEvent(line, 0);
    }
}

}  // namespace ktl::js
