/*
 * Turns the core's application events into jobs on the application's serial queue. A notify method
 * runs on the caller's thread: it copies its arguments, takes references to clients and streams,
 * and posts a lambda that later calls the application hook found by onInit(). Shutdown and unload
 * requests take a longer path, because stopping the queue may discard a shutdown job that is
 * already waiting. The state behind m_pPvt therefore remembers the request under a mutex until one
 * job has answered it, and the job can be posted again until then.
 */
#include "contexts/ZelAppCtxt.h"

#include <exception>

#include "RZException.h"
#include "RZMutex.h"
#include "RZProcess.h"
#include "contexts/ZelCtxtCopy.h"
#include "zellog.h"

namespace ktl::script {

// The mutex guards the three flags and pendingShutdown, which are used from the core's threads and
// the script thread alike. appHook is a plain pointer that onInit() sets and the notify methods
// read without the lock, so onInit() has to be finished before events arrive.
struct ZelAppCtxt::AppCtxtPvt {
    IntrusivePtr<IKtlAppCtxt> appCtxt;
    IAppEvents* appHook = nullptr;
    RZThreadOnlyMutex mutex{true};
    bool shutdownReceived = false;
    bool shutdownAnswered = false;
    bool runtimeReleased = false;
    // The shutdown request not yet answered: it gets its one final status even when an allowed
    // unload request stopped the queue and so discarded the job first posted for it.
    IntrusivePtr<IKtlShutdownCtx> pendingShutdown;
};

namespace {

// Keeps the mutex locked for a scope, so early returns and exceptions release it too. It cannot be
// copied, since a second destructor would unlock the mutex again.
class Hold {
public:
    explicit Hold(RZThreadOnlyMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Hold() { m_mutex.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    RZThreadOnlyMutex& m_mutex;
};

using ctxtcopy::copyBytes;
using ctxtcopy::copyText;
using ctxtcopy::SmallCopy;

// A null must be replaced first: building a std::string from a null pointer is undefined.
std::string copyStdText(const char* text) { return std::string(text ? text : ""); }

// Owns all four texts of a status, so a job can read them after the core's call has returned. Null
// texts become empty ones.
struct StatusCopy {
    RZMBString level, code, description, details;
    explicit StatusCopy(const KtlStatusInfo& info)
        : level(copyText(info.level)), code(copyText(info.code)), description(copyText(info.description)),
          details(copyText(info.details)) {}
};

void finalStatus(const IntrusivePtr<IKtlShutdownCtx>& ctx, int32_t status) {
    if (ctx) ctx->notifyFinalizeStatus(status, 0);
}

}  // namespace

// With nothrow, a failed allocation yields null and reaches the assertion instead of throwing.
// This is why the other methods test m_pPvt before using it.
ZelAppCtxt::ZelAppCtxt() : m_pPvt(new (std::nothrow) AppCtxtPvt) {
    if (m_pPvt == nullptr) rzAssertFailed("zelappctxt", 71);
}

ZelAppCtxt::~ZelAppCtxt() {
    AppCtxtPvt* pvt = m_pPvt;
    m_pPvt = nullptr;
    delete pvt;
}

// Needs the machine and the queue to be set already, since the hook is asked of the one and then
// given the other. If the machine offers no hook, appHook stays null and post() drops each event
// from then on.
void ZelAppCtxt::onInit() {
    if (m_pPvt == nullptr) return;
    void* found = nullptr;
    IJScriptVM* vm = getVM();
    if (vm != nullptr && vm->getInterface("IAppEvents", &found)) m_pPvt->appHook = static_cast<IAppEvents*>(found);
    if (m_pPvt->appHook == nullptr) {
        rzAssertFailed("zelappctxt", 81);
        return;
    }
    m_pPvt->appCtxt = m_pPvt->appHook->getAppCtxt();
    if (!m_pPvt->appCtxt) rzAssertFailed("zelappctxt", 83);
    m_pPvt->appHook->setRequestQueue(getQueue());
}

void ZelAppCtxt::post(RequestJob job) {
    // Without a hook (a failed start-up) there is nothing to call: the event is dropped.
    IRequestQueue* queue = getQueue();
    if (queue != nullptr && m_pPvt != nullptr && m_pPvt->appHook != nullptr) queue->post(std::move(job));
}

// ---------------------------------------------------------------------------------------------
// Events

void ZelAppCtxt::notifyConnect(IKtlClient* client, const KtlByteBlock& args) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    // The job holds its own reference to the client, so the client outlives the core's call until
    // the job is destroyed. A null hook captured here is never called, because post() tests the
    // same field and drops the job.
    post([hook, c = IntrusivePtr<IKtlClient>(client), b = copyBytes(args)] { return hook->onConnect(c, b); });
}

void ZelAppCtxt::notifyDisconnect(IKtlClient* client) {
    zelDebugTrace(u"ZelAppCtxt::notifyDisconnect() : Entered.");
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client)] { return hook->onDisconnect(c); });
    zelDebugTrace(u"ZelAppCtxt::notifyDisconnect() : Exited.");
}

