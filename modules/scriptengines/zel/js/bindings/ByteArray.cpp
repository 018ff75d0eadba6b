// The ByteArray class. An object is an ordinary object of class "ByteArray" whose prototype
// carries the accessors and methods; integer indexes reach the bytes through a proxy above that
// prototype (method calls on a proxy instance measured two to three times slower, indexes through
// the proxy above two to four times slower: methods are the common use). Refusals are script errors with the class's fixed texts; a refused call changes
// nothing unless its rule says otherwise.
#include "bindings/ByteArray.h"

#include <js/Class.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Proxy.h>
#include <js/String.h>
#include <js/Wrapper.h>
#include <jsapi.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IJScriptVM.h"
#include "JSAmfCarriers.h"
#include "JSAmfSerializer.h"
#include "RZException.h"
#include "RZString.h"
#include "ScriptClasses.h"
#include "ScriptGlobal.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "contexts/ZelROCtxt.h"

using ktl::js::RZByteArray;

namespace {

// The bytes every attached array of this thread's application holds (one context per thread).
thread_local uint64_t t_arrayBytes = 0;

// The last-resort identity of a refusal is its text: fail() raises a plain script error whose
// message is one of these strings, so "EOFError" or "RangeError" is what the message says, not the
// type of the error object. Scripts that compare messages depend on the exact wording.
const char kInvalidArgument[] = "Invalid argument";
const char kInvalidArguments[] = "Invalid arguments";
const char kInsufficientArguments[] = "Insufficient arguments";
const char kEOFError[] = "EOFError";
const char kRangeError[] = "RangeError";
const char kIOError[] = "IOError";
const char kBounds[] = "Array bounds exception";
const char kNoHook[] = "Internal error : ByteArray private data is null";
const char kUnsupportedCharset[] = "Unsupported character set; only utf-8 is supported.";

// Returns false so that a native can refuse with "return fail(...)", false being the engine's sign
// that an exception is pending. The message goes through "%s" so that a percent sign in it would
// not be read as a format.
bool fail(JSContext* cx, const char* message) {
    JS_ReportErrorASCII(cx, "%s", message);
    return false;
}

// --- Integer property keys ---

// True when the key is an integer: an int key, or a string key in the canonical decimal form of
// an integer (negative ones and those beyond the int range are string keys in the engine).
bool integerKey(JS::HandleId id, int64_t& index) {
    // index is written only when the result is true; callers must not read it after a false. Small
    // non-negative indexes come this way, as int keys, and skip the string parsing below.
    if (id.isInt()) {
        index = id.toInt();
        return true;
    }
    if (!id.isString()) return false;
    JSLinearString* s = id.toLinearString();
    size_t n = JS::GetLinearStringLength(s);
    // The count includes a minus sign. A longer run of digits is treated as an ordinary property
    // name and goes on to Object.prototype instead of raising the bounds error.
    if (n == 0 || n > 19) return false;
    size_t i = 0;
    bool negative = JS::GetLinearStringCharAt(s, 0) == u'-';
    if (negative) ++i;
    if (i == n) return false;
    // No leading zeros (and no "-0"): only the canonical form names an index.
    if (JS::GetLinearStringCharAt(s, i) == u'0' && (n - i > 1 || negative)) return false;
    // Past any 32-bit length the value stops growing: the key is still an integer (out of
    // bounds), and the sum never overflows.
    constexpr int64_t kBeyondAnyIndex = int64_t(RZByteArray::kMaxLength) + 1;
    // "12" gives 1 and then 12; "-3" gives -3, which the callers refuse as out of bounds; "1.5"
    // and "1e3" stop at the first character that is no digit and are ordinary names. The loop
    // still checks every character after the value has stopped growing, so a long digit run with a
    // letter at its end is not an integer.
    int64_t value = 0;
    for (; i < n; ++i) {
        char16_t c = JS::GetLinearStringCharAt(s, i);
        if (c < u'0' || c > u'9') return false;
        if (value < kBeyondAnyIndex) value = value * 10 + (c - u'0');
    }
    index = negative ? -value : value;
    return true;
}

// Null for any object that is not of the instance class, the prototype included, and for an
// instance that has no hook attached. Every use has to allow for null.
RZByteArray* hookOf(JSObject* obj) { return ktl::js::getByteArray(obj); }

// The array's bytes through integer keys. ByteArray objects are ordinary objects, so method
// and accessor lookups stay on the engine's fast paths; a key they and their prototype lack
// reaches this proxy above the prototype, which serves integer keys from the receiver's bytes
// and passes every other key on to Object.prototype.
RZByteArray* receiverHook(JS::HandleValue receiver) {
    // The receiver is the object the script indexed, while the proxy itself is shared by all
    // arrays of the global and has no bytes. That is why the hook comes from the receiver.
    return receiver.isObject() ? hookOf(&receiver.toObject()) : nullptr;
}

// Only get and set know about bytes. Other operations, such as the "in" operator, use the base
// class, which forwards them to the target, so "0 in array" asks Object.prototype and not the
// array.
class IndexHandler : public ::js::ForwardingProxyHandler {
public:
    // Only the address counts: the engine tells proxy families apart by this pointer, so the value
    // is of no importance but the object must stay unique.
    static const char family;
    constexpr IndexHandler() : ::js::ForwardingProxyHandler(&family) {}

    // Reached only after the array and its prototype have both lacked the key. Reading index 3 of
    // a three-byte array raises the bounds error, where an ordinary script array would give
    // undefined.
    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override {
        int64_t index;
        if (!integerKey(id, index)) return ::js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
        RZByteArray* hook = receiverHook(receiver);
        // The prototype, or an object derived from an array: no bytes of its own.
        if (!hook) {
            vp.setUndefined();
            return true;
        }
        if (index < 0 || index >= int64_t(hook->length())) return fail(cx, kBounds);
        // The byte is unsigned, so scripts see 0 to 255; readByte is the signed view of the same
        // data.
        vp.setInt32(hook->data()[index]);
        return true;
    }

