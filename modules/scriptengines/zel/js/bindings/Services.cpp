// The `services` object: its class and prototype, its natives, and the hook's handling of the
// service and debug connections, the directory and the service status.
#include "bindings/Services.h"

#include <js/Array.h>
#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include "ClientRegistry.h"
#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "RZDiagnosticLogger.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Client.h"
#include "bindings/ClientCollection.h"
#include "zelresults.h"

namespace {

using ktl::script::IntrusivePtr;

// The reserved slot carries the hook pointer. There is no finalizer, so collecting the object does
// not delete the hook.
const JSClass kServicesClass = {"services", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// The connection kind that selects the onDebug handlers; any other value is treated as an ordinary
// service connection.
constexpr int32_t kDebugConnection = 1;

bool debugOn() { return DiagnosticLogger::getLevel() == 4; }

RZServicesJSHook* servicesHook(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZServicesJSHook*>(ktl::js::getClassPrivate(cx, self, &kServicesClass));
}

// The default for all the on... handlers, so a call finds a function even when the script defines
// none. Its true result matters for onConnect and onDebugConnect: RZServicesJSHook::onConnect()
// reads it as an acceptance, so without a script handler the connections are let in.
bool servicesStub(JSContext*, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"Calling services stub\n");
    args.rval().setBoolean(true);
    return true;
}

// request(name): the core is asked, nothing is waited for.
bool servicesRequest(JSContext* cx, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"Service::request called\n");
    RZServicesJSHook* hook = servicesHook(cx, args);
    if (!hook) return false;
    if (args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) {
        args.rval().setBoolean(false);
        return true;
    }
    RZMBString name;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), name);
    if (IKtlAppCtxt* appCtxt = hook->getAppCtxt()) appCtxt->requestService(name.c_str(), nullptr);
    // True says only that the argument was usable. It does not tell whether the core knows the
    // service or took the request.
    args.rval().setBoolean(true);
    return true;
}

// The Client hook of the first argument; the result is set for the cases without one.
RZClientJSHook* clientArgument(JSContext* cx, JS::CallArgs& args, RZServicesJSHook*& services) {
    // Stays undefined when there is no hook, no argument or a non-object argument; an object of
    // another class gets false instead.
    args.rval().setUndefined();
    services = servicesHook(cx, args);
    if (!services || args.length() < 1 || !args[0].isObject()) return nullptr;
    JS::RootedValue first(cx, args[0]);
    if (!ktl::js::isInstanceOfClassName(cx, first, "Client")) {
        args.rval().setBoolean(false);
        return nullptr;
    }
    // Can be null for a Client object that has no hook, so callers test the result before using
    // it.
    return static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(&args[0].toObject()));
}

bool servicesAcceptConnection(JSContext* cx, JS::CallArgs& args) {
    RZServicesJSHook* services = nullptr;
    if (RZClientJSHook* hook = clientArgument(cx, args, services)) services->acceptClient(hook);
    return true;
}

bool servicesRejectConnection(JSContext* cx, JS::CallArgs& args) {
    RZServicesJSHook* services = nullptr;
    if (RZClientJSHook* hook = clientArgument(cx, args, services)) {
        // A missing second argument is sent to the client as undefined.
        JS::RootedValue value(cx, args.length() > 1 ? args[1] : JS::UndefinedValue());
        services->rejectClient(cx, hook, value);
    }
    return true;
}

// A plain property read in the script, yet each one asks the core again and waits for the answer.
bool getDirectory(JSContext* cx, JS::CallArgs& args) {
    RZServicesJSHook* hook = servicesHook(cx, args);
    args.rval().set(hook ? hook->readDirectory() : JS::UndefinedValue());
    return true;
}

// With a setter that does nothing, assigning to `directory` is ignored even in strict mode, where
// an accessor without a setter would throw.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool constructServices(JSContext* cx, unsigned, JS::Value*) {
    (void)cx;
    return false;
}

const JSPropertySpec kServicesProperties[] = {
    JS_PSGS("directory", (ktl::js::guarded<getDirectory>), (ktl::js::guarded<ignoreWrite>),
            JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PS_END};

const JSFunctionSpec kServicesMethods[] = {
    JS_FN("request", (ktl::js::guarded<servicesRequest>), 0, 0),
    JS_FN("acceptConnection", (ktl::js::guarded<servicesAcceptConnection>), 0, 0),
    JS_FN("rejectConnection", (ktl::js::guarded<servicesRejectConnection>), 0, 0),
    JS_FN("onStatus", (ktl::js::guarded<servicesStub>), 0, 0),
    JS_FN("onConnect", (ktl::js::guarded<servicesStub>), 0, 0),
    JS_FN("onDisconnect", (ktl::js::guarded<servicesStub>), 0, 0),
    JS_FN("onDebugConnect", (ktl::js::guarded<servicesStub>), 0, 0),
    JS_FN("onDebugDisconnect", (ktl::js::guarded<servicesStub>), 0, 0),
    JS_FS_END};

}  // namespace

