// The Stream class: its hook, its properties, its static functions and its methods (play,
// record, send and the rest), each one call on the core stream that waits for the answer.
#include "bindings/Stream.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "IJScriptVM.h"
#include "JScriptVMImpl.h"
#include "contexts/ZelROCtxt.h"
#include "InfoObjects.h"
#include "JSAmfCarriers.h"
#include "JSAmfSerializer.h"
#include "RZException.h"
#include "ScriptClasses.h"
#include "ScriptPayload.h"
#include "ScriptUtils.h"
#include "WeakHooks.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/MulticastStreamIngest.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

void finalizeStream(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<VcStreamJSHook*>(ktl::js::getObjectPrivate(obj))) hook->objectFinalized(obj);
    });
}

void traceStream(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<VcStreamJSHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
    });
}

const JSClassOps kStreamOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               finalizeStream, nullptr, nullptr, traceStream};

VcStreamJSHook* streamHook(JSContext*, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) != &ktl::js::kStreamClass) return nullptr;
    return static_cast<VcStreamJSHook*>(ktl::js::getObjectPrivate(self));
}

IKtlClient* callingClient(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    return data ? static_cast<IKtlClient*>(data->reserved) : nullptr;
}

IKtlObjModel* objectModel(ktl::script::IJScriptVM* vm) {
    if (!vm) return nullptr;
    IntrusivePtr<IKtlApplication> app = vm->getApplication();
    void* found = nullptr;
    if (!app || !app->queryInterface("IKtlObjModel", &found)) return nullptr;
    return static_cast<IKtlObjModel*>(found);
}

IKtlStreamService* streamService(ktl::script::IJScriptVM* vm) {
    IKtlObjModel* model = objectModel(vm);
    return model ? model->getStreamService() : nullptr;
}

// The number clamped into the signed 64-bit range, truncated toward zero; false for NaN.
bool clampedInt64(double value, int64_t& out) {
    if (std::isnan(value)) return false;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value >= kLimit)
        out = std::numeric_limits<int64_t>::max();
    else if (value <= -kLimit)
        out = std::numeric_limits<int64_t>::min();
    else
        out = static_cast<int64_t>(value);
    return true;
}

int32_t clampedInt32(double value) {
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool waitStatus(const std::function<void(ktl::script::IResultBase*)>& call) {
    ResultFuture<StatusResultImpl> future;
    call(future.getResult());
    return future.wait()->getStatus() == 0;
}

JSString* byteStringOrEmpty(JSContext* cx, const char* text) {
    JSString* str = ktl::js::newByteString(cx, text ? text : "");
    return str ? str : JS_GetEmptyString(cx);
}

// --- Properties ---

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool getName(JSContext* cx, JS::CallArgs& args) {
    VcStreamJSHook* hook = streamHook(cx, args);
    args.rval().set(hook ? hook->nameValue() : JS::UndefinedValue());
    return true;
}

bool getType(JSContext* cx, JS::CallArgs& args) {
    VcStreamJSHook* hook = streamHook(cx, args);
    args.rval().set(hook ? hook->typeValue() : JS::UndefinedValue());
    return true;
}

bool getBufferTime(JSContext* cx, JS::CallArgs& args) {
    VcStreamJSHook* hook = streamHook(cx, args);
    if (hook)
        args.rval().setNumber(hook->bufferTime() / 1000.0);
    else
        args.rval().setUndefined();
    return true;
}

bool getTimeProperty(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook) return true;
    if (!hook->stream()) {
        args.rval().setInt32(0);
        return true;
    }
    ResultFuture<ktl::script::StreamTimeResultImpl> future;
    hook->stream()->getCurrentTime(future.getResult());
    args.rval().setNumber(static_cast<uint32_t>(future.wait()->m_nTime) / 1000.0);
    return true;
}

bool getPublishQueryString(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook) return true;
    args.rval().setString(byteStringOrEmpty(cx, hook->stream() ? hook->stream()->getPublishQueryString() : nullptr));
    return true;
}

