// The Client hook and the Client class. A Client object is a proxy of class "Client" (so that a
// name it lacks reaches the script's __resolve); its properties are native accessors on the
// class prototype, read from the hook's cached values, and its methods are each one call on the
// core client.
#include "bindings/Client.h"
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

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "JSAmfCarriers.h"
#include "ClientRegistry.h"
#include "JSAmfSerializer.h"
#include "bindings/Application.h"
#include "bindings/GroupControl.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ResolvingProxy.h"
#include "contexts/ZelROCtxt.h"
#include "ScriptClasses.h"
#include "zelresults.h"

using ktl::script::ResultFuture;

namespace {

constexpr int32_t kCategory = 264;
constexpr int32_t kNotConnected = static_cast<int32_t>(0xC00004A6u);
constexpr int32_t kNoMethodName = static_cast<int32_t>(0xC00003FAu);

bool debugOn() { return DiagnosticLogger::getLevel() == 4; }

// --- The proxy behind every Client object ---

class ClientHandler : public ktl::js::ResolvingProxyHandler {
public:
    static const char family;
    constexpr ClientHandler() : ktl::js::ResolvingProxyHandler(&family) {}
    // No finalizer: the hook belongs to the client registry and roots its object for its whole
    // life, so nothing is left to do when the object goes.
};

const char ClientHandler::family = 0;
const ClientHandler kClientHandler;

// The prototype's class: named "Client" too, so class-name checks agree; it never has a hook.
const JSClass kClientProtoClass = {"Client", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// Clients are made by the server only; a script's `new` gets an error it can catch.
bool constructClient(JSContext* cx, unsigned, JS::Value*) {
    JS_ReportErrorUTF8(cx, "Client cannot be constructed");
    return false;
}

RZClientJSHook* clientHook(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZClientJSHook*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kClientClass));
}

// --- Properties ---

template <int Text>
bool getText(JSContext* cx, JS::CallArgs& args) {
    RZClientJSHook* hook = clientHook(cx, args);
    args.rval().set(hook ? hook->getText(static_cast<RZClientJSHook::Text>(Text)) : JS::UndefinedValue());
    return true;
}

bool getSecure(JSContext* cx, JS::CallArgs& args) {
    RZClientJSHook* hook = clientHook(cx, args);
    if (hook)
        args.rval().setBoolean(hook->isSecure());
    else
        args.rval().setUndefined();
    return true;
}

bool getReported(JSContext* cx, JS::CallArgs& args) {
    RZClientJSHook* hook = clientHook(cx, args);
    args.rval().set(hook ? hook->getReportedAddresses() : JS::UndefinedValue());
    return true;
}

bool getPotential(JSContext* cx, JS::CallArgs& args) {
    RZClientJSHook* hook = clientHook(cx, args);
    args.rval().set(hook ? hook->getPotentialNearAddresses() : JS::UndefinedValue());
    return true;
}

// Read-only properties ignore writes, so strict code does not throw.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