    // Unlike a read, a write through an object without a hook is refused with the bounds error.
    // Writing never extends the array: the index has to lie below the current length.
    bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v, JS::HandleValue receiver,
             JS::ObjectOpResult& result) const override {
        int64_t index;
        if (!integerKey(id, index)) return ::js::ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
        return ktl::js::guardNative(cx, [&] {
            // The engine's ToInt32, low 8 bits; the bounds are checked after the conversion,
            // which may run script that changes the length.
            int32_t i32 = 0;
            if (!JS::ToInt32(cx, v, &i32)) return false;
            // The hook is looked up after the conversion for the same reason as the bounds:
            // nothing fetched earlier can be relied on once script has run.
            RZByteArray* hook = receiverHook(receiver);
            if (!hook || index < 0 || index >= int64_t(hook->length())) return fail(cx, kBounds);
            // Storing -1 leaves 255 and storing 256 leaves 0. No property is defined on the
            // receiver, so the next access to the same index misses again and comes back to the
            // proxy; an own property would hide the byte.
            hook->data()[index] = uint8_t(i32);
            return result.succeed();
        });
    }
};

const char IndexHandler::family = 0;
// The handler has no state, so one constant object serves the proxies of all threads and globals.
const IndexHandler kIndexHandler;

// The hook can be missing while the collector runs, since newByteArrayObject creates the object
// first and attaches the hook afterwards.
void traceByteArray(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (RZByteArray* hook = hookOf(obj)) hook->traceObject(trc);
    });
}

// The engine's last call for the object. The hook outlives it for a while: detachFinalized cuts
// the link and frees the bytes, and the deletion itself is deferred.
void finalizeByteArray(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (RZByteArray* hook = hookOf(obj)) hook->detachFinalized(obj);
    });
}

// The entries are positional: finalize is the seventh and trace the tenth. Moving one would hand
// the function to a different engine hook.
const JSClassOps kByteArrayOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  finalizeByteArray, nullptr, nullptr, traceByteArray};

const JSClass kIndexClassDef = PROXY_CLASS_DEF("ByteArrayIndexes", JSCLASS_HAS_RESERVED_SLOTS(1));
const JSClass& kIndexClass = kIndexClassDef;

// The prototype's class: named "ByteArray" too, so class-name checks agree; it never has a hook.
const JSClass kByteArrayProtoClass = {"ByteArray", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// --- Byte order ---

void storeOrdered(uint8_t* out, uint64_t value, int n, bool little) {
    // Value 0x0102 with n = 2 is stored as 01 02 in big-endian order (shifts 8, 0) and as 02 01 in
    // little-endian order (shifts 0, 8). Bits above the low n bytes are dropped. Working by shifts
    // makes the result independent of the machine's own byte order.
    for (int i = 0; i < n; ++i) {
        int shift = little ? 8 * i : 8 * (n - 1 - i);
        out[i] = uint8_t(value >> shift);
    }
}

// The inverse of storeOrdered. The bytes above n stay zero, so a signed value has to be
// sign-extended by the caller, as readInteger does.
uint64_t loadOrdered(const uint8_t* in, int n, bool little) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        int shift = little ? 8 * i : 8 * (n - 1 - i);
        value |= uint64_t(in[i]) << shift;
    }
    return value;
}

// --- Natives ---

RZByteArray* thisHook(const JS::CallArgs& args) {
    return args.thisv().isObject() ? hookOf(&args.thisv().toObject()) : nullptr;
}

// The hook of a ByteArray argument, with the class's refusals.
RZByteArray* argumentHook(JSContext* cx, JS::HandleValue v) {
    // The name check alone is not enough, because the prototype's class bears the same name and
    // has no hook. Such an object gets the private-data error, anything else the argument error. A
    // null result means the error is already raised.
    if (!ktl::js::isInstanceOfClassName(cx, v, "ByteArray")) {
        fail(cx, kInvalidArgument);
        return nullptr;
    }
    RZByteArray* hook = hookOf(&v.toObject());
    if (!hook) fail(cx, kNoHook);
    return hook;
}

// The bytes from the position to the length (none when the position is beyond it).
uint32_t available(const RZByteArray* hook) {
    // Setting a smaller length leaves the position where it was, so the position can lie beyond
    // the length; a bare subtraction would then wrap to a huge unsigned count.
    return hook->position() < hook->length() ? hook->length() - hook->position() : 0;
}

// n bytes at the position into p, or the EOF rule: what there is is consumed and "EOFError"
// raised. (p may be null for n = 0 on an empty array.)
bool takeBytes(JSContext* cx, RZByteArray* hook, uint32_t n, const uint8_t*& p) {
    // With 3 bytes left, a 4-byte read moves the position to the end and fails, so a script that
    // catches the error finds the array used up. On success p points into the array's own buffer
    // and is good only until something grows, clears or replaces that buffer.
    if (available(hook) < n) {
        hook->setPosition(hook->length());
        return fail(cx, kEOFError);
    }
    p = hook->data() ? hook->data() + hook->position() : nullptr;
    hook->setPosition(hook->position() + n);
    return true;
}

// A growth to size refused: beyond 32 bits a RangeError, else the application's memory is
// exhausted and the job ends out of memory, as for the engine's own buffers.
bool growthRefused(JSContext* cx, uint64_t size) {
    // Returns false in both cases, which lets callers write "setLength(...) ||
    // growthRefused(...)". Call it only after a refused growth, since it raises an error
    // unconditionally.
    if (size > RZByteArray::kMaxLength) return fail(cx, kRangeError);
    JS_ReportOutOfMemory(cx);
    return false;
}

// The length becomes position + n (a write of nothing too); false with the growth refusal.
bool prepareWriteAt(JSContext* cx, RZByteArray* hook, uint32_t n) {
    // A write cuts off whatever followed it: with length 10 and position 2, writing one byte
    // leaves a length of 3. The sum is taken in 64 bits so that an end past 32 bits is seen and
    // refused rather than wrapping to a small length.
    const uint64_t end = uint64_t(hook->position()) + n;
    return hook->setLength(cx, end) || growthRefused(cx, end);
}

// bytes must not point into this array's buffer, because the growth may move or free it before the
// copy; baWriteBytes has its own copy for that reason. The position moves only once the bytes are
// stored, so a refused write leaves it alone.
bool writeBytesAt(JSContext* cx, RZByteArray* hook, const void* bytes, uint32_t n) {
    if (!prepareWriteAt(cx, hook, n)) return false;
    if (n) std::memmove(hook->data() + hook->position(), bytes, n);
    hook->setPosition(hook->position() + n);
    return true;
}

