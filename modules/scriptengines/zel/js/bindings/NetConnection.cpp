// The NetConnection class and its hook. A NetConnection object is a proxy of class
// "NetConnection" (a name it lacks reaches the script's __resolve); its properties are native
// accessors on the class prototype, its methods natives that make one core call each.
#include "bindings/NetConnection.h"
#include "ScriptPayload.h"

#include <js/Array.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>
#include <jsapi.h>

#include <cstring>
#include <strings.h>
#include <vector>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "JSAmfSerializer.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptSecurity.h"
#include "ScriptUtils.h"
#include "URL.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ResolvingProxy.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "bindings/MulticastStreamIngest.h"
#include "contexts/ZelNCCtxt.h"
#include "contexts/ZelROCtxt.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

// Message categories: 264 goes with remote calls in both directions, 265 with connect and with
// call results that cannot be encoded.
constexpr int32_t kCallCategory = 264;
constexpr int32_t kConnCategory = 265;
// The codes have the top bit set and so are negative as int32_t: 0xC00003FA becomes -1073740806.
// Test them against 0 with `!=`, not with `>`.
constexpr int32_t kNoMethodName = static_cast<int32_t>(0xC00003FAu);
constexpr int32_t kUrlTooLong = static_cast<int32_t>(0xC00005EAu);
constexpr int32_t kArgsNotEncodable = static_cast<int32_t>(0xC0000560u);
constexpr int32_t kEmptyPath = static_cast<int32_t>(0xC00003F6u);
constexpr int32_t kBadRequestBody = static_cast<int32_t>(0x8000041Fu);

// Indexed by the status constants in fireStatus, which refuses anything above kMustUnderstand. A
// new text needs its constant at the same position, and that bound must move with it.
const char* const kStatusCodes[] = {"NetConnection.Connect.Success", "NetConnection.Connect.Rejected",
                                    "NetConnection.Connect.Closed", "NetConnection.Connect.Failed",
                                    "Client.Header.MustUnderstand"};

// --- The proxy behind every NetConnection object ---

class NetConnectionHandler : public ktl::js::ResolvingProxyHandler {
public:
    // The address, not the value, identifies this kind of proxy to the engine.
    static const char family;
    constexpr NetConnectionHandler() : ktl::js::ResolvingProxyHandler(&family) {}
    // Finalization has to stay on the script thread, because finalize works on the hook and on
    // state that belongs to that thread.
    bool finalizeInBackground(const JS::Value&) const override { return false; }
    // The hook may not go during the collection: it is cut off from its object and its events
    // now, and the registry deletes it afterwards.
    void finalize(JS::GCContext*, JSObject* proxy) const override {
        auto* hook = static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(proxy));
        if (!hook) return;
        // Cleared before the rest, so nothing can reach the hook through the dying object.
        ktl::js::setObjectPrivate(proxy, nullptr);
        hook->detachFromObject();
        ktl::script::IJScriptVM* vm = hook->getVM();
        // The key is read now, and the deferred job carries it instead of the hook pointer. The
        // application hook is looked up when the job runs, since there may be none by then.
        const uint64_t key = hook->identityKey();
        ktl::js::deferAfterCollection([vm, key] {
            RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
            if (app) app->removeNetConnection(key);
        });
    }
};

const char NetConnectionHandler::family = 0;
const NetConnectionHandler kHandler;

// The prototype is an ordinary object, not a proxy. No hook is bound to it, so it needs no
// finalizer.
const JSClass kProtoClass = {"NetConnection", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// Null when `this` is not an object or carries no hook; the natives below test for that before
// they use the result.
RZNetConnectionJSHook* hookOf(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZNetConnectionJSHook*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kNetConnectionClass));
}

// Arguments given to `new` are ignored: the object starts unconnected, and connecting is a
// separate call.
bool construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guardNative(cx, [&] {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        if (!args.isConstructing()) {
            JS_ReportErrorASCII(cx, "NetConnection must be called with new");
            return false;
        }
        JS::RootedObject obj(cx, ktl::js::newNetConnectionObject(cx));
        if (!obj) return false;
        args.rval().setObject(*obj);
        return true;
    });
}

// --- Methods ---

bool ncConnect(JSContext* cx, JS::CallArgs& args) {
    // A refusal is a false return value plus, in most cases, a status event, not an exception. A
    // wrong `this` also gives false.
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->connect(cx, args) : false);
    return true;
}

// Three answers are possible: -1 without a core connection, true when the core accepted the close,
// and false when nothing was open or the core refused.
bool ncClose(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (!hook || !hook->getConnection())
        args.rval().setInt32(-1);
    else
        args.rval().setBoolean(hook->closeNative());
    return true;
}

bool ncCall(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->call(cx, args) : false);
    return true;
}

bool ncAddHeader(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->addHeader(cx, args) : false);
    return true;
}

const JSFunctionSpec kMethods[] = {JS_FN("connect", (ktl::js::guarded<ncConnect>), 0, 0),
                                   JS_FN("close", (ktl::js::guarded<ncClose>), 0, 0),
                                   JS_FN("call", (ktl::js::guarded<ncCall>), 0, 0),
                                   JS_FN("addHeader", (ktl::js::guarded<ncAddHeader>), 0, 0), JS_FS_END};

// --- Properties ---

bool getUri(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    args.rval().set(hook ? hook->uri() : JS::UndefinedValue());
    return true;
}

bool getIsConnected(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (hook)
        args.rval().setBoolean(hook->isConnected());
    else
        args.rval().setUndefined();
    return true;
}

bool getObjectEncoding(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (hook)
        args.rval().setInt32(hook->objectEncoding());
    else
        args.rval().setUndefined();
    return true;
}

