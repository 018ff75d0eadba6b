/*
 * Implements the LoadVars script class, whose objects send their own properties as form text and
 * take a decoded answer back as properties. A script call finds the hook behind the object, builds
 * a request from the encoded variables or from a File, and hands it to the hook's request queue.
 * The completion comes back to onRequestDone on the sending hook, which fills the target object
 * and calls its handlers, or writes the answer to a File. Hook and script object are tied by a
 * counted reference that bind() takes and the finalizer gives back after the collection.
 */
#include "bindings/LoadVars.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>
#include <strings.h>

#include <cstring>

#include "RZDiagnosticLogger.h"
#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "RZProcess.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/File.h"
#include "contexts/ZelHttpReqCtxt.h"

using ktl::script::HttpRequestBase;
using ktl::script::IntrusivePtr;

namespace {

// The -1 for a character that is no hex digit is what lets the decoder tell a real escape from a
// stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ktl::script::IJScriptVM* vmOf(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    return data ? data->vm : nullptr;
}

}  // namespace

namespace ktl::js {

// --- Form codec ---

std::string formEncode(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The worst case is three output bytes for each input byte, so the appends below need no
    // further allocation.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes and bytes of multi-byte characters are escaped too: a raw CR LF would end
        // the request line.
        bool escape = c < 0x30 || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || c >= 0x7B;
        // Only ASCII letters and digits pass unescaped. "a b.c" becomes "a%20b%2ec": a space is
        // written as %20, never as a plus sign, and the hex digits are lower case.
        if (escape) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// Appends to out without clearing it. "a+b%41" adds "a bA": the plus gives a space, and the escape
// gives 4 * 16 + 1 = 65, the letter A.
void formDecodeAppend(std::string_view text, std::string& out) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Runs of plain bytes go in one piece.
        size_t run = i;
        while (run < n && text[run] != '+' && text[run] != '%') ++run;
        out.append(text.data() + i, run - i);
        if (run == n) break;
        i = run;
        if (text[i] == '+') {
            out += ' ';
            // An escape needs two characters after the percent sign, and the bound is checked
            // before either is read. For "%41", n is 3 and i + 2 is 2, so it just fits.
            ++i;
        } else if (i + 2 < n && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 3;
        } else {
            // An incomplete or invalid escape keeps its percent sign and decoding goes on with the
            // next character, so "100%" and "%zz" come out unchanged.
            out += '%';
            ++i;
        }
    }
}

std::string formDecode(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text, so the input size is enough.
    out.reserve(text.size());
    formDecodeAppend(text, out);
    return out;
}

}  // namespace ktl::js

// --- The hook ---

RZLoadVars::RZLoadVars(ktl::script::IJScriptVM* vm) {
    setVM(vm);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    // Without an application hook there is no queue, and postCompletion then refuses its jobs.
    setRequestQueue(app ? app->getRequestQueue() : nullptr);
    // The client is looked up once per hook. When it is null, sendRequest fails at once, while
    // loading from a File still works because a local request does not use it.
    requests.client = ktl::js::findHttpClient(vm, "js/jsLoadVars", 523);
}

RZLoadVars::~RZLoadVars() = default;

JSObject* RZLoadVars::getJSObject(JSContext* cx) {
    // A script object is made only when the hook has none, for instance after the earlier one was
    // collected, so callers must be ready for an allocation and for null.
    if (JSObject* obj = getJSObject()) return obj;
    JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &ktl::js::kLoadVarsClass));
    if (!obj) return nullptr;
    bind(obj);
    return obj;
}

// Ties both directions: the object finds the hook through its private pointer, and the hook
// remembers the object. The added reference belongs to the script object and keeps the hook alive
// as long as the object exists.
void RZLoadVars::bind(JSObject* obj) {
    ktl::js::setObjectPrivate(obj, this);
    setJSObject(obj);
    addRef();
    m_bound = true;
}

void RZLoadVars::scriptObjectFinalized() {
    // Inside the collection: no engine calls and no releases here.
    m_scriptObject.unbarrieredSet(nullptr);
    // The flag pairs each release with one addRef from bind(), so a second call does not release
    // twice.
    if (!m_bound) return;
    m_bound = false;
    // The reference from bind() is still held until the deferred job runs, which keeps the
    // captured pointer valid.
    ktl::js::deferAfterCollection([this] { release(); });
}

