// The script-value readers on arbitrary bytes: AMF0 values (with the AMF3 switch) and bare AMF3
// values, by a non-throwing and a throwing reader, on one bare engine context.
#include <js/GlobalObject.h>
#include <js/Realm.h>
#include <jsapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "JSAmfSerializer.h"
#include "RZException.h"
#include "ZelEngine.h"

namespace {

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

struct Engine {
    JSContext* cx = nullptr;
    JS::PersistentRootedObject* global = nullptr;
    JSAutoRealm* realm = nullptr;
    Engine() {
        cx = ktl::js::newEngineContext(64u * 1024u * 1024u);
        if (!cx) std::abort();
        JS::RealmOptions options;
        global = new JS::PersistentRootedObject(
            cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
        if (!*global) std::abort();
        realm = new JSAutoRealm(cx, *global);
    }
};

Engine* g_engine = nullptr;

// The context goes at exit, so that what its heap cells own is freed before the leak check
// (the cells live in chunks the leak checker does not scan).
void destroyEngine() {
    Engine* e = g_engine;
    g_engine = nullptr;
    if (!e) return;
    delete e->realm;
    delete e->global;
    ktl::js::destroyEngineContext(e->cx);
    delete e;
}

Engine& engine() {
    if (!g_engine) {
        g_engine = new Engine;
        std::atexit(destroyEngine);
    }
    return *g_engine;
}

void readAll(RZJSSerializer& r, bool amf3) {
    JS::RootedValue v(r.context());
    while (r.remaining() > 0 && !r.isFailed()) {
        uint32_t before = r.position();
        int marker = amf3 ? r.readValueAMF3(&v) : r.readValue(&v);
        if (r.position() > r.end()) std::abort();
        if (marker == 9 || r.position() == before) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    JSContext* cx = engine().cx;
    bool amf3 = data[0] & 1;
    const uint8_t* bytes = data + 1;
    uint32_t length = uint32_t(size - 1);
    {
        RZJSSerializer quiet(bytes, length, cx, nullptr, false);
        readAll(quiet, amf3);
    }
    try {
        RZJSSerializer loud(bytes, length, cx, nullptr, true);
        readAll(loud, amf3);
    } catch (const RZBreakConnection&) {
    }
    if (JS_IsExceptionPending(cx)) std::abort();
    // Everything the input made is garbage now: collect it, so that its carriers are finalized
    // within this input and the leak check sees only real leaks. The readers' member assigners
    // are kept for the context on purpose; they go too, so each input starts from none.
    forgetAmfObjectShapes(cx);
    JS_GC(cx);
    return 0;
}
