// The least forms of the class registrations and of the services hook, until their bindings
// land: the `services` object exists and carries its hook; every other registration registers
// nothing yet. Application, Client, ByteArray, SHA256 and File have their own files.
#include "ScriptClasses.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "RZJSHook.h"
#include "bindings/Services.h"

namespace {

const JSClass kServicesClass = {"Services", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

JSObject* defineSingleton(JSContext* cx, JS::HandleObject global, const JSClass* clasp, const char* name) {
    JS::RootedObject object(cx, JS_NewObject(cx, clasp));
    if (!object) return nullptr;
    if (!JS_DefineProperty(cx, global, name, object, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_ENUMERATE))
        return nullptr;
    return object;
}

void bindPrivate(JSContext* cx, JS::HandleObject object, RZJSHook* hook) {
    (void)cx;
    if (!object) return;
    hook->setJSObject(object);
    JS::SetReservedSlot(object, ktl::js::kPrivateSlot, JS::PrivateValue(hook));
}

}  // namespace

namespace ktl::js {

JSObject* initServicesObject(JSContext* cx, JS::HandleObject global) {
    return defineSingleton(cx, global, &kServicesClass, "services");
}

JSObject* initStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initSharedObjectClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetConnectionClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initXMLSocketClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initLoadVarsClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initProxyStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupSpecifierClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetGroupClasses(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupControlClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initMulticastStreamIngestClass(JSContext*, JS::HandleObject) { return nullptr; }

}  // namespace ktl::js

void RZServicesJSHook::bindObject(JSContext* cx, JS::HandleObject object) { bindPrivate(cx, object, this); }
