// The GroupSpecifier class and its hook.
#include "bindings/GroupSpecifier.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/NetConnection.h"

using ktl::js::net::GroupSpecifierHook;

namespace {

constexpr int32_t kCategory = 264;
constexpr int32_t kNeedsName = static_cast<int32_t>(0xC00005EBu);

void finalizeGroupSpecifier(JS::GCContext*, JSObject* obj) {
    auto* hook = static_cast<GroupSpecifierHook*>(ktl::js::getObjectPrivate(obj));
    if (!hook) return;
    ktl::js::setObjectPrivate(obj, nullptr);
    hook->forgetRoot();
    ktl::js::deferHookDeletion(hook);
}

const JSClassOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeGroupSpecifier,
                         nullptr, nullptr, nullptr};
const JSClass kClass = {"GroupSpecifier", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kOps};

// The hook of `this` itself (the prototype chain is not searched).
GroupSpecifierHook* hookOf(const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) != &kClass) return nullptr;
    return static_cast<GroupSpecifierHook*>(ktl::js::getObjectPrivate(self));
}

bool returnText(JSContext* cx, JS::CallArgs& args, const std::string& text) {
    JSString* str = ktl::js::newByteString(cx, text.data(), text.size());
    if (!str) return false;
    args.rval().setString(str);
    return true;
}

std::string narrow(JSContext* cx, JS::HandleValue value) { return ktl::js::jsValueToStdString(cx, value); }

bool construct(JSContext* cx, JS::CallArgs& args) {
    if (!args.isConstructing()) {
        JS_ReportErrorASCII(cx, "GroupSpecifier must be called with new");
        return false;
    }
    // A name the core would read cut names another group: refused as no name is.
    if (args.length() < 1 || !args[0].isString() || JS_GetStringLength(args[0].toString()) == 0 ||
        ktl::js::holdsZeroUnit(cx, args[0])) {
        ktl::js::raiseScriptError(cx, ErrorMessage(kCategory, kNeedsName));
        return false;
    }
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    IKtlObjModel* model = ktl::js::findObjectModel(vm);
    IKtlGroupSpecifier* specifier = model ? model->createGroupSpecifier(name.c_str()) : nullptr;
    if (!specifier) {
        // Without the core's object every method would have nothing to work on.
        if (!model) rzAssertFailed("jsgroupspecifier", __LINE__);
        ktl::js::reportCallFailedErrorMessage(cx, "GroupSpecifier", "");
        return false;
    }
    JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kClass, args));
    if (!obj) return false;
    auto* hook = new GroupSpecifierHook(vm, specifier);
    hook->setJSObject(obj);
    ktl::js::setObjectPrivate(obj, hook);
    args.rval().setObject(*obj);
    return true;
}

// --- Instance methods ---

bool gsAddBootstrapPeer(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    GroupSpecifierHook* hook = hookOf(args);
    if (!hook || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    hook->specifier()->addBootstrapPeer(ktl::js::jsStringToStdString(cx, args[0].toString()).c_str());
    return true;
}

// The address arguments: the address, the port when argument 1 is an integer, the source when
// there are three arguments.
struct AddressArgs {
    std::string address;
    uint32_t port = IKtlGroupSpecifier::kNoPort;
    bool hasSource = false;
    std::string source;
};

bool readAddressArgs(JSContext* cx, JS::CallArgs& args, const char* function, AddressArgs& out,
                     JS::MutableHandleString sourceString) {
    static const char* const kTypes[] = {"string"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, function, false)) return false;
    if (ktl::js::holdsZeroUnit(cx, args[0])) {
        ktl::js::reportInvalidAddressError(cx, args[0].toString(), -1, nullptr);
        return false;
    }
    out.address = ktl::js::jsStringToStdString(cx, args[0].toString());
    double port = 0;
    if (args.length() > 1 && ktl::js::wholeNumberIn(args[1], 0, 4294967295.0, port))
        out.port = static_cast<uint32_t>(port);
    if (ktl::js::getSourceAddressArg(cx, args.length(), args.array(), sourceString)) {
        if (!sourceString) return false;
        if (ktl::js::holdsZeroUnit(cx, sourceString)) {
            ktl::js::reportInvalidAddressError(cx, args[0].toString(), -1, nullptr);
            return false;
        }
        out.hasSource = true;
        out.source = ktl::js::jsStringToStdString(cx, sourceString);
    }
    return true;
}

void reportAddress(JSContext* cx, JS::CallArgs& args, const AddressArgs& a) {
    JS::RootedString address(cx, args[0].toString());
    const int32_t port = a.port == IKtlGroupSpecifier::kNoPort ? -1 : static_cast<int32_t>(a.port);
    ktl::js::reportInvalidAddressError(cx, address, port, a.hasSource ? a.source.c_str() : nullptr);
}

