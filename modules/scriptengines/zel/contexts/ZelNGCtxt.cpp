/*
 * Relays group events to the script object's hook through the application's queue, and offers
 * helpers that read core memory blocks within their bounds. The notify methods capture their
 * arguments in a lambda; post queues it with a reference to this context and runs it only if the
 * hook is still attached. Several pairs of events share one hook method and are told apart by its
 * last argument.
 */
#include "contexts/ZelNGCtxt.h"

#include <cstring>

#include "RZJSHook.h"
#include "RZProcess.h"
#include "bindings/NetGroup.h"
#include "contexts/ZelNCCtxt.h"

namespace ktl::js {

namespace {

// The data length is signed and may exceed the block, so it is brought into the range 0 to
// capacity: -1 gives 0, and 300 in a block of 256 gives 256.
uint32_t blockLength(const RZMemoryPtr& block) {
    if (!block || !block->getData()) return 0;
    const int32_t length = block->getDataLength();
    if (length <= 0) return 0;
    return std::min<uint32_t>(static_cast<uint32_t>(length), block->getCapacity());
}

}  // namespace

RZBuffer memoryBytes(const RZMemoryPtr& block) {
    const uint32_t length = blockLength(block);
    RZBuffer buffer(length);
    if (length != 0) buffer.append(block->getData(), length);
    return buffer;
}

std::string memoryText(const RZMemoryPtr& block) {
    if (!block || !block->getData()) return std::string();
    // The text ends at its NUL, or at the end of the block's data when the core left none.
    const char* data = reinterpret_cast<const char*>(block->getData());
    // A block without a positive data length is searched up to its capacity, unlike in
    // memoryBytes, which returns nothing for it. With length 0, capacity 64 and "abc" before a NUL
    // the result is "abc"; with length 5 and no NUL it is those 5 characters.
    const size_t limit = block->getDataLength() > 0 ? blockLength(block) : block->getCapacity();
    return std::string(data, strnlen(data, limit));
}

ZelNGCtxt::ZelNGCtxt(net::NetGroupHook* hook) : m_hook(hook) {
    if (!hook) rzAssertFailed("zelngctxt", 60);
}

template <class Body>
void ZelNGCtxt::post(Body body) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelNGCtxt> self(this);
    // A refused post drops the event with its copies and this reference.
    queue->post([self, body = std::move(body)]() mutable {
        // Read when the job runs, not when it is posted, since the hook may be detached while the
        // job waits.
        net::NetGroupHook* hook = self->m_hook;
        if (!hook) return true;
        RZJSHookPin pin(hook);
        body(hook);
        return true;
    });
}

void ZelNGCtxt::notifyPosting(RZMemoryPtr message, RZMemoryPtr messageId) {
    // The job takes over the block pointers, not a copy of the bytes, so the blocks must not be
    // changed after this call.
    post([m = std::move(message), id = std::move(messageId)](net::NetGroupHook* h) { h->onPostingNotify(m, id); });
}

void ZelNGCtxt::notifyNeighborConnect(const std::string& address, const std::string& peerId) {
    post([a = address, p = peerId](net::NetGroupHook* h) { h->onNeighborConnect(a, p, true); });
}

void ZelNGCtxt::notifyNeighborDisconnect(const std::string& address, const std::string& peerId) {
    // Shares onNeighborConnect with the connect event; false marks the neighbour as gone.
    post([a = address, p = peerId](net::NetGroupHook* h) { h->onNeighborConnect(a, p, false); });
}

void ZelNGCtxt::notifyMulticastPublish(RZMemoryPtr streamName) {
    post([n = std::move(streamName)](net::NetGroupHook* h) { h->onMulticastStreamNotify(n, 0); });
}

void ZelNGCtxt::notifyMulticastUnpublish(RZMemoryPtr streamName) {
    // The same hook method serves publish with 0 and unpublish with 1.
    post([n = std::move(streamName)](net::NetGroupHook* h) { h->onMulticastStreamNotify(n, 1); });
}

void ZelNGCtxt::notifyStatus(const KtlByteBlock& info) {
    // Unlike the memory blocks, this one is a bare pointer and length, so its bytes are copied
    // before the call returns.
    post([b = copyByteBlock(info)](net::NetGroupHook* h) { h->onStatusMessage(b); });
}

void ZelNGCtxt::notifyLocalCoverage() {
    post([](net::NetGroupHook* h) { h->onLocalCoverageNotify(); });
}

void ZelNGCtxt::notifySendTo(RZMemoryPtr message, std::string sender, bool fromLocal) {
    post([m = std::move(message), s = std::move(sender), fromLocal](net::NetGroupHook* h) {
        h->onSendToNotify(m, s, fromLocal);
    });
}

void ZelNGCtxt::notifyFetchSendNotify(uint64_t index) {
    post([index](net::NetGroupHook* h) { h->onFetchIndex(index, false); });
}

void ZelNGCtxt::notifyFetchFailed(uint64_t index) {
    // True marks the failure; notifyFetchSendNotify passes false for the same index.
    post([index](net::NetGroupHook* h) { h->onFetchIndex(index, true); });
}

void ZelNGCtxt::notifyFetchResult(uint64_t index, RZMemoryPtr object) {
    post([index, o = std::move(object)](net::NetGroupHook* h) { h->onFetchResult(index, o); });
}

void ZelNGCtxt::notifyReplicationRequest(uint64_t index, int32_t requestId) {
    post([index, requestId](net::NetGroupHook* h) { h->onReplicationRequest(index, requestId); });
}

}  // namespace ktl::js
