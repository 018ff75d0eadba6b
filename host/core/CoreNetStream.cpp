/*
 * Logs and answers the operations on a stream the application publishes over one of its
 * connections, and keeps the state they change. An operation starts in logged() or answer(), which
 * write its log line and take the status waiting for its first word. Publish outcomes and raised
 * statuses leave later, through the side's worker, as encoded bytes for the listener. The side is
 * shared between streams and holds the claimed names, so a claim has to be released by the stream
 * that made it. Once joinGroup() has given the stream a member, publishing, sending and closing
 * are passed on to the group network too.
 */
#include "CoreNetStream.h"
#include "CoreRefusal.h"

#include <arpa/inet.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "CoreGroupNetwork.h"
#include "CoreNetConnection.h"
#include "CoreStream.h"
#include "zelinterfaces.h"

using ktl::script::IResultBase;
using ktl::script::INetStreamPropsResult;

namespace zelcore {

namespace {


// The increment comes before the return, so the first key is 0x7001. The counter is atomic, so
// streams made on different threads still get different keys.
uint64_t nextKey() {
    static std::atomic<uint64_t> key{0x7000};
    return ++key;
}

AmfValue text(const std::string& value) {
    AmfValue v;
    v.kind = AmfValue::Kind::String;
    v.text = value;
    return v;
}

// 224.0.0.0/4 and ff00::/8 are multicast; any other address that parses is unicast.
enum class AddressKind { Multicast, Unicast, Invalid };
AddressKind classify(const char* address) {
    std::string host = address ? address : "";
    // An IPv6 address may come in brackets, which inet_pton does not accept: "[ff02::1]" is parsed
    // as "ff02::1" and is multicast.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 28) == 0xE ? AddressKind::Multicast : AddressKind::Unicast;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return v6.s6_addr[0] == 0xFF ? AddressKind::Multicast : AddressKind::Unicast;
    return AddressKind::Invalid;
}

// For log lines: the quoted name of the core's own stream, "?" for another implementation and
// "null" for none. dynamic_cast gives null for a null pointer, so the last line has to tell those
// two apart.
std::string streamName(IKtlStream* stream) {
    if (auto* core = dynamic_cast<CoreStream*>(stream)) return quoted(core->name().c_str());
    return stream ? "?" : "null";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CoreNetStreamSide::setStatusListener(StatusListener value) {
    // The job sendStatus() posts copies the listener under this lock and calls it after unlocking,
    // so a call to the previous listener may still be running when this returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(value);
}

void CoreNetStreamSide::sendStatus(CoreNetStream* stream, const std::string& level, const std::string& code,
                                   const std::string& description) {
    // Without a worker there is no thread to report from, so the status is dropped.
    if (!worker) return;
    AmfValue info;
    info.kind = AmfValue::Kind::Object;
    info.members.push_back({"level", text(level)});
    info.members.push_back({"code", text(code)});
    info.members.push_back({"description", text(description)});
    std::vector<uint8_t> bytes = encodeAmf0({info});
    // The job runs after the caller has returned, so it holds a reference to the stream and shares
    // ownership of the side. This needs a side owned by a shared_ptr, and a stream that is not
    // already being destroyed.
    ktl::script::IntrusivePtr<CoreNetStream> keep(stream);
    std::shared_ptr<CoreNetStreamSide> self = shared_from_this();
    worker->post([self, keep, bytes] {
        StatusListener target;
        {
            // The lock covers the copy alone. The listener may then call back into the side, which
            // takes the same mutex, without a deadlock.
            std::lock_guard<std::mutex> guard(self->m_mutex);
            target = self->m_listener;
        }
        if (target) target(keep.get(), bytes);
    });
}

bool CoreNetStreamSide::claim(uint64_t connection, const std::string& name, const CoreNetStream* stream) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // emplace leaves an existing entry alone and returns it. If stream A holds (5, "live"), a
    // claim by B finds A there and fails, while a second claim by A succeeds.
    auto [at, added] = m_published.emplace(std::make_pair(connection, name), stream);
    return added || at->second == stream;
}

void CoreNetStreamSide::release(uint64_t connection, const std::string& name, const CoreNetStream* stream) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto at = m_published.find(std::make_pair(connection, name));
    // The holder is compared before erasing, so a stream that was refused a name cannot free it
    // for the one that has it.
    if (at != m_published.end() && at->second == stream) m_published.erase(at);
}

// ---------------------------------------------------------------------------------------------

CoreNetStream::CoreNetStream(IKtlNetConnection* connection, std::shared_ptr<CoreNetStreamSide> side)
    : m_key(nextKey()),
      m_connectionKey(connectionIdentity(connection)),
      m_side(std::move(side)),
      m_connection(connection) {}

CoreNetStream::~CoreNetStream() {
    // The side's map stores a plain pointer to this stream, so the claim must go before the object
    // does.
    if (m_publishing) m_side->release(m_connectionKey, m_name, this);
    // Leaving ends what the member published in the group.
    if (m_member) m_network->drop(m_member);
}

// Takes m_mutex itself, as the other getters do. The mutex is not recursive, so a method already
// holding it has to read m_publishing directly.
bool CoreNetStream::publishing() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_publishing;
}

