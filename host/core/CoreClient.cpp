/*
 * Plays the core's side of one client: it logs what the library asks of the client and completes
 * the result objects through the completer. Setters and plain requests end in acknowledge, while
 * getters copy the data under m_mutex and give the completer a lambda that fills the result from
 * that copy. A call to the client that carries a responder waits in m_calls until answerCall or
 * answerCallStatus takes the oldest one or dropCalls empties the queue; when a route is set, the
 * call goes to the route instead. m_mutex guards the changing state and is released before a
 * responder, the route, the log or the completer is called.
 */
#include "CoreClient.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "CoreAmf.h"
#include "CoreRefusal.h"

namespace zelcore {

using ktl::script::IResultBase;

// Gives "-" for null and "?" for a client that is not a CoreClient, so a log line can be built for
// whatever pointer comes in.
std::string clientLabel(IKtlClient* client) {
    if (client == nullptr) return "-";
    auto* core = dynamic_cast<CoreClient*>(client);
    return core ? core->label() : std::string("?");
}

// An empty payload shows as hex=- so that the field is never blank in the log line.
std::string describePayload(const uint8_t* data, size_t length) {
    std::string decoded;
    describeAmf0(data, length, decoded);
    return "args=[" + decoded + "] hex=" + (length ? toHex(data, length) : std::string("-"));
}

std::string quoted(const char* text) { return text ? std::string("\"") + text + "\"" : std::string("null"); }

// The first word of a log line names the call: "client.ping c1" gives "client.ping". A line
// without a space comes back whole, since find then gives npos.
std::string callName(const std::string& line) { return line.substr(0, line.find(' ')); }

// Whole numbers print without a fraction or exponent, so 3.0 gives "3". The 1e15 bound keeps the
// cast within int64_t, and the finite test keeps NaN and infinities away from it. Other values
// take the stream's default six significant digits: 1234567.5 gives "1.23457e+06".
std::string numberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<int64_t>(value));
    std::ostringstream out;
    out << value;
    return out.str();
}

CoreClient::CoreClient(const ClientConfig& config, CoreLog& log, CoreCompleter& completer)
    : m_label(config.label), m_id(config.id), m_log(log), m_completer(completer), m_config(config) {}

// Returns a copy, so the caller can read the strings without the lock while a setter changes
// m_config.
ClientConfig CoreClient::config() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_config;
}

CoreClient::State CoreClient::state() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state;
}

void CoreClient::setState(State state) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_state = state;
}

size_t CoreClient::pendingCalls() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls.size();
}

// Answers the oldest waiting call, first in first out, and returns false when none waits. The
// local pointer keeps the responder alive once it has left the queue.
bool CoreClient::answerCall(bool isResult, const std::vector<uint8_t>& body) {
    ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt> responder;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_calls.empty()) return false;
        responder = m_calls.front();
        m_calls.pop_front();
    }
    // A buffer of the core's that is reused after the call: the library must have copied it.
    std::vector<uint8_t> buffer(body);
    // Runs without m_mutex, which is not recursive: a responder that calls back into this client
    // would otherwise deadlock.
    responder->onResult(isResult, KtlByteBlock{buffer.data(), static_cast<uint32_t>(buffer.size())});
    // Overwriting the bytes makes a pointer kept past the call show up as 0xDD data instead of
    // contents that still look right.
    std::fill(buffer.begin(), buffer.end(), 0xDD);
    return true;
}

// Takes from the same queue as answerCall, so one call gets either a result or a status, not both.
// The pointers in the status are valid only during onStatus.
bool CoreClient::answerCallStatus(const std::string& level, const std::string& code, const std::string& description,
                                  const std::string& details) {
    ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt> responder;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_calls.empty()) return false;
        responder = m_calls.front();
        m_calls.pop_front();
    }
    responder->onStatus(KtlStatusInfo{level.c_str(), code.c_str(), description.c_str(), details.c_str()});
    return true;
}

// Forgets the waiting calls without answering them. The swap moves the references out under the
// lock and releases them after it, so a responder destroyed here does not run its destructor with
// m_mutex held.
void CoreClient::dropCalls() {
    std::deque<ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt>> calls;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        calls.swap(m_calls);
    }
}

void CoreClient::setRefusingChanges(bool refusing) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refusing = refusing;
}

uint32_t CoreClient::callCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_callCount;
}

// The route is held weakly: the client does not keep it alive, and route() gives null once it is
// gone. The three notices below then do nothing.
void CoreClient::setRoute(std::weak_ptr<CoreClientRoute> route) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_route = std::move(route);
}

std::shared_ptr<CoreClientRoute> CoreClient::route() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_route.lock();
}

void CoreClient::routeDecided(bool accepted) {
    if (auto r = route()) r->decided(this, accepted);
}

void CoreClient::routeDropped() {
    if (auto r = route()) r->dropped(this);
}

