// The proxy handler of the library's named classes whose objects reach the script's __resolve
// for names they and their class lack (Client, NetConnection): everything is forwarded to the
// target, and an undefined read of a missing name goes to jsResolveProperty.
#pragma once

#include <js/Proxy.h>
#include <js/Wrapper.h>

#include "RZJSHook.h"
#include "ZelFirewall.h"

namespace ktl::js {

class ResolvingProxyHandler : public ::js::ForwardingProxyHandler {
public:
    constexpr explicit ResolvingProxyHandler(const void* family) : ::js::ForwardingProxyHandler(family) {}

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        return guardNative(cx, [&] {
            if (!::js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp)) return false;
            if (vp.isUndefined()) {
                bool found = false;
                if (!::js::ForwardingProxyHandler::has(cx, proxy, id, &found)) return false;
                if (!found) return jsResolveProperty(cx, proxy, id, vp);
            }
            return true;
        });
    }
    // The hook in the private slot traces its object field.
    void trace(JSTracer* trc, JSObject* proxy) const override {
        guardCallback(nullptr, [&] {
            auto* hook = static_cast<RZJSHook*>(getObjectPrivate(proxy));
            if (hook) hook->traceObject(trc);
        });
    }
};

}  // namespace ktl::js