// UTF-8 to a script string of UCS-2 units; every byte that starts no valid sequence is U+FFFD.
JSString* newUtf8String(JSContext* cx, const uint8_t* bytes, uint32_t n) {
    std::u16string units;
    // n units are enough: UTF-8 does not use fewer bytes than UTF-16 uses units, and a replaced
    // byte yields one unit.
    units.reserve(n);
    const char* p = reinterpret_cast<const char*>(bytes);
    uint32_t i = 0;
    while (i < n) {
        if (bytes[i] < 0x80) {
            units.push_back(char16_t(bytes[i++]));
            continue;
        }
        // A code point above U+FFFF becomes a surrogate pair, hence room for two units. The
        // decoder is offered at most four bytes, the longest UTF-8 sequence, and fewer at the end
        // so that it does not look past the input.
        char16_t pair[2];
        int32_t count = 0;
        int32_t room = int32_t(std::min<uint32_t>(n - i, 4));
        int32_t used = RZString::decodeUtf8(p + i, room, pair, true, &count);
        if (used <= 0) {
            units.push_back(u'\uFFFD');
            // Only one byte is skipped after a refusal, so decoding picks up again at the very
            // next byte and a damaged sequence does not swallow the valid text behind it.
            ++i;
            continue;
        }
        units.append(pair, size_t(count));
        i += uint32_t(used);
    }
    return JS_NewUCStringCopyN(cx, units.data(), units.size());
}

// The bytes are consumed before the string is made. For n = 0 the pointer may be null, so the
// empty string is returned without decoding.
bool readText(JSContext* cx, JS::CallArgs& args, RZByteArray* hook, uint32_t n) {
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, n, p)) return false;
    JSString* s = n ? newUtf8String(cx, p, n) : JS_GetEmptyString(cx);
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

// A byte count argument: a number, truncated; negative (or NaN) is refused.
bool countArgument(JSContext* cx, JS::HandleValue v, uint32_t& count, const char* notNumber) {
    if (!v.isNumber()) return fail(cx, notNumber);
    // 2.9 counts as 2, and -0.5 truncates to zero and is accepted as 0.
    double d = std::trunc(v.toNumber());
    if (std::isnan(d) || d < 0) return fail(cx, kInvalidArgument);
    // Converting a double beyond the range of uint32_t is undefined in C++, so larger values,
    // infinity included, are clamped first. The clamped count then meets the ordinary EOF rule
    // when that many bytes are not there.
    count = d > double(RZByteArray::kMaxLength) ? uint32_t(RZByteArray::kMaxLength) : uint32_t(d);
    return true;
}

// Opens nearly every native below. It declares hook for the rest of the function, so it cannot be
// wrapped in a block, and presets the result to undefined, which the writing methods rely on.
// Without a hook the call succeeds with undefined: ByteArray.prototype.length reads as undefined
// and raises nothing.
#define BA_HOOK()                           \
    RZByteArray* hook = thisHook(args);     \
    args.rval().setUndefined();             \
    if (!hook) return true

// Properties.

bool getBytesAvailable(JSContext*, JS::CallArgs& args) {
    BA_HOOK();
    args.rval().setInt32(int32_t(hook->length() - hook->position()));
    return true;
}

// The setter of bytesAvailable. Having one that does nothing makes an assignment silent; an
// accessor without a setter would raise an error in strict code.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

bool getEndian(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    JSString* s = JS_NewStringCopyZ(cx, hook->littleEndian() ? "littleEndian" : "bigEndian");
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

bool setEndian(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    bool match = false;
    if (args.length() >= 1 && args[0].isString()) {
        // A false return here is an engine failure with its error already raised, not a mismatch;
        // the mismatch is in match. The comparison is exact, so "BigEndian" is refused.
        if (!JS_StringEqualsAscii(cx, args[0].toString(), "bigEndian", &match)) return false;
        if (match) {
            hook->setLittleEndian(false);
            return true;
        }
        if (!JS_StringEqualsAscii(cx, args[0].toString(), "littleEndian", &match)) return false;
        if (match) {
            hook->setLittleEndian(true);
            return true;
        }
    }
    // Reached for a missing argument, for one that is no string and for an unknown name. The order
    // set before stays in force.
    return fail(cx, "Invalid byte order");
}

bool getLength(JSContext*, JS::CallArgs& args) {
    BA_HOOK();
    // Lengths that do not fit an int32 are handed out as doubles, so they do not turn negative.
    args.rval().setNumber(hook->length());
    return true;
}

// A non-negative integer argument (int, or a double with an integral value within 32 bits).
bool uint32Argument(const JS::CallArgs& args, uint32_t& out) {
    if (args.length() < 1) return false;
    if (args[0].isInt32()) {
        if (args[0].toInt32() < 0) return false;
        out = uint32_t(args[0].toInt32());
        return true;
    }
    if (!args[0].isDouble()) return false;
    double d = args[0].toDouble();
    // The negated comparison also catches NaN, which is neither below nor above zero. 4.0 passes,
    // 4.5 does not. The upper limit has to be checked before the cast below.
    if (!(d >= 0) || d > double(RZByteArray::kMaxLength) || std::trunc(d) != d) return false;
    out = uint32_t(d);
    return true;
}

bool setLengthProp(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    uint32_t n;
    if (!uint32Argument(args, n)) return fail(cx, "Invalid length");
    // A shorter length only lowers the count: buffer and position stay as they are. A longer one
    // may fail in reserve, and then nothing has changed.
    return hook->setLength(cx, n) || growthRefused(cx, n);
}

bool getObjectEncoding(JSContext*, JS::CallArgs& args) {
    BA_HOOK();
    args.rval().setInt32(hook->objectEncoding());
    return true;
}

bool encodingArgument(const JS::CallArgs& args, int32_t& out) {
    if (args.length() < 1 || !args[0].isNumber()) return false;
    double d = args[0].toNumber();
    // NaN differs from both numbers and is refused here as well.
    if (d != 0 && d != 3) return false;
    out = int32_t(d);
    return true;
}

bool setObjectEncoding(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    int32_t e;
    if (!encodingArgument(args, e)) return fail(cx, "Invalid object encoding");
    hook->setObjectEncoding(e);
    return true;
}

bool getPosition(JSContext*, JS::CallArgs& args) {
    BA_HOOK();
    args.rval().setNumber(hook->position());
    return true;
}

bool setPositionProp(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    uint32_t n;
    // The position may equal the length, which is where appending starts, but a script cannot
    // assign one beyond it.
    if (!uint32Argument(args, n) || n > hook->length()) return fail(cx, "Invalid position");
    hook->setPosition(n);
    return true;
}

bool getDefaultEncoding(JSContext*, JS::CallArgs& args) {
    // This is a property of the constructor, so no hook is needed. The value is shared by all
    // threads, unlike t_arrayBytes; it stands alone and orders no other data, so relaxed access is
    // enough.
    args.rval().setInt32(RZByteArray::s_defaultObjectEncoding.load(std::memory_order_relaxed));
    return true;
}

bool setDefaultEncoding(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    int32_t e;
    if (!encodingArgument(args, e)) return fail(cx, "Invalid object encoding");
    // Affects arrays constructed from now on, in every thread; existing arrays keep the encoding
    // they copied at construction.
    RZByteArray::s_defaultObjectEncoding.store(e, std::memory_order_relaxed);
    return true;
}

// Methods.

bool noArguments(JSContext* cx, const JS::CallArgs& args) {
    if (args.length() != 0) return fail(cx, kInvalidArgument);
    return true;
}

bool baClear(JSContext*, JS::CallArgs& args) {
    BA_HOOK();
    hook->clear();
    return true;
}

bool baToString(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = hook->data();
    uint32_t n = hook->length();
    // A leading UTF-8 byte order mark is left out of the string, and an array of just those three
    // bytes gives the empty string. The length test comes first because the data pointer is null
    // when nothing was ever allocated. The whole array is converted, and the position is neither
    // used nor moved.
    if (n > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    JSString* s = n ? ktl::js::newByteString(cx, reinterpret_cast<const char*>(p), n) : JS_GetEmptyString(cx);
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

template <int N, bool Signed>
bool readInteger(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, N, p)) return false;
    uint64_t v = loadOrdered(p, N, hook->littleEndian());
    if (Signed) {
        // Moves the value's sign bit to bit 63 and shifts back, copying it down: for N = 1 the
        // byte 0xFE becomes -2. The widths in use are 1, 2 and 4, so the result fits an int32.
        int64_t s = int64_t(v << (64 - 8 * N)) >> (64 - 8 * N);
        args.rval().setInt32(int32_t(s));
    } else {
        // As a double the value can cover the full unsigned 32-bit range, such as 4294967295,
        // which setInt32 could not hold.
        args.rval().setNumber(double(v));
    }
    return true;
}

bool readBoolean(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, 1, p)) return false;
    args.rval().setBoolean(*p != 0);
    return true;
}

