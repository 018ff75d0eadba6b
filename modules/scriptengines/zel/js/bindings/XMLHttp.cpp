/*
 * Turns script calls on an XML document into queued HTTP requests and feeds the answers back into
 * a document. A request method reads its arguments, builds a request that carries the document's
 * text and hands it to the document's own queue, then returns to the script at once. When the
 * request completes, onRequestDone checks the answer, calls the script's handlers and fills the
 * target document. The response getters read requests.current, which is still the finished request
 * while those handlers run, and give undefined when there is none.
 */
#include "bindings/XMLHttp.h"

#include <js/Array.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <strings.h>

#include "IJScriptVM.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "bindings/Application.h"
#include "bindings/File.h"
#include "bindings/XML.h"
#include "contexts/ZelHttpReqCtxt.h"

using ktl::script::HttpRequestBase;
using ktl::script::IntrusivePtr;

namespace {

// Null for a this value that is no object, for another class and for a node that is no document.
// The callers then return true with a harmless result, so a method borrowed by another object
// throws nothing.
RZXmlDoc* thisDoc(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    auto* node = static_cast<RZXmlNode*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kXMLClass));
    return node && node->isDocument() ? static_cast<RZXmlDoc*>(node) : nullptr;
}

// Unlike thisDoc this accepts either script class, since getXmlNodeHook tries both; the isDocument
// test is what turns a plain XMLNode away before the downcast.
RZXmlDoc* docOfValue(JS::HandleValue value) {
    if (!value.isObject()) return nullptr;
    RZXmlNode* node = ktl::js::getXmlNodeHook(&value.toObject());
    return node && node->isDocument() ? static_cast<RZXmlDoc*>(node) : nullptr;
}

// JS_NewStringCopyN makes one character of each byte, so the string is as long as the data and
// zero bytes inside it survive. False means the engine had no room, and the callers that pass it
// on end the script call with that exception.
bool setText(JSContext* cx, JS::MutableHandleValue out, const char* data, size_t length) {
    JSString* s = JS_NewStringCopyN(cx, data, length);
    if (!s) return false;
    out.setString(s);
    return true;
}

bool setText(JSContext* cx, JS::MutableHandleValue out, const std::string& text) {
    return setText(cx, out, text.data(), text.size());
}

// name, value, name, value, ... of the map; Authorization left out when asked.
bool headerArray(JSContext* cx, JS::MutableHandleValue out, const ktl::script::HttpHeaderMap& headers,
                 bool withoutAuthorization) {
    // The array is flat: the headers A: 1 and B: 2 give four elements, A, 1, B, 2. Each written
    // element moves the index on, so a header that is left out leaves no hole.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array) return false;
    uint32_t index = 0;
    JS::RootedValue v(cx);
    for (const auto& [name, value] : headers) {
        if (withoutAuthorization && strcasecmp(name.c_str(), "Authorization") == 0) continue;
        if (!setText(cx, &v, name) || !JS_SetElement(cx, array, index++, v)) return false;
        if (!setText(cx, &v, value) || !JS_SetElement(cx, array, index++, v)) return false;
    }
    out.setObject(*array);
    return true;
}

// A missing or non-string name and a header that is not in the map both leave the return value as
// the caller set it, undefined, and still count as success.
bool headerValue(JSContext* cx, const JS::CallArgs& args, const ktl::script::HttpHeaderMap& headers) {
    if (args.length() < 1 || !args[0].isString()) return true;
    const std::string* value = headers.get(ktl::js::jsStringToStdString(cx, args[0].toString()));
    return !value || setText(cx, args.rval(), *value);
}

// Copies only the unread part, from the read position to the end, and does not move that position,
// so the body can be read again by onRequestDone and by the script getter. With a read position of
// 10 and an end of 25 the text has 15 bytes.
std::string bodyText(const HttpRequestBase& request) {
    const RZBuffer& body = request.getResponseBody();
    if (!body.getData() || body.getEnd() <= body.getReadPosition()) return std::string();
    return std::string(reinterpret_cast<const char*>(body.getData() + body.getReadPosition()),
                       body.getEnd() - body.getReadPosition());
}

// The application's queue, taken when the document first needs it (nodes are made without one).
ktl::script::IRequestQueue* queueOf(RZXmlDoc* doc) {
    if (!doc->getRequestQueue() && doc->getVM())
        if (RZAppJSHook* app = doc->getVM()->getAppHook()) doc->setRequestQueue(app->getRequestQueue());
    return doc->getRequestQueue();
}

}  // namespace

// --- The document's requests ---