template <uint32_t (IKtlStream::*Get)()>
bool getQueueValue(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook) return true;
    args.rval().setNumber(hook->stream() ? static_cast<double>((hook->stream()->*Get)()) : 0.0);
    return true;
}

// Any value the engine converts to a number; NaN is ignored, the rest clamped to 64 bits.
template <int32_t (IKtlStream::*Set)(int64_t)>
bool setQueueValue(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1) return true;
    double number = 0;
    if (!JS::ToNumber(cx, args[0], &number)) {
        JS_ClearPendingException(cx);
        return true;
    }
    int64_t value = 0;
    if (clampedInt64(number, value)) (hook->stream()->*Set)(value);
    return true;
}

bool getSyncWrite(JSContext* cx, JS::CallArgs& args) {
    VcStreamJSHook* hook = streamHook(cx, args);
    if (hook)
        args.rval().setBoolean(hook->syncWrite());
    else
        args.rval().setUndefined();
    return true;
}

bool setSyncWrite(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1 || !args[0].isBoolean()) return true;
    const bool value = args[0].toBoolean();
    hook->setSyncWriteValue(value);
    waitStatus([&](ktl::script::IResultBase* result) { hook->stream()->setSyncWrite(value, result); });
    return true;
}

bool getLiveEvent(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook) return true;
    args.rval().setString(byteStringOrEmpty(cx, hook->stream() ? hook->stream()->getLiveEvent() : nullptr));
    return true;
}

bool setLiveEvent(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1 || !args[0].isString()) return true;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string text = ktl::js::jsStringToStdString(cx, args[0].toString());
    hook->stream()->setLiveEvent(text.c_str());
    return true;
}

template <bool (IKtlStream::*Get)(), bool Default>
bool getFlag(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (hook) args.rval().setBoolean(hook->stream() ? (hook->stream()->*Get)() : Default);
    return true;
}

template <int32_t (IKtlStream::*Set)(bool)>
bool setFlag(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    VcStreamJSHook* hook = streamHook(cx, args);
    if (hook && hook->stream() && args.length() > 0 && args[0].isBoolean())
        (hook->stream()->*Set)(args[0].toBoolean());
    return true;
}

constexpr unsigned kRO = JSPROP_ENUMERATE | JSPROP_PERMANENT;
constexpr unsigned kRW = JSPROP_ENUMERATE | JSPROP_PERMANENT;
using ktl::js::guarded;

const JSPropertySpec kStreamProperties[] = {
    JS_PSGS("name", guarded<getName>, guarded<ignoreWrite>, kRO),
    JS_PSGS("type", guarded<getType>, guarded<ignoreWrite>, kRO),
    JS_PSGS("bufferTime", guarded<getBufferTime>, guarded<ignoreWrite>, kRO),
    JS_PSGS("time", guarded<getTimeProperty>, guarded<ignoreWrite>, kRO),
    JS_PSGS("publishQueryString", guarded<getPublishQueryString>, guarded<ignoreWrite>, kRO),
    JS_PSGS("maxQueueDelay", guarded<getQueueValue<&IKtlStream::getMaxQueueDelay>>,
            guarded<setQueueValue<&IKtlStream::setMaxQueueDelay>>, kRW),
    JS_PSGS("maxQueueSize", guarded<getQueueValue<&IKtlStream::getMaxQueueSize>>,
            guarded<setQueueValue<&IKtlStream::setMaxQueueSize>>, kRW),
    JS_PSGS("syncWrite", guarded<getSyncWrite>, guarded<setSyncWrite>, kRW),
    JS_PSGS("liveEvent", guarded<getLiveEvent>, guarded<setLiveEvent>, kRW),
    JS_PSGS("receiveAudio", (guarded<getFlag<&IKtlStream::getReceiveAudio, true>>),
            guarded<setFlag<&IKtlStream::setReceiveAudio>>, kRW),
    JS_PSGS("receiveVideo", (guarded<getFlag<&IKtlStream::getReceiveVideo, true>>),
            guarded<setFlag<&IKtlStream::setReceiveVideo>>, kRW),
    JS_PSGS("generateCCInfo", (guarded<getFlag<&IKtlStream::getGenerateCCInfo, false>>),
            guarded<setFlag<&IKtlStream::setGenerateCCInfo>>, kRW),
    JS_PS_END};

