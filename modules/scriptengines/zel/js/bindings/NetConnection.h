// The hook of a NetConnection script object: an outgoing connection of this server to another
// one, held by the core's connection object. Natives are one core call each, waited for; what the
// core reports on its own arrives through the connection's event context (ZelNCCtxt) as the
// handlers below. The application hook's connection registry owns the hook (by the connection's
// identity key); a connection that is being established or is open pins its object, so a script
// that dropped every reference still gets its events.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZClientJSHook;
class RZNetConnectionJSHook;

namespace ktl::js {
class ZelNCCtxt;
class jsMulticastStreamIngestHook;
extern const JSClass& kNetConnectionClass;
// A new NetConnection object with its hook (registered with the application hook); null on
// failure.
JSObject* newNetConnectionObject(JSContext* cx);
// The application's object model, looked up through the core's application object; null when
// there is none.
IKtlObjModel* findObjectModel(ktl::script::IJScriptVM* vm);
// The hook of a NetConnection object: null for an object of another class or one without its hook.
RZNetConnectionJSHook* netConnectionHookOf(JSObject* obj);
}  // namespace ktl::js

class RZNetConnectionJSHook : public RZJSHook {
public:
    enum Status { kSuccess = 0, kRejected = 1, kClosed = 2, kFailed = 3, kMustUnderstand = 4 };

    RZNetConnectionJSHook(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue);
    ~RZNetConnectionJSHook() override;
    // Binds the object (set before), asks the core for the connection and registers the hook.
    void init() override;

    IKtlNetConnection* getConnection() const { return m_connection.get(); }
    uint64_t identityKey() const { return m_key; }
    int32_t protocol() const { return m_protocol; }
    int32_t objectEncoding() const { return m_objectEncoding; }
    RZClientJSHook* peerClient() const { return m_peer; }

    // --- Natives ---
    bool connect(JSContext* cx, const JS::CallArgs& args);
    bool closeNative();
    bool call(JSContext* cx, const JS::CallArgs& args);
    bool addHeader(JSContext* cx, const JS::CallArgs& args);
    bool isConnected();

    // --- Properties ---
    JS::Value uri() const;
    JS::Value endpointName() const;
    bool setObjectEncoding(int32_t encoding);
    // 0: stored; otherwise the failing core status (-1 when there is no connection).
    int32_t setEndpointName(JSContext* cx, JS::HandleValue value);
    // The addresses the core reports (an empty array on a refusal).
    JSObject* bindAddresses(JSContext* cx);
    // Null: accepted; else the error text for the script.
    const char* setBindAddresses(JSContext* cx, JS::HandleValue value);

    // --- Status delivery ---
    bool fireStatus(int32_t status);
    bool dispatchStatus(JS::HandleObject info);

    // Sends name(values...) over the connection as one AMF0 array.
    bool sendCall(JSContext* cx, const char* method, ktl::script::IScriptROCtxt* responder,
                  const JS::HandleValueArray& values);

    // --- Peer client ---
    void attachPeerClient(const ktl::script::IntrusivePtr<IKtlClient>& client);
    // A peer client that registerProxy installed (not owned).
    void installPeerClient(RZClientJSHook* client);
    void releasePeerClient();
    // The installed peer client is going away.
    void forgetPeerClient(RZClientJSHook* client);

    // --- Events (from ZelNCCtxt jobs) ---
    void onConnectResult(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& info);
    void onClose();
    void onRemoteCall(const RZMBString& method, int32_t callId, const RZBuffer& args);
    void onRemoteRequest(const RZMBString& method, const RZMBString& responseUri, const RZBuffer& body);
    void onHeader(const RZMBString& name, bool mustUnderstand, const RZBuffer& value);
    void onStatusMessage(const RZBuffer& info);
    void onStatusInfo(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                      const RZMBString& details);

    // The finalizer's part: no event reaches the hook from now on, and its object is gone.
    void detachFromObject();

    // --- Ingest registry (filled by multicast ingests) ---
    void addIngest(const std::string& groupspec, const std::string& stream,
                   ktl::js::jsMulticastStreamIngestHook* ingest);
    bool removeIngest(const std::string& groupspec, const std::string& stream);
    // The registered hook of the key, or null.
    ktl::js::jsMulticastStreamIngestHook* findIngest(const std::string& groupspec, const std::string& stream) const;
    size_t ingestCount() const { return m_ingests.size(); }

private:
    bool closeConnection();
    // Clears every registered ingest's link to this hook and empties the registry.
    void detachIngests();
    // Holds the object while the connection is being established or is open.
    void setConnectedPin(bool pinned);
    // Checks and runs a far-side call; the code, and the handler's value in rval.
    int32_t runRemote(JSContext* cx, const std::string& name, const JS::HandleValueArray& args,
                      JS::MutableHandleValue rval, std::vector<std::string>* pathOut);
    int32_t checkRemote(const std::string& name, const std::vector<std::string>& pieces);

    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::js::RootedSlot m_uri;
    int32_t m_objectEncoding = 3;
    int32_t m_protocol = 0;
    ktl::js::RootedSlot m_endpointName;
    int32_t m_bindAddressCount = 0;
    RZClientJSHook* m_peer = nullptr;
    bool m_ownsPeer = false;
    // Counted: detachHook in the destructor needs it alive, whoever else let go.
    ktl::script::IntrusivePtr<ktl::js::ZelNCCtxt> m_context;
    // Monotonic: a wall-clock step back must not swallow every later status.
    std::chrono::steady_clock::time_point m_lastNotResponding{};
    bool m_notRespondingSeen = false;
    std::map<std::pair<std::string, std::string>, ktl::js::jsMulticastStreamIngestHook*> m_ingests;
    uint64_t m_key = 0;
    bool m_connectedPin = false;
};
