// What LoadVars objects and XML documents share of their HTTP requests: the queue of one
// owner (one current request, the others waiting in order), completion jobs, File sources and
// targets, handler calls and the common argument forms. Script thread only.
#pragma once

#include <js/CallArgs.h>
#include <js/TypeDecls.h>

#include <cstdint>
#include <deque>
#include <string>

#include "HttpRequestBase.h"
#include "ktlcore.h"

class JSFileHook;

namespace ktl::js {

// One owner's requests: the current one and those that wait. Shared by LoadVars and XML.
struct HttpRequestQueue {
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> current;
    std::deque<ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>> pending;
    ktl::script::IntrusivePtr<IKtlHttpClient> client;
    ktl::script::HttpHeaderMap headers;
    int32_t counter = 0;
    size_t headersReported = 0;

    // Reports the header map's bytes to the owner's script object after a change; with dropped,
    // takes them off (the object's finalizer, or an owner that lets its object go).
    void accountHeaders(JSObject* owner, bool dropped = false) {
        reportHeldBytes(owner, headersReported, dropped ? 0 : headers.heldBytes());
    }

    // Makes the request current, or queues it behind the current one. False when a remote
    // request could not even be handed over (no client); a refused one completes as an error.
    bool start(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue,
               const ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>& request);
    // After a completion: the current request is dropped and the next one starts.
    void next(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue);

    // Calls next() when a completion ends, also when a handler ends the job by an exception
    // (out of memory): the owner's later requests would wait for ever otherwise.
    struct NextOnExit {
        HttpRequestQueue& requests;
        ktl::script::IJScriptVM* vm;
        ktl::script::IRequestQueue* queue;
        ~NextOnExit() { requests.next(vm, queue); }
    };
};

// The text on the console at log level 4 (the natives' failure texts).
void debugText(const char16_t* text);
// Posts the request's completion as a job (local requests, refused ones).
bool postCompletion(ktl::script::IRequestQueue* queue, const ktl::script::IntrusivePtr<ktl::script::HttpRequestBase>& request,
                    bool success);
// The text of a File from its position to its end, opening it for reading when it is closed
// (and closing it again when it had content). False when there is nothing to read.
bool readFileText(JSFileHook* file, std::string& text);
// A local request (source and target the owner) carrying the File's text as a 200 answer, or
// an empty 400 one when there is nothing to read; completed through the owner's queue.
template <class Hook>
ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> newFileRequest(Hook* owner, JSFileHook* file) {
    std::string text;
    const bool readable = readFileText(file, text);
    auto* made = new ktl::script::HttpHookRequest<Hook>(owner, owner, nullptr, ktl::script::HttpRequestBase::kNone,
                                                        ++owner->requests.counter, "", "", owner->requests.headers);
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> request(made);
    made->setLocal(true);
    request->setStatusCode(readable ? 200 : 400);
    if (readable) {
        RZBuffer body(static_cast<uint32_t>(text.size()));
        body.append(text.data(), static_cast<uint32_t>(text.size()));
        request->setResponseBody(body);
    }
    return request;
}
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

}  // namespace ktl::js
