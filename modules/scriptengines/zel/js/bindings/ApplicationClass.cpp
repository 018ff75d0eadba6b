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
#include "bindings/NetConnection.h"
#include "RZJSHook.h"
#include "IJScriptVM.h"
#include "ScriptPayload.h"
#include "ScriptUtils.h"
#include "DiagnosticMessage.h"
#include <cmath>
#include <cstring>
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

// --- Methods that make one call on the core's application context ---

using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

constexpr int32_t kCategory = 264;
constexpr int32_t kClassNameMismatch = static_cast<int32_t>(0xC000042Bu);

IKtlAppCtxt* appCtxtOf(JSContext* cx, const JS::CallArgs& args) {
    RZAppJSHook* app = getAppHook(cx, args);
    return app ? app->getAppCtxt() : nullptr;
}

// Waits for a status-only answer; a call the core did not take counts as refused.
bool accepted(int32_t callStatus, ResultFuture<StatusResultImpl>& future) {
    return callStatus == 0 && future.wait()->getStatus() == 0;
}

// clearSharedObjects(path), clearStreams(path): the path's text to the core; clearStreams also
// names the client whose call is running (null outside a client's call).
template <bool kStreams>
bool appClear(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlAppCtxt* appCtxt = appCtxtOf(cx, args);
    if (!appCtxt || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    RZMBString path;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), path);
    ResultFuture<StatusResultImpl> future;
    int32_t status;
    if constexpr (kStreams) {
        ktl::js::ZelContextData* data = ktl::js::contextData(cx);
        auto* calling = static_cast<IKtlClient*>(data ? data->reserved : nullptr);
        status = appCtxt->clearStreams(calling, path.c_str(), future.getResult());
    } else {
        status = appCtxt->clearSharedObjects(path.c_str(), future.getResult());
    }
    args.rval().setBoolean(accepted(status, future));
    return true;
}

// getStats(): the core's counters, or null. The unsigned counters read as their unsigned values
// (an int32 would turn 2^31 and above negative); the byte counts are numbers.
bool appGetStats(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    IKtlAppCtxt* appCtxt = appCtxtOf(cx, args);
    if (!appCtxt) return true;
    ResultFuture<ktl::script::AppStatsResultImpl> future;
    if (appCtxt->getStats(future.getResult()) != 0) return true;
    ktl::script::AppStatsResultImpl* result = future.wait();
    if (result->getStatus() != 0) return true;
    const KtlAppStats& stats = result->m_stats;
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    if (!object) return false;
    const std::pair<const char*, double> fields[] = {
        {"bw_in", stats.bw_in},
        {"bw_out", stats.bw_out},
        {"bytes_in", static_cast<double>(stats.bytes_in)},
        {"bytes_out", static_cast<double>(stats.bytes_out)},
        {"msg_in", stats.msg_in},
        {"msg_out", stats.msg_out},
        {"msg_dropped", stats.msg_dropped},
        {"total_connects", stats.total_connects},
        {"total_disconnects", stats.total_disconnects},
        {"server_bytes_in", static_cast<double>(stats.server_bytes_in)},
        {"server_bytes_out", static_cast<double>(stats.server_bytes_out)},
    };
    for (const auto& [name, value] : fields) {
        JS::RootedValue v(cx, ktl::js::scriptNumber(value));
        if (!JS_DefineProperty(cx, object, name, v, JSPROP_ENUMERATE)) return false;
    }
    args.rval().setObject(*object);
    return true;
}

