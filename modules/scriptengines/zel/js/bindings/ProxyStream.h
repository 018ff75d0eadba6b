// The hook of a ProxyStream script object: starts and stops the core's relay of a stream over a
// NetConnection's core connection and hands the relay's statuses to the object's onStatus. It
// lives as long as its object (the finalizer hands it over for deletion); a running relay pins
// the object, so a relay is never stopped because the script dropped its last reference.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include "RZJSHook.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::js {
class ZelPSCtxt;
}

class ProxyStreamJSHook : public RZJSHook {
public:
    ProxyStreamJSHook(IKtlNetConnection* connection, ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue);
    // Stops a running relay without a status.
    ~ProxyStreamJSHook() override;
    // Becomes the object's private data.
    void init() override;

    bool proxyFrom(const char* first, const char* second);
    // Stops a running relay; false when none ran (or the core refused a waited stop).
    bool stopRelay(const char* reason, bool wait);
    bool isRunning() const { return m_proxy != nullptr; }
    // A null code does nothing; otherwise onStatus({level "", code, description "", reason}).
    void onStatusInfo(const char* code, const char* reason);

private:
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::script::IntrusivePtr<IKtlProxyStream> m_proxy;
    ktl::script::IntrusivePtr<ktl::js::ZelPSCtxt> m_context;
    bool m_runPinned = false;
};
