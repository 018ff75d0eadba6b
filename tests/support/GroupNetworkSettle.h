// Binding tests over the stand-in's group network: its thread and the jobs it queues for the
// script run until both are quiet, and the end of such an application.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "CoreGroupNetwork.h"
#include "bindings/Application.h"
#include "ScriptAppHarness.h"

namespace zeltest {

// Runs the network and the queue's jobs, and `more` (what else it hands the script, counted),
// until none of them has anything left.
inline void settleGroupNetwork(ScriptApp& app, JobQueue& queue, const std::function<size_t()>& more = nullptr) {
    std::shared_ptr<zelcore::CoreGroupNetwork> net = app.objModel().groupNetwork();
    for (int i = 0; i < 50; ++i) {
        if (net) net->waitIdle(2000);
        const size_t handed = more ? more() : 0;
        if (app.runJobs(queue) == 0 && handed == 0 && (!net || net->waitIdle(0))) {
            if (net) net->waitIdle(2000);
            if (queue.size() == 0 && (!more || more() == 0)) return;
        }
    }
}

// The script side goes first, so nothing its teardown posts stays queued.
inline void endGroupNetworkApp(ScriptApp& app, JobQueue& queue) {
    std::shared_ptr<zelcore::CoreGroupNetwork> net = app.objModel().groupNetwork();
    app.terminate();
    if (net) net->waitIdle(2000);
    queue.clear();
}

// An application over the group network with a job queue of its own. A test class derived from
// it ends with end() in its destructor, after its own teardown; more() is what else the class
// hands the script, run by settle() with the rest.
class GroupNetworkApp {
public:
    explicit GroupNetworkApp(const char* script) : app(script) { app.vm().getAppHook()->setRequestQueue(queue.get()); }
    virtual ~GroupNetworkApp() = default;
    GroupNetworkApp(const GroupNetworkApp&) = delete;
    GroupNetworkApp& operator=(const GroupNetworkApp&) = delete;

    std::string eval(const std::string& code) { return app.eval(code); }
    void settle() { settleGroupNetwork(app, *queue, [this] { return more(); }); }
    // What the script logged since, once all is quiet (the script's take()).
    std::string logged() {
        settle();
        return eval("take()");
    }
    std::shared_ptr<zelcore::CoreGroupNetwork> net() { return app.objModel().groupNetwork(); }
    void gc() {
        app.collect();
        settle();
    }

    ktl::script::IntrusivePtr<JobQueue> queue{new JobQueue()};
    ScriptApp app;

protected:
    virtual size_t more() { return 0; }
    void end() { endGroupNetworkApp(app, *queue); }
};

}  // namespace zeltest
