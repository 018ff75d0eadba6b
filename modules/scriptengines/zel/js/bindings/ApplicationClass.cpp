// The Application class: its record, prototype (with the default handlers a script replaces on
// `application`), the `application` object, and the methods that are not part of the connect
// road. Every native runs behind the exception firewall and gives its default result when it
// finds no hook or no core application context.
#include "bindings/ApplicationClass.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "RZDiagnosticLogger.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "RZJSHook.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ScriptClasses.h"
#include "zelresults.h"

namespace ktl::js {

const JSClass kApplicationClass = {"Application", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

RZAppJSHook* getAppHook(JSContext* cx, JS::HandleObject thisObj) {
    return static_cast<RZAppJSHook*>(getClassPrivate(cx, thisObj, &kApplicationClass));
}

RZAppJSHook* getAppHook(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return getAppHook(cx, self);
}

}  // namespace ktl::js

namespace {

using ktl::js::getAppHook;

bool debugOn() { return DiagnosticLogger::getLevel() == 4; }

// The one application object is made by the server; a script's `new` gets an error it can catch.
bool constructApplication(JSContext* cx, unsigned, JS::Value*) {
    JS_ReportErrorUTF8(cx, "Application cannot be constructed");
    return false;
}

// --- Default handlers: true, and a debug line ---

bool appStub(JSContext*, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"Calling app stub\n");
    args.rval().setBoolean(true);
    return true;
}

bool appConnectStub(JSContext*, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"onConnect stub\n");
    args.rval().setBoolean(true);
    return true;
}

// --- Methods without their own behaviour yet: the default result ---

bool appFalse(JSContext*, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    return true;
}

bool appNull(JSContext*, JS::CallArgs& args) {
    args.rval().setNull();
    return true;
}

// registerProxy(name, Client | NetConnection | null, [target name])
bool appRegisterProxy(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZAppJSHook* app = getAppHook(cx, args);
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    if (!appCtxt || args.length() < 2 || !args[0].isString()) return true;
    RZMBString name;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), name);
    if (args[1].isNullOrUndefined()) {
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
        if (appCtxt->unregisterProxy(name.c_str(), future.getResult()) != 0) return true;
        if (future.wait()->getStatus() != 0) return true;
        app->removeProxy(name);
        args.rval().setBoolean(true);
        return true;
    }
    if (!args[1].isObject()) return true;
    if (args.length() > 2 && !args[2].isString()) return true;
    RZMBString target = name;
    if (args.length() > 2) ktl::js::jsStringToUtf8(cx, args[2].toString(), target);
    JS::RootedValue served(cx, args[1]);
    if (ktl::js::isInstanceOfClassName(cx, served, "Client")) {
        // A client serves the proxy: its hook is pinned for as long as the entry stands and the
        // entry goes when the client disconnects.
        JS::RootedObject clientObj(cx, &served.toObject());
        auto* client = static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(clientObj));
        if (!client || !client->getClient()) return true;
        client->pinObject();
        ProxyRegistration registration{name.c_str(), nullptr, client->getClient(), target.c_str()};
        ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
        int32_t status = appCtxt->registerProxy(&registration, future.getResult());
        if (status == 0) status = future.wait()->getStatus();
        if (status != 0) {
            client->unpinObject();
            return true;
        }
        RZAppJSHook::ProxyEntry entry;
        entry.hook = client;
        entry.clientId = client->getClient()->getId();
        entry.byClient = true;
        app->setProxy(name, entry);
        args.rval().setBoolean(true);
        return true;
    }
    // A NetConnection (or any other object) has no hook of a served connection here.
    return true;
}

const JSFunctionSpec kApplicationMethods[] = {
    JS_FN("clearSharedObjects", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("clearStreams", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("disconnect", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("getStats", (ktl::js::guarded<appNull>), 0, 0),
    JS_FN("acceptConnection", (ktl::js::guarded<ktl::js::appAcceptConnection>), 0, 0),
    JS_FN("rejectConnection", (ktl::js::guarded<ktl::js::appRejectConnection>), 0, 0),
    JS_FN("redirectConnection", (ktl::js::guarded<ktl::js::appRedirectConnection>), 0, 0),
    JS_FN("registerProxy", (ktl::js::guarded<appRegisterProxy>), 0, 0),
    JS_FN("registerClass", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("shutdown", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("setBackupServer", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("broadcastMsg", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("gc", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("ping", (ktl::js::guarded<appFalse>), 0, 0),
    JS_FN("denyPeerLookup", (ktl::js::guarded<ktl::js::appDenyPeerLookup>), 0, 0),
    JS_FN("onAppStart", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onAppStop", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onStatus", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onConnect", (ktl::js::guarded<appConnectStub>), 0, 0),
    JS_FN("onDisconnect", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onPublish", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onUnpublish", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("onPeerLookup", (ktl::js::guarded<appStub>), 0, 0),
    JS_FN("sendPeerRedirect", (ktl::js::guarded<ktl::js::appSendPeerRedirect>), 0, 0),
    JS_FS_END};

}  // namespace

namespace ktl::js {

JSObject* initApplicationClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kApplicationClass, constructApplication, 0,
                                         kApplicationProperties, kApplicationMethods, nullptr, nullptr));
    if (!proto) return nullptr;
    JS::RootedObject object(cx, newObjectOfClass(cx, &kApplicationClass));
    if (!object) return nullptr;
    if (!JS_DefineProperty(cx, global, "application", object, 0))
        return nullptr;
    return object;
}

}  // namespace ktl::js
