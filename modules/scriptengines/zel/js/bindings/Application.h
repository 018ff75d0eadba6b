// The hook of the `application` script object: holds the core's application context, answers
// the application-wide events the application context queues (IAppEvents), and keeps the
// registries through which the other bindings find their hooks again and through which
// everything still alive is torn down when the script runtime ends.
//
// Where the code lives: the hook's life cycle, registries and clients in bindings/Application.cpp; the
// Application class and its methods in ApplicationClass.cpp; the connect road (onConnect and the
// accept/reject/redirect natives) in ApplicationConnection.cpp; every other event handler in
// ApplicationEvents.cpp; the property accessors and application.config in ApplicationProps.cpp.
//
// Script thread only: every registry operation runs in a job or native of the application's
// serial queue, so nothing here is locked.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "RZBuffer.h"
#include "RZConfigNode.h"
#include "RZJSHook.h"
#include "RZObject.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelappevents.h"
#include "zelbase.h"

namespace ktl::script {
class HttpRequestBase;
}

class RZClientJSHook;
class RZNetConnectionJSHook;
class RZXmlNode;

namespace ktl::js {
class ClientIndexMap;

}

class RZAppJSHook : public RZJSHook, public ktl::script::IAppEvents {
public:
    explicit RZAppJSHook(IKtlAppCtxt* appCtxt);
    // Tears down in a fixed order: cached strings, the clients collection and config, shared
    // objects, proxies, connections, streams, net streams, sockets, XML nodes, pending requests,
    // registered classes, then the core context.
    ~RZAppJSHook() override;
    // Makes the clients collection and application.config.
    void init() override;

    // setJSObject, init, then the hook becomes the object's private data.
    void bindObject(JSContext* cx, JS::HandleObject object);
    // The new "config" element of ApplicationObject (or null): application.config reads from it
    // from now on, and its enumerable names follow it. ApplicationProps.cpp.
    void updateConfig(const RZConfigNodePtr& config);
    const RZConfigNodePtr& getConfigNode() const { return m_config; }

    // --- IAppEvents ---
    IKtlAppCtxt* getAppCtxt() const override { return m_appCtxt.get(); }
    void setRequestQueue(ktl::script::IRequestQueue* queue) override { RZJSHook::setRequestQueue(queue); }

    // ApplicationConnection.cpp
    bool onConnect(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& args) override;
    // ApplicationEvents.cpp
    bool onDisconnect(const ktl::script::IntrusivePtr<IKtlClient>& client) override;
    bool onClientCall(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZMBString& method, int32_t callId,
                      const RZBuffer& args) override;
    bool onPublish(const ktl::script::IntrusivePtr<IKtlClient>& client,
                   const ktl::script::IntrusivePtr<IKtlStream>& stream) override;
    bool onUnpublish(const ktl::script::IntrusivePtr<IKtlClient>& client,
                     const ktl::script::IntrusivePtr<IKtlStream>& stream) override;
    bool onPeerLookup(const std::string& targetPeerId, const std::string& initiatorAddress, const RZBuffer& tag,
                      int32_t interfaceId) override;
    bool onGroupJoin(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& groupspec) override;
    bool onGroupLeave(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& groupspec) override;
    bool onAppStatus(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                     const RZMBString& details) override;
    bool onAppStatusData(const RZBuffer& value) override;
    bool onStreamStatus(const ktl::script::IntrusivePtr<IKtlStream>& stream, const RZMBString& level,
                        const RZMBString& code, const RZMBString& description, const RZMBString& details) override;
    bool onStreamMessage(const ktl::script::IntrusivePtr<IKtlStream>& stream, const RZMBString& method,
                         const RZBuffer& args, int32_t value) override;
    bool onNetStreamStatus(const ktl::script::IntrusivePtr<IKtlNetStream>& stream, const RZBuffer& info) override;
    bool onClientStatus(const ktl::script::IntrusivePtr<IKtlClient>& client, const RZBuffer& value) override;
    bool onFarAddressChange(const ktl::script::IntrusivePtr<IKtlClient>& client, const std::string& address) override;
    bool onReportedAddressesChange(const ktl::script::IntrusivePtr<IKtlClient>& client,
                                   const std::string& addresses) override;
    bool onProxyRemoval(const RZMBString& name, const RZMBString& level, const RZMBString& code,
                        const RZMBString& description, const RZMBString& details) override;
    bool onBackupConnect() override;
    bool onBackupDisconnect() override;
    bool callAppStop(const char* code) override;
    // application.onAppStart(); true when it ran (or is not defined). ApplicationEvents.cpp.
    bool onAppStart();

