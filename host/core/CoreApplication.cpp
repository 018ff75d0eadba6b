/*
 * Takes the calls a script library makes on its host, writes them to a log and answers them with
 * the status a scenario has set. A call becomes one text line whose leading name is used to look
 * up a refusal; 0 lets the call go on, and another status goes back by return value or, where a
 * result object was given, through the completer. CoreApplication builds the parts in order, since
 * the object model borrows the shared object store and the worker of the application context, and
 * hands them out in queryInterface. Counters, listeners, clients and pending requests sit in the
 * context under one mutex, which is released before listeners run or results are completed.
 */
#include "CoreApplication.h"

#include "CoreGroupNetwork.h"
#include "CoreMessages.h"
#include "CoreMulticastIngest.h"
#include "CoreRefusal.h"
#include "CoreVirtualDirectory.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace zelcore {

using ktl::script::IResultBase;

namespace {

// Callers in this file pass null here, for instance for a missing registration or backup address,
// so quoted has to accept it.
std::string text(const char* p) { return quoted(p); }

// The null test comes first because the length and data are read from the record; "payload=null"
// in the log thus differs from a payload of zero bytes.
std::string payloadText(const AmfPayload* payload) {
    if (payload == nullptr) return "payload=null";
    return "enc=" + std::to_string(payload->objectEncoding) + " " + describePayload(payload->data, payload->length);
}

// The payload is embedded in the record, so its address is never null here and payloadText takes
// its second branch.
std::string rejectText(const ConnectionRejectInfo* info) {
    if (info == nullptr) return "info=null";
    return "code=" + text(info->code) + " status=" + std::to_string(info->status) + " " + payloadText(&info->payload);
}

// The statistics fields by name, with their place in the record.
struct StatsField {
    // One of the two member pointers is set in each row and the other is null. Users test only
    // wide and take narrow when it is null, so a row with both null would write through a null
    // member pointer.
    const char* name;
    int64_t KtlAppStats::*wide;
    uint32_t KtlAppStats::*narrow;
};
// A new counter needs a row here before scenarios can set it by name; the column must match the
// member's type, int64_t in the second and uint32_t in the third.
const StatsField kStatsFields[] = {
    {"bytes_in", &KtlAppStats::bytes_in, nullptr},
    {"bytes_out", &KtlAppStats::bytes_out, nullptr},
    {"msg_in", nullptr, &KtlAppStats::msg_in},
    {"msg_out", nullptr, &KtlAppStats::msg_out},
    {"msg_dropped", nullptr, &KtlAppStats::msg_dropped},
    {"bw_out", nullptr, &KtlAppStats::bw_out},
    {"bw_in", nullptr, &KtlAppStats::bw_in},
    {"total_connects", nullptr, &KtlAppStats::total_connects},
    {"total_disconnects", nullptr, &KtlAppStats::total_disconnects},
    {"server_bytes_in", &KtlAppStats::server_bytes_in, nullptr},
    {"server_bytes_out", &KtlAppStats::server_bytes_out, nullptr},
};

// A linear search with exact, case-sensitive comparison; null means the name is not in the table.
const StatsField* findStatsField(const std::string& name) {
    for (const StatsField& field : kStatsFields)
        if (name == field.name) return &field;
    return nullptr;
}

}  // namespace

// Gives the width in bits, or 0 for an unknown name: "bytes_in" gives 64, "msg_in" gives 32,
// "msgs" gives 0. A caller can use it to check a value's range before setStatsField, which narrows
// without complaint.
int statsFieldWidth(const std::string& name) {
    const StatsField* field = findStatsField(name);
    return field == nullptr ? 0 : field->wide ? 64 : 32;
}

// ---------------------------------------------------------------------------------------------

int32_t CoreAdmin::reportCallStats(const KtlCallStats* stats) {
    // The null record gets a line of its own, as the fields below are read through the pointer.
    // Both paths return the refusal status directly, since the call has no result object.
    if (stats == nullptr) return loggedRefusal(m_log, m_completer, "admin.reportCallStats null");
    return loggedRefusal(m_log, m_completer,
                         "admin.reportCallStats memory=" + std::to_string(stats->engineMemory) +
                             " gc=" + std::to_string(stats->gcBytes) + " ms=" + std::to_string(stats->durationMs) +
                             " queued=" + std::to_string(stats->jobsQueued));
}

int32_t CoreAdmin::reportGCStats(const KtlGCStats* stats) {
    if (stats == nullptr) return loggedRefusal(m_log, m_completer, "admin.reportGCStats null");
    return loggedRefusal(m_log, m_completer,
                         "admin.reportGCStats memory=" + std::to_string(stats->engineMemory) +
                             " gc=" + std::to_string(stats->gcBytes) +
                             " reports=" + std::to_string(stats->gcReportCount) +
                             " runs=" + std::to_string(stats->gcRunCount));
}

