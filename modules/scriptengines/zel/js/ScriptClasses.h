// The registrations of the script classes that the virtual machine makes, in its order. Each
// takes the context and the global object; the results other than the two singletons are not
// looked at.
#pragma once

#include <js/TypeDecls.h>

namespace ktl::js {

// Register the Application class and define `application`; returns that object.
JSObject* initApplicationClass(JSContext* cx, JS::HandleObject global);
// Define `services`; returns that object.
JSObject* initServicesObject(JSContext* cx, JS::HandleObject global);

JSObject* initClientClass(JSContext* cx, JS::HandleObject global);
JSObject* initFileClass(JSContext* cx, JS::HandleObject global);
JSObject* initStreamClass(JSContext* cx, JS::HandleObject global);
JSObject* initSharedObjectClass(JSContext* cx, JS::HandleObject global);
JSObject* initNetConnectionClass(JSContext* cx, JS::HandleObject global);
JSObject* initNetStreamClass(JSContext* cx, JS::HandleObject global);
JSObject* initXMLClasses(JSContext* cx, JS::HandleObject global);
JSObject* initXMLSocketClass(JSContext* cx, JS::HandleObject global);
JSObject* initLoadVarsClass(JSContext* cx, JS::HandleObject global);
JSObject* initProxyStreamClass(JSContext* cx, JS::HandleObject global);
JSObject* initGroupSpecifierClass(JSContext* cx, JS::HandleObject global);
JSObject* initNetGroupClasses(JSContext* cx, JS::HandleObject global);
JSObject* initByteArrayClass(JSContext* cx, JS::HandleObject global);
JSObject* initSHA256Class(JSContext* cx, JS::HandleObject global);
JSObject* initGroupControlClass(JSContext* cx, JS::HandleObject global);
JSObject* initMulticastStreamIngestClass(JSContext* cx, JS::HandleObject global);

}  // namespace ktl::js