std::string CoreNetStream::publishedName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // m_name keeps the last name after publishing stops, so the flag decides whether it counts.
    return m_publishing ? m_name : std::string();
}

uint32_t CoreNetStream::bufferTime() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bufferTime;
}

CoreNetStreamTuning CoreNetStream::tuning() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_tuning;
}

uint64_t CoreNetStream::sentMessages() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sentMessages;
}

uint64_t CoreNetStream::sentBytes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sentBytes;
}

int32_t CoreNetStream::logged(const std::string& line) {
    // Call this once per operation: the waiting refusal is used up when its status is read, and a
    // second call would take one meant for a later operation.
    const int32_t status = m_side->completer ? m_side->completer->statusFor(callName(line)) : 0;
    m_side->log.add(line + refusalMark(status));
    return status;
}

int32_t CoreNetStream::answer(const std::string& line, IResultBase* result, int32_t refusal) {
    int32_t status = logged(line);
    // A scenario's refusal wins over the method's own. The method's own is applied after the line
    // is logged, so a send while not publishing completes with 1 but its line has no "(refused 1)"
    // mark.
    if (status == 0) status = refusal;
    if (m_side->completer && result) m_side->completer->complete(result, status);
    return status;
}

KtlNetStreamProps CoreNetStream::props() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    KtlNetStreamProps props{};
    // The time stays 0 while the stream is not publishing, which also skips the rate below and its
    // division by zero.
    if (m_publishing)
        props.time = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - m_publishStart)
                                             .count());
    props.stats = m_groupStats;
    // The time is in milliseconds, hence the factor: 5000 bytes pushed over 2000 ms give 2500
    // bytes per second.
    if (props.time > 0)
        props.stats.sendDataBytesPerSecond = static_cast<double>(m_groupStats.bytesPushedToPeers) * 1000.0 / props.time;
    props.multicastPushNeighborLimit = m_tuning.pushNeighborLimit;
    props.multicastWindowDuration = m_tuning.windowDuration;
    props.multicastRelayMarginDuration = m_tuning.relayMarginDuration;
    props.multicastAvailabilityUpdatePeriod = m_tuning.availabilityUpdatePeriod;
    props.multicastFetchPeriod = m_tuning.fetchPeriod;
    props.multicastAvailabilitySendToAll = m_tuning.availabilitySendToAll;
    return props;
}

int32_t CoreNetStream::answerProps(const std::string& line, INetStreamPropsResult* result) {
    const int32_t status = logged(line);
    if (!m_side->completer || !result) return status;
    if (status != 0) {
        m_side->completer->complete(result, status);
        return status;
    }
    // The record is a copy taken under the lock and captured by value, so the result carries the
    // state at the time of the call and the mutex is free again while the result completes.
    const KtlNetStreamProps record = props();
    m_side->completer->complete(result, 0, [result, record](Scratch& scratch) {
        result->setData(reinterpret_cast<const KtlNetStreamProps*>(scratch.bytes(&record, sizeof record)));
    });
    return 0;
}

int32_t CoreNetStream::getTime(INetStreamPropsResult* result) { return answerProps("netstream.getTime", result); }

int32_t CoreNetStream::setBufferTime(uint32_t milliseconds, IResultBase* result) {
    const int32_t status = logged("netstream.setBufferTime " + std::to_string(milliseconds));
    if (status == 0) {
        // Stored before the result completes, so whoever reacts to the completion already finds
        // the new value.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bufferTime = milliseconds;
    }
    if (m_side->completer && result) m_side->completer->complete(result, status);
    return status;
}

int32_t CoreNetStream::attachStream(int32_t attach, IKtlStream* stream, IResultBase* result) {
    const int32_t status = answer("netstream.attachStream " + std::to_string(attach) + " " + streamName(stream), result);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // With attach 0 the source is released whatever stream was passed; otherwise a reference
        // keeps it alive until it is replaced or the stream closes.
        m_source = attach != 0 ? ktl::script::IntrusivePtr<IKtlStream>(stream) : nullptr;
    }
    return status;
}

