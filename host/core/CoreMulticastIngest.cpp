/*
 * Drives one multicast intake that is registered with the group network under an id, and passes
 * its work to that network by the id. An operation begins in refusal, which writes the log line
 * and fetches the status; a non-zero status leaves the state as it was. m_mutex guards the two
 * tuning values and the attached stream, and is released before calls into the network or a
 * result. A start that is let through is finished by a callback from the network.
 */
#include "CoreMulticastIngest.h"

#include <cmath>
#include <sstream>

#include "CoreClient.h"
#include "CoreNetConnection.h"
#include "CoreStream.h"

namespace zelcore {

namespace {

std::atomic<int> g_liveIngestObjects{0};

// Default stream formatting keeps six significant digits, so 8.0 logs as "8" and 1234567 as
// "1.23457e+06".
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

// Registration gives m_id, which the later network calls need; the shared pointer keeps the
// network alive until the destructor has dropped that id.
CoreMulticastStreamIngest::CoreMulticastStreamIngest(std::shared_ptr<CoreGroupNetwork> network,
                                                     IKtlNetConnection* connection,
                                                     ktl::script::IScriptMulticastStreamIngestCtxt* context)
    : m_network(std::move(network)), m_connection(connection) {
    ++g_liveIngestObjects;
    m_id = m_network->addIngest(connectionIdentity(connection), context);
}

CoreMulticastStreamIngest::~CoreMulticastStreamIngest() {
    m_network->dropIngest(m_id);
    --g_liveIngestObjects;
}

int CoreMulticastStreamIngest::liveCount() { return g_liveIngestObjects.load(); }

// The detail goes to the log but not into the lookup: start logs its groupspec and stream, while
// its status is found under "ingest.start" alone.
int32_t CoreMulticastStreamIngest::refusal(const std::string& call, const std::string& detail) {
    m_network->log().add("ingest." + call + (detail.empty() ? "" : " " + detail));
    return m_network->completer().statusFor("ingest." + call);
}

KtlMulticastStreamIngestProps CoreMulticastStreamIngest::props() {
    KtlMulticastStreamIngestProps record{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        record.multicastPushNeighborLimit = m_pushNeighborLimit;
        record.multicastWindowDuration = m_windowDuration;
    }
    // Fetched after the lock is released, so the network's work does not run under m_mutex.
    record.stats = m_network->ingestStats(m_id);
    return record;
}

int32_t CoreMulticastStreamIngest::getMulticastInfo(ktl::script::IMulticastStreamIngestPropsResult* result) {
    const int32_t status = refusal("getMulticastInfo");
    // Taken here and not in the completion, so the result carries the values as they were at the
    // call.
    const KtlMulticastStreamIngestProps record = props();
    m_network->completer().complete(result, status, [result, record, status](Scratch& scratch) {
        if (status == 0)
            result->setData(reinterpret_cast<const KtlMulticastStreamIngestProps*>(
                scratch.bytes(&record, sizeof record)));
    });
    return 0;
}

int32_t CoreMulticastStreamIngest::close(ktl::script::IResultBase* result) {
    const int32_t status = refusal("close");
    if (status == 0) m_network->stopIngest(m_id);
    m_network->completer().complete(result, status);
    return 0;
}

int32_t CoreMulticastStreamIngest::start(const char* groupspec, const char* stream, ktl::script::IResultBase* result) {
    const int32_t status = refusal("start", quoted(groupspec) + " " + quoted(stream));
    // A null name is refused even when the scenario refuses nothing: status 0 with a null stream
    // completes with kRefused, 1, and startIngest is not reached.
    if (status != 0 || !groupspec || !stream) {
        m_network->completer().complete(result, status != 0 ? status : kRefused);
        return 0;
    }
    // Completed later, from the network's thread.
    ktl::script::IntrusivePtr<ktl::script::IResultBase> held(result);
    // The callback counts a reference on the result but holds the network by plain pointer, so it
    // may run only while the network lives.
    CoreGroupNetwork* network = m_network.get();
    m_network->startIngest(m_id, groupspec, stream,
                           [network, held](int32_t s) { network->completer().complete(held.get(), s); });
    return 0;
}

// With no result object, the status is the return value. The start time is logged and not stored;
// attaching null clears the attached stream.
int32_t CoreMulticastStreamIngest::attachStream(IKtlStream* stream, double startTime) {
    auto* core = dynamic_cast<CoreStream*>(stream);
    const int32_t status =
        refusal("attachStream", (core ? quoted(core->name().c_str()) : std::string(stream ? "?" : "null")) + " " +
                                    number(startTime));
    if (status != 0) return status;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attached = stream;
    return 0;
}

int32_t CoreMulticastStreamIngest::detachStream(IKtlStream* stream) {
    const int32_t status = refusal("detachStream");
    if (status != 0) return status;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Detaching a stream other than the attached one changes nothing and still returns 0.
    if (m_attached.get() == stream) m_attached = nullptr;
    return 0;
}

// Immediate: the result is filled and its status set before the return; nothing is completed.
int32_t CoreMulticastStreamIngest::setValue(const char* call, double value, double& field,
                                            ktl::script::IResultBase* result) {
    int32_t status = refusal(call, number(value));
    // The negated test also catches NaN, along with infinities and negatives; 0 passes.
    if (status == 0 && !(std::isfinite(value) && value >= 0)) status = kRefused;
    if (status == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
    }
    if (result) result->setStatus(status);
    return status;
}

int32_t CoreMulticastStreamIngest::getValue(const char* call,
                                            ktl::script::IMulticastStreamIngestPropsResult* result) {
    const int32_t status = refusal(call);
    if (!result) return status;
    if (status == 0) {
        const KtlMulticastStreamIngestProps record = props();
        // The result gets the address of a local, so it has to take what it needs inside setData.
        // The status follows the data.
        result->setData(&record);
    }
    result->setStatus(status);
    return status;
}

int32_t CoreMulticastStreamIngest::setMulticastPushNeighborLimit(double value, ktl::script::IResultBase* result) {
    return setValue("setMulticastPushNeighborLimit", value, m_pushNeighborLimit, result);
}

int32_t CoreMulticastStreamIngest::getMulticastPushNeighborLimit(
    ktl::script::IMulticastStreamIngestPropsResult* result) {
    return getValue("getMulticastPushNeighborLimit", result);
}

int32_t CoreMulticastStreamIngest::setMulticastWindowDuration(double value, ktl::script::IResultBase* result) {
    return setValue("setMulticastWindowDuration", value, m_windowDuration, result);
}

int32_t CoreMulticastStreamIngest::getMulticastWindowDuration(ktl::script::IMulticastStreamIngestPropsResult* result) {
    return getValue("getMulticastWindowDuration", result);
}

int32_t CoreMulticastStreamIngest::isConnected(ktl::script::IResultBase* result) {
    int32_t status = refusal("isConnected");
    if (status == 0) {
        auto* nc = dynamic_cast<CoreNetConnection*>(m_connection.get());
        // A connection that is null or of another class counts as not connected and gives 1.
        status = nc && nc->connected() ? 0 : kRefused;
    }
    if (result) result->setStatus(status);
    return status;
}

}  // namespace zelcore