bool readFloat(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, 4, p)) return false;
    uint32_t bits = uint32_t(loadOrdered(p, 4, hook->littleEndian()));
    float f;
    // The bit pattern is copied, not converted; reading an integer through a float pointer would
    // break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    args.rval().set(ktl::js::scriptNumber(double(f)));
    return true;
}

bool readDouble(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, 8, p)) return false;
    uint64_t bits = loadOrdered(p, 8, hook->littleEndian());
    double d;
    std::memcpy(&d, &bits, 8);
    args.rval().set(ktl::js::scriptNumber(d));
    return true;
}

bool readUTF(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    const uint8_t* p = nullptr;
    if (!takeBytes(cx, hook, 2, p)) return false;
    // The two-byte prefix is consumed before the text is tried. If it says 5 and only 3 bytes
    // follow, the second takeBytes moves the position to the end and raises the error, so the
    // prefix is not given back.
    return readText(cx, args, hook, uint32_t(loadOrdered(p, 2, hook->littleEndian())));
}

bool readUTFBytes(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    // A script has to pass the byte count itself, since writeUTFBytes stores no length and no
    // terminator.
    if (args.length() != 1) return fail(cx, kInvalidArgument);
    uint32_t n;
    if (!countArgument(cx, args[0], n, kInvalidArgument)) return false;
    return readText(cx, args, hook, n);
}

// The charset argument: "utf-8" exactly; anything else is refused with the class's text.
bool utf8Charset(JSContext* cx, JSString* charset) {
    bool match = false;
    if (!JS_StringEqualsAscii(cx, charset, "utf-8", &match)) return false;
    if (!match) return fail(cx, kUnsupportedCharset);
    return true;
}

bool readMultiByte(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    // A wrong argument count has its own text here, and bad types use the plural one, unlike
    // readUTFBytes. All checks run before readText, so a refused charset consumes nothing.
    if (args.length() != 2) return fail(cx, kInsufficientArguments);
    if (!args[1].isString()) return fail(cx, kInvalidArguments);
    uint32_t n;
    if (!countArgument(cx, args[0], n, kInvalidArguments)) return false;
    if (!utf8Charset(cx, args[1].toString())) return false;
    return readText(cx, args, hook, n);
}

// The optional offset and count of readBytes/writeBytes: absent is 0, present must be an int.
bool optionalInt(JSContext* cx, const JS::CallArgs& args, unsigned i, int32_t& out) {
    out = 0;
    if (args.length() <= i) return true;
    // An argument given explicitly as undefined is present and therefore refused; only leaving it
    // out selects the default.
    if (!args[i].isInt32()) return fail(cx, kInvalidArgument);
    out = args[i].toInt32();
    return true;
}

// The arguments readBytes and writeBytes share: the other array, then the optional offset and
// count.
bool copyArguments(JSContext* cx, const JS::CallArgs& args, RZByteArray*& other, int32_t& offset, int32_t& count) {
    // A count of 0, given or by default, means "all there is" to both callers. The sign of the
    // offset is not checked here because they differ: baReadBytes refuses a negative one,
    // baWriteBytes takes it as the end of the source.
    if (args.length() < 1) return fail(cx, kInsufficientArguments);
    other = argumentHook(cx, args[0]);
    if (!other) return false;
    if (!optionalInt(cx, args, 1, offset) || !optionalInt(cx, args, 2, count)) return false;
    if (count < 0) return fail(cx, kInvalidArgument);
    return true;
}

