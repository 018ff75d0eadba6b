// The least forms of the class registrations, until their bindings land: every registration
// here registers nothing yet. Application, services, Client, ByteArray, SHA256, VectorInt, XML,
// SharedObject, Stream, NetConnection, ProxyStream and File have their own files.
#include "ScriptClasses.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "RZJSHook.h"

namespace ktl::js {

JSObject* initNetStreamClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initXMLSocketClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupSpecifierClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initNetGroupClasses(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initGroupControlClass(JSContext*, JS::HandleObject) { return nullptr; }
JSObject* initMulticastStreamIngestClass(JSContext*, JS::HandleObject) { return nullptr; }

}  // namespace ktl::js
