/*
 * Keeps an owning map from client id to hook, in which an entry is taken out before its hook is
 * deleted.
 */
#include "ClientRegistry.h"

#include "bindings/Client.h"

ClientRegistry::~ClientRegistry() { clear(); }

bool ClientRegistry::add(const ktl::script::IntrusivePtr<IKtlClient>& client, RZClientJSHook* hook) {
    if (!client) return false;
    // emplace leaves an existing entry alone: a second add for id 7 returns false and the first
    // hook stays.
    return m_hooks.emplace(client->getId(), hook).second;
}

void ClientRegistry::remove(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    if (!client) return;
    auto it = m_hooks.find(client->getId());
    if (it == m_hooks.end()) return;
    RZClientJSHook* hook = it->second;
    // Erased first: the hook's destructor may look the client up again.
    m_hooks.erase(it);
    delete hook;
}

RZClientJSHook* ClientRegistry::lookup(const ktl::script::IntrusivePtr<IKtlClient>& client) {
    if (!client) return nullptr;
    auto it = m_hooks.find(client->getId());
    return it == m_hooks.end() ? nullptr : it->second;
}

void ClientRegistry::clear() {
    // Starts again from begin() each round, since a kept iterator could dangle if a hook's
    // destructor changed the map.
    while (!m_hooks.empty()) {
        auto it = m_hooks.begin();
        RZClientJSHook* hook = it->second;
        m_hooks.erase(it);
        delete hook;
    }
}