// registerClass(name, constructor | null): typed AMF objects of the name are written from and
// read into objects of the constructor. Arguments of other shapes are ignored (false).
bool appRegisterClass(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZAppJSHook* app = getAppHook(cx, args);
    if (!app || args.length() < 2 || !args[0].isString()) return true;
    const bool isFunction = args[1].isObject() && JS_ObjectIsFunction(&args[1].toObject());
    if (!isFunction && !args[1].isNull()) return true;
    RZMBString name;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), name);
    if (isFunction) {
        JS::RootedFunction function(cx, JS_ValueToFunction(cx, args[1]));
        RZMBString functionName;
        if (JSString* id = JS_GetFunctionId(function)) ktl::js::jsStringToUtf8(cx, id, functionName);
        if (functionName != name) {
            if (ktl::script::IJScriptVM* vm = app->getVM())
                vm->reportMessage(ErrorMessage(kCategory, kClassNameMismatch, RZString(name.c_str()),
                                               RZString(functionName.c_str())));
            return true;
        }
    }
    app->setRegisteredClass(name, args[1]);
    args.rval().setBoolean(true);
    return true;
}

// disconnect(client): asks the core to drop a connected Client; nothing is waited for.
bool appDisconnect(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlAppCtxt* appCtxt = appCtxtOf(cx, args);
    if (!appCtxt || args.length() < 1 || !args[0].isObject()) return true;
    JS::RootedValue target(cx, args[0]);
    if (!ktl::js::isInstanceOfClassName(cx, target, "Client")) return true;
    auto* client = static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(&target.toObject()));
    if (!client || !client->getClient()) return true;
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"disconnecting client: %p\n", client->getClient());
    appCtxt->disconnect(client->getClient(), nullptr);
    args.rval().setBoolean(true);
    return true;
}

// shutdown(), gc(): requests the core acts on later; the result is false.
template <int32_t (IKtlAppCtxt::*kRequest)(ktl::script::IResultBase*)>
bool appRequest(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    if (IKtlAppCtxt* appCtxt = appCtxtOf(cx, args)) (appCtxt->*kRequest)(nullptr);
    return true;
}

// setBackupServer(host, port, [text]): a fractional port is truncated; a port that is no number,
// or no finite number within 32 bits, is refused rather than wrapped.
bool appSetBackupServer(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlAppCtxt* appCtxt = appCtxtOf(cx, args);
    if (!appCtxt || args.length() < 2 || !args[0].isString() || !args[1].isNumber()) return true;
    if (ktl::js::holdsZeroUnit(cx, args[0]) || (args.length() > 2 && ktl::js::holdsZeroUnit(cx, args[2]))) return true;
    const double port = args[1].toNumber();
    if (!std::isfinite(port) || port <= -2147483649.0 || port >= 2147483648.0) return true;
    RZMBString host;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), host);
    RZMBString text;
    if (args.length() > 2 && args[2].isString()) ktl::js::jsStringToUtf8(cx, args[2].toString(), text);
    BackupServerAddress address{host.c_str(), static_cast<int32_t>(port)};
    ResultFuture<StatusResultImpl> future;
    args.rval().setBoolean(accepted(appCtxt->setBackupServer(&address, text.c_str(), future.getResult()), future));
    return true;
}

// broadcastMsg(handler, args...): one message to every client; nothing is waited for.
bool appBroadcastMsg(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZAppJSHook* app = getAppHook(cx, args);
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    if (!appCtxt || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    RZMBString handler;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), handler);
    ktl::js::ScriptPayload payload(cx, app->getVM());
    JS::HandleValueArray values = args.length() > 1
                                      ? JS::HandleValueArray::subarray(JS::HandleValueArray(args), 1, args.length() - 1)
                                      : JS::HandleValueArray::empty();
    if (!payload.write(values)) return true;
    const AmfPayload bytes = payload.payload();
    appCtxt->broadcastMsg(handler.c_str(), &bytes, nullptr);
    args.rval().setBoolean(true);
    return true;
}

// ping([interval], [flag]): 20000 and true unless an integer interval is given first.
bool appPing(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlAppCtxt* appCtxt = appCtxtOf(cx, args);
    if (!appCtxt) return true;
    int32_t interval = 20000;
    bool flag = true;
    int32_t given;
    if (args.length() > 0 && ktl::js::wholeInt32(args[0], given)) {
        interval = given;
        if (args.length() > 1 && args[1].isBoolean() && !args[1].toBoolean()) flag = false;
    }
    ResultFuture<StatusResultImpl> future;
    args.rval().setBoolean(accepted(appCtxt->ping(interval, flag, future.getResult()), future));
    return true;
}