bool baReadBytes(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    RZByteArray* target;
    int32_t offset, count;
    if (!copyArguments(cx, args, target, offset, count)) return false;
    if (offset < 0) return fail(cx, kInvalidArgument);
    uint32_t have = available(hook);
    // With length 10, position 2, offset 4 and no count, n is 8 and the target's length becomes
    // exactly 12, even if it was longer before.
    uint32_t n = count == 0 ? have : uint32_t(count);
    // Nothing is consumed on a shortage here, in contrast to takeBytes: the position stays and the
    // target is untouched.
    if (have < n) return fail(cx, kEOFError);
    if (!target->setLength(cx, uint64_t(offset) + n)) return growthRefused(cx, uint64_t(offset) + n);
    // After the growth: the target may be this array, whose buffer may just have moved.
    if (n) std::memmove(target->data() + offset, hook->data() + hook->position(), n);
    hook->setPosition(hook->position() + n);
    return true;
}

bool baWriteBytes(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    RZByteArray* source;
    int32_t offset, count;
    if (!copyArguments(cx, args, source, offset, count)) return false;
    // An offset outside the source means its end. Without a count that copies nothing, yet the
    // length still becomes the position; with a count above 0 it raises the EOF error.
    uint32_t from = offset < 0 || uint32_t(offset) > source->length() ? source->length() : uint32_t(offset);
    uint32_t have = source->length() - from;
    uint32_t n = count == 0 ? have : uint32_t(count);
    if (n > have) return fail(cx, kEOFError);
    // If the source is this array, this may make it shorter than the range to be copied. The range
    // stays readable because shrinking keeps the buffer: with length 10, position 0, offset 6 and
    // count 4, the length drops to 4 and bytes 6 to 9 are still there to copy.
    if (!prepareWriteAt(cx, hook, n)) return false;
    // The source is read after the growth, so a source that is this array is read from its new
    // buffer; the ranges may overlap.
    if (n) std::memmove(hook->data() + hook->position(), source->data() + from, n);
    hook->setPosition(hook->position() + n);
    return true;
}

bool readObject(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    uint32_t position = hook->position();
    uint32_t have = available(hook);
    // An empty remainder is refused before a reader is set up. A value that ends too early is
    // reported the same way by the handler below, and this function then leaves the position
    // alone, unlike the fixed-size reads.
    if (have == 0) return fail(cx, kEOFError);
    ktl::js::VMSerializerHost host(jsServer::vmOfGlobal(cx));
    JS::RootedValue value(cx);
    uint32_t consumed = 0;
    try {
        RZJSSerializer reader(hook->data() + position, have, cx, &host, true);
        if (hook->objectEncoding() == 3)
            reader.readValueAMF3(&value);
        else
            reader.readValue(&value);
        consumed = reader.position();
    } catch (const RZBreakConnection&) {
        return fail(cx, kEOFError);
    }
    // Script run by the reader (a class constructor) may have changed the array.
    hook = thisHook(args);
    // Moves by what the reader actually used, so several objects can be read one after another. If
    // the array has become too short for that end, the position is left as the script set it.
    if (hook && uint64_t(position) + consumed <= hook->length()) hook->setPosition(position + consumed);
    args.rval().set(value);
    return true;
}

bool writeObject(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1) return fail(cx, kInvalidArgument);
    ktl::js::VMSerializerHost host(jsServer::vmOfGlobal(cx));
    // The value is serialized completely into memory of its own before the array is touched, so an
    // encoding mismatch leaves the array as it was.
    std::vector<uint8_t> bytes;
    try {
        RZJSSerializer writer(cx, &host, hook->objectEncoding());
        if (hook->objectEncoding() == 3)
            writer.writeValueAMF3(args[0]);
        else
            writer.writeValue(args[0]);
        bytes.assign(writer.buffer(), writer.buffer() + writer.position());
    } catch (const RZEncodingMismatch&) {
        return fail(cx, kInvalidArgument);
    }
    // Serializing works on script values, so the hook is looked up again rather than kept across
    // it.
    hook = thisHook(args);
    if (!hook) return true;
    if (bytes.size() > RZByteArray::kMaxLength) return fail(cx, kRangeError);
    return writeBytesAt(cx, hook, bytes.data(), uint32_t(bytes.size()));
}

bool writeBoolean(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isBoolean()) return fail(cx, kInvalidArgument);
    uint8_t b = args[0].toBoolean() ? 1 : 0;
    return writeBytesAt(cx, hook, &b, 1);
}

// Names the engine conversion that writeInteger applies to its number before cutting it to N
// bytes.
enum class Conv { Int32, Uint16, Uint32 };

// writeShort(70000) converts to 4464 (70000 - 65536), which is 0x1170 and is stored big-endian as
// 11 70. writeByte converts to 32 bits and keeps the lowest byte, so both -1 and 255 are stored as
// FF.
template <int N, Conv C>
bool writeInteger(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isNumber()) return fail(cx, kInvalidArgument);
    uint64_t v = 0;
    if (C == Conv::Uint16) {
        uint16_t u = 0;
        if (!JS::ToUint16(cx, args[0], &u)) return fail(cx, "Number conversion failure");
        v = u;
    } else if (C == Conv::Uint32) {
        uint32_t u = 0;
        if (!JS::ToUint32(cx, args[0], &u)) return fail(cx, "Number conversion failure");
        v = u;
    } else {
        int32_t i = 0;
        if (!JS::ToInt32(cx, args[0], &i)) return fail(cx, "Number conversion failure");
        // Going through uint32_t keeps the sign from spreading into the upper half of v.
        v = uint32_t(i);
    }
    uint8_t out[4];
    storeOrdered(out, v, N, hook->littleEndian());
    return writeBytesAt(cx, hook, out, N);
}

bool writeFloat(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isNumber()) return fail(cx, kInvalidArgument);
    // Narrowing rounds to the nearest float precision, so readFloat may give back a slightly
    // different number than was written.
    float f = float(args[0].toNumber());
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    uint8_t out[4];
    storeOrdered(out, bits, 4, hook->littleEndian());
    return writeBytesAt(cx, hook, out, 4);
}

bool writeDouble(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isNumber()) return fail(cx, kInvalidArgument);
    double d = args[0].toNumber();
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    uint8_t out[8];
    storeOrdered(out, bits, 8, hook->littleEndian());
    return writeBytesAt(cx, hook, out, 8);
}

