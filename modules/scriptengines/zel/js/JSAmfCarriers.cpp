/*
 * Ties native carriers to script objects through one reserved slot. wrap stores the pointer there,
 * carrierOf reads it back after a class check, the tracer reports the values it holds, and the
 * finalizer deletes it.
 */
#include "JSAmfCarriers.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/TracingAPI.h>
#include <jsapi.h>

#include <cstring>

#include "ZelEngine.h"

namespace ktl::js {

namespace {

enum { kPrivateSlot, kSlotCount };

template <typename T>
T* carrierOf(JSObject* obj, const JSClass* clasp) {
    if (!obj || JS::GetClass(obj) != clasp) return nullptr;
    // Gives null while the slot is unset, as on an object of the class that never received a
    // carrier.
    return JS::GetMaybePtrFromReservedSlot<T>(obj, kPrivateSlot);
}

template <typename T>
void finalizeCarrier(JS::GCContext*, JSObject* obj) {
    delete JS::GetMaybePtrFromReservedSlot<T>(obj, kPrivateSlot);
}

void traceDictionary(JSTracer* trc, JSObject* obj) {
    auto* d = JS::GetMaybePtrFromReservedSlot<DictionaryJS>(obj, kPrivateSlot);
    if (!d) return;
    // Edges are passed by address and the loop variable is a reference, because a moving
    // collection updates the stored pointer in place.
    for (auto& k : d->keys) JS::TraceEdge(trc, &k, "Dictionary.key");
    for (auto& v : d->values) JS::TraceEdge(trc, &v, "Dictionary.value");
}

const JSClassOps kDictionaryOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   finalizeCarrier<DictionaryJS>, nullptr, nullptr, traceDictionary};

// Foreground finalization keeps the carrier's deletion on the engine's main thread, which its
// JS::Heap members need.
constexpr uint32_t kFlags = JSCLASS_HAS_RESERVED_SLOTS(kSlotCount) | JSCLASS_FOREGROUND_FINALIZE;

template <typename T>
JSObject* wrap(JSContext* cx, const JSClass* clasp, T* carrier, bool noProto) {
    JS::RootedObject obj(cx);
    if (noProto) {
        obj = JS_NewObjectWithGivenProto(cx, clasp, nullptr);
    } else {
        obj = newObjectOfClass(cx, clasp);
    }
    if (!obj) {
        // wrap owns the carrier from the moment it is called, so a caller must not delete it after
        // a null result.
        delete carrier;
        return nullptr;
    }
    JS::SetReservedSlot(obj, kPrivateSlot, JS::PrivateValue(carrier));
    return obj;
}

}  // namespace

const JSClass kDictionaryClass = {"Dictionary", kFlags, &kDictionaryOps, nullptr, nullptr, nullptr};

JSObject* newDictionaryObject(DictionaryJS* dictionary, JSContext* cx) {
    // No prototype and no extensions: reads give undefined and stores are ignored (sloppy code).
    JS::RootedObject obj(cx, wrap(cx, &kDictionaryClass, dictionary, true));
    if (!obj) return nullptr;
    JS::ObjectOpResult result;
    // A failure here is not fatal: the pending exception is cleared and the object is returned all
    // the same.
    if (!JS_PreventExtensions(cx, obj, result)) JS_ClearPendingException(cx);
    return obj;
}


DictionaryJS* getDictionary(JSContext* cx, JS::HandleObject obj) {
    JS::RootedObject cur(cx, obj);
    // Bounded: prototype chains are short, and a proxy in the chain ends the walk.
    for (int i = 0; cur && i < 64; ++i) {
        // The object itself is tested first, then its prototypes, so an object that inherits from
        // a Dictionary also finds the carrier.
        if (DictionaryJS* d = carrierOf<DictionaryJS>(cur, &kDictionaryClass)) return d;
        if (!JS_GetPrototype(cx, cur, &cur)) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace ktl::js