void ZelAppCtxt::notifyClientCall(IKtlClient* client, const char* method, int32_t callId, const KtlByteBlock& args) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    size_t methodLength = 0;
    // Text and block must fit together in the 112 bytes of SmallCopy. A method name of 7
    // characters leaves room for 105 bytes of arguments; with 106 the sum is 113 and the call
    // takes the path below, which copies each into its own buffer.
    if (SmallCopy::fits(method, args, methodLength)) {
        post([hook, c = IntrusivePtr<IKtlClient>(client), small = SmallCopy(method, methodLength, args), callId] {
            return hook->onClientCall(c, small.text(), callId, small.bytes());
        });
        return;
    }
    post([hook, c = IntrusivePtr<IKtlClient>(client), m = copyText(method), callId, b = copyBytes(args)] {
        return hook->onClientCall(c, m, callId, b);
    });
}

void ZelAppCtxt::notifyPublish(IKtlClient* client, IKtlStream* stream) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), s = IntrusivePtr<IKtlStream>(stream)] {
        return hook->onPublish(c, s);
    });
}

void ZelAppCtxt::notifyUnpublish(IKtlClient* client, IKtlStream* stream) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), s = IntrusivePtr<IKtlStream>(stream)] {
        return hook->onUnpublish(c, s);
    });
}

void ZelAppCtxt::notifyPeerLookup(const char* targetPeerId, const char* initiatorAddress, const KtlByteBlock& tag,
                                  int32_t interfaceId) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, t = copyStdText(targetPeerId), a = copyStdText(initiatorAddress), b = copyBytes(tag), interfaceId] {
        return hook->onPeerLookup(t, a, b, interfaceId);
    });
}

void ZelAppCtxt::notifyGroupJoin(IKtlClient* client, const char* groupspec) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), g = copyStdText(groupspec)] { return hook->onGroupJoin(c, g); });
}

void ZelAppCtxt::notifyGroupLeave(IKtlClient* client, const char* groupspec) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), g = copyStdText(groupspec)] { return hook->onGroupLeave(c, g); });
}

void ZelAppCtxt::notifyAppStatus(const KtlStatusInfo& info) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, s = StatusCopy(info)] { return hook->onAppStatus(s.level, s.code, s.description, s.details); });
}

void ZelAppCtxt::notifyAppStatusData(const KtlByteBlock& value) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, b = copyBytes(value)] { return hook->onAppStatusData(b); });
}

void ZelAppCtxt::notifyStreamStatus(IKtlStream* stream, const KtlStatusInfo& info) {
    // A status without a stream has nothing to be delivered to, so it is dropped before anything
    // is copied.
    if (stream == nullptr) return;
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, st = IntrusivePtr<IKtlStream>(stream), s = StatusCopy(info)] {
        return hook->onStreamStatus(st, s.level, s.code, s.description, s.details);
    });
}

void ZelAppCtxt::notifyStreamMessage(IKtlStream* stream, const KtlStreamMessage& message) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, st = IntrusivePtr<IKtlStream>(stream), m = copyText(message.method),
          b = copyBytes(message.data, message.length), v = message.value] { return hook->onStreamMessage(st, m, b, v); });
}