void CoreClient::routeAnswered(bool isResult, int32_t callId, const AmfPayload* payload) {
    if (auto r = route()) r->answered(this, isResult, callId, payload);
}

// A failure travels in the completed result, not in the return value, which is 0 either way. A
// scenario's refusal is looked up only when there is a result and the caller's own status is 0, so
// a status of 1 from setText or call is passed on unchanged.
int32_t CoreClient::acknowledge(const std::string& line, IResultBase* result, int32_t status) {
    // A scenario's refusal of the call (named by the line's first word) gives its status.
    const int32_t refused = result != nullptr && status == 0 ? m_completer.statusFor(line.substr(0, line.find(' '))) : 0;
    m_log.add(line + refusalMark(refused));
    if (result != nullptr) m_completer.complete(result, refused != 0 ? refused : status);
    return 0;
}

int32_t CoreClient::getProperties(ktl::script::IClientPropsResult* result) {
    if (refusedAnswer(m_log, m_completer, "client.getProperties " + m_label, result)) return 0;
    if (result == nullptr) return -1;
    // The lambda owns this snapshot, so the answer shows the properties as they were at the call,
    // even if a setter runs before the completion.
    const ClientConfig c = config();
    m_completer.complete(result, 0, [result, c](Scratch& s) {
        KtlClientProps p{};
        p.uri = s.text(c.uri);
        p.pageUrl = s.text(c.pageUrl);
        p.virtualKey = s.text(c.virtualKey);
        p.protocol = s.text(c.protocol);
        p.protocolVersion = s.text(c.protocolVersion);
        p.ip = s.text(c.ip);
        p.id = s.text(std::to_string(c.id));
        p.nearID = s.text(c.nearID);
        p.farID = s.text(c.farID);
        p.farAddress = s.text(c.farAddress);
        p.nearAddress = s.text(c.nearAddress);
        p.reportedAddresses = s.text(c.reportedAddresses);
        p.potentialNearAddresses = s.text(c.potentialNearAddresses);
        p.nearNonce = s.text(c.nearNonce);
        p.farNonce = s.text(c.farNonce);
        p.readAccess = s.text(c.readAccess);
        p.writeAccess = s.text(c.writeAccess);
        p.audioSampleAccess = s.text(c.audioSampleAccess);
        p.videoSampleAccess = s.text(c.videoSampleAccess);
        p.agent = s.text(c.agent);
        p.referrer = s.text(c.referrer);
        p.objectEncoding = c.objectEncoding;
        p.debugConnection = c.debugConnection;
        p.secure = c.secure;
        result->setData(&p);
    });
    return 0;
}

// Shared body of the text setters; the member pointer picks the field. Null is stored as an empty
// string, though the log still tells null from "". While m_refusing is set the field keeps its old
// value, the line ends in " (refused)" and the status is 1.
int32_t CoreClient::setText(const char* what, std::string ClientConfig::*field, const char* value,
                            IResultBase* result) {
    bool refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        refused = m_refusing;
        if (!refused) m_config.*field = value ? value : "";
    }
    return acknowledge(std::string("client.") + what + " " + m_label + " " + quoted(value) + (refused ? " (refused)" : ""),
                       result, refused ? 1 : 0);
}

int32_t CoreClient::setVirtualKey(const char* key, IResultBase* result) {
    return setText("setVirtualKey", &ClientConfig::virtualKey, key, result);
}
int32_t CoreClient::setReadAccess(const char* access, IResultBase* result) {
    return setText("setReadAccess", &ClientConfig::readAccess, access, result);
}
int32_t CoreClient::setWriteAccess(const char* access, IResultBase* result) {
    return setText("setWriteAccess", &ClientConfig::writeAccess, access, result);
}
int32_t CoreClient::setAudioSampleAccess(const char* access, IResultBase* result) {
    return setText("setAudioSampleAccess", &ClientConfig::audioSampleAccess, access, result);
}
int32_t CoreClient::setVideoSampleAccess(const char* access, IResultBase* result) {
    return setText("setVideoSampleAccess", &ClientConfig::videoSampleAccess, access, result);
}

int32_t CoreClient::reportError(int32_t category, IResultBase* result) {
    return acknowledge("client.reportError " + m_label + " " + std::to_string(category), result);
}

