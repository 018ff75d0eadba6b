// One outgoing HTTP request of a LoadVars or XML object: what is sent (URL, method, headers,
// body) and what came back (status line and code, headers, body). A counted interface object, so
// that the core's completion context can keep it past the native call that made it.
//
// Fields are read and written on the application's script thread only; the core's threads and
// the result path only add and drop references.
//
// Header only: the requests are made by the bindings and completed by the event contexts.
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "RZHttpHeader.h"
#include "RZJSHook.h"
#include "RZObject.h"
#include "RZProcess.h"
#include "ZelEngine.h"
#include "zelbase.h"

namespace ktl::script {

struct HttpHeaderLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Header names matched without regard to letter case; the first spelling of a name is kept.
class HttpHeaderMap : public std::map<std::string, std::string, HttpHeaderLess> {
public:
    void set(const std::string& name, const std::string& value) {
        auto it = find(name);
        if (it != end())
            it->second = value;
        else
            emplace(name, value);
    }
    const std::string* get(const std::string& name) const {
        auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
    // The heap bytes of the entries (each entry's node and the two texts).
    size_t heldBytes() const {
        size_t bytes = 0;
        for (const auto& [name, value] : *this) bytes += kEntryBytes + name.size() + value.size();
        return bytes;
    }

private:
    static constexpr size_t kEntryBytes = sizeof(value_type) + 4 * sizeof(void*);
};

// The status code of a status line: the decimal value of up to 3 bytes after the first blank;
// -1 when there is no blank.
inline int32_t statusCodeOf(const std::string& line) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return -1;
    return std::atoi(line.substr(blank + 1, 3).c_str());
}

class HttpRequestBase : public virtual IBase {
public:
    enum Method : uint8_t { kNone = 0, kGet = 1, kPost = 2 };

    uint8_t getMethod() const { return m_method; }
    int32_t getId() const { return m_id; }
    const std::string& getUrl() const { return m_url; }
    const std::string& getStatusLine() const { return m_statusLine; }
    int32_t getStatusCode() const { return m_statusCode; }
    const RZBuffer& getResponseBody() const { return m_responseBody; }
    void setResponseBody(const RZBuffer& body) { m_responseBody = body; }
    void setStatusCode(int32_t code) { m_statusCode = code; }
    const HttpHeaderMap& getRequestHeaders() const { return m_requestHeaders; }
    const HttpHeaderMap& getResponseHeaders() const { return m_responseHeaders; }
    // A header the wire cannot carry as given (a contentType with CR LF in it) is not set.
    void setRequestHeader(const std::string& name, const std::string& value) {
        if (isSendableHttpHeader(name, value)) m_requestHeaders.set(name, value);
    }

    void setStatusLine(const std::string& line) {
        m_statusLine = line;
        if (line.find(' ') == std::string::npos) {
            rzAssertFailed("httprequestbase", 85);
            return;
        }
        m_statusCode = statusCodeOf(line);
    }

    // The body bytes (a copy of the body text).
    virtual void getRequestBody(RZBuffer& out, uint32_t& length) = 0;
    // Hands the finished request to its owner (at most once); the success flag.
    virtual bool onComplete(bool success, const char* error) = 0;
    virtual void setResponseHeader(const std::string& name, const std::string& value) {
        m_responseHeaders.set(name, value);
    }
    // Lets the source, target and file target go (script thread); the owners call it when done,
    // the application's teardown for requests still open.
    virtual void releaseHooks() = 0;
    virtual bool isLocal() const = 0;
    // Reports the bytes the request holds now to the memory account of its owner's script
    // object (script thread, while the request keeps its hooks). Nothing for one without.
    virtual void accountMemory() {}

    // The heap bytes of what the request sends and what came back.
    size_t heldBytes() const {
        return m_url.size() + m_statusLine.size() + m_responseBody.getCapacity() + m_responseHeaders.heldBytes() +
               m_requestHeaders.heldBytes();
    }

protected:
    HttpRequestBase() = default;
    virtual ~HttpRequestBase() = default;

