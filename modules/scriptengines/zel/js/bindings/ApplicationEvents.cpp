// The application events other than the connect road, and the start and stop of the
// application. Each handler runs in its job on the script thread; every job reports success to
// the queue whatever the handler did. Events for objects that have no binding yet (net streams,
// groups) find no object and are dropped.
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <jsapi.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptPayload.h"
#include "bindings/ClientCollection.h"
#include "ClientRegistry.h"
#include "DiagnosticMessage.h"
#include "InfoObjects.h"
#include "JSAmfCarriers.h"
#include "JSAmfSerializer.h"
#include "JScriptVMImpl.h"
#include "bindings/Application.h"
#include "bindings/NetStream.h"
#include "bindings/Client.h"
#include "bindings/Stream.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptSecurity.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "contexts/ZelROCtxt.h"
#include "bindings/ApplicationClass.h"

namespace {

constexpr int32_t kCategory = 264;
constexpr int32_t kEmptyName = static_cast<int32_t>(0xC00003F6u);

// Clears the context's calling-client word on every exit path.
class CallingClient {
public:
    CallingClient(JSContext* cx, IKtlClient* client) : m_data(ktl::js::contextData(cx)) {
        if (m_data) m_data->reserved = client;
    }
    ~CallingClient() {
        if (m_data) m_data->reserved = nullptr;
    }
    CallingClient(const CallingClient&) = delete;
    CallingClient& operator=(const CallingClient&) = delete;

private:
    ktl::js::ZelContextData* m_data;
};

// The pieces of a called name: split at '.', or at '/' when there is no '.'; empty pieces dropped.
std::vector<std::string> methodPath(const std::string& name) {
    const char separator = name.find('.') != std::string::npos ? '.' : '/';
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(separator, start);
        if (end == std::string::npos) end = name.size();
        if (end > start) pieces.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool isReservedName(const std::string& name, const char* const* reserved) {
    for (const char* const* entry = reserved; *entry; ++entry)
        if (strcasecmp(*entry, name.c_str()) == 0) return true;
    return false;
}

// Follows a path a peer named from the object: no piece may be a reserved name, and no step may
// land on a native of the object's class (a client must not set its own bandwidth or options, a
// publisher must not reach the Stream class's statics, whatever path they name them by). Gives
// the target object, or null with the refusal code set.
JSObject* resolvePeerPath(JSContext* cx, JS::HandleObject start, const std::vector<std::string>& pieces,
                          const char* const* reserved, bool (*isNative)(JSObject*), int32_t& code) {
    for (const std::string& piece : pieces) {
        if (isReservedName(piece, reserved)) {
            code = ktl::js::kNameRefused;
            return nullptr;
        }
    }
    JS::RootedObject current(cx, start);
    JS::RootedValue value(cx);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (!JS_GetProperty(cx, current, pieces[i].c_str(), &value)) {
            ktl::js::reportPendingException(cx);
            return nullptr;
        }
        if (value.isObject() && isNative(&value.toObject())) {
            code = ktl::js::kNameRefused;
            return nullptr;
        }
        if (!value.isObject()) return nullptr;
        current = &value.toObject();
    }
    // The method itself is looked at without reading it: the call reads it once, and a getter or
    // __resolve that hands it out must not run twice.
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    JS::RootedObject holder(cx);
    if (!JS_GetPropertyDescriptor(cx, current, pieces.back().c_str(), &desc, &holder)) {
        ktl::js::reportPendingException(cx);
        return nullptr;
    }
    if (desc.isSome() && desc->isDataDescriptor() && desc->value().isObject() &&
        isNative(&desc->value().toObject())) {
        code = ktl::js::kNameRefused;
        return nullptr;
    }
    return current;
}

// All AMF0 values of the unread bytes.
bool readArguments(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes, JS::MutableHandleValueVector args) {
    return ktl::js::readPayloadValues(cx, vm, bytes, args);
}

// The first AMF0 value of the unread bytes, when it is an object.
JSObject* readObject(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes) {
    ktl::js::VMSerializerHost host(vm);
    RZJSSerializer reader(bytes.getData() + bytes.getReadPosition(), bytes.getReadable(), cx, &host, false);
    JS::RootedValue value(cx);
    if (reader.remaining() > 0) reader.readValue(&value);
    return !reader.isFailed() && value.isObject() ? &value.toObject() : nullptr;
}

}  // namespace