std::string RZLoadVars::encodeVariables(JSContext* cx) {
    std::string out;
    JS::RootedObject obj(cx, getJSObject(cx));
    if (!obj) return out;
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    // Only the object's own enumerable properties are listed, so accessors inherited from the
    // prototype, such as contentType, are not sent as variables.
    if (!JS_Enumerate(cx, obj, &ids)) {
        JS_ClearPendingException(cx);
        return out;
    }
    JS::RootedValue idValue(cx), value(cx);
    JS::RootedString text(cx);
    for (size_t i = 0; i < ids.length(); ++i) {
        JS::RootedId id(cx, ids[i]);
        std::string name;
        if (id.isInt()) {
            name = std::to_string(id.toInt());
        } else if (id.isString()) {
            name = ktl::js::jsStringToStdString(cx, id.toString());
        } else {
            // Symbol keys have no form text and are left out.
            continue;
        }
        if (!JS_GetPropertyById(cx, obj, id, &value)) {
            // A getter that throws costs only its own variable. The exception is cleared so that
            // the next engine call does not start with one pending.
            JS_ClearPendingException(cx);
            continue;
        }
        std::string valueText;
        // Not through the string pool, whose length cap would send an empty value.
        if (value.isString()) {
            valueText = ktl::js::jsStringToStdString(cx, value.toString());
        } else if (value.isInt32()) {
            valueText = std::to_string(value.toInt32());
        } else if (value.isNumber()) {
            // The engine's own number text: 1.5 is "1.5", 1e21 is "1e+21".
            text = JS::ToString(cx, value);
            if (!text) {
                JS_ClearPendingException(cx);
                continue;
            }
            valueText = ktl::js::jsStringToStdString(cx, text);
        } else {
            // Booleans, null, undefined, objects and functions are left out entirely, name
            // included. With a = 1, b = true and c = "x y" the result is "a=1&c=x%20y".
            continue;
        }
        // The separator depends on what was written, not on the index, so skipped properties leave
        // no stray ampersand.
        if (!out.empty()) out += '&';
        out += ktl::js::formEncode(name);
        out += '=';
        out += ktl::js::formEncode(valueText);
    }
    return out;
}

bool RZLoadVars::sendRequest(JSContext* cx, const std::string& url, uint8_t method, RZLoadVars* target,
                             JSFileHook* file) {
    if (!requests.client) return false;
    std::string body = encodeVariables(cx);
    std::string fullUrl = url;
    // For a GET the variables join the query. With a=1, "/x" becomes "/x?a=1" and "/x?b=2" becomes
    // "/x?b=2&a=1". With no variables the first becomes "/x?" and the second stays as it is.
    if (method == HttpRequestBase::kGet) {
        if (url.find('?') == std::string::npos)
            fullUrl += "?" + body;
        else if (!body.empty())
            fullUrl += "&" + body;
    }
    IntrusivePtr<HttpRequestBase> request(
        new LoadVarsHttpRequest(this, target, file, method, ++requests.counter, fullUrl, body, requests.headers));
    request->setRequestHeader("Content-Type", contentType);
    return requests.start(getVM(), getRequestQueue(), request);
}

bool RZLoadVars::loadFromFile(JSContext*, JSFileHook* file) {
    // No target is passed here: newFileRequest names this hook as both source and target, so the
    // File's text is decoded into this object.
    IntrusivePtr<HttpRequestBase> request = ktl::js::newFileRequest(this, file);
    request->setRequestHeader("Content-Type", contentType);
    return requests.start(getVM(), getRequestQueue(), request);
}