bool gsAddIPMulticastAddress(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    GroupSpecifierHook* hook = hookOf(args);
    if (!hook) return false;
    AddressArgs a;
    JS::RootedString source(cx);
    if (!readAddressArgs(cx, args, "addIPMulticastAddress", a, &source)) return false;
    const char* sourceText = a.hasSource ? a.source.c_str() : nullptr;
    if (hook->specifier()->addIPMulticastAddress(a.address.c_str(), a.port, sourceText) == 0) return true;
    reportAddress(cx, args, a);
    return false;
}

template <GroupSpecifierHook::Text Which>
bool gsText(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    GroupSpecifierHook* hook = hookOf(args);
    if (!hook) return true;
    return returnText(cx, args, hook->text(Which));
}

bool gsMakeUnique(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (GroupSpecifierHook* hook = hookOf(args)) hook->specifier()->makeUnique();
    return true;
}

template <bool Posting>
bool gsSetPassword(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    GroupSpecifierHook* hook = hookOf(args);
    if (!hook || args.length() < 1) return true;
    IKtlGroupSpecifier* specifier = hook->specifier();
    auto set = [&](const char* password, const char* salt) {
        if (Posting)
            specifier->setPostingPassword(password, salt);
        else
            specifier->setPublishPassword(password, salt);
    };
    if (args[0].isNull()) {
        set(nullptr, nullptr);
        return true;
    }
    const std::string password = narrow(cx, args[0]);
    const bool hasSalt = args.length() > 1 && !args[1].isNull();
    const std::string salt = hasSalt ? narrow(cx, args[1]) : std::string();
    // A password the core would read cut would be a weaker one: nothing is set.
    if (ktl::js::holdsZeroByte(password) || ktl::js::holdsZeroByte(salt)) return true;
    set(password.c_str(), hasSalt ? salt.c_str() : nullptr);
    return true;
}

const JSFunctionSpec kMethods[] = {
    JS_FN("addBootstrapPeer", (ktl::js::guarded<gsAddBootstrapPeer>), 0, 0),
    JS_FN("addIPMulticastAddress", (ktl::js::guarded<gsAddIPMulticastAddress>), 0, 0),
    JS_FN("authorizations", (ktl::js::guarded<gsText<GroupSpecifierHook::Text::Authorizations>>), 0, 0),
    JS_FN("groupspecWithAuthorizations", (ktl::js::guarded<gsText<GroupSpecifierHook::Text::WithAuthorizations>>),
          0, 0),
    JS_FN("groupspecWithoutAuthorizations",
          (ktl::js::guarded<gsText<GroupSpecifierHook::Text::WithoutAuthorizations>>), 0, 0),
    JS_FN("makeUnique", (ktl::js::guarded<gsMakeUnique>), 0, 0),
    JS_FN("setPostingPassword", (ktl::js::guarded<gsSetPassword<true>>), 0, 0),
    JS_FN("setPublishPassword", (ktl::js::guarded<gsSetPassword<false>>), 0, 0),
    JS_FN("toString", (ktl::js::guarded<gsText<GroupSpecifierHook::Text::Full>>), 0, 0),
    JS_FS_END};

// --- Static functions ---

ktl::script::IJScriptVM* checkedVM(JSContext* cx) {
    ktl::js::checkAppHook(cx);
    return ktl::js::getScriptVM(cx);
}

IKtlGroupspecEncoder* encoderOrError(JSContext* cx) {
    IKtlGroupspecEncoder* encoder = ktl::js::groupspecEncoder(checkedVM(cx));
    if (!encoder) JS_ReportErrorASCII(cx, "The groupspec encoder is not available.");
    return encoder;
}

using Encode1 = int32_t (IKtlGroupspecEncoder::*)(const char*, char*, uint32_t);

template <Encode1 Method>
bool gsEncodeText(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    IKtlGroupspecEncoder* encoder = encoderOrError(cx);
    if (!encoder) return false;
    if (args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) {
        JS_ReportErrorASCII(cx, "Invalid argument.");
        return false;
    }
    const std::string input = ktl::js::jsStringToStdString(cx, args[0].toString());
    std::vector<char> buffer(IKtlGroupspecEncoder::kTextSize, 0);
    if ((encoder->*Method)(input.c_str(), buffer.data(), IKtlGroupspecEncoder::kTextSize) != 0) {
        JS_ReportErrorASCII(cx, "Invalid argument.");
        return false;
    }
    buffer.back() = '\0';
    return returnText(cx, args, buffer.data());
}

