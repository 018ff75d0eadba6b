// The LoadVars class and its hook: name/value variables exchanged with a web server in the
// form-urlencoded form, and the request queue it shares with XML documents (one current
// request, the others waiting in order; every answer completes as a job on the script thread).
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "HttpRequestBase.h"
#include "RZJSHook.h"
#include "RZObject.h"
#include "ktlcore.h"

class JSFileHook;

namespace ktl::js {

// The form codec. Encoding escapes every byte but letters, digits and the marks that need no
// escape; decoding turns "+" into a blank and "%" with two hex digits into that byte (any other
// "%" stays as it is).
std::string formEncode(const std::string& text);
std::string formDecode(const std::string& text);
// Each "name=value" piece of the text, decoded; pieces without "=" are skipped.
void formDecodePairs(const std::string& text, const std::function<void(const std::string&, const std::string&)>& pair);

// One owner's requests: the current one and those that wait. Shared by LoadVars and XML.
struct HttpRequestQueue {
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> current;
    std::deque<ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>> pending;
    ktl::script::IntrusivePtr<IKtlHttpClient> client;
    ktl::script::HttpHeaderMap headers;
    int32_t counter = 0;

    // Makes the request current, or queues it behind the current one. False when a remote
    // request could not even be handed over (no client); a refused one completes as an error.
    bool start(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue,
               const ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>& request);
    // After a completion: the current request is dropped and the next one starts.
    void next(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue);
};

// Posts the request's completion as a job (local requests, refused ones).
bool postCompletion(ktl::script::IRequestQueue* queue, const ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>& request,
                    bool success);
// The text of a File from its position to its end, opening it for reading when it is closed
// (and closing it again when it had content). False when there is nothing to read.
bool readFileText(JSFileHook* file, std::string& text);
// Writes an answer into a File target: at its position when it is open for writing or
// appending, a warning when it is open otherwise, else opened (emptied), written and closed.
void writeAnswerToFile(ktl::script::IJScriptVM* vm, JSFileHook* file, const std::string& text);
// Calls obj[name](args) when it is a non-null object; a failed call logs a warning with the
// insert. False when there was no such handler.
bool callHttpHandler(JSContext* cx, ktl::script::IJScriptVM* vm, JS::HandleObject obj, const char* name,
                     const JS::HandleValueArray& args, const char16_t* insert);
// addRequestHeader(name, value) or addRequestHeader([name, value, ...]) into the map; false
// for an object argument that is no array.
bool addRequestHeaders(JSContext* cx, const JS::CallArgs& args, ktl::script::HttpHeaderMap& headers);
// True for a string beginning with "http://" (any letter case), which goes into url.
bool httpUrlArg(JSContext* cx, JS::HandleValue value, std::string& url);
// True when the optional method argument reads "get" (any letter case).
bool isGetArg(JSContext* cx, const JS::CallArgs& args, unsigned index);

extern const JSClass kLoadVarsClass;  // "LoadVars"
JSObject* initLoadVarsClass(JSContext* cx, JS::HandleObject global);

}  // namespace ktl::js

class RZLoadVars : public RZJSHook, public RZObject {
public:
    static constexpr const char* kRequestSource = "js/jsLoadVars";
    static constexpr int kRequestLine = 1018;

    explicit RZLoadVars(ktl::script::IJScriptVM* vm);
    ~RZLoadVars() override;
    void init() override {}

    // The script object; made and bound when it has none.
    using RZJSHook::getJSObject;
    JSObject* getJSObject(JSContext* cx);
    void bind(JSObject* obj);
    // The object's finalizer: forgets it and lets the object's reference go after the collection.
    void scriptObjectFinalized();

    // The object's variables, form-encoded.
    std::string encodeVariables(JSContext* cx);
    bool sendRequest(JSContext* cx, const std::string& url, uint8_t method, RZLoadVars* target, JSFileHook* file);
    bool loadFromFile(JSContext* cx, JSFileHook* file);
    void decode(JSContext* cx, const std::string& text);
    // The completion job.
    void onRequestDone(ktl::script::HttpRequestBase* request);

    std::string contentType = "application/x-www-form-urlencoded";
    uint32_t bytesTotal = 0;
    uint32_t bytesLoaded = 0;
    bool loaded = false;
    ktl::js::HttpRequestQueue requests;

private:
    void decodeInto(JSContext* cx, const std::string& text, RZLoadVars* target);
    bool m_bound = false;
};

using LoadVarsHttpRequest = ktl::script::HttpHookRequest<RZLoadVars>;
