#include "ZelEngine.h"

#include "RZJSHook.h"
#include "ZelJobQueue.h"

#include <js/BuildId.h>
#include <js/Context.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/TracingAPI.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <vector>

namespace ktl::js {

namespace {

bool buildId(JS::BuildIdCharVector* out) {
    static const char kId[] = "libzel-mozjs-102-1";
    return out->append(kId, sizeof kId - 1);
}

std::once_flag g_startOnce;
bool g_started = false;
std::atomic<int> g_liveContexts{0};

// The engine's helper threads hold its static mutexes; left running, the library's own static
// destructors crash at exit. Shut the engine down at exit when no context is left alive.
void shutDownAtExit() {
    if (g_liveContexts.load() == 0) JS_ShutDown();
}

// Self-hosted code cache: filled by the first context, read by every later one. Start-up of a
// context drops from ~10 ms to ~2 ms with it.
std::mutex g_cacheMutex;
std::vector<uint8_t> g_selfHostedCache;
bool g_cacheFilled = false;

bool cacheWriter(JSContext*, JS::SelfHostedCache data) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (!g_cacheFilled) {
        g_selfHostedCache.assign(data.begin(), data.end());
        g_cacheFilled = true;
    }
    return true;
}

void traceRoots(JSTracer* trc, void* data);
thread_local JSContext* t_context = nullptr;

}  // namespace

struct ContextRoots {
    std::map<const JSClass*, JS::Heap<JSObject*>> prototypes;
    std::set<RZJSHook*> pinned;
    std::set<RootHolder*> holders;
};

namespace {
void traceRoots(JSTracer* trc, void* data) {
    auto* roots = static_cast<ContextRoots*>(data);
    for (auto& [clasp, proto] : roots->prototypes) JS::TraceEdge(trc, &proto, "class prototype");
    for (RZJSHook* hook : roots->pinned) hook->traceObject(trc);
    for (RootHolder* holder : roots->holders) holder->traceRoots(trc);
}
}  // namespace

JSContext* currentContext() { return t_context; }

bool addRootHolder(JSContext* cx, RootHolder* holder) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->roots || !holder) return false;
    data->roots->holders.insert(holder);
    return true;
}

void removeRootHolder(JSContext* cx, RootHolder* holder) {
    ZelContextData* data = contextData(cx);
    if (data && data->roots) data->roots->holders.erase(holder);
}

bool addPinnedHook(JSContext* cx, RZJSHook* hook) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->roots || !hook) return false;
    data->roots->pinned.insert(hook);
    return true;
}

void removePinnedHook(JSContext* cx, RZJSHook* hook) {
    ZelContextData* data = contextData(cx);
    if (data && data->roots) data->roots->pinned.erase(hook);
}

ZelContextData* contextData(JSContext* cx) {
    return cx ? static_cast<ZelContextData*>(JS_GetContextPrivate(cx)) : nullptr;
}

void setClassPrototype(JSContext* cx, const JSClass* clasp, JS::HandleObject proto) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->roots || !clasp) return;
    data->roots->prototypes[clasp] = proto;
}

JSObject* getClassPrototype(JSContext* cx, const JSClass* clasp) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->roots) return nullptr;
    auto it = data->roots->prototypes.find(clasp);
    return it == data->roots->prototypes.end() ? nullptr : it->second.get();
}

JSObject* initClass(JSContext* cx, JS::HandleObject global, JS::HandleObject parentProto,
                    const JSClass* clasp, JSNative constructor, unsigned nargs,
                    const JSPropertySpec* ps, const JSFunctionSpec* fs,
                    const JSPropertySpec* staticPs, const JSFunctionSpec* staticFs) {
    JS::RootedObject proto(cx, JS_InitClass(cx, global, parentProto, clasp, constructor, nargs, ps,
                                            fs, staticPs, staticFs));
    if (proto) setClassPrototype(cx, clasp, proto);
    return proto;
}

JSObject* newObjectOfClass(JSContext* cx, const JSClass* clasp) {
    JS::RootedObject proto(cx, getClassPrototype(cx, clasp));
    if (proto) return JS_NewObjectWithGivenProto(cx, clasp, proto);
    return JS_NewObject(cx, clasp);
}

bool ensureEngineStarted() {
    std::call_once(g_startOnce, [] {
        JS::SetProcessBuildIdOp(buildId);
        g_started = JS_Init();
        if (g_started) std::atexit(shutDownAtExit);
    });
    return g_started;
}

JSContext* newEngineContext(uint32_t maxHeapBytes) {
    if (!ensureEngineStarted()) return nullptr;
    JSContext* cx = JS_NewContext(maxHeapBytes);
    if (!cx) return nullptr;
    JS_SetNativeStackQuota(cx, kNativeStackQuotaBytes);
    bool ok;
    {
        std::unique_lock<std::mutex> lock(g_cacheMutex);
        if (g_cacheFilled) {
            // The cache is never written again once filled, so it can be read unlocked.
            lock.unlock();
            ok = JS::InitSelfHostedCode(
                cx, JS::SelfHostedCache(g_selfHostedCache.data(), g_selfHostedCache.size()));
        } else {
            lock.unlock();
            ok = JS::InitSelfHostedCode(cx, nullptr, cacheWriter);
        }
    }
    if (!ok) {
        JS_DestroyContext(cx);
        return nullptr;
    }
    auto* data = new ZelContextData;
    data->roots = new ContextRoots;
    if (!JS_AddExtraGCRootsTracer(cx, traceRoots, data->roots)) {
        delete data->roots;
        delete data;
        JS_DestroyContext(cx);
        return nullptr;
    }
    JS_SetContextPrivate(cx, data);
    // Without a job queue the engine crashes on the first promise reaction a script schedules.
    data->jobs = new ZelJobQueue(cx);
    t_context = cx;
    ++g_liveContexts;
    return cx;
}

void destroyEngineContext(JSContext* cx) {
    if (!cx) return;
    ZelContextData* data = contextData(cx);
    if (data) {
        // The table's edges run barriers against the runtime: drop them while it still exists.
        JS_RemoveExtraGCRootsTracer(cx, traceRoots, data->roots);
        for (RZJSHook* hook : data->roots->pinned) hook->forgetRoot();
        // A holder may release others while it forgets: take each out before telling it.
        while (!data->roots->holders.empty()) {
            RootHolder* holder = *data->roots->holders.begin();
            data->roots->holders.erase(data->roots->holders.begin());
            holder->forgetRoots();
        }
        delete data->jobs;
        deleteAmfObjectShapes(data->amfShapes);
        delete data->roots;
        JS_SetContextPrivate(cx, nullptr);
        delete data;
    }
    JS_DestroyContext(cx);
    // The context's last collection finalizes what is left, queueing the hooks of those objects.
    deleteDeferredHooks();
    if (t_context == cx) t_context = nullptr;
    --g_liveContexts;
}

}  // namespace ktl::js
