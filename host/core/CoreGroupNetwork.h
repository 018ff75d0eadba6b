// The stand-in core's peer groups: the groupspec builder and the process-wide groupspec encoder,
// and one group network per object model with the members of its groups.
//
// Groupspec text (ours): "G:<name>" then ';'-separated fields in a fixed order: the option
// letters ("o=" routing r, multicast m, object replication x, posting p, peer-to-peer off d,
// ip multicast member updates u, server channel s), "v=<min version>", "u=<unique token>",
// "b=<peer id>" and "i=<address entry>" entries, then the authorizations "pa=<digest>" (posting)
// and "qa=<digest>" (publishing). The name and every free text are percent-encoded, so ';' and
// '%' never appear raw inside a field. Passwords never appear: only their salted digests.
//
// A network runs its work on a core thread of its own: joins complete there (through the
// completer), and every event a member receives is handed to its event context from that thread,
// never inside the library's call. Members are keyed by (connection, group name), each group
// object of a connection being a member of its own; a member without a connection is a scenario
// peer known by its name.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "RZMemory.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

// --- Groupspec text ---

// The fields of a groupspec text, as parsed.
struct Groupspec {
    std::string name;
    std::string options;  // option letters, sorted
    uint32_t minVersion = 1;
    std::string unique;
    std::vector<std::string> bootstrap;
    std::vector<std::string> addresses;  // encoded address specs
    std::string postingAuth;
    std::string publishAuth;

    // The text, with or without the authorizations; the authorizations alone.
    std::string text(bool withAuthorizations) const;
    std::string authorizations() const;
    // False for text that is no groupspec (the fields unchanged then).
    static bool parse(const std::string& text, Groupspec& out);
};

// The groupspec a scenario line's GROUP names: a groupspec text as it is, else a group name.
std::string groupspecOf(const std::string& group);
// The digest a client's group join or leave carries: the encoder's digest of the group's
// canonical groupspec.
std::string groupDigest(const std::string& groupspec);

std::string percentEncode(const std::string& text);
// The salted digest a password gives ("" without a password).
std::string passwordDigest(const std::string& kind, const std::string& password, const std::string& salt);
// An address entry "<address>[:<port>][@<source>]"; false for a bad address, port or source.
bool encodeAddressEntry(const char* address, uint32_t port, const char* source, std::string& out);
// Copies the text into the buffer, cut to size - 1 bytes, NUL-terminated; false when it did not fit.
bool writeText(const std::string& text, char* buffer, uint32_t size);

class CoreGroupSpecifier : public ktl::script::ImplBase<IKtlGroupSpecifier> {
public:
    explicit CoreGroupSpecifier(const std::string& name);
    ~CoreGroupSpecifier() override;
    static int liveCount();

    void setRoutingEnabled(bool on) override { setOption('r', on); }
    bool isRoutingEnabled() override { return option('r'); }
    void setMulticastEnabled(bool on) override { setOption('m', on); }
    bool isMulticastEnabled() override { return option('m'); }
    void setObjectReplicationEnabled(bool on) override { setOption('x', on); }
    bool isObjectReplicationEnabled() override { return option('x'); }
    void setPostingEnabled(bool on) override { setOption('p', on); }
    bool isPostingEnabled() override { return option('p'); }
    void setPeerToPeerDisabled(bool on) override { setOption('d', on); }
    bool isPeerToPeerDisabled() override { return option('d'); }
    void setIPMulticastMemberUpdatesEnabled(bool on) override { setOption('u', on); }
    bool isIPMulticastMemberUpdatesEnabled() override { return option('u'); }
    void setServerChannelEnabled(bool on) override { setOption('s', on); }
    bool isServerChannelEnabled() override { return option('s'); }
    uint32_t getMinGroupspecVersion() override;
    void setMinGroupspecVersion(uint32_t version) override;
    void setPublishPassword(const char* password, const char* salt) override;
    void setPostingPassword(const char* password, const char* salt) override;
    void reserved18() override {}
    void makeUnique() override;
    void addBootstrapPeer(const char* peerId) override;
    int32_t addIPMulticastAddress(const char* address, uint32_t port, const char* source) override;
    void toString(char* buffer, uint32_t size) override;
    void groupspecWithoutAuthorizations(char* buffer, uint32_t size) override;
    void groupspecWithAuthorizations(char* buffer, uint32_t size) override;
    void authorizations(char* buffer, uint32_t size) override;
    uint32_t getTextSize() override;

private:
    void setOption(char letter, bool on);
    bool option(char letter);

    mutable std::mutex m_mutex;
    Groupspec m_groupspec;
};