bool writeUTF(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isString()) return fail(cx, kInvalidArgument);
    JSString* str = args[0].toString();
    // A cheap refusal before the conversion: the UTF-8 form has at least as many bytes as the
    // string has units. A shorter string can still fail below, as 30000 characters of three bytes
    // each make 90000 bytes.
    if (JS_GetStringLength(str) >= 65536) return fail(cx, kRangeError);
    std::string text = ktl::js::jsStringToStdString(cx, str);
    // The prefix is 16 bits: a UTF-8 form longer than that cannot be described by it.
    if (text.size() > 65535) return fail(cx, kRangeError);
    // Prefix and text are joined and written in one call, so a refused growth cannot leave a
    // prefix without its text. The prefix follows the array's byte order.
    std::string framed(2, '\0');
    storeOrdered(reinterpret_cast<uint8_t*>(framed.data()), text.size(), 2, hook->littleEndian());
    framed += text;
    return writeBytesAt(cx, hook, framed.data(), uint32_t(framed.size()));
}

bool writeUTFBytes(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 1 || !args[0].isString()) return fail(cx, kInvalidArgument);
    std::string text = ktl::js::jsStringToStdString(cx, args[0].toString());
    // The size is checked before it is cast to 32 bits, where a larger one would be cut to a wrong
    // count.
    if (text.size() > RZByteArray::kMaxLength) return fail(cx, kRangeError);
    return writeBytesAt(cx, hook, text.data(), uint32_t(text.size()));
}

bool writeMultiByte(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (args.length() != 2) return fail(cx, kInsufficientArguments);
    if (!args[0].isString() || !args[1].isString()) return fail(cx, kInvalidArgument);
    // The charset comes second here too, but the first argument is the text, where readMultiByte
    // takes a byte count.
    if (!utf8Charset(cx, args[1].toString())) return false;
    std::string text = ktl::js::jsStringToStdString(cx, args[0].toString());
    if (text.size() > RZByteArray::kMaxLength) return fail(cx, kRangeError);
    return writeBytesAt(cx, hook, text.data(), uint32_t(text.size()));
}

bool baCompress(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (!noArguments(cx, args)) return false;
    uLongf size = compressBound(hook->length());
    // The worst-case output size is what must fit, even though the result is usually smaller. The
    // old buffer is not counted as free, because both exist until adopt.
    if (size > RZByteArray::kMaxLength || size > RZByteArray::headroom(cx)) return growthRefused(cx, size);
    auto* out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!out) return growthRefused(cx, size);
    // zlib gets a non-null source even for an empty array, whose length of 0 means nothing is read
    // from it. The whole array is compressed, whatever the position. On success size holds the
    // compressed length.
    if (compress(out, &size, hook->data() ? hook->data() : out, hook->length()) != Z_OK) {
        std::free(out);
        return fail(cx, kIOError);
    }
    // size no longer holds the allocated amount, so the bound is worked out again. The arguments
    // are evaluated before adopt changes the length, so this is still the uncompressed length and
    // the same result as above.
    hook->adopt(out, uint32_t(compressBound(hook->length())), uint32_t(size));
    hook->setPosition(uint32_t(size));
    return true;
}

// One streaming pass; the output may not outgrow the application's headroom (the array's own
// buffer counts as free, since it is replaced) or 32 bits. Data unchanged on any failure.
bool baUncompress(JSContext* cx, JS::CallArgs& args) {
    BA_HOOK();
    if (!noArguments(cx, args)) return false;
    const uint64_t bound = std::min<uint64_t>(RZByteArray::kMaxLength, RZByteArray::headroom(cx) + hook->capacity());
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return fail(cx, kIOError);
    // The first guess is twice the input but at least 256 bytes, cut to the bound. For 100 input
    // bytes that is 256, and the next step is 256 + 128 + 256 = 640.
    uint64_t capacity = std::min<uint64_t>(bound, std::max<uint64_t>(uint64_t(hook->length()) * 2, 256));
    auto* out = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    zs.next_in = const_cast<Bytef*>(hook->data());
    zs.avail_in = hook->length();
    int rc = out ? Z_OK : Z_MEM_ERROR;
    uint64_t produced = 0;
    while (rc == Z_OK) {
        if (produced == capacity) {
            if (capacity >= bound) {
                // Output that would pass the bound ends as an IOError like damaged data, not as an
                // out-of-memory report.
                rc = Z_BUF_ERROR;
                break;
            }
            uint64_t grown = std::min<uint64_t>(bound, capacity + capacity / 2 + 256);
            auto* bigger = static_cast<uint8_t*>(std::realloc(out, grown));
            // A failed realloc leaves the old block alive, so out is kept and freed after the
            // loop.
            if (!bigger) {
                rc = Z_MEM_ERROR;
                break;
            }
            out = bigger;
            capacity = grown;
        }
        zs.next_out = out + produced;
        // zlib counts the output room in 32 bits, so a large remainder is offered in pieces;
        // produced keeps the 64-bit total over the rounds.
        zs.avail_out = uInt(std::min<uint64_t>(capacity - produced, 1u << 30));
        uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        // Input used up and no progress: the stream is cut short.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
        // Input is left, so the stall came from a lack of output room. Restoring Z_OK sends the
        // loop round again instead of ending it.
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&zs);
    // Only a complete stream is accepted. An empty array, a truncated stream and one that asks for
    // a preset dictionary all land here. Bytes behind the end of the stream are dropped with the
    // old buffer.
    if (rc != Z_STREAM_END) {
        std::free(out);
        return fail(cx, kIOError);
    }
    hook->adopt(out, uint32_t(capacity), uint32_t(produced));
    // The data can be read from the start at once, whereas baCompress leaves the position at the
    // end.
    hook->setPosition(0);
    return true;
}

bool constructByteArray(JSContext* cx, JS::CallArgs& args) {
    // Any arguments are ignored. The hook belongs to newByteArrayObject from the call on, which
    // deletes it when no object can be made, so it must not be deleted here.
    auto* hook = new RZByteArray();
    hook->setVM(jsServer::vmOfGlobal(cx));
    JSObject* obj = ktl::js::newByteArrayObject(cx, hook);
    if (!obj) return false;
    args.rval().setObject(*obj);
    return true;
}

bool constructNative(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guarded<constructByteArray>(cx, argc, vp);
}

#undef BA_HOOK

using ktl::js::guarded;
// The accessors show up in enumeration, and scripts can neither delete nor redefine them.
constexpr unsigned kProp = JSPROP_ENUMERATE | JSPROP_PERMANENT;

