/*
 * Runs the HTTP plumbing that script objects share: a one-at-a-time request queue, File sources
 * and targets, handler calls and argument parsing. A request enters through start(), which
 * launches it or parks it; its completion arrives later as a job on the request queue, and next()
 * then retires it and launches the one behind it. That cycle rests on next() being called once per
 * completion, since nothing else here empties the current slot. Local requests skip the HTTP
 * client and go straight to the completion job, so they keep their turn among the remote ones.
 */
#include "bindings/HttpOwner.h"

#include "RZHttpHeader.h"

#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "IJScriptVM.h"
#include "RZJSHook.h"
#include "ScriptUtils.h"
#include "bindings/Application.h"
#include "bindings/File.h"
#include "contexts/ZelHttpReqCtxt.h"

using ktl::script::HttpRequestBase;
using ktl::script::IntrusivePtr;

namespace {

constexpr int32_t kCategory = 264;
constexpr int32_t kHandlerFailed = static_cast<int32_t>(0xc00003f8u);
constexpr int32_t kFileNotWritable = static_cast<int32_t>(0xc00004feu);

}  // namespace

namespace ktl::js {

void debugText(const char16_t* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S\n", text);
}

// --- The request queue ---

bool postCompletion(ktl::script::IRequestQueue* queue, const IntrusivePtr<HttpRequestBase>& request, bool success) {
    if (!queue) return false;
    // The job holds a counted reference, so the request outlives the caller until the completion
    // runs. Posting also means that onComplete does not run inside start() or next().
    return queue->post([request, success] {
        request->onComplete(success, nullptr);
        return true;
    });
}

namespace {

// Hands the current request over; one the core refused completes as a core error (so that the
// requests behind it do not wait for ever).
bool launch(HttpRequestQueue& q, ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue) {
    IntrusivePtr<HttpRequestBase> request = q.current;
    // A local request already carries its answer. newFileRequest gives it status 200 or 400, and
    // only 200 completes as a success.
    if (request->isLocal()) return postCompletion(queue, request, request->getStatusCode() == 200);
    if (submitHttpRequest(q.client.get(), request.get(), queue, vm)) return true;
    postCompletion(queue, request, false);
    return true;
}

}  // namespace

bool HttpRequestQueue::start(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue,
                             const IntrusivePtr<HttpRequestBase>& request) {
    // Memory accounting and registration with the application come before the queueing decision,
    // so a request that merely waits is covered too.
    request->accountMemory();
    if (RZAppJSHook* app = vm ? vm->getAppHook() : nullptr) app->addXmlHttpRequest(request.get());
    if (current) {
        pending.push_back(request);
        return true;
    }
    current = request;
    return launch(*this, vm, queue);
}

void HttpRequestQueue::next(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue) {
    if (current) {
        // The local reference keeps the finished request alive while the slot is cleared and the
        // application lets go of it.
        IntrusivePtr<HttpRequestBase> done = current;
        current = nullptr;
        RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
        if (app)
            app->removeXmlHttpRequest(done.get());
        else
            done->releaseHooks();
    }
    // One completion starts at most one request, in the order of the start() calls. With A running
    // and B and C waiting, the end of A launches B and leaves C.
    if (pending.empty()) return;
    current = pending.front();
    pending.pop_front();
    launch(*this, vm, queue);
}

// --- Files ---

bool readFileText(JSFileHook* file, std::string& text) {
    text.clear();
    if (!file) return false;
    bool opened = false;
    // A File that script already opened is read from its current position and left open; only one
    // opened here is closed here.
    if (!file->file()) {
        if (!file->openFile(JSFileHook::kText, JSFileHook::kRead)) return false;
        opened = true;
    }
    FILE* f = file->file();
    struct stat st {};
    // The size tested is that of the whole file, not of what remains. A File standing at its end
    // therefore yields true with an empty text.
    bool readable = (file->flags() & JSFileHook::kRead) && fstat(fileno(f), &st) == 0 && st.st_size > 0;
    if (readable) {
        char chunk[8192];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        if (opened) file->closeFile();
    }
    return readable;
}

void writeAnswerToFile(ktl::script::IJScriptVM* vm, JSFileHook* file, const std::string& text) {
    if (!file) return;
    if (FILE* f = file->file()) {
        if (file->flags() & (JSFileHook::kWrite | JSFileHook::kAppend)) {
            if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
            // The File stays open for its owner, so the flush is what gets the answer out of the
            // stdio buffer now.
            std::fflush(f);
        } else if (vm) {
            vm->logMessage(WarningMessage(kCategory, kFileNotWritable));
        }
        return;
    }
    // Created afresh: an answer shorter than the old content leaves none of it behind.
    if (!file->openFile(JSFileHook::kText, JSFileHook::kWrite | JSFileHook::kCreate)) return;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file->file());
    file->closeFile();
}

// --- Script helpers ---

bool callHttpHandler(JSContext* cx, ktl::script::IJScriptVM* vm, JS::HandleObject obj, const char* name,
                     const JS::HandleValueArray& args, const char16_t* insert) {
    JS::RootedValue fn(cx);
    // This lookup only proves that a handler exists; invoke() finds it again by name. Once one
    // exists the result is true, even if the call fails, so callers do not fall back to another
    // handler.
    if (!obj || !getObjectProperty(cx, obj, name, &fn)) return false;
    JS::RootedValue rval(cx);
    int32_t code = invoke(cx, vm ? vm->getAppHook() : nullptr, obj, name, args, nullptr, &rval);
    if (code != 0 && vm) vm->logMessage(WarningMessage(kCategory, kHandlerFailed, RZString(insert)));
    return true;
}

namespace {

bool stringArg(JSContext* cx, JS::HandleValue value, std::string& out) {
    // No conversion takes place: a number such as 5 is refused, not turned into text.
    if (!value.isString()) return false;
    out = jsStringToStdString(cx, value.toString());
    return true;
}

}  // namespace

bool addRequestHeaders(JSContext* cx, const JS::CallArgs& args, ktl::script::HttpHeaderMap& headers) {
    std::string name, value;
    // A pair the wire cannot carry as given is skipped, as a pair that is not two strings is.
    if (args.length() >= 2 && stringArg(cx, args[0], name) && stringArg(cx, args[1], value)) {
        if (isSendableHttpHeader(name, value)) headers.set(name, value);
        return true;
    }
    if (args.length() < 1 || !args[0].isObject()) return true;
    JS::RootedObject array(cx, &args[0].toObject());
    bool isArray = false;
    if (!JS::IsArrayObject(cx, array, &isArray) || !isArray) return false;
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length)) return true;
    JS::RootedValue n(cx), v(cx);
    // Elements go in pairs, and an odd last one is ignored: length 5 gives (0,1) and (2,3).
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        if (!JS_GetElement(cx, array, i, &n) || !JS_GetElement(cx, array, i + 1, &v)) return true;
        if (stringArg(cx, n, name) && stringArg(cx, v, value) && isSendableHttpHeader(name, value))
            headers.set(name, value);
    }
    return true;
}

bool httpUrlArg(JSContext* cx, JS::HandleValue value, std::string& url) {
    return stringArg(cx, value, url) && !holdsZeroByte(url) && url.size() >= 7 &&
           strncasecmp(url.c_str(), "http://", 7) == 0;
}

bool isGetArg(JSContext* cx, const JS::CallArgs& args, unsigned index) {
    std::string method;
    // A missing or non-string method gives false, which the LoadVars callers turn into a POST.
    return args.length() > index && stringArg(cx, args[index], method) && strcasecmp(method.c_str(), "get") == 0;
}

}  // namespace ktl::js