bool gsEncodeIPMulticastAddressSpec(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    IKtlGroupspecEncoder* encoder = encoderOrError(cx);
    if (!encoder) return false;
    AddressArgs a;
    JS::RootedString source(cx);
    if (!readAddressArgs(cx, args, "encodeIPMulticastAddressSpec", a, &source)) return false;
    std::vector<char> buffer(IKtlGroupspecEncoder::kTextSize, 0);
    if (encoder->encodeIPMulticastAddressSpec(a.address.c_str(), a.port, a.hasSource ? a.source.c_str() : nullptr,
                                              buffer.data(), IKtlGroupspecEncoder::kTextSize) != 0) {
        reportAddress(cx, args, a);
        return false;
    }
    buffer.back() = '\0';
    return returnText(cx, args, buffer.data());
}

template <bool Digest>
bool gsWholeGroupspec(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    const char* const error = Digest ? "Invalid argument for function encodeGroupspecDigest."
                                     : "Invalid argument for function canonicalGroupspec.";
    IKtlGroupspecEncoder* encoder = encoderOrError(cx);
    if (!encoder) return false;
    std::string groupspec;
    if (args.length() < 1 || !ktl::js::groupspecTextOf(cx, args[0], groupspec)) {
        JS_ClearPendingException(cx);
        JS_ReportErrorASCII(cx, "%s", error);
        return false;
    }
    const uint32_t size = Digest ? IKtlGroupspecEncoder::kDigestSize : IKtlGroupspecEncoder::kTextSize;
    std::vector<char> buffer(size, 0);
    const int32_t code = Digest ? encoder->encodeGroupspecDigest(groupspec.c_str(), buffer.data(), size)
                                : encoder->canonicalGroupspec(groupspec.c_str(), buffer.data(), size);
    if (code != 0) {
        JS_ReportErrorASCII(cx, "%s", error);
        return false;
    }
    buffer.back() = '\0';
    return returnText(cx, args, buffer.data());
}

const JSFunctionSpec kStatics[] = {
    JS_FN("encodeBootstrapPeerIDSpec", (ktl::js::guarded<gsEncodeText<&IKtlGroupspecEncoder::encodeBootstrapPeerIDSpec>>),
          0, 0),
    JS_FN("encodeIPMulticastAddressSpec", (ktl::js::guarded<gsEncodeIPMulticastAddressSpec>), 0, 0),
    JS_FN("encodePostingAuthorization",
          (ktl::js::guarded<gsEncodeText<&IKtlGroupspecEncoder::encodePostingAuthorization>>), 0, 0),
    JS_FN("encodePublishAuthorization",
          (ktl::js::guarded<gsEncodeText<&IKtlGroupspecEncoder::encodePublishAuthorization>>), 0, 0),
    JS_FN("canonicalGroupspec", (ktl::js::guarded<gsWholeGroupspec<false>>), 0, 0),
    JS_FN("encodeGroupspecDigest", (ktl::js::guarded<gsWholeGroupspec<true>>), 0, 0),
    JS_FS_END};

// --- Properties ---

using FlagGet = bool (IKtlGroupSpecifier::*)();
using FlagSet = void (IKtlGroupSpecifier::*)(bool);

template <FlagGet Get>
bool getFlag(JSContext*, JS::CallArgs& args) {
    GroupSpecifierHook* hook = hookOf(args);
    if (hook)
        args.rval().setBoolean((hook->specifier()->*Get)());
    else
        args.rval().setUndefined();
    return true;
}

// Only a boolean changes a flag; other values are ignored.
template <FlagSet Set>
bool setFlag(JSContext*, JS::CallArgs& args) {
    GroupSpecifierHook* hook = hookOf(args);
    if (hook && args.length() > 0 && args[0].isBoolean()) (hook->specifier()->*Set)(args[0].toBoolean());
    args.rval().setUndefined();
    return true;
}

bool getMinVersion(JSContext*, JS::CallArgs& args) {
    GroupSpecifierHook* hook = hookOf(args);
    if (hook)
        args.rval().setNumber(hook->specifier()->getMinGroupspecVersion());
    else
        args.rval().setUndefined();
    return true;
}

// Only a whole number the core's version can hold changes the version.
bool setMinVersion(JSContext*, JS::CallArgs& args) {
    GroupSpecifierHook* hook = hookOf(args);
    double version = 0;
    if (hook && args.length() > 0 && ktl::js::wholeNumberIn(args[0], 0, 4294967295.0, version))
        hook->specifier()->setMinGroupspecVersion(static_cast<uint32_t>(version));
    args.rval().setUndefined();
    return true;
}

bool getMaxVersion(JSContext* cx, JS::CallArgs& args) {
    IKtlGroupspecEncoder* encoder = ktl::js::groupspecEncoder(ktl::js::getScriptVM(cx));
    if (encoder)
        args.rval().setInt32(encoder->getMaxSupportedGroupspecVersion());
    else
        args.rval().setUndefined();
    return true;
}

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

constexpr unsigned kRW = JSPROP_ENUMERATE | JSPROP_PERMANENT;
using G = IKtlGroupSpecifier;

