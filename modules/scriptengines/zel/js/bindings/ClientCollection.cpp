// application.clients as a proxy class: it answers every name and index from the index map.
#include "bindings/ClientCollection.h"

#include <js/Object.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>
#include <js/PropertyDescriptor.h>
#include <jsapi.h>

#include <climits>
#include <cstdlib>

#include "bindings/Client.h"
#include "RZJSHook.h"
#include "typeconvertor.h"
#include "WriteIgnoringProxy.h"
#include "ZelFirewall.h"

namespace ktl::js {

void ClientIndexMap::add(RZClientJSHook* hook) {
    if (!hook) return;
    size_t next = m_hooks.size() + 1;
    if (next > static_cast<size_t>(INT32_MAX)) ktl::util::warnConversionOverflow(2);
    uint32_t index = static_cast<uint32_t>(next);
    hook->setIndex(static_cast<int32_t>(index));
    m_hooks[index] = hook;
}

void ClientIndexMap::remove(RZClientJSHook* hook) {
    if (!hook || m_hooks.empty()) return;
    uint32_t index = static_cast<uint32_t>(hook->getIndex());
    if (index == 0) return;
    auto leaving = m_hooks.find(index);
    // A hook whose index names another entry is not in this map.
    if (leaving == m_hooks.end() || leaving->second != hook) return;
    uint32_t last = static_cast<uint32_t>(m_hooks.size());
    if (index == last) {
        hook->setIndex(0);
        m_hooks.erase(last);
        return;
    }
    RZClientJSHook* moved = m_hooks[last];
    m_hooks.erase(last);
    hook->setIndex(0);
    m_hooks[index] = moved;
    moved->setIndex(static_cast<int32_t>(index));
}

RZClientJSHook* ClientIndexMap::lookup(uint32_t index) const {
    auto it = m_hooks.find(index);
    return it == m_hooks.end() ? nullptr : it->second;
}

uint32_t ClientIndexMap::size() const {
    if (m_hooks.size() > static_cast<size_t>(INT32_MAX)) ktl::util::warnConversionOverflow(2);
    return static_cast<uint32_t>(m_hooks.size());
}

}  // namespace ktl::js