int32_t CoreAdmin::log(const char* t, int32_t severity) {
    return loggedRefusal(m_log, m_completer, "admin.log " + text(t) + " " + std::to_string(severity));
}

int32_t CoreAdmin::logFormatted(const char* t, int32_t level) {
    return loggedRefusal(m_log, m_completer, "admin.logFormatted " + text(t) + " " + std::to_string(level));
}

int32_t CoreAdmin::reportEvent(const char* t, int32_t code) {
    return loggedRefusal(m_log, m_completer, "admin.reportEvent " + text(t) + " " + std::to_string(code));
}

// ---------------------------------------------------------------------------------------------

CoreUtility::CoreUtility(const AppConfig& config, CoreLog& log, CoreCompleter& completer)
    : m_log(log), m_completer(completer) {
    // Without a files root the application folder serves as one. Trailing slashes are then cut, so
    // "/srv/app//" becomes "/srv/app", while the size test keeps a plain "/" from becoming empty.
    std::string root = config.filesRoot.empty() ? config.appFolder : config.filesRoot;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    m_pVirtualDirectory = new CoreVirtualDirectory(root, config.protectedFiles, log, completer);
    m_pHttpClient = new CoreHttpClient(log, completer);
}

// A refusal shows as a null pointer, because the signature has no room for a status. The pointer
// returned is a bare one to the object made in the constructor, so repeated calls give the same
// directory.
IKtlVirtualDirectory* CoreUtility::getVirtualDirectory() {
    if (loggedRefusal(m_log, m_completer, "utility.getVirtualDirectory") != 0) return nullptr;
    return m_pVirtualDirectory.get();
}

IKtlHttpClient* CoreUtility::getHttpClient() {
    if (loggedRefusal(m_log, m_completer, "utility.getHttpClient") != 0) return nullptr;
    return m_pHttpClient.get();
}

// ---------------------------------------------------------------------------------------------

CoreAppCtxt::CoreAppCtxt(const AppConfig& config, CoreLog& log, CoreCompleter& completer)
    : m_config(config), m_log(log), m_completer(completer),
      m_soStore(std::make_shared<CoreSOStore>(log, completer)) {}

// The destructor body runs before the members are destroyed, so the timers are stopped while the
// rest of the context still exists.
CoreAppCtxt::~CoreAppCtxt() { m_timers.stopAll(); }

// Returns a copy made under the lock, so the caller can walk it while requestShutdown adds more.
std::vector<int32_t> CoreAppCtxt::shutdownRequests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_shutdownRequests;
}

// A scenario can refuse a call only if there is a way to tell the caller. With answered false the
// line is logged without asking for a refusal, and the status is 0.
int32_t CoreAppCtxt::record(const std::string& line, bool answered) {
    if (answered) return loggedRefusal(m_log, m_completer, line);
    m_log.add(line);
    return 0;
}

// The usual ending of a call with an optional result. The refusal status travels only through the
// completer; the return value is 0 even then, so callers can't learn of a refusal from it.
int32_t CoreAppCtxt::acknowledge(const std::string& line, IResultBase* result) {
    const int32_t status = record(line, result != nullptr);
    if (result != nullptr) m_completer.complete(result, status);
    return 0;
}

// The list holds a counted pointer, so the client stays alive for broadcastMsg. Disconnecting does
// not take it off the list; its state tells whether it still counts.
void CoreAppCtxt::addClient(CoreClient* client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clients.emplace_back(client);
    ++m_stats.total_connects;
}

void CoreAppCtxt::countCallIn(size_t bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_stats.msg_in;
    m_stats.bytes_in += static_cast<int64_t>(bytes);
}

void CoreAppCtxt::countDisconnect() {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_stats.total_disconnects;
}

// An unknown name changes nothing and gives no sign of it. A 32-bit field keeps the low 32 bits of
// the value: 4294967297 is stored as 1.
void CoreAppCtxt::setStatsField(const std::string& name, uint64_t value) {
    const StatsField* field = findStatsField(name);
    if (field == nullptr) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (field->wide)
        m_stats.*(field->wide) = static_cast<int64_t>(value);
    else
        m_stats.*(field->narrow) = static_cast<uint32_t>(value);
}

// Hands over the pending shutdown and gc flags and clears them in one locked step, so a request is
// seen by one taker only and one made meanwhile is not lost.
CoreAppCtxt::Requests CoreAppCtxt::takeRequests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::exchange(m_requests, Requests{});
}