void ZelAppCtxt::notifyNetStreamStatus(IKtlNetStream* stream, const KtlByteBlock& info) {
    if (stream == nullptr) return;
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, st = IntrusivePtr<IKtlNetStream>(stream), b = copyBytes(info)] {
        return hook->onNetStreamStatus(st, b);
    });
}

void ZelAppCtxt::notifyClientStatus(IKtlClient* client, const KtlByteBlock& value) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), b = copyBytes(value)] { return hook->onClientStatus(c, b); });
}

void ZelAppCtxt::notifyFarAddressChange(IKtlClient* client, const std::string& address) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), a = address] { return hook->onFarAddressChange(c, a); });
}

void ZelAppCtxt::notifyReportedAddressesChange(IKtlClient* client, const std::string& addresses) {
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, c = IntrusivePtr<IKtlClient>(client), a = addresses] { return hook->onReportedAddressesChange(c, a); });
}

void ZelAppCtxt::notifyProxyRemoval(const char* name, const KtlStatusInfo& info) {
    zelDebugTrace(u"ZelAppCtxt::notifyProxyRemoval : Entered\n");
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook, n = copyText(name), s = StatusCopy(info)] {
        return hook->onProxyRemoval(n, s.level, s.code, s.description, s.details);
    });
    zelDebugTrace(u"ZelAppCtxt::notifyProxyRemoval : Exited\n");
}

void ZelAppCtxt::notifyTimerEvent(int32_t intervalId) {
    zelDebugTrace(u"ZelAppCtxt::notifyTimerEvent : Entered\n");
    IJScriptVM* vm = getVM();
    // The interval fires on the machine itself, not through the hook, yet post() still drops the
    // job when there is no hook.
    if (vm != nullptr) post([vm, intervalId] { return vm->fireInterval(static_cast<uint32_t>(intervalId)); });
    zelDebugTrace(u"ZelAppCtxt::notifyTimerEvent : Exited\n");
}

void ZelAppCtxt::notifyBackupConnect() {
    zelDebugTrace(u"ZelAppCtxt::notifyBackupConnect : Entered\n");
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook] { return hook->onBackupConnect(); });
    zelDebugTrace(u"ZelAppCtxt::notifyBackupConnect : Exited\n");
}

void ZelAppCtxt::notifyBackupDisconnect() {
    zelDebugTrace(u"ZelAppCtxt::notifyBackupDisconnect : Entered\n");
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    post([hook] { return hook->onBackupDisconnect(); });
    zelDebugTrace(u"ZelAppCtxt::notifyBackupDisconnect : Exited\n");
}

// ---------------------------------------------------------------------------------------------
// Shutdown and unload

void ZelAppCtxt::postShutdownJob(const IntrusivePtr<IKtlShutdownCtx>& shutdownCtx,
                                 const IntrusivePtr<IKtlShutdownCtx>& gcCtx) {
    // The callers in this class hold m_pPvt->mutex, so runtimeReleased cannot change between this
    // test and the post. The locking order is that mutex first and the queue's lock second; code
    // that holds the queue's lock must not then wait for the mutex, or the two could deadlock.
    IRequestQueue* queue = getQueue();
    if (queue == nullptr || (m_pPvt != nullptr && m_pPvt->runtimeReleased)) return;
    // The job keeps this context alive until it has run or been discarded.
    IntrusivePtr<ZelAppCtxt> me = self();
    // One step for every other poster: nothing gets in behind the shutdown job.
    queue->lock();
    // The post has to stand between resume() and suspend(): a queue left suspended by an earlier
    // request is opened for this one job and then closed to later events.
    queue->resume();
    queue->post([me, shutdownCtx, gcCtx] { return me->handleAppShutdown(shutdownCtx, gcCtx); });
    queue->suspend();
    queue->unlock();
}