namespace {

using ktl::js::ClientIndexMap;

ClientIndexMap* mapOf(JSObject* proxy) {
    return static_cast<ClientIndexMap*>(ktl::js::getObjectPrivate(proxy));
}

// The script position an id names: integers as they are, strings as by atoi; -1 for neither.
bool positionOf(JSContext* cx, JS::HandleId id, int64_t& position) {
    if (id.isInt()) {
        position = id.toInt();
        return true;
    }
    if (!id.isString()) return false;
    std::string text = ktl::js::jsStringToStdString(cx, id.toString());
    position = std::atoi(text.c_str());
    return true;
}

bool isLength(JSContext* cx, JS::HandleId id) {
    return id.isString() && JS_LinearStringEqualsLiteral(JS_ASSERT_STRING_IS_LINEAR(id.toString()), "length");
}

JS::Value clientAt(ClientIndexMap* map, int64_t position) {
    if (!map || position < 0 || position >= static_cast<int64_t>(UINT32_MAX)) return JS::UndefinedValue();
    RZClientJSHook* hook = map->lookup(static_cast<uint32_t>(position + 1));
    JSObject* obj = hook ? hook->getJSObject() : nullptr;
    return obj ? JS::ObjectValue(*obj) : JS::UndefinedValue();
}

class CollectionHandler : public ktl::js::WriteIgnoringProxyHandler {
public:
    static const char family;
    constexpr CollectionHandler() : ktl::js::WriteIgnoringProxyHandler(&family) {}

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        return ktl::js::guardNative(cx, [&] {
            vp.setUndefined();
            ClientIndexMap* map = mapOf(proxy);
            if (!map) return true;
            if (isLength(cx, id)) {
                vp.setNumber(map->size());
                return true;
            }
            int64_t position = 0;
            if (positionOf(cx, id, position)) vp.set(clientAt(map, position));
            return true;
        });
    }
    bool getOwnPropertyDescriptor(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                                  JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
        desc.set(mozilla::Nothing());
        ClientIndexMap* map = mapOf(proxy);
        if (!map) return true;
        if (isLength(cx, id)) {
            // Read-only, permanent and not enumerated.
            desc.set(mozilla::Some(JS::PropertyDescriptor::Data(JS::NumberValue(map->size()),
                                                                JS::PropertyAttributes())));
            return true;
        }
        if (!id.isInt()) return true;
        JS::Value client = clientAt(map, id.toInt());
        if (client.isUndefined()) return true;
        desc.set(mozilla::Some(JS::PropertyDescriptor::Data(client, {JS::PropertyAttribute::Enumerable})));
        return true;
    }
    bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override {
        ClientIndexMap* map = mapOf(proxy);
        uint32_t n = map ? map->size() : 0;
        for (uint32_t i = 0; i < n && i <= static_cast<uint32_t>(INT32_MAX); ++i)
            if (!props.append(JS::PropertyKey::Int(static_cast<int32_t>(i)))) return false;
        JS::RootedString name(cx, JS_AtomizeAndPinString(cx, "length"));
        JS::RootedId length(cx);
        if (!name || !JS_StringToId(cx, name, &length)) return false;
        return props.append(length);
    }
    bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
        return BaseProxyHandler::has(cx, proxy, id, bp);
    }
    bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
        return BaseProxyHandler::hasOwn(cx, proxy, id, bp);
    }
    bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                      JS::MutableHandleIdVector props) const override {
        return BaseProxyHandler::getOwnEnumerablePropertyKeys(cx, proxy, props);
    }
    bool enumerate(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override {
        return BaseProxyHandler::enumerate(cx, proxy, props);
    }
    // The map is freed on the script thread.
    bool finalizeInBackground(const JS::Value&) const override { return false; }
    void finalize(JS::GCContext*, JSObject* proxy) const override {
        // Freeing the map touches no engine state; the hooks in it are not touched.
        ClientIndexMap* map = mapOf(proxy);
        if (!map) return;
        ktl::js::setObjectPrivate(proxy, nullptr);
        map->clear();
        delete map;
    }
};

const char CollectionHandler::family = 0;
const CollectionHandler kHandler;

}  // namespace

// Outside the library's namespace: the macro names the engine's js namespace unqualified.
const JSClass kClientCollectionClassDef =
    PROXY_CLASS_DEF("ClientCollection", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE);

namespace ktl::js {

const JSClass& kClientCollectionClass = kClientCollectionClassDef;

JSObject* newClientCollection(JSContext* cx, ClientIndexMap* map) {
    if (!cx) return nullptr;
    JS::RootedObject target(cx, JS_NewPlainObject(cx));
    if (!target) return nullptr;
    JS::RootedValue targetValue(cx, JS::ObjectValue(*target));
    ::js::ProxyOptions options;
    options.setClass(&kClientCollectionClass);
    options.setLazyProto(true);
    JS::RootedObject proxy(cx, ::js::NewProxyObject(cx, &kHandler, targetValue, nullptr, options));
    if (!proxy) return nullptr;
    setObjectPrivate(proxy, map);
    return proxy;
}

ClientIndexMap* takeClientIndexMap(JSObject* collection) {
    if (!collection || JS::GetClass(collection) != &kClientCollectionClass) return nullptr;
    ClientIndexMap* map = mapOf(collection);
    setObjectPrivate(collection, nullptr);
    return map;
}

ClientIndexMap* newRootedCollection(JSContext* cx, JS::PersistentRooted<JS::Value>& slot) {
    auto* map = new ClientIndexMap();
    JS::RootedObject collection(cx, newClientCollection(cx, map));
    if (!collection) {
        delete map;
        return nullptr;
    }
    if (!slot.initialized())
        slot.init(cx, JS::ObjectValue(*collection));
    else
        slot.set(JS::ObjectValue(*collection));
    return map;
}

void freeRootedCollection(JS::PersistentRooted<JS::Value>& slot) {
    if (!slot.initialized()) return;
    if (slot.get().isObject()) {
        ClientIndexMap* map = takeClientIndexMap(&slot.get().toObject());
        if (map) {
            map->clear();
            delete map;
        }
    }
    slot.reset();
}

}  // namespace ktl::js
