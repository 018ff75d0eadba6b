// The LoadVars class and its hook: name/value variables exchanged with a web server in the
// form-urlencoded form, and the request queue it shares with XML documents (one current
// request, the others waiting in order; every answer completes as a job on the script thread).
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "HttpRequestBase.h"
#include "bindings/HttpOwner.h"
#include "RZJSHook.h"
#include "RZObject.h"
#include "ktlcore.h"

class JSFileHook;

namespace ktl::js {

// The form codec. Encoding escapes every byte but letters, digits and the marks that need no
// escape; decoding turns "+" into a blank and "%" with two hex digits into that byte (any other
// "%" stays as it is).
std::string formEncode(const std::string& text);
std::string formDecode(std::string_view text);
// Appends the decoded text to out.
void formDecodeAppend(std::string_view text, std::string& out);
// Each "name=value" piece of the text, decoded; pieces without "=" are skipped. The two texts
// handed to pair are reused for the next piece.
template <class Pair>
void formDecodePairs(std::string_view text, Pair&& pair) {
    std::string name, value;
    size_t start = 0;
    while (start < text.size()) {
        size_t amp = text.find('&', start);
        size_t end = amp == std::string_view::npos ? text.size() : amp;
        // Looked for inside the piece only: a long run of pieces without "=" stays linear.
        std::string_view piece = text.substr(start, end - start);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            name.clear();
            value.clear();
            formDecodeAppend(piece.substr(0, eq), name);
            formDecodeAppend(piece.substr(eq + 1), value);
            pair(static_cast<const std::string&>(name), static_cast<const std::string&>(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
}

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
    void decode(JSContext* cx, std::string_view text);
    // The completion job.
    void onRequestDone(ktl::script::HttpRequestBase* request);

    std::string contentType = "application/x-www-form-urlencoded";
    uint32_t bytesTotal = 0;
    uint32_t bytesLoaded = 0;
    bool loaded = false;
    ktl::js::HttpRequestQueue requests;

private:
    void decodeInto(JSContext* cx, std::string_view text, RZLoadVars* target);
    bool m_bound = false;
};

using LoadVarsHttpRequest = ktl::script::HttpHookRequest<RZLoadVars>;