int32_t CoreAppCtxt::getAppStaticProps(ktl::script::IAppStaticPropsResult* result) {
    // The refusal is asked before the null test, so a call without a result still passes through
    // it. A refused call returns 0, as its answer has already been dealt with.
    if (refusedAnswer(m_log, m_completer, "appctxt.getAppStaticProps", result)) return 0;
    if (result == nullptr) return -1;
    // The closure gets its own copy of the settings, so it reads nothing from this context when
    // the completer runs it. The strings go through the scratch, because the record holds only
    // pointers to them.
    const AppConfig config = m_config;
    m_completer.complete(result, 0, [result, config](Scratch& scratch) {
        KtlAppStaticProps props{};
        props.name = scratch.text(config.name);
        props.isSigned = config.isSigned;
        props.server = scratch.text(config.server);
        props.appName = scratch.text(config.appName);
        props.hostname = scratch.text(config.hostname);
        props.adaptor = scratch.text(config.adaptor);
        props.secondName = scratch.text(config.secondName);
        props.appFolder = scratch.text(config.appFolder);
        result->setData(&props);
    });
    return 0;
}

int32_t CoreAppCtxt::getMutableProps(ktl::script::IAppMutablePropsResult* result) {
    if (refusedAnswer(m_log, m_completer, "appctxt.getMutableProps", result)) return 0;
    if (result == nullptr) return -1;
    // The flag is copied out under the lock and the closure keeps that copy. The pointer given to
    // setData is to the copy, so it is good only while the closure lives.
    bool allowDebug;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        allowDebug = m_allowDebug;
    }
    m_completer.complete(result, 0, [result, allowDebug](Scratch&) { result->setData(&allowDebug); });
    return 0;
}

int32_t CoreAppCtxt::setAllowDebug(bool allow, IResultBase* result) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_allowDebug = allow;
    }
    return acknowledge(std::string("appctxt.setAllowDebug ") + (allow ? "true" : "false"), result);
}

int32_t CoreAppCtxt::clearSharedObjects(const char* path, IResultBase* result) {
    // The stored data of closed shared objects under the path goes, unless the call is refused.
    const int32_t status = result != nullptr ? m_completer.statusFor("appctxt.clearSharedObjects") : 0;
    // The line is logged after the work, not before it, because it ends with either the refusal
    // mark or the number of objects cleared. A null path is passed to the store as an empty one.
    std::string line = "appctxt.clearSharedObjects " + text(path);
    if (status != 0)
        line += refusalMark(status);
    else
        line += " cleared=" + std::to_string(m_soStore->clearClosed(path ? path : ""));
    m_log.add(line);
    if (result != nullptr) m_completer.complete(result, status);
    return 0;
}

// Only logged and acknowledged: no stream is touched here.
int32_t CoreAppCtxt::clearStreams(IKtlClient* client, const char* path, IResultBase* result) {
    return acknowledge("appctxt.clearStreams " + clientLabel(client) + " " + text(path), result);
}

int32_t CoreAppCtxt::commitSharedObject(const char* name, IResultBase* result) {
    m_soStore->commit(name ? name : "");
    return acknowledge("appctxt.commitSharedObject " + text(name), result);
}

int32_t CoreAppCtxt::commitAllSharedObjects(IResultBase* result) {
    m_soStore->commitAll();
    return acknowledge("appctxt.commitAllSharedObjects", result);
}

int32_t CoreAppCtxt::getStats(ktl::script::IAppStatsResult* result) {
    // Without a result there is nowhere to deliver the figures, so the call is logged and fails
    // with -1 without asking for a refusal.
    if (result == nullptr) {
        m_log.add("appctxt.getStats");
        return -1;
    }
    const int32_t status = record("appctxt.getStats", true);
    if (status != 0) {
        m_completer.complete(result, status);
        return 0;
    }
    // The whole record is copied under the lock, so the figures belong to one moment, and counting
    // that goes on before the completer runs does not alter the answer.
    KtlAppStats stats;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        stats = m_stats;
    }
    m_completer.complete(result, 0, [result, stats](Scratch&) { result->setData(&stats); });
    return 0;
}

// Replaces the earlier listener. The caller of a listener copies it under the mutex and runs it
// after unlocking; the mutex is not recursive, so a listener that called back into the context
// would otherwise block itself.
void CoreAppCtxt::setDisconnectListener(ClientListener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_onDisconnect = std::move(listener);
}

void CoreAppCtxt::setCallResultListener(CallResultListener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_onCallResult = std::move(listener);
}

