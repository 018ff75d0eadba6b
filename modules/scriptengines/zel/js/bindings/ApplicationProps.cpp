// The properties of `application` (native accessors of the class) and application.config, an
// "AppUserProps" proxy whose properties are answered from the current configuration on every
// read: its own (enumerable) properties only name the leaf elements, their values are live.
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>
#include <jsapi.h>

#include "IJScriptVM.h"
#include "bindings/Application.h"
#include "WriteIgnoringProxy.h"
#include "ZelFirewall.h"
#include "bindings/ApplicationClass.h"
#include "zelresults.h"

namespace {

using ktl::js::getAppHook;

// An uninitialized slot must not be read with get(), so it is answered as undefined.
JS::Value slotValue(ktl::js::RootedSlot& slot) { return slot.initialized() ? slot.get() : JS::UndefinedValue(); }

// A cached name text: made once, from the machine's name record, and kept.
bool cachedText(JSContext* cx, JS::CallArgs& args, ktl::js::RootedSlot& (RZAppJSHook::*slotOf)(),
                RZString AppStaticProps::*field) {
    // Set first, so a call on an object with no application hook reads as undefined instead of
    // throwing.
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    if (!app) return true;
    ktl::js::RootedSlot& slot = (app->*slotOf)();
    // A string already in the slot ends the work here, and an empty one counts too. Anything else
    // in the slot makes the text be built again on this read.
    if (!slot.initialized() || !slot.get().isString()) {
        AppStaticProps* names = app->getVM() ? app->getVM()->getAppNames() : nullptr;
        // Without a name record the property reads as an empty string, not as undefined.
        RZMBString text = names ? (names->*field).toUtf8() : RZMBString("");
        app->newRootedString(text.c_str(), slot);
    }
    args.rval().set(slotValue(slot));
    return true;
}

bool getName(JSContext* cx, JS::CallArgs& args) {
    // The two member pointers pair a hook slot with its field in the name record. They must match,
    // or one property would cache another's text.
    return cachedText(cx, args, &RZAppJSHook::nameSlot, &AppStaticProps::name);
}
bool getServer(JSContext* cx, JS::CallArgs& args) {
    return cachedText(cx, args, &RZAppJSHook::serverSlot, &AppStaticProps::server);
}
bool getHostname(JSContext* cx, JS::CallArgs& args) {
    return cachedText(cx, args, &RZAppJSHook::hostnameSlot, &AppStaticProps::hostname);
}

bool getSigned(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    AppStaticProps* names = app && app->getVM() ? app->getVM()->getAppNames() : nullptr;
    // Read from the record each time, with no slot involved. Without a record the result stays
    // undefined, so a script can tell that from false.
    if (names) args.rval().setBoolean(names->isSigned);
    return true;
}

bool getClients(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = getAppHook(cx, args);
    JSObject* clients = app ? app->getClientsObject() : nullptr;
    if (clients)
        args.rval().setObject(*clients);
    else
        args.rval().setUndefined();
    return true;
}

bool getConfig(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = getAppHook(cx, args);
    args.rval().set(app ? slotValue(app->configSlot()) : JS::UndefinedValue());
    return true;
}

// Asked of the core at every read.
bool getAllowDebug(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    if (!appCtxt) return true;
    ktl::script::ResultFuture<ktl::script::AppMutablePropsResultImpl> future;
    // The request has to be handed to the core before wait(), which holds the script thread until
    // the result arrives. Every read of allowDebug therefore costs a round trip.
    appCtxt->getMutableProps(future.getResult());
    args.rval().setBoolean(future.wait()->m_bAllowDebug);
    return true;
}

bool setAllowDebug(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZAppJSHook* app = getAppHook(cx, args);
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    // Only a real boolean is taken and nothing is coerced: allowDebug = 1 or "true" changes
    // nothing and raises no error. The null result means nobody waits for the core here.
    if (appCtxt && args.length() > 0 && args[0].isBoolean()) appCtxt->setAllowDebug(args[0].toBoolean(), nullptr);
    return true;
}

// Read-only properties ignore writes, so strict code does not throw.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

// --- application.config ---

RZConfigNodePtr leafOf(RZAppJSHook* app, const RZString& name) {
    const RZConfigNodePtr& config = app->getConfigNode();
    if (!config) return RZConfigNodePtr();
    // Looks the child up by name under the current configuration. An element that has children of
    // its own is not a leaf, so a script reads it as undefined.
    RZConfigNodePtr child(config, name);
    return child && child->isLeaf() ? child : RZConfigNodePtr();
}

class UserPropsHandler : public ktl::js::WriteIgnoringProxyHandler {
public:
    // Only the address matters: the engine tells proxy families apart by this pointer, and the
    // char's value is never used.
    static const char family;
    constexpr UserPropsHandler() : ktl::js::WriteIgnoringProxyHandler(&family) {}

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        return ktl::js::guardNative(cx, [&] {
            vp.setUndefined();
            auto* app = static_cast<RZAppJSHook*>(ktl::js::getObjectPrivate(proxy));
            // Symbols and index keys such as config[0] have ids that are not strings, so they read
            // as undefined, as does any read when the proxy carries no hook.
            if (!app || !id.isString()) return true;
            RZString name = ktl::js::toRZString(cx, id.toString());
            RZConfigNodePtr leaf = leafOf(app, name);
            // There is no fallback to the target or a prototype in this trap: config.toString is
            // undefined unless a leaf has that name. A leaf with an empty value does pass and
            // reads as "", although its name is not listed.
            if (!leaf) return true;
            RZMBString text = leaf->getValue().toUtf8();
            JSString* str = ktl::js::newByteString(cx, text.c_str());
            if (str) vp.setString(str);
            return true;
        });
    }
    // A closed object could not take the names of a new configuration.
    bool preventExtensions(JSContext*, JS::HandleObject, JS::ObjectOpResult& result) const override {
        // The refusal is recorded in the result and the call itself returns true.
        // Object.preventExtensions then throws a TypeError, while Reflect.preventExtensions
        // returns false.
        return result.failCantPreventExtensions();
    }
};

