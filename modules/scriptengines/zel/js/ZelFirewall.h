// The exception firewall. A C++ exception must never unwind through engine frames (the context
// is left hung). So every native and every engine callback catches at its own boundary, records
// the exception with the context, clears any pending script exception and returns false: the
// running script ends uncatchably, as a failing native ended it before. The C++ code that made
// the outermost engine call rethrows the recorded exception once the engine has returned.
//
//   bool myNative(JSContext* cx, unsigned argc, JS::Value* vp) {
//       return ktl::js::guardNative(cx, [&] { ...; return true; });
//   }
//   or  JS_FN("name", (ktl::js::guarded<myNativeBody>), 1, 0)  with
//   bool myNativeBody(JSContext* cx, JS::CallArgs& args);
//
//   bool ok = JS_ExecuteScript(cx, script, &rval);   // outermost call from C++
//   ktl::js::rethrowRecorded(cx);                     // throws what a native recorded
#pragma once

#include <js/CallArgs.h>
#include <js/TypeDecls.h>

#include <exception>
#include <utility>

namespace ktl::js {

// Inside a catch block at a native or callback boundary: records the exception in flight with
// the context (the first one wins until it is taken), clears a pending script exception and
// returns false. Never throws.
bool recordCurrentException(JSContext* cx) noexcept;
// Records a given exception the same way.
bool recordException(JSContext* cx, std::exception_ptr error) noexcept;

// True while an exception recorded at a boundary waits for the outermost caller.
bool hasRecordedException(JSContext* cx) noexcept;
// Takes the recorded exception (null when none).
std::exception_ptr takeRecordedException(JSContext* cx) noexcept;
// After an engine call returned: rethrows the recorded exception, if any.
void rethrowRecorded(JSContext* cx);

// Runs a native's body at its boundary.
template <class F>
bool guardNative(JSContext* cx, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        return recordCurrentException(cx);
    }
}

// Runs an engine callback that returns nothing (finalizer, tracer, GC callback) at its
// boundary. Without a context (finalizers get none) the exception is dropped.
template <class F>
void guardCallback(JSContext* cx, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        if (cx) recordCurrentException(cx);
    }
}

// A JSNative made from a body that takes the call arguments.
template <bool (*Body)(JSContext*, JS::CallArgs&)>
bool guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return guardNative(cx, [&] { return Body(cx, args); });
}

}  // namespace ktl::js