namespace {

// A decision on a pending client; a second one is refused (status 1).
int32_t decide(IKtlClient* client, CoreClient::State to) {
    // A null client, or one that isn't this core's own, makes the cast give null and counts as not
    // pending.
    auto* core = dynamic_cast<CoreClient*>(client);
    if (core == nullptr) return 1;
    if (core->state() != CoreClient::Pending) return 1;
    core->setState(to);
    return 0;
}

// The decision, logged; a scenario's refusal of the call leaves the client pending.
int32_t decideLogged(CoreLog& log, CoreCompleter& completer, IKtlClient* client, CoreClient::State to,
                     const std::string& line, bool answered) {
    // The refusal is looked up before decide runs, so the client's state is untouched and a later
    // decision can still succeed. Accepting a pending client gives 0; rejecting it afterwards
    // gives 1 and the log line ends in "(not pending)".
    const int32_t refused = answered ? completer.statusFor(callName(line)) : 0;
    const int32_t status = refused != 0 ? refused : decide(client, to);
    log.add(line + (refused != 0 ? refusalMark(refused) : status != 0 ? " (not pending)" : ""));
    return status;
}

}  // namespace

int32_t CoreAppCtxt::acceptConnection(IKtlClient* client, IResultBase* result) {
    const int32_t status = decideLogged(m_log, m_completer, client, CoreClient::Accepted,
                                        "appctxt.acceptConnection " + clientLabel(client), result != nullptr);
    if (result != nullptr) m_completer.complete(result, status);
    // Status 0 means that decide has already cast this client successfully, so the pointer needs
    // no second null test. A repeated or refused decision does not reach the route.
    if (status == 0) dynamic_cast<CoreClient*>(client)->routeDecided(true);
    return 0;
}

// The reject record only feeds the log line; the route is told no more than that the answer was
// no.
int32_t CoreAppCtxt::rejectConnection(IKtlClient* client, const ConnectionRejectInfo* info, IResultBase* result) {
    const int32_t status = decideLogged(m_log, m_completer, client, CoreClient::Rejected,
                                        "appctxt.rejectConnection " + clientLabel(client) + " " + rejectText(info),
                                        result != nullptr);
    if (result != nullptr) m_completer.complete(result, status);
    if (status == 0) dynamic_cast<CoreClient*>(client)->routeDecided(false);
    return 0;
}

// Leaves the client in the same Rejected state as rejectConnection and tells the route the same;
// only the logged call name differs. Nothing here follows the redirect.
int32_t CoreAppCtxt::redirectConnection(IKtlClient* client, const ConnectionRejectInfo* info, IResultBase* result) {
    const int32_t status = decideLogged(m_log, m_completer, client, CoreClient::Rejected,
                                        "appctxt.redirectConnection " + clientLabel(client) + " " + rejectText(info),
                                        result != nullptr);
    if (result != nullptr) m_completer.complete(result, status);
    if (status == 0) dynamic_cast<CoreClient*>(client)->routeDecided(false);
    return 0;
}

int32_t CoreAppCtxt::sendCallResult(IKtlClient* client, bool isResult, const char* errorText, const char* method,
                                    const AmfPayload* payload, int32_t callId, IResultBase* result) {
    {
        // The message is counted before the answer is sent on. A null payload adds one message and
        // 0 bytes.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_stats.msg_out;
        m_stats.bytes_out += payload ? static_cast<int64_t>(payload->length) : 0;
    }
    const int32_t status =
        acknowledge("appctxt.sendCallResult " + clientLabel(client) + (isResult ? " result " : " error ") +
                        text(method) + " id=" + std::to_string(callId) +
                        (errorText ? " text=" + text(errorText) : std::string()) + " " + payloadText(payload),
                    result);
    // A call that came as a client message is answered with a reply message.
    const std::string reply = messageReplyLine(isResult, callId, payload);
    // An empty reply line means there is no message to log for this answer.
    if (!reply.empty()) m_log.add(reply);
    CallResultListener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_onCallResult;
    }
    // Runs on the calling thread with the mutex released, and before the answer is passed to a
    // connected application.
    if (listener) listener(client, callId);
    // A client that is another application's connection hears the answer there.
    // An error answered with a text only reaches the caller as the status object a failed
    // call gives, so its responder's onStatus has the text.
    if (auto* core = dynamic_cast<CoreClient*>(client); core != nullptr && status == 0) {
        // A result with an empty payload is passed on unchanged; only an error without data is
        // rebuilt. With errorText "denied" and no payload, the caller gets an error status object
        // with the code NetConnection.Call.Failed and the text "denied"; a null errorText becomes
        // an empty text.
        if (!isResult && (payload == nullptr || payload->length == 0)) {
            const std::vector<uint8_t> info =
                statusInfoBytes("error", "NetConnection.Call.Failed", errorText ? errorText : "");
            // This record only points into info, which lives to the end of this block, so the
            // bytes are there for the length of the routeAnswered call and no longer.
            const AmfPayload failed{info.data(), static_cast<uint32_t>(info.size()), 0, 0};
            core->routeAnswered(false, callId, &failed);
        } else {
            core->routeAnswered(isResult, callId, payload);
        }
    }
    return status;
}

