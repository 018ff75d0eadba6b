// The ByteArray readers on arbitrary bytes (a client's or a peer's): typed reads in both byte
// orders, UTF-8 text, objects in both encodings and uncompress, through the script methods, on
// one bare engine context. Refusals are script errors; nothing may crash or leak.
#include <js/GlobalObject.h>
#include <js/Realm.h>
#include <jsapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "JSAmfCarriers.h"
#include "ScriptClasses.h"
#include "ZelEngine.h"

namespace {

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

struct Engine {
    JSContext* cx = nullptr;
    JS::PersistentRootedObject* global = nullptr;
    JSAutoRealm* realm = nullptr;
};

Engine* g_engine = nullptr;

// The context goes at exit, so that the arrays' buffers are freed before the leak check.
void destroyEngine() {
    Engine* e = g_engine;
    g_engine = nullptr;
    if (!e) return;
    delete e->realm;
    delete e->global;
    ktl::js::destroyEngineContext(e->cx);
    ktl::js::deleteDeferredHooks();
    delete e;
}

JSContext* engine() {
    if (!g_engine) {
        g_engine = new Engine;
        // A small heap: uncompress stops at the application's limit.
        g_engine->cx = ktl::js::newEngineContext(16u * 1024u * 1024u);
        if (!g_engine->cx) std::abort();
        JS::RealmOptions options;
        g_engine->global = new JS::PersistentRootedObject(
            g_engine->cx, JS_NewGlobalObject(g_engine->cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
        if (!*g_engine->global) std::abort();
        g_engine->realm = new JSAutoRealm(g_engine->cx, *g_engine->global);
        if (!ktl::js::initByteArrayClass(g_engine->cx, *g_engine->global)) std::abort();
        std::atexit(destroyEngine);
    }
    return g_engine->cx;
}

const char* const kReads[] = {"readBoolean", "readByte",  "readUnsignedShort", "readInt",    "readUnsignedInt",
                              "readFloat",   "readDouble", "readUTF",          "readObject", "uncompress",
                              "toString",    "readUTFBytes"};

}  // namespace

// Script calls make the engine keep state (error reports, saved frames) referenced only from its
// garbage-collected chunks, which the leak checker does not scan: leaks allocated by the engine
// itself are not ours to find here. Our own buffers and hooks are freed per input and checked
// by the unit tests under the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    JSContext* cx = engine();
    {
        // data[0]: byte order and object encoding; data[1]: the first of the reads, then one per
        // step; the rest are the array's bytes.
        auto* hook = new ktl::js::RZByteArray();
        hook->writeRaw(data + 2, uint32_t(size - 2));
        hook->setPosition(0);
        hook->setLittleEndian(data[0] & 1);
        hook->setObjectEncoding(data[0] & 2 ? 0 : 3);
        JS::RootedObject obj(cx, ktl::js::newByteArrayObject(cx, hook));
        if (!obj) std::abort();
        JS::RootedValue rval(cx);
        JS::RootedValueArray<1> count(cx);
        count[0].setInt32(data[1]);
        size_t first = data[1] % (sizeof kReads / sizeof kReads[0]);
        for (size_t step = 0; step < 24; ++step) {
            const char* name = kReads[(first + step) % (sizeof kReads / sizeof kReads[0])];
            bool ok = name == kReads[11] ? JS_CallFunctionName(cx, obj, name, count, &rval)
                                         : JS_CallFunctionName(cx, obj, name, JS::HandleValueArray::empty(), &rval);
            if (!ok) {
                if (!JS_IsExceptionPending(cx)) {  // a refusal is a script error
                    std::fprintf(stderr, "%s failed without an error\n", name);
                    std::abort();
                }
                JS_ClearPendingException(cx);
            }
            ktl::js::RZByteArray* h = ktl::js::getByteArray(obj);
            if (!h || h->length() > h->capacity()) std::abort();
        }
    }
    JS_GC(cx);
    ktl::js::deleteDeferredHooks();
    return 0;
}