class CoreGroupspecEncoder : public ktl::script::ImplBase<IKtlGroupspecEncoder> {
public:
    static constexpr int32_t kMaxVersion = 2;
    // The one encoder of the process (made on first use, never released).
    static CoreGroupspecEncoder* instance();

    int32_t encodeBootstrapPeerIDSpec(const char* peerId, char* buffer, uint32_t size) override;
    int32_t encodeIPMulticastAddressSpec(const char* address, uint32_t port, const char* source, char* buffer,
                                         uint32_t size) override;
    int32_t encodePostingAuthorization(const char* password, char* buffer, uint32_t size) override;
    int32_t encodePublishAuthorization(const char* password, char* buffer, uint32_t size) override;
    int32_t canonicalGroupspec(const char* groupspec, char* buffer, uint32_t size) override;
    int32_t encodeGroupspecDigest(const char* groupspec, char* buffer, uint32_t size) override;
    int32_t getMaxSupportedGroupspecVersion() override { return kMaxVersion; }
};

// A peer id: 64 hexadecimal digits.
bool isPeerId(const std::string& text);

// The identity key of a core connection (its "IKtlIdentity", else its address): the owner key of
// the members and ingests made over it.
uint64_t connectionIdentity(IKtlNetConnection* connection);

// --- The group network ---

// Closed ranges of object indices.
class IndexRanges {
public:
    void add(uint64_t first, uint64_t last);
    void remove(uint64_t first, uint64_t last);
    bool contains(uint64_t index) const;
    bool empty() const { return m_ranges.empty(); }
    const std::map<uint64_t, uint64_t>& ranges() const { return m_ranges; }

private:
    std::map<uint64_t, uint64_t> m_ranges;  // first -> last
};

class CoreGroupNetwork {
public:
    using MemberId = uint64_t;
    // The owner of a member: a connection's identity key, or a scenario peer's name.
    struct Owner {
        uint64_t connection = 0;
        std::string peer;
        bool operator<(const Owner& o) const {
            return connection != o.connection ? connection < o.connection : peer < o.peer;
        }
    };
    // Traffic in bytes, by the eight rates' order.
    enum Traffic { kPostSendData, kPostSendControl, kPostReceiveData, kPostReceiveControl, kRouteSend,
                   kRouteReceive, kReplicationSend, kReplicationReceive, kTrafficKinds };

    CoreGroupNetwork(CoreLog& log, CoreCompleter& completer);
    ~CoreGroupNetwork();
    CoreGroupNetwork(const CoreGroupNetwork&) = delete;
    CoreGroupNetwork& operator=(const CoreGroupNetwork&) = delete;

    CoreLog& log() { return m_log; }
    CoreCompleter& completer() { return m_completer; }
    // Members alive in every network of the process (tests).
    static int liveMembers();

    // Runs the task on the network's thread, after what was posted before.
    void post(std::function<void()> task);
    // Waits (bounded) until the thread has run everything posted so far.
    bool waitIdle(int timeoutMs);
    // The next replication request gets this id (tests).
    void setNextRequestId(int32_t id);

    // --- Membership ---
    // The member of (owner, group name), made when absent; its events go to the context. own: a
    // new member even when the owner has one in the group (one per group object); find answers
    // the first.
    MemberId member(const Owner& owner, const std::string& group, ktl::script::IScriptNGCtxt* context,
                    bool own = false);
    // The member of (owner, group), 0 when none.
    MemberId find(const Owner& owner, const std::string& group);
    // Joins the member: with its neighbours linked, it takes part in the group from now on. Runs
    // on the network's thread; then done(status) there.
    void join(MemberId id, const std::string& groupspec, std::function<void(int32_t)> done);
    // Leaves the group; notify: the member hears its neighbours go too.
    void leave(MemberId id, bool notify);
    // Forgets the member (its owner let go); leaves first.
    void drop(MemberId id);
    // A status the member raised, handed back to it as a status event.
    void raiseStatus(MemberId id, const std::string& code, const std::string& level);
    // Every member of the connection leaves its groups (the connection closed).
    void leaveAll(uint64_t connection);

    // --- Traffic ---
    // The message id, "" when the member is not joined.
    std::string postMessage(MemberId id, const std::vector<uint8_t>& message);
    enum SendResult { kError = 0, kNoRoute = 1, kSent = 2 };
    int32_t sendToNearest(MemberId id, const std::vector<uint8_t>& message, const std::string& address);
    int32_t sendToNeighbor(MemberId id, const std::vector<uint8_t>& message, const std::string& neighbor);
    int32_t sendToAllNeighbors(MemberId id, const std::vector<uint8_t>& message);