    uint8_t m_method = kNone;
    int32_t m_id = 0;
    RZBuffer m_responseBody;
    std::string m_url;
    std::string m_statusLine;
    int32_t m_statusCode = -1;
    HttpHeaderMap m_responseHeaders;
    HttpHeaderMap m_requestHeaders;
};

ZEL_INTERFACE_NAME(HttpRequestBase, "HttpRequestBase");

// The two request classes: source and target are hooks of the owner's kind (Hook: an RZJSHook
// and RZObject with onRequestDone(HttpRequestBase*)); the file target is a File hook. While the
// request lives the machine keeps all three (their script objects stay rooted).
template <class Hook>
class HttpHookRequest : public ImplBase<HttpRequestBase> {
public:
    using HookPtr = RZPtr<Hook, RZObject>;

    HttpHookRequest(Hook* source, Hook* target, RZJSHook* file, uint8_t method, int32_t id, const std::string& url,
                    const std::string& bodyText, const HttpHeaderMap& headers)
        : m_source(source), m_target(target), m_file(file), m_bodyText(bodyText) {
        m_url = url;
        m_method = method;
        m_id = id;
        m_vm = source ? source->getVM() : nullptr;
        if (m_vm) {
            if (target) m_vm->addHook(target);
            if (file) m_vm->addHook(file);
            if (source && source != target) m_vm->addHook(source);
        }
        for (const auto& [name, value] : headers) m_requestHeaders.set(name, value);
    }

    ~HttpHookRequest() override {
        if (m_target) rzAssertFailed(Hook::kRequestSource, Hook::kRequestLine);
        if (m_file) rzAssertFailed(Hook::kRequestSource, Hook::kRequestLine + 1);
        if (m_source) rzAssertFailed(Hook::kRequestSource, Hook::kRequestLine + 2);
    }

    Hook* source() const { return m_source.get(); }
    Hook* target() const { return m_target.get(); }
    RZJSHook* fileTarget() const { return m_file; }
    const std::string& bodyText() const { return m_bodyText; }
    bool isLocal() const override { return m_local; }
    void setLocal(bool local) { m_local = local; }

    void getRequestBody(RZBuffer& out, uint32_t& length) override {
        length = static_cast<uint32_t>(m_bodyText.size());
        out = RZBuffer(length);
        if (length != 0) out.append(m_bodyText.data(), length);
    }

    bool onComplete(bool success, const char*) override {
        if (m_completed) return success;
        m_completed = true;
        // The answer is in: the owner's account carries it until the owner lets the request go.
        accountMemory();
        if (Hook* owner = m_source.get()) {
            IntrusivePtr<HttpRequestBase> hold(this);
            owner->onRequestDone(this);
        }
        return success;
    }

    void accountMemory() override { report(m_source ? sizeof(*this) + m_bodyText.size() + heldBytes() : 0); }

    void releaseHooks() override {
        // Taken off the owner's account while its object is still pinned by this request.
        report(0);
        if (m_vm) {
            if (m_target) m_vm->removeHook(m_target.get());
            if (m_file) m_vm->removeHook(m_file);
            if (m_source && m_source.get() != m_target.get()) m_vm->removeHook(m_source.get());
        }
        m_file = nullptr;
        // The owner may go with the last of these: take them out first.
        HookPtr target = m_target, source = m_source;
        m_target = nullptr;
        m_source = nullptr;
    }

private:
    // The owner's object lives while the request pins it.
    void report(size_t held) { ktl::js::reportHeldBytes(m_source ? m_source->getJSObject() : nullptr, m_reported, held); }

    HookPtr m_source;
    HookPtr m_target;
    RZJSHook* m_file;
    std::string m_bodyText;
    IJScriptVM* m_vm = nullptr;
    bool m_local = false;
    bool m_completed = false;
    size_t m_reported = 0;
};

}  // namespace ktl::script
