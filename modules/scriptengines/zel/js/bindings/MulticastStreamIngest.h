// The MulticastStreamIngest class: the intake of a stream multicast in a peer group, one object
// per (groupspec, stream name) of a connection, made by NetGroup.getMulticastStreamIngest and
// kept in that connection's ingest registry. The registry holds only the hook; the object is not
// pinned, so it lives while the script holds it. A dying object leaves the registry before its
// finalizer runs, so no lookup hands out a collected object; its deferred deletion closes the
// core ingest.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <string>

#include "RZJSHook.h"
#include "RZMemory.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZNetConnectionJSHook;

namespace ktl::js {

namespace net {
class NetGroupHook;
}
class ZelMulticastStreamIngestCtxt;

extern const JSClass& kMulticastStreamIngestClass;

class jsMulticastStreamIngestHook : public RZJSHook {
public:
    // The status an immediate result keeps when the core did not fill it.
    static constexpr int32_t kUnfilled = -1;

    // Makes the object, the event context and the core ingest, and starts it (waited for).
    // Without the connection's core object, the object model or the core ingest there is no
    // object (hasObject false): the caller deletes the hook.
    jsMulticastStreamIngestHook(JSContext* cx, net::NetGroupHook* group, const std::string& stream);
    // Closes the core ingest (again: harmless); queued events find no hook.
    ~jsMulticastStreamIngestHook() override;
    void init() override;

    bool hasObject() const { return getJSObject() != nullptr; }
    // The object for a script (read barrier).
    JSObject* object() { return m_scriptObject; }
    const std::string& groupspec() const { return m_groupspec; }
    const std::string& streamName() const { return m_stream; }
    bool ingesting() const { return m_ingesting; }
    IKtlMulticastStreamIngest* ingest() const { return m_ingest.get(); }
    ZelMulticastStreamIngestCtxt* eventContext() const { return m_context.get(); }

    // close: the core ingest's close (waited for); out of the registry; not ingesting.
    void close();
    // The connection detached its registry.
    void clearConnectionLink() { m_connection = nullptr; }

    // --- For Stream.playFromGroup ---
    void attachStream(IKtlStream* stream, double startTime);
    void detachStream(IKtlStream* stream);
    bool isConnected();

    // --- Events (from ZelMulticastStreamIngestCtxt jobs) ---
    void onGapNotify(const RZMemoryPtr& info);
    void onReset();
    void onPublishNotify();
    void onUnpublishNotify();

    // The finalizer: out of the registry (no core call); deleted after the collection.
    void objectFinalized(JSObject* obj);
    // After marking: a dying object leaves the registry.
    void updateWeakObject(JSTracer* trc);

private:
    void leaveRegistry();
    // An information object with the code and the named text property when given, to onStatus
    // (always, or only when the property could be set).
    void fire(const char* code, const char* property, const std::string* text, bool always);

    std::string m_stream;
    std::string m_groupspec;
    bool m_ingesting = false;
    RZNetConnectionJSHook* m_connection = nullptr;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_coreConnection;
    ktl::script::IntrusivePtr<IKtlMulticastStreamIngest> m_ingest;
    ktl::script::IntrusivePtr<ZelMulticastStreamIngestCtxt> m_context;
};

// NetGroup.getMulticastStreamIngest after its checks: the connection's object for (the group's
// groupspec, stream), made on first request; null when none can be made. False on a script error.
bool multicastStreamIngestFor(JSContext* cx, net::NetGroupHook* group, RZNetConnectionJSHook* connection,
                              const std::string& stream, JS::MutableHandleValue out);

}  // namespace ktl::js
