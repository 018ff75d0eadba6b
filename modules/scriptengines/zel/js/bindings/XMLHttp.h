// XML documents over HTTP: load, send and sendAndLoad, their request headers, and the getters
// of the current request's answer. Entries of the XML class tables; on an XMLNode every method
// does nothing and both properties read undefined.
#pragma once

#include <js/CallArgs.h>
#include <js/PropertySpec.h>

#include "ZelFirewall.h"

namespace ktl::js::xmlhttp {

// Entry points that take the context and the call arguments, and two macros that put them, wrapped
// by guarded, into a class's tables. The request entries start work and return undefined; the
// answer comes later through the document's handlers, and the getters read whatever the document
// holds at that moment. A false return stands for a failed engine call and not for a failed
// request, which still returns true.
bool load(JSContext* cx, JS::CallArgs& args);
bool send(JSContext* cx, JS::CallArgs& args);
bool sendAndLoad(JSContext* cx, JS::CallArgs& args);
bool addRequestHeader(JSContext* cx, JS::CallArgs& args);
bool getRequestHeaders(JSContext* cx, JS::CallArgs& args);
bool getRequestHeader(JSContext* cx, JS::CallArgs& args);
bool getResponseHeaders(JSContext* cx, JS::CallArgs& args);
bool getResponseHeader(JSContext* cx, JS::CallArgs& args);
bool getHTTPStatus(JSContext* cx, JS::CallArgs& args);
bool getResponseBody(JSContext* cx, JS::CallArgs& args);
bool parseHTTP(JSContext* cx, JS::CallArgs& args);
// Stays 0 from the start of a request until a complete answer is accepted, so a script cannot read
// partial progress from it.
bool getBytesLoaded(JSContext* cx, JS::CallArgs& args);
bool httpStatusProperty(JSContext* cx, JS::CallArgs& args);
bool ignoreWrite(JSContext* cx, JS::CallArgs& args);

}  // namespace ktl::js::xmlhttp

// Ends without a comma and without an end marker, so the table that uses it supplies both.
// getBytesTotal shares the entry of getBytesLoaded, which makes the two equal at any time. The
// declared argument counts are 0, though several entries read arguments.
#define XML_HTTP_METHODS                                                                                   \
    JS_FN("load", (ktl::js::guarded<ktl::js::xmlhttp::load>), 0, 0),                                       \
        JS_FN("send", (ktl::js::guarded<ktl::js::xmlhttp::send>), 0, 0),                                   \
        JS_FN("sendAndLoad", (ktl::js::guarded<ktl::js::xmlhttp::sendAndLoad>), 0, 0),                     \
        JS_FN("addRequestHeader", (ktl::js::guarded<ktl::js::xmlhttp::addRequestHeader>), 0, 0),           \
        JS_FN("getRequestHeaders", (ktl::js::guarded<ktl::js::xmlhttp::getRequestHeaders>), 0, 0),         \
        JS_FN("getRequestHeader", (ktl::js::guarded<ktl::js::xmlhttp::getRequestHeader>), 0, 0),           \
        JS_FN("getResponseHeaders", (ktl::js::guarded<ktl::js::xmlhttp::getResponseHeaders>), 0, 0),       \
        JS_FN("getResponseHeader", (ktl::js::guarded<ktl::js::xmlhttp::getResponseHeader>), 0, 0),         \
        JS_FN("getHTTPStatus", (ktl::js::guarded<ktl::js::xmlhttp::getHTTPStatus>), 0, 0),                 \
        JS_FN("getResponseBody", (ktl::js::guarded<ktl::js::xmlhttp::getResponseBody>), 0, 0),             \
        JS_FN("parseHTTP", (ktl::js::guarded<ktl::js::xmlhttp::parseHTTP>), 0, 0),                         \
        JS_FN("getBytesLoaded", (ktl::js::guarded<ktl::js::xmlhttp::getBytesLoaded>), 0, 0),               \
        JS_FN("getBytesTotal", (ktl::js::guarded<ktl::js::xmlhttp::getBytesLoaded>), 0, 0)

// Both are accessors that read the current request each time, so nothing is stored on the object.
// JSPROP_ENUMERATE makes them show up in a for-in loop.
#define XML_HTTP_PROPERTIES                                                                                \
    JS_PSGS("_httpStatus", (ktl::js::guarded<ktl::js::xmlhttp::httpStatusProperty>),                       \
            (ktl::js::guarded<ktl::js::xmlhttp::ignoreWrite>), JSPROP_ENUMERATE),                         \
        JS_PSGS("_responseBody", (ktl::js::guarded<ktl::js::xmlhttp::getResponseBody>),                    \
                (ktl::js::guarded<ktl::js::xmlhttp::ignoreWrite>), JSPROP_ENUMERATE)