bool RZAppJSHook::onAppStart() {
    auto* vm = static_cast<JScriptVMImpl*>(m_pVM);
    JSObject* raw = getJSObject();
    if (!vm || !raw) return false;
    JSContext* cx = vm->getContext();
    if (!cx) return false;
    JS::RootedObject object(cx, raw);
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, object, "onAppStart", &fn)) {
        vm->reportPendingException(cx);
        return false;
    }
    // As every handler: an object is called (one that is no function fails, and that is
    // reported); anything else means there is no handler.
    if (!fn.isObject()) return true;
    JS::RootedValue rval(cx);
    return vm->callFunction(cx, object, fn, JS::HandleValueArray::empty(), &rval);
}

bool RZAppJSHook::callAppStop(const char* code) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return true;
    JS::RootedObject app(cx, getJSObject());
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, "status", code ? code : "", "", nullptr);
    JS::RootedValueArray<1> args(cx);
    args[0].setObjectOrNull(ktl::js::slotObject(slot));
    JS::RootedValue rval(cx);
    const bool called = ktl::js::callMethod(cx, app, "onAppStop", args, &rval);
    ktl::js::unrootInfoObject(slot);
    if (!called) return true;
    if (rval.isBoolean()) return rval.toBoolean();
    // A whole number refuses when it is zero, whether the engine holds it as an integer or not
    // (parseFloat("0") gives a double zero); other numbers allow.
    if (rval.isNumber()) {
        const double number = rval.toNumber();
        return std::trunc(number) != number || number != 0;
    }
    return true;
}

bool RZAppJSHook::onDisconnect(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    JSContext* cx = context();
    RZClientJSHook* hook = findClient(client);
    if (client) m_pendingConnections.erase(client->getId());
    if (!hook || !cx) return true;
    if (m_clientMap) m_clientMap->remove(hook);
    if (m_pVM && !m_pVM->isTerminated() && getJSObject() && hook->getJSObject()) {
        JS::RootedObject app(cx, getJSObject());
        JS::RootedValueArray<1> args(cx);
        args[0].setObject(*hook->getJSObject());
        JS::RootedValue rval(cx);
        ktl::js::callMethod(cx, app, "onDisconnect", args, &rval);
    }
    // The entry of a proxy the client serves, and its own hook, go together.
    removeClient(client);
    return true;
}

