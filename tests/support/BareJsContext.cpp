/*
 * Builds an engine context with one global object, runs script text in it and turns values and
 * exceptions into UTF-8 strings. Construction goes context, global, realm, and stops at the first
 * step that fails. eval and toSource need the realm the constructor entered, so they belong on a
 * fully built object.
 */
#include "BareJsContext.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "ZelEngine.h"

namespace {
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

std::string utf8(JSContext* cx, JS::HandleString s) {
    if (!s) return std::string();
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
    return chars ? std::string(chars.get()) : std::string();
}
}  // namespace

BareJsContext::BareJsContext() {
    m_cx = ktl::js::newEngineContext(64u * 1024u * 1024u);
    if (!m_cx) return;
    JS::RealmOptions options;
    m_global = new JS::PersistentRootedObject(
        m_cx, JS_NewGlobalObject(m_cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!*m_global) return;
    m_realm = new JSAutoRealm(m_cx, *m_global);
}

// Runs opposite to construction: the realm is left and the root dropped while their context still
// exists. Deleting a null pointer does nothing, so a partly built object passes through as well.
BareJsContext::~BareJsContext() {
    delete m_realm;
    delete m_global;
    if (m_cx) ktl::js::destroyEngineContext(m_cx);
}

bool BareJsContext::eval(const std::string& source, JS::MutableHandleValue result, std::string* error) {
    JS::CompileOptions opts(m_cx);
    opts.setFileAndLine("test.js", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    // Borrowed means the engine takes no ownership of the characters, so source has to stay alive
    // and unchanged through the evaluation.
    if (!text.init(m_cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return false;
    if (JS::Evaluate(m_cx, opts, text, result)) return true;
    if (error) {
        JS::RootedValue exn(m_cx);
        if (JS_GetPendingException(m_cx, &exn)) {
            // The conversion can itself throw, for instance in a thrown object's own toString. s
            // is then null, and utf8 makes that an empty string.
            JS::RootedString s(m_cx, JS::ToString(m_cx, exn));
            *error = utf8(m_cx, s);
        }
    }
    JS_ClearPendingException(m_cx);
    return false;
}

std::string BareJsContext::toSource(JS::HandleValue value) {
    if (value.isUndefined()) return "undefined";
    JS::RootedString s(m_cx, JS_ValueToSource(m_cx, value));
    if (!s) {
        JS_ClearPendingException(m_cx);
        return "<error>";
    }
    return utf8(m_cx, s);
}
