// The stand-in core's clients and streams. A client keeps its property record (what
// getProperties hands out, changed by the setters), its bandwidth limits and state, and the
// responders of the calls the script made to it, which the core answers later from a core
// thread (answerCall), as a remote client's answer arrives.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

struct ClientConfig {
    std::string label;  // the scenario's name for the client; shown in the core's lines
    uint64_t id = 0;
    std::string uri = "rtmp://localhost/app";
    std::string pageUrl;
    std::string virtualKey;
    std::string protocol = "rtmp";
    std::string protocolVersion = "3";
    std::string ip = "127.0.0.1";
    std::string nearID;
    std::string farID;
    std::string farAddress = "127.0.0.1:50000";
    std::string nearAddress = "127.0.0.1:1935";
    std::string reportedAddresses;
    std::string potentialNearAddresses;
    std::string nearNonce;
    std::string farNonce;
    std::string readAccess = "/";
    std::string writeAccess = "/";
    std::string audioSampleAccess;
    std::string videoSampleAccess;
    std::string agent = "zelhost";
    std::string referrer;
    int32_t objectEncoding = 0;
    bool debugConnection = false;
    bool secure = false;
    int32_t serviceKind = -1;  // a service connection's kind (1 debug, else 0); -1 for a client
};

class CoreClient;

// Where a client that is another application's connection leads: what its application does with
// it (the decision, a drop, calls and answers) goes to the other end instead of a remote peer.
class CoreClientRoute {
public:
    virtual ~CoreClientRoute() = default;
    // The script's call to the client; false when nothing could be sent.
    virtual bool call(CoreClient* client, const ClientCallRequest& request) = 0;
    virtual void decided(CoreClient* client, bool accepted) = 0;
    virtual void dropped(CoreClient* client) = 0;
    // The application answers the call of that id the client made.
    virtual void answered(CoreClient* client, bool isResult, int32_t callId, const AmfPayload* payload) = 0;
};

class CoreClient : public ktl::script::ImplBase<IKtlClient> {
public:
    // The states getState answers; the library lets calls through in state 2 only and reports a
    // call in state 1 (still connecting).
    enum State : int32_t { Pending = 1, Accepted = 2, Rejected = 3, Disconnected = 4 };

    CoreClient(const ClientConfig& config, CoreLog& log, CoreCompleter& completer);

    const std::string& label() const { return m_label; }
    ClientConfig config() const;
    State state() const;
    void setState(State state);
    // Calls the script made with a responder, not yet answered.
    size_t pendingCalls() const;
    // Answers the oldest pending call through its responder (on the caller's thread, a core
    // thread); the body's buffer is overwritten after the call. False when none is pending.
    bool answerCall(bool isResult, const std::vector<uint8_t>& body);
    // Answers the oldest pending call with a status instead (as a core does for a call that
    // could not be delivered). False when none is pending.
    bool answerCallStatus(const std::string& level, const std::string& code, const std::string& description,
                          const std::string& details);
    // Drops the unanswered responders (the client is gone).
    void dropCalls();
    // While set, the access and virtual-key setters are refused (status 1, value kept), as a
    // core refuses a change it does not allow.
    void setRefusingChanges(bool refusing);
    // Calls made to the client so far (its statistics' msg_out).
    uint32_t callCount() const;
    // The other end of a client that is another application's connection (held weakly: the
    // connection owns it); what the application does with the client is handed there.
    void setRoute(std::weak_ptr<CoreClientRoute> route);
    std::shared_ptr<CoreClientRoute> route() const;
    void routeDecided(bool accepted);
    void routeDropped();
    void routeAnswered(bool isResult, int32_t callId, const AmfPayload* payload);

    int32_t getProperties(ktl::script::IClientPropsResult* result) override;
    int32_t setVirtualKey(const char* key, ktl::script::IResultBase* result) override;
    int32_t setReadAccess(const char* access, ktl::script::IResultBase* result) override;
    int32_t setWriteAccess(const char* access, ktl::script::IResultBase* result) override;
    int32_t setAudioSampleAccess(const char* access, ktl::script::IResultBase* result) override;
    int32_t setVideoSampleAccess(const char* access, ktl::script::IResultBase* result) override;
    int32_t reportError(int32_t category, ktl::script::IResultBase* result) override;
    uint64_t getId() override { return m_id; }
    int32_t call(const ClientCallRequest* request, ktl::script::IResultBase* result) override;
    int32_t getStats(ktl::script::IClientStatsResult* result) override;
    int32_t ping(ktl::script::IResultBase* result) override;
    int32_t getBandwidthLimit(bool direction, ktl::script::IClientBWLimitResult* result) override;
    int32_t setBandwidthLimit(const int32_t* limits, bool flag, ktl::script::IResultBase* result) override;
    int32_t checkBandwidth(ktl::script::IResultBase* result) override;
    int32_t setLosslessMaxMessageSize(uint32_t size, ktl::script::IResultBase* result) override;
    int32_t setFastMessageDistribution(bool enable, ktl::script::IResultBase* result) override;
    int32_t getState(ktl::script::IClientStateResult* result) override;
    int32_t addGroupPeer(const char* groupDigest, const char* farID, const char* peerID, int32_t kind) override;
    int32_t introducePeer(const char* peer, const uint8_t* tag, uint32_t tagLength) override;

private:
    int32_t setText(const char* what, std::string ClientConfig::*field, const char* value,
                    ktl::script::IResultBase* result);
    int32_t acknowledge(const std::string& line, ktl::script::IResultBase* result, int32_t status = 0);

    const std::string m_label;
    const uint64_t m_id;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    mutable std::mutex m_mutex;
    ClientConfig m_config;
    State m_state = Pending;
    bool m_refusing = false;
    uint32_t m_callCount = 0;
    int32_t m_bwLimits[2] = {1250000, 1250000};  // bytes per second: client to server, server to client
    std::deque<ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt>> m_calls;
    std::weak_ptr<CoreClientRoute> m_route;
};

// A client's label for the core's lines ("-" for none, "?" for a client the core did not make).
std::string clientLabel(IKtlClient* client);
// "args=<decoded> hex=<bytes>" of an AMF0 payload.
std::string describePayload(const uint8_t* data, size_t length);
// A quoted text, or null.
std::string quoted(const char* text);
// The first word of a core line: the call's name (what a scenario's refusal names).
std::string callName(const std::string& line);
// A number for a core line: whole numbers without a fraction, others as the stream prints them.
std::string numberText(double value);

}  // namespace zelcore