bool RZAppJSHook::onClientCall(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZMBString& method,
                               int32_t callId, const RZBuffer& args) {
    JSContext* cx = context();
    if (!cx || !m_pVM) return true;
    RZClientJSHook* hook = nullptr;
    if (client) {
        hook = findClient(client);
        if (!hook) return true;  // the client is gone
    }
    const std::string name = method.c_str();
    const std::vector<std::string> pieces = methodPath(name);
    int32_t code = 0;
    if (pieces.empty()) code = kEmptyName;
    if (code == 0) code = ktl::js::checkReservedPath(pieces);
    ScriptSecurity* security = m_pVM->getSecurity();
    const bool rpcChecked = hook && security && security->rpcEnabled;
    if (code == 0 && rpcChecked) code = static_cast<int32_t>(security->client.isAllowed(name.c_str()));
    // The caller's answer when its call failed after it ran: never silence.
    auto answerCallFailed = [&] {
        if (!hook || callId == 0 || !m_appCtxt) return;
        ErrorMessage message(kCategory, ktl::js::kCallFailed, RZString(name.c_str()));
        AmfPayload empty{};
        m_appCtxt->sendCallResult(client.get(), false, message.getText().toUtf8().c_str(), name.c_str(), &empty,
                                  callId, nullptr);
    };
    JS::RootedValue rval(cx);
    if (code == 0) {
        JS::RootedObject target(cx);
        if (hook) {
            JS::RootedObject self(cx, hook->getJSObject());
            if (rpcChecked) {
                std::vector<const char*> names;
                for (const std::string& piece : pieces) names.push_back(piece.c_str());
                target = resolvePath(self, names.data(), static_cast<int32_t>(names.size()));
            } else {
                target = resolvePeerPath(cx, self, pieces, ktl::js::kClientReservedNames, ktl::js::isClientNative, code);
            }
        } else {
            target = getJSObject();
        }
        if (code == 0) {
            JS::RootedValueVector argv(cx);
            readArguments(cx, m_pVM, args, &argv);
            CallingClient calling(cx, client.get());
            try {
                code = ktl::js::invoke(cx, this, target, pieces.back().c_str(), argv,
                                       hook ? ktl::js::kClientReservedNames : nullptr, &rval);
            } catch (const RZVMOutOfMemory&) {
                // The job ends as out of memory; the caller still gets its answer.
                answerCallFailed();
                throw;
            }
        }
    }
    RZMBString errorText;
    if (code != 0) {
        ErrorMessage message(kCategory, code, RZString(name.c_str()));
        m_pVM->reportMessage(message);
        errorText = message.getText().toUtf8();
    }
    if (!hook) return true;
    const bool answer = callId != 0 || (code != 0 && name != "onStatus");
    if (!answer || !m_appCtxt) return true;
    if (code != 0) {
        AmfPayload empty{};
        m_appCtxt->sendCallResult(client.get(), false, errorText.c_str(), name.c_str(), &empty, callId, nullptr);
        return true;
    }
    const int encoding = hook->getObjectEncoding() != 0 ? 3 : 0;
    ktl::js::VMSerializerHost host(m_pVM);
    try {
        RZJSSerializer writer(cx, &host, encoding);
        writer.writeValue(rval);
        AmfPayload payload{writer.buffer(), writer.position(), 0, static_cast<uint32_t>(encoding)};
        m_appCtxt->sendCallResult(client.get(), true, nullptr, name.c_str(), &payload, callId, nullptr);
    } catch (const RZEncodingMismatch&) {
        // The value has no form in the client's encoding (a ByteArray to an AMF0 client).
        client->reportError(kCategory, nullptr);
        answerCallFailed();
    }
    return true;
}

// Calls application.<handler>(client, stream) when the client has a hook.
void RZAppJSHook::callStreamHandler(const char* handler, const ktl::script::IntrusivePtr<IKtlClient>& client,
                                    RZJSHook* stream) {
    JSContext* cx = context();
    RZClientJSHook* clientHook = findClient(client);
    if (!cx || !clientHook || !clientHook->getJSObject() || !stream->getJSObject() || !getJSObject()) return;
    JS::RootedObject app(cx, getJSObject());
    JS::RootedValueArray<2> args(cx);
    args[0].setObject(*clientHook->getJSObject());
    args[1].setObject(*stream->getJSObject());
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, app, handler, args, &rval);
}

bool RZAppJSHook::onPublish(const ktl::script::IntrusivePtr<IKtlClient>& client,
                            const ktl::script::IntrusivePtr<IKtlStream>& stream) {
    VcStreamJSHook* hook = VcStreamJSHook::obtain(m_pVM, stream.get());
    if (!hook) return true;
    // Held until the unpublish: the collector may not take a stream a client publishes into.
    hook->pinObject();
    if (!client) {
        rzAssertFailed("jsApplication", __LINE__);
        return true;
    }
    callStreamHandler("onPublish", client, hook);
    return true;
}

bool RZAppJSHook::onUnpublish(const ktl::script::IntrusivePtr<IKtlClient>& client,
                              const ktl::script::IntrusivePtr<IKtlStream>& stream) {
    RZJSHook* hook = findStream(ktl::js::streamKey(stream.get()));
    if (!hook) return true;
    if (!client)
        rzAssertFailed("jsApplication", __LINE__);
    else
        callStreamHandler("onUnpublish", client, hook);
    // The handler may have destroyed the stream: unpin only a hook still registered.
    if (findStream(ktl::js::streamKey(stream.get())) == hook) hook->unpinObject();
    return true;
}