// --- Methods ---

// The three flags of play's fourth argument.
struct PlayFlags {
    bool reset = true;
    bool ignoreTimestamp = false;
    bool cachedKeyframe = true;
};

bool booleanProperty(JSContext* cx, JS::HandleObject obj, const char* name, bool& out) {
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, obj, name, &value)) {
        JS_ClearPendingException(cx);
        return false;
    }
    if (!value.isBoolean()) return false;
    out = value.toBoolean();
    return true;
}

PlayFlags playFlags(JSContext* cx, JS::HandleValue arg) {
    PlayFlags flags;
    if (arg.isBoolean()) {
        flags.reset = arg.toBoolean();
    } else if (arg.isNumber()) {
        const double mode = arg.toNumber();
        if (mode == 0) {
            flags.reset = false;
        } else if (mode == 2) {
            flags.reset = false;
            flags.ignoreTimestamp = true;
        } else if (mode == 3) {
            flags.ignoreTimestamp = true;
        }
    } else if (arg.isObject()) {
        JS::RootedObject obj(cx, &arg.toObject());
        booleanProperty(cx, obj, "reset", flags.reset);
        bool ignore = false;
        flags.ignoreTimestamp = booleanProperty(cx, obj, "ignoretimestamp", ignore) && ignore;
        booleanProperty(cx, obj, "cachedkeyframe", flags.cachedKeyframe);
    }
    // Absent, undefined, null (an object without properties) and strings keep the defaults.
    return flags;
}

bool streamPlay(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1) return true;
    if (args[0].isBoolean()) {
        args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->stopPlay(r); }));
        return true;
    }
    if (!args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const RZString whole = ktl::js::toRZString(cx, args[0].toString());
    std::u16string copy(whole.c_str() ? whole.c_str() : u"");
    const size_t question = copy.find(u'?');
    if (question != std::u16string::npos && question + 1 < copy.size()) copy.erase(question);
    std::u16string type = u"flv";
    std::u16string bare = copy;
    const size_t colon = copy.find(u':');
    if (colon != std::u16string::npos) {
        type = copy.substr(0, colon);
        bare = copy.substr(colon + 1);
    }

    const double start = args.length() > 1 && args[1].isNumber() ? args[1].toNumber() : -2;
    const double length = args.length() > 2 && args[2].isNumber() ? args[2].toNumber() : -1;
    const PlayFlags flags = playFlags(cx, args.length() > 3 ? args[3] : JS::UndefinedHandleValue);
    // The fifth argument names no remote connection when absent, null or 0. The one other
    // choice, a NetConnection object with its hook, exists only with that binding: anything
    // else makes the request invalid.
    bool valid = true;
    if (args.length() > 4) {
        const JS::Value fifth = args[4];
        valid = fifth.isNull() || (fifth.isNumber() && fifth.toNumber() == 0);
    }
    std::string sixth;
    if (valid && args.length() > 5) {
        if (args[5].isString() && !ktl::js::holdsZeroUnit(cx, args[5]))
            sixth = ktl::js::jsStringToStdString(cx, args[5].toString());
        else
            valid = false;
    }
    {
        // Without a remote connection a name of the stream's own name and type plays itself.
        const RZString ownName = hook->getName();
        RZString ownType;
        JS::Value typeValue = hook->typeValue();
        if (typeValue.isString()) ownType = ktl::js::toRZString(cx, typeValue.toString());
        auto equalNoCase = [](const std::u16string& a, const char16_t* b) {
            const std::u16string other(b ? b : u"");
            if (a.size() != other.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                char16_t x = a[i], y = other[i];
                if (x < 128) x = static_cast<char16_t>(std::tolower(x));
                if (y < 128) y = static_cast<char16_t>(std::tolower(y));
                if (x != y) return false;
            }
            return true;
        };
        if (equalNoCase(bare, ownName.c_str()) && equalNoCase(type, ownType.c_str())) {
            hook->raiseStatus("error", "NetStream.Play.Failed");
            return true;
        }
    }
    if (!valid) return true;
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    KtlPlayRequest request{name.c_str(), start, length, flags.reset, flags.ignoreTimestamp,
                           flags.cachedKeyframe, nullptr, sixth.c_str()};
    IKtlClient* client = callingClient(cx);
    args.rval().setBoolean(
        waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->play(&request, client, r); }));
    return true;
}