    // --- Clients (bindings/Application.cpp) ---
    // Makes the Client object and hook of a core client (hook given the machine and this hook's
    // request queue) and registers it with the machine's client registry; null when refused.
    // The client does not enter application.clients until it is accepted.
    RZClientJSHook* newClient(const ktl::script::IntrusivePtr<IKtlClient>& client);
    // The registered hook of a core client, or null.
    RZClientJSHook* findClient(const ktl::script::IntrusivePtr<IKtlClient>& client);
    // An accepted client enters application.clients (at the end).
    void addAcceptedClient(RZClientJSHook* hook);
    // Accepts a pending client: it enters application.clients and the core is told; a client
    // that is not pending (accepted, refused) is left alone. ApplicationConnection.cpp.
    void acceptClient(RZClientJSHook* hook);
    // A disconnected client: leaves the pending set and application.clients (the last client
    // takes its place), every proxy registered for it is dropped, and its hook is deleted by the
    // client registry.
    void removeClient(const ktl::script::IntrusivePtr<IKtlClient>& client);
    JSObject* getClientsObject() const;
    ktl::js::ClientIndexMap* getClientIndexMap() const { return m_clientMap; }

    // Pending connections: from the connect event until accepted, rejected or disconnected.
    void addPendingConnection(uint64_t clientId) { m_pendingConnections.insert(clientId); }
    bool removePendingConnection(uint64_t clientId) { return m_pendingConnections.erase(clientId) != 0; }
    bool isPendingConnection(uint64_t clientId) const { return m_pendingConnections.count(clientId) != 0; }

    // --- Proxies (registerProxy) ---
    // A proxy entry: the pinned hook serving it and, when a client serves it, that client's id.
    struct ProxyEntry {
        RZJSHook* hook = nullptr;
        uint64_t clientId = 0;
        bool byClient = false;
        // The connection object made for a serving Client: its peer pointer is cleared when the
        // entry goes, so it never reaches a client hook that is gone.
        RZNetConnectionJSHook* connection = nullptr;
    };
    // Stores the (already pinned) hook under the name; unpins the one it replaces.
    void setProxy(const RZMBString& name, const ProxyEntry& entry);
    // Unpins and erases; false when the name is not registered.
    bool removeProxy(const RZMBString& name);
    // Unpins the entry's hook and cuts a made connection off its client.
    static void releaseProxyEntry(ProxyEntry& entry);
    const ProxyEntry* findProxy(const RZMBString& name) const;
    size_t proxyCount() const { return m_proxies.size(); }

    // --- Registered classes (registerClass) ---
    // Registers (a function) or removes (anything else) the constructor for the name.
    void setRegisteredClass(const RZMBString& name, JS::HandleValue constructor);
    // The registered constructor, or undefined when the exact name is not registered.
    JS::Value findRegisteredClass(const RZMBString& name) const;
    bool hasRegisteredClasses() const { return !m_registeredClasses.empty(); }