namespace ktl::js {

JSObject* initServicesObject(JSContext* cx, JS::HandleObject global) {
    // The object takes the global name the class's constructor would have had: the prototype is
    // kept for the class, and no constructor is defined (it could only fail).
    (void)constructServices;
    JS::RootedObject proto(cx, JS_NewObject(cx, &kServicesClass));
    if (!proto || !JS_DefineProperties(cx, proto, kServicesProperties) ||
        !JS_DefineFunctions(cx, proto, kServicesMethods))
        return nullptr;
    // Registered before the instance is made, so that newObjectOfClass() can find the prototype
    // for this class.
    setClassPrototype(cx, &kServicesClass, proto);
    JS::RootedObject object(cx, newObjectOfClass(cx, &kServicesClass));
    if (!object) return nullptr;
    // Read-only and permanent: a script can neither replace nor delete `services`, though it can
    // still put its own handlers on the object.
    if (!JS_DefineProperty(cx, global, "services", object, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_ENUMERATE))
        return nullptr;
    return object;
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

RZServicesJSHook::RZServicesJSHook(IKtlAppCtxt* appCtxt) : m_appCtxt(appCtxt) {}

RZServicesJSHook::~RZServicesJSHook() {
    // m_connectionMap only points at the collection that m_connections keeps rooted, so it is
    // dropped together with it.
    ktl::js::freeRootedCollection(m_connections);
    m_connectionMap = nullptr;
    unrootObject(m_directory);
    m_pending.clear();
    m_appCtxt = nullptr;
}

// Without a context both members stay unset. The other methods allow for that: connectionCount()
// gives 0, and clients are accepted without being listed.
void RZServicesJSHook::init() {
    JSContext* cx = context();
    if (!cx) return;
    m_connectionMap = ktl::js::newRootedCollection(cx, m_connections);
    newRootedArray(m_directory);
}

void RZServicesJSHook::bindObject(JSContext* cx, JS::HandleObject object) {
    (void)cx;
    if (!object) return;
    setJSObject(object);
    init();
    // Done last, so the natives can reach the hook only after its collection and directory array
    // have been set up.
    ktl::js::setObjectPrivate(object, this);
}

uint32_t RZServicesJSHook::connectionCount() const { return m_connectionMap ? m_connectionMap->size() : 0; }

// Status 0 is reported as available and 1 as unavailable; any other value is dropped without a
// call to the script. The result is true in every case.
bool RZServicesJSHook::onServiceStatus(int32_t status, const RZMBString& description) {
    const char* code = status == 0 ? "Services.Available" : status == 1 ? "Services.Unavailable" : nullptr;
    JSContext* cx = context();
    if (!code || !cx || !getJSObject()) return true;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, "status", code, description.c_str(), nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValueArray<1> args(cx);
        args[0].setObject(*info);
        JS::RootedValue rval(cx);
        ktl::js::invoke(cx, this, self, "onStatus", args, nullptr, &rval);
    }
    ktl::js::unrootInfoObject(slot);
    return true;
}

// Makes the Client object, calls the script's handler with it and the connect arguments, and turns
// a boolean result into an answer to the core. The handler may also answer by itself through
// acceptConnection() or rejectConnection(), or leave the client pending for later.
bool RZServicesJSHook::onConnect(const IntrusivePtr<IKtlClient>& client, const RZBuffer& args, int32_t kind) {
    JSContext* cx = context();
    if (!cx || !client || !getJSObject()) return true;
    RZClientJSHook* hook = ktl::js::newRegisteredClient(m_pVM, getRequestQueue(), client);
    if (!hook) return true;
    const uint64_t id = client->getId();
    // Entered before the handler runs: acceptClient() ignores a client that is not pending, so an
    // acceptConnection() call from inside the handler would otherwise do nothing.
    m_pending.insert(id);
    JS::RootedValueVector argv(cx);
    if (!argv.append(JS::ObjectValue(*hook->getJSObject()))) return true;
    ktl::js::appendConnectArgs(cx, m_pVM, args, &argv);
    const char* handler = kind == kDebugConnection ? "onDebugConnect" : "onConnect";
    JS::RootedObject self(cx, getJSObject());
    JS::RootedValue rval(cx);
    if (!ktl::js::callMethod(cx, self, handler, argv, &rval)) {
        // A handler that decided before it failed has given the core its answer already.
        if (m_pending.count(id) != 0)
            ktl::js::rejectFailedConnect(cx, m_pVM, m_appCtxt.get(), client.get(), handler, false);
        m_pending.erase(id);
        return true;
    }
    // Only a real boolean decides. A handler that returns undefined, 1 or "true" leaves the client
    // waiting.
    if (!rval.isBoolean()) return true;  // pending until the script decides
    ClientRegistry* registry = m_pVM ? m_pVM->getClientRegistry() : nullptr;
    // Looked up afresh because the handler may have disconnected the client, which removes it from
    // the registry; the earlier pointer must not be used after the call.
    hook = registry ? registry->lookup(client) : nullptr;
    // A nonzero index means the client is already in the connection collection. A handler that
    // called acceptConnection() and then returns false therefore does not undo its own acceptance.
    if (!hook || hook->getIndex() != 0) return true;
    if (rval.toBoolean())
        acceptClient(hook);
    else
        rejectClient(cx, hook, rval);
    return true;
}

// The pending entry allows one answer per client: the first accept or reject erases it, and a
// later accept returns here without reaching the core.
void RZServicesJSHook::acceptClient(RZClientJSHook* hook) {
    IntrusivePtr<IKtlClient> client(hook ? hook->getClient() : nullptr);
    if (!client || m_pending.count(client->getId()) == 0) return;
    // Index 0 means not listed yet, so the same client is not added twice.
    if (m_connectionMap && hook->getIndex() == 0) m_connectionMap->add(hook);
    if (m_appCtxt) m_appCtxt->acceptConnection(client.get(), nullptr);
    m_pending.erase(client->getId());
}

// Serves two cases. A pending client is refused with the script's value as payload, and its
// registry entry is left for disconnectClient() to remove. A client accepted earlier is
// disconnected instead. A client that is neither pending nor listed is left alone.
void RZServicesJSHook::rejectClient(JSContext* cx, RZClientJSHook* hook, JS::HandleValue value) {
    IntrusivePtr<IKtlClient> client(hook ? hook->getClient() : nullptr);
    if (!client) return;
    if (m_pending.count(client->getId()) != 0) {
        // Has to outlive the rejectConnection() call, since the reject info is built from its
        // payload.
        ktl::js::ClientPayload data(cx, m_pVM, hook);
        data.write(JS::HandleValueArray(value));
        ConnectionRejectInfo info{nullptr, 401, data.payload()};
        if (m_appCtxt) m_appCtxt->rejectConnection(client.get(), &info, nullptr);
        m_pending.erase(client->getId());
    }
    if (hook->getIndex() != 0) {
        // The core still holds the party as connected: it is dropped there before its Client
        // object goes, and the core's own disconnect notice then finds nothing left.
        if (m_appCtxt) m_appCtxt->disconnect(client.get(), nullptr);
        // The kind comes from the client's own flag, so the script gets onDebugDisconnect for a
        // debug connection and onDisconnect for the rest.
        disconnectClient(client, hook->isDebugConnection() ? kDebugConnection : 0);
    }
}

bool RZServicesJSHook::onDisconnect(const IntrusivePtr<IKtlClient>& client, int32_t kind) {
    if (!client) return true;
    disconnectClient(client, kind);
    return true;
}

// The common end of a client, reached from the core's notice and from rejectClient(). A second
// call for the same client finds no hook in the registry and returns, so the script's handler runs
// once.
void RZServicesJSHook::disconnectClient(const IntrusivePtr<IKtlClient>& client, int32_t kind) {
    ClientRegistry* registry = m_pVM ? m_pVM->getClientRegistry() : nullptr;
    RZClientJSHook* hook = registry ? registry->lookup(client) : nullptr;
    // Before the hook test, so the id is forgotten even when the client has no hook any more.
    m_pending.erase(client->getId());
    if (!hook) return;
    // Taken out before the handler runs, so connectionCount() no longer includes the client while
    // the script handles its departure.
    if (m_connectionMap && hook->getIndex() != 0) m_connectionMap->remove(hook);
    JSContext* cx = context();
    // A terminated VM runs no more script, but the removal below still has to happen.
    if (cx && m_pVM && !m_pVM->isTerminated() && getJSObject() && hook->getJSObject()) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValueArray<1> args(cx);
        args[0].setObject(*hook->getJSObject());
        JS::RootedValue rval(cx);
        ktl::js::callMethod(cx, self, kind == kDebugConnection ? "onDebugDisconnect" : "onDisconnect", args, &rval);
    }
    // Last, because the handler receives the Client object that this entry stands for. The result
    // of the handler is not looked at, so a failing one does not keep the client registered. The
    // registry cannot be null here, as the hook came from it.
    registry->remove(client);
}