// The hook of a MulticastStreamIngest object; null for another object.
ktl::js::jsMulticastStreamIngestHook* ingestHookOf(JSObject* obj) {
    if (JS::GetClass(obj) != &ktl::js::kMulticastStreamIngestClass) return nullptr;
    return static_cast<ktl::js::jsMulticastStreamIngestHook*>(ktl::js::getObjectPrivate(obj));
}

bool streamPlayFromGroup(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook) return true;
    ktl::js::RootedSlot& remembered = hook->groupIngest();
    if (args.length() == 1 && args[0].isBoolean() && !args[0].toBoolean()) {
        if (remembered.initialized() && remembered.get().isObject())
            if (ktl::js::jsMulticastStreamIngestHook* ingest = ingestHookOf(&remembered.get().toObject()))
                ingest->detachStream(hook->stream());
        if (remembered.initialized()) remembered.set(JS::UndefinedValue());
        args.rval().setUndefined();
        return true;
    }
    static const char* const kTypes[] = {"MulticastStreamIngest"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, "playFromGroup", false)) return false;
    JSObject* ingest = &args[0].toObject();
    ktl::js::jsMulticastStreamIngestHook* ingestHook = ingestHookOf(ingest);
    if (!ingestHook || !ingestHook->isConnected()) {
        JS_ReportErrorASCII(cx, "The NetConnection for the passed MulticastStreamIngest is not connected.");
        return false;
    }
    // Rooted while remembered, so the stop form finds it.
    if (remembered.initialized())
        remembered.set(JS::ObjectValue(*ingest));
    else
        remembered.init(cx, JS::ObjectValue(*ingest));
    ingestHook->attachStream(hook->stream(), -1);
    return true;
}

bool streamRecord(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream()) return true;
    KtlRecordRequest request{0, 0, -1, -1};
    if (args.length() > 0 && args[0].isBoolean()) {
        args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->stopRecord(r); }));
        return true;
    }
    if (args.length() > 0 && args[0].isString()) {
        request.first = args.length() > 1 && args[1].isNumber() ? args[1].toNumber() : -1;
        request.second = args.length() > 2 && args[2].isNumber() ? args[2].toNumber() : -1;
        const std::string mode = ktl::js::jsStringToStdString(cx, args[0].toString());
        if (strcasecmp(mode.c_str(), "append") == 0) {
            request.append = 1;
        } else if (strcasecmp(mode.c_str(), "appendWithGap") == 0) {
            request.append = 1;
            request.withGap = 1;
        } else if (strcasecmp(mode.c_str(), "record") != 0) {
            return true;
        }
    }
    args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->record(&request, r); }));
    return true;
}

bool streamSend(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1 || !args[0].isString()) return true;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string handler = ktl::js::jsStringToStdString(cx, args[0].toString());
    ktl::js::ScriptPayload payload(cx, hook->getVM());
    JS::HandleValueArray values = args.length() > 1
                                      ? JS::HandleValueArray::fromMarkedLocation(args.length() - 1, args.array() + 1)
                                      : JS::HandleValueArray::empty();
    if (!payload.write(values)) return true;
    const AmfPayload bytes = payload.payload();
    KtlStreamSendMessage message{handler.c_str(), bytes.data, bytes.length, bytes.objectEncoding};
    args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->send(&message, r); }));
    return true;
}

bool streamClear(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream()) return true;
    const bool cleared = waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->clear(r); });
    hook->raiseStatus(cleared ? "status" : "error", cleared ? "NetStream.Clear.Success" : "NetStream.Clear.Failed");
    args.rval().setBoolean(cleared);
    return true;
}