// Encodings are reduced to two: 0 stays 0 and any other whole number becomes 3, so 1 is stored as
// 3. Values that are not whole numbers are ignored without an error, and a refusal by the core
// shows only in the property keeping its old value.
bool setObjectEncoding(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    int32_t value = 0;
    if (!hook || args.length() < 1 || !ktl::js::wholeInt32(args[0], value)) return true;
    hook->setObjectEncoding(value == 0 ? 0 : 3);
    return true;
}

// One getter for the four peer texts. They read as an empty string until a peer client is attached
// or installed; undefined is left for a `this` without a hook.
template <int Text>
bool getPeerText(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (!hook) {
        args.rval().setUndefined();
        return true;
    }
    RZClientJSHook* peer = hook->peerClient();
    JS::Value value = peer ? peer->getText(static_cast<RZClientJSHook::Text>(Text)) : JS::UndefinedValue();
    if (value.isString()) {
        args.rval().set(value);
        return true;
    }
    args.rval().setString(JS_GetEmptyString(cx));
    return true;
}

bool getEndpointName(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    args.rval().set(hook ? hook->endpointName() : JS::UndefinedValue());
    return true;
}

bool setEndpointName(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (!hook || !hook->getConnection()) return true;
    JS::RootedValue value(cx, args.length() > 0 ? args[0] : JS::UndefinedValue());
    // Null is let through because it clears the name. Undefined is not, so a script cannot clear
    // it by assigning a missing variable.
    if (!value.isString() && !value.isNull()) {
        JS_ReportErrorASCII(cx, "Only a String or null may be assigned to rtmfpEndpointName.");
        return false;
    }
    // Any nonzero status becomes an exception, including the -1 for a name that holds a zero unit.
    if (hook->setEndpointName(cx, value) != 0) {
        JS_ReportErrorASCII(cx, "Failed to assign to rtmfpEndpointName.");
        return false;
    }
    return true;
}

bool getBindAddresses(JSContext* cx, JS::CallArgs& args) {
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (!hook) {
        args.rval().setUndefined();
        return true;
    }
    JSObject* array = hook->bindAddresses(cx);
    if (!array) return false;
    args.rval().setObject(*array);
    return true;
}

bool setBindAddresses(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZNetConnectionJSHook* hook = hookOf(cx, args);
    if (!hook || !hook->getConnection()) return true;
    JS::RootedValue value(cx, args.length() > 0 ? args[0] : JS::UndefinedValue());
    // Null means success; otherwise this is the text to throw.
    const char* error = hook->setBindAddresses(cx, value);
    if (!error) return true;
    // An exception already pending is kept. The text goes through "%s", so a percent sign in it
    // would not be read as a format.
    if (!JS_IsExceptionPending(cx)) JS_ReportErrorASCII(cx, "%s", error);
    return false;
}

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

constexpr unsigned kFlags = JSPROP_ENUMERATE | JSPROP_PERMANENT;
using C = RZClientJSHook;

