/*
 * Gives scripts a one-shot SHA-256 over a ByteArray. initSHA256Class() puts the digest function on
 * the constructor itself, so no instance is needed and no state is kept between calls. The native
 * checks its argument, hashes the bytes in place and returns the result as text; each failure
 * leaves an exception pending for the script.
 */
#include "bindings/SHA256.h"

#include <js/Class.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include "JSAmfCarriers.h"
#include "RZCrypto.h"
#include "RZString.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"

namespace {

bool computeDigest(JSContext* cx, JS::CallArgs& args) {
    if (args.length() != 1 || !ktl::js::isInstanceOfClassName(cx, args[0], "ByteArray")) {
        JS_ReportErrorASCII(cx, "Invalid argument");
        return false;
    }
    ktl::js::RZByteArray* bytes = ktl::js::getByteArray(&args[0].toObject());
    if (!bytes) {
        JS_ReportErrorASCII(cx, "Internal error : ByteArray private data is null");
        return false;
    }
    uint8_t digest[32];
    // An empty array may have no buffer. The digest function then gets a valid address with length
    // 0, which gives the digest of empty input instead of an error.
    static const uint8_t kEmpty = 0;
    if (!ktl::util::sha256Digest(bytes->data() ? bytes->data() : &kEmpty, bytes->length(), digest)) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    // Two digits a byte: 32 bytes become 64 characters.
    RZString hex = RZString::hexEncode(digest, int32_t(sizeof digest));
    JSString* s = JS_NewUCStringCopyN(cx, hex.c_str(), size_t(hex.length()));
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

// Only `new SHA256()` makes something (an empty object); a plain call is refused.
bool construct(JSContext* cx, JS::CallArgs& args) {
    if (!args.isConstructing()) {
        JS_ReportErrorASCII(cx, "SHA256 is a class: use new SHA256()");
        return false;
    }
    JSObject* obj = JS_NewObjectForConstructor(cx, &ktl::js::kSHA256Class, args);
    if (!obj) return false;
    args.rval().setObject(*obj);
    return true;
}

const JSFunctionSpec kStatics[] = {JS_FN("computeDigest", ktl::js::guarded<computeDigest>, 1, 0), JS_FS_END};

}  // namespace

namespace ktl::js {

// No reserved slots and no class operations, because instances carry no native data.
const JSClass kSHA256Class = {"SHA256", 0, nullptr, nullptr, nullptr, nullptr};

JSObject* initSHA256Class(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kSHA256Class, guarded<construct>, 0, nullptr, nullptr, nullptr, kStatics);
}

}  // namespace ktl::js