// Builds a new array on each read and roots it in place of the previous one, so an array the
// script kept from an earlier read is not changed. When the core is absent or does not take the
// call, the result is an empty array rather than undefined.
JS::Value RZServicesJSHook::readDirectory() {
    JSContext* cx = context();
    if (!cx) return JS::UndefinedValue();
    unrootObject(m_directory);
    newRootedArray(m_directory);
    if (!m_directory.initialized() || !m_directory.get().isObject()) return JS::UndefinedValue();
    JS::RootedObject array(cx, &m_directory.get().toObject());
    if (m_appCtxt) {
        ktl::script::ResultFuture<ktl::script::AppSvcsResultImpl> future;
        // A call the core did not take completes nothing: there is no answer to wait for.
        if (m_appCtxt->getServiceDirectory(future.getResult()) == 0) {
            ktl::script::AppSvcsResultImpl* result = future.wait();
            for (const RZMBString& name : result->m_services) {
                JSString* text = ktl::js::newByteString(cx, name.c_str());
                JS::RootedValue value(cx, text ? JS::StringValue(text) : JS::UndefinedValue());
                // Stops at the first name that cannot be stored; the script then gets the names
                // added so far.
                if (!text || !arrayPush(array, value)) break;
            }
        }
    }
    return JS::ObjectValue(*array);
}
