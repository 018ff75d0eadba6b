// Process-wide engine start-up and per-thread context creation.
#pragma once

#include <cstddef>
#include <cstdint>

struct JSContext;

namespace ktl::js {

// Starts the engine once per process (build id, JS_Init). The engine cannot be started twice,
// so it is shut down only at process exit. False when the engine refused to start.
bool ensureEngineStarted();

// Makes a context on the calling thread (one live context per thread) with the given heap cap,
// a native stack quota below the script thread's stack, and the self-hosted code (from the
// process-wide cache after the first context). Null on failure.
JSContext* newEngineContext(uint32_t maxHeapBytes);

// Destroys a context made by newEngineContext, on the thread that made it.
void destroyEngineContext(JSContext* cx);

// The native stack quota given to every context.
constexpr size_t kNativeStackQuotaBytes = 4u * 1024u * 1024u;

}  // namespace ktl::js
