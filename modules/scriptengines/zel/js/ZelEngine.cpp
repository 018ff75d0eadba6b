#include "ZelEngine.h"

#include <js/BuildId.h>
#include <js/Context.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Stack.h>
#include <jsapi.h>

#include <js/TracingAPI.h>

#include <atomic>
#include <cstdlib>
#include <map>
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

void tracePrototypes(JSTracer* trc, void* data);

}  // namespace

struct ContextPrototypes {
    std::map<const JSClass*, JS::Heap<JSObject*>> byClass;
};

namespace {
void tracePrototypes(JSTracer* trc, void* data) {
    auto* table = static_cast<ContextPrototypes*>(data);
    for (auto& [clasp, proto] : table->byClass) JS::TraceEdge(trc, &proto, "class prototype");
}
}  // namespace

ZelContextData* contextData(JSContext* cx) {
    return cx ? static_cast<ZelContextData*>(JS_GetContextPrivate(cx)) : nullptr;
}

void setClassPrototype(JSContext* cx, const JSClass* clasp, JS::HandleObject proto) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->prototypes || !clasp) return;
    data->prototypes->byClass[clasp] = proto;
}

JSObject* getClassPrototype(JSContext* cx, const JSClass* clasp) {
    ZelContextData* data = contextData(cx);
    if (!data || !data->prototypes) return nullptr;
    auto it = data->prototypes->byClass.find(clasp);
    return it == data->prototypes->byClass.end() ? nullptr : it->second.get();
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
    data->prototypes = new ContextPrototypes;
    if (!JS_AddExtraGCRootsTracer(cx, tracePrototypes, data->prototypes)) {
        delete data->prototypes;
        delete data;
        JS_DestroyContext(cx);
        return nullptr;
    }
    JS_SetContextPrivate(cx, data);
    ++g_liveContexts;
    return cx;
}

void destroyEngineContext(JSContext* cx) {
    if (!cx) return;
    ZelContextData* data = contextData(cx);
    if (data) {
        // The table's edges run barriers against the runtime: drop them while it still exists.
        JS_RemoveExtraGCRootsTracer(cx, tracePrototypes, data->prototypes);
        delete data->prototypes;
        JS_SetContextPrivate(cx, nullptr);
        delete data;
    }
    JS_DestroyContext(cx);
    --g_liveContexts;
}

}  // namespace ktl::js
