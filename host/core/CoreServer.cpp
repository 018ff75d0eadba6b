/*
 * Lets one loaded application connect to another in the same process as if over the network.
 * CoreServer maps names to entries; CoreAppLink::open() joins a near connection to the entry it is
 * given, creates the far application's client and posts its connect event. A link starts Pending,
 * decided() makes it Open or Closed, and Closed is final. Calls and answers cross as copied bytes
 * in work posted to the other side's worker, while responders wait in a map under their call id.
 * The link's mutex guards its state, its near end and both maps.
 */
#include "CoreServer.h"

#include "CoreApplication.h"
#include "CoreLog.h"
#include "CoreNetConnection.h"
#include "CoreWorker.h"

using ktl::script::IntrusivePtr;

namespace zelcore {

namespace {

// Null data and a zero length both give an empty vector, so a pointer with no bytes behind it is
// not read.
std::vector<uint8_t> copyOf(const uint8_t* data, uint32_t length) {
    return data && length ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
}

// A view, not a copy: the vector must outlive the block. The posted lambdas therefore capture
// their vectors by value and build the block only as they run.
KtlByteBlock blockOf(const std::vector<uint8_t>& bytes) {
    return KtlByteBlock{bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())};
}

}  // namespace

bool CoreServer::add(const std::string& name, CoreApplication* app, ktl::script::IScriptAppCtxt* appCtxt,
                     CoreLog& log) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A second application of the same name does not replace the first; the existing entry and its
    // links stay as they are.
    if (m_apps.count(name) != 0) return false;
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->app = app;
    entry->appCtxt = appCtxt;
    entry->log = &log;
    m_apps[name] = entry;
    return true;
}

// The entry leaves the map first, so find() no longer hands it out; then it is marked gone and its
// links are told. A caller that got the entry earlier still holds it, which is why open() checks
// gone as well. An unknown name is ignored.
void CoreServer::remove(const std::string& name) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_apps.find(name);
        if (it == m_apps.end()) return;
        entry = it->second;
        m_apps.erase(it);
    }
    std::vector<std::weak_ptr<CoreAppLink>> links;
    {
        std::lock_guard<std::mutex> guard(entry->mutex);
        entry->gone = true;
        links.swap(entry->links);
    }
    // Both locks are released by now, since farGone() takes the link's own mutex and calls on into
    // the near side. Links already destroyed fail to lock and are skipped.
    for (const auto& weak : links)
        if (auto link = weak.lock()) link->farGone();
}

std::shared_ptr<CoreServer::Entry> CoreServer::find(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_apps.find(name);
    return it == m_apps.end() ? nullptr : it->second;
}

// --- One connection between two applications ---

std::shared_ptr<CoreAppLink> CoreAppLink::open(CoreServer& server, std::shared_ptr<CoreServer::Entry> far,
                                               CoreNearEnd nearEnd, const std::string& uri, int32_t protocol,
                                               int32_t objectEncoding, const std::vector<uint8_t>& args) {
    auto link = std::make_shared<CoreAppLink>();
    const std::string number = std::to_string(server.nextConnection());
    CoreApplication& app = *far->app;

    ClientConfig farConfig;
    farConfig.label = nearEnd.appName + ".nc" + number;
    farConfig.id = 0x4E430000u + std::stoull(number);
    farConfig.uri = uri;
    farConfig.protocol = protocol == 3 ? "rtmfp" : "rtmp";
    farConfig.agent = "zelhost " + nearEnd.appName;
    // The port comes from the id and stays within 40000 to 59999. For the first connection the id
    // is 0x4E430001, or 1313013761; its remainder by 20000 is 13761, so the port is 53761.
    farConfig.farAddress = "127.0.0.1:" + std::to_string(40000 + farConfig.id % 20000);
    farConfig.objectEncoding = objectEncoding;
    link->m_farClient = new CoreClient(farConfig, *far->log, app.completer());

    ClientConfig nearConfig;
    nearConfig.label = far->name;
    nearConfig.uri = uri;
    nearConfig.protocol = farConfig.protocol;
    nearConfig.objectEncoding = objectEncoding;
    link->m_nearPeer = new CoreClient(nearConfig, *nearEnd.log, *nearEnd.completer);
    // Moved only now, because the configurations and the near client above still read the name,
    // log and completer from nearEnd.
    link->m_near = std::move(nearEnd);
    link->m_far = far;
    link->m_farClient->setRoute(link);
    link->m_nearPeer->setRoute(link);
    {
        // Checked under the lock the application's removal takes: a link added after it would
        // never hear that the application went.
        std::lock_guard<std::mutex> guard(far->mutex);
        if (far->gone) return nullptr;
        // Expired links are swept at each open, so the list does not keep growing with every past
        // connection.
        std::erase_if(far->links, [](const std::weak_ptr<CoreAppLink>& w) { return w.expired(); });
        far->links.push_back(link);
    }
    IntrusivePtr<CoreClient> client = link->m_farClient;
    CoreLog* farLog = far->log;
    CoreApplication* farApp = &app;
    // Posted before the link is returned, so the near end cannot queue a call or a close ahead of
    // the connect event.
    link->postFar([client, args, farApp, farLog, uri](ktl::script::IScriptAppCtxt* appCtxt) {
        farLog->add("server.connect " + client->label() + " " + quoted(uri.c_str()) + " " +
                    describePayload(args.data(), args.size()));
        farApp->appCtxt()->addClient(client.get());
        appCtxt->notifyConnect(client.get(), blockOf(args));
    });
    return link;
}

