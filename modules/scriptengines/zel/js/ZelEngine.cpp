#include "ZelEngine.h"

#include "RZJSHook.h"
#include "ZelJobQueue.h"

#include <js/BuildId.h>
#include <js/Context.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/MemoryFunctions.h>
#include <js/PropertyAndElement.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/TracingAPI.h>

#include <algorithm>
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
    JS::Heap<JSObject*> accountObject;
    JS::Heap<JSObject*> memoryInfoZone;  // the engine's memory-info counts of the zone
};

namespace {
void traceRoots(JSTracer* trc, void* data) {
    auto* roots = static_cast<ContextRoots*>(data);
    JS::TraceEdge(trc, &roots->accountObject, "memory account object");
    JS::TraceEdge(trc, &roots->memoryInfoZone, "memory info");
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

namespace {

// The engine keeps its malloc counts per zone and shows them only through its memory-info
// object, whose getters read the zone of the running realm: the account reads them there.
double zoneCount(JSContext* cx, JS::HandleObject zone, const char* name) {
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, zone, name, &v) || !v.isNumber()) {
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        return 0;
    }
    return v.toNumber();
}

thread_local int64_t t_threadHeldBytes = 0;

uint64_t measure(JSContext* cx, ZelContextData* data) {
    if (!data->roots || !data->roots->accountObject) return 0;
    JS::RootedObject global(cx, data->roots->accountObject);
    JSAutoRealm realm(cx, global);
    JS::RootedObject zone(cx, data->roots->memoryInfoZone);
    if (!zone) {
        JS::RootedObject info(cx, ::js::gc::NewMemoryInfoObject(cx));
        JS::RootedValue v(cx);
        if (!info || !JS_GetProperty(cx, info, "zone", &v) || !v.isObject()) {
            if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
            return 0;
        }
        zone = &v.toObject();
        data->roots->memoryInfoZone = zone;
    }
    const uint64_t bytes = static_cast<uint64_t>(zoneCount(cx, zone, "gcBytes")) +
                           static_cast<uint64_t>(zoneCount(cx, zone, "mallocBytes")) +
                           static_cast<uint64_t>(std::max<int64_t>(0, t_threadHeldBytes));
    data->inFlight->measured.store(bytes, std::memory_order_relaxed);
    return bytes;
}

// Each collection is followed by a look at the account at the script's next interrupt check
// (the heap cannot be measured inside the collection).
void afterCollection(JS::GCContext*, JSFinalizeStatus status, void* cx) {
    if (status != JSFINALIZE_COLLECTION_END) return;
    ZelContextData* data = contextData(static_cast<JSContext*>(cx));
    if (!data || data->memoryLimit == 0) return;
    data->memoryCheckDue.store(true, std::memory_order_relaxed);
    JS_RequestInterruptCallback(static_cast<JSContext*>(cx));
}

// Nursery collections move new cells, and the memory they own, into the account.
void afterNurseryCollection(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason) {
    if (progress != JS::GCNurseryProgress::GC_NURSERY_COLLECTION_END) return;
    afterCollection(nullptr, JSFINALIZE_COLLECTION_END, cx);
}

// Collection parameters for a heap of the given size. The engine's defaults suit heaps of tens of
// megabytes: below that no collection is triggered before the cap, and a last-resort collection
// runs at most once a minute, so garbage would be taken for out of memory. Here a full collection
// runs on every allocation that meets the cap, and collections start well before it, for the
// collected heap and for malloc'd memory alike.
void setCollectionParameters(JSContext* cx, uint32_t limitBytes) {
    const uint32_t halfMB = std::max<uint32_t>(1, (limitBytes / 2) >> 20);
    JS_SetGCParameter(cx, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
    if (halfMB < JS_GetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD))
        JS_SetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD, halfMB);
    if (halfMB < JS_GetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE))
        JS_SetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE, halfMB);
    // The nursery lies outside the collected heap's count: keep it a fraction of the limit.
    const uint32_t nursery = std::clamp<uint32_t>(limitBytes / 4, 256u * 1024u,
                                                  JS_GetGCParameter(cx, JSGC_MAX_NURSERY_BYTES));
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, nursery);
}

}  // namespace

uint64_t accountedMemory(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    return data ? measure(cx, data) : 0;
}

void setAccountObject(JSContext* cx, JS::HandleObject obj) {
    ZelContextData* data = contextData(cx);
    if (data && data->roots) data->roots->accountObject = obj;
}

namespace {

// Only live data counts: collect, then measure again.
bool overLimitAfterCollection(JSContext* cx, ZelContextData* data) {
    JS_GC(cx);
    // Objects the collection finalized may leave their native memory to work run after it.
    deleteDeferredHooks();
    data->memoryCheckDue.store(false, std::memory_order_relaxed);
    if (measure(cx, data) <= data->memoryLimit) return false;
    // The last resort before out of memory: what the first collection freed may still be
    // finalized on a helper thread (its bytes not yet off the account). A second, shrinking
    // collection waits for that work before it starts.
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    deleteDeferredHooks();
    data->memoryCheckDue.store(false, std::memory_order_relaxed);
    return measure(cx, data) > data->memoryLimit;
}

}  // namespace

bool memoryOverLimit(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    if (!data || data->memoryLimit == 0) return false;
    if (!data->memoryCheckDue.exchange(false, std::memory_order_relaxed)) return false;
    if (measure(cx, data) <= data->memoryLimit) return false;
    return overLimitAfterCollection(cx, data);
}

bool memoryOverLimitNow(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    if (!data || data->memoryLimit == 0) return false;
    if (measure(cx, data) <= data->memoryLimit) return false;
    return overLimitAfterCollection(cx, data);
}

void addThreadHeldBytes(int64_t delta) { t_threadHeldBytes += delta; }

bool InFlightBudget::reserve(uint64_t bytes) {
    const uint64_t cap = limit.load(std::memory_order_relaxed);
    uint64_t now = held.load(std::memory_order_relaxed);
    do {
        if (cap != 0 && measured.load(std::memory_order_relaxed) + now + bytes > cap) return false;
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

void InFlightBudget::release(uint64_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

std::shared_ptr<InFlightBudget> inFlightBudget(JSContext* cx) {
    ZelContextData* data = cx ? contextData(cx) : nullptr;
    return data ? data->inFlight : nullptr;
}

void requestMemoryCheck(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    if (!data || data->memoryLimit == 0) return;
    data->memoryCheckDue.store(true, std::memory_order_relaxed);
}

void reportHeldBytes(JSObject* obj, size_t& reported, size_t held) {
    if (held == reported) return;
    if (!obj) {
        reported = 0;
        return;
    }
    if (held > reported)
        JS::AddAssociatedMemory(obj, held - reported, JS::MemoryUse::Embedding1);
    else
        JS::RemoveAssociatedMemory(obj, reported - held, JS::MemoryUse::Embedding1);
    reported = held;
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
    data->memoryLimit = maxHeapBytes;
    data->inFlight->limit.store(maxHeapBytes, std::memory_order_relaxed);
    setCollectionParameters(cx, maxHeapBytes);
    if (!JS_AddFinalizeCallback(cx, afterCollection, cx)) {
        JS_RemoveExtraGCRootsTracer(cx, traceRoots, data->roots);
        delete data->roots;
        delete data;
        JS_DestroyContext(cx);
        return nullptr;
    }
    JS::SetGCNurseryCollectionCallback(cx, afterNurseryCollection);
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
        JS_RemoveFinalizeCallback(cx, afterCollection);
        JS::SetGCNurseryCollectionCallback(cx, nullptr);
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
