// Binding tests over the stand-in's group network: its thread and the jobs it queues for the
// script run until both are quiet, and the end of such an application.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "CoreGroupNetwork.h"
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

}  // namespace zeltest
