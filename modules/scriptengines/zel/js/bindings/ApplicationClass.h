// The Application class and the entry points its parts are built from. The class record, its
// method table and the methods that are not part of the connect road live in ApplicationClass.cpp;
// the other files each define the entry points listed under their name. One declaration a line,
// grouped by file, so that additions merge cleanly.
#pragma once

#include <js/CallArgs.h>
#include <js/PropertySpec.h>
#include <js/TypeDecls.h>

class RZAppJSHook;

namespace ktl::js {

// --- ApplicationClass.cpp ---
// The class record of `application` ("Application"; the hook in reserved slot 0).
extern const JSClass kApplicationClass;
// The application hook of `this` (or of the first Application object on its prototype chain);
// null for the prototype itself, other objects, and a torn-down application.
RZAppJSHook* getAppHook(JSContext* cx, JS::HandleObject thisObj);
RZAppJSHook* getAppHook(JSContext* cx, const JS::CallArgs& args);

// --- ApplicationConnection.cpp: the connect road (RZAppJSHook::onConnect is defined there too) ---
bool appAcceptConnection(JSContext* cx, JS::CallArgs& args);
bool appRejectConnection(JSContext* cx, JS::CallArgs& args);
bool appRedirectConnection(JSContext* cx, JS::CallArgs& args);
bool appDenyPeerLookup(JSContext* cx, JS::CallArgs& args);
bool appSendPeerRedirect(JSContext* cx, JS::CallArgs& args);

// --- ApplicationEvents.cpp: the other IAppEvents handlers of RZAppJSHook, onAppStart ---

// --- ApplicationProps.cpp: the property accessors of the class and application.config ---
// The property table of the class (name, signed, server, clients, hostname, config, allowDebug).
extern const JSPropertySpec kApplicationProperties[];
// The object of application.config for the hook; null on failure.
JSObject* newAppUserProps(JSContext* cx, RZAppJSHook* hook);

}  // namespace ktl::js