const JSPropertySpec kProperties[] = {
    JS_PSGS("bytesAvailable", guarded<getBytesAvailable>, guarded<ignoreWrite>, kProp),
    JS_PSGS("endian", guarded<getEndian>, guarded<setEndian>, kProp),
    JS_PSGS("length", guarded<getLength>, guarded<setLengthProp>, kProp),
    JS_PSGS("objectEncoding", guarded<getObjectEncoding>, guarded<setObjectEncoding>, kProp),
    JS_PSGS("position", guarded<getPosition>, guarded<setPositionProp>, kProp),
    JS_PS_END};

const JSPropertySpec kStaticProperties[] = {
    JS_PSGS("defaultObjectEncoding", guarded<getDefaultEncoding>, guarded<setDefaultEncoding>, kProp),
    JS_PS_END};

// The 0 after each name is only the function's script-visible length; the natives look at the
// actual arguments themselves. The extra parentheses around the readInteger and writeInteger
// entries keep the comma between template arguments from splitting the macro's argument.
const JSFunctionSpec kMethods[] = {
    JS_FN("clear", guarded<baClear>, 0, 0),
    JS_FN("compress", guarded<baCompress>, 0, 0),
    JS_FN("uncompress", guarded<baUncompress>, 0, 0),
    JS_FN("toString", guarded<baToString>, 0, 0),
    JS_FN("readBoolean", guarded<readBoolean>, 0, 0),
    JS_FN("readByte", (guarded<readInteger<1, true>>), 0, 0),
    JS_FN("readUnsignedByte", (guarded<readInteger<1, false>>), 0, 0),
    JS_FN("readShort", (guarded<readInteger<2, true>>), 0, 0),
    JS_FN("readUnsignedShort", (guarded<readInteger<2, false>>), 0, 0),
    JS_FN("readInt", (guarded<readInteger<4, true>>), 0, 0),
    JS_FN("readUnsignedInt", (guarded<readInteger<4, false>>), 0, 0),
    JS_FN("readFloat", guarded<readFloat>, 0, 0),
    JS_FN("readDouble", guarded<readDouble>, 0, 0),
    JS_FN("readUTF", guarded<readUTF>, 0, 0),
    JS_FN("readUTFBytes", guarded<readUTFBytes>, 0, 0),
    JS_FN("readMultiByte", guarded<readMultiByte>, 0, 0),
    JS_FN("readBytes", guarded<baReadBytes>, 0, 0),
    JS_FN("readObject", guarded<readObject>, 0, 0),
    JS_FN("writeBoolean", guarded<writeBoolean>, 0, 0),
    JS_FN("writeByte", (guarded<writeInteger<1, Conv::Int32>>), 0, 0),
    JS_FN("writeShort", (guarded<writeInteger<2, Conv::Uint16>>), 0, 0),
    JS_FN("writeInt", (guarded<writeInteger<4, Conv::Int32>>), 0, 0),
    JS_FN("writeUnsignedInt", (guarded<writeInteger<4, Conv::Uint32>>), 0, 0),
    JS_FN("writeFloat", guarded<writeFloat>, 0, 0),
    JS_FN("writeDouble", guarded<writeDouble>, 0, 0),
    JS_FN("writeUTF", guarded<writeUTF>, 0, 0),
    JS_FN("writeUTFBytes", guarded<writeUTFBytes>, 0, 0),
    JS_FN("writeMultiByte", guarded<writeMultiByte>, 0, 0),
    JS_FN("writeBytes", guarded<baWriteBytes>, 0, 0),
    JS_FN("writeObject", guarded<writeObject>, 0, 0),
    JS_FS_END};

}  // namespace