void ZelAppCtxt::notifyAppShutdown(IKtlShutdownCtx* shutdownCtx) {
    zelDebugTrace(u"ZelAppCtxt::notifyAppShutdown() : Entered.");
    if (m_pPvt != nullptr) {
        Hold hold(m_pPvt->mutex);
        // Only the first request is taken, so the application is not sent through shutdown once
        // per call.
        if (m_pPvt->shutdownReceived) {
            zelDebugTrace(u"!!!!!!!!!!!! ZelAppCtxt::notifyAppShutdown() : multiple invocation.");
        } else {
            m_pPvt->shutdownReceived = true;
            // Stored before the job is posted, so repostShutdown() and handleGCShutdown() can find
            // the request if the job is lost. A job that starts at once on another thread waits
            // for this mutex before it clears the field.
            m_pPvt->pendingShutdown = shutdownCtx;
            postShutdownJob(m_pPvt->pendingShutdown, nullptr);
        }
    }
    // The shutdown is a job: a handler still running ends first (or by its time-out); only the
    // runtime's release stops one that never ends.
    zelDebugTrace(u"ZelAppCtxt::notifyAppShutdown() : Exited.");
}

void ZelAppCtxt::repostShutdown() {
    if (m_pPvt == nullptr) return;
    Hold hold(m_pPvt->mutex);
    if (m_pPvt->shutdownReceived && !m_pPvt->shutdownAnswered && m_pPvt->pendingShutdown)
        postShutdownJob(m_pPvt->pendingShutdown, nullptr);
}

void ZelAppCtxt::runtimeReleased() {
    if (m_pPvt == nullptr) return;
    Hold hold(m_pPvt->mutex);
    // Set under the mutex, so a shutdown post already under way finishes first and later ones see
    // the flag and do nothing.
    m_pPvt->runtimeReleased = true;
}

void ZelAppCtxt::notifyGCShutdown(IKtlShutdownCtx* shutdownCtx) {
    zelDebugTrace(u"ZelAppCtxt::notifyGCShutdown() : Entered.");
    IRequestQueue* queue = getQueue();
    if (queue != nullptr) {
        IntrusivePtr<ZelAppCtxt> me = self();
        // Posted straight to the queue and not through post(), so an unload request is still
        // answered when there is no hook.
        queue->post([me, ctx = IntrusivePtr<IKtlShutdownCtx>(shutdownCtx)] { return me->handleGCShutdown(ctx); });
    }
    zelDebugTrace(u"ZelAppCtxt::notifyGCShutdown() : Exited.");
}

bool ZelAppCtxt::handleAppShutdown(const IntrusivePtr<IKtlShutdownCtx>& shutdownCtx,
                                   const IntrusivePtr<IKtlShutdownCtx>& gcCtx) {
    zelDebugTrace(u"ZelAppCtxt::handleAppShutdown : Entered\n");
    IRequestQueue* queue = getQueue();
    IJScriptVM* vm = getVM();
    // Every step is tried even after an earlier one failed, so the application really ends; the
    // final status then says whether it did.
    bool caught = false;
    // Runs one action and turns whatever it throws into the caught flag, so the steps after it
    // still run. An RZThrowable only sets the flag; other exceptions are logged as well.
    auto step = [&caught](const auto& action) {
        try {
            action();
        } catch (const RZThrowable&) {
            caught = true;
        } catch (const std::exception& e) {
            zelLogError("ZelAppCtxt::handleAppShutdown", e.what());
            caught = true;
        } catch (...) {
            zelLogError("ZelAppCtxt::handleAppShutdown", "unknown exception");
            caught = true;
        }
    };
    // This must come before terminateScript(): onAppUnload() skips application.onAppStop once the
    // machine is terminated. Its answer is ignored, since a shutdown cannot be refused.
    step([&] { onAppUnload(true); });
    step([&] { if (queue) queue->clear(); });
    step([&] { if (vm) vm->terminateScript(); });
    step([&] { if (queue) queue->stop(); });
    if (caught) {
        zelDebugTrace(u"ZelAppCtxt::handleAppShutdown : Caught Exception\n");
        // Reporting is a step of its own, because an exception from it would otherwise keep the
        // final status from being sent.
        step([&] {
            IntrusivePtr<IKtlAdmin> admin = vm ? vm->getAdmin() : IntrusivePtr<IKtlAdmin>();
            if (admin) admin->reportEvent("Msg: JS shutdown", 0);
        });
    }
    bool ended = true;
    // A missing machine or queue counts as ended. The caught flag has no part in this: if
    // onAppStop threw but the machine is terminated and the queue stopped, the status is still 2.
    // A terminated machine with a queue that is not stopped gives 1.
    step([&] { ended = (vm == nullptr || vm->isTerminated()) && (queue == nullptr || queue->isStopped()); });
    // 2: terminated and stopped; 1: it did not end.
    const int32_t status = ended ? 2 : 1;

    zelDebugTrace(u"ZelAppCtxt::handleAppShutdown : Invoking IKtlApplication::notifyFinalizeStatus\n");
    bool answer = true;
    if (m_pPvt != nullptr) {
        // The decision is made under the mutex, but the status is sent after its release, so the
        // core is not called with the lock held. Clearing pendingShutdown leaves shutdownCtx
        // valid, because the job captured its own reference.
        Hold hold(m_pPvt->mutex);
        // The request's one status; a second job for it (discarded as a rule) stays silent.
        answer = !m_pPvt->shutdownAnswered;
        m_pPvt->shutdownAnswered = true;
        m_pPvt->pendingShutdown.reset();
    }
    if (answer) finalStatus(shutdownCtx, status);
    // Among the jobs posted here, only one from handleGCShutdown() carries a gcCtx. The comparison
    // keeps a context that serves both requests from getting this status twice.
    if (gcCtx && gcCtx != shutdownCtx) finalStatus(gcCtx, status);
    zelDebugTrace(u"ZelAppCtxt::handleAppShutdown : Exited\n");
    return false;
}

