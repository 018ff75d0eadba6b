// What the application context's jobs call on the script side: the application hook's event
// handlers, each with the copies the context made of the core's arguments. The application hook
// implements it; the virtual machine hands it out through getInterface under the name
// "IAppEvents" (the hook is not an IBase, so the machine answers for it). Every handler runs on
// the application's script thread, inside a job, and returns the job's result.
#pragma once

#include <cstdint>
#include <string>

#include "RZBuffer.h"
#include "RZString.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

class IAppEvents {
public:
    // The core's application context the hook was made with (held by the context while it lives).
    virtual IKtlAppCtxt* getAppCtxt() const = 0;
    // The application's serial queue, handed on to the Client hooks and event contexts made later.
    virtual void setRequestQueue(IRequestQueue* queue) = 0;

    virtual bool onConnect(const IntrusivePtr<IKtlClient>& client, const RZBuffer& args) = 0;
    virtual bool onDisconnect(const IntrusivePtr<IKtlClient>& client) = 0;
    // A null client: the call runs on the application object.
    virtual bool onClientCall(const IntrusivePtr<IKtlClient>& client, const RZMBString& method, int32_t callId,
                              const RZBuffer& args) = 0;
    virtual bool onPublish(const IntrusivePtr<IKtlClient>& client, const IntrusivePtr<IKtlStream>& stream) = 0;
    virtual bool onUnpublish(const IntrusivePtr<IKtlClient>& client, const IntrusivePtr<IKtlStream>& stream) = 0;
    virtual bool onPeerLookup(const std::string& targetPeerId, const std::string& initiatorAddress,
                              const RZBuffer& tag, int32_t interfaceId) = 0;
    virtual bool onGroupJoin(const IntrusivePtr<IKtlClient>& client, const std::string& groupspec) = 0;
    virtual bool onGroupLeave(const IntrusivePtr<IKtlClient>& client, const std::string& groupspec) = 0;
    virtual bool onAppStatus(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                             const RZMBString& details) = 0;
    virtual bool onAppStatusData(const RZBuffer& value) = 0;
    virtual bool onStreamStatus(const IntrusivePtr<IKtlStream>& stream, const RZMBString& level,
                                const RZMBString& code, const RZMBString& description, const RZMBString& details) = 0;
    virtual bool onStreamMessage(const IntrusivePtr<IKtlStream>& stream, const RZMBString& method,
                                 const RZBuffer& args, int32_t value) = 0;
    virtual bool onNetStreamStatus(const IntrusivePtr<IKtlNetStream>& stream, const RZBuffer& info) = 0;
    virtual bool onClientStatus(const IntrusivePtr<IKtlClient>& client, const RZBuffer& value) = 0;
    virtual bool onFarAddressChange(const IntrusivePtr<IKtlClient>& client, const std::string& address) = 0;
    virtual bool onReportedAddressesChange(const IntrusivePtr<IKtlClient>& client, const std::string& addresses) = 0;
    virtual bool onProxyRemoval(const RZMBString& name, const RZMBString& level, const RZMBString& code,
                                const RZMBString& description, const RZMBString& details) = 0;
    virtual bool onBackupConnect() = 0;
    virtual bool onBackupDisconnect() = 0;
    // application.onAppStop with an information object of level "status", the code
    // ("Application.Shutdown" or "Application.GC") and an empty description, unrooted again
    // afterwards; false only when the script answered false or the integer 0.
    virtual bool callAppStop(const char* code) = 0;

protected:
    ~IAppEvents() = default;
};

}  // namespace ktl::script