// Only a string is taken; the core decides whether the new value stands.
template <int Text>
bool setText(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZClientJSHook* hook = clientHook(cx, args);
    if (!hook || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    RZMBString text;
    ktl::js::jsStringToUtf8(cx, args[0].toString(), text);
    hook->setWritableText(static_cast<RZClientJSHook::Text>(Text), text);
    return true;
}

using C = RZClientJSHook;
constexpr unsigned kRO = JSPROP_ENUMERATE | JSPROP_PERMANENT;
constexpr unsigned kRW = JSPROP_ENUMERATE | JSPROP_PERMANENT;

#define ZEL_RO_TEXT(name, text) \
    JS_PSGS(name, (ktl::js::guarded<getText<C::text>>), (ktl::js::guarded<ignoreWrite>), kRO)
#define ZEL_RW_TEXT(name, text) \
    JS_PSGS(name, (ktl::js::guarded<getText<C::text>>), (ktl::js::guarded<setText<C::text>>), kRW)

const JSPropertySpec kClientProperties[] = {
    ZEL_RO_TEXT("agent", kAgent),
    ZEL_RO_TEXT("ip", kIp),
    ZEL_RW_TEXT("readAccess", kReadAccess),
    ZEL_RW_TEXT("writeAccess", kWriteAccess),
    ZEL_RW_TEXT("audioSampleAccess", kAudioSampleAccess),
    ZEL_RW_TEXT("videoSampleAccess", kVideoSampleAccess),
    ZEL_RO_TEXT("referrer", kReferrer),
    ZEL_RO_TEXT("protocol", kProtocol),
    ZEL_RO_TEXT("protocolVersion", kProtocolVersion),
    ZEL_RO_TEXT("uri", kUri),
    JS_PSGS("secure", (ktl::js::guarded<getSecure>), (ktl::js::guarded<ignoreWrite>), kRO),
    ZEL_RO_TEXT("pageUrl", kPageUrl),
    ZEL_RW_TEXT("virtualKey", kVirtualKey),
    ZEL_RO_TEXT("id", kId),
    ZEL_RO_TEXT("nearID", kNearId),
    ZEL_RO_TEXT("farID", kFarId),
    ZEL_RO_TEXT("nearNonce", kNearNonce),
    ZEL_RO_TEXT("farNonce", kFarNonce),
    ZEL_RO_TEXT("farAddress", kFarAddress),
    ZEL_RO_TEXT("nearAddress", kNearAddress),
    JS_PSGS("reportedAddresses", (ktl::js::guarded<getReported>), (ktl::js::guarded<ignoreWrite>), kRO),
    JS_PSGS("potentialNearAddresses", (ktl::js::guarded<getPotential>), (ktl::js::guarded<ignoreWrite>), kRO),
    JS_PS_END};

#undef ZEL_RO_TEXT
#undef ZEL_RW_TEXT

// --- Methods ---

// A string or a number as text, then as by atoi; any other value is 0.
int32_t intOfValue(JSContext* cx, JS::HandleValue value) {
    if (!value.isString() && !value.isNumber()) return 0;
    std::string text = ktl::js::jsValueToStdString(cx, value);
    return static_cast<int32_t>(std::atoi(text.c_str()));
}

bool clientGetStats(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    RZClientJSHook* hook = clientHook(cx, args);
    IKtlClient* client = hook ? hook->getClient() : nullptr;
    if (!client) return true;
    ResultFuture<ktl::script::ClientStatsResultImpl> future;
    client->getStats(future.getResult());
    auto* result = future.wait();
    if (result->getStatus() != 0) return true;
    JS::RootedObject stats(cx, JS_NewPlainObject(cx));
    if (!stats) return true;
    const KtlClientStats& s = result->m_stats;
    // Own properties: a setter a script put on Object.prototype neither takes the values nor
    // leaves its exception behind.
    JS::RootedValue v(cx);
    auto define = [&](const char* name) {
        if (JS_DefineProperty(cx, stats, name, v, JSPROP_ENUMERATE)) return true;
        ktl::js::reportPendingException(cx);
        return false;
    };
    JSString* id = ktl::js::newByteString(cx, result->m_clientId.c_str());
    v.setString(id ? id : JS_GetEmptyString(cx));
    if (!define("client_id")) return true;
    v.set(ktl::js::scriptNumber(static_cast<double>(s.bytes_in)));
    if (!define("bytes_in")) return true;
    v.set(ktl::js::scriptNumber(static_cast<double>(s.bytes_out)));
    if (!define("bytes_out")) return true;
    const std::pair<const char*, uint32_t> counters[] = {
        {"msg_in", s.msg_in},
        {"msg_out", s.msg_out},
        {"msg_dropped", s.msg_dropped},
        {"ping_rtt", s.ping_rtt},
        {"audio_queue_msgs", s.audio_queue_msgs},
        {"video_queue_msgs", s.video_queue_msgs},
        {"so_queue_msgs", s.so_queue_msgs},
        {"data_queue_msgs", s.data_queue_msgs},
        {"dropped_audio_msgs", s.dropped_audio_msgs},
        {"dropped_video_msgs", s.dropped_video_msgs},
        {"audio_queue_bytes", s.audio_queue_bytes},
        {"video_queue_bytes", s.video_queue_bytes},
        {"so_queue_bytes", s.so_queue_bytes},
        {"data_queue_bytes", s.data_queue_bytes},
        {"dropped_audio_bytes", s.dropped_audio_bytes},
        {"dropped_video_bytes", s.dropped_video_bytes},
        {"bw_out", s.bw_out},
        {"bw_in", s.bw_in}};
    for (const auto& [name, value] : counters) {
        v.set(ktl::js::scriptNumber(value));
        if (!define(name)) return true;
    }
    args.rval().setObject(*stats);
    return true;
}

bool clientCall(JSContext* cx, JS::CallArgs& args) {
    RZClientJSHook* hook = clientHook(cx, args);
    if (!hook) {
        args.rval().setBoolean(false);
        return true;
    }
    args.rval().setBoolean(hook->callClient(cx, args.length(), args.array()));
    return true;
}

bool clientGetBandwidthLimit(JSContext* cx, JS::CallArgs& args) {
    args.rval().setInt32(0);
    RZClientJSHook* hook = clientHook(cx, args);
    IKtlClient* client = hook ? hook->getClient() : nullptr;
    if (!client || args.length() < 1) return true;
    bool direction = true;
    double whole = 0;
    if (args[0].isBoolean())
        direction = args[0].toBoolean();
    else if (ktl::js::wholeNumberIn(args[0], -INFINITY, INFINITY, whole))
        direction = whole == 1;
    ResultFuture<ktl::script::ClientBWLimitResultImpl> future;
    client->getBandwidthLimit(direction, future.getResult());
    args.rval().setInt32(future.wait()->m_nLimit);
    return true;
}

bool clientPing(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZClientJSHook* hook = clientHook(cx, args);
    IKtlClient* client = hook ? hook->getClient() : nullptr;
    if (!client) return true;
    ResultFuture<ktl::script::StatusResultImpl> future;
    client->ping(future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

bool clientSetBandwidthLimit(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZClientJSHook* hook = clientHook(cx, args);
    IKtlClient* client = hook ? hook->getClient() : nullptr;
    if (!client || args.length() < 2) return true;
    const int32_t limits[2] = {intOfValue(cx, args[0]), intOfValue(cx, args[1])};
    const bool flag = !(args.length() > 2 && args[2].isBoolean() && !args[2].toBoolean());
    ResultFuture<ktl::script::StatusResultImpl> future;
    client->setBandwidthLimit(limits, flag, future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

bool clientSetOption(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    RZClientJSHook* hook = clientHook(cx, args);
    IKtlClient* client = hook ? hook->getClient() : nullptr;
    if (!client || args.length() < 2) return true;
    args.rval().setUndefined();
    if (!args[0].isString()) return true;
    const std::string option = ktl::js::jsStringToStdString(cx, args[0].toString());
    if (option == "video:lossless:maxmessagesize") {
        if (!args[1].isString() && !args[1].isNumber()) return true;
        client->setLosslessMaxMessageSize(static_cast<uint32_t>(intOfValue(cx, args[1])), nullptr);
        args.rval().setBoolean(true);
    } else if (option == "stream:fastmessagedistribution") {
        bool enable;
        double whole = 0;
        if (args[1].isBoolean())
            enable = args[1].toBoolean();
        else if (ktl::js::wholeNumberIn(args[1], -INFINITY, INFINITY, whole))
            enable = whole != 0;
        else
            return true;
        client->setFastMessageDistribution(enable, nullptr);
        args.rval().setBoolean(true);
    }
    return true;
}

bool clientCheckBandwidth(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZClientJSHook* hook = clientHook(cx, args);
    if (IKtlClient* client = hook ? hook->getClient() : nullptr) client->checkBandwidth(nullptr);
    return true;
}

bool clientIntroducePeer(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZClientJSHook* hook = clientHook(cx, args);
    if (!hook) {
        ktl::js::reportCallFailedErrorMessage(cx, "Client.introducePeer()", "Internal Server Error");
        return false;
    }
    IKtlClient* client = hook->getClient();
    if (!client) {
        ktl::js::reportCallFailedErrorMessage(cx, "Client.introducePeer()", "Client Object not defined");
        return false;
    }
    static const char* const kTypes[] = {"string", "ByteArray"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 2, "Client.introducePeer()", true)) return false;
    if (ktl::js::holdsZeroUnit(cx, args[0])) {
        ktl::js::reportCallFailedErrorMessage(cx, "Client.introducePeer()", "Invalid peer id");
        return false;
    }
    const std::string peer = ktl::js::jsStringToStdString(cx, args[0].toString());
    ktl::js::RZByteArray* tag = ktl::js::getByteArray(&args[1].toObject());
    client->introducePeer(peer.c_str(), tag ? tag->data() : nullptr, tag ? tag->length() : 0);
    return true;
}

bool clientGroupJoinStub(JSContext*, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"onGroupJoin stub\n");
    args.rval().setBoolean(true);
    return true;
}

bool clientGroupLeaveStub(JSContext*, JS::CallArgs& args) {
    if (debugOn()) DiagnosticLogger::getLogger()->print(u"onGroupLeave stub\n");
    args.rval().setBoolean(true);
    return true;
}

const JSFunctionSpec kClientMethods[] = {
    JS_FN("getStats", (ktl::js::guarded<clientGetStats>), 0, 0),
    JS_FN("call", (ktl::js::guarded<clientCall>), 0, 0),
    JS_FN("getBandwidthLimit", (ktl::js::guarded<clientGetBandwidthLimit>), 0, 0),
    JS_FN("ping", (ktl::js::guarded<clientPing>), 0, 0),
    JS_FN("setBandwidthLimit", (ktl::js::guarded<clientSetBandwidthLimit>), 0, 0),
    JS_FN("setOption", (ktl::js::guarded<clientSetOption>), 0, 0),
    JS_FN("checkBandwidth", (ktl::js::guarded<clientCheckBandwidth>), 0, 0),
    JS_FN("introducePeer", (ktl::js::guarded<clientIntroducePeer>), 0, 0),
    JS_FN("onGroupJoin", (ktl::js::guarded<clientGroupJoinStub>), 0, 0),
    JS_FN("onGroupLeave", (ktl::js::guarded<clientGroupLeaveStub>), 0, 0),
    JS_FS_END};

}  // namespace

// Outside the library's namespace: the macro names the engine's js namespace unqualified.
const JSClass kClientClassDef = PROXY_CLASS_DEF("Client", JSCLASS_HAS_RESERVED_SLOTS(1));

namespace ktl::js {

const JSClass& kClientClass = kClientClassDef;

JSObject* initClientClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kClientProtoClass, constructClient, 0,
                                         kClientProperties, kClientMethods, nullptr, nullptr));
    if (proto) setClassPrototype(cx, &kClientClass, proto);
    return proto;
}

