#include "RZThread.h"

#include "RZException.h"
#include "RZProcess.h"
#include "RZThreadReport.h"
#include "RZThreadSlots.h"

#include <cxxabi.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

const char kThreadSource[] = "..\\..\\..\\util\\RZThreads";

struct Registry {
    RZThreadOnlyMutex mutex;
    std::map<RZThreadPtr, uint64_t, RZThreadPtrLess> byThread;
    std::map<uint64_t, std::map<uint32_t, RZThreadPtr>> byOwner;
};

// Made once and never destroyed: detached threads may still leave after static destruction.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

std::atomic<int> g_runningThreads{0};

// The creator waits here for the new thread's id; shared, so neither side outlives it.
struct Handshake {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    uint32_t threadId = 0;

    void publish(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex);
        threadId = id;
        done = true;
        cond.notify_all();
    }
    uint32_t await() {
        std::unique_lock<std::mutex> guard(mutex);
        cond.wait(guard, [this] { return done; });
        return threadId;
    }
};

constexpr int32_t kRunOnFiber = 1;

struct StartBlock {
    RZThreadRoutine routine;
    void* argument;
    int32_t flags;
    int32_t exitCode;
    std::shared_ptr<Handshake> handshake;
};

void runRoutine(void* p) {
    auto* block = static_cast<StartBlock*>(p);
    block->exitCode = 0;
    int32_t result = block->routine(block->argument);
    if (!RZThreadSlots::get(RZThreadSlots::kFiberSlot)) block->exitCode = result;
}

void runGuarded(StartBlock* block) {
    try {
        if (block->flags & kRunOnFiber) {
            RZFiberHooks hooks = rzFiberHooks();
            if (!hooks.runOnFiber || !hooks.runOnFiber(runRoutine, block)) {
                rzAssertFailed(kThreadSource, 357);
                runRoutine(block);
            }
        } else {
            runRoutine(block);
        }
    } catch (const RZThrowable&) {
        rzReportEscapedException("__RZThreadEntry", true);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        rzReportEscapedException("__RZThreadEntry", false);
    }
}

void* threadEntry(void* p) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(p));
    RZThreadPtr thread(new RZThread());
    rzInitThread(thread);
    rzRegisterThread(thread, reinterpret_cast<uintptr_t>(block->argument));
    g_runningThreads.fetch_add(1);
    block->handshake->publish(thread->getThreadId());
    block->handshake.reset();

    runGuarded(block.get());

    g_runningThreads.fetch_sub(1);
    rzUnregisterThread(thread);
    rzThreadCleanup();
    block.reset();
    thread = nullptr;
    return nullptr;
}

RZThreadOnlyMutex* g_initLock = nullptr;
std::atomic<bool> g_initReady{false};

}  // namespace

// ---- RZThread

RZThread::RZThread()
    : m_threadId(rzplatform::kernelThreadId()), m_processId(rzplatform::kernelProcessId()) {}

RZThread::~RZThread() = default;

RZThread& RZThread::operator=(const RZThread& other) {
    m_threadId = other.m_threadId;
    m_processId = other.m_processId;
    m_userValue.store(other.m_userValue.load());
    return *this;
}

// ---- creation and entry

uint32_t rzCreateThread(RZThreadRoutine routine, void* argument) {
    if (!routine) return 0;
    auto handshake = std::make_shared<Handshake>();
    auto* block = new StartBlock{routine, argument, 0, 0, handshake};
    if (!rzplatform::startDetachedThread(threadEntry, block)) {
        delete block;
        return 0;
    }
    return handshake->await();
}

bool rzInitThread(const RZThreadPtr& thread) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process: threads may still start while it ends.
        g_initLock = new RZThreadOnlyMutex(true);
        g_initReady.store(true);
    });
    while (!g_initReady.load()) rzYield();
    RZScopedLock guard(g_initLock);
    RZThreadSlots::table();
    RZThreadSlots::set(RZThreadSlots::kWorkerSlot, static_cast<IWorker*>(thread.get()), nullptr);
    return true;
}

// ---- registry

void rzRegisterThread(const RZThreadPtr& thread, uint64_t key) {
    if (!thread) return;
    Registry& r = registry();
    RZThreadPtr replaced;
    {
        RZScopedLock guard(r.mutex);
        r.byThread[thread] = key;
        RZThreadPtr& slot = r.byOwner[key][thread->getThreadId()];
        replaced = slot;  // released outside the lock
        slot = thread;
    }
}

void rzUnregisterThread(const RZThreadPtr& thread) {
    if (!thread) return;
    Registry& r = registry();
    RZThreadPtr removed;
    RZScopedLock guard(r.mutex);
    auto it = r.byThread.find(thread);
    if (it == r.byThread.end()) return;
    auto owner = r.byOwner.find(it->second);
    if (owner != r.byOwner.end()) {
        auto entry = owner->second.find(thread->getThreadId());
        // Only this thread's own entry: a newer thread with a reused id keeps its place.
        if (entry != owner->second.end() && entry->second.get() == thread.get()) {
            removed = entry->second;
            owner->second.erase(entry);
        }
        if (owner->second.empty()) r.byOwner.erase(owner);
    }
    r.byThread.erase(it);
}

void rzCollectThreads(RZThreadSet& threads, uint64_t key) {
    Registry& r = registry();
    RZScopedLock guard(r.mutex);
    for (auto& [ownerKey, inner] : r.byOwner) {
        if (key != 0 && ownerKey != key) continue;
        for (auto& [id, thread] : inner) threads.insert(thread);
    }
}

void rzSetThreadUserValue(uint32_t threadId, uint64_t value) {
    Registry& r = registry();
    RZScopedLock guard(r.mutex);
    for (auto& [ownerKey, inner] : r.byOwner) {
        auto it = inner.find(threadId);
        if (it != inner.end()) {
            it->second->setUserValue(value);
            return;
        }
    }
}

int rzRunningThreadCount() { return g_runningThreads.load(); }

void rzThreadCleanup() {
    RZFiberHooks hooks = rzFiberHooks();
    if (hooks.undoConversion) hooks.undoConversion();
    RZThreadSlots::releaseAll();
}

uint32_t rzCurrentThreadId() { return rzplatform::kernelThreadId(); }
uint32_t rzCurrentProcessId() { return rzplatform::kernelProcessId(); }
