/*
 * Puts a proxy in front of a plain backing object, with the protected object held apart in the
 * proxy's reserved slot. A read that finds no value on the backing object stores the name in
 * __target and yields __redirect. Calling that function goes through redirectBody, which takes the
 * stored name, calls the protected object's method through callMethod and deletes __target. The
 * read and the call therefore share state on the backing object, and the read has to come first.
 */
#include "Redirector.h"

#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>
#include <jsapi.h>

#include "IJScriptVM.h"
#include "RZJSHook.h"
#include "ScriptUtils.h"
#include "ZelFirewall.h"

namespace {
// Outside the library's namespace: the macro names the engine's js namespace unqualified.
const JSClass kRedirectorClass = PROXY_CLASS_DEF("Redirector", JSCLASS_HAS_RESERVED_SLOTS(1));
}  // namespace

namespace ktl::js {

namespace {

constexpr uint32_t kTargetSlot = 0;
// Only the address matters: it marks proxies of this handler's family.
const char kRedirectorFamily = 0;

bool idIs(JSContext* cx, JS::HandleId id, const char* name) {
    if (!id.isString()) return false;
    bool same = false;
    return JS_StringEqualsAscii(cx, id.toString(), name, &same) && same;
}

// The Redirector's own members (__redirect, __target) live on the proxy's backing object.
class RedirectorHandler : public ::js::ForwardingProxyHandler {
public:
    constexpr RedirectorHandler() : ::js::ForwardingProxyHandler(&kRedirectorFamily) {}

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        // Inherited members count as found: toString comes from the backing object's prototype and
        // is returned as it is, without a redirect.
        if (!::js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp)) return false;
        // A member without a value (absent, or overwritten with undefined by set) redirects.
        if (!vp.isUndefined() || !id.isString() || idIs(cx, id, "__redirect")) return true;
        JS::RootedObject backing(cx, ::js::GetProxyTargetObject(proxy));
        JS::RootedValue name(cx, JS::StringValue(id.toString()));
        if (!JS_SetProperty(cx, backing, "__target", name)) return false;
        return JS_GetProperty(cx, backing, "__redirect", vp);
    }

    bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v, JS::HandleValue receiver,
             JS::ObjectOpResult& result) const override {
        JS::RootedObject backing(cx, ::js::GetProxyTargetObject(proxy));
        if (idIs(cx, id, "__redirect")) return result.succeed();  // cannot be replaced
        if (idIs(cx, id, "__target")) return ::js::ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
        // The written value is dropped and undefined is stored in its place. After r.toString = f,
        // reading r.toString finds undefined and so redirects to the protected object's toString
        // instead of running f.
        JS::RootedValue undefined(cx);
        // The backing object is the receiver, so the property lands there and the write doesn't
        // come back through the proxy.
        JS::RootedValue backingReceiver(cx, JS::ObjectValue(*backing));
        return JS_ForwardSetPropertyTo(cx, backing, id, undefined, backingReceiver, result);
    }
};

const RedirectorHandler kRedirectorHandler;

bool redirectBody(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    JS::RootedObject self(cx);
    if (!args.thisv().isObject()) return true;
    self = &args.thisv().toObject();
    if (!isRedirector(self)) return true;
    JS::RootedObject backing(cx, ::js::GetProxyTargetObject(self));
    JS::RootedObject target(cx, redirectorTarget(self));
    JS::RootedValue name(cx);
    if (!JS_GetProperty(cx, backing, "__target", &name)) return false;
    // method.c_str() ends at the first zero unit, so a name holding one would reach a different
    // method; such a call does nothing.
    if (target && name.isString() && !holdsZeroUnit(cx, name)) {
        std::string method = jsStringToStdString(cx, name.toString());
        JS::RootedValue rval(cx);
        if (callMethod(cx, target, method.c_str(), args, &rval)) args.rval().set(rval);
    }
    // A stored name serves one call: calling __redirect again without a new read finds no string
    // and returns undefined.
    return JS_DeleteProperty(cx, backing, "__target");
}

}  // namespace

bool isRedirector(JSObject* obj) { return obj && JS::GetClass(obj) == &kRedirectorClass; }

JSObject* redirectorTarget(JSObject* redirector) {
    if (!isRedirector(redirector)) return nullptr;
    JS::Value v = ::js::GetProxyReservedSlot(redirector, kTargetSlot);
    return v.isObject() ? &v.toObject() : nullptr;
}

JSObject* newRedirector(JSContext* cx, JS::HandleObject target) {
    JS::RootedObject backing(cx, JS_NewPlainObject(cx));
    if (!backing) return nullptr;
    // __redirect has to be on the backing object before a script can read through the proxy, since
    // get returns whatever is stored there.
    JSFunction* fn = JS_DefineFunction(cx, backing, "__redirect", guarded<redirectBody>, 0, 0);
    if (!fn) return nullptr;
    ::js::ProxyOptions options;
    options.setClass(&kRedirectorClass);
    JS::RootedValue backingValue(cx, JS::ObjectValue(*backing));
    JS::RootedObject proto(cx);
    if (!JS_GetPrototype(cx, backing, &proto)) return nullptr;
    JS::RootedObject redirector(cx, ::js::NewProxyObject(cx, &kRedirectorHandler, backingValue, proto, options));
    if (!redirector) return nullptr;
    ::js::SetProxyReservedSlot(redirector, kTargetSlot, JS::ObjectOrNullValue(target));
    if (ktl::script::IJScriptVM* vm = getScriptVM(cx)) vm->addRedirector(redirector);
    return redirector;
}

// Without an argument, or with a primitive such as 5, the script gets undefined and no error;
// false is returned only when the Redirector could not be made.
bool protectObjectNative(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (args.length() < 1 || !(args[0].isObject() || args[0].isNull())) return true;
    JS::RootedObject target(cx, args[0].isObject() ? &args[0].toObject() : nullptr);
    JS::RootedObject redirector(cx, newRedirector(cx, target));
    if (!redirector) return false;
    args.rval().setObject(*redirector);
    return true;
}

}  // namespace ktl::js
