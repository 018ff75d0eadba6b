// Maps each connected client of the core (by its 64-bit id) to the hook of its Client script
// object, so that the application hook finds the hook again on a disconnect, call or publish.
// Script thread only.
#pragma once

#include <cstdint>
#include <map>

#include "ktlcore.h"
#include "zelbase.h"

class RZClientJSHook;

class IClientRegistry {
public:
    virtual bool add(const ktl::script::IntrusivePtr<IKtlClient>& client, RZClientJSHook* hook) = 0;
    virtual void remove(const ktl::script::IntrusivePtr<IKtlClient>& client) = 0;
    virtual RZClientJSHook* lookup(const ktl::script::IntrusivePtr<IKtlClient>& client) = 0;
    virtual ~IClientRegistry() = default;
};

class ClientRegistry : public IClientRegistry {
public:
    ClientRegistry() = default;
    ClientRegistry(const ClientRegistry&) = delete;
    ClientRegistry& operator=(const ClientRegistry&) = delete;
    // Deletes every hook still registered.
    ~ClientRegistry() override;

    // False for a null client or an id already registered; the caller keeps a refused hook.
    // Otherwise the registry owns the hook.
    bool add(const ktl::script::IntrusivePtr<IKtlClient>& client, RZClientJSHook* hook) override;
    // Deletes the hook of a registered client; nothing otherwise.
    void remove(const ktl::script::IntrusivePtr<IKtlClient>& client) override;
    // The registered hook, or null (also for a null client).
    RZClientJSHook* lookup(const ktl::script::IntrusivePtr<IKtlClient>& client) override;

    void clear();
    size_t size() const { return m_hooks.size(); }

private:
    std::map<uint64_t, RZClientJSHook*> m_hooks;
};
