// Process-wide engine start-up and per-thread context creation.
#pragma once

#include <js/Class.h>
#include <js/TypeDecls.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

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

// Bytes a core thread holds for an application's script before they reach it (answer bodies
// waiting for their job): bounded by what is left of the memory account at its last reading.
// Shared with the contexts that hold such bytes, so it may outlive the engine context.
struct InFlightBudget {
    std::atomic<uint64_t> limit{0};     // the memory limit (0: none)
    std::atomic<uint64_t> measured{0};  // the account at its last reading
    std::atomic<uint64_t> held{0};      // reserved now
    // Takes the bytes when they fit under the limit with the account and what is held; false
    // (nothing taken) when they do not.
    bool reserve(uint64_t bytes);
    void release(uint64_t bytes);
};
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
    std::shared_ptr<InFlightBudget> inFlight = std::make_shared<InFlightBudget>();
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
// Measures the account now, whether a check is due or not; when it is over, collects as
// memoryOverLimit does. True when only live data is past the limit.
bool memoryOverLimitNow(JSContext* cx);
// Bytes that bindings hold on this script thread outside the engine without a script object of
// their own to report them on (XML nodes, which move between trees): they count in the account
// of the thread's context.
void addThreadHeldBytes(int64_t delta);
// The application's budget of bytes in flight to its script; null for other contexts.
std::shared_ptr<InFlightBudget> inFlightBudget(JSContext* cx);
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