bool RZXmlDoc::sendRequest(JSContext* cx, const std::string& url, uint8_t method, RZXmlDoc* target, JSFileHook* file) {
    // The flags are cleared before anything can fail, so a document whose request could not even
    // be started reads as not loaded and shows no result of an earlier one.
    loaded = false;
    bytesLoaded = 0;
    if (target) {
        target->loaded = false;
        target->bytesLoaded = 0;
    }
    // Asked for at the first request: a document made before the application exists has none.
    if (!requests.client && getVM()) requests.client = ktl::js::findHttpClient(getVM(), kRequestSource, 523);
    if (!requests.client) return false;
    // The body is the document's text at the moment of the call, for a GET too. An edit made while
    // the request waits in the queue is therefore not sent.
    IntrusivePtr<HttpRequestBase> request(new XMLHttpRequest(this, target, file, method, ++requests.counter, url,
                                                             toXmlString(cx), requests.headers));
    // A Content-Type set with addRequestHeader wins.
    if (!requests.headers.get("Content-Type")) request->setRequestHeader("Content-Type", contentType);
    return requests.start(getVM(), queueOf(this), request);
}

// Needs no HTTP client, so it works without the lookup that sendRequest does. The request goes
// through the same queue and so keeps its order with the document's HTTP requests.
bool RZXmlDoc::loadFromFile(JSContext*, JSFileHook* file) {
    loaded = false;
    bytesLoaded = 0;
    IntrusivePtr<HttpRequestBase> request = ktl::js::newFileRequest(this, file);
    return requests.start(getVM(), queueOf(this), request);
}

void RZXmlDoc::onRequestDone(HttpRequestBase* base) {
    if (!base) {
        rzAssertFailed(kRequestSource, 2307);
        return;
    }
    IntrusivePtr<HttpRequestBase> hold(base);
    // Script handlers run below and may drop the last other reference to this document, so it
    // holds itself until the method returns.
    RZXmlNodePtr self(this);
    ktl::script::IJScriptVM* vm = getVM();
    // Declared after hold and self, so its destructor runs before theirs, with the request and the
    // document still alive, and on each way out from here on.
    ktl::js::HttpRequestQueue::NextOnExit next{requests, vm, queueOf(this)};
    if (base != requests.current.get()) rzAssertFailed(kRequestSource, 2325);
    auto* request = static_cast<XMLHttpRequest*>(base);
    JSContext* cx = vm ? vm->getContext() : nullptr;
    // A negative code, from a request that got no status, becomes 0 for onHTTPStatus and for the
    // range test; onLoad further down gets the raw value. With -1 the script sees onHTTPStatus(0)
    // and then onLoad(false, -1).
    const int32_t code = request->getStatusCode() < 0 ? 0 : request->getStatusCode();
    std::string text;
    bool ok = false;
    int32_t length = 0;
    if (cx && code >= 200 && code <= 299) {
        text = bodyText(*request);
        // An empty body leaves ok false, so even a 204 answer counts as not loaded, with a length
        // of 0.
        if (!text.empty()) {
            // Only well-formed answers count.
            RZXmlNodePtr probe(new RZXmlDoc(vm, cx, ""));
            // The trial parse fills a throwaway document, so the target keeps its old tree until
            // the script's onData had its chance to take the text instead.
            if (static_cast<RZXmlDoc*>(probe.get())->parse(cx, text)) {
                ok = true;
                length = static_cast<int32_t>(text.size());
            } else {
                text.clear();
            }
        }
    }
    RZXmlDoc* target = request->target();
    // Without a script context a target gets neither handlers nor new flags, and the branch below
    // does not stand in for it: that one is for requests without a target.
    if (cx && target) {
        target->loaded = ok;
        target->bytesLoaded = length;
        JS::RootedObject obj(cx, target->getJSObject(cx));
        JS::RootedValueArray<1> status(cx);
        status[0].setInt32(code);
        ktl::js::callHttpHandler(cx, vm, obj, "onHTTPStatus", status, u"XML.onHTTPStatus");
        JS::RootedValueArray<1> data(cx);
        // For an empty, refused or malformed answer the argument stays undefined, which is how an
        // onData handler recognizes a failure.
        if (!text.empty()) setText(cx, data[0], text);
        // A true result ends the work here: the target is then neither parsed nor told through
        // onLoad, and the handler has the text to itself.
        if (!ktl::js::callHttpHandler(cx, vm, obj, "onData", data, u"XML.onData")) {
            bool success = false;
            if (ok) {
                // The same text has just passed the trial parse, so a failure here is unexpected
                // and is asserted; the script still gets onLoad with false.
                success = target->parse(cx, text);
                if (!success) rzAssertFailed(kRequestSource, 2417);
            }
            JS::RootedValueArray<2> loadArgs(cx);
            loadArgs[0].setBoolean(success);
            loadArgs[1].setInt32(request->getStatusCode());
            ktl::js::callHttpHandler(cx, vm, obj, "onLoad", loadArgs, u"XML.onLoad");
        }
    } else if (!target) {
        // A plain send has no target: the outcome is kept on the sending document, no handler is
        // called, and the text goes to the file if one was given.
        loaded = ok;
        bytesLoaded = length;
        if (ok && length != 0 && request->fileTarget())
            ktl::js::writeAnswerToFile(vm, static_cast<JSFileHook*>(request->fileTarget()), text);
    }
}

