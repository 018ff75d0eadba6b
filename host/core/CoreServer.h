// The stand-in core's server: one per process, knowing every application loaded into the adaptor
// by name. A NetConnection of one application to rtmp://localhost/NAME (or rtmfp) becomes a
// client of application NAME: that application decides on it in onConnect, and from then on
// calls, answers and the close cross between the two. Each side's events reach it from its own
// application's core worker thread, in the order they happened, never inside the library's call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreClient.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreApplication;
class CoreAppLink;
class CoreLog;
class CoreNetConnection;
class CoreWorker;

class CoreServer {
public:
    // A loaded application; the server keeps it (and its core objects) while connections lead
    // into it.
    struct Entry {
        std::string name;
        ktl::script::IntrusivePtr<CoreApplication> app;
        ktl::script::IntrusivePtr<ktl::script::IScriptAppCtxt> appCtxt;
        CoreLog* log = nullptr;
        std::atomic<bool> gone{false};
        std::mutex mutex;
        std::vector<std::weak_ptr<CoreAppLink>> links;
    };

    // The application joins under its name; false when one of that name is there already.
    bool add(const std::string& name, CoreApplication* app, ktl::script::IScriptAppCtxt* appCtxt, CoreLog& log);
    // The application goes (shut down): connections into it close, later connects find nothing.
    void remove(const std::string& name);
    std::shared_ptr<Entry> find(const std::string& name);
    // A number for the next connection's client label.
    uint64_t nextConnection() { return m_nextConnection.fetch_add(1) + 1; }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_apps;
    std::atomic<uint64_t> m_nextConnection{0};
};

// What a connection's near end (the NetConnection that opened it) needs of its application.
struct CoreNearEnd {
    CoreNetConnection* connection = nullptr;
    ktl::script::IntrusivePtr<ktl::script::IScriptNCCtxt> context;
    CoreWorker* worker = nullptr;  // the near application's core thread
    CoreLog* log = nullptr;
    CoreCompleter* completer = nullptr;
    std::string appName;
};

// One connection between two applications: the near NetConnection and the far application's
// client. The NetConnection owns it; both clients lead to it.
class CoreAppLink final : public CoreClientRoute, public std::enable_shared_from_this<CoreAppLink> {
public:
    // Opens the connection: the far application gets a new client and its connect event; null
    // when the application went meanwhile.
    static std::shared_ptr<CoreAppLink> open(CoreServer& server, std::shared_ptr<CoreServer::Entry> far,
                                             CoreNearEnd nearEnd, const std::string& uri, int32_t protocol,
                                             int32_t objectEncoding, const std::vector<uint8_t>& args);

    // The near end closes (nc.close) or goes (its NetConnection is released).
    void nearClosed();
    void nearGone();
    // The near end answers the far application's call of that id.
    void nearAnswered(bool success, int32_t callId, const AmfPayload* value);
    // The far application goes.
    void farGone();

    bool call(CoreClient* client, const ClientCallRequest& request) override;
    void decided(CoreClient* client, bool accepted) override;
    void dropped(CoreClient* client) override;
    void answered(CoreClient* client, bool isResult, int32_t callId, const AmfPayload* payload) override;

private:
    enum class State { Pending, Open, Closed };
    void postNear(std::function<void(ktl::script::IScriptNCCtxt*, CoreLog&)> work);
    void postFar(std::function<void(ktl::script::IScriptAppCtxt*)> work);
    // Closes from the far side: the near end hears the outcome (pending) or the close.
    void closeFromFar(const char* why);

    std::mutex m_mutex;
    State m_state = State::Pending;
    CoreNearEnd m_near;
    std::shared_ptr<CoreServer::Entry> m_far;
    ktl::script::IntrusivePtr<CoreClient> m_nearPeer;   // the far application as the NetConnection sees it
    ktl::script::IntrusivePtr<CoreClient> m_farClient;  // the NetConnection as the far application sees it
    std::map<int32_t, ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt>> m_nearCalls;  // answered by the far side
    std::map<int32_t, ktl::script::IntrusivePtr<ktl::script::IScriptROCtxt>> m_farCalls;   // answered by the near side
    int32_t m_nextNearCall = 0;
    int32_t m_nextFarCall = 0;
};

}  // namespace zelcore