bool RZAppJSHook::onPeerLookup(const std::string& targetPeerId, const std::string& initiatorAddress,
                               const RZBuffer& tag, int32_t interfaceId) {
    JSContext* cx = context();
    if (!cx || !getJSObject()) return true;
    JS::RootedObject event(cx, JS_NewPlainObject(cx));
    if (!event) return true;
    auto* bytes = new ktl::js::RZByteArray();
    if (tag.getReadable() != 0) bytes->writeRaw(tag.getData() + tag.getReadPosition(), tag.getReadable());
    JS::RootedObject tagObject(cx, ktl::js::newByteArrayObject(cx, bytes));
    JS::RootedString target(cx, ktl::js::newByteString(cx, targetPeerId.data(), targetPeerId.size()));
    JS::RootedString initiator(cx, target ? ktl::js::newByteString(cx, initiatorAddress.data(), initiatorAddress.size())
                                          : nullptr);
    if (!tagObject || !initiator) {
        ktl::js::reportPendingException(cx);
        return true;
    }
    // Own properties: a setter a script put on Object.prototype must not take a field.
    static const char* const kFields[] = {"targetPeerID", "initiatorAddress", "tag", "interfaceID"};
    JS::RootedValueArray<4> values(cx);
    values[0].setString(target);
    values[1].setString(initiator);
    values[2].setObject(*tagObject);
    values[3].setInt32(interfaceId);
    for (size_t i = 0; i < 4; ++i) {
        if (!JS_DefineProperty(cx, event, kFields[i], values[i], JSPROP_ENUMERATE)) {
            ktl::js::reportPendingException(cx);
            return true;
        }
    }
    JS::RootedObject app(cx, getJSObject());
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*event);
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, app, "onPeerLookup", args, &rval);
    return true;
}

bool RZAppJSHook::onGroupJoin(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& digest) {
    if (!client) {
        rzAssertFailed("jsApplication", __LINE__);
        return true;
    }
    if (RZClientJSHook* hook = findClient(client)) hook->groupJoin(digest);
    return true;
}

bool RZAppJSHook::onGroupLeave(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& digest) {
    if (!client) {
        rzAssertFailed("jsApplication", __LINE__);
        return true;
    }
    if (RZClientJSHook* hook = findClient(client)) hook->groupLeave(digest);
    return true;
}

bool RZAppJSHook::onAppStatus(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                              const RZMBString& details) {
    JSContext* cx = context();
    if (!cx || !m_pVM) return true;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, level.c_str(), code.c_str(), description.c_str(),
                           details.length() != 0 ? details.c_str() : nullptr);
    JS::RootedObject info(cx, ktl::js::slotObject(slot));
    if (info) m_pVM->dispatchAppStatus(info);
    ktl::js::unrootInfoObject(slot);
    return true;
}

bool RZAppJSHook::onAppStatusData(const RZBuffer& value) {
    JSContext* cx = context();
    if (!cx || !m_pVM) return true;
    JS::RootedObject info(cx, readObject(cx, m_pVM, value));
    if (info) m_pVM->dispatchAppStatus(info);
    return true;
}

bool RZAppJSHook::onStreamStatus(const ktl::script::IntrusivePtr<IKtlStream>& stream, const RZMBString& level,
                                 const RZMBString& code, const RZMBString& description, const RZMBString& details) {
    auto* hook = static_cast<VcStreamJSHook*>(findStream(ktl::js::streamKey(stream.get())));
    if (!hook || !hook->getJSObject()) return true;
    RZJSHookPin pin(hook);
    hook->onCoreStatus(level.c_str(), code.c_str(), description.c_str(), details.c_str());
    return true;
}