// Ends the publishing, if there is any. A second call returns at the flag, so one publishing gives
// one Unpublish status. The flag and the name are handled in a single locked step, and the lock is
// gone before the side and the network are called.
void CoreNetStream::stopPublishing() {
    std::string name;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_publishing) return;
        m_publishing = false;
        name = m_name;
    }
    m_side->release(m_connectionKey, name, this);
    if (m_member) m_network->publishStream(m_member, name, false);
    m_side->sendStatus(this, "status", "NetStream.Unpublish.Success", name);
}

int32_t CoreNetStream::publish(int32_t publish, const char* name, const char* type, IResultBase* result) {
    if (publish == 0) {
        const int32_t status = answer("netstream.publish 0", result);
        if (status == 0) stopPublishing();
        return status;
    }
    // The return value tells whether the call was accepted, not whether the name was free: a taken
    // name still returns 0, and the outcome follows as a status.
    const std::string wanted = name ? name : "";
    const int32_t status = answer("netstream.publish 1 " + quoted(name) + " " + quoted(type), result);
    if (status != 0) return status;
    std::string previous;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_publishing && m_name != wanted) previous = m_name;
    }
    // Changing from "a" to "b" gives up "a" before "b" is claimed. If "b" then turns out to be
    // taken, the stream publishes nothing.
    if (!previous.empty()) stopPublishing();
    if (!m_side->claim(m_connectionKey, wanted, this)) {
        m_side->sendStatus(this, "error", "NetStream.Publish.BadName", wanted);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Publishing the current name again keeps the start time, so the time in props() runs on.
        if (!m_publishing) m_publishStart = std::chrono::steady_clock::now();
        m_publishing = true;
        m_name = wanted;
    }
    m_side->sendStatus(this, "status", "NetStream.Publish.Start", wanted);
    if (m_member) m_network->publishStream(m_member, wanted, true);
    return 0;
}

int32_t CoreNetStream::send(const KtlStreamSendMessage* message, IResultBase* result) {
    if (message == nullptr) return answer("netstream.send (no message)", result, 1);
    // Read before the answer, because a message on a stream that is not publishing completes with
    // 1 and is not counted.
    const bool live = publishing();
    const int32_t status = answer("netstream.send " + quoted(message->handler) + " enc=" +
                                      std::to_string(message->objectEncoding) + " " +
                                      describePayload(message->data, message->length),
                                  result, live ? 0 : 1);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_sentMessages;
        m_sentBytes += message->length;
        if (m_member) {
            // Pushed to the group's peers: counted here and at every ingest of the stream.
            m_groupStats.bytesPushedToPeers += message->length;
            m_groupStats.fragmentsPushedToPeers += CoreGroupNetwork::fragmentsOf(message->length);
            m_network->streamData(m_member, m_name, message->length);
        }
    }
    return status;
}

int32_t CoreNetStream::close(IResultBase* result) {
    const int32_t status = answer("netstream.close", result);
    // Publishing stops before the group is left, so the network hears of the unpublish while the
    // stream is still a member. Both happen whatever the status is.
    stopPublishing();
    if (m_member) m_network->leave(m_member, true);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_source = nullptr;
    return status;
}

int32_t CoreNetStream::joinGroup(const char* groupspec, IResultBase* result) {
    // Uses logged() and not answer(), since an accepted join completes its result later, from the
    // network. A scenario's refusal comes first, then 4 for a missing network or a groupspec that
    // does not parse, then 1 for a stream already in a group.
    int32_t status = logged("netstream.joinGroup " + quoted(groupspec));
    Groupspec parsed;
    if (status == 0 && (!m_network || !groupspec || !Groupspec::parse(groupspec, parsed))) status = 4;
    // One group per stream.
    if (status == 0 && m_member) status = 1;
    if (status != 0) {
        if (m_side->completer && result) m_side->completer->complete(result, status);
        return status;
    }
    // A member of its own, next to any NetGroup of the same connection.
    m_member = m_network->member({m_connectionKey, "netstream " + std::to_string(m_key)}, parsed.name, nullptr);
    if (auto* nc = dynamic_cast<CoreNetConnection*>(m_connection.get()))
        nc->addCloseListener([weak = std::weak_ptr<CoreGroupNetwork>(m_network), id = m_member] {
            // The listener holds the network weakly and the member by its id, so it neither keeps
            // the network alive nor refers to the stream.
            if (auto network = weak.lock()) network->leave(id, true);
        });
    // The join may finish after this call, so the callback keeps its own reference to the result.
    ktl::script::IntrusivePtr<IResultBase> held(result);
    CoreCompleter* completer = m_side->completer;
    m_network->join(m_member, groupspec, [completer, held](int32_t s) {
        if (completer && held) completer->complete(held.get(), s);
    });
    // Linked once joined: its publishing reaches the group from then on.
    m_network->raiseStatus(m_member, "NetGroup.Connect.Success", "status");
    return 0;
}

