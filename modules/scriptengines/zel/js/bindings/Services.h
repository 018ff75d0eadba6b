// The hook of the `services` script object: the script's side of the service and debug
// connections the core hands the application, of the core's service directory and of the
// availability of the services. One per virtual machine, bound to the `services` object; its
// handlers run in the jobs the services context queues.
//
// The connect road is the application's (a Client object per party, the handler decides), but
// the answers to the core pass no result and do not wait. Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <set>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZClientJSHook;

namespace ktl::js {
class ClientIndexMap;
}

class RZServicesJSHook : public RZJSHook {
public:
    explicit RZServicesJSHook(IKtlAppCtxt* appCtxt);
    // Frees the connection collection's map, unroots the collection and the directory, drops
    // the pending set and releases the core context. The Client hooks are the registry's.
    ~RZServicesJSHook() override;
    // Makes the connection collection and an empty directory.
    void init() override;
    // setJSObject, init, then the hook becomes the object's private data.
    void bindObject(JSContext* cx, JS::HandleObject object);
    IKtlAppCtxt* getAppCtxt() const { return m_appCtxt.get(); }

    // The events of the services context (virtual for tests of the context).
    // 0 available, 1 unavailable; any other status does nothing.
    virtual bool onServiceStatus(int32_t status, const RZMBString& description);
    // kind 1: a debug connection (services.onDebugConnect), else services.onConnect.
    virtual bool onConnect(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& args, int32_t kind);
    virtual bool onDisconnect(const ktl::script::IntrusivePtr<IKtlClient>& client, int32_t kind);

    // Accepts a pending client; anything else is left alone.
    void acceptClient(RZClientJSHook* hook);
    // Rejects a pending client with the value (status 401); an accepted one is disconnected.
    void rejectClient(JSContext* cx, RZClientJSHook* hook, JS::HandleValue value);
    // A new directory array filled from the core (services.directory).
    JS::Value readDirectory();

    bool isPending(uint64_t clientId) const { return m_pending.count(clientId) != 0; }
    size_t pendingCount() const { return m_pending.size(); }
    uint32_t connectionCount() const;

private:
    // Off the collection, the handler told, the hook deleted by the registry.
    void disconnectClient(const ktl::script::IntrusivePtr<IKtlClient>& client, int32_t kind);

    ktl::script::IntrusivePtr<IKtlAppCtxt> m_appCtxt;
    std::set<uint64_t> m_pending;
    ktl::js::RootedSlot m_connections;
    ktl::js::ClientIndexMap* m_connectionMap = nullptr;
    ktl::js::RootedSlot m_directory;
};