void CoreAppLink::postNear(std::function<void(ktl::script::IScriptNCCtxt*, CoreLog&)> work) {
    // Under the link's lock: once the near end is gone nothing more is posted to it.
    if (!m_near.context || m_near.worker == nullptr) return;
    // Context and log are copied out because nearGone() may clear the near end before the work
    // runs; self keeps the link alive until then.
    IntrusivePtr<ktl::script::IScriptNCCtxt> context = m_near.context;
    CoreLog* log = m_near.log;
    auto self = shared_from_this();
    m_near.worker->post([self, context, log, work] { work(context.get(), *log); });
}

// Work for an application that is gone is dropped without telling the caller, so call() checks
// gone itself before it stores a responder.
void CoreAppLink::postFar(std::function<void(ktl::script::IScriptAppCtxt*)> work) {
    if (m_far->gone) return;
    IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt = m_far->appCtxt;
    auto self = shared_from_this();
    m_far->app->appCtxt()->worker().post([self, appCtxt, work] { work(appCtxt.get()); });
}

// The state the link had decides what the near end hears: a Pending link gets a connect result
// with no client and an empty block, an Open one gets a close event. On a Closed link nothing
// happens, so farGone() and dropped() may both arrive without a second event.
void CoreAppLink::closeFromFar(const char* why) {
    // Called with the lock held.
    const State was = m_state;
    if (was == State::Closed) return;
    m_state = State::Closed;
    m_nearPeer->setState(CoreClient::Disconnected);
    m_nearCalls.clear();
    if (m_near.connection) m_near.connection->linkClosed();
    const std::string line = std::string("nc.far-close ") + why;
    postNear([was, line](ktl::script::IScriptNCCtxt* context, CoreLog& log) {
        log.add(line);
        if (was == State::Pending)
            context->notifyConnectResult(nullptr, KtlByteBlock{nullptr, 0});
        else
            context->notifyClose();
    });
}

// Responders waiting on either side are dropped unanswered. The far application gets its
// disconnect event unless its client is already Disconnected, and a repeated call does nothing.
void CoreAppLink::nearClosed() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_nearPeer->setState(CoreClient::Disconnected);
    m_nearCalls.clear();
    m_farCalls.clear();
    IntrusivePtr<CoreClient> client = m_farClient;
    if (client->state() == CoreClient::Disconnected) return;
    client->setState(CoreClient::Disconnected);
    client->dropCalls();
    CoreApplication* app = m_far->app.get();
    CoreLog* farLog = m_far->log;
    postFar([client, app, farLog](ktl::script::IScriptAppCtxt* appCtxt) {
        farLog->add("server.disconnect " + client->label());
        app->appCtxt()->countDisconnect();
        appCtxt->notifyDisconnect(client.get());
    });
}

// nearClosed() locks m_mutex itself and std::mutex is not recursive, so it has to return before
// the lock below is taken. With the near end cleared, later events are not posted to it and its
// raw connection pointer is not used again.
void CoreAppLink::nearGone() {
    nearClosed();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_near.connection = nullptr;
    m_near.context = nullptr;
    m_near.worker = nullptr;
}

// The responder leaves the map before it is used, so a second answer to the same id finds nothing.
// An answer after the close is dropped, and id 0, given to calls that want no answer, is not in
// the map.
void CoreAppLink::nearAnswered(bool success, int32_t callId, const AmfPayload* value) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_farCalls.find(callId);
    if (it == m_farCalls.end()) return;
    IntrusivePtr<ktl::script::IScriptROCtxt> responder = it->second;
    m_farCalls.erase(it);
    if (m_state != State::Open) return;
    std::vector<uint8_t> bytes = value ? copyOf(value->data, value->length) : std::vector<uint8_t>();
    postFar([responder, success, bytes](ktl::script::IScriptAppCtxt*) { responder->onResult(success, blockOf(bytes)); });
}