// A null request or a disconnected client gives status 1 and counts nothing. Without a route, a
// call with a responder raises both callCount and pendingCalls by one; a call without one raises
// only callCount.
int32_t CoreClient::call(const ClientCallRequest* request, IResultBase* result) {
    if (request == nullptr) return acknowledge("client.call " + m_label + " null", result, 1);
    const std::shared_ptr<CoreClientRoute> routed = route();
    const bool gone = state() == Disconnected;
    std::string line = "client.call " + m_label + " " + quoted(request->method) +
                       " enc=" + std::to_string(request->payload.objectEncoding) + " " +
                       describePayload(request->payload.data, request->payload.length) +
                       (request->responder ? " responder" : "");
    if (gone) line += " (client gone)";
    // A routed call does not enter m_calls, so answerCall cannot answer it, and it counts only if
    // the route took it. The route is called before the lock is taken.
    if (!gone && routed) {
        // The other application takes the call; its answer comes back through the route.
        const bool sent = routed->call(this, *request);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (sent) ++m_callCount;
        }
        return acknowledge(sent ? line : line + " (not connected)", result, sent ? 0 : 1);
    }
    if (!gone) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_callCount;
        // The queue takes its own counted reference, which holds the responder until the call is
        // answered or dropped.
        if (request->responder != nullptr) m_calls.emplace_back(request->responder);
    }
    return acknowledge(line, result, gone ? 1 : 0);
}

// Fields not set here stay 0. The id text is added only inside the lambda, because it needs the
// completion's Scratch.
int32_t CoreClient::getStats(ktl::script::IClientStatsResult* result) {
    if (refusedAnswer(m_log, m_completer, "client.getStats " + m_label, result)) return 0;
    if (result == nullptr) return -1;
    const std::string id = std::to_string(m_id);
    KtlClientStats numbers{};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        numbers.msg_out = m_callCount;
        numbers.bw_in = static_cast<uint32_t>(m_bwLimits[0]);
        numbers.bw_out = static_cast<uint32_t>(m_bwLimits[1]);
    }
    m_completer.complete(result, 0, [result, id, numbers](Scratch& s) {
        KtlClientStats stats = numbers;
        stats.client_id = s.text(id);
        result->setData(&stats);
    });
    return 0;
}

int32_t CoreClient::ping(IResultBase* result) { return acknowledge("client.ping " + m_label, result); }

// False reads slot 0, which getStats reports as bw_in, and true reads slot 1, reported as bw_out.
int32_t CoreClient::getBandwidthLimit(bool direction, ktl::script::IClientBWLimitResult* result) {
    if (refusedAnswer(m_log, m_completer, "client.getBandwidthLimit " + m_label + (direction ? " 1" : " 0"), result))
        return 0;
    if (result == nullptr) return -1;
    int32_t limit;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        limit = m_bwLimits[direction ? 1 : 0];
    }
    m_completer.complete(result, 0, [result, limit](Scratch&) { result->setData(limit); });
    return 0;
}

// limits must point to two values. Null leaves both limits as they are, and the call is still
// logged and acknowledged. The flag only reaches the log.
int32_t CoreClient::setBandwidthLimit(const int32_t* limits, bool flag, IResultBase* result) {
    std::string line = "client.setBandwidthLimit " + m_label;
    if (limits != nullptr) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bwLimits[0] = limits[0];
        m_bwLimits[1] = limits[1];
        line += " " + std::to_string(limits[0]) + " " + std::to_string(limits[1]);
    }
    return acknowledge(line + (flag ? " true" : " false"), result);
}

int32_t CoreClient::checkBandwidth(IResultBase* result) { return acknowledge("client.checkBandwidth " + m_label, result); }

int32_t CoreClient::setLosslessMaxMessageSize(uint32_t size, IResultBase* result) {
    return acknowledge("client.setLosslessMaxMessageSize " + m_label + " " + std::to_string(size), result);
}

int32_t CoreClient::setFastMessageDistribution(bool enable, IResultBase* result) {
    return acknowledge("client.setFastMessageDistribution " + m_label + (enable ? " true" : " false"), result);
}

int32_t CoreClient::getState(ktl::script::IClientStateResult* result) {
    if (refusedAnswer(m_log, m_completer, "client.getState " + m_label, result)) return 0;
    if (result == nullptr) return -1;
    // The state is read at the call, so a change before the completion does not show in the
    // answer.
    const int32_t s = state();
    m_completer.complete(result, 0, [result, s](Scratch&) { result->setData(s); });
    return 0;
}

// There is no result object here, so the outcome goes back as the return value; introducePeer does
// the same.
int32_t CoreClient::addGroupPeer(const char* groupDigest, const char* farID, const char* peerID, int32_t kind) {
    return loggedRefusal(m_log, m_completer,
                         "client.addGroupPeer " + m_label + " " + quoted(groupDigest) + " " + quoted(farID) + " " +
                             quoted(peerID) + " " + std::to_string(kind));
}

// The tag is printed as hex only when both the pointer and the length are non-zero, otherwise as
// "-".
int32_t CoreClient::introducePeer(const char* peer, const uint8_t* tag, uint32_t tagLength) {
    return loggedRefusal(m_log, m_completer,
                         "client.introducePeer " + m_label + " " + quoted(peer) + " tag=" +
                             (tag && tagLength ? toHex(tag, tagLength) : std::string("-")));
}

}  // namespace zelcore