bool isClientNative(JSObject* fn) {
    if (!fn || !JS_ObjectIsFunction(fn)) return false;
    for (const JSFunctionSpec* method = kClientMethods; method->name; ++method) {
        if (method->call.op == ktl::js::guarded<clientGroupJoinStub> ||
            method->call.op == ktl::js::guarded<clientGroupLeaveStub>)
            continue;
        if (JS_IsNativeFunction(fn, method->call.op)) return true;
    }
    return false;
}

JSObject* newClientObject(JSContext* cx) {
    if (!cx) return nullptr;
    JS::RootedObject proto(cx, getClassPrototype(cx, &kClientClass));
    JS::RootedObject target(cx, proto ? JS_NewObjectWithGivenProto(cx, nullptr, proto) : JS_NewPlainObject(cx));
    if (!target) return nullptr;
    JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
    ::js::ProxyOptions options;
    options.setClass(&kClientClass);
    options.setLazyProto(true);
    return ::js::NewProxyObject(cx, &kClientHandler, targetValue, nullptr, options);
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

RZClientJSHook::RZClientJSHook(IKtlClient* client) : m_client(client) {}

RZClientJSHook::~RZClientJSHook() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    for (auto& slot : m_texts) unrootString(slot);
    unrootObject(m_potentialNearAddresses);
    unrootObject(m_reportedAddresses);
    unrootObject(m_self);
    m_groups.clear();
    m_client = nullptr;
}

