// The NetStream class: its hook, the natives attach, send, publish, setBufferTime and
// setIPMulticastPublishAddress, the tuning properties, and the MulticastStreamInfo objects.
#include "bindings/NetStream.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>
#include <strings.h>

#include <cmath>
#include <functional>
#include <limits>

#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptClasses.h"
#include "ScriptPayload.h"
#include "ScriptUtils.h"
#include "WeakHooks.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/NetConnection.h"
#include "bindings/Stream.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::NetStreamPropsResultImpl;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

using ktl::js::guarded;

bool waitStatus(const std::function<void(ktl::script::IResultBase*)>& call) {
    ResultFuture<StatusResultImpl> future;
    call(future.getResult());
    return future.wait()->getStatus() == 0;
}

// The record of a props call; status 0 or not, the record is the result's own (zeroed unless the
// core filled it), never memory left over.
NetStreamPropsResultImpl* waitProps(ResultFuture<NetStreamPropsResultImpl>& future,
                                    const std::function<void(ktl::script::INetStreamPropsResult*)>& call) {
    call(future.getResult());
    return future.wait();
}

bool debugOn() { return DiagnosticLogger::getLogger()->getLevel() >= 4; }

void finalizeNetStream(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<NetStreamJSHook*>(ktl::js::getObjectPrivate(obj))) hook->objectFinalized(obj);
    });
}

void traceNetStream(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<NetStreamJSHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
    });
}

const JSClassOps kNetStreamOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  finalizeNetStream, nullptr, nullptr, traceNetStream};

const JSClass kNetStreamClassDef = {"NetStream", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                    &kNetStreamOps, nullptr, nullptr, nullptr};

const JSClass kMulticastStreamInfoClass = {"MulticastStreamInfo", 0, nullptr, nullptr, nullptr, nullptr};

// The hook of `this` itself (the prototype chain is not searched).
NetStreamJSHook* netStreamHook(const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) != &kNetStreamClassDef) return nullptr;
    return static_cast<NetStreamJSHook*>(ktl::js::getObjectPrivate(self));
}

// The groupspec text of a value: a string's own text, a GroupSpecifier's toString; false for
// anything else, and for a text holding a zero unit.
bool groupspecText(JSContext* cx, JS::HandleValue value, std::string& out) {
    if (value.isString()) {
        if (ktl::js::holdsZeroUnit(cx, value)) return false;
        out = ktl::js::jsStringToStdString(cx, value.toString());
        return true;
    }
    if (!ktl::js::isInstanceOfClassName(cx, value, "GroupSpecifier")) return false;
    JS::RootedObject specifier(cx, &value.toObject());
    JS::RootedValue text(cx);
    if (!ktl::js::callMethod(cx, specifier, "toString", JS::HandleValueArray::empty(), &text) || !text.isString() ||
        ktl::js::holdsZeroUnit(cx, text))
        return false;
    out = ktl::js::jsStringToStdString(cx, text.toString());
    return true;
}

bool constructNetStream(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return ktl::js::guardNative(cx, [&]() -> bool {
        if (!args.isConstructing()) return false;
        JS::RootedValue connectionValue(cx, args.get(0));
        if (!ktl::js::isInstanceOfClassName(cx, connectionValue, "NetConnection")) {
            ktl::js::reportArgTypeError(cx, "NetStream constructor", 0, "NetConnection",
                                        ktl::js::typeName(cx, connectionValue));
            return false;
        }
        auto* connection =
            static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(&connectionValue.toObject()));
        std::string groupspec;
        const bool grouped = args.length() > 1;
        if (grouped) {
            JS::RootedValue specValue(cx, args[1]);
            if (!groupspecText(cx, specValue, groupspec)) {
                if (!JS_IsExceptionPending(cx))
                    ktl::js::reportCallFailedErrorMessage(cx, "NetStream constructor", "Invalid groupspec argument");
                return false;
            }
            if (!connection || connection->protocol() != 3) {
                ktl::js::reportCallFailedErrorMessage(
                    cx, "NetStream constructor", "NetConnection protocol must be rtmfp if groupspec parameter is present");
                return false;
            }
        }
        ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
        IKtlObjModel* model = ktl::js::findObjectModel(vm);
        IntrusivePtr<IKtlNetStream> core(model && connection && connection->getConnection()
                                             ? model->createNetStream(connection->getConnection())
                                             : nullptr);
        JS::RootedObject obj(cx, core ? ktl::js::newObjectOfClass(cx, &kNetStreamClassDef) : nullptr);
        if (!obj) {
            if (!JS_IsExceptionPending(cx))
                ktl::js::reportCallFailedErrorMessage(cx, "NetStream constructor", "NetStream constructor failed");
            return false;
        }
        auto* hook = new NetStreamJSHook(core.get(), groupspec);
        hook->setVM(vm);
        if (vm && vm->getAppHook()) hook->setRequestQueue(vm->getAppHook()->getRequestQueue());
        hook->setJSObject(obj);
        hook->init();
        args.rval().setObject(*obj);
        if (grouped && !waitStatus([&](ktl::script::IResultBase* r) { core->joinGroup(groupspec.c_str(), r); })) {
            const std::string detail = "NetStream failed to join group " + groupspec;
            ktl::js::reportCallFailedErrorMessage(cx, "NetStream constructor", detail.c_str());
            return false;
        }
        core->raiseStatus("NetStream.Connect.Success", nullptr);
        return true;
    });
}

