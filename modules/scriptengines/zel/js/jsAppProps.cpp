// The properties of `application` (native accessors of the class) and application.config.
// Until they are built: `clients` and `config` give their objects, the others their defaults.
#include <js/PropertySpec.h>
#include <jsapi.h>

#include "RZAppJSHook.h"
#include "ZelFirewall.h"
#include "jsApplication.h"

namespace {

JS::Value slotValue(ktl::js::RootedSlot& slot) { return slot.initialized() ? slot.get() : JS::UndefinedValue(); }

bool getClients(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = ktl::js::getAppHook(cx, args);
    JSObject* clients = app ? app->getClientsObject() : nullptr;
    args.rval().setObjectOrNull(clients);
    if (!clients) args.rval().setUndefined();
    return true;
}

bool getConfig(JSContext* cx, JS::CallArgs& args) {
    RZAppJSHook* app = ktl::js::getAppHook(cx, args);
    args.rval().set(app ? slotValue(app->configSlot()) : JS::UndefinedValue());
    return true;
}

bool getUndefined(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool getFalse(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

// Read-only properties ignore writes, so strict code does not throw.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

}  // namespace

namespace ktl::js {

const JSPropertySpec kApplicationProperties[] = {
    JS_PSGS("name", (guarded<getUndefined>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("signed", (guarded<getFalse>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("server", (guarded<getUndefined>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("clients", (guarded<getClients>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("hostname", (guarded<getUndefined>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("config", (guarded<getConfig>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PSGS("allowDebug", (guarded<getFalse>), (guarded<ignoreWrite>), JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PS_END};

JSObject* newAppUserProps(JSContext* cx, RZAppJSHook*) { return JS_NewPlainObject(cx); }

}  // namespace ktl::js