bool ZelAppCtxt::handleGCShutdown(const IntrusivePtr<IKtlShutdownCtx>& gcCtx) {
    zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : Entered\n");
    IRequestQueue* queue = getQueue();
    IJScriptVM* vm = getVM();
    // The tests go from certain to uncertain. A stopped queue or a machine that is not running may
    // go without asking the script; waiting jobs refuse the unload; only a running application
    // with an empty queue is asked through onAppStop. If that answers false, the queue is left as
    // it is and the status below is 1.
    bool canGC;
    if (queue == nullptr || queue->isStopped()) {
        canGC = true;
    } else if (vm == nullptr || !vm->isRunning()) {
        canGC = true;
    } else if (!queue->isEmpty()) {
        canGC = false;
    } else {
        zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : Calling onAppUnload");
        canGC = onAppUnload(false);
    }
    if (canGC) {
        zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : bCanGC true stopping the requestQ");
        // The stop comes before the flags are read. A shutdown request that came in earlier is
        // then already recorded and is posted again here, while one that comes later waits for the
        // mutex and posts its own job. Should both jobs run, shutdownAnswered lets only one
        // answer.
        if (queue) queue->stop();
        if (m_pPvt != nullptr) {
            Hold hold(m_pPvt->mutex);
            if (m_pPvt->shutdownReceived && !m_pPvt->shutdownAnswered) {
                zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : already recvd shutdown event, pushing it again");
                postShutdownJob(m_pPvt->pendingShutdown, gcCtx);
            }
        }
    }
    zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : Calling IKtlShutdownCtx::notifyFinalizeStatus()");
    finalStatus(gcCtx, canGC ? 0 : 1);
    zelDebugTrace(u"ZelAppCtxt::handleGCShutdown : Exited\n");
    return true;
}

bool ZelAppCtxt::onAppUnload(bool shutdown) {
    zelDebugTrace(u"ZelAppCtxt::onAppUnload : Entered\n");
    // Without a machine, with a terminated one or without a hook there is no script to object, so
    // the answer stays true.
    bool answer = true;
    IJScriptVM* vm = getVM();
    IAppEvents* hook = m_pPvt ? m_pPvt->appHook : nullptr;
    if (vm != nullptr && !vm->isTerminated() && hook != nullptr)
        answer = hook->callAppStop(shutdown ? "Application.Shutdown" : "Application.GC");
    zelDebugTrace(u"ZelAppCtxt::onAppUnload : Exited\n");
    // If onAppStop answers false, an "Application.GC" call returns false, but an
    // "Application.Shutdown" call still returns true.
    return shutdown ? true : answer;
}

}  // namespace ktl::script
