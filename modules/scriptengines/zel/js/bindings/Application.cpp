// The application hook's life cycle, its clients and its registries.
#include "bindings/Application.h"
#include "HttpRequestBase.h"
#include "bindings/XML.h"

#include <js/Object.h>
#include <jsapi.h>

#include "bindings/ClientCollection.h"
#include "ClientRegistry.h"
#include "IJScriptVM.h"
#include "bindings/Client.h"
#include "bindings/NetConnection.h"
#include "bindings/ApplicationClass.h"

RZAppJSHook::RZAppJSHook(IKtlAppCtxt* appCtxt) : m_appCtxt(appCtxt) {}

RZAppJSHook::~RZAppJSHook() {
    unrootString(m_server);
    unrootString(m_name);
    unrootString(m_hostname);
    // The Client hooks belong to the client registry: only the collection's map goes here.
    ktl::js::freeRootedCollection(m_clients);
    // This raw pointer led into the collection just freed.
    m_clientMap = nullptr;
    unrootObject(m_configObject);
    while (!m_sharedObjects.empty()) removeSharedObject(*m_sharedObjects.begin());
    // Done before the registries below delete their hooks, because releaseProxyEntry follows the
    // raw hook pointers kept in each entry.
    for (auto& [name, entry] : m_proxies) releaseProxyEntry(entry);
    m_proxies.clear();
    while (!m_netConnections.empty()) removeNetConnection(m_netConnections.begin()->first);
    while (!m_streams.empty()) removeStream(m_streams.begin()->first);
    while (!m_netStreams.empty()) removeNetStream(m_netStreams.begin()->first);
    while (!m_xmlSockets.empty()) removeXMLSocket(*m_xmlSockets.begin());
    while (!m_xmlNodes.empty()) removeXmlNode(m_xmlNodes.begin()->first);
    releaseXmlHttpRequests();
    m_registeredClasses.clear();
    m_pendingConnections.clear();
    m_appCtxt = nullptr;
}

// Without a context nothing is made. The clients collection and the config object are made
// independently, so one can be missing while the other exists.
void RZAppJSHook::init() {
    JSContext* cx = context();
    if (!cx) return;
    // On failure m_clientMap keeps its value, null the first time, which is why the client methods
    // test it before use.
    if (ktl::js::ClientIndexMap* map = ktl::js::newRootedCollection(cx, m_clients)) m_clientMap = map;
    JS::RootedObject config(cx, ktl::js::newAppUserProps(cx, this));
    if (config) {
        // A rooted slot is initialised once and only set after that, so a repeated init() replaces
        // the config object instead of registering the root twice.
        if (!m_configObject.initialized())
            m_configObject.init(cx, JS::ObjectValue(*config));
        else
            m_configObject.set(JS::ObjectValue(*config));
    }
}

void RZAppJSHook::bindObject(JSContext* cx, JS::HandleObject object) {
    (void)cx;
    if (!object) return;
    setJSObject(object);
    init();
    // Set last, so a hook reached through the object's private data has already been through
    // init().
    ktl::js::setObjectPrivate(object, this);
}

// --- Clients ---

JSObject* RZAppJSHook::getClientsObject() const {
    // The slot stays uninitialised until init() has made the collection, and reading an object
    // from it before then would be invalid.
    return m_clients.initialized() && m_clients.get().isObject() ? &m_clients.get().toObject() : nullptr;
}

RZClientJSHook* RZAppJSHook::newClient(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    return ktl::js::newRegisteredClient(m_pVM, getRequestQueue(), client);
}

RZClientJSHook* RZAppJSHook::findClient(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    // Without a machine or its registry no client can be known, so the answer is null, the same as
    // for an unregistered client.
    ClientRegistry* registry = m_pVM ? m_pVM->getClientRegistry() : nullptr;
    return registry ? registry->lookup(client) : nullptr;
}

void RZAppJSHook::addAcceptedClient(RZClientJSHook* hook) {
    // A hook whose index is not 0 is left alone, so one that already has a place in the collection
    // is not added again.
    if (m_clientMap && hook && hook->getIndex() == 0) m_clientMap->add(hook);
}