    // --- Registries of the other bindings. The hook owns the hooks of the shared-object,
    // net-connection, stream, net-stream and XML-socket registries (removing an entry deletes
    // the hook) and holds one reference to every XML node and pending XML request. ---
    void addSharedObject(RZJSHook* hook) { if (hook) m_sharedObjects.insert(hook); }
    void removeSharedObject(RZJSHook* hook);
    // Takes the hook out without deleting it (its own destructor calls this).
    void forgetSharedObject(RZJSHook* hook) { m_sharedObjects.erase(hook); }
    void addNetConnection(uint64_t key, RZJSHook* hook);
    void removeNetConnection(uint64_t key);
    RZJSHook* findNetConnection(uint64_t key) const;
    void addStream(uint64_t streamId, RZJSHook* hook);
    void removeStream(uint64_t streamId);
    // Erases the entry without deleting the hook (its object was finalized); the hook or null.
    RZJSHook* takeStream(uint64_t streamId);
    RZJSHook* findStream(uint64_t streamId) const;
    void addNetStream(uint64_t streamId, RZJSHook* hook);
    void removeNetStream(uint64_t streamId);
    RZJSHook* findNetStream(uint64_t streamId) const;
    // Erases the entry without deleting the hook (its object was finalized); the hook or null.
    RZJSHook* takeNetStream(uint64_t streamId);
    void addXMLSocket(RZJSHook* hook) { if (hook) m_xmlSockets.insert(hook); }
    void removeXMLSocket(RZJSHook* hook);
    // XML nodes that have a script object. Removing one lets its script object go (teardown);
    // forgetting one only drops the entry (its object was finalized).
    void addXmlNode(RZXmlNode* node);
    void removeXmlNode(RZXmlNode* node);
    void forgetXmlNode(RZXmlNode* node);
    // HTTP requests of LoadVars and XML objects, from creation to completion. Removing one lets
    // its hooks go (teardown: the core may free it later, off the script thread).
    void addXmlHttpRequest(ktl::script::HttpRequestBase* request);
    void removeXmlHttpRequest(ktl::script::HttpRequestBase* request);
    // Every request still held lets its hooks go (before the machine's hook list is cleared).
    void releaseXmlHttpRequests();
    size_t sharedObjectCount() const { return m_sharedObjects.size(); }
    size_t netConnectionCount() const { return m_netConnections.size(); }
    size_t streamCount() const { return m_streams.size(); }
    size_t netStreamCount() const { return m_netStreams.size(); }
    size_t xmlSocketCount() const { return m_xmlSockets.size(); }
    size_t xmlNodeCount() const { return m_xmlNodes.size(); }
    size_t xmlRequestCount() const { return m_xmlRequests.size(); }

    // --- Cached values of the properties (ApplicationProps.cpp fills them on first read). ---
    ktl::js::RootedSlot& serverSlot() { return m_server; }
    ktl::js::RootedSlot& nameSlot() { return m_name; }
    ktl::js::RootedSlot& hostnameSlot() { return m_hostname; }
    ktl::js::RootedSlot& configSlot() { return m_configObject; }

private:
    // application.<handler>(Client, Stream) for a publish or unpublish. ApplicationEvents.cpp.
    void callStreamHandler(const char* handler, const ktl::script::IntrusivePtr<IKtlClient>& client, RZJSHook* stream);

    // Field order follows the teardown and the registries' documentation.
    std::set<uint64_t> m_pendingConnections;
    std::map<RZMBString, ProxyEntry> m_proxies;
    ktl::script::IntrusivePtr<IKtlAppCtxt> m_appCtxt;
    ktl::js::RootedSlot m_server;
    ktl::js::RootedSlot m_name;
    ktl::js::RootedSlot m_clients;
    ktl::js::ClientIndexMap* m_clientMap = nullptr;
    std::map<RZMBString, std::unique_ptr<JS::PersistentRooted<JS::Value>>> m_registeredClasses;
    std::set<RZJSHook*> m_sharedObjects;
    std::map<uint64_t, RZJSHook*> m_netConnections;
    std::map<uint64_t, RZJSHook*> m_streams;
    std::map<uint64_t, RZJSHook*> m_netStreams;
    std::set<RZJSHook*> m_xmlSockets;
    std::map<RZXmlNode*, RZObjectPtr> m_xmlNodes;
    ktl::js::RootedSlot m_hostname;
    ktl::js::RootedSlot m_configObject;
    std::map<ktl::script::HttpRequestBase*, ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>> m_xmlRequests;
    RZConfigNodePtr m_config;
};
