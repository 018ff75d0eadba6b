/*
 * Turns each request into a job that captures a counted pointer to the controller, so the
 * controller stays alive until that job is destroyed. Without a queue the request is dropped
 * silently. The job looks up the machine and queue again when it runs, and only a start can return
 * false.
 */
#include "zelcontroller.h"

#include "IJScriptVM.h"
#include "RZConfig.h"
#include "RZDiagnosticLogger.h"
#include "RZString.h"

namespace ktl::script {

namespace {
void trace(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S", text);
}
}  // namespace

void ZelController::execute() {
    trace(u"ZelController::::execute() : Entered. Pushing request into Queue.\n");
    IRequestQueue* queue = getQueue();
    if (!queue) return;
    IntrusivePtr<ZelController> self(this);
    queue->post([self]() { return self->executeJob(); });
}

void ZelController::doGC() {
    trace(u"ZelController::::doGC() : Entered. Pushing request into Queue.\n");
    IRequestQueue* queue = getQueue();
    if (!queue) return;
    IntrusivePtr<ZelController> self(this);
    queue->post([self]() { return self->doGCJob(); });
}

void ZelController::configure(const char* text) {
    IRequestQueue* queue = getQueue();
    if (!queue) return;
    // Null becomes an empty text, which is still queued and parsed.
    RZString copy(text ? text : "");
    IntrusivePtr<ZelController> self(this);
    queue->post([self, copy]() { return self->configureJob(copy); });
}

bool ZelController::executeJob() {
    IJScriptVM* vm = getVM();
    IRequestQueue* queue = getQueue();
    const bool started = vm ? vm->execute(queue) : false;
    // A missing machine also counts as not started, but the callback runs only if the queue is
    // stopped as well.
    if (!started && queue && queue->isStopped() && m_onStartStopped) m_onStartStopped();
    return started;
}

bool ZelController::doGCJob() {
    IJScriptVM* vm = getVM();
    IRequestQueue* queue = getQueue();
    // Sampled when the job runs, not when the collection was requested; no queue counts as empty.
    bool alone = queue ? queue->isEmpty() : true;
    if (vm) vm->doGC(alone);
    return true;
}

bool ZelController::configureJob(const RZString& text) {
    IJScriptVM* vm = getVM();
    RZConfigNodePtr root = RZConfig::processString(text);
    if (vm) vm->configure(root);
    return true;
}

}  // namespace ktl::script