void RZClientJSHook::init() {
    JSContext* cx = context();
    if (!cx || getJSObject()) return;
    JS::RootedObject obj(cx, ktl::js::newClientObject(cx));
    if (!obj) return;
    setJSObject(obj);
    if (!m_self.initialized())
        m_self.init(cx, JS::ObjectValue(*obj));
    else
        m_self.set(JS::ObjectValue(*obj));
    ktl::js::setObjectPrivate(obj, this);
    if (!m_client) return;

    ResultFuture<ktl::script::ClientPropsResultImpl> future;
    m_client->getProperties(future.getResult());
    ktl::script::ClientPropsResultImpl* props = future.wait();
    if (props->getStatus() != 0) rzAssertFailed("jsClient", __LINE__);
    const RZMBString* texts[kTextCount] = {};
    texts[kAgent] = &props->m_agent;
    texts[kUri] = &props->m_uri;
    texts[kPageUrl] = &props->m_pageUrl;
    texts[kReferrer] = &props->m_referrer;
    texts[kProtocol] = &props->m_protocol;
    texts[kProtocolVersion] = &props->m_protocolVersion;
    texts[kIp] = &props->m_ip;
    texts[kVirtualKey] = &props->m_virtualKey;
    texts[kReadAccess] = &props->m_readAccess;
    texts[kWriteAccess] = &props->m_writeAccess;
    texts[kAudioSampleAccess] = &props->m_audioSampleAccess;
    texts[kVideoSampleAccess] = &props->m_videoSampleAccess;
    texts[kId] = &props->m_id;
    texts[kNearId] = &props->m_nearID;
    texts[kFarId] = &props->m_farID;
    texts[kNearNonce] = &props->m_nearNonce;
    texts[kFarNonce] = &props->m_farNonce;
    texts[kFarAddress] = &props->m_farAddress;
    texts[kNearAddress] = &props->m_nearAddress;
    for (int i = 0; i < kTextCount; ++i) newRootedString(texts[i]->c_str(), m_texts[i]);
    m_objectEncoding = props->m_nObjectEncoding;
    m_debugConnection = props->m_bDebugConnection ? 1u : 0u;
    m_secure = props->m_bSecure ? 1 : 0;
    setAddressList(m_reportedAddresses, props->m_reportedAddresses.c_str());
    setAddressList(m_potentialNearAddresses, props->m_potentialNearAddresses.c_str());
}

