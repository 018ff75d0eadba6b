// The hook of a Client script object: one per connection the core accepted (or is deciding on).
// Its properties are the client's description as the core gave it when the object was made; the
// access properties and the virtual key are set through the core. The virtual machine's client
// registry owns the hook; the Client object lives exactly as long as its hook (rooted by it).
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>
#include <js/ValueArray.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZJSSerializer;

namespace ktl::js {
// The Client class record (a proxy class, so that names it lacks reach __resolve). Its
// prototype is an ordinary object of a class of the same name that carries the accessors,
// methods and default handlers.
extern const JSClass& kClientClass;
// A new Client object (no hook yet) with the class prototype; null on failure.
JSObject* newClientObject(JSContext* cx);
// True when the object is one of the Client class's native methods (not its default handlers).
bool isClientNative(JSObject* fn);
}  // namespace ktl::js

class RZClientJSHook : public RZJSHook {
public:
    // The string properties, in the order of their slots.
    enum Text {
        kAgent, kUri, kPageUrl, kReferrer, kProtocol, kProtocolVersion, kIp, kVirtualKey,
        kReadAccess, kWriteAccess, kAudioSampleAccess, kVideoSampleAccess, kId, kNearId, kFarId,
        kNearNonce, kFarNonce, kFarAddress, kNearAddress, kTextCount
    };

    explicit RZClientJSHook(IKtlClient* client = nullptr);
    // Clears the object's private data, unroots every slot, drops the groups, releases the client.
    ~RZClientJSHook() override;
    int32_t getIndex() override { return static_cast<int32_t>(m_index); }
    void setIndex(int32_t index) override { m_index = static_cast<uint32_t>(index); }
    // Makes the Client object (rooted for the hook's life) and fills the properties from the core.
    void init() override;

    IKtlClient* getClient() const { return m_client.get(); }
    const ktl::script::IntrusivePtr<IKtlClient>& getClientPtr() const { return m_client; }
    int32_t getObjectEncoding() const { return m_objectEncoding; }
    uint32_t isDebugConnection() const { return m_debugConnection; }
    bool isSecure() const { return m_secure != 0; }

    // The cached value of a string property (undefined before init).
    JS::Value getText(Text which) const;
    JS::Value getReportedAddresses() const;
    JS::Value getPotentialNearAddresses() const;
    // Sets a writable text property through the core; false (old value kept) when refused.
    bool setWritableText(Text which, const RZMBString& text);
    // The events that replace farAddress and reportedAddresses.
    void setFarAddress(const char* address);
    void setReportedAddresses(const char* addresses);

    // Client.call: method name, responder, arguments... (the arguments of a script call).
    bool callClient(JSContext* cx, unsigned argc, JS::Value* argv);

    // --- Groups the client joined through this server ---
    // A new GroupControl for the digest replaces any earlier one; then onGroupJoin(it).
    void groupJoin(const std::string& digest);
    // onGroupLeave(digest), then the entry goes (and with it the GroupControl's hook).
    void groupLeave(const std::string& digest);
    // An introduction in the group (kind 0 neighbor, 1 member hint) with this client's farID.
    void addGroupPeer(const std::string& digest, const std::string& peer, int32_t kind);
    size_t groupCount() const { return m_groups.size(); }

private:
    // A new rooted array in the slot with the non-empty ';'-separated pieces of the text.
    void setAddressList(ktl::js::RootedSlot& slot, const char* text);

    ktl::script::IntrusivePtr<IKtlClient> m_client;
    ktl::js::RootedSlot m_texts[kTextCount];
    uint32_t m_index = 0;
    ktl::js::RootedSlot m_potentialNearAddresses;
    ktl::js::RootedSlot m_reportedAddresses;
    ktl::js::RootedSlot m_self;
    int32_t m_objectEncoding = 0;
    uint32_t m_debugConnection = 0;
    uint8_t m_secure = 0;
    // Group digest -> the GroupControl hook made for it.
    std::map<std::string, std::shared_ptr<RZJSHook>> m_groups;
};

// The connect road shared by the application and the services object.
namespace ktl::js {

class VMSerializerHost;

// The AMF bytes of values for one client, in its encoding (3 when it is not 0). A value without
// a form there is logged (0xC0000560 with the client's uri) and nothing is written at all.
class ClientPayload {
public:
    ClientPayload(JSContext* cx, ktl::script::IJScriptVM* vm, RZClientJSHook* hook);
    ~ClientPayload();
    ClientPayload(const ClientPayload&) = delete;
    ClientPayload& operator=(const ClientPayload&) = delete;

    void write(const JS::HandleValueArray& values);
    // Empty when nothing was written or a value was refused; valid while this object lives.
    AmfPayload payload() const;

private:
    JSContext* m_cx;
    ktl::script::IJScriptVM* m_vm;
    RZClientJSHook* m_hook;
    std::unique_ptr<VMSerializerHost> m_host;
    int m_encoding;
    std::unique_ptr<RZJSSerializer> m_writer;
    bool m_refused = false;
};

// Makes the Client object and hook of a core client (given the machine and the queue) and
// registers it with the machine's client registry. Null when refused, and for a client already
// registered: it keeps the one hook it has.
RZClientJSHook* newRegisteredClient(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue,
                                    const ktl::script::IntrusivePtr<IKtlClient>& client);
// Appends every AMF0 value of the connect bytes (from the read position) to the arguments.
void appendConnectArgs(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes,
                       JS::MutableHandleValueVector argv);
// Refuses a client whose connect handler failed: "Server.Reject", status 400, and the text
// naming the application and the handler; waits for the core's answer when asked to.
void rejectFailedConnect(JSContext* cx, ktl::script::IJScriptVM* vm, IKtlAppCtxt* appCtxt, IKtlClient* client,
                         const char* handler, bool wait);

}  // namespace ktl::js