// --- Methods ---

bool nsAttach(JSContext* cx, JS::CallArgs& args) {
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook) {
        args.rval().setBoolean(false);
        return true;
    }
    args.rval().setBoolean(hook->attach(cx, args));
    return true;
}

bool nsSend(JSContext* cx, JS::CallArgs& args) {
    NetStreamJSHook* hook = netStreamHook(args);
    args.rval().setBoolean(hook && hook->send(cx, args));
    return true;
}

bool nsPublish(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (NetStreamJSHook* hook = netStreamHook(args)) hook->publish(cx, args);
    return true;
}

bool nsSetBufferTime(JSContext*, JS::CallArgs& args) {
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || args.length() < 1 || !args[0].isNumber()) {
        args.rval().setBoolean(false);
        return true;
    }
    hook->setBufferTime(args[0].toNumber());
    args.rval().setBoolean(true);
    return true;
}

bool nsSetIPMulticastPublishAddress(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    IKtlNetStream* core = hook ? hook->stream() : nullptr;
    if (core && args.length() >= 1 && !args[0].isNull()) {
        JS::RootedString address(cx, JS::ToString(cx, args[0]));
        if (!address) return false;
        int32_t port = -1;
        if (args.length() >= 2 && !JS::ToInt32(cx, args[1], &port)) {
            JS_ClearPendingException(cx);
            port = -1;
        }
        JS::RootedString source(cx);
        if (args.length() >= 3 && !args[2].isNull()) {
            if (!ktl::js::getSourceAddressArg(cx, args.length(), args.array(), &source) || !source) return false;
        }
        if (ktl::js::holdsZeroUnit(cx, address) || ktl::js::holdsZeroUnit(cx, source)) {
            ktl::js::reportInvalidAddressError(cx, address, port, nullptr);
            return false;
        }
        const std::string addressText = ktl::js::jsStringToStdString(cx, address);
        const std::string sourceText = source ? ktl::js::jsStringToStdString(cx, source) : std::string();
        const int64_t code =
            core->setIPMulticastPublishAddress(addressText.c_str(), port, source ? sourceText.c_str() : nullptr);
        if (code == 0) {
            args.rval().setBoolean(true);
            return true;
        }
        if (code == IKtlNetStream::kAddressWarning)
            ktl::js::reportAddressWarning(cx);
        else
            ktl::js::reportInvalidAddressError(cx, address, port, nullptr);
        return false;
    }
    if (core && args.length() == 1 && args[0].isNull() && core->setIPMulticastPublishAddress(nullptr, -1, nullptr) == 0) {
        args.rval().setBoolean(true);
        return true;
    }
    ktl::js::reportInvalidAddressError(cx, nullptr, -1, nullptr);
    return false;
}

// --- Properties ---

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool getBufferTime(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (NetStreamJSHook* hook = netStreamHook(args)) args.rval().setNumber(hook->bufferTime() / 1000.0);
    return true;
}

