// The library's global functions (trace, load, setInterval, clearInterval, setAttributes,
// getGlobal, protectObject) and the members of the __server__ object.
#pragma once

#include <js/CallArgs.h>
#include <js/TypeDecls.h>

#include <string>

namespace ktl::js {

// The version __server__.version reads.
constexpr const char* kServerVersion = "5.0.16";

// Defines the global functions on the global object; false when the engine refused.
bool defineGlobalFunctions(JSContext* cx, JS::HandleObject global);
// A new __server__ object (class "__server__", with version, lock and unlock) defined on the
// global object; null on failure.
JSObject* defineServerObject(JSContext* cx, JS::HandleObject global);
bool isServerObject(JSObject* obj);

// The text trace logs for its arguments.
std::string traceText(JSContext* cx, const JS::CallArgs& args);

bool traceNative(JSContext* cx, JS::CallArgs& args);
bool loadNative(JSContext* cx, JS::CallArgs& args);
bool setAttributesNative(JSContext* cx, JS::CallArgs& args);
bool getGlobalNative(JSContext* cx, JS::CallArgs& args);

}  // namespace ktl::js
