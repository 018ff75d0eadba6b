// The stand-in core's net streams: a stream the application publishes over one of its outgoing
// connections. Every operation is logged with its arguments ("netstream.publish ...") and
// completes with the status a scenario's refusal set for it. What a real core reports later
// (the publish outcome, the unpublish, a raised status) leaves from the application's core
// thread as an AMF0 information object to the side's listener, never inside the library's call.
// A name is published once per connection: a second stream publishing it gets
// "NetStream.Publish.BadName".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreWorker.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace zelcore {

class CoreNetStream;
class CoreGroupNetwork;

// What the net streams of one application share.
class CoreNetStreamSide : public std::enable_shared_from_this<CoreNetStreamSide> {
public:
    using StatusListener = std::function<void(IKtlNetStream* stream, const std::vector<uint8_t>& info)>;

    CoreNetStreamSide(CoreLog& log, CoreCompleter* completer, CoreWorker* worker)
        : log(log), completer(completer), worker(worker) {}
    void setStatusListener(StatusListener value);
    // Posts {level, code, description} to the core thread (nothing without a worker).
    void sendStatus(CoreNetStream* stream, const std::string& level, const std::string& code,
                    const std::string& description = "");
    // Claims the name on the connection; false when another stream holds it.
    bool claim(uint64_t connection, const std::string& name, const CoreNetStream* stream);
    void release(uint64_t connection, const std::string& name, const CoreNetStream* stream);

    CoreLog& log;
    CoreCompleter* completer;
    CoreWorker* worker;

private:
    std::mutex m_mutex;
    StatusListener m_listener;
    std::map<std::pair<uint64_t, std::string>, const CoreNetStream*> m_published;
};

// The tuning values a net stream keeps.
struct CoreNetStreamTuning {
    double pushNeighborLimit = 4;
    double windowDuration = 8;
    double relayMarginDuration = 2;
    double availabilityUpdatePeriod = 0.1;
    double fetchPeriod = 2.5;
    bool availabilitySendToAll = false;
};

class CoreNetStream : public ktl::script::ImplBase<IKtlNetStream, IKtlIdentity> {
public:
    CoreNetStream(IKtlNetConnection* connection, std::shared_ptr<CoreNetStreamSide> side);
    ~CoreNetStream() override;

    bool publishing() const;
    std::string publishedName() const;
    uint32_t bufferTime() const;
    CoreNetStreamTuning tuning() const;
    // Sends and the payload bytes they carried.
    uint64_t sentMessages() const;
    uint64_t sentBytes() const;

    // The network a groupspec's join makes the stream a member of.
    void setGroupNetwork(std::shared_ptr<CoreGroupNetwork> network) { m_network = std::move(network); }

    uint64_t getIdentityKey() override { return m_key; }
    int32_t getTime(ktl::script::INetStreamPropsResult* result) override;
    int32_t setBufferTime(uint32_t milliseconds, ktl::script::IResultBase* result) override;
    int32_t attachStream(int32_t attach, IKtlStream* stream, ktl::script::IResultBase* result) override;
    int32_t publish(int32_t publish, const char* name, const char* type, ktl::script::IResultBase* result) override;
    int32_t send(const KtlStreamSendMessage* message, ktl::script::IResultBase* result) override;
    int32_t close(ktl::script::IResultBase* result) override;
    int32_t joinGroup(const char* groupspec, ktl::script::IResultBase* result) override;
    int64_t setIPMulticastPublishAddress(const char* address, int32_t port, const char* source) override;
    int32_t setMulticastPushNeighborLimit(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastPushNeighborLimit(ktl::script::INetStreamPropsResult* result) override;
    int32_t setMulticastWindowDuration(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastWindowDuration(ktl::script::INetStreamPropsResult* result) override;
    int32_t setMulticastRelayMarginDuration(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastRelayMarginDuration(ktl::script::INetStreamPropsResult* result) override;
    int32_t setMulticastAvailabilityUpdatePeriod(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastAvailabilityUpdatePeriod(ktl::script::INetStreamPropsResult* result) override;
    int32_t setMulticastFetchPeriod(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastFetchPeriod(ktl::script::INetStreamPropsResult* result) override;
    int32_t setMulticastAvailabilitySendToAll(bool value, ktl::script::IResultBase* result) override;
    int32_t getMulticastAvailabilitySendToAll(ktl::script::INetStreamPropsResult* result) override;
    int32_t getMulticastInfo(ktl::script::INetStreamPropsResult* result) override;
    int32_t raiseStatus(const char* code, const char* details) override;

    // The invalid-address code of setIPMulticastPublishAddress.
    static constexpr int64_t kInvalidAddress = 1;

private:
    // Logs the line (marked when refused) and gives the status a refusal set for its first word.
    int32_t logged(const std::string& line);
    // Completes the result with the status, filling the whole record from the stream's state.
    int32_t answerProps(const std::string& line, ktl::script::INetStreamPropsResult* result);
    int32_t answer(const std::string& line, ktl::script::IResultBase* result, int32_t refusal = 0);
    int32_t setTuning(const char* what, double value, bool positive, double CoreNetStreamTuning::*field,
                      ktl::script::IResultBase* result);
    KtlNetStreamProps props() const;
    void stopPublishing();

    const uint64_t m_key;
    const uint64_t m_connectionKey;
    std::shared_ptr<CoreNetStreamSide> m_side;
    mutable std::mutex m_mutex;
    bool m_publishing = false;
    std::string m_name;
    std::chrono::steady_clock::time_point m_publishStart{};
    uint32_t m_bufferTime = 0;
    CoreNetStreamTuning m_tuning;
    uint64_t m_sentMessages = 0;
    uint64_t m_sentBytes = 0;
    ktl::script::IntrusivePtr<IKtlStream> m_source;
    // In a group: the stream's member of the network (script thread), and what it sent there.
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    std::shared_ptr<CoreGroupNetwork> m_network;
    uint64_t m_member = 0;
    KtlMulticastStats m_groupStats{};
};

}  // namespace zelcore
