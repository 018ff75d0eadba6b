// The least forms of the class registrations and of the application and services hooks, until
// their bindings land: the `application` and `services` objects exist and carry their hooks,
// application.onAppStart is called; every other registration registers nothing yet.
#include "jsClasses.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "JScriptVMImpl.h"
#include "RZAppJSHook.h"
#include "RZJSHook.h"
#include "RZServicesJSHook.h"

namespace {

// The single reserved slot holds the hook pointer that bindPrivate stores. There are no class ops,
// hence no finalizer: collecting the object leaves the hook alone.
const JSClass kApplicationClass = {"Application", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};
const JSClass kServicesClass = {"Services", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// Returns null when either engine call fails. The new object is rooted because defining the
// property can trigger a collection.
JSObject* defineSingleton(JSContext* cx, JS::HandleObject global, const JSClass* clasp, const char* name) {
    JS::RootedObject object(cx, JS_NewObject(cx, clasp));
    if (!object) return nullptr;
    // Scripts can neither reassign nor delete the global name, but the object itself stays
    // extensible, so a script can still set application.onAppStart.
    if (!JS_DefineProperty(cx, global, name, object, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_ENUMERATE))
        return nullptr;
    return object;
}

// Links both ways: the hook gets its object, and the object's slot gets the hook. A null object
// changes neither.
void bindPrivate(JSContext* cx, JS::HandleObject object, RZJSHook* hook) {
    (void)cx;
    if (!object) return;
    hook->setJSObject(object);
    // The collector does not trace a private value, so the hook must outlive every use of the
    // slot. The stored pointer is an RZJSHook*; read it back as that type before casting down.
    JS::SetReservedSlot(object, ktl::js::kPrivateSlot, JS::PrivateValue(hook));
}

}  // namespace

namespace ktl::js {

JSObject* initApplicationClass(JSContext* cx, JS::HandleObject global) {
    return defineSingleton(cx, global, &kApplicationClass, "application");
}
JSObject* initServicesObject(JSContext* cx, JS::HandleObject global) {
    return defineSingleton(cx, global, &kServicesClass, "services");
}

// Null from these stubs comes without a pending exception, unlike null after a failed engine call
// in defineSingleton.
JSObject* initClientClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initFileClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initSharedObjectClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetConnectionClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initXMLClasses(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initXMLSocketClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initLoadVarsClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initProxyStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupSpecifierClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetGroupClasses(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initByteArrayClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initSHA256Class(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupControlClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initMulticastStreamIngestClass(JSContext*, JS::HandleObject) { return nullptr; }

}  // namespace ktl::js

void RZAppJSHook::bindObject(JSContext* cx, JS::HandleObject object) { bindPrivate(cx, object, this); }

// A missing handler counts as success; a missing VM, object or context, or a failed property read,
// gives false.
bool RZAppJSHook::onAppStart() {
    auto* vm = static_cast<JScriptVMImpl*>(m_pVM);
    JSObject* raw = getJSObject();
    if (!vm || !raw) return false;
    JSContext* cx = vm->getContext();
    if (!cx) return false;
    // Rooted before the property read, which may run a script getter and collect.
    JS::RootedObject object(cx, raw);
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, object, "onAppStart", &fn)) {
        vm->reportPendingException(cx);
        return false;
    }
    // Unset reads as undefined, and a value such as 5 is no object either; both return true.
    // isObject must come first, since toObject requires an object.
    if (!fn.isObject() || !JS::IsCallable(&fn.toObject())) return true;
    JS::RootedValue rval(cx);
    // The application object is `this` in the handler. What the handler returns lands in rval and
    // is dropped, so a script returning false does not by that make the start fail.
    return vm->callFunction(cx, object, fn, JS::HandleValueArray::empty(), &rval);
}

void RZServicesJSHook::bindObject(JSContext* cx, JS::HandleObject object) { bindPrivate(cx, object, this); }