void RZClientJSHook::groupJoin(const std::string& digest) {
    auto control = std::make_shared<ktl::js::jsGroupControlHook>(this, digest);
    control->init();
    if (m_groups.count(digest) != 0) rzAssertFailed("jsClient", __LINE__);
    // The earlier entry goes here: its object loses its hook, so a script that kept it reaches
    // the core no more.
    m_groups[digest] = control;
    JSContext* cx = context();
    if (!cx || !getJSObject() || !control->getJSObject()) return;
    JS::RootedObject self(cx, getJSObject());
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*control->getJSObject());
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, self, "onGroupJoin", args, &rval);
}

void RZClientJSHook::groupLeave(const std::string& digest) {
    auto found = m_groups.find(digest);
    if (found == m_groups.end()) {
        rzAssertFailed("jsClient", __LINE__);
        return;
    }
    // Held through the handler: the entry is erased after it, whatever the script did.
    std::shared_ptr<RZJSHook> held = found->second;
    JSContext* cx = context();
    if (cx && getJSObject() && m_pVM && !m_pVM->isTerminated()) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedString text(cx, ktl::js::newByteString(cx, digest.data(), digest.size()));
        if (text) {
            JS::RootedValueArray<1> args(cx);
            args[0].setString(text);
            JS::RootedValue rval(cx);
            ktl::js::callMethod(cx, self, "onGroupLeave", args, &rval);
        }
    }
    found = m_groups.find(digest);
    if (found != m_groups.end() && found->second == held) m_groups.erase(found);
}

void RZClientJSHook::addGroupPeer(const std::string& digest, const std::string& peer, int32_t kind) {
    if (!m_client) return;
    JSContext* cx = context();
    const JS::Value farId = getText(kFarId);
    const std::string far = cx && farId.isString() ? ktl::js::jsStringToStdString(cx, farId.toString()) : std::string();
    m_client->addGroupPeer(digest.c_str(), far.c_str(), peer.c_str(), kind);
}