bool RZAppJSHook::onStreamMessage(const ktl::script::IntrusivePtr<IKtlStream>& stream, const RZMBString& method,
                                  const RZBuffer& args, int32_t) {
    JSContext* cx = context();
    auto* hook = static_cast<VcStreamJSHook*>(findStream(ktl::js::streamKey(stream.get())));
    if (!cx || !m_pVM || !hook || !hook->getJSObject()) return true;
    RZJSHookPin pin(hook);
    const std::string name = method.c_str() ? method.c_str() : "";
    const std::vector<std::string> pieces = methodPath(name);
    if (pieces.empty()) return true;
    int32_t code = ktl::js::checkReservedPath(pieces);
    ScriptSecurity* security = m_pVM->getSecurity();
    if (code == 0 && security && security->rpcEnabled)
        code = static_cast<int32_t>(security->stream.isAllowed(name.c_str()));
    if (code != 0) return true;
    // Every piece is held to the stream list, and no step may reach the class's natives: a
    // publisher's "constructor.setVirtualPath" must not become a call of Stream.setVirtualPath.
    JS::RootedObject self(cx, hook->getJSObject());
    JS::RootedObject target(cx, resolvePeerPath(cx, self, pieces, ktl::js::kStreamReservedNames,
                                                ktl::js::isStreamNative, code));
    if (code != 0 || !target) return true;
    JS::RootedValueVector argv(cx);
    readArguments(cx, m_pVM, args, &argv);
    if (m_pVM->getVerboseLevel() > 2) {
        if (ktl::script::IntrusivePtr<IKtlAdmin> admin = m_pVM->getAdmin()) {
            AppStaticProps* names = m_pVM->getAppNames();
            const std::string text = std::string("Application ") + (names ? names->name.toUtf8().c_str() : "") +
                                     " JS got Stream msg call to " + name + " from " + hook->getName().toUtf8().c_str();
            admin->log(text.c_str(), 1);
        }
    }
    JS::RootedValue rval(cx);
    ktl::js::invoke(cx, this, target, pieces.back().c_str(), argv, ktl::js::kStreamReservedNames, &rval);
    return true;
}

bool RZAppJSHook::onNetStreamStatus(const ktl::script::IntrusivePtr<IKtlNetStream>& stream, const RZBuffer& info) {
    auto* hook = static_cast<NetStreamJSHook*>(findNetStream(ktl::js::netStreamKey(stream.get())));
    if (!hook || !hook->getJSObject()) return true;
    RZJSHookPin pin(hook);
    hook->onStatusMessage(info);
    return true;
}

bool RZAppJSHook::onClientStatus(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& value) {
    JSContext* cx = context();
    RZClientJSHook* hook = findClient(client);
    if (!cx || !hook) return true;
    JS::RootedObject info(cx, readObject(cx, m_pVM, value));
    if (info) hook->dispatchOnStatus(info);
    return true;
}

bool RZAppJSHook::onFarAddressChange(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& address) {
    JSContext* cx = context();
    RZClientJSHook* hook = findClient(client);
    if (!cx || !hook || !hook->getJSObject()) return true;
    hook->setFarAddress(address.c_str());
    JS::RootedObject self(cx, hook->getJSObject());
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, self, "onFarAddressChange", JS::HandleValueArray::empty(), &rval);
    return true;
}

bool RZAppJSHook::onReportedAddressesChange(const ktl::script::IntrusivePtr<IKtlClient>& client,
                                            const std::string& addresses) {
    JSContext* cx = context();
    RZClientJSHook* hook = findClient(client);
    if (!cx || !hook || !hook->getJSObject()) return true;
    hook->setReportedAddresses(addresses.c_str());
    JS::RootedObject self(cx, hook->getJSObject());
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, self, "onReportedAddressesChange", JS::HandleValueArray::empty(), &rval);
    return true;
}

namespace {

// application.onStatus(info) through invoke; the info object is unrooted afterwards.
void appStatus(RZAppJSHook* app, JSContext* cx, const char* level, const char* code, const char* description,
               const char* details) {
    if (!cx || !app->getJSObject()) return;
    ktl::js::RootedSlot slot(cx);
    ktl::js::newInfoObject(cx, slot, level, code, description, details);
    JS::RootedObject self(cx, app->getJSObject());
    JS::RootedValueArray<1> args(cx);
    args[0].setObjectOrNull(ktl::js::slotObject(slot));
    JS::RootedValue rval(cx);
    ktl::js::invoke(cx, app, self, "onStatus", args, nullptr, &rval);
    ktl::js::unrootInfoObject(slot);
}

}  // namespace

bool RZAppJSHook::onProxyRemoval(const RZMBString& name, const RZMBString& level, const RZMBString& code,
                                 const RZMBString& description, const RZMBString& details) {
    removeProxy(name);
    appStatus(this, context(), level.c_str(), code.c_str(), description.c_str(),
              details.length() != 0 ? details.c_str() : nullptr);
    return true;
}

bool RZAppJSHook::onBackupConnect() {
    appStatus(this, context(), "status", "Application.Backup.Connect", "", nullptr);
    return true;
}

bool RZAppJSHook::onBackupDisconnect() {
    appStatus(this, context(), "status", "Application.Backup.Disconnect", "", nullptr);
    return true;
}