bool getTime(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    ResultFuture<NetStreamPropsResultImpl> future;
    NetStreamPropsResultImpl* props = waitProps(future, [&](auto* r) { hook->stream()->getTime(r); });
    if (props->getStatus() != 0) rzAssertFailed("jsnetstream", __LINE__);
    args.rval().set(ktl::js::scriptNumber(props->m_props.time / 1000.0));
    return true;
}

using PropsGetter = int32_t (IKtlNetStream::*)(ktl::script::INetStreamPropsResult*);
using NumberSetter = int32_t (IKtlNetStream::*)(double, ktl::script::IResultBase*);

template <PropsGetter Get, double KtlNetStreamProps::*Field>
bool getTuning(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    ResultFuture<NetStreamPropsResultImpl> future;
    NetStreamPropsResultImpl* props = waitProps(future, [&](auto* r) { (hook->stream()->*Get)(r); });
    args.rval().set(ktl::js::scriptNumber(props->m_props.*Field));
    return true;
}

// A value the engine cannot make a number of, or one the core refuses, fails the assignment.
template <NumberSetter Set>
bool setTuning(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    double value = 0;
    if (!JS::ToNumber(cx, args.get(0), &value)) return false;
    return waitStatus([&](ktl::script::IResultBase* r) { (hook->stream()->*Set)(value, r); });
}

bool getSendToAll(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    ResultFuture<NetStreamPropsResultImpl> future;
    NetStreamPropsResultImpl* props =
        waitProps(future, [&](auto* r) { hook->stream()->getMulticastAvailabilitySendToAll(r); });
    args.rval().setBoolean(props->m_props.multicastAvailabilitySendToAll);
    return true;
}

bool setSendToAll(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    const bool value = JS::ToBoolean(args.get(0));
    return waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->setMulticastAvailabilitySendToAll(value, r); });
}

bool getMulticastInfo(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetStreamJSHook* hook = netStreamHook(args);
    if (!hook || !hook->stream()) return true;
    ResultFuture<NetStreamPropsResultImpl> future;
    NetStreamPropsResultImpl* props = waitProps(future, [&](auto* r) { hook->stream()->getMulticastInfo(r); });
    if (props->getStatus() != 0) {
        args.rval().setNull();
        return true;
    }
    JSObject* info = ktl::js::newMulticastStreamInfo(cx, props->m_props.stats);
    if (!info) return false;
    args.rval().setObject(*info);
    return true;
}

bool getFarID(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (NetStreamJSHook* hook = netStreamHook(args)) args.rval().set(ktl::js::makeJSString(cx, hook->groupspec().c_str()));
    return true;
}

constexpr unsigned kRO = JSPROP_ENUMERATE | JSPROP_PERMANENT;

const JSPropertySpec kNetStreamProperties[] = {
    JS_PSGS("bufferTime", guarded<getBufferTime>, guarded<ignoreWrite>, kRO),
    JS_PSGS("time", guarded<getTime>, guarded<ignoreWrite>, kRO),
    JS_PSGS("multicastPushNeighborLimit",
            (guarded<getTuning<&IKtlNetStream::getMulticastPushNeighborLimit,
                               &KtlNetStreamProps::multicastPushNeighborLimit>>),
            guarded<setTuning<&IKtlNetStream::setMulticastPushNeighborLimit>>, kRO),
    JS_PSGS("multicastWindowDuration",
            (guarded<getTuning<&IKtlNetStream::getMulticastWindowDuration,
                               &KtlNetStreamProps::multicastWindowDuration>>),
            guarded<setTuning<&IKtlNetStream::setMulticastWindowDuration>>, kRO),
    JS_PSGS("multicastRelayMarginDuration",
            (guarded<getTuning<&IKtlNetStream::getMulticastRelayMarginDuration,
                               &KtlNetStreamProps::multicastRelayMarginDuration>>),
            guarded<setTuning<&IKtlNetStream::setMulticastRelayMarginDuration>>, kRO),
    JS_PSGS("multicastAvailabilityUpdatePeriod",
            (guarded<getTuning<&IKtlNetStream::getMulticastAvailabilityUpdatePeriod,
                               &KtlNetStreamProps::multicastAvailabilityUpdatePeriod>>),
            guarded<setTuning<&IKtlNetStream::setMulticastAvailabilityUpdatePeriod>>, kRO),
    JS_PSGS("multicastFetchPeriod",
            (guarded<getTuning<&IKtlNetStream::getMulticastFetchPeriod, &KtlNetStreamProps::multicastFetchPeriod>>),
            guarded<setTuning<&IKtlNetStream::setMulticastFetchPeriod>>, kRO),
    JS_PSGS("multicastAvailabilitySendToAll", guarded<getSendToAll>, guarded<setSendToAll>, kRO),
    JS_PSGS("multicastInfo", guarded<getMulticastInfo>, guarded<ignoreWrite>, kRO),
    JS_PSGS("farID", guarded<getFarID>, guarded<ignoreWrite>, kRO),
    JS_PS_END};

