/*
 * Creates the global object and keeps the machine's pointer in its reserved slot, from which
 * vmOfGlobal finds the machine for a running context. The realm must be entered between
 * createGlobalObject and initGlobalObject, because the standard classes go into the context's
 * current realm.
 */
#include "ScriptGlobal.h"

#include <js/Class.h>
#include <js/GlobalObject.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <jsapi.h>

#include "GlobalFunctions.h"
#include "IJScriptVM.h"

namespace jsServer {

namespace {

constexpr uint32_t kVMSlot = 0;

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};

}  // namespace

JSObject* createGlobalObject(JSContext* cx) {
    JS::RealmOptions options;
    return JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
}

bool initGlobalObject(JSContext* cx, JS::HandleObject global) {
    return JS::InitRealmStandardClasses(cx) && ktl::js::defineGlobalFunctions(cx, global);
}

void setGlobalVM(JS::HandleObject global, ktl::script::IJScriptVM* vm) {
    // The class check keeps the pointer out of globals of another class, whose slot 0 may mean
    // something else.
    if (!global || JS::GetClass(global) != &kGlobalClass) return;
    if (vm)
        JS::SetReservedSlot(global, kVMSlot, JS::PrivateValue(vm));
    else
        JS::SetReservedSlot(global, kVMSlot, JS::UndefinedValue());
}

ktl::script::IJScriptVM* vmOfGlobal(JSContext* cx) {
    JSObject* global = JS::CurrentGlobalOrNull(cx);
    if (!global || JS::GetClass(global) != &kGlobalClass) return nullptr;
    // The slot is undefined until setGlobalVM fills it and after it is cleared; both read as null.
    return JS::GetMaybePtrFromReservedSlot<ktl::script::IJScriptVM>(global, kVMSlot);
}

JSObject* defineServerObject(JSContext* cx, JS::HandleObject global) {
    return ktl::js::defineServerObject(cx, global);
}

void clearObjectPrivate(JS::HandleObject object) {
    // Setting a reserved slot on an object whose class has none is invalid, so such objects are
    // passed over.
    if (object && JSCLASS_RESERVED_SLOTS(JS::GetClass(object)) > 0)
        JS::SetReservedSlot(object, 0, JS::UndefinedValue());
}

}  // namespace jsServer