// The pending mark and the proxies go even when the client has no registered hook. The registry
// comes last because it deletes the hook, which the proxies and the collection must have let go of
// by then.
void RZAppJSHook::removeClient(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    if (!client) return;
    uint64_t id = client->getId();
    m_pendingConnections.erase(id);
    // A proxy the client serves would keep a pointer to a hook that is about to go.
    for (auto it = m_proxies.begin(); it != m_proxies.end();) {
        // The byClient test matters because clientId is 0 in entries that no client serves. With
        // entries for client 7, for client 9 and one without a client, removing client 7 drops
        // only the first.
        if (it->second.byClient && it->second.clientId == id) {
            releaseProxyEntry(it->second);
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = m_proxies.erase(it);
        } else {
            ++it;
        }
    }
    RZClientJSHook* hook = findClient(client);
    if (!hook) return;
    if (m_clientMap) m_clientMap->remove(hook);
    if (ClientRegistry* registry = m_pVM ? m_pVM->getClientRegistry() : nullptr) registry->remove(client);
}

// --- Proxies ---

void RZAppJSHook::releaseProxyEntry(ProxyEntry& entry) {
    // The connection is passed its own current peer, so the client it points at now is the one it
    // forgets.
    if (entry.connection) entry.connection->forgetPeerClient(entry.connection->peerClient());
    entry.connection = nullptr;
    // The hook pointer is not cleared, so a second release of the same entry would unpin twice.
    // Callers therefore erase or overwrite the entry right after this call.
    if (entry.hook) entry.hook->unpinObject();
}

void RZAppJSHook::setProxy(const RZMBString& name, const ProxyEntry& entry) {
    auto it = m_proxies.find(name);
    if (it != m_proxies.end()) {
        // Released before being overwritten, since afterwards nothing here would still know which
        // hook to unpin.
        releaseProxyEntry(it->second);
        it->second = entry;
        return;
    }
    m_proxies.emplace(name, entry);
}

bool RZAppJSHook::removeProxy(const RZMBString& name) {
    auto it = m_proxies.find(name);
    if (it == m_proxies.end()) return false;
    releaseProxyEntry(it->second);
    m_proxies.erase(it);
    return true;
}

// The pointer leads into the map. It stays valid while other names come and go, ends when this
// name is removed, and shows the new contents if setProxy replaces the entry.
const RZAppJSHook::ProxyEntry* RZAppJSHook::findProxy(const RZMBString& name) const {
    auto it = m_proxies.find(name);
    return it == m_proxies.end() ? nullptr : &it->second;
}

// --- Registered classes ---

void RZAppJSHook::setRegisteredClass(const RZMBString& name, JS::HandleValue constructor) {
    // Erasing first serves both uses: a value that is not callable leaves the name unregistered,
    // and a new constructor can take the place of an old one, which emplace alone would not
    // replace. Without a context the name also ends up unregistered.
    m_registeredClasses.erase(name);
    JSContext* cx = context();
    if (!cx || !constructor.isObject() || !JS::IsCallable(&constructor.toObject())) return;
    m_registeredClasses.emplace(name, std::make_unique<JS::PersistentRooted<JS::Value>>(cx, constructor));
}

// The result is a bare value. A caller must root it before doing anything that can collect
// garbage, since the registration that keeps it alive may be removed meanwhile.
JS::Value RZAppJSHook::findRegisteredClass(const RZMBString& name) const {
    auto it = m_registeredClasses.find(name);
    return it == m_registeredClasses.end() ? JS::UndefinedValue() : it->second->get();
}

// --- Registries of the other bindings ---

void RZAppJSHook::removeSharedObject(RZJSHook* hook) {
    // Only a hook that was still registered is deleted; for others the pointer is merely compared,
    // not followed. The entry is gone before the delete, so a destructor that calls
    // forgetSharedObject finds nothing.
    if (m_sharedObjects.erase(hook) != 0) delete hook;
}

void RZAppJSHook::addNetConnection(uint64_t key, RZJSHook* hook) { m_netConnections[key] = hook; }

void RZAppJSHook::removeNetConnection(uint64_t key) {
    auto it = m_netConnections.find(key);
    if (it == m_netConnections.end()) return;
    // Erased before the delete, as in the other registries: a hook whose destructor removes its
    // own entry must find it gone, not delete itself a second time.
    RZJSHook* hook = it->second;
    m_netConnections.erase(it);
    delete hook;
}

