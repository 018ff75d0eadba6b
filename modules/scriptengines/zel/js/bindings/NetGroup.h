// The NetGroup class: a membership of a NetConnection's core connection in a peer group. Each
// native is one call of the core's group object (waited for where the core answers through a
// result); what the group reports arrives through its event context (ZelNGCtxt) as the handlers
// below, each firing the object's onStatus. The hook lives as long as its object; the object
// keeps its NetConnection object reachable, so the connection outlives the group.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <string>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZMemory.h"
#include "ktlcore.h"
#include "zelbase.h"

class RZNetConnectionJSHook;

namespace ktl::js {
class ZelNGCtxt;
extern const JSClass& kNetGroupClass;
}  // namespace ktl::js

namespace ktl::js::net {

class NetGroupHook : public RZJSHook {
public:
    NetGroupHook(ktl::script::IJScriptVM* vm, const std::string& groupspec);
    // Leaves the group without a status; queued events find no hook afterwards.
    ~NetGroupHook() override;
    void init() override;

    // Makes the event context and asks the core for the group; false (reported) on failure.
    bool create(JSContext* cx, IKtlNetConnection* connection);
    IKtlNetGroup* group() const { return m_group.get(); }
    const std::string& groupspec() const { return m_groupspec; }
    // The hook of the NetConnection object the group was made with (kept reachable by the group's
    // object); null when the object is gone.
    RZNetConnectionJSHook* connectionHook() const;

    // --- Events (from ZelNGCtxt jobs) ---
    void onPostingNotify(const RZMemoryPtr& message, const RZMemoryPtr& messageId);
    void onNeighborConnect(const std::string& neighbor, const std::string& peerId, bool connect);
    void onMulticastStreamNotify(const RZMemoryPtr& name, int kind);
    void onStatusMessage(const RZBuffer& info);
    void onLocalCoverageNotify();
    void onSendToNotify(const RZMemoryPtr& message, const std::string& from, bool fromLocal);
    void onFetchIndex(uint64_t index, bool failed);
    void onFetchResult(uint64_t index, const RZMemoryPtr& object);
    void onReplicationRequest(uint64_t index, int32_t requestId);

    // The finalizer's part: no event reaches the hook from now on.
    void detachFromObject();

private:
    ktl::script::IntrusivePtr<IKtlNetGroup> m_group;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::script::IntrusivePtr<ktl::js::ZelNGCtxt> m_context;
    std::string m_groupspec;
};

}  // namespace ktl::js::net