int64_t CoreNetStream::setIPMulticastPublishAddress(const char* address, int32_t port, const char* source) {
    const int32_t refused = logged("netstream.setIPMulticastPublishAddress " + quoted(address) + " " +
                                   std::to_string(port) + " " + quoted(source));
    if (refused != 0) return kInvalidAddress;
    // A null address is accepted at once, before the port and the source are looked at.
    if (address == nullptr) return 0;
    if (port < -1 || port > 65535) return kInvalidAddress;
    // The source only has to parse; unicast and multicast both pass. The publish address itself
    // must be multicast to give 0, and unicast gives the warning code.
    if (source != nullptr && classify(source) == AddressKind::Invalid) return kInvalidAddress;
    switch (classify(address)) {
        case AddressKind::Multicast:
            return 0;
        case AddressKind::Unicast:
            return IKtlNetStream::kAddressWarning;
        case AddressKind::Invalid:
            break;
    }
    return kInvalidAddress;
}

int32_t CoreNetStream::setTuning(const char* what, double value, bool positive, double CoreNetStreamTuning::*field,
                                 IResultBase* result) {
    // Finite values only; periods and durations must be above 0, limits and margins at least 0.
    const bool valid = std::isfinite(value) && (positive ? value > 0 : value >= 0);
    // The value is logged even when it is not valid. A fetch period of 0 gives status 1 and leaves
    // the field as it was, while a push neighbor limit of 0 is stored.
    const int32_t status = answer(std::string("netstream.") + what + " " + numberText(value), result, valid ? 0 : 1);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tuning.*field = value;
    }
    return status;
}

int32_t CoreNetStream::setMulticastPushNeighborLimit(double value, IResultBase* result) {
    return setTuning("setMulticastPushNeighborLimit", value, false, &CoreNetStreamTuning::pushNeighborLimit, result);
}
// The getters fill the same whole record and differ in the call name alone, which is what a
// refusal is matched against.
int32_t CoreNetStream::getMulticastPushNeighborLimit(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastPushNeighborLimit", result);
}
int32_t CoreNetStream::setMulticastWindowDuration(double value, IResultBase* result) {
    return setTuning("setMulticastWindowDuration", value, true, &CoreNetStreamTuning::windowDuration, result);
}
int32_t CoreNetStream::getMulticastWindowDuration(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastWindowDuration", result);
}
int32_t CoreNetStream::setMulticastRelayMarginDuration(double value, IResultBase* result) {
    return setTuning("setMulticastRelayMarginDuration", value, false, &CoreNetStreamTuning::relayMarginDuration,
                     result);
}
int32_t CoreNetStream::getMulticastRelayMarginDuration(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastRelayMarginDuration", result);
}
int32_t CoreNetStream::setMulticastAvailabilityUpdatePeriod(double value, IResultBase* result) {
    return setTuning("setMulticastAvailabilityUpdatePeriod", value, true,
                     &CoreNetStreamTuning::availabilityUpdatePeriod, result);
}
int32_t CoreNetStream::getMulticastAvailabilityUpdatePeriod(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastAvailabilityUpdatePeriod", result);
}
int32_t CoreNetStream::setMulticastFetchPeriod(double value, IResultBase* result) {
    return setTuning("setMulticastFetchPeriod", value, true, &CoreNetStreamTuning::fetchPeriod, result);
}
int32_t CoreNetStream::getMulticastFetchPeriod(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastFetchPeriod", result);
}
int32_t CoreNetStream::setMulticastAvailabilitySendToAll(bool value, IResultBase* result) {
    // Does not go through setTuning(), whose member pointer takes double fields only.
    const int32_t status =
        answer(std::string("netstream.setMulticastAvailabilitySendToAll ") + (value ? "true" : "false"), result);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tuning.availabilitySendToAll = value;
    }
    return status;
}
int32_t CoreNetStream::getMulticastAvailabilitySendToAll(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastAvailabilitySendToAll", result);
}
int32_t CoreNetStream::getMulticastInfo(INetStreamPropsResult* result) {
    return answerProps("netstream.getMulticastInfo", result);
}

int32_t CoreNetStream::raiseStatus(const char* code, const char* details) {
    logged("netstream.raiseStatus " + quoted(code) + " " + quoted(details));
    // There is no result to complete, so the status goes out whatever logged() returned. A null
    // code or details becomes an empty text.
    m_side->sendStatus(this, "status", code ? code : "", details ? details : "");
    return 0;
}

}  // namespace zelcore