bool streamFlush(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream()) return true;
    args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->flush(r); }));
    return true;
}

bool streamSetBufferTime(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream() || args.length() < 1 || !args[0].isNumber()) return true;
    const double seconds = args[0].toNumber();
    // NaN names no time at all: nothing is asked of the core.
    if (std::isnan(seconds)) return true;
    const int32_t milliseconds = clampedInt32(seconds * 1000);
    if (waitStatus([&](ktl::script::IResultBase* r) { hook->stream()->setBufferTime(milliseconds, r); }))
        hook->setBufferTimeValue(milliseconds);
    args.rval().setBoolean(true);
    return true;
}

bool streamGetTime(JSContext* cx, JS::CallArgs& args) {
    args.rval().setInt32(0);
    VcStreamJSHook* hook = streamHook(cx, args);
    if (!hook || !hook->stream()) return true;
    ResultFuture<ktl::script::StreamTimeResultImpl> future;
    hook->stream()->getTime(future.getResult());
    args.rval().setInt32(future.wait()->m_nTime);
    return true;
}

const JSFunctionSpec kStreamMethods[] = {
    JS_FN("send", guarded<streamSend>, 0, 0),
    JS_FN("record", guarded<streamRecord>, 0, 0),
    JS_FN("play", guarded<streamPlay>, 0, 0),
    JS_FN("setBufferTime", guarded<streamSetBufferTime>, 0, 0),
    JS_FN("getTime", guarded<streamGetTime>, 0, 0),
    JS_FN("clear", guarded<streamClear>, 0, 0),
    JS_FN("flush", guarded<streamFlush>, 0, 0),
    JS_FN("playFromGroup", guarded<streamPlayFromGroup>, 0, 0),
    JS_FS_END};

// --- Static functions ---

bool staticGet(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    if (!vm || !vm->getAppHook() || args.length() < 1 || !args[0].isString()) return true;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    IKtlObjModel* model = objectModel(vm);
    IKtlStream* stream = model ? model->getStream(name.c_str()) : nullptr;
    if (!stream) return true;
    VcStreamJSHook* hook = VcStreamJSHook::obtain(vm, stream);
    if (hook && hook->getJSObject()) args.rval().setObject(*hook->getJSObject());
    return true;
}

bool staticDestroy(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    if (!app || args.length() < 1) return true;
    if (args[0].isNull()) return false;
    if (!args[0].isObject()) return true;
    JSObject* obj = &args[0].toObject();
    if (JS::GetClass(obj) != &ktl::js::kStreamClass) return true;
    auto* hook = static_cast<VcStreamJSHook*>(ktl::js::getObjectPrivate(obj));
    // An object emptied before (destroyed already, or the prototype) is left as it is.
    if (!hook) return true;
    if (!hook->stream() || !hook->stream()->destroy()) return false;
    if (app->findStream(hook->key()) == hook)
        app->removeStream(hook->key());
    else
        delete hook;
    return true;
}

enum class SizeQuery { Length, Size, Metadata };

template <SizeQuery Query>
bool staticSizeQuery(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    if (!vm || !vm->getAppHook() || args.length() < 1 || !args[0].isString()) return true;
    for (unsigned i = 0; i < args.length() && i < 3; ++i)
        if (ktl::js::holdsZeroUnit(cx, args[i])) return true;
    IKtlStreamService* service = streamService(vm);
    if (!service) return true;
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    const std::string second =
        args.length() > 1 && args[1].isString() ? ktl::js::jsStringToStdString(cx, args[1].toString()) : "";
    IKtlClient* client = callingClient(cx);
    if constexpr (Query == SizeQuery::Metadata) {
        ResultFuture<ktl::script::StreamMetadataResultImpl> future;
        service->getOnMetaData(name.c_str(), second.c_str(), client, future.getResult());
        RZBuffer& bytes = future.wait()->m_data;
        if (bytes.getReadable() == 0) return true;
        ktl::js::VMSerializerHost host(vm);
        RZJSSerializer reader(bytes.getData() + bytes.getReadPosition(), bytes.getReadable(), cx, &host, false);
        JS::RootedValue value(cx);
        reader.readValue(&value);
        // Bytes that are no value leave the answer undefined.
        if (!reader.isFailed()) args.rval().set(value);
    } else {
        ResultFuture<ktl::script::StreamSizeResultImpl> future;
        if (Query == SizeQuery::Length)
            service->getLength(name.c_str(), second.c_str(), client, future.getResult());
        else
            service->getSize(name.c_str(), second.c_str(), client, future.getResult());
        const uint32_t value = static_cast<uint32_t>(future.wait()->m_nSize);
        args.rval().setNumber(Query == SizeQuery::Length ? value / 1000.0 : static_cast<double>(value));
    }
    return true;
}