void RZLoadVars::decodeInto(JSContext* cx, std::string_view text, RZLoadVars* target) {
    if (!target) return;
    // The root keeps the target's script object in place during the loop, where each string
    // creation and property set can trigger a collection.
    JS::RootedObject obj(cx, target->getJSObject(cx));
    if (!obj) return;
    JS::RootedValue value(cx);
    JS::RootedString key(cx);
    JS::RootedId id(cx);
    ktl::js::formDecodePairs(text, [&](const std::string& name, const std::string& v) {
        // The whole value, a decoded zero byte included.
        JSString* s = JS_NewStringCopyN(cx, v.data(), v.size());
        if (!s) {
            // A pair that cannot be stored is dropped and the exception cleared, so that the pairs
            // after it are still tried.
            JS_ClearPendingException(cx);
            return;
        }
        value.setString(s);
        // A name with a zero byte is cut there, as a property name is a C string here. Set, not
        // defined: the prototype's setters (contentType) still apply.
        key = JS_AtomizeStringN(cx, name.c_str(), std::strlen(name.c_str()));
        if (!key || !JS_StringToId(cx, key, &id) || !JS_SetPropertyById(cx, obj, id, value))
            JS_ClearPendingException(cx);
    });
}

// Decodes synchronously into this object. It takes a number from the counter that requests use,
// but starts no request and calls no handler.
void RZLoadVars::decode(JSContext* cx, std::string_view text) {
    ++requests.counter;
    decodeInto(cx, text, this);
}

void RZLoadVars::onRequestDone(HttpRequestBase* base) {
    ktl::script::IJScriptVM* vm = getVM();
    JSContext* cx = vm ? vm->getContext() : nullptr;
    if (!base) {
        rzAssertFailed("js/jsLoadVars", 780);
        return;
    }
    // next() drops the queue's reference to the request. This one is declared before the guard, so
    // it is destroyed after it, and the body reference below stays valid until the end.
    IntrusivePtr<HttpRequestBase> hold(base);
    // From here on every way out starts the next waiting request. The null check above returns
    // before the guard exists and so leaves the queue as it was.
    ktl::js::HttpRequestQueue::NextOnExit next{requests, vm, getRequestQueue()};
    if (base != requests.current.get()) rzAssertFailed("js/jsLoadVars", 786);
    auto* request = static_cast<LoadVarsHttpRequest*>(base);
    const int32_t code = request->getStatusCode();
    const RZBuffer& body = request->getResponseBody();
    // The comparison keeps the unsigned subtraction from wrapping when nothing is left to read. An
    // end of 10 and a read position of 4 give 6 bytes.
    const uint32_t length = body.getEnd() > body.getReadPosition() ? body.getEnd() - body.getReadPosition() : 0;
    // An empty answer does not count as loaded, whatever its status: a 204 without a body leaves
    // loaded false.
    const bool ok = code >= 200 && code < 300 && length != 0;
    std::string text;
    if (ok) text.assign(reinterpret_cast<const char*>(body.getData() + body.getReadPosition()), length);
    // The object that got the answer describes it.
    RZLoadVars* receiver = request->target() ? request->target() : this;
    receiver->loaded = ok;
    receiver->bytesLoaded = ok ? length : 0;
    // The total adds up over successful answers while bytesLoaded describes the latest one. After
    // answers of 100 and 50 bytes they read 150 and 50.
    if (ok) receiver->bytesTotal += length;
    if (cx && request->target()) {
        JS::RootedObject target(cx, request->target()->getJSObject(cx));
        // The variables are set before any handler runs, so handlers already see them. After a
        // failed request the text is empty and the answer sets nothing.
        decodeInto(cx, text, request->target());
        JS::RootedValueArray<1> status(cx);
        // A negative code reaches onHTTPStatus as 0, while onLoad below receives it unchanged.
        status[0].setInt32(code < 0 ? 0 : code);
        ktl::js::callHttpHandler(cx, vm, target, "onHTTPStatus", status, u"LoadVars.onHTTPStatus");
        JS::RootedValueArray<1> data(cx);
        // With no text the argument stays undefined, which lets an onData handler tell a failure
        // from an answer.
        if (!text.empty()) {
            JSString* s = JS_NewStringCopyN(cx, text.data(), text.size());
            if (s) data[0].setString(s);
        }
        // An onData handler replaces onLoad: the latter is called only when the object has no
        // onData, not when that handler fails.
        if (!ktl::js::callHttpHandler(cx, vm, target, "onData", data, u"LoadVars.onData")) {
            int32_t rc = ktl::script::statusCodeOf(request->getStatusLine());
            // Success is judged by the status line and is narrower than the 2xx range behind
            // loaded: a code other than 200 gives false, and -1 is let through.
            bool success = !text.empty() && (rc == -1 || rc == 200);
            JS::RootedValueArray<2> loadArgs(cx);
            loadArgs[0].setBoolean(success);
            loadArgs[1].setInt32(code);
            ktl::js::callHttpHandler(cx, vm, target, "onLoad", loadArgs, u"LoadVars.onLoad");
        }
    } else if (ok && request->fileTarget()) {
        // The File is touched only after a successful, non-empty answer, so a failed request
        // leaves its old content alone.
        ktl::js::writeAnswerToFile(vm, static_cast<JSFileHook*>(request->fileTarget()), text);
    }
}