int32_t CoreAppCtxt::broadcastMsg(const char* handler, const AmfPayload* payload, IResultBase* result) {
    acknowledge("appctxt.broadcastMsg " + text(handler) + " " + payloadText(payload), result);
    // Every accepted client gets the message as a call that wants no answer.
    std::vector<ktl::script::IntrusivePtr<CoreClient>> clients;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        clients = m_clients;
    }
    for (const auto& client : clients)
        if (client->state() == CoreClient::Accepted)
            m_log.add("client.receive " + client->label() + " " + text(handler) + " " + payloadText(payload));
    return 0;
}

int32_t CoreAppCtxt::disconnect(IKtlClient* client, IResultBase* result) {
    auto* core = dynamic_cast<CoreClient*>(client);
    // Any state but Disconnected counts as known, pending and rejected included. A second call for
    // the same client is therefore logged and acknowledged, but neither counted nor announced
    // again.
    const bool known = core != nullptr && core->state() != CoreClient::Disconnected;
    acknowledge("appctxt.disconnect " + clientLabel(client) + (known ? "" : " (not connected)"), result);
    if (!known) return 0;
    // The state changes before the calls are dropped and the route is told, so code reached from
    // those steps that asks already sees a disconnected client.
    core->setState(CoreClient::Disconnected);
    countDisconnect();
    core->dropCalls();
    core->routeDropped();
    ClientListener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_onDisconnect;
    }
    // The notice comes from a core thread afterwards, never from inside the library's call.
    if (listener) {
        // The caller's pointer may be released before the worker gets to the notice, so the
        // closure carries a reference of its own.
        ktl::script::IntrusivePtr<IKtlClient> held(client);
        m_worker.post([listener, held] { listener(held.get()); });
    }
    return 0;
}

// Nothing ends here: the flag waits until takeRequests collects it, and several calls before that
// merge into one request.
int32_t CoreAppCtxt::shutdown(IResultBase* result) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.shutdown = true;
    }
    return acknowledge("appctxt.shutdown", result);
}

int32_t CoreAppCtxt::reportOutOfMemory(IResultBase* result) {
    return acknowledge("appctxt.reportOutOfMemory", result);
}

int32_t CoreAppCtxt::requestShutdown(int32_t reason) {
    // With no result object, a refusal is the return value, and a refused reason is not put on the
    // list that shutdownRequests shows.
    if (const int32_t status = record("appctxt.requestShutdown " + std::to_string(reason), true)) return status;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_shutdownRequests.push_back(reason);
    return 0;
}

int32_t CoreAppCtxt::requestService(const char* name, IResultBase* result) {
    return acknowledge("appctxt.requestService " + text(name), result);
}

// Replaces the whole list; an empty one makes getServiceDirectory complete without naming a
// service.
void CoreAppCtxt::setServiceDirectory(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_serviceDirectory = names;
}

int32_t CoreAppCtxt::getServiceDirectory(ktl::script::IAppSvcsResult* result) {
    if (result == nullptr) {
        m_log.add("appctxt.getServiceDirectory");
        return -1;
    }
    const int32_t status = record("appctxt.getServiceDirectory", true);
    // Stays empty when the call is refused, so the completion below carries the status and has no
    // names to deliver.
    std::vector<std::string> names;
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        names = m_serviceDirectory;
    }
    // One name per setData, on the completer's thread.
    m_completer.complete(result, status, [result, names](Scratch& scratch) {
        for (const std::string& name : names) result->setData(scratch.text(name));
    });
    return 0;
}

// Like shutdown, this only leaves a flag for takeRequests; no collection runs inside the call.
int32_t CoreAppCtxt::gc(IResultBase* result) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.gc = true;
    }
    return acknowledge("appctxt.gc", result);
}

// Only the name is used, and only for the log; a null registration is logged as a null name.
int32_t CoreAppCtxt::registerProxy(const ProxyRegistration* registration, IResultBase* result) {
    return acknowledge("appctxt.registerProxy " + text(registration ? registration->name : nullptr), result);
}

int32_t CoreAppCtxt::unregisterProxy(const char* name, IResultBase* result) {
    return acknowledge("appctxt.unregisterProxy " + text(name), result);
}

int32_t CoreAppCtxt::startTimer(uint32_t id, int32_t intervalMs, IResultBase* result) {
    m_timers.start(id, intervalMs);
    return acknowledge("appctxt.startTimer " + std::to_string(id) + " " + std::to_string(intervalMs), result);
}