bool staticSetVirtualPath(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    if (!vm || !vm->getAppHook() || args.length() < 1 || !args[0].isString()) return true;
    for (unsigned i = 0; i < args.length() && i < 3; ++i)
        if (ktl::js::holdsZeroUnit(cx, args[i])) return true;
    IKtlStreamService* service = streamService(vm);
    if (!service) return true;
    const std::string first = ktl::js::jsStringToStdString(cx, args[0].toString());
    std::string second;
    bool hasSecond = false;
    if (args.length() > 1 && args[1].isString()) {
        second = ktl::js::jsStringToStdString(cx, args[1].toString());
        hasSecond = true;
    } else if (args.length() > 1 && !args[1].isNullOrUndefined()) {
        return true;
    }
    const std::string third =
        args.length() > 2 && args[2].isString() ? ktl::js::jsStringToStdString(cx, args[2].toString()) : "";
    KtlVirtualPathRequest request{first.c_str(), hasSecond ? second.c_str() : nullptr, third.c_str()};
    args.rval().setBoolean(waitStatus([&](ktl::script::IResultBase* r) { service->setVirtualPath(&request, r); }));
    return true;
}

const JSFunctionSpec kStreamStatics[] = {
    JS_FN("get", guarded<staticGet>, 0, 0),
    JS_FN("length", guarded<staticSizeQuery<SizeQuery::Length>>, 0, 0),
    JS_FN("size", guarded<staticSizeQuery<SizeQuery::Size>>, 0, 0),
    JS_FN("setVirtualPath", guarded<staticSetVirtualPath>, 0, 0),
    JS_FN("getOnMetaData", guarded<staticSizeQuery<SizeQuery::Metadata>>, 0, 0),
    JS_FN("destroy", guarded<staticDestroy>, 0, 0),
    JS_FS_END};

bool constructStream(JSContext*, unsigned, JS::Value*) { return false; }

}  // namespace

namespace ktl::js {

const JSClass kStreamClass = {"Stream",
                              JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                              &kStreamOps, nullptr, nullptr, nullptr};

JSObject* initStreamClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kStreamClass, constructStream, 1, kStreamProperties,
                                         kStreamMethods, nullptr, kStreamStatics));
    if (proto && !ktl::js::WeakHooks<VcStreamJSHook>::install(cx)) return nullptr;
    return proto;
}

bool isStreamNative(JSObject* fn) {
    if (!fn || !JS_ObjectIsFunction(fn)) return false;
    if (JS_IsNativeFunction(fn, constructStream)) return true;
    for (const JSFunctionSpec* list : {kStreamMethods, kStreamStatics})
        for (const JSFunctionSpec* method = list; method->name; ++method)
            if (JS_IsNativeFunction(fn, method->call.op)) return true;
    return false;
}