// --- The script class ---

namespace {

RZLoadVars* hookOf(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZLoadVars*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kLoadVarsClass));
}

// Unlike hookOf, this checks an argument, not the this value. Anything but a LoadVars object gives
// null, which makes sendAndLoad fail without sending.
RZLoadVars* hookOfValue(JSContext* cx, JS::HandleValue value) {
    if (!value.isObject()) return nullptr;
    JS::RootedObject obj(cx, &value.toObject());
    if (JS::GetClass(obj) != &ktl::js::kLoadVarsClass) return nullptr;
    return static_cast<RZLoadVars*>(ktl::js::getObjectPrivate(obj));
}

void finalizeLoadVars(JS::GCContext*, JSObject* obj) {
    auto* hook = static_cast<RZLoadVars*>(ktl::js::getObjectPrivate(obj));
    // The private pointer is null for an object that was created but never bound.
    if (!hook) return;
    ktl::js::setObjectPrivate(obj, nullptr);
    // The header bytes come off the object's account while the object can still be named;
    // scriptObjectFinalized then drops the hook's pointer to it.
    hook->requests.accountHeaders(obj, true);
    hook->scriptObjectFinalized();
}

const JSClassOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeLoadVars, nullptr, nullptr,
                         nullptr};

bool construct(JSContext* cx, JS::CallArgs& args) {
    // A plain call without new does nothing and raises no error.
    if (!args.isConstructing()) return true;
    JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &ktl::js::kLoadVarsClass, args));
    if (!obj) return false;
    auto* hook = new RZLoadVars(vmOf(cx));
    // Binding comes directly after creation, with no engine allocation in between, so a collection
    // cannot find the object without its hook.
    hook->bind(obj);
    args.rval().setObject(*obj);
    return true;
}