int32_t CoreAppCtxt::stopTimer(uint32_t id, IResultBase* result) {
    const int32_t refused = record("appctxt.stopTimer " + std::to_string(id), result != nullptr);
    // A refused call must leave the timer running, which the short circuit ensures. The result
    // then gets the refusal status; otherwise it gets 0 for a stopped timer and 1 when stop
    // reports false, as the next line chooses.
    const bool stopped = refused == 0 && m_timers.stop(id);
    if (result != nullptr) m_completer.complete(result, refused != 0 ? refused : stopped ? 0 : 1);
    return 0;
}

int32_t CoreAppCtxt::setBackupServer(const BackupServerAddress* address, const char* t, IResultBase* result) {
    // A missing address is logged as a null host with port 0, and no server is contacted.
    return acknowledge("appctxt.setBackupServer " + text(address ? address->host : nullptr) + " " +
                           std::to_string(address ? address->port : 0) + " " + text(t),
                       result);
}

int32_t CoreAppCtxt::ping(int32_t interval, bool flag, IResultBase* result) {
    return acknowledge("appctxt.ping " + std::to_string(interval) + (flag ? " true" : " false"), result);
}

// The tag's bytes are ignored and only their length is logged. There is no result object, so the
// refusal status is returned directly, unlike in denyPeerLookup.
int32_t CoreAppCtxt::sendPeerRedirect(const char* addresses, const char* initiator, const uint8_t*,
                                      uint32_t tagLength, int32_t interfaceId) {
    return record("appctxt.sendPeerRedirect " + text(addresses) + " " + text(initiator) +
                      " tag=" + std::to_string(tagLength) + " " + std::to_string(interfaceId),
                  true);
}

int32_t CoreAppCtxt::denyPeerLookup(const uint8_t*, uint32_t tagLength, IResultBase* result) {
    return acknowledge("appctxt.denyPeerLookup tag=" + std::to_string(tagLength), result);
}

// ---------------------------------------------------------------------------------------------

bool CoreObjModel::refusable(const std::string& line) {
    // True means the call may go ahead, false that the scenario refused it. Without a completer
    // there is no one to ask, so the line is logged and the call allowed; makers that need a
    // completer must test for it themselves.
    if (m_completer == nullptr) {
        m_log.add(line);
        return true;
    }
    return loggedRefusal(m_log, *m_completer, line) == 0;
}

IKtlSharedObject* CoreObjModel::createSharedObject(const char* name, bool persistent, IKtlNetConnection* connection,
                                                   ktl::script::IScriptSOCtxt* context) {
    // A connection shows as its identity key, so tests see which one was handed over.
    auto* identity = dynamic_cast<IKtlIdentity*>(connection);
    const std::string line = "objmodel.createSharedObject " + text(name) + (persistent ? " persistent" : "") +
                             (connection ? " connection" : "") +
                             (identity ? " " + std::to_string(identity->getIdentityKey()) : std::string());
    // The refusal test stands first because it also writes the log line, so a call with a null
    // name or context still leaves a trace.
    if (!refusable(line) || !m_soStore || !name || !context) return nullptr;
    // The library takes its own reference: the store hands out an object nobody holds yet.
    return m_soStore->open(name, persistent, context);
}

// Allowed but impossible without a completer, which the connection takes by reference; the call is
// then logged and gives null.
IKtlNetConnection* CoreObjModel::createNetConnection(ktl::script::IScriptNCCtxt* context) {
    if (!refusable("objmodel.createNetConnection") || m_completer == nullptr) return nullptr;
    auto* made = new CoreNetConnection(context, m_log, *m_completer, m_live);
    std::lock_guard<std::mutex> guard(m_mutex);
    // The server is read under the lock that setServer writes it under. A connection made before
    // setServer is not attached later.
    if (m_server) made->attachServer(m_server, m_worker, m_serverName);
    return made;
}

void CoreObjModel::setServer(std::shared_ptr<CoreServer> server, const std::string& appName) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_server = std::move(server);
    m_serverName = appName;
}

CoreObjModel::CoreObjModel(IKtlAppCtxt* appCtxt, CoreLog& log, std::shared_ptr<CoreSOStore> soStore,
                           CoreCompleter* completer, CoreWorker* worker)
    : m_pAppCtxt(appCtxt), m_log(log), m_soStore(std::move(soStore)),
      m_streamSide(std::make_shared<CoreStreamSide>(completer ? &log : nullptr, completer, worker)),
      m_completer(completer), m_worker(worker) {
    // The callback lets the service find streams in this model's table. It holds a bare this, so
    // it must not run after the model is destroyed.
    m_streamService = new CoreStreamService(m_streamSide, [this](const std::string& name) { return stream(name); });
    m_netStreamSide = std::make_shared<CoreNetStreamSide>(log, completer, worker);
}

CoreObjModel::~CoreObjModel() = default;

std::vector<ktl::script::IntrusivePtr<CoreNetConnection>> CoreObjModel::netConnections() {
    return m_live->connections();
}

