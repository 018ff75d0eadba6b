// The global object of an application's context and the __server__ object.
//
// Least form, made for the virtual machine until the global object and its functions (trace,
// load, setInterval...) land: the global class with the machine in a reserved slot, the
// standard classes, and an empty __server__ object.
#pragma once

#include <js/TypeDecls.h>

namespace ktl::script {
class IJScriptVM;
}

namespace jsServer {

// A new global object of the library's global class (its realm is not entered).
JSObject* createGlobalObject(JSContext* cx);
// The standard classes and the global functions; false when the engine refused.
bool initGlobalObject(JSContext* cx, JS::HandleObject global);
// The machine kept as the global object's private data (null clears it).
void setGlobalVM(JS::HandleObject global, ktl::script::IJScriptVM* vm);
// The machine of the context's current global, or null.
ktl::script::IJScriptVM* vmOfGlobal(JSContext* cx);
// Defines the __server__ object on the global object and returns it.
JSObject* defineServerObject(JSContext* cx, JS::HandleObject global);
// Clears the private slot of an object of one of the library's classes (slot 0).
void clearObjectPrivate(JS::HandleObject object);

}  // namespace jsServer
