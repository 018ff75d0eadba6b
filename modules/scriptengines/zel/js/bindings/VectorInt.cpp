// A VectorInt object is a proxy on the write-ignoring handler over an empty object, so reads
// find nothing of its own and writes change nothing. The carrier's elements are traced through
// the proxy and freed with it.
#include "bindings/VectorInt.h"

#include <js/Class.h>
#include <js/Proxy.h>
#include <js/TracingAPI.h>
#include <jsapi.h>

#include "RZJSHook.h"
#include "WriteIgnoringProxy.h"
#include "ZelFirewall.h"

using ktl::js::VectorIntJS;

namespace {

// The pointer is borrowed: the proxy owns its carrier until finalize runs.
VectorIntJS* carrierOf(JSObject* proxy) { return static_cast<VectorIntJS*>(ktl::js::getObjectPrivate(proxy)); }

class VectorIntHandler : public ktl::js::WriteIgnoringProxyHandler {
public:
    // Only the address of this byte counts: it is the family key that tells this handler from
    // other proxy handlers.
    static const char family;
    constexpr VectorIntHandler() : ktl::js::WriteIgnoringProxyHandler(&family) {}

    void trace(JSTracer* trc, JSObject* proxy) const override {
        ::js::ForwardingProxyHandler::trace(trc, proxy);
        ktl::js::guardCallback(nullptr, [&] {
            VectorIntJS* v = carrierOf(proxy);
            if (!v) return;
            // The engine does not look inside the carrier, so its pointers are traced here; a
            // moving collection would leave them stale otherwise.
            JS::TraceEdge(trc, &v->typeName, "VectorInt.typeName");
            for (auto& e : v->elements) JS::TraceEdge(trc, &e, "VectorInt.element");
        });
    }
    void finalize(JS::GCContext*, JSObject* proxy) const override {
        VectorIntJS* v = carrierOf(proxy);
        // Cleared before the delete, so the dying proxy does not point at a freed carrier.
        ktl::js::setObjectPrivate(proxy, nullptr);
        delete v;
    }
    // Keeps the delete of the carrier off the background thread, in line with
    // JSCLASS_FOREGROUND_FINALIZE below.
    bool finalizeInBackground(const JS::Value&) const override { return false; }
};

const char VectorIntHandler::family = 0;
const VectorIntHandler kVectorIntHandler;

}  // namespace

const JSClass kVectorIntClassDef =
    PROXY_CLASS_DEF("VectorInt", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE);

namespace ktl::js {

const JSClass& kVectorIntClass = kVectorIntClassDef;

// Takes over the vector on every path: a failure deletes it and returns null, success leaves it to
// the proxy's finalizer.
JSObject* newVectorIntObject(JSContext* cx, VectorIntJS* vector) {
    JS::RootedObject target(cx, JS_NewPlainObject(cx));
    if (!target) {
        delete vector;
        return nullptr;
    }
    JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
    ::js::ProxyOptions options;
    options.setClass(&kVectorIntClass);
    JSObject* obj = ::js::NewProxyObject(cx, &kVectorIntHandler, targetValue, nullptr, options);
    if (!obj) {
        delete vector;
        return nullptr;
    }
    setObjectPrivate(obj, vector);
    return obj;
}

// Compares the class by address before the cast; kVectorIntClass is a reference to the definition
// above, so both names give one address.
VectorIntJS* getVectorIntHook(JSObject* obj) {
    if (!obj || JS::GetClass(obj) != &kVectorIntClass) return nullptr;
    return carrierOf(obj);
}

}  // namespace ktl::js