namespace ktl::js {

// Foreground finalization is required: the finalizer adjusts t_arrayBytes, which is thread-local,
// so on a helper thread it would change the wrong counter.
const JSClass kByteArrayClassDef = {"ByteArray", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                    &kByteArrayOps, nullptr, nullptr, nullptr};
const JSClass& kByteArrayClass = kByteArrayClassDef;

std::atomic<int32_t> RZByteArray::s_defaultObjectEncoding{3};

// The default is copied once, so a later change of defaultObjectEncoding does not reach this
// array.
RZByteArray::RZByteArray() : m_objectEncoding(s_defaultObjectEncoding.load(std::memory_order_relaxed)) {}

RZByteArray::~RZByteArray() {
    if (JSObject* obj = getJSObject()) {
        // Still attached (the context is going away with the hook): nothing is left to report to.
        setObjectPrivate(obj, nullptr);
    }
    // After detachFinalized this and the free do nothing, as m_attached is off and m_data is null;
    // otherwise exactly what was reported is taken back.
    account(-int64_t(m_reported));
    std::free(m_data);
}

void RZByteArray::account(int64_t delta) {
    // Before attach nothing is counted; attach then reports the whole capacity at once. Afterwards
    // each change of capacity has to pass through here: growing from 16 to 40 adds 24 to the
    // thread's total, to m_reported and to the collector's figure, which must stay in step.
    if (!m_attached || delta == 0) return;
    t_arrayBytes = uint64_t(int64_t(t_arrayBytes) + delta);
    m_reported = uint64_t(int64_t(m_reported) + delta);
    JSObject* obj = getJSObject();
    if (!obj) return;
    if (delta > 0)
        JS::AddAssociatedMemory(obj, size_t(delta), JS::MemoryUse::Embedding1);
    else
        JS::RemoveAssociatedMemory(obj, size_t(-delta), JS::MemoryUse::Embedding1);
}

uint64_t RZByteArray::headroom(JSContext* cx) {
    // Without a context, as from writeRaw, there is no heap limit to compare with, and only the
    // length limit and malloc decide.
    if (!cx) return kMaxLength;
    uint64_t limit = JS_GetGCParameter(cx, JSGC_MAX_BYTES);
    // The buffers come from malloc and are not part of the collector's own byte count, so they are
    // added to it. The comparison below avoids an unsigned wrap when the limit is already passed.
    uint64_t used = uint64_t(JS_GetGCParameter(cx, JSGC_BYTES)) + t_arrayBytes;
    return used >= limit ? 0 : limit - used;
}

bool RZByteArray::reserve(JSContext* cx, uint64_t size) {
    // Capacity does not shrink here, so pointers into the buffer stay good when the size already
    // fits. Size 0 on a new array succeeds without a buffer and leaves the data pointer null.
    if (size <= m_capacity) return true;
    if (size > kMaxLength) return false;
    uint64_t growth = size - m_capacity;
    if (cx && growth > headroom(cx)) {
        // Dead arrays may still hold the room: collect once before refusing.
        JS_GC(cx);
        // The collection can have helped by now, since finalizing a dead array lowers t_arrayBytes
        // at once.
        if (growth > headroom(cx)) return false;
    }
    // Geometric growth keeps a series of small writes linear; the exact size when the extra
    // room is not to be had.
    uint64_t wanted = std::max<uint64_t>(size, uint64_t(m_capacity) + m_capacity / 2 + 16);
    // From capacity 16, a request for 17 gives max(17, 16 + 8 + 16) = 40; the first byte of an
    // empty array gives 16. The cap keeps the result within the 32-bit capacity field.
    wanted = std::min<uint64_t>(wanted, kMaxLength);
    if (cx && wanted - m_capacity > headroom(cx)) wanted = size;
    auto* grown = static_cast<uint8_t*>(std::realloc(m_data, size_t(wanted)));
    if (!grown && wanted > size) {
        wanted = size;
        grown = static_cast<uint8_t*>(std::realloc(m_data, size_t(wanted)));
    }
    // The failed realloc has left m_data valid, and no field has changed yet, so a refusal leaves
    // the array intact.
    if (!grown) return false;
    // Bytes never written read as zero.
    std::memset(grown + m_capacity, 0, size_t(wanted - m_capacity));
    m_data = grown;
    uint32_t old = m_capacity;
    m_capacity = uint32_t(wanted);
    account(int64_t(m_capacity) - int64_t(old));
    return true;
}

// Sets the length exactly, up or down, and leaves the position alone. When shrinking, the bytes
// past the new end stay in the buffer, which copies within one array rely on.
bool RZByteArray::setLength(JSContext* cx, uint64_t length) {
    if (!reserve(cx, length)) return false;
    m_length = uint32_t(length);
    return true;
}

// Returns where to write but does not advance the position; that is up to the caller. Null means a
// refusal or, for n = 0, an array without a buffer, so a caller has to deal with zero beforehand
// as writeRaw does.
uint8_t* RZByteArray::prepareWrite(JSContext* cx, uint64_t n) {
    uint64_t end = uint64_t(m_position) + n;
    if (!setLength(cx, end)) return nullptr;
    return m_data ? m_data + m_position : nullptr;
}

void RZByteArray::writeRaw(const uint8_t* bytes, uint32_t n) {
    if (n == 0) return;
    uint8_t* out = prepareWrite(nullptr, n);
    // There is no context here to raise a script error on, so failure is a C++ exception. The
    // position has not moved at that point.
    if (!out) throw RZOutOfMemory();
    std::memcpy(out, bytes, n);
    m_position += n;
}

void RZByteArray::clear() {
    // Must come before the capacity is zeroed, or there would be nothing left to take back. Unlike
    // a length of 0, clear gives the memory up; byte order and object encoding stay.
    account(-int64_t(m_capacity));
    std::free(m_data);
    m_data = nullptr;
    m_capacity = m_length = m_position = 0;
}

void RZByteArray::adopt(uint8_t* buffer, uint32_t capacity, uint32_t length) {
    // The difference is taken before m_capacity is overwritten. The array now owns the buffer,
    // which must come from malloc because it is later passed to free or realloc, and must not be
    // the current m_data. The position is not touched, so both callers set it.
    int64_t delta = int64_t(capacity) - int64_t(m_capacity);
    std::free(m_data);
    m_data = buffer;
    m_capacity = capacity;
    m_length = length;
    account(delta);
}

void RZByteArray::attach(JSObject* obj) {
    setJSObject(obj);
    setObjectPrivate(obj, this);
    // Must be set before the call to account, which ignores everything while it is off. Bytes
    // gathered before the object existed are reported here.
    m_attached = true;
    account(int64_t(m_capacity));
}

void RZByteArray::detachFinalized(JSObject* obj) {
    setObjectPrivate(obj, nullptr);
    // Has to run while m_attached is still on; turning it off then keeps the destructor from
    // taking the same bytes back twice.
    account(-int64_t(m_reported));
    m_attached = false;
    std::free(m_data);
    m_data = nullptr;
    m_capacity = m_length = m_position = 0;
    forgetRoot();
    // Comes last, when the hook no longer refers to the object. The bytes are freed above, so the
    // memory is returned now and does not wait for the hook's deletion.
    deferHookDeletion(this);
}

// Takes over the hook whatever the outcome: on failure it is deleted, and the caller's pointer is
// dead. The result is a bare pointer, so the caller has to root it before anything that can
// collect.
JSObject* newByteArrayObject(JSContext* cx, RZByteArray* bytes) {
    JS::RootedObject obj(cx, newObjectOfClass(cx, &kByteArrayClass));
    if (!obj) {
        delete bytes;
        return nullptr;
    }
    bytes->attach(obj);
    return obj;
}

RZByteArray* getByteArray(JSObject* obj) {
    // Compares the class itself, not its name, because the prototype's class is also called
    // "ByteArray" and its objects must not be taken for arrays.
    if (!obj || JS::GetClass(obj) != &kByteArrayClass) return nullptr;
    return static_cast<RZByteArray*>(getObjectPrivate(obj));
}

JSObject* initByteArrayClass(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject objectProto(cx, JS::GetRealmObjectPrototype(cx));
    if (!objectProto) return nullptr;
    JS::RootedValue target(cx, JS::ObjectValue(*objectProto));
    ::js::ProxyOptions options;
    options.setClass(&kIndexClass);
    // Builds the lookup chain array, prototype, index proxy, Object.prototype. The proxy has
    // Object.prototype both as target and as its own prototype, so names it does not handle
    // resolve as on any object.
    JS::RootedObject indexes(cx, ::js::NewProxyObject(cx, &kIndexHandler, target, objectProto, options));
    if (!indexes) return nullptr;
    JS::RootedObject proto(cx, initClass(cx, global, indexes, &kByteArrayProtoClass, constructNative, 0,
                                         kProperties, kMethods, kStaticProperties, nullptr));
    // The prototype was created under kByteArrayProtoClass, so it has to be registered separately
    // for kByteArrayClass, the class newByteArrayObject uses for instances.
    if (proto) setClassPrototype(cx, &kByteArrayClass, proto);
    return proto;
}

}  // namespace ktl::js