std::vector<ktl::script::IntrusivePtr<CoreProxyStream>> CoreObjModel::proxyStreams() { return m_live->proxies(); }

// The first request for a name makes the stream and later ones get the same object, so a publisher
// and a player that use one name meet. The table keeps the reference; the pointer returned is a
// bare one.
CoreStream* CoreObjModel::stream(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto& entry = m_streams[name];
    if (!entry) entry = new CoreStream(name, m_streamSide);
    return entry.get();
}

IKtlStream* CoreObjModel::getStream(const char* name) {
    // The name is logged before it is tested, and the test must come before stream(), which takes
    // a std::string that can't be built from null.
    if (!refusable("objmodel.getStream " + text(name)) || name == nullptr) return nullptr;
    return stream(name);
}

IKtlStreamService* CoreObjModel::getStreamService() {
    if (!refusable("objmodel.getStreamService")) return nullptr;
    return m_streamService.get();
}

IKtlNetStream* CoreObjModel::createNetStream(IKtlNetConnection* connection) {
    // A missing completer counts as status 1, so unlike calls that go through refusable, this one
    // is marked as refused in the log and gives null.
    const int32_t refused = m_completer ? m_completer->statusFor("objmodel.createNetStream") : 1;
    m_log.add("objmodel.createNetStream" + refusalMark(refused));
    if (refused != 0) return nullptr;
    auto* stream = new CoreNetStream(connection, m_netStreamSide);
    stream->setGroupNetwork(groupNetwork());
    return stream;
}

// Made on first use and then shared by the net streams, groups and ingests of this model, so they
// can find one another. It takes m_mutex itself and must not be called with that held. Null when
// there is no completer.
std::shared_ptr<CoreGroupNetwork> CoreObjModel::groupNetwork() {
    if (m_completer == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_groupNetwork) m_groupNetwork = std::make_shared<CoreGroupNetwork>(m_log, *m_completer);
    return m_groupNetwork;
}

IKtlNetGroup* CoreObjModel::createNetGroup(IKtlNetConnection* connection, ktl::script::IScriptNGCtxt* context) {
    m_log.add("objmodel.createNetGroup");
    std::shared_ptr<CoreGroupNetwork> network = groupNetwork();
    // groupNetwork gives null exactly when the completer is missing, so testing network first also
    // protects the m_completer call at the end of the condition.
    if (!network || !connection || m_completer->statusFor("objmodel.createNetGroup") != 0) return nullptr;
    return new CoreNetGroup(network, connection, context);
}

IKtlGroupSpecifier* CoreObjModel::createGroupSpecifier(const char* groupName) {
    m_log.add("objmodel.createGroupSpecifier " + text(groupName));
    if (m_completer == nullptr || m_completer->statusFor("objmodel.createGroupSpecifier") != 0) return nullptr;
    // A null name becomes an empty one, since a std::string can't be made from null.
    return new CoreGroupSpecifier(groupName ? groupName : "");
}

IKtlGroupspecEncoder* CoreObjModel::getGroupspecEncoder() {
    m_log.add("objmodel.getGroupspecEncoder");
    if (m_completer == nullptr || m_completer->statusFor("objmodel.getGroupspecEncoder") != 0) return nullptr;
    return CoreGroupspecEncoder::instance();
}

IKtlMulticastStreamIngest* CoreObjModel::createMulticastStreamIngest(
    IKtlNetConnection* connection, ktl::script::IScriptMulticastStreamIngestCtxt* context) {
    m_log.add("objmodel.createMulticastStreamIngest");
    std::shared_ptr<CoreGroupNetwork> network = groupNetwork();
    // Here too the network test guards the use of m_completer. Unlike createNetGroup, this call
    // also insists on a context.
    if (!network || !connection || !context || m_completer->statusFor("objmodel.createMulticastStreamIngest") != 0)
        return nullptr;
    return new CoreMulticastStreamIngest(network, connection, context);
}

IKtlProxyStream* CoreObjModel::createProxyStream(const char* name1, const char* name2, IKtlNetConnection* connection,
                                                 ktl::script::IScriptPSCtxt* context) {
    if (m_completer == nullptr) return nullptr;
    // The status is fetched before the line is logged so that the refusal mark can stand on the
    // same line. Null names are logged as null but reach the stream as empty strings.
    const int32_t refused = m_completer->statusFor("objmodel.createProxyStream");
    m_log.add("objmodel.createProxyStream " + text(name1) + " " + text(name2) +
              refusalMark(refused));
    if (refused != 0) return nullptr;
    return new CoreProxyStream(name1 ? name1 : "", name2 ? name2 : "", connection, context, m_log, *m_completer, m_live);
}

