// A bare engine context on the calling thread for tests that work on script values without a
// virtual machine: a global with the standard classes, its realm entered for the fixture's life.
// One live context per thread; the engine itself is started once per process.
#pragma once

#include <js/RootingAPI.h>
#include <js/TypeDecls.h>

#include <optional>
#include <string>

class JSAutoRealm;

class BareJsContext {
public:
    BareJsContext();
    ~BareJsContext();
    BareJsContext(const BareJsContext&) = delete;
    BareJsContext& operator=(const BareJsContext&) = delete;

    JSContext* cx() const { return m_cx; }
    JS::HandleObject global() const { return *m_global; }
    explicit operator bool() const { return m_cx && m_global; }

    // Evaluates source; false (with the exception's text in error) when it throws.
    bool eval(const std::string& source, JS::MutableHandleValue result, std::string* error = nullptr);
    // The value as JSON-like text ("undefined" for undefined), for comparisons in tests.
    std::string toSource(JS::HandleValue value);

private:
    JSContext* m_cx = nullptr;
    JS::PersistentRootedObject* m_global = nullptr;
    JSAutoRealm* m_realm = nullptr;
};