    // --- State ---
    std::string peerId(MemberId id);
    std::string address(MemberId id);
    std::string groupspec(MemberId id);
    bool joined(MemberId id);
    size_t neighborCount(MemberId id);
    size_t memberCount(MemberId id);
    void rates(MemberId id, double out[kTrafficKinds]);
    bool setReceiveMode(MemberId id, const std::string& mode);
    int32_t receiveMode(MemberId id);
    void setLowestFirst(MemberId id, bool lowestFirst);
    bool lowestFirst(MemberId id);
    std::pair<std::string, std::string> coverage(MemberId id);
    // 0 when the peer is a member of the group (linked as a neighbour), 1 otherwise.
    int32_t addNeighbor(MemberId id, const std::string& peer);

    // --- Replication ---
    void updateHave(MemberId id, bool add, uint64_t first, uint64_t last);
    void updateWant(MemberId id, bool add, uint64_t first, uint64_t last);
    void writeRequested(MemberId id, uint32_t requestId, const std::vector<uint8_t>& object);
    void denyRequested(MemberId id, uint32_t requestId);
    // A scenario peer answers requests itself: with the objects it was given, or denying them.
    void setAutoAnswer(MemberId id, bool deny);
    // The AMF bytes a scenario peer answers with for the objects first to last (null for objects
    // it was given nothing for); the answer mode stays.
    void setAutoObjects(MemberId id, uint64_t first, uint64_t last, const std::vector<uint8_t>& object);

    // --- Multicast streams ---
    // An ingest takes in the stream (group, name) once started; members publish streams into
    // their group. Notices and gaps reach the contexts from the network's thread.
    using IngestId = uint64_t;
    // Fragments a send is cut into.
    static constexpr size_t kFragmentBytes = 1024;
    IngestId addIngest(uint64_t connection, ktl::script::IScriptMulticastStreamIngestCtxt* context);
    // Binds the ingest to (the groupspec's group, stream); a stream published there already is
    // announced to it. Then done(status) on the network's thread.
    void startIngest(IngestId id, const std::string& groupspec, const std::string& stream,
                     std::function<void(int32_t)> done);
    // Unbinds the ingest (its close); dropIngest forgets it (its core object goes).
    void stopIngest(IngestId id);
    void dropIngest(IngestId id);
    // The ingest's statistics (all zeros for an unknown one).
    KtlMulticastStats ingestStats(IngestId id);
    static int liveIngests();
    // The member starts or stops publishing the stream in its group (on the network's thread,
    // after what was posted before): every other member and every ingest of (group, stream) hear
    // it. A member that is not linked publishes nothing.
    void publishStream(MemberId id, const std::string& stream, bool publish);
    // The publisher's data, counted at every ingest of the stream it publishes.
    void streamData(MemberId id, const std::string& stream, size_t bytes);
    // The ingests of (group, stream) lost fragments, or see the stream reset.
    void streamGap(const std::string& group, const std::string& stream, uint64_t count);
    void streamReset(const std::string& group, const std::string& stream);
    // The fragments a send of that many bytes is cut into (at least one).
    static uint64_t fragmentsOf(size_t bytes) { return bytes == 0 ? 1 : (bytes + kFragmentBytes - 1) / kFragmentBytes; }

    // The group address of a peer id.
    static std::string groupAddress(const std::string& peerId);
    // The member's event context (tests that hand it events themselves).
    ktl::script::IntrusivePtr<ktl::script::IScriptNGCtxt> context(MemberId id);

private:
    struct Member;
    struct Request {
        MemberId requester = 0;
        MemberId holder = 0;
        uint64_t index = 0;
        std::vector<MemberId> others;
    };
    using Events = std::vector<std::function<void()>>;

    void run();
    Member* lookup(MemberId id);
    std::vector<Member*> groupMembers(const std::string& group, bool joinedOnly);
    void link(Member& a, Member& b, Events& out);
    void unlink(Member& m, bool notify, Events& out);
    void updateCoverage(const std::string& group, Events& out);
    void replicate(Events& out);
    void request(Member& requester, uint64_t index, std::vector<MemberId> holders, Events& out);
    // Counts a routed message and hands it to the receiver when it takes it (the sender itself:
    // a local delivery).
    void route(Member& from, Member& to, const std::vector<uint8_t>& message, bool accepted, Events& out);
    void answerAutomatically(MemberId holder, int32_t requestId, uint64_t index);
    // Takes the holder's pending request of that id out.
    bool takeRequest(MemberId holder, uint32_t requestId, Request& out);
    void deliver(Events& events);
    struct Ingest;
    std::vector<Ingest*> streamIngests(const std::string& group, const std::string& stream);
    // The member's streams end (it left or went).
    void unpublishAll(Member& m, Events& out);
    void announce(Member& m, const std::string& stream, bool publish, Events& out);