void RZClientJSHook::setAddressList(ktl::js::RootedSlot& slot, const char* text) {
    JSContext* cx = context();
    if (!cx) return;
    newRootedArray(slot);
    if (!slot.get().isObject()) return;
    JS::RootedObject array(cx, &slot.get().toObject());
    // Appended, not stored at the piece's index: two separators in a row leave no hole.
    const std::string list = text ? text : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            JS::RootedString piece(cx, ktl::js::newByteString(cx, list.data() + start, end - start));
            JS::RootedValue value(cx, piece ? JS::StringValue(piece) : JS::UndefinedValue());
            if (!piece || !arrayPush(array, value)) JS_ClearPendingException(cx);
        }
        start = end + 1;
    }
}

JS::Value RZClientJSHook::getText(Text which) const {
    const auto& slot = m_texts[which];
    return slot.initialized() ? slot.get() : JS::UndefinedValue();
}

JS::Value RZClientJSHook::getReportedAddresses() const {
    return m_reportedAddresses.initialized() ? m_reportedAddresses.get() : JS::UndefinedValue();
}

JS::Value RZClientJSHook::getPotentialNearAddresses() const {
    return m_potentialNearAddresses.initialized() ? m_potentialNearAddresses.get() : JS::UndefinedValue();
}

bool RZClientJSHook::setWritableText(Text which, const RZMBString& text) {
    if (!m_client) return false;
    ResultFuture<ktl::script::StatusResultImpl> future;
    int32_t (IKtlClient::*setter)(const char*, ktl::script::IResultBase*) = nullptr;
    switch (which) {
        case kReadAccess: setter = &IKtlClient::setReadAccess; break;
        case kWriteAccess: setter = &IKtlClient::setWriteAccess; break;
        case kAudioSampleAccess: setter = &IKtlClient::setAudioSampleAccess; break;
        case kVideoSampleAccess: setter = &IKtlClient::setVideoSampleAccess; break;
        case kVirtualKey: setter = &IKtlClient::setVirtualKey; break;
        default: return false;
    }
    (m_client.get()->*setter)(text.c_str(), future.getResult());
    if (future.wait()->getStatus() != 0) return false;
    newRootedString(text.c_str(), m_texts[which]);
    return true;
}

void RZClientJSHook::setFarAddress(const char* address) { newRootedString(address ? address : "", m_texts[kFarAddress]); }

void RZClientJSHook::setReportedAddresses(const char* addresses) { setAddressList(m_reportedAddresses, addresses); }