const JSFunctionSpec kNetStreamMethods[] = {
    JS_FN("attach", guarded<nsAttach>, 0, 0),
    JS_FN("send", guarded<nsSend>, 0, 0),
    JS_FN("publish", guarded<nsPublish>, 0, 0),
    JS_FN("setBufferTime", guarded<nsSetBufferTime>, 0, 0),
    JS_FN("setIPMulticastPublishAddress", guarded<nsSetIPMulticastPublishAddress>, 0, 0),
    JS_FS_END};

}  // namespace

namespace ktl::js {

const JSClass& kNetStreamClass = kNetStreamClassDef;

JSObject* initNetStreamClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kNetStreamClassDef, constructNetStream, 1,
                                         kNetStreamProperties, kNetStreamMethods, nullptr, nullptr));
    if (proto && !ktl::js::WeakHooks<NetStreamJSHook>::install(cx)) return nullptr;
    return proto;
}

uint64_t netStreamKey(IKtlNetStream* stream) {
    if (!stream) return 0;
    void* found = nullptr;
    if (stream->getInterface("IKtlIdentity", &found) && found)
        return static_cast<IKtlIdentity*>(found)->getIdentityKey();
    return reinterpret_cast<uintptr_t>(stream);
}

JSObject* newMulticastStreamInfo(JSContext* cx, const KtlMulticastStats& s) {
    JS::RootedObject info(cx, JS_NewObject(cx, &kMulticastStreamInfoClass));
    if (!info) return nullptr;
    const std::pair<const char*, double> fields[] = {
        {"bytesPushedFromPeers", static_cast<double>(s.bytesPushedFromPeers)},
        {"bytesPushedToPeers", static_cast<double>(s.bytesPushedToPeers)},
        {"bytesReceivedFromIPMulticast", static_cast<double>(s.bytesReceivedFromIPMulticast)},
        {"bytesReceivedFromServer", static_cast<double>(s.bytesReceivedFromServer)},
        {"bytesRequestedByPeers", static_cast<double>(s.bytesRequestedByPeers)},
        {"bytesRequestedFromPeers", static_cast<double>(s.bytesRequestedFromPeers)},
        {"fragmentsPushedFromPeers", static_cast<double>(s.fragmentsPushedFromPeers)},
        {"fragmentsPushedToPeers", static_cast<double>(s.fragmentsPushedToPeers)},
        {"fragmentsReceivedFromIPMulticast", static_cast<double>(s.fragmentsReceivedFromIPMulticast)},
        {"fragmentsReceivedFromServer", static_cast<double>(s.fragmentsReceivedFromServer)},
        {"fragmentsRequestedByPeers", static_cast<double>(s.fragmentsRequestedByPeers)},
        {"fragmentsRequestedFromPeers", static_cast<double>(s.fragmentsRequestedFromPeers)},
        {"receiveControlBytesPerSecond", s.receiveControlBytesPerSecond},
        {"receiveDataBytesPerSecond", s.receiveDataBytesPerSecond},
        {"receiveDataBytesPerSecondFromIPMulticast", s.receiveDataBytesPerSecondFromIPMulticast},
        {"receiveDataBytesPerSecondFromServer", s.receiveDataBytesPerSecondFromServer},
        {"sendControlBytesPerSecond", s.sendControlBytesPerSecond},
        {"sendControlBytesPerSecondToServer", s.sendControlBytesPerSecondToServer},
        {"sendDataBytesPerSecond", s.sendDataBytesPerSecond},
        {"bytesPushedToIPMulticast", static_cast<double>(s.bytesPushedToIPMulticast)},
        {"fragmentsPushedToIPMulticast", static_cast<double>(s.fragmentsPushedToIPMulticast)},
        {"sendDataBytesPerSecondToIPMulticast", s.sendDataBytesPerSecondToIPMulticast},
    };
    for (const auto& [name, value] : fields) {
        JS::RootedValue v(cx, ktl::js::scriptNumber(value));
        if (!JS_DefineProperty(cx, info, name, v, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT))
            return nullptr;
    }
    return info;
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

NetStreamJSHook::NetStreamJSHook(IKtlNetStream* stream, std::string groupspec)
    : m_stream(stream), m_groupspec(std::move(groupspec)), m_key(ktl::js::netStreamKey(stream)) {
    ktl::js::WeakHooks<NetStreamJSHook>::add(this);
}

NetStreamJSHook::~NetStreamJSHook() {
    ktl::js::WeakHooks<NetStreamJSHook>::remove(this);
    if (m_stream) waitStatus([&](ktl::script::IResultBase* r) { m_stream->close(r); });
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    forgetSource();
    if (m_rootsIn) ktl::js::removeRootHolder(m_rootsIn, this);
    m_rootsIn = nullptr;
    while (m_nPinCount > 0) unpinObject();
    m_stream = nullptr;
}

void NetStreamJSHook::init() {
    JSObject* obj = getJSObject();
    if (!obj) return;
    ktl::js::setObjectPrivate(obj, this);
    if (m_pVM && m_pVM->getAppHook()) m_pVM->getAppHook()->addNetStream(m_key, this);
}

void NetStreamJSHook::forgetSource() {
    if (m_rootsIn) m_sourceObject = nullptr;
    m_sourceStream = nullptr;
}

void NetStreamJSHook::traceRoots(JSTracer* trc) { JS::TraceEdge(trc, &m_sourceObject, "NetStream source"); }

void NetStreamJSHook::forgetRoots() {
    m_sourceObject.unbarrieredSet(nullptr);
    m_scriptObject.unbarrieredSet(nullptr);
    m_rootsIn = nullptr;
}

bool NetStreamJSHook::attachSource() {
    if (!m_stream || !m_sourceStream) return false;
    IKtlStream* source = m_sourceStream.get();
    return waitStatus([&](ktl::script::IResultBase* r) { m_stream->attachStream(1, source, r); });
}

bool NetStreamJSHook::attach(JSContext* cx, const JS::CallArgs& args) {
    if (args.length() < 1) return false;
    JS::HandleValue value = args[0];
    if (value.isBoolean() && !value.toBoolean()) {
        bool detached = false;
        if (!m_sourceName.empty()) {
            IKtlStream* source = m_sourceStream.get();
            detached = m_stream && waitStatus([&](ktl::script::IResultBase* r) { m_stream->attachStream(0, source, r); });
            if (detached) forgetSource();
        }
        m_sourceName.clear();
        m_sourceType.clear();
        return detached;
    }
    if (value.isObject() && JS::GetClass(&value.toObject()) == &ktl::js::kStreamClass) {
        auto* source = static_cast<VcStreamJSHook*>(ktl::js::getObjectPrivate(&value.toObject()));
        if (!source) return false;
        m_sourceName = source->getName().toUtf8().c_str();
        JS::RootedValue type(cx, source->typeValue());
        m_sourceType = type.isString() ? ktl::js::jsStringToStdString(cx, type.toString()) : std::string();
        m_sourceStream = source->getStream();
        if (!m_rootsIn && ktl::js::addRootHolder(cx, this)) m_rootsIn = cx;
        if (m_rootsIn) m_sourceObject = &value.toObject();
        if (!m_sourceName.empty() && m_publishing) attachSource();
        return true;
    }
    if ((value.isNumber() || value.isString()) && debugOn())
        DiagnosticLogger::getLogger()->print(u"Invalid args to NetStream.attach()\n");
    return false;
}

bool NetStreamJSHook::send(JSContext* cx, const JS::CallArgs& args) {
    if (args.length() < 1 || !args[0].isString() || !m_publishing || !m_stream) return false;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return false;
    const std::string handler = ktl::js::jsStringToStdString(cx, args[0].toString());
    ktl::js::ScriptPayload payload(cx, m_pVM);
    if (!payload.write(JS::HandleValueArray::subarray(args, 1, args.length() - 1))) return false;
    const AmfPayload bytes = payload.payload();
    const KtlStreamSendMessage message{handler.c_str(), bytes.data, bytes.length, bytes.objectEncoding};
    return waitStatus([&](ktl::script::IResultBase* r) { m_stream->send(&message, r); });
}

void NetStreamJSHook::publish(JSContext* cx, const JS::CallArgs& args) {
    if (!m_stream) return;
    if (args.length() >= 1 && args[0].isBoolean() && !args[0].toBoolean()) {
        m_publishing = false;
        waitStatus([&](ktl::script::IResultBase* r) { m_stream->publish(0, nullptr, nullptr, r); });
        return;
    }
    std::string name;
    std::string type = "live";
    if (args.length() >= 1 && args[0].isString()) {
        // A cut name would publish another stream.
        if (ktl::js::holdsZeroUnit(cx, args[0]) || (args.length() >= 2 && ktl::js::holdsZeroUnit(cx, args[1]))) return;
        name = ktl::js::jsStringToStdString(cx, args[0].toString());
        if (args.length() >= 2 && args[1].isString()) type = ktl::js::jsStringToStdString(cx, args[1].toString());
    }
    waitStatus([&](ktl::script::IResultBase* r) { m_stream->publish(1, name.c_str(), type.c_str(), r); });
}

void NetStreamJSHook::setBufferTime(double seconds) {
    const double ms = seconds * 1000.0;
    int32_t value = 0;
    if (std::isnan(ms))
        value = 0;
    else if (ms >= 2147483647.0)
        value = std::numeric_limits<int32_t>::max();
    else if (ms <= -2147483648.0)
        value = std::numeric_limits<int32_t>::min();
    else
        value = static_cast<int32_t>(ms);
    m_bufferTime = value;
    if (!m_stream) return;
    const uint32_t sent = value < 0 ? 0u : static_cast<uint32_t>(value);
    waitStatus([&](ktl::script::IResultBase* r) { m_stream->setBufferTime(sent, r); });
}

void NetStreamJSHook::onStatusMessage(const RZBuffer& info) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    JS::RootedValueVector values(cx);
    ktl::js::readPayloadValues(cx, m_pVM, info, &values, 1);
    ktl::js::RootedSlot slot(cx);
    JS::RootedObject object(cx);
    if (!values.empty() && values[0].isObject()) {
        object = &values[0].toObject();
    } else {
        ktl::js::newInfoObject(cx, slot, "status", "Application.Invalid.Status", "", nullptr);
        object = ktl::js::slotObject(slot);
    }
    if (!object) return;
    JS::RootedValue code(cx);
    if (!JS_GetProperty(cx, object, "code", &code)) JS_ClearPendingException(cx);
    // A code that is not a string starts and ends nothing.
    const std::string text = code.isString() ? ktl::js::jsStringToStdString(cx, code.toString()) : std::string();
    if (strcasecmp(text.c_str(), "NetStream.Publish.Start") == 0) {
        m_publishing = true;
        if (!m_sourceName.empty()) attachSource();
    } else if (strcasecmp(text.c_str(), "NetStream.Publish.BadName") == 0) {
        m_publishing = false;
    }
    dispatchOnStatus(object);
    ktl::js::unrootInfoObject(slot);
}

void NetStreamJSHook::objectFinalized(JSObject* obj) {
    ktl::js::setObjectPrivate(obj, nullptr);
    forgetRoot();
    if (m_pVM && m_pVM->getAppHook()) {
        RZAppJSHook* app = m_pVM->getAppHook();
        if (app->findNetStream(m_key) == this) app->takeNetStream(m_key);
    }
    ktl::js::deferHookDeletion(this);
}

void NetStreamJSHook::updateWeakObject(JSTracer* trc) {
    if (m_scriptObject.unbarrieredGet() && !JS_UpdateWeakPointerAfterGC(trc, &m_scriptObject)) {
        if (m_pVM && m_pVM->getAppHook() && m_pVM->getAppHook()->findNetStream(m_key) == this)
            m_pVM->getAppHook()->takeNetStream(m_key);
    }
}