void CoreAppLink::farGone() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // closeFromFar() drops only the responders of near calls, so those of the far side's calls are
    // cleared here.
    m_farCalls.clear();
    closeFromFar("(application gone)");
}

// True means the call was queued, not that it was answered. Which of the two clients it came from
// gives the direction. Name and arguments are copied because the other side reads them later, on
// its own thread.
bool CoreAppLink::call(CoreClient* client, const ClientCallRequest& request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state != State::Open) return false;
    const std::string method = request.method ? request.method : "";
    std::vector<uint8_t> args = copyOf(request.payload.data, request.payload.length);
    IntrusivePtr<ktl::script::IScriptROCtxt> responder(request.responder);
    if (client == m_nearPeer.get()) {
        // The NetConnection calls the far application: a call of its client there.
        if (m_far->gone) return false;
        // Ids count from 1 in each direction. A call without a responder uses up a number here
        // too, but has no map entry, so answered() discards an answer to it.
        const int32_t id = ++m_nextNearCall;
        if (responder) m_nearCalls[id] = responder;
        IntrusivePtr<CoreClient> farClient = m_farClient;
        CoreApplication* app = m_far->app.get();
        CoreLog* farLog = m_far->log;
        postFar([farClient, app, farLog, method, id, args](ktl::script::IScriptAppCtxt* appCtxt) {
            farLog->add("server.call " + farClient->label() + " " + quoted(method.c_str()) + " id=" +
                        std::to_string(id) + " " + describePayload(args.data(), args.size()));
            app->appCtxt()->countCallIn(args.size());
            appCtxt->notifyClientCall(farClient.get(), method.c_str(), id, blockOf(args));
        });
        return true;
    }
    if (client != m_farClient.get() || !m_near.context) return false;
    // The far application calls its client: a call on the NetConnection; 0 asks for no answer.
    const int32_t id = responder ? ++m_nextFarCall : 0;
    if (responder) m_farCalls[id] = responder;
    postNear([method, id, args](ktl::script::IScriptNCCtxt* context, CoreLog& log) {
        log.add("server.call nc " + quoted(method.c_str()) + " id=" + std::to_string(id) + " " +
                describePayload(args.data(), args.size()));
        context->notifyCall(method.c_str(), id, blockOf(args));
    });
    return true;
}

// Only the first decision counts, as it needs a Pending link. The NetConnection is switched at
// once, while its context hears of it through the posted event; a rejection brings a connect
// result and then a close.
void CoreAppLink::decided(CoreClient* client, bool accepted) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (client != m_farClient.get() || m_state != State::Pending) return;
    m_state = accepted ? State::Open : State::Closed;
    IntrusivePtr<CoreClient> peer = m_nearPeer;
    peer->setState(accepted ? CoreClient::Accepted : CoreClient::Rejected);
    if (m_near.connection) {
        if (accepted)
            m_near.connection->linkOpened(peer.get());
        else
            m_near.connection->linkClosed();
    }
    postNear([peer, accepted](ktl::script::IScriptNCCtxt* context, CoreLog& log) {
        log.add(accepted ? "nc.connect-result ok" : "nc.connect-result rejected");
        const std::vector<uint8_t> info = accepted ? statusInfoBytes("status", "NetConnection.Connect.Success")
                                                   : statusInfoBytes("error", "NetConnection.Connect.Rejected");
        context->notifyConnectResult(peer.get(), blockOf(info));
        if (!accepted) context->notifyClose();
    });
}

void CoreAppLink::dropped(CoreClient* client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (client != m_farClient.get()) return;
    m_farCalls.clear();
    closeFromFar("(disconnected)");
}

// Unlike nearAnswered(), this needs no check of the state: closing empties m_nearCalls, so a late
// answer finds no responder.
void CoreAppLink::answered(CoreClient* client, bool isResult, int32_t callId, const AmfPayload* payload) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (client != m_farClient.get()) return;
    auto it = m_nearCalls.find(callId);
    if (it == m_nearCalls.end()) return;
    IntrusivePtr<ktl::script::IScriptROCtxt> responder = it->second;
    m_nearCalls.erase(it);
    std::vector<uint8_t> bytes = payload ? copyOf(payload->data, payload->length) : std::vector<uint8_t>();
    postNear([responder, isResult, bytes](ktl::script::IScriptNCCtxt*, CoreLog&) {
        responder->onResult(isResult, blockOf(bytes));
    });
}

}  // namespace zelcore
