// The stand-in core's intake of a stream multicast in a peer group: an ingest of the group
// network, bound to (group, stream) by start. The waited operations complete through the
// completer; the immediate ones (the tuning values and the connection check) fill and set their
// result before they return. Every operation is logged ("ingest.start ...") and takes the
// refusal a scenario set for its name.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "CoreGroupNetwork.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreMulticastStreamIngest : public ktl::script::ImplBase<IKtlMulticastStreamIngest> {
public:
    CoreMulticastStreamIngest(std::shared_ptr<CoreGroupNetwork> network, IKtlNetConnection* connection,
                              ktl::script::IScriptMulticastStreamIngestCtxt* context);
    ~CoreMulticastStreamIngest() override;
    static int liveCount();
    CoreGroupNetwork::IngestId ingestId() const { return m_id; }

    int32_t getMulticastInfo(ktl::script::IMulticastStreamIngestPropsResult* result) override;
    int32_t close(ktl::script::IResultBase* result) override;
    int32_t start(const char* groupspec, const char* stream, ktl::script::IResultBase* result) override;
    int32_t attachStream(IKtlStream* stream, double startTime) override;
    int32_t detachStream(IKtlStream* stream) override;
    int32_t setMulticastPushNeighborLimit(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastPushNeighborLimit(ktl::script::IMulticastStreamIngestPropsResult* result) override;
    int32_t setMulticastWindowDuration(double value, ktl::script::IResultBase* result) override;
    int32_t getMulticastWindowDuration(ktl::script::IMulticastStreamIngestPropsResult* result) override;
    int32_t isConnected(ktl::script::IResultBase* result) override;

    // The status a refused or out-of-range value gets.
    static constexpr int32_t kRefused = 1;

private:
    int32_t refusal(const std::string& call, const std::string& detail = "");
    KtlMulticastStreamIngestProps props();
    int32_t setValue(const char* call, double value, double& field, ktl::script::IResultBase* result);
    int32_t getValue(const char* call, ktl::script::IMulticastStreamIngestPropsResult* result);

    std::shared_ptr<CoreGroupNetwork> m_network;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    CoreGroupNetwork::IngestId m_id = 0;
    std::mutex m_mutex;
    double m_pushNeighborLimit = 4;
    double m_windowDuration = 8;
    ktl::script::IntrusivePtr<IKtlStream> m_attached;
};

}  // namespace zelcore