IKtlXMLSocket* CoreObjModel::createXMLSocket(ktl::script::IScriptXMLSockCtxt* context) {
    if (!refusable("objmodel.createXMLSocket") || m_completer == nullptr || context == nullptr) return nullptr;
    return new CoreXMLSocket(context, m_log, *m_completer, m_xmlSockets);
}

// ---------------------------------------------------------------------------------------------

CoreApplication::CoreApplication(const AppConfig& config, CoreLog& log, CoreCompleter& completer)
    : m_config(config), m_log(log), m_completer(completer) {
    // The context has to come first: the object model takes its store and a bare pointer to its
    // worker. Sharing the store is what lets clearSharedObjects and the commit calls act on
    // objects opened through the model. The admin likewise precedes its provider.
    m_pAppCtxt = new CoreAppCtxt(m_config, log, completer);
    m_pObjModel = new CoreObjModel(m_pAppCtxt.get(), log, m_pAppCtxt->soStore(), &completer, &m_pAppCtxt->worker());
    m_pAdmin = new CoreAdmin(log, completer);
    m_pAdminProvider = new CoreAdminProvider(m_pAdmin.get());
    m_pUtility = new CoreUtility(m_config, log, completer);
}

int CoreApplication::loadFailures() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nLoadFailures;
}

int32_t CoreApplication::getNames(KtlAppNames* names) {
    if (names == nullptr) {
        m_log.add("application.getNames");
        return -1;
    }
    if (const int32_t status = loggedRefusal(m_log, m_completer, "application.getNames")) return status;
    // The record receives pointers into m_config, not copies, so they are good only while this
    // application lives and its settings stay unchanged. On a refusal the record is left
    // untouched.
    names->appName = m_config.appName.c_str();
    names->secondName = m_config.secondName.c_str();
    names->appFolder = m_config.appFolder.c_str();
    names->isSigned = m_config.isSigned;
    return 0;
}

// As in getNames, the caller gets a pointer into the settings and doesn't own it; on failure the
// target is not written.
int32_t CoreApplication::getScriptConfig(const char** t) {
    if (t == nullptr) {
        m_log.add("application.getScriptConfig");
        return -1;
    }
    if (const int32_t status = loggedRefusal(m_log, m_completer, "application.getScriptConfig")) return status;
    *t = m_config.scriptConfig.c_str();
    return 0;
}

bool CoreApplication::queryInterface(const char* name, void** out) {
    if (name == nullptr) return false;
    // Each static_cast moves the address to the named interface before the type is lost in void*,
    // so the caller must cast back to exactly that type. For "IKtlAdmin" that type is
    // IKtlAdminProvider, not IKtlAdmin. An unknown name leaves this null.
    void* found = nullptr;
    if (std::strcmp(name, "IKtlObjModel") == 0)
        found = static_cast<IKtlObjModel*>(m_pObjModel.get());
    else if (std::strcmp(name, "IKtlAdmin") == 0)
        found = static_cast<IKtlAdminProvider*>(m_pAdminProvider.get());
    else if (std::strcmp(name, "IKtlUtility") == 0)
        found = static_cast<IKtlUtility*>(m_pUtility.get());
    // A scenario's refusal: the interface is missing this once.
    if (found != nullptr && m_completer.statusFor("application.queryInterface") != 0) found = nullptr;
    m_log.add(std::string("application.queryInterface \"") + name + "\"" + (found ? "" : " none"));
    if (found == nullptr) return false;
    // A null out is allowed and makes the call a mere question whether the interface exists. When
    // the answer is false, *out keeps its old value.
    if (out != nullptr) *out = found;
    return true;
}

// The count is raised before the line is logged, so a test that has seen the line also finds the
// failure in loadFailures.
void CoreApplication::onScriptLoadFailed() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_nLoadFailures;
    }
    m_log.add("application.onScriptLoadFailed");
}

// ---------------------------------------------------------------------------------------------

int32_t CoreShutdownCtx::notifyFinalizeStatus(int32_t status, int32_t reserved) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_statuses.push_back(status);
    }
    // The status is stored under the mutex before this wakes the waiters, and the lock is already
    // released, so a woken thread can take it at once.
    m_changed.notify_all();
    m_log.add("shutdown.notifyFinalizeStatus " + std::to_string(status) + " " + std::to_string(reserved));
    return 0;
}

std::vector<int32_t> CoreShutdownCtx::statuses() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_statuses;
}

int32_t CoreShutdownCtx::waitStatus(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a status that came before the wait began as well as wake-ups without
    // cause. If the time runs out with none stored, the answer is -1.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_statuses.empty(); }))
        return -1;
    // The first status counts and is not removed: after 0 and then 3, this call and later ones
    // return 0. The later ones are found in statuses().
    return m_statuses.front();
}

}  // namespace zelcore