bool RZClientJSHook::callClient(JSContext* cx, unsigned argc, JS::Value* argv) {
    ktl::script::IJScriptVM* vm = m_pVM;
    int32_t state = 0;
    if (m_client) {
        ResultFuture<ktl::script::ClientStateResultImpl> future;
        m_client->getState(future.getResult());
        state = future.wait()->m_nState;
        if (state == 1 && vm) vm->logMessage(ErrorMessage(kCategory, kNotConnected));
    }
    if (!m_client || state != 2) return false;
    if (argc < 1 || !argv[0].isString()) {
        if (vm) vm->reportMessage(ErrorMessage(kCategory, kNoMethodName));
        return false;
    }
    if (ktl::js::holdsZeroUnit(cx, argv[0])) return false;
    RZMBString method;
    ktl::js::jsStringToUtf8(cx, argv[0].toString(), method);

    ktl::script::IntrusivePtr<ktl::js::ZelROCtxt> responder;
    if (argc > 1 && argv[1].isObject()) {
        JS::RootedObject target(cx, &argv[1].toObject());
        responder = new ktl::js::ZelROCtxt(cx, target);
        responder->init(ktl::script::IntrusivePtr<ktl::script::IRequestQueue>(getRequestQueue()), vm);
    }

    ktl::js::VMSerializerHost host(vm);
    auto send = [&](int encoding) {
        RZJSSerializer writer(cx, &host, encoding);
        for (unsigned i = 2; i < argc; ++i) {
            JS::RootedValue value(cx, argv[i]);
            writer.writeValue(value);
        }
        ClientCallRequest request{};
        request.method = method.c_str();
        request.payload.data = writer.buffer();
        request.payload.length = writer.position();
        request.payload.objectEncoding = static_cast<uint32_t>(encoding);
        request.responder = responder.get();
        ResultFuture<ktl::script::StatusResultImpl> future;
        m_client->call(&request, future.getResult());
        return future.wait()->getStatus() == 0;
    };
    try {
        return send(0);
    } catch (const RZEncodingMismatch&) {
    }
    // A value without an AMF0 form: a client that speaks AMF3 gets the arguments in it. A value
    // that has no form in AMF3 either (nested too deep) is refused the same way, rather than
    // ending the running script.
    if (m_objectEncoding != 0) {
        try {
            return send(3);
        } catch (const RZEncodingMismatch&) {
        }
    }
    m_client->reportError(kCategory, nullptr);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The connect road's shared pieces

namespace ktl::js {

namespace {
constexpr int32_t kConnectCategory = 264;
constexpr int32_t kEncodingMismatch = static_cast<int32_t>(0xC0000560u);
}  // namespace

ClientPayload::ClientPayload(JSContext* cx, ktl::script::IJScriptVM* vm, RZClientJSHook* hook)
    : m_cx(cx), m_vm(vm), m_hook(hook), m_host(std::make_unique<VMSerializerHost>(vm)),
      m_encoding(hook->getObjectEncoding() != 0 ? 3 : 0),
      m_writer(std::make_unique<RZJSSerializer>(cx, m_host.get(), m_encoding)) {}

ClientPayload::~ClientPayload() = default;

void ClientPayload::write(const JS::HandleValueArray& values) {
    try {
        for (size_t i = 0; i < values.length(); ++i) m_writer->writeValue(values[i]);
    } catch (const RZEncodingMismatch&) {
        m_refused = true;
        RZMBString uri;
        JS::Value text = m_hook->getText(RZClientJSHook::kUri);
        if (text.isString()) jsStringToUtf8(m_cx, text.toString(), uri);
        if (m_vm) m_vm->logMessage(ErrorMessage(kConnectCategory, kEncodingMismatch, RZString(uri.c_str())));
    }
}

AmfPayload ClientPayload::payload() const {
    if (m_refused || m_writer->position() == 0) return AmfPayload{};
    return AmfPayload{m_writer->buffer(), m_writer->position(), 0, static_cast<uint32_t>(m_encoding)};
}

RZClientJSHook* newRegisteredClient(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue,
                                    const ktl::script::IntrusivePtr<IKtlClient>& client) {
    ClientRegistry* registry = vm ? vm->getClientRegistry() : nullptr;
    if (!client || !registry || registry->lookup(client)) return nullptr;
    auto* hook = new RZClientJSHook(client.get());
    hook->setVM(vm);
    hook->setRequestQueue(queue);
    hook->init();
    // A value the engine could not make (the object, or one of its texts) leaves its error
    // pending: the client is not made, and the out-of-memory error becomes RZVMOutOfMemory for
    // the job's caller rather than lingering into later calls.
    JSContext* cx = vm->getContext();
    const bool failed = cx && JS_IsExceptionPending(cx);
    if (failed || !hook->getJSObject() || !registry->add(client, hook)) {
        delete hook;
        if (failed) reportPendingException(cx);
        return nullptr;
    }
    return hook;
}

void appendConnectArgs(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes,
                       JS::MutableHandleValueVector argv) {
    readPayloadValues(cx, vm, bytes, argv);
}

void rejectFailedConnect(JSContext* cx, ktl::script::IJScriptVM* vm, IKtlAppCtxt* appCtxt, IKtlClient* client,
                         const char* handler, bool wait) {
    AppStaticProps* names = vm ? vm->getAppNames() : nullptr;
    RZString text = RZString::fromFormat(u"Adaptor: %S, VHost: %S, App: %S,  (%s call failed)",
                                         names ? names->adaptor.c_str() : u"", names ? names->hostname.c_str() : u"",
                                         names ? names->name.c_str() : u"", handler);
    RZMBString utf8 = text.toUtf8();
    JS::RootedValue message(cx, JS::StringValue(newByteString(cx, utf8.c_str())));
    VMSerializerHost host(vm);
    RZJSSerializer writer(cx, &host, 0);
    writer.writeValue(message);
    ConnectionRejectInfo info{"Server.Reject", 400, AmfPayload{writer.buffer(), writer.position(), 0, 0}};
    if (!appCtxt || !client) return;
    if (!wait) {
        appCtxt->rejectConnection(client, &info, nullptr);
        return;
    }
    ResultFuture<ktl::script::StatusResultImpl> future;
    appCtxt->rejectConnection(client, &info, future.getResult());
    future.wait();
}

}  // namespace ktl::js
