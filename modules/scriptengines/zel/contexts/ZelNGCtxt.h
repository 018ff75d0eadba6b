// The event context of one NetGroup script object: the core reports the group's postings,
// neighbours, multicast streams, statuses, coverage changes, routed messages and replication
// events here on its own threads; each report is copied into a job on the application's serial
// queue, which hands it to the object's hook on the script thread while the hook is attached.
#pragma once

#include <string>

#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "RZMemory.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::js::net {
class NetGroupHook;
}

namespace ktl::js {

class ZelNGCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptNGCtxt> {
public:
    explicit ZelNGCtxt(net::NetGroupHook* hook);

    void notifyPosting(RZMemoryPtr message, RZMemoryPtr messageId) override;
    void notifyNeighborConnect(const std::string& address, const std::string& peerId) override;
    void notifyNeighborDisconnect(const std::string& address, const std::string& peerId) override;
    void notifyMulticastPublish(RZMemoryPtr streamName) override;
    void notifyMulticastUnpublish(RZMemoryPtr streamName) override;
    void notifyStatus(const KtlByteBlock& info) override;
    void notifyLocalCoverage() override;
    void notifySendTo(RZMemoryPtr message, std::string sender, bool fromLocal) override;
    void notifyFetchSendNotify(uint64_t index) override;
    void notifyFetchFailed(uint64_t index) override;
    void notifyFetchResult(uint64_t index, RZMemoryPtr object) override;
    void notifyReplicationRequest(uint64_t index, int32_t requestId) override;

    // Script thread: queued and later events do nothing from now on.
    void detachHook() { m_hook = nullptr; }
    net::NetGroupHook* hook() const { return m_hook; }

private:
    template <class Body>
    void post(Body body);

    net::NetGroupHook* m_hook;
};

// The bytes of a core memory block (its data length, within its capacity).
RZBuffer memoryBytes(const RZMemoryPtr& block);
// The NUL-terminated text of a core memory block, read within the block.
std::string memoryText(const RZMemoryPtr& block);

}  // namespace ktl::js
