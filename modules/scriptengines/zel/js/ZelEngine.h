// Process-wide engine start-up and per-thread context creation.
#pragma once

#include <js/Class.h>
#include <js/TypeDecls.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

class RZJSHook;

namespace ktl::script {
class IJScriptVM;
}

namespace ktl::js {

// The time-out record of a context: stamped by the outermost entry into script, read by the
// watchdog. Owned by the machine through its context's data.
struct WatchdogState {
    ktl::script::IJScriptVM* vm = nullptr;
    int64_t start = 0;  // tick ms of the outermost entry; 0 while none runs
    int32_t count = 0;
    bool abort = false;  // set by terminateScript: stops every further branch
};

struct ContextRoots;
class ZelJobQueue;
class AmfObjectShapes;
void deleteAmfObjectShapes(AmfObjectShapes* shapes);


// What every context made by newEngineContext carries as its private data.
struct ZelContextData {
    WatchdogState* watchdog = nullptr;
    void* reserved = nullptr;  // must be null again when the context goes
    ktl::script::IJScriptVM* vm = nullptr;
    std::exception_ptr recorded;  // a C++ exception caught at a native boundary
    ContextRoots* roots = nullptr;
    ZelJobQueue* jobs = nullptr;  // the promise reactions waiting for the end of the job
    AmfObjectShapes* amfShapes = nullptr;  // the AMF reader's member assigners (made on first use)
    // The memory account: what the engine holds in the application's zone, its cells and the
    // malloc'd memory it counts for them (string characters, elements, array-buffer and typed
    // array contents, and what bindings report with JS::AddAssociatedMemory). Past the limit,
    // the running script ends as out of memory.
    uint64_t memoryLimit = 0;
    std::atomic<bool> memoryCheckDue{false};  // set after a collection and by the watchdog
};

// The data of a context made by newEngineContext; null for other contexts.
ZelContextData* contextData(JSContext* cx);
// The context made on the calling thread by newEngineContext (one per thread), or null.
JSContext* currentContext();

// Starts the engine once per process (build id, JS_Init). The engine cannot be started twice,
// so it is shut down only at process exit. False when the engine refused to start.
bool ensureEngineStarted();

// Makes a context on the calling thread (one live context per thread) with the given heap cap,
// a native stack quota below the script thread's stack, and the self-hosted code (from the
// process-wide cache after the first context). Null on failure.
JSContext* newEngineContext(uint32_t maxHeapBytes);

// The bytes the memory account holds for the context's values now (0 before an account object
// is set).
uint64_t accountedMemory(JSContext* cx);
// The object whose zone the account measures: the application's global.
void setAccountObject(JSContext* cx, JS::HandleObject obj);
// At an interrupt: when a check is due, measures the account (collecting first when it is over)
// and says whether only live data is still past the limit.
bool memoryOverLimit(JSContext* cx);
// Asks for a check at the next interrupt (the watchdog does, while a script runs).
void requestMemoryCheck(JSContext* cx);
// Brings what a binding reports against the object's memory account from reported to held
// bytes. The object must be alive (a finalizer may pass its own object); without one there is
// no account left to correct.
void reportHeldBytes(JSObject* obj, size_t& reported, size_t held);

// Destroys a context made by newEngineContext, on the thread that made it.
void destroyEngineContext(JSContext* cx);

// Prototypes per class, so that library objects get their class's prototype rather than
// Object.prototype. One global per context, so the table lives with the context (traced).
void setClassPrototype(JSContext* cx, const JSClass* clasp, JS::HandleObject proto);
JSObject* getClassPrototype(JSContext* cx, const JSClass* clasp);
// JS_InitClass that also keeps the prototype it returns.
JSObject* initClass(JSContext* cx, JS::HandleObject global, JS::HandleObject parentProto,
                    const JSClass* clasp, JSNative constructor, unsigned nargs,
                    const JSPropertySpec* ps, const JSFunctionSpec* fs,
                    const JSPropertySpec* staticPs, const JSFunctionSpec* staticFs);
// A new object of the class with its kept prototype (Object.prototype when none is kept).
JSObject* newObjectOfClass(JSContext* cx, const JSClass* clasp);

// Pinned hooks: their script object fields are traced as roots of the context.
bool addPinnedHook(JSContext* cx, ::RZJSHook* hook);
void removePinnedHook(JSContext* cx, ::RZJSHook* hook);

// A native object that keeps engine values of its own as roots of the context. When the context
// goes first, forgetRoots is called while it still exists: the holder drops its values without
// barriers and never touches the engine again.
class RootHolder {
public:
    virtual void traceRoots(JSTracer* trc) = 0;
    virtual void forgetRoots() = 0;

protected:
    ~RootHolder() = default;
};
bool addRootHolder(JSContext* cx, RootHolder* holder);
void removeRootHolder(JSContext* cx, RootHolder* holder);

// The native stack quota given to every context.
constexpr size_t kNativeStackQuotaBytes = 4u * 1024u * 1024u;

}  // namespace ktl::js