const JSPropertySpec kProperties[] = {
    JS_PSGS("uri", (ktl::js::guarded<getUri>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("isConnected", (ktl::js::guarded<getIsConnected>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("objectEncoding", (ktl::js::guarded<getObjectEncoding>), (ktl::js::guarded<setObjectEncoding>), kFlags),
    JS_PSGS("nearID", (ktl::js::guarded<getPeerText<C::kNearId>>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("farID", (ktl::js::guarded<getPeerText<C::kFarId>>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("nearNonce", (ktl::js::guarded<getPeerText<C::kNearNonce>>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("farNonce", (ktl::js::guarded<getPeerText<C::kFarNonce>>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("rtmfpEndpointName", (ktl::js::guarded<getEndpointName>), (ktl::js::guarded<setEndpointName>), kFlags),
    JS_PSGS("rtmfpBindAddresses", (ktl::js::guarded<getBindAddresses>), (ktl::js::guarded<setBindAddresses>),
            kFlags),
    JS_PS_END};

// --- Helpers ---

// The pieces of a far-side name split at '/', empty pieces dropped.
std::vector<std::string> slashPath(const std::string& name) {
    // For "/a//b/" the result is {"a", "b"}; for "" or "/" it is empty, which checkRemote turns
    // into an error code.
    std::vector<std::string> pieces;
    size_t start = 0;
    // Start may equal the size, after a final '/' or for an empty name; find then reports nothing,
    // the piece is empty and the loop ends on the next step.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end > start) pieces.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// AMF0 values of the unread bytes: all of them, or only the first.
void readValues(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes, JS::MutableHandleValueVector out,
                bool firstOnly) {
    ktl::js::readPayloadValues(cx, vm, bytes, out, firstOnly ? 1 : SIZE_MAX);
}

// Null when the bytes hold no value or the first one is not an object. The result is a bare
// pointer whose rooting ends with this function, so a caller must root it before anything can
// start a collection.
JSObject* readObject(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes) {
    JS::RootedValueVector values(cx);
    readValues(cx, vm, bytes, &values, true);
    return !values.empty() && values[0].isObject() ? &values[0].toObject() : nullptr;
}

}  // namespace

// Outside the library's namespace: the macro names the engine's js namespace unqualified.
const JSClass kNetConnectionClassDef =
    PROXY_CLASS_DEF("NetConnection", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE);

namespace ktl::js {

const JSClass& kNetConnectionClass = kNetConnectionClassDef;

// Null without a VM, an application or the interface. Callers treat that as a state, not an error:
// a NetConnection then simply has no core connection.
IKtlObjModel* findObjectModel(ktl::script::IJScriptVM* vm) {
    if (!vm) return nullptr;
    IntrusivePtr<IKtlApplication> application = vm->getApplication();
    void* found = nullptr;
    if (!application || !application->queryInterface("IKtlObjModel", &found)) return nullptr;
    return static_cast<IKtlObjModel*>(found);
}


JSObject* initNetConnectionClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kProtoClass, construct, 1, kProperties, kMethods,
                                         nullptr, nullptr));
    // Instances are proxies of a different JSClass than the prototype, so the prototype is filed
    // under the proxies' class, where newNetConnectionObject looks for it.
    if (proto) setClassPrototype(cx, &kNetConnectionClass, proto);
    return proto;
}

// Matches the class by name, not by address. An object whose hook has been cut off gives null as
// well.
RZNetConnectionJSHook* netConnectionHookOf(JSObject* obj) {
    if (obj == nullptr || std::strcmp(JS::GetClass(obj)->name, "NetConnection") != 0) return nullptr;
    return static_cast<RZNetConnectionJSHook*>(getObjectPrivate(obj));
}

JSObject* newNetConnectionObject(JSContext* cx) {
    if (!cx) return nullptr;
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    // The application hook supplies the request queue and the registry that later deletes the
    // hook, so no object is made without it.
    if (!app) return nullptr;
    JS::RootedObject proto(cx, getClassPrototype(cx, &kNetConnectionClass));
    // The proxy's target inherits from the class prototype, which is how the native accessors and
    // methods are reached through the proxy.
    JS::RootedObject target(cx, proto ? JS_NewObjectWithGivenProto(cx, nullptr, proto) : JS_NewPlainObject(cx));
    if (!target) return nullptr;
    JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
    ::js::ProxyOptions options;
    options.setClass(&kNetConnectionClass);
    // The prototype is not stored in the proxy; the engine asks the handler for it.
    options.setLazyProto(true);
    JS::RootedObject obj(cx, ::js::NewProxyObject(cx, &kHandler, targetValue, nullptr, options));
    if (!obj) return nullptr;
    auto* hook = new RZNetConnectionJSHook(vm, app->getRequestQueue());
    // The object must be set before init, because init writes the hook into it. From init on, the
    // application's registry holds the hook and the caller has nothing to delete.
    hook->setJSObject(obj);
    hook->init();
    return obj;
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

RZNetConnectionJSHook::RZNetConnectionJSHook(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue) {
    setVM(vm);
    setRequestQueue(queue);
}

RZNetConnectionJSHook::~RZNetConnectionJSHook() {
    // First, because the ingest hooks keep a plain pointer to this connection and would use it
    // when they leave the registry.
    detachIngests();
    releasePeerClient();
    if (m_peer) m_peer = nullptr;  // an installed one is not ours
    if (m_connection) {
        ResultFuture<StatusResultImpl> future;
        m_connection->close(future.getResult());
        // Waited for while the event context is still attached; the context is detached next, so
        // events still queued find no hook.
        future.wait();
    }
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    setConnectedPin(false);
    // After a collection detachFromObject has already forgotten the object, and this does nothing.
    // On other paths it keeps a living object from pointing at a deleted hook.
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    unrootString(m_uri);
    unrootString(m_endpointName);
    m_connection = nullptr;
}

void RZNetConnectionJSHook::init() {
    JSObject* obj = getJSObject();
    if (obj) ktl::js::setObjectPrivate(obj, this);
    // The hook's own address serves as the key until the core connection offers an identity of its
    // own, which then replaces it.
    m_key = reinterpret_cast<uintptr_t>(this);
    IKtlObjModel* model = ktl::js::findObjectModel(m_pVM);
    // Without an object model or a queue m_connection stays null, and the methods answer false
    // instead of calling the core.
    if (model && m_pRequestQueue) {
        IntrusivePtr<ktl::js::ZelNCCtxt> context(new ktl::js::ZelNCCtxt(this));
        context->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
        m_connection = model->createNetConnection(context.get());
        if (m_connection) {
            ResultFuture<ktl::script::NCPropsResultImpl> future;
            m_connection->getProperties(future.getResult());
            auto* props = future.wait();
            // Takes the core's starting encoding, so the property is right before any connect.
            if (props->getStatus() == 0) m_objectEncoding = props->m_props.objectEncoding;
            m_context = context;
            void* identity = nullptr;
            if (m_connection->getInterface("IKtlIdentity", &identity) && identity)
                m_key = static_cast<IKtlIdentity*>(identity)->getIdentityKey();
        }
    }
    // Done even when no core connection was made, because removal from this registry is what
    // deletes the hook after its object is collected.
    if (RZAppJSHook* app = m_pVM ? m_pVM->getAppHook() : nullptr) app->addNetConnection(m_key, this);
}

// Called during a collection, so it makes no core call. The core connection stays open until the
// destructor closes it.
void RZNetConnectionJSHook::detachFromObject() {
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    forgetRoot();
}

// Holds at most one pin, however often it is called with the same value. The pin keeps the object
// alive for coming events even if the script has dropped it.
void RZNetConnectionJSHook::setConnectedPin(bool pinned) {
    if (pinned == m_connectedPin) return;
    m_connectedPin = pinned;
    if (pinned)
        pinObject();
    else if (m_nPinCount > 0)
        unpinObject();
}

JS::Value RZNetConnectionJSHook::uri() const { return m_uri.initialized() ? m_uri.get() : JS::UndefinedValue(); }

JS::Value RZNetConnectionJSHook::endpointName() const {
    return m_endpointName.initialized() && m_endpointName.get().isString() ? m_endpointName.get() : JS::NullValue();
}

// Asks the core and waits on each call, so the answer also covers a close whose event has not been
// handled yet; a refused query counts as not connected.
bool RZNetConnectionJSHook::isConnected() {
    if (!m_connection) return false;
    ResultFuture<ktl::script::NCPropsResultImpl> future;
    m_connection->getProperties(future.getResult());
    auto* props = future.wait();
    return props->getStatus() == 0 && props->m_props.connected;
}

bool RZNetConnectionJSHook::connect(JSContext* cx, const JS::CallArgs& args) {
    // These refusals fire no status event; those below for a bad address do.
    if (!m_connection || args.length() < 1 || !args[0].isString()) return false;
    ScriptSecurity* security = m_pVM ? m_pVM->getSecurity() : nullptr;
    const uint32_t maxLength = security ? security->maxUrlLength : 32767;
    // The length is counted in string units before the conversion, and the limit itself is
    // allowed: with no settings, 32767 units pass and 32768 are rejected.
    if (JS::GetStringLength(args[0].toString()) > maxLength) {
        fireStatus(kRejected);
        if (m_pVM)
            m_pVM->logMessage(ErrorMessage(kConnCategory, kUrlTooLong, RZString(u"Server netconnection"),
                                           ktl::js::utf8ToRZString(std::to_string(maxLength).c_str())));
        return false;
    }
    // A cut address would connect somewhere else.
    if (ktl::js::holdsZeroUnit(cx, args[0])) {
        fireStatus(kRejected);
        return false;
    }
    RZMBString text;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), text);
    text.trim();
    RZMBString scheme;
    bool valid = false;
    // The parser throws for text that is no address; valid then stays false and the test below
    // decides. The scheme is compared without regard to case.
    try {
        ktl::util::URL url(ktl::js::toWideString(text));
        scheme = url.getScheme().toUtf8();
        for (const char* known : {"rtmp", "rtmps", "rtmpe", "rtmfp", "http"})
            if (scheme.equalsIgnoreCase(RZMBString(known))) valid = true;
    } catch (const RZException&) {
    }
    if (!valid) {
        // The bare text "rtmfp:" is accepted even when the parser gives no known scheme for it.
        // The scheme is emptied so that the rtmps settings below are skipped.
        if (!text.equalsIgnoreCase(RZMBString("rtmfp:"))) {
            fireStatus(kRejected);
            return false;
        }
        scheme = RZMBString("");
    }
    // The old connection is taken down only once the address has been accepted, so a bad address
    // leaves it running. A refusal after this point leaves the object closed.
    releasePeerClient();
    closeConnection();
    // Reset after closeConnection, which needs the old value to decide whether to close and which
    // event to fire.
    m_protocol = 0;
    setConnectedPin(false);

    // The mask tells which settings the script really gave: 1 for verifyCertificate, 2 for
    // verifyDepth, 4 for cipherSuite. With verifyDepth = 5 alone the mask is 2; with none it stays
    // 0 and the core gets null instead of this record.
    KtlSSLClientSettings ssl{0, true, 0, nullptr};
    // Declared out here because ssl.cipherSuite points into it until the core's connect has
    // answered.
    RZMBString cipher;
    if (scheme.equalsIgnoreCase(RZMBString("rtmps")) && getJSObject()) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValue v(cx);
        // A property of the wrong type counts as not given. The read goes through the script
        // object and so can run script code.
        if (JS_GetProperty(cx, self, "verifyCertificate", &v) && v.isBoolean()) {
            ssl.mask |= 1;
            ssl.verifyCertificate = v.toBoolean();
        }
        int32_t depth = 0;
        if (JS_GetProperty(cx, self, "verifyDepth", &v) && ktl::js::wholeInt32(v, depth)) {
            ssl.mask |= 2;
            ssl.verifyDepth = depth;
        }
        if (JS_GetProperty(cx, self, "cipherSuite", &v) && v.isString()) {
            if (ktl::js::holdsZeroUnit(cx, v)) {
                fireStatus(kRejected);
                return false;
            }
            ssl.mask |= 4;
            ktl::js::jsStringToUtf8(cx, v.toString(), cipher);
            ssl.cipherSuite = cipher.c_str();
        }
        // An error thrown while reading the settings is reported here and does not stop the
        // connect; left pending, it would disturb the script calls that follow.
        if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
    }
    if (text.length() != 0)
        newRootedString(text.c_str(), m_uri);
    else
        unrootString(m_uri);

    ktl::js::VMSerializerHost host(m_pVM);
    RZJSSerializer writer(cx, &host, 0);
    try {
        // The arguments after the address are written one after another, with no array around
        // them, unlike the values in sendCall.
        for (unsigned i = 1; i < args.length(); ++i) {
            JS::RootedValue value(cx, args[i]);
            writer.writeValue(value);
        }
    } catch (const RZEncodingMismatch&) {
        fireStatus(kFailed);
        if (m_pVM) {
            AppStaticProps* names = m_pVM->getAppNames();
            m_pVM->logMessage(ErrorMessage(kConnCategory, kArgsNotEncodable, names ? names->name : RZString()));
        }
        return false;
    }
    // The payload points into the writer's buffer, so the writer must live until the wait below
    // returns.
    AmfPayload payload{writer.buffer(), writer.position(), 0, 0};
    ResultFuture<StatusResultImpl> future;
    m_connection->connect(text.c_str(), &payload, ssl.mask != 0 ? &ssl : nullptr, future.getResult());
    const int32_t status = future.wait()->getStatus();
    if (status == 0) {
        ResultFuture<ktl::script::NCPropsResultImpl> props;
        m_connection->getProperties(props.getResult());
        auto* p = props.wait();
        if (p->getStatus() == 0) {
            // The protocol is known only after the core accepted the address. It later selects the
            // path in call, addHeader and closeConnection.
            m_protocol = p->m_props.protocol;
            m_objectEncoding = p->m_props.objectEncoding;
        }
        // Events still come: the object stays until the close or the failed outcome.
        if (m_protocol == 1 || m_protocol == 3) setConnectedPin(true);
        return true;
    }
    // Status 1 is a rejection; any other nonzero status is reported as a failure.
    fireStatus(status == 1 ? kRejected : kFailed);
    return false;
}

// Leaves m_protocol alone: connect and closeNative reset it themselves afterwards. True only if
// something was open and the core accepted the close.
bool RZNetConnectionJSHook::closeConnection() {
    bool closed = false;
    const int32_t protocol = m_protocol;
    if (m_connection && protocol != 0) {
        ResultFuture<StatusResultImpl> future;
        m_connection->close(future.getResult());
        closed = future.wait()->getStatus() == 0;
        // For protocol 2 the Closed status is fired here; for the others it is left to onClose.
        if (protocol == 2) fireStatus(kClosed);
    }
    // Done even when nothing was open, so no ingest hook keeps a link to this connection.
    detachIngests();
    return closed;
}

// The script's close: besides closing the core connection it clears the address and lets the
// object be collected again. The core's answer is returned, but the state is reset whatever it
// was.
bool RZNetConnectionJSHook::closeNative() {
    const bool closed = closeConnection();
    unrootString(m_uri);
    m_protocol = 0;
    setConnectedPin(false);
    return closed;
}

// Protocols 1 and 3 pass the whole argument list, method name included, to the peer client.
// Protocol 2 converts the name and sends the call through the core itself.
bool RZNetConnectionJSHook::call(JSContext* cx, const JS::CallArgs& args) {
    if (!m_connection || !isConnected()) return false;
    if (args.length() < 1 || !args[0].isString()) {
        if (m_pVM) m_pVM->reportMessage(ErrorMessage(kCallCategory, kNoMethodName));
        return false;
    }
    if (m_protocol == 1 || m_protocol == 3) {
        // Whether the core took it, not merely whether it was asked.
        return m_peer ? m_peer->callClient(cx, args.length(), args.array()) : false;
    }
    if (m_protocol != 2 || ktl::js::holdsZeroUnit(cx, args[0])) return false;
    RZMBString method;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), method);
    IntrusivePtr<ktl::js::ZelROCtxt> responder;
    // The second argument is the responder if it is an object and is skipped otherwise. In
    // call("m", null, 1, 2) there is no responder and the values are 1 and 2; in call("m", 5) the
    // 5 is not sent.
    if (args.length() >= 2 && args[1].isObject()) {
        JS::RootedObject target(cx, &args[1].toObject());
        responder = new ktl::js::ZelROCtxt(cx, target);
        responder->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
    }
    JS::HandleValueArray rest = args.length() > 2 ? JS::HandleValueArray::subarray(args, 2, args.length() - 2)
                                                  : JS::HandleValueArray::empty();
    return sendCall(cx, method.c_str(), responder.get(), rest);
}

// Packs the values into one array and writes that as a single value: 1 and 2 go out as [1, 2], no
// values as an empty array. Shared by call and by the answers of onRemoteRequest. True means the
// core took the call, not that the far side answered.
bool RZNetConnectionJSHook::sendCall(JSContext* cx, const char* method, ktl::script::IScriptROCtxt* responder,
                                     const JS::HandleValueArray& values) {
    if (!m_connection) return false;
    JS::RootedObject array(cx, JS::NewArrayObject(cx, values));
    if (!array) {
        // No script caller is sure to be waiting, since this also runs from events, so the
        // exception is reported here rather than left pending.
        ktl::js::reportPendingException(cx);
        return false;
    }
    ktl::js::VMSerializerHost host(m_pVM);
    RZJSSerializer writer(cx, &host, 0);
    try {
        JS::RootedValue value(cx, JS::ObjectValue(*array));
        writer.writeValue(value);
    } catch (const RZEncodingMismatch&) {
        return false;
    }
    AmfPayload payload{writer.buffer(), writer.position(), 0, 0};
    ResultFuture<StatusResultImpl> future;
    m_connection->call(method, responder, &payload, future.getResult());
    return future.wait()->getStatus() == 0;
}

// Headers exist for protocol 2 alone. A name with a zero unit is refused because it would be cut
// short as C text.
bool RZNetConnectionJSHook::addHeader(JSContext* cx, const JS::CallArgs& args) {
    if (args.length() < 2 || !args[0].isString() || !m_connection || m_protocol != 2) return false;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return false;
    RZMBString name;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), name);
    if (name.length() == 0) return false;
    // A missing or undefined value removes the header: addHeader("X", false) takes "X" away, while
    // a null value is written as null.
    if (args.length() < 3 || args[2].isUndefined()) {
        ResultFuture<StatusResultImpl> future;
        m_connection->removeHeader(name.c_str(), future.getResult());
        return future.wait()->getStatus() == 0;
    }
    // Needs a real boolean; a number such as 1 counts as false.
    const bool mustUnderstand = args[1].isBoolean() && args[1].toBoolean();
    ktl::js::VMSerializerHost host(m_pVM);
    RZJSSerializer writer(cx, &host, 0);
    try {
        JS::RootedValue value(cx, args[2]);
        writer.writeValue(value);
    } catch (const RZEncodingMismatch&) {
        return false;
    }
    // The record points at the name and at the writer's buffer; both outlive the wait below.
    NCHeader header{name.c_str(), mustUnderstand, {writer.buffer(), writer.position(), 0, 0}};
    ResultFuture<StatusResultImpl> future;
    m_connection->addHeader(&header, future.getResult());
    return future.wait()->getStatus() == 0;
}

bool RZNetConnectionJSHook::setObjectEncoding(int32_t encoding) {
    if (!m_connection) return false;
    ResultFuture<StatusResultImpl> future;
    m_connection->setObjectEncoding(encoding, future.getResult());
    if (future.wait()->getStatus() != 0) return false;
    // Stored only after the core has accepted it, so the property and the encoding of later call
    // results match the core.
    m_objectEncoding = encoding;
    return true;
}

// Returns 0 on success, -1 when there is no connection or the name holds a zero unit, and
// otherwise the core's status. The stored name changes on success only.
int32_t RZNetConnectionJSHook::setEndpointName(JSContext* cx, JS::HandleValue value) {
    if (!m_connection || ktl::js::holdsZeroUnit(cx, value)) return -1;
    RZMBString name;
    if (value.isString()) ktl::js::jsStringToUtf8(cx, value.toString(), name);
    ResultFuture<StatusResultImpl> future;
    // A null pointer, not an empty text, tells the core to drop the name.
    m_connection->setEndpointName(value.isString() ? name.c_str() : nullptr, future.getResult());
    const int32_t status = future.wait()->getStatus();
    if (status != 0) return status;
    if (value.isString())
        newRootedString(name.c_str(), m_endpointName);
    else
        unrootString(m_endpointName);
    return 0;
}

JSObject* RZNetConnectionJSHook::bindAddresses(JSContext* cx) {
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    // The count comes from the last accepted setBindAddresses. Before that there is nothing to
    // size the buffers by, and the script gets an empty array.
    if (!array || !m_connection || m_bindAddressCount <= 0) return array;
    const uint32_t count = static_cast<uint32_t>(m_bindAddressCount);
    // Zeroed, so a buffer the core left alone reads as empty text, never as stale bytes.
    std::vector<char> storage(size_t(count) * IKtlNetConnection::kBindAddressSize, 0);
    std::vector<char*> buffers(count);
    // One block is cut into equal slices: with three addresses the last starts at twice
    // kBindAddressSize.
    for (uint32_t i = 0; i < count; ++i) buffers[i] = storage.data() + size_t(i) * IKtlNetConnection::kBindAddressSize;
    ResultFuture<StatusResultImpl> future;
    m_connection->getBindAddresses(buffers.data(), count, future.getResult());
    // A refusal gives an empty array, not a script error.
    if (future.wait()->getStatus() != 0) return array;
    for (uint32_t i = 0; i < count; ++i) {
        char* text = buffers[i];
        // Forces an end inside the slice, so strlen cannot run on into the next one.
        text[IKtlNetConnection::kBindAddressSize - 1] = '\0';
        JS::RootedValue v(cx, JS::StringValue(ktl::js::newByteString(cx, text, std::strlen(text))));
        if (!JS_SetElement(cx, array, i, v)) return nullptr;
    }
    return array;
}

// Returns null on success, otherwise a fixed text that the property setter throws.
const char* RZNetConnectionJSHook::setBindAddresses(JSContext* cx, JS::HandleValue value) {
    static const char* const kNotArray =
        "Only a non-empty Array of IP address Strings may be assigned to rtmfpBindAddresses.";
    bool isArray = false;
    uint32_t length = 0;
    if (!value.isObject() || !JS::IsArrayObject(cx, value, &isArray) || !isArray) return kNotArray;
    JS::RootedObject array(cx, &value.toObject());
    if (!JS::GetArrayLength(cx, array, &length) || length < 1) {
        // The engine's own exception is dropped so that the setter throws the text returned here.
        JS_ClearPendingException(cx);
        return kNotArray;
    }
    std::vector<std::string> texts;
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
        // Holes read as undefined and are refused too. Null is not: it is converted to the text
        // "null" and left for the core to judge.
        if (!JS_GetElement(cx, array, i, &element) || element.isUndefined()) {
            JS_ClearPendingException(cx);
            return "Invalid Array contains an undefined element.";
        }
        JS::RootedString str(cx, JS::ToString(cx, element));
        if (!str) {
            JS_ClearPendingException(cx);
            return "Invalid Array contains an undefined element.";
        }
        // One byte per unit, as the engine's byte form of the string.
        std::string text;
        JS::AutoCheckCannotGC nogc;
        size_t n = 0;
        JSLinearString* linear = JS_EnsureLinearString(cx, str);
        if (!linear) return kNotArray;
        n = JS::GetLinearStringLength(linear);
        for (size_t k = 0; k < n; ++k) text.push_back(static_cast<char>(JS::GetLinearStringCharAt(linear, k)));
        texts.push_back(std::move(text));
    }
    std::vector<const char*> pointers;
    // The pointers are collected only after the list is complete, because a growing vector moves
    // its strings and would leave earlier pointers stale.
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    ResultFuture<StatusResultImpl> future;
    m_connection->setBindAddresses(pointers.data(), static_cast<uint32_t>(pointers.size()), future.getResult());
    const int32_t status = future.wait()->getStatus();
    if (status == 0) {
        // Remembered because bindAddresses must give the core this many buffers.
        m_bindAddressCount = static_cast<int32_t>(pointers.size());
        return nullptr;
    }
    if (status == 1) return "Array contains an invalid address[:port] value.";
    return "Failed to assign to rtmfpBindAddresses; this property cannot be assigned while the NetConnection is "
           "connecting or connected.";
}

bool RZNetConnectionJSHook::fireStatus(int32_t status) {
    JSContext* cx = context();
    // The upper bound guards the kStatusCodes table. Without a script context no event is fired
    // and the result is false.
    if (!cx || status < 0 || status > kMustUnderstand) return false;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, "status", kStatusCodes[status], "", nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    const bool result = info ? dispatchStatus(info) : false;
    // Unrooted only after the handler has returned, since the slot keeps the information object
    // alive until then.
    ktl::js::unrootInfoObject(slot);
    return result;
}

// The common way out for this class's status events, with a brake on one code that can come in
// bursts.
bool RZNetConnectionJSHook::dispatchStatus(JS::HandleObject info) {
    JSContext* cx = context();
    if (!cx || !info) return false;
    JS::RootedValue code(cx);
    if (JS_GetProperty(cx, info, "code", &code) && code.isString()) {
        if (ktl::js::jsStringToStdString(cx, code.toString()) == "NetConnection.Proxy.NotResponding") {
            const auto now = std::chrono::steady_clock::now();
            // At most one such event a second is passed on. For events at 0, 0.4 and 1.1 seconds
            // the second is swallowed; the third passes because the swallowed one did not move the
            // stored time.
            if (m_notRespondingSeen && now - m_lastNotResponding < std::chrono::seconds(1)) return true;
            m_notRespondingSeen = true;
            m_lastNotResponding = now;
        }
    }
    // A `code` property that throws is reported before the handler runs, so its exception does not
    // mix with the handler's.
    if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
    return dispatchOnStatus(info);
}

// The peer hook made here belongs to this connection and is deleted by releasePeerClient. It gets
// its VM and queue before init.
void RZNetConnectionJSHook::attachPeerClient(const IntrusivePtr<IKtlClient>& client) {
    releasePeerClient();
    auto* peer = new RZClientJSHook(client.get());
    peer->setVM(m_pVM);
    peer->setRequestQueue(m_pRequestQueue);
    peer->init();
    m_peer = peer;
    m_ownsPeer = true;
}

// The installed client is borrowed: it is never deleted here, and its owner must call
// forgetPeerClient before it goes.
void RZNetConnectionJSHook::installPeerClient(RZClientJSHook* client) {
    releasePeerClient();
    m_peer = client;
    m_ownsPeer = false;
}

void RZNetConnectionJSHook::releasePeerClient() {
    // An installed client stays in place here; deleting it would take it from its owner.
    if (!m_peer || !m_ownsPeer) return;
    RZClientJSHook* peer = m_peer;
    // Cleared before the delete, so nothing that runs during the peer's destruction finds it
    // through this connection.
    m_peer = nullptr;
    m_ownsPeer = false;
    delete peer;
}

void RZNetConnectionJSHook::forgetPeerClient(RZClientJSHook* client) {
    // Ignores clients other than the current one, and an owned one, which is removed by
    // releasePeerClient.
    if (m_peer == client && !m_ownsPeer) m_peer = nullptr;
}

void RZNetConnectionJSHook::detachIngests() {
    std::map<std::pair<std::string, std::string>, ktl::js::jsMulticastStreamIngestHook*> ingests;
    // The map is emptied before the links are cut. The ingest hooks are not deleted: each belongs
    // to its own script object.
    ingests.swap(m_ingests);
    for (auto& entry : ingests) entry.second->clearConnectionLink();
}

void RZNetConnectionJSHook::addIngest(const std::string& groupspec, const std::string& stream,
                                      ktl::js::jsMulticastStreamIngestHook* ingest) {
    // Assigns, so an existing entry for the key is replaced without a word;
    // multicastStreamIngestFor looks the key up first.
    m_ingests[{groupspec, stream}] = ingest;
}

ktl::js::jsMulticastStreamIngestHook* RZNetConnectionJSHook::findIngest(const std::string& groupspec,
                                                                        const std::string& stream) const {
    auto it = m_ingests.find({groupspec, stream});
    return it == m_ingests.end() ? nullptr : it->second;
}

// True for an empty registry or a removed entry, false when there are entries but none has this
// key.
bool RZNetConnectionJSHook::removeIngest(const std::string& groupspec, const std::string& stream) {
    if (m_ingests.empty()) return true;
    return m_ingests.erase({groupspec, stream}) != 0;
}

// --- Events ---

void RZNetConnectionJSHook::onConnectResult(const IntrusivePtr<IKtlClient>& client, const RZBuffer& info) {
    JSContext* cx = context();
    if (!cx) return;
    // No client means that the connect failed. No more events are expected, so the pin is dropped
    // along with the Failed status.
    if (!client) {
        setConnectedPin(false);
        fireStatus(kFailed);
        return;
    }
    // Attached before the status is dispatched, so the script's handler can already read nearID
    // and the other peer texts.
    attachPeerClient(client);
    JS::RootedObject object(cx, readObject(cx, m_pVM, info));
    // The handler should hear of the outcome even if the far side sent no usable object, so one
    // with a fixed code takes its place.
    if (!object) {
        object = JS_NewPlainObject(cx);
        if (object) ktl::js::fillInfoObject(cx, object, "status", "Application.Invalid.Status", "", "");
    }
    if (!object) {
        ktl::js::reportPendingException(cx);
        rzAssertFailed("jsNetConnection", __LINE__);
        // Last resort when not even a plain object could be made: the code is chosen by the core's
        // present state.
        fireStatus(isConnected() ? kSuccess : kRejected);
        return;
    }
    dispatchStatus(object);
}

void RZNetConnectionJSHook::onClose() {
    // Before the event, so the handler no longer sees the peer's texts.
    releasePeerClient();
    fireStatus(kClosed);
    // Nothing more comes: the object may go once the script lets it.
    setConnectedPin(false);
}

// Returns 0 when the call may go on. The order matters: an empty path first, then the reserved
// names checked on the pieces, then the allow list, which takes the whole name and is asked only
// when rpcEnabled is set.
int32_t RZNetConnectionJSHook::checkRemote(const std::string& name, const std::vector<std::string>& pieces) {
    if (pieces.empty()) return kEmptyPath;
    int32_t code = ktl::js::checkReservedPath(pieces);
    if (code != 0) return code;
    ScriptSecurity* security = m_pVM ? m_pVM->getSecurity() : nullptr;
    if (security && security->rpcEnabled) return static_cast<int32_t>(security->netConnection.isAllowed(name.c_str()));
    return 0;
}

// Runs a method named by the far side on this script object and returns 0 or an error code. For
// "a/b" the pieces are "a" and "b", the path is resolved from this object, and "b" is the method
// called.
int32_t RZNetConnectionJSHook::runRemote(JSContext* cx, const std::string& name, const JS::HandleValueArray& args,
                                         JS::MutableHandleValue rval, std::vector<std::string>* pathOut) {
    const std::vector<std::string> pieces = slashPath(name);
    if (pathOut) *pathOut = pieces;
    int32_t code = checkRemote(name, pieces);
    // This exit also covers an empty path, which pieces.back() below could not handle.
    if (code != 0) return code;
    JS::RootedObject self(cx, getJSObject());
    std::vector<const char*> names;
    // The pointers refer to the strings in pieces, which is not changed afterwards.
    for (const std::string& piece : pieces) names.push_back(piece.c_str());
    JS::RootedObject target(cx, resolvePath(self, names.data(), static_cast<int32_t>(names.size())));
    return ktl::js::invoke(cx, this, target, pieces.back().c_str(), args, ktl::js::kNetConnectionReservedNames, rval);
}

void RZNetConnectionJSHook::onRemoteCall(const RZMBString& method, int32_t callId, const RZBuffer& args) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    const std::string name = method.c_str();
    JS::RootedValueVector argv(cx);
    readValues(cx, m_pVM, args, &argv, false);
    JS::RootedValue rval(cx);
    int32_t code = runRemote(cx, name, argv, &rval, nullptr);
    // A script without an onStatus handler is no error: the information object goes to the VM
    // instead, or null when the first argument is not an object. The name is compared without
    // regard to case.
    if (code == ktl::js::kMethodNotFound && strcasecmp(name.c_str(), "onStatus") == 0) {
        code = 0;
        JS::RootedObject info(cx, !argv.empty() && argv[0].isObject() ? &argv[0].toObject() : nullptr);
        forwardStatusToVM(info);
    }
    RZMBString description;
    if (code != 0 && m_pVM) {
        ErrorMessage message(kCallCategory, code, ktl::js::utf8ToRZString(name.c_str()));
        m_pVM->reportMessage(message);
        description = message.getText().toUtf8();
    }
    // Call id 0 asks for no result, so a success ends here. A failure is still sent back, even
    // with id 0.
    if ((callId == 0 && code == 0) || !m_connection) return;
    // Read after the method has run, so a change of encoding made by the method already applies to
    // its own result.
    const int encoding = m_objectEncoding != 0 ? 3 : 0;
    ktl::js::VMSerializerHost host(m_pVM);
    RZJSSerializer writer(cx, &host, encoding);
    try {
        if (code != 0) {
            ktl::js::RootedSlot slot(cx);
            ktl::js::newInfoObject(cx, slot, "error", "NetConnection.Call.Failed", description.c_str(), nullptr);
            JS::RootedValue value(cx, slot.initialized() ? slot.get() : JS::NullValue());
            writer.writeValue(value);
            ktl::js::unrootInfoObject(slot);
        } else {
            writer.writeValue(rval);
        }
    } catch (const RZEncodingMismatch&) {
        // A return value that cannot be encoded is reported to the core, and no result is sent for
        // the call.
        m_connection->reportError(kConnCategory, 0);
        return;
    }
    // The last field must name the encoding the writer used, so both come from the same variable.
    AmfPayload payload{writer.buffer(), writer.position(), 0, static_cast<uint32_t>(encoding)};
    m_connection->sendCallResult(code == 0, callId, &payload);
}

void RZNetConnectionJSHook::onRemoteRequest(const RZMBString& method, const RZMBString& responseUri,
                                            const RZBuffer& body) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    const std::string name = method.c_str();
    // The body must decode to an object; its enumerable properties become the arguments, in the
    // order the engine lists them. A body of [1, 2] calls the method with 1 and 2.
    JS::RootedObject values(cx, readObject(cx, m_pVM, body));
    JS::RootedValue rval(cx);
    int32_t code = 0;
    const std::vector<std::string> pieces = slashPath(name);
    if (!values || pieces.empty()) {
        // With an unusable body or name nothing is run and no answer goes out; the code is only
        // reported.
        code = kBadRequestBody;
    } else {
        JS::RootedValueVector argv(cx);
        JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
        if (JS_Enumerate(cx, values, &ids)) {
            JS::RootedValue v(cx);
            for (size_t i = 0; i < ids.length(); ++i) {
                // A property that cannot be read ends the list, and the method is called with the
                // arguments gathered so far.
                if (!JS_GetPropertyById(cx, values, ids[i], &v) || !argv.append(v)) break;
            }
        }
        if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
        code = runRemote(cx, name, argv, &rval, nullptr);
        if (responseUri.length() != 0) {
            // The answer is itself a call to the far side: for the response address "/1" its
            // target is "/1/onResult" on success and "/1/onStatus" on failure.
            std::string target = std::string(responseUri.c_str()) + (code == 0 ? "/onResult" : "/onStatus");
            JS::RootedValueArray<1> answer(cx);
            answer[0].set(rval);
            // No responder is given, so the far side's reply to an answer is not awaited, and a
            // failed send is not reported here.
            sendCall(cx, target.c_str(), nullptr, answer);
        }
    }
    if (code != 0 && m_pVM) m_pVM->reportMessage(ErrorMessage(kCallCategory, code, ktl::js::utf8ToRZString(name.c_str())));
}

void RZNetConnectionJSHook::onHeader(const RZMBString& name, bool mustUnderstand, const RZBuffer& value) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    const std::string header = name.c_str();
    // A header without a usable name is dropped before its value is read, even if it must be
    // understood.
    if (slashPath(header).empty()) return;
    JS::RootedValueVector argv(cx);
    readValues(cx, m_pVM, value, &argv, true);
    // An undefined value means no argument, so the handler is called with an empty list.
    if (!argv.empty() && argv[0].isUndefined()) argv.clear();
    JS::RootedValue rval(cx);
    const int32_t code = runRemote(cx, header, argv, &rval, nullptr);
    // A header nobody handles matters only if the sender marked it as one that must be understood;
    // otherwise the code is dropped.
    if (code != 0 && mustUnderstand) fireStatus(kMustUnderstand);
}

void RZNetConnectionJSHook::onStatusMessage(const RZBuffer& info) {
    JSContext* cx = context();
    if (!cx) return;
    JS::RootedObject object(cx, readObject(cx, m_pVM, info));
    // A message without an object is dropped, unlike a connect result, which gets a substitute.
    if (object) dispatchStatus(object);
}

// Same path as onStatusMessage, but the information object is built from texts. Empty details are
// handed on as null, not as an empty text.
void RZNetConnectionJSHook::onStatusInfo(const RZMBString& level, const RZMBString& code,
                                         const RZMBString& description, const RZMBString& details) {
    JSContext* cx = context();
    if (!cx) return;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, level.c_str(), code.c_str(), description.c_str(),
                           details.length() != 0 ? details.c_str() : nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) dispatchStatus(info);
    ktl::js::unrootInfoObject(slot);
}