// registerProxy(name, Client | NetConnection | null, [target name])
bool appRegisterProxy(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZAppJSHook* app = getAppHook(cx, args);
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    if (!appCtxt || args.length() < 2 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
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
    if (args.length() > 2 && (!args[2].isString() || ktl::js::holdsZeroUnit(cx, args[2]))) return true;
    RZMBString target = name;
    if (args.length() > 2) ktl::js::jsStringToUtf8(cx, args[2].toString(), target);
    JS::RootedValue served(cx, args[1]);
    JS::RootedObject servedObj(cx, &served.toObject());
    const char* className = JS::GetClass(servedObj)->name;
    RZAppJSHook::ProxyEntry entry;
    IKtlClient* coreClient = nullptr;
    if (std::strcmp(className, "Client") == 0) {
        // A client serves the proxy through a connection object made for it, which borrows the
        // client as its peer; the entry goes when the client disconnects.
        auto* client = static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(servedObj));
        if (!client || !client->getClient()) return true;
        JS::RootedObject ncObj(cx, ktl::js::newNetConnectionObject(cx));
        auto* nc = ncObj ? static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(ncObj)) : nullptr;
        if (!nc) return true;
        nc->installPeerClient(client);
        entry.hook = nc;
        entry.connection = nc;
        entry.clientId = client->getClient()->getId();
        entry.byClient = true;
        coreClient = client->getClient();
    } else if (std::strcmp(className, "NetConnection") == 0) {
        auto* nc = static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(servedObj));
        if (!nc) return true;
        entry.hook = nc;
    } else {
        return true;
    }
    auto* nc = static_cast<RZNetConnectionJSHook*>(entry.hook);
    nc->pinObject();
    ProxyRegistration registration{name.c_str(), nc->getConnection(), coreClient, target.c_str()};
    ktl::script::ResultFuture<ktl::script::StatusResultImpl> future;
    int32_t status = appCtxt->registerProxy(&registration, future.getResult());
    if (status == 0) status = future.wait()->getStatus();
    if (status != 0) {
        RZAppJSHook::releaseProxyEntry(entry);
        return true;
    }
    app->setProxy(name, entry);
    args.rval().setBoolean(true);
    return true;
}

const JSFunctionSpec kApplicationMethods[] = {
    JS_FN("clearSharedObjects", (ktl::js::guarded<appClear<false>>), 0, 0),
    JS_FN("clearStreams", (ktl::js::guarded<appClear<true>>), 0, 0),
    JS_FN("disconnect", (ktl::js::guarded<appDisconnect>), 0, 0),
    JS_FN("getStats", (ktl::js::guarded<appGetStats>), 0, 0),
    JS_FN("acceptConnection", (ktl::js::guarded<ktl::js::appAcceptConnection>), 0, 0),
    JS_FN("rejectConnection", (ktl::js::guarded<ktl::js::appRejectConnection>), 0, 0),
    JS_FN("redirectConnection", (ktl::js::guarded<ktl::js::appRedirectConnection>), 0, 0),
    JS_FN("registerProxy", (ktl::js::guarded<appRegisterProxy>), 0, 0),
    JS_FN("registerClass", (ktl::js::guarded<appRegisterClass>), 0, 0),
    JS_FN("shutdown", (ktl::js::guarded<appRequest<&IKtlAppCtxt::shutdown>>), 0, 0),
    JS_FN("setBackupServer", (ktl::js::guarded<appSetBackupServer>), 0, 0),
    JS_FN("broadcastMsg", (ktl::js::guarded<appBroadcastMsg>), 0, 0),
    JS_FN("gc", (ktl::js::guarded<appRequest<&IKtlAppCtxt::gc>>), 0, 0),
    JS_FN("ping", (ktl::js::guarded<appPing>), 0, 0),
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
