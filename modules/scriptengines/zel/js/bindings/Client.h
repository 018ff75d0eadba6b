// The hook of a Client script object: one per connection the core accepted (or is deciding on).
// Its properties are the client's description as the core gave it when the object was made; the
// access properties and the virtual key are set through the core. The virtual machine's client
// registry owns the hook; the Client object lives exactly as long as its hook (rooted by it).
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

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