// --- The script methods ---

namespace ktl::js::xmlhttp {

namespace {

// The frame of the three request methods: the document held while the request is made, and the
// failure text on the console when none was made.
template <class Make>
bool requestMethod(JSContext* cx, JS::CallArgs& args, const char16_t* failure, Make make) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc) return true;
    RZXmlNodePtr hold(doc);
    std::string url;
    // Failure is only told on the console. The script gets undefined either way and no exception.
    if (!make(doc, url)) ktl::js::debugText(failure);
    return true;
}

}  // namespace

bool load(JSContext* cx, JS::CallArgs& args) {
    return requestMethod(cx, args, u"XML.load failed.", [&](RZXmlDoc* doc, std::string& url) {
        if (args.length() < 1) return false;
        // A URL is tried first and the document is its own target, so the handlers are called on
        // it. An argument that gives no URL must be a File object, or the load fails.
        if (httpUrlArg(cx, args[0], url)) return doc->sendRequest(cx, url, HttpRequestBase::kGet, doc, nullptr);
        JSFileHook* file = args[0].isObject() ? getFileHook(cx, args[0]) : nullptr;
        return file && doc->loadFromFile(cx, file);
    });
}

bool send(JSContext* cx, JS::CallArgs& args) {
    return requestMethod(cx, args, u"XML.send failed.", [&](RZXmlDoc* doc, std::string& url) {
        if (args.length() < 1 || !httpUrlArg(cx, args[0], url)) return false;
        if (args.length() == 1) return doc->sendRequest(cx, url, HttpRequestBase::kPost, nullptr, nullptr);
        // A second argument that is not a File fails the whole send; it does not fall back to
        // sending without a file.
        JSFileHook* file = args[1].isObject() ? getFileHook(cx, args[1]) : nullptr;
        return file && doc->sendRequest(cx, url, HttpRequestBase::kPost, nullptr, file);
    });
}

bool sendAndLoad(JSContext* cx, JS::CallArgs& args) {
    return requestMethod(cx, args, u"XML.sendAndLoad failed.", [&](RZXmlDoc* doc, std::string& url) {
        if (args.length() < 2 || !httpUrlArg(cx, args[0], url)) return false;
        RZXmlDoc* target = docOfValue(args[1]);
        return target && doc->sendRequest(cx, url, HttpRequestBase::kPost, target, nullptr);
    });
}

bool addRequestHeader(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc) return true;
    if (!addRequestHeaders(cx, args, doc->requests.headers))
        ktl::js::debugText(u"Invalid argument : XML.addRequestHeader");
    // Done after a refused argument as well, so the account follows whatever the map holds now.
    doc->requests.accountHeaders(doc->getJSObject());
    return true;
}

bool getRequestHeaders(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    // Authorization is left out of this list; the response list below passes false and shows all
    // its headers.
    return !doc || headerArray(cx, args.rval(), doc->requests.headers, true);
}

bool getRequestHeader(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    return !doc || headerValue(cx, args, doc->requests.headers);
}

bool getResponseHeaders(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc || !doc->requests.current) return true;
    return headerArray(cx, args.rval(), doc->requests.current->getResponseHeaders(), false);
}

bool getResponseHeader(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc || !doc->requests.current) return true;
    return headerValue(cx, args, doc->requests.current->getResponseHeaders());
}

bool getHTTPStatus(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc || !doc->requests.current) return true;
    // This is the whole status line as text; httpStatusProperty takes the number out of the same
    // line.
    return setText(cx, args.rval(), doc->requests.current->getStatusLine());
}

bool getResponseBody(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc || !doc->requests.current) return true;
    return setText(cx, args.rval(), bodyText(*doc->requests.current));
}

bool parseHTTP(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool getBytesLoaded(JSContext* cx, JS::CallArgs& args) {
    RZXmlDoc* doc = thisDoc(cx, args);
    args.rval().setInt32(doc ? doc->bytesLoaded : 0);
    return true;
}

bool httpStatusProperty(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc || !doc->requests.current) return true;
    int32_t code = ktl::script::statusCodeOf(doc->requests.current->getStatusLine());
    if (code >= 0) args.rval().setInt32(code);
    return true;
}

// The setter of the two read-only properties. Without a setter an assignment would throw in strict
// mode; with this one it is dropped.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

}  // namespace ktl::js::xmlhttp