// The registry keeps ownership, so the pointer is good only until the entry is removed.
RZJSHook* RZAppJSHook::findNetConnection(uint64_t key) const {
    auto it = m_netConnections.find(key);
    return it == m_netConnections.end() ? nullptr : it->second;
}

void RZAppJSHook::addStream(uint64_t streamId, RZJSHook* hook) { m_streams[streamId] = hook; }

void RZAppJSHook::removeStream(uint64_t streamId) {
    auto it = m_streams.find(streamId);
    if (it == m_streams.end()) return;
    // The pointer is copied out because the iterator is no longer usable after the erase.
    RZJSHook* hook = it->second;
    m_streams.erase(it);
    delete hook;
}

// Ownership passes to the caller with the result. A later removeStream for the same id finds no
// entry and deletes nothing.
RZJSHook* RZAppJSHook::takeStream(uint64_t streamId) {
    auto it = m_streams.find(streamId);
    if (it == m_streams.end()) return nullptr;
    RZJSHook* hook = it->second;
    m_streams.erase(it);
    return hook;
}

RZJSHook* RZAppJSHook::findStream(uint64_t streamId) const {
    auto it = m_streams.find(streamId);
    return it == m_streams.end() ? nullptr : it->second;
}

void RZAppJSHook::addNetStream(uint64_t streamId, RZJSHook* hook) { m_netStreams[streamId] = hook; }

void RZAppJSHook::removeNetStream(uint64_t streamId) {
    auto it = m_netStreams.find(streamId);
    if (it == m_netStreams.end()) return;
    RZJSHook* hook = it->second;
    m_netStreams.erase(it);
    delete hook;
}

// As with takeStream, the caller now owns the hook and removeNetStream will no longer delete it.
RZJSHook* RZAppJSHook::takeNetStream(uint64_t streamId) {
    auto it = m_netStreams.find(streamId);
    if (it == m_netStreams.end()) return nullptr;
    RZJSHook* hook = it->second;
    m_netStreams.erase(it);
    return hook;
}

RZJSHook* RZAppJSHook::findNetStream(uint64_t streamId) const {
    auto it = m_netStreams.find(streamId);
    return it == m_netStreams.end() ? nullptr : it->second;
}

void RZAppJSHook::removeXMLSocket(RZJSHook* hook) {
    // The erase count decides, so a second removal of the same hook does nothing.
    if (m_xmlSockets.erase(hook) != 0) delete hook;
}

void RZAppJSHook::addXmlNode(RZXmlNode* node) {
    // Adding a node twice keeps the first entry, so the registry still holds a single reference to
    // it.
    if (node) m_xmlNodes.emplace(node, RZObjectPtr(node));
}

void RZAppJSHook::removeXmlNode(RZXmlNode* node) {
    auto it = m_xmlNodes.find(node);
    if (it == m_xmlNodes.end()) return;
    // The entry's reference keeps the node while its script object lets go of it.
    RZObjectPtr held = it->second;
    m_xmlNodes.erase(it);
    // Called after the erase, so the teardown loop gets a shorter map each time, and a
    // forgetXmlNode call arriving during the unbind finds nothing to drop.
    node->unbind();
}

// This may drop the last reference, so a caller must not use the node afterwards unless it holds
// one of its own.
void RZAppJSHook::forgetXmlNode(RZXmlNode* node) { m_xmlNodes.erase(node); }

void RZAppJSHook::addXmlHttpRequest(ktl::script::HttpRequestBase* request) {
    if (request) m_xmlRequests.emplace(request, ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>(request));
}

// Each pass starts again from the first entry, because releasing one request may change the map
// and leave a saved iterator invalid. Every pass erases an entry, so the loop ends.
void RZAppJSHook::releaseXmlHttpRequests() {
    while (!m_xmlRequests.empty()) removeXmlHttpRequest(m_xmlRequests.begin()->first);
}

void RZAppJSHook::removeXmlHttpRequest(ktl::script::HttpRequestBase* request) {
    auto it = m_xmlRequests.find(request);
    if (it == m_xmlRequests.end()) return;
    // Keeps the request alive through releaseHooks(), as the erase drops the registry's own
    // reference first.
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> held = it->second;
    m_xmlRequests.erase(it);
    held->releaseHooks();
}
