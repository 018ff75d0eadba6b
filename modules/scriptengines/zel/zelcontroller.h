// The core's handle for starting an application's script, asking for a collection and handing in
// a new script-engine configuration. Each operation only queues a job on the application's serial
// queue; the job calls the virtual machine on the application's script thread, in order with the
// application's other work.
#pragma once

#include <functional>

#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

class ZelController : public ZelImplBase<IScriptController> {
public:
    ZelController() = default;

    void execute() override;
    void doGC() override;
    // The text (UTF-8) is copied before this returns.
    void configure(const char* text) override;

    // Called when the start stopped the queue (the main script failed): what was queued behind
    // it, the core's shutdown among it, is gone and must be asked for again.
    void setOnStartStopped(std::function<void()> onStopped) { m_onStartStopped = std::move(onStopped); }

    // The jobs, as they run on the drain.
    bool executeJob();
    bool doGCJob();
    bool configureJob(const RZString& text);

private:
    std::function<void()> m_onStartStopped;
};

}  // namespace ktl::script