#define ZEL_GS_FLAG(name, get, set) \
    JS_PSGS(name, (ktl::js::guarded<getFlag<&G::get>>), (ktl::js::guarded<setFlag<&G::set>>), kRW)

const JSPropertySpec kProperties[] = {
    ZEL_GS_FLAG("ipMulticastMemberUpdatesEnabled", isIPMulticastMemberUpdatesEnabled,
                setIPMulticastMemberUpdatesEnabled),
    ZEL_GS_FLAG("multicastEnabled", isMulticastEnabled, setMulticastEnabled),
    ZEL_GS_FLAG("objectReplicationEnabled", isObjectReplicationEnabled, setObjectReplicationEnabled),
    ZEL_GS_FLAG("postingEnabled", isPostingEnabled, setPostingEnabled),
    ZEL_GS_FLAG("peerToPeerDisabled", isPeerToPeerDisabled, setPeerToPeerDisabled),
    ZEL_GS_FLAG("routingEnabled", isRoutingEnabled, setRoutingEnabled),
    ZEL_GS_FLAG("serverChannelEnabled", isServerChannelEnabled, setServerChannelEnabled),
    JS_PSGS("minGroupspecVersion", (ktl::js::guarded<getMinVersion>), (ktl::js::guarded<setMinVersion>), kRW),
    JS_PSGS("maxSupportedGroupspecVersion", (ktl::js::guarded<getMaxVersion>), (ktl::js::guarded<ignoreWrite>), kRW),
    JS_PS_END};

#undef ZEL_GS_FLAG

const JSPropertySpec kStaticProperties[] = {
    JS_PSGS("maxSupportedGroupspecVersion", (ktl::js::guarded<getMaxVersion>), (ktl::js::guarded<ignoreWrite>), kRW),
    JS_PS_END};

// The encoder, once fetched, serves every application of the process.
std::atomic<IKtlGroupspecEncoder*> g_encoder{nullptr};
std::mutex g_encoderMutex;

}  // namespace

namespace ktl::js::net {

GroupSpecifierHook::GroupSpecifierHook(ktl::script::IJScriptVM* vm, IKtlGroupSpecifier* specifier)
    : m_specifier(specifier) {
    setVM(vm);
}

GroupSpecifierHook::~GroupSpecifierHook() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    m_specifier = nullptr;
}

std::string GroupSpecifierHook::text(Text which) const {
    IKtlGroupSpecifier* specifier = m_specifier.get();
    if (!specifier) return std::string();
    const uint32_t size = specifier->getTextSize();
    if (size == 0) return std::string();
    std::vector<char> buffer(size, 0);
    switch (which) {
        case Text::Full: specifier->toString(buffer.data(), size); break;
        case Text::WithoutAuthorizations: specifier->groupspecWithoutAuthorizations(buffer.data(), size); break;
        case Text::WithAuthorizations: specifier->groupspecWithAuthorizations(buffer.data(), size); break;
        case Text::Authorizations: specifier->authorizations(buffer.data(), size); break;
    }
    // Read within the buffer, whatever the core left in it.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

}  // namespace ktl::js::net

namespace ktl::js {

const JSClass& kGroupSpecifierClass = kClass;

bool groupspecTextOf(JSContext* cx, JS::HandleValue value, std::string& out) {
    if (value.isString()) {
        if (holdsZeroUnit(cx, value)) return false;
        out = jsStringToStdString(cx, value.toString());
        return true;
    }
    if (!isInstanceOfClassName(cx, value, "GroupSpecifier")) return false;
    JSObject* obj = &value.toObject();
    auto* hook = JS::GetClass(obj) == &kClass ? static_cast<GroupSpecifierHook*>(getObjectPrivate(obj)) : nullptr;
    if (!hook) {
        rzAssertFailed("jsgroupspecifier", __LINE__);
        return false;
    }
    out = hook->text(GroupSpecifierHook::Text::Full);
    return true;
}

IKtlGroupspecEncoder* groupspecEncoder(ktl::script::IJScriptVM* vm) {
    IKtlGroupspecEncoder* encoder = g_encoder.load(std::memory_order_acquire);
    if (encoder) return encoder;
    std::lock_guard<std::mutex> lock(g_encoderMutex);
    encoder = g_encoder.load(std::memory_order_relaxed);
    if (encoder) return encoder;
    IKtlObjModel* model = findObjectModel(vm);
    if (!model) {
        rzAssertFailed("jsgroupspecifier", __LINE__);
        return nullptr;
    }
    encoder = model->getGroupspecEncoder();
    // Kept for the process: it is never released.
    if (encoder) encoder->addRef();
    g_encoder.store(encoder, std::memory_order_release);
    return encoder;
}

JSObject* initGroupSpecifierClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kClass, guarded<construct>, 1, kProperties, kMethods, kStaticProperties,
                     kStatics);
}

}  // namespace ktl::js
