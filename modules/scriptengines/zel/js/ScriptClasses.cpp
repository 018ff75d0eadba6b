// The least forms of the class registrations, until their bindings land: every registration
// here registers nothing yet. Application, services, Client, ByteArray, SHA256, VectorInt, XML,
// SharedObject, Stream, NetConnection, ProxyStream, File, XMLSocket, GroupControl and NetStream have their own files.
#include "ScriptClasses.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "RZJSHook.h"

namespace ktl::js {

JSObject* initLoadVarsClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initMulticastStreamIngestClass(JSContext*, JS::HandleObject) { return nullptr; }

}  // namespace ktl::js