const char UserPropsHandler::family = 0;
// Proxies keep a bare pointer to their handler, so this one must have static lifetime.
const UserPropsHandler kUserPropsHandler;

// The proxy's target holds the names (value undefined, enumerate and read-only).
JSObject* targetOf(JSObject* proxy) { return proxy && ::js::IsProxy(proxy) ? ::js::GetProxyTargetObject(proxy) : nullptr; }

// The property is read-only but not permanent, which is what lets deleteName remove it later.
// Defining a name that is already there leaves it as it was. A failure is cleared, and costs only
// the listing of that name, since values come from the configuration.
void defineName(JSContext* cx, JS::HandleObject target, const RZString& name) {
    RZMBString utf8 = name.toUtf8();
    JS::RootedValue undefined(cx);
    if (!JS_DefineProperty(cx, target, utf8.c_str(), undefined, JSPROP_ENUMERATE | JSPROP_READONLY))
        JS_ClearPendingException(cx);
}

// Deleting a name that was never defined succeeds, so callers need not check first.
void deleteName(JSContext* cx, JS::HandleObject target, const RZString& name) {
    RZMBString utf8 = name.toUtf8();
    if (!JS_DeleteProperty(cx, target, utf8.c_str())) JS_ClearPendingException(cx);
}

}  // namespace

// Outside the library's namespace: the macro names the engine's js namespace unqualified.
const JSClass kAppUserPropsClass = PROXY_CLASS_DEF("AppUserProps", JSCLASS_HAS_RESERVED_SLOTS(1));

namespace ktl::js {

// PERMANENT keeps scripts from deleting or redefining these accessors. JS_PS_END must stay last,
// as the engine finds the end of the table by it.
const JSPropertySpec kApplicationProperties[] = {
    JS_PSGS("name", (guarded<getName>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("signed", (guarded<getSigned>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("server", (guarded<getServer>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("clients", (guarded<getClients>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("hostname", (guarded<getHostname>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("config", (guarded<getConfig>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("allowDebug", (guarded<getAllowDebug>), (guarded<setAllowDebug>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PS_END};

JSObject* newAppUserProps(JSContext* cx, RZAppJSHook* hook) {
    if (!cx) return nullptr;
    JS::RootedObject target(cx, JS_NewPlainObject(cx));
    if (!target) return nullptr;
    JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
    ::js::ProxyOptions options;
    options.setClass(&kAppUserPropsClass);
    // With a lazy prototype the engine asks the handler for it, and the prototype argument below
    // has to be null.
    options.setLazyProto(true);
    JS::RootedObject proxy(cx, ::js::NewProxyObject(cx, &kUserPropsHandler, targetValue, nullptr, options));
    if (!proxy) return nullptr;
    if (hook) {
        if (const RZConfigNodePtr& config = hook->getConfigNode())
            for (RZConfigNode* child : config->getChildren())
                if (child && child->isLeaf() && !child->getValue().isEmpty()) defineName(cx, target, child->getName());
    }
    // The get trap finds the application through this pointer. With a null hook the proxy is still
    // made, but lists no names and reads undefined throughout.
    setObjectPrivate(proxy, hook);
    return proxy;
}

}  // namespace ktl::js

// The new configuration is stored before any early return, because the get trap reads it directly:
// values change at once even when the names cannot be updated. The rest only brings the target's
// list of names into line.
void RZAppJSHook::updateConfig(const RZConfigNodePtr& config) {
    m_config = config;
    JSContext* cx = context();
    JSObject* object = m_configObject.initialized() && m_configObject.get().isObject() ? &m_configObject.get().toObject()
                                                                                        : nullptr;
    if (!cx || !object) return;
    JS::RootedObject target(cx, targetOf(object));
    if (!target) return;
    if (!config) {
        // Without a configuration the object shows nothing.
        JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
        // The ids are gathered before the first deletion, so removing properties does not disturb
        // the walk.
        if (!JS_Enumerate(cx, target, &ids)) {
            JS_ClearPendingException(cx);
            return;
        }
        for (size_t i = 0; i < ids.length(); ++i) {
            JS::ObjectOpResult ignored;
            if (!JS_DeletePropertyById(cx, target, ids[i], ignored)) JS_ClearPendingException(cx);
        }
        return;
    }
    for (RZConfigNode* child : config->getChildren()) {
        if (!child || !child->isLeaf()) continue;
        // A leaf that has become empty loses its listing: if "a" goes from "1" to empty, for-in
        // stops showing it. This matches newAppUserProps, which lists only leaves with a value.
        if (child->getValue().isEmpty())
            deleteName(cx, target, child->getName());
        else
            defineName(cx, target, child->getName());
    }
}