    CoreLog& m_log;
    CoreCompleter& m_completer;
    std::mutex m_mutex;
    std::map<MemberId, std::unique_ptr<Member>> m_members;
    std::map<std::pair<Owner, std::string>, MemberId> m_index;
    std::map<int32_t, Request> m_requests;
    MemberId m_nextMember = 1;
    int32_t m_nextRequest = 1;
    std::map<IngestId, std::unique_ptr<Ingest>> m_ingests;
    IngestId m_nextIngest = 1;

    std::mutex m_taskMutex;
    std::condition_variable m_taskWake;
    std::condition_variable m_taskIdle;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// The events of a scenario peer, written to the core's log as "peer NAME ..." lines.
class CorePeerEvents : public ktl::script::ImplBase<ktl::script::IScriptNGCtxt> {
public:
    CorePeerEvents(CoreLog& log, const std::string& name) : m_log(log), m_name(name) {}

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

private:
    void add(const std::string& text);
    CoreLog& m_log;
    const std::string m_name;
};

// The core's group object of one NetGroup: a member of the network for (its connection, the
// group it joins).
class CoreNetGroup : public ktl::script::ImplBase<IKtlNetGroup> {
public:
    CoreNetGroup(std::shared_ptr<CoreGroupNetwork> network, IKtlNetConnection* connection,
                 ktl::script::IScriptNGCtxt* context);
    ~CoreNetGroup() override;
    static int liveCount();
    CoreGroupNetwork::MemberId memberId() const { return m_member; }

    int32_t getInfo(ktl::script::INetGroupPropsResult* result) override;
    int32_t close(bool notify, ktl::script::IResultBase* result) override;
    int32_t join(const std::string& groupspec, ktl::script::IResultBase* result) override;
    int32_t post(const uint8_t* message, uint32_t length, ktl::script::INetGroupPostResult* result) override;
    int32_t getNeighborCount(ktl::script::INetGroupPropsResult* result) override;
    int32_t getEstimatedMemberCount(ktl::script::INetGroupPropsResult* result) override;
    int32_t addMemberHint(const char* peerId, ktl::script::IResultBase* result) override;
    int32_t addNeighbor(const char* peerId, ktl::script::IResultBase* result) override;
    int32_t addPermanentNeighborByName(const char* name, const char* const* addresses, uint32_t count,
                                       ktl::script::IResultBase* result) override;
    int32_t removePermanentNeighborByName(const char* name, ktl::script::IResultBase* result) override;
    void raiseStatus(const char* code, const char* level, const char* details) override;
    int64_t convertPeerIDToGroupAddress(const char* peerId, char* buffer, uint32_t size) override;
    int64_t sendToNearest(const uint8_t* message, uint32_t length, const char* address, const char* second,
                          const char* third, int32_t* sendResult) override;
    int64_t sendToNeighbor(const uint8_t* message, uint32_t length, const char* neighbor,
                           int32_t* sendResult) override;
    int64_t sendToAllNeighbors(const uint8_t* message, uint32_t length, int32_t* sendResult) override;
    int64_t getReceiveMode(int32_t* mode) override;
    int64_t setReceiveMode(const char* mode) override;
    int64_t getLocalCoverageFrom(char* buffer, uint32_t size) override;
    int64_t getLocalCoverageTo(char* buffer, uint32_t size) override;
    int32_t getReplicationStrategy() override;
    void setReplicationStrategy(bool lowestFirst) override;
    void updateHaveObjects(int32_t add, uint64_t first, uint64_t last) override;
    void updateWantObjects(int32_t add, uint64_t first, uint64_t last) override;
    void writeRequestedObject(uint32_t requestId, const uint8_t* object, uint32_t length) override;
    void denyRequestedObject(uint32_t requestId) override;
    std::string getGroupspec() override;

private:
    // Logs the call; the refusal waiting for it, else 0.
    int32_t refusal(const std::string& call, const std::string& detail = "");
    // Completes a status-only result.
    int32_t acknowledge(ktl::script::IResultBase* result, int32_t status);
    // Both counts, for either count's call.
    int32_t counts(const std::string& call, ktl::script::INetGroupPropsResult* result);

    std::shared_ptr<CoreGroupNetwork> m_network;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::script::IntrusivePtr<ktl::script::IScriptNGCtxt> m_context;
    uint64_t m_connectionKey = 0;
    CoreGroupNetwork::MemberId m_member = 0;
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_permanent;
};

}  // namespace zelcore
