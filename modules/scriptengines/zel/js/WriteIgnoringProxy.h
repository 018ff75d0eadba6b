// A proxy handler for library objects whose contents only the library changes: assignments,
// deletions and definitions by a script are taken and change nothing. Reads are the derived
// handler's.
#pragma once

#include <js/Proxy.h>
#include <js/Wrapper.h>

namespace ktl::js {

class WriteIgnoringProxyHandler : public ::js::ForwardingProxyHandler {
public:
    explicit constexpr WriteIgnoringProxyHandler(const void* family) : ::js::ForwardingProxyHandler(family) {}

    bool set(JSContext*, JS::HandleObject, JS::HandleId, JS::HandleValue, JS::HandleValue,
             JS::ObjectOpResult& result) const override {
        return result.succeed();
    }
    bool delete_(JSContext*, JS::HandleObject, JS::HandleId, JS::ObjectOpResult& result) const override {
        return result.succeed();
    }
    bool defineProperty(JSContext*, JS::HandleObject, JS::HandleId, JS::Handle<JS::PropertyDescriptor>,
                        JS::ObjectOpResult& result) const override {
        return result.succeed();
    }
};

}  // namespace ktl::js