uint64_t streamKey(IKtlStream* stream) {
    if (!stream) return 0;
    void* found = nullptr;
    if (stream->getInterface("IKtlIdentity", &found) && found)
        return static_cast<IKtlIdentity*>(found)->getIdentityKey();
    return reinterpret_cast<uintptr_t>(stream);
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

VcStreamJSHook::VcStreamJSHook(IKtlStream* stream) : m_stream(stream), m_key(ktl::js::streamKey(stream)) {
    ktl::js::WeakHooks<VcStreamJSHook>::add(this);
}

VcStreamJSHook::~VcStreamJSHook() {
    ktl::js::WeakHooks<VcStreamJSHook>::remove(this);
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    unrootString(m_name);
    unrootString(m_type);
    unrootObject(m_groupIngest);
    if (m_stream) waitStatus([&](ktl::script::IResultBase* r) { m_stream->close(r); });
    while (m_nPinCount > 0) unpinObject();
    m_stream = nullptr;
}

VcStreamJSHook* VcStreamJSHook::obtain(ktl::script::IJScriptVM* vm, IKtlStream* stream) {
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    if (!app || !stream) return nullptr;
    const uint64_t key = ktl::js::streamKey(stream);
    if (auto* found = static_cast<VcStreamJSHook*>(app->findStream(key))) {
        if (found->getJSObject()) return found;
        // Its object is dying in a collection not finished yet: the finalizer lets it go.
        app->takeStream(key);
    }
    auto* hook = new VcStreamJSHook(stream);
    hook->setVM(vm);
    hook->setRequestQueue(app->getRequestQueue());
    hook->init();
    if (!hook->getJSObject()) {
        delete hook;  // never registered
        return nullptr;
    }
    return hook;
}

void VcStreamJSHook::init() {
    JSContext* cx = context();
    if (!cx || getJSObject()) return;
    JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &ktl::js::kStreamClass));
    if (!obj) {
        ktl::js::reportPendingException(cx);
        return;
    }
    setJSObject(obj);
    ktl::js::setObjectPrivate(obj, this);
    if (m_stream) {
        ResultFuture<ktl::script::StreamPropsResultImpl> future;
        m_stream->getProperties(future.getResult());
        ktl::script::StreamPropsResultImpl* props = future.wait();
        newRootedString(props->m_name.c_str() ? props->m_name.c_str() : "", m_name);
        newRootedString(props->m_type.c_str() ? props->m_type.c_str() : "", m_type);
    }
    if (m_pVM && m_pVM->getAppHook()) m_pVM->getAppHook()->addStream(m_key, this);
}

RZString VcStreamJSHook::getName() const {
    JSContext* cx = context();
    if (!cx || !m_name.initialized() || !m_name.get().isString()) return RZString(u"");
    return ktl::js::toRZString(cx, m_name.get().toString());
}

JS::Value VcStreamJSHook::nameValue() const {
    return m_name.initialized() ? m_name.get() : JS::UndefinedValue();
}

JS::Value VcStreamJSHook::typeValue() const {
    return m_type.initialized() ? m_type.get() : JS::UndefinedValue();
}

void VcStreamJSHook::raiseStatus(const char* level, const char* code) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, level, code, "", nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValueArray<1> argv(cx);
        argv[0].setObject(*info);
        JS::RootedValue rval(cx);
        ktl::js::invoke(cx, this, self, "onStatus", argv, nullptr, &rval);
    }
    ktl::js::unrootInfoObject(slot);
}

void VcStreamJSHook::onCoreStatus(const char* level, const char* code, const char* description,
                                  const char* details) {
    JSContext* cx = context();
    if (!cx) return;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, level, code, description ? description : "",
                           details && *details ? details : nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) dispatchOnStatus(info);
    ktl::js::unrootInfoObject(slot);
}

void VcStreamJSHook::objectFinalized(JSObject* obj) {
    ktl::js::setObjectPrivate(obj, nullptr);
    forgetRoot();
    if (m_pVM && m_pVM->getAppHook()) {
        RZAppJSHook* app = m_pVM->getAppHook();
        if (app->findStream(m_key) == this) app->takeStream(m_key);
    }
    ktl::js::deferHookDeletion(this);
}

void VcStreamJSHook::updateWeakObject(JSTracer* trc) {
    if (m_scriptObject.unbarrieredGet() && !JS_UpdateWeakPointerAfterGC(trc, &m_scriptObject)) {
        // Dying: the registry must not hand the object out again; the finalizer deletes the hook.
        if (m_pVM && m_pVM->getAppHook() && m_pVM->getAppHook()->findStream(m_key) == this)
            m_pVM->getAppHook()->takeStream(m_key);
    }
}