bool lvToString(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    std::string text = hook ? hook->encodeVariables(cx) : std::string();
    JSString* s = JS_NewStringCopyN(cx, text.data(), text.size());
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

bool lvGetBytesLoaded(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    args.rval().setNumber(hook ? hook->bytesLoaded : 0u);
    return true;
}

bool lvGetBytesTotal(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    args.rval().setNumber(hook ? hook->bytesTotal : 0u);
    return true;
}

bool lvLoad(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    bool ok = false;
    std::string url;
    if (hook && args.length() >= 1) {
        // The object is its own target, and a URL load is always a GET. An argument that is no
        // accepted URL is tried as a File.
        if (ktl::js::httpUrlArg(cx, args[0], url))
            ok = hook->sendRequest(cx, url, HttpRequestBase::kGet, hook, nullptr);
        else if (JSFileHook* file = args[0].isObject() ? ktl::js::getFileHook(cx, args[0]) : nullptr)
            ok = hook->loadFromFile(cx, file);
    }
    if (!ok) ktl::js::debugText(u"LoadVars.load failed.");
    args.rval().setBoolean(ok);
    return true;
}

bool lvSend(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    bool ok = false;
    std::string url;
    if (hook && args.length() >= 1 && ktl::js::httpUrlArg(cx, args[0], url)) {
        // With the URL alone the variables are posted and the answer has no receiver. Otherwise
        // the second argument must be an object, or nothing is sent.
        if (args.length() == 1) {
            ok = hook->sendRequest(cx, url, HttpRequestBase::kPost, nullptr, nullptr);
        } else if (args[1].isObject()) {
            uint8_t method = ktl::js::isGetArg(cx, args, 2) ? HttpRequestBase::kGet : HttpRequestBase::kPost;
            ok = hook->sendRequest(cx, url, method, nullptr, ktl::js::getFileHook(cx, args[1]));
        }
    }
    if (!ok) ktl::js::debugText(u"LoadVars.send failed.");
    args.rval().setBoolean(ok);
    return true;
}

bool lvSendAndLoad(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    bool ok = false;
    std::string url;
    if (hook && args.length() >= 2 && ktl::js::httpUrlArg(cx, args[0], url)) {
        if (RZLoadVars* target = hookOfValue(cx, args[1])) {
            uint8_t method = ktl::js::isGetArg(cx, args, 2) ? HttpRequestBase::kGet : HttpRequestBase::kPost;
            ok = hook->sendRequest(cx, url, method, target, nullptr);
        }
    }
    if (!ok) ktl::js::debugText(u"LoadVars.sendAndLoad failed.");
    args.rval().setBoolean(ok);
    return true;
}

bool lvAddRequestHeader(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    if (!hook) {
        args.rval().setUndefined();
        return true;
    }
    if (!ktl::js::addRequestHeaders(cx, args, hook->requests.headers))
        ktl::js::debugText(u"Invalid argument : LoadVars.addRequestHeader");
    // Reported after rejected arguments too. accountHeaders works from the map's present size and
    // the figure last reported, so an unchanged map does no harm.
    hook->requests.accountHeaders(hook->getJSObject());
    args.rval().setUndefined();
    return true;
}

bool lvDecode(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    if (hook && args.length() >= 1 && args[0].isString()) {
        const std::string text = ktl::js::jsStringToStdString(cx, args[0].toString());
        hook->decode(cx, text);
    }
    args.rval().setUndefined();
    return true;
}

bool getContentType(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    const std::string text = hook ? hook->contentType : std::string();
    JSString* s = JS_NewStringCopyN(cx, text.data(), text.size());
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

bool setContentType(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    // A value that is not a string is ignored and the old content type stays. The new one applies
    // to requests made from now on.
    if (hook && args.length() >= 1 && args[0].isString()) {
        hook->contentType = ktl::js::jsStringToStdString(cx, args[0].toString());
    }
    args.rval().setUndefined();
    return true;
}

bool getLoaded(JSContext* cx, JS::CallArgs& args) {
    RZLoadVars* hook = hookOf(cx, args);
    args.rval().setBoolean(hook && hook->loaded);
    return true;
}

// A setter that drops the value. Without one, assigning to loaded would throw in strict mode code.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

const JSPropertySpec kProperties[] = {
    JS_PSGS("contentType", (ktl::js::guarded<getContentType>), (ktl::js::guarded<setContentType>), JSPROP_ENUMERATE),
    JS_PSGS("loaded", (ktl::js::guarded<getLoaded>), (ktl::js::guarded<ignoreWrite>), JSPROP_ENUMERATE),
    JS_PS_END};

// The methods are declared without the enumerable flag and with an argument count of 0, so each
// reports a length of 0 and checks its own arguments.
const JSFunctionSpec kMethods[] = {JS_FN("toString", (ktl::js::guarded<lvToString>), 0, 0),
                                   JS_FN("getBytesLoaded", (ktl::js::guarded<lvGetBytesLoaded>), 0, 0),
                                   JS_FN("getBytesTotal", (ktl::js::guarded<lvGetBytesTotal>), 0, 0),
                                   JS_FN("load", (ktl::js::guarded<lvLoad>), 0, 0),
                                   JS_FN("send", (ktl::js::guarded<lvSend>), 0, 0),
                                   JS_FN("sendAndLoad", (ktl::js::guarded<lvSendAndLoad>), 0, 0),
                                   JS_FN("addRequestHeader", (ktl::js::guarded<lvAddRequestHeader>), 0, 0),
                                   JS_FN("decode", (ktl::js::guarded<lvDecode>), 0, 0),
                                   JS_FS_END};

}  // namespace

namespace ktl::js {

// Foreground finalization keeps the finalizer on the script thread, where the hook's
// unsynchronised state may be touched.
const JSClass kLoadVarsClass = {"LoadVars", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kOps,
                                nullptr, nullptr, nullptr};

JSObject* initLoadVarsClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kLoadVarsClass, guarded<construct>, 0, kProperties, kMethods, nullptr,
                     nullptr);
}

}  // namespace ktl::js
