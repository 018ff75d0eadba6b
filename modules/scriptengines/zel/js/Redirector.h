// protectObject: a Redirector stands in for an object so that a script can call the object's
// methods through it but cannot read its data members. Reading a member the Redirector lacks
// gives its __redirect function and remembers the name in __target; __redirect then calls the
// protected object's method of that name with the same arguments.
#pragma once

#include <js/CallArgs.h>
#include <js/TypeDecls.h>

namespace ktl::js {

// A new Redirector for the object (null: a Redirector whose calls do nothing), remembered by the
// context's machine; null on failure.
JSObject* newRedirector(JSContext* cx, JS::HandleObject target);
// The protected object of a Redirector (null for other objects or a Redirector of null).
JSObject* redirectorTarget(JSObject* redirector);
bool isRedirector(JSObject* obj);

bool protectObjectNative(JSContext* cx, JS::CallArgs& args);

}  // namespace ktl::js
