// The serializer's set-up, entry points and the AMF0 half: choosing a value's marker, and
// reading and writing each AMF0 type (each transfer function does both, as the serializer's
// direction says). The AMF3 half is in JSAmfSerializerAMF3.cpp, the shape caches in
// JSAmfObjectShapes.cpp.
#include "JSAmfSerializer.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/shadow/Object.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "JSAmfCarriers.h"
#include "JSAmfObjectShapes.h"
#include "JSAmfSerializerParts.h"
#include "bindings/XML.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "platform/RZUtf8.h"

using ktl::js::DictionaryJS;
using ktl::js::kMaxShapeChain;
using namespace zel_amf;
using ktl::js::RZByteArray;
using ktl::js::VectorIntJS;

namespace {

const char* const kSource = "js\\RZJSSerializer";

// Texts shorter than this whose units are all bytes travel as those bytes.
constexpr size_t kBytesAsTheyAre = 2048;
// Most a writer reserves ahead for the elements of one array.
constexpr uint64_t kReservedBytes = 1 << 20;

// No class is registered with it.
class DefaultHost : public RZJSSerializerHost {
public:
    bool hasRegisteredClasses() override { return false; }
} g_defaultHost;

bool isContinuation(uint32_t u) { return u >= 0x80 && u <= 0xBF; }

// One unit per step: a unit that is not part of a valid UTF-8 sequence of at most three bytes
// stands for itself.
template <typename Unit>
std::u16string decodeUtf8Units(const Unit* u, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t c = u[i];
        size_t left = n - i;
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(u[i + 1])) {
            out.push_back(char16_t(((c & 0x1F) << 6) | (u[i + 1] & 0x3F)));
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && left >= 3 && isContinuation(u[i + 1]) &&
                   isContinuation(u[i + 2]) && (c != 0xE0 || u[i + 1] >= 0xA0)) {
            out.push_back(char16_t(((c & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F)));
            i += 3;
        } else {
            out.push_back(char16_t(c));
            i += 1;
        }
    }
    return out;
}

void appendUtf8(std::string& out, const std::u16string& units) {
    out.reserve(out.size() + units.size());
    for (size_t i = 0; i < units.size(); ++i)
        rzplatform::appendUtf8(out, rzplatform::nextCodePoint(units.data(), units.size(), i));
}

template <typename Unit>
void appendUnitsBytes(std::string& out, const Unit* u, size_t n) {
    if (n < kBytesAsTheyAre) {
        bool bytes = true;
        for (size_t i = 0; i < n && bytes; ++i) bytes = u[i] <= 0xFF;
        if (bytes) {
            const size_t at = out.size();
            out.resize(at + n);
            for (size_t i = 0; i < n; ++i) out[at + i] = char(uint8_t(u[i]));
            return;
        }
    }
    appendUtf8(out, decodeUtf8Units(u, n));
}

// Names and short texts are a few bytes: moved in at most two overlapping words, where the
// compiler's inline copy of an unknown length starts slowly.
template <typename Word>
inline void copyTwoWords(uint8_t* to, const uint8_t* from, size_t n) {
    Word a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + n - sizeof b, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
}

inline void copyBytes(uint8_t* to, const void* from, size_t n) {
    const auto* f = static_cast<const uint8_t*>(from);
    if (n > 16) {
        std::memcpy(to, f, n);
    } else if (n >= 8) {
        copyTwoWords<uint64_t>(to, f, n);
    } else if (n >= 4) {
        copyTwoWords<uint32_t>(to, f, n);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = f[i];
    }
}

// The units of a text that travels as they are (linear, byte-sized units, short), read in
// place without a call into the engine; null for any other text.
const JS::Latin1Char* bytesAsTheyAre(JSString* s, size_t& length, const JS::AutoCheckCannotGC& nogc) {
    const JS::shadow::String* shadow = JS::shadow::AsShadowString(s);
    if (!shadow->isLinear() || !shadow->hasLatin1Chars() || shadow->length() >= kBytesAsTheyAre) return nullptr;
    length = shadow->length();
    return JS::GetLatin1LinearStringChars(nogc, JS_ASSERT_STRING_IS_LINEAR(s));
}

// jsStringBytes appended to out; false when the text cannot be read (nothing appended).
bool appendStringBytes(JSContext* cx, JS::HandleString s, std::string& out) {
    {
        JS::AutoCheckCannotGC nogc;
        size_t length = 0;
        if (const JS::Latin1Char* units = bytesAsTheyAre(s, length, nogc)) {
            out.append(reinterpret_cast<const char*>(units), length);
            return true;
        }
    }
    if (!JS_EnsureLinearString(cx, s)) {
        JS_ClearPendingException(cx);
        return false;
    }
    JS::AutoCheckCannotGC nogc;
    size_t length = 0;
    if (JS::StringHasLatin1Chars(s)) {
        const JS::Latin1Char* units = JS_GetLatin1StringCharsAndLength(cx, nogc, s, &length);
        // Every unit is a byte: a short text is its units as they are.
        if (length < kBytesAsTheyAre)
            out.append(reinterpret_cast<const char*>(units), length);
        else
            appendUnitsBytes(out, units, length);
    } else {
        const char16_t* units = JS_GetTwoByteStringCharsAndLength(cx, nogc, s, &length);
        appendUnitsBytes(out, units, length);
    }
    return true;
}

void appendDecimal(std::string& out, int32_t v) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, size_t(end - digits));
}

// ktl::js::scriptNumber (its NaN canonicalised) without branches, for numbers read in runs:
// arrays of numbers from peers mix integers and fractions, and a branch on it mispredicts.
[[gnu::always_inline]] inline JS::Value scriptNumberInRun(double d) {
    d = JS::CanonicalizeNaN(d);
    const uint64_t doubleBits = JS::DoubleValue(d).asRawBits();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
#if defined(__SSE2__)
    // The processor's truncation gives INT32_MIN for NaN and out of range, so no range check is
    // needed: an integer is one whose int32 gives back the same bits (-0 and NaN do not).
    const int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
    const double back = double(i);
    uint64_t backBits;
    std::memcpy(&backBits, &back, sizeof backBits);
    const bool isInt = backBits == bits;
#else
    const double inRange = d > -2147483649.0 && d < 2147483648.0 ? d : 0.5;  // NaN too
    const int32_t i = int32_t(inRange);
    // Bitwise, so that the compiler makes no branch of it; -0 stays a double.
    const bool isInt = (double(i) == d) & ((i != 0) | (bits == 0));
#endif
    const uint64_t mask = uint64_t(0) - uint64_t(isInt);
    return JS::Value::fromRawBits((JS::Int32Value(i).asRawBits() & mask) | (doubleBits & ~mask));
}

// What the engine's plain objects are: their class, and the elements of one that has none
// (the engine's shared empty elements). One for the whole library, learnt from the first plain
// object made.
struct PlainObjects {
    const JSClass* cls;
    const void* noElements;
};

const PlainObjects* plainObjects(JSContext* cx) {
    static std::atomic<const PlainObjects*> learnt{nullptr};
    if (const PlainObjects* known = learnt.load(std::memory_order_acquire)) return known;
    JSObject* made = JS_NewPlainObject(cx);
    if (!made) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    static const PlainObjects look{JS::GetClass(made), reinterpret_cast<const JS::shadow::Object*>(made)->_1};
    learnt.store(&look, std::memory_order_release);
    return &look;
}

// The shapes of the object and of each prototype when every one is a plain object without
// elements, whose keys, their order and which are enumerable are then all its shape's: their
// count, else 0.

size_t plainShapes(JSContext* cx, JSObject* obj, const void** shapes) {
    const PlainObjects* plain = plainObjects(cx);
    if (!plain) return 0;
    size_t n = 0;
    for (JSObject* cur = obj; cur; cur = js::GetStaticPrototype(cur)) {
        const auto* shadow = reinterpret_cast<const JS::shadow::Object*>(cur);
        if (n == kMaxShapeChain || JS::GetClass(cur) != plain->cls ||
            shadow->_1 != plain->noElements)
            return 0;
        shapes[n++] = shadow->shape;
    }
    return n;
}

// What the engine's arrays are: their class, and where the count of their dense elements lies
// (the word before the elements' length, in the header just below the elements), learnt once
// from arrays made to show it. Null when what was made does not look as expected: every
// element is then read by a lookup.
struct DenseArrays {
    const JSClass* cls;
    bool asExpected;
};

const JS::Value* denseElements(JSObject* array) {
    return static_cast<const JS::Value*>(reinterpret_cast<const JS::shadow::Object*>(array)->_1);
}

uint32_t headerWord(const JS::Value* elements, int index) {
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(elements) - 16 + 4 * index, sizeof word);
    return word;
}

const DenseArrays* denseArrays(JSContext* cx) {
    static std::atomic<const DenseArrays*> learnt{nullptr};
    if (const DenseArrays* known = learnt.load(std::memory_order_acquire)) return known->asExpected ? known : nullptr;
    JS::RootedValueArray<3> values(cx);
    values[0].setDouble(1.5);
    values[1].setDouble(-2.5);
    values[2].setInt32(7);
    JS::RootedObject filled(cx, JS::NewArrayObject(cx, values));
    JS::RootedObject longer(cx, JS::NewArrayObject(cx, 0));
    if (!filled || !longer || !JS::SetArrayLength(cx, longer, 5)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    const JS::Value* f = denseElements(filled);
    const JS::Value* l = denseElements(longer);
    bool asExpected = JS::GetClass(filled) == JS::GetClass(longer) && headerWord(f, 1) == 3 &&
                      headerWord(f, 3) == 3 && headerWord(l, 1) == 0 && headerWord(l, 3) == 5;
    for (int i = 0; i < 3 && asExpected; ++i) asExpected = f[i].asRawBits() == values[i].asRawBits();
    static const DenseArrays look{JS::GetClass(filled), asExpected};
    learnt.store(&look, std::memory_order_release);
    return look.asExpected ? &look : nullptr;
}

// An own element of a dense array read in place: the value a lookup would give, found only
// where the array holds it among its dense elements (a hole or an element beyond them is looked
// up, along the prototypes). False when it is not there.
bool denseElement(const DenseArrays* dense, JSObject* array, uint32_t index, JS::MutableHandleValue out) {
    if (!dense || JS::GetClass(array) != dense->cls) return false;
    const JS::Value* elements = denseElements(array);
    if (index >= headerWord(elements, 1) || elements[index].isMagic()) return false;
    out.set(elements[index]);
    return true;
}

// Where a plain object's members lie. An object whose shape is shared with others (not a
// dictionary) holds its members (accessors too) in slots in the order they were added, which
// is the order of all its own keys (hidden ones too) when none is a symbol (symbols are listed
// last); the member of a data key is the slot's value.
// Learnt once from objects made to show it, as the dictionary bit of a shape is: false when they
// do not look as expected, and members are then read by lookups.
constexpr uint32_t kDictionaryShape = 1 << 4;

bool probeGetter(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

bool slotsInKeyOrder(JSContext* cx) {
    static std::atomic<int> learnt{0};  // 1 as expected, -1 not
    if (const int known = learnt.load(std::memory_order_acquire)) return known > 0;
    auto shapeFlags = [](JSObject* o) { return reinterpret_cast<const JS::shadow::Object*>(o)->shape->immutableFlags; };
    auto slot = [](JSObject* o, size_t k) { return reinterpret_cast<const JS::shadow::Object*>(o)->slotRef(k); };
    bool asExpected = false;
    {
        JS::RootedObject obj(cx, JS_NewPlainObject(cx));
        JS::RootedObject other(cx, JS_NewPlainObject(cx));
        JSFunction* fn = JS_NewFunction(cx, probeGetter, 0, 0, "probe");
        JS::RootedObject getter(cx, fn ? JS_GetFunctionObject(fn) : nullptr);
        JS::RootedValue v(cx);
        JS::RootedIdVector keys(cx);
        if (obj && other && getter && (v.setDouble(1.5), JS_DefineProperty(cx, obj, "a", v, JSPROP_ENUMERATE)) &&
            JS_DefineProperty(cx, obj, "b", getter, nullptr, JSPROP_ENUMERATE) &&
            (v.setDouble(3.5), JS_DefineProperty(cx, obj, "c", v, 0)) &&
            (v.setDouble(4.5), JS_DefineProperty(cx, obj, "d", v, JSPROP_ENUMERATE)) &&
            js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys) &&
            (v.setInt32(1), JS_DefineProperty(cx, other, "a", v, JSPROP_ENUMERATE)) &&
            (v.setInt32(2), JS_DefineProperty(cx, other, "b", v, JSPROP_ENUMERATE))) {
            asExpected = keys.length() == 4 && !(shapeFlags(obj) & kDictionaryShape) &&
                         !(shapeFlags(other) & kDictionaryShape) && slot(obj, 0).isDouble() &&
                         slot(obj, 0).toDouble() == 1.5 && slot(obj, 2).isDouble() && slot(obj, 2).toDouble() == 3.5 &&
                         slot(obj, 3).isDouble() && slot(obj, 3).toDouble() == 4.5;
            bool deleted = false;
            JS::ObjectOpResult result;
            deleted = asExpected && JS_DeleteProperty(cx, other, "a", result) && result.ok();
            asExpected = deleted && (shapeFlags(other) & kDictionaryShape);
        }
        if (!asExpected) JS_ClearPendingException(cx);
    }
    learnt.store(asExpected ? 1 : -1, std::memory_order_release);
    return asExpected;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

namespace zel_amf {

bool isPlainObject(JSContext* cx, JS::HandleObject obj) {
    const PlainObjects* plain = plainObjects(cx);
    return plain && JS::GetClass(obj) == plain->cls;
}

}  // namespace zel_amf

std::string jsStringBytes(JSContext* cx, JSString* str) {
    std::string out;
    if (!str) return out;
    JS::RootedString s(cx, str);
    appendStringBytes(cx, s, out);
    return out;
}

void rzClearPendingException(JSContext* cx) { JS_ClearPendingException(cx); }

RZJSSerializer::RZJSSerializer(JSContext* cx, RZJSSerializerHost* host, int objectEncoding)
    : m_cx(cx), m_host(host ? host : &g_defaultHost), m_roots(cx, cx) {
    setObjectEncoding(objectEncoding == 3 ? 3 : 0);
}

RZJSSerializer::RZJSSerializer(const uint8_t* data, uint32_t length, JSContext* cx, RZJSSerializerHost* host,
                               bool throwOnError)
    : RZAMF3Parser(data, length, throwOnError),
      m_cx(cx),
      m_host(host ? host : &g_defaultHost),
      m_roots(cx, cx) {}

RZJSSerializer::RZJSSerializer(const RZMessagePayloadView& message, JSContext* cx, RZJSSerializerHost* host)
    : RZAMF3Parser(message, false),
      m_cx(cx),
      m_host(host ? host : &g_defaultHost),
      m_roots(cx, cx) {}

RZJSSerializer::~RZJSSerializer() = default;

// Not forgotten while a serializer lives (forgetAmfObjectShapes is for between messages).
ktl::js::AmfObjectShapes* RZJSSerializer::objectShapes() {
    if (!m_shapesLooked) {
        m_shapes = ktl::js::objectShapesOf(m_cx);
        m_shapesLooked = true;
    }
    return m_shapes;
}

ktl::js::KeptMemberNames* RZJSSerializer::keptNamesFor(JSObject* obj) {
    ktl::js::AmfObjectShapes* shapes = objectShapes();
    const void* chain[kMaxShapeChain];
    const size_t chainLength = shapes ? plainShapes(m_cx, obj, chain) : 0;
    return chainLength ? shapes->keptNames(chain, chainLength) : nullptr;
}

void RZJSSerializer::refuse(const char*) { throw RZEncodingMismatch(); }

void RZJSSerializer::root(JS::HandleValue value) {
    if (value.isGCThing() && !m_rooted.append(value)) throw RZOutOfMemory();
}

void RZJSSerializer::enterAMF0(JS::HandleObject obj) {
    if (!m_amf0Table.append(obj)) throw RZOutOfMemory();
    // A writer's table is never cleared, and holds its objects alive itself.
    if (isWriter()) return;
    JS::RootedValue v(m_cx, JS::ObjectValue(*obj));
    root(v);
}

// ---- entry points ----

int RZJSSerializer::writeValue(JS::HandleValue value) {
    root(value);
    JS::RootedValue v(m_cx, value);
    return transferValue(&v, nullptr, false);
}

int RZJSSerializer::writeNamedValue(const std::string& name, JS::HandleValue value) {
    root(value);
    JS::RootedValue v(m_cx, value);
    std::string n = name;
    return transferValue(&v, &n, false);
}

int RZJSSerializer::writeValueAMF3(JS::HandleValue value) {
    root(value);
    JS::RootedValue v(m_cx, value);
    return transferValue(&v, nullptr, true);
}

int RZJSSerializer::readValue(JS::MutableHandleValue value) { return transferValue(value, nullptr, false); }

int RZJSSerializer::readNamedValue(std::string& name, JS::MutableHandleValue value, bool reset) {
    int marker = transferValue(value, &name, false);
    if (reset) resetReferences();
    return marker;
}

int RZJSSerializer::readValueAMF3(JS::MutableHandleValue value) { return transferValue(value, nullptr, true); }

void RZJSSerializer::resetReferences() { m_amf0Table.clear(); }

int RZJSSerializer::transferValue(JS::MutableHandleValue value, std::string* name, bool amf3,
                                  std::string_view* nameView) {
    if (isWriter()) {
        uint32_t start = position();
        size_t strings = stringTable().size();
        size_t amf0 = m_amf0Table.length();
        size_t amf3Objects = m_amf3Objects.length();
        try {
            return transferAMF0(value, name, amf3, nameView);
        } catch (const RZOutOfMemory&) {
            // The member is cut off at its start; the tables forget what it entered, so later
            // references still match what the peer has seen.
            setPosition(std::min(start, position()));
            truncateStringTable(strings);
            if (m_amf0Table.length() > amf0) m_amf0Table.shrinkBy(m_amf0Table.length() - amf0);
            if (m_amf3Objects.length() > amf3Objects) m_amf3Objects.shrinkBy(m_amf3Objects.length() - amf3Objects);
            return kObjectEnd;
        }
    }
    value.setUndefined();
    int marker = transferAMF0(value, name, amf3, nameView);
    return isFailed() ? kObjectEnd : marker;
}

// ---- AMF0 ----

int RZJSSerializer::chooseAMF0Marker(JS::HandleValue value, bool amf3, ktl::js::KeptMemberNames** known) {
    if (amf3) return kAVMPlus;
    if (value.isString()) return kString;  // 2 or 12, decided from the bytes
    if (value.isNumber()) return kNumber;
    if (value.isUndefined()) return kUndefined;
    if (value.isNull()) return kNull;
    if (value.isBoolean()) return kBoolean;
    if (!value.isObject()) return kUnsupported;
    if (objectEncoding() == 3) return kAVMPlus;
    JS::RootedObject obj(m_cx, &value.toObject());
    for (size_t i = 0; i < m_amf0Table.length(); ++i) {
        if (m_amf0Table[i] == obj) {
            // A reference carries 16 bits: a later index has no AMF0 form.
            if (i > 0xFFFF) refuse("reference");
            return kReference;
        }
    }
    int marker = kObject;
    // An object made by a literal or new Object is none of the kinds below (nor a proxy).
    if (isPlainObject(m_cx, obj)) {
        // With no class to find, the constructor need not be read where reading it runs nothing.
        ktl::js::KeptMemberNames* kept = m_host->hasRegisteredClasses() ? nullptr : keptNamesFor(obj);
        if (kept && kept->constructorPlain) {
            ++kept->refs;
            *known = kept;
            return marker;
        }
    } else {
        if (isArrayObject(m_cx, obj)) return needsECMAArray(obj) ? kECMAArray : kStrictArray;
        if (isValidDate(m_cx, obj)) return kDate;
        const char* cls = classNameOf(obj);
        if (!std::strcmp(cls, "ByteArray") || !std::strcmp(cls, "VectorInt")) refuse(cls);
        if (!std::strcmp(cls, "XML") || !std::strcmp(cls, "XMLNode")) {
            RZXmlNode* node = ktl::js::getXmlNodeHook(obj);
            if (node && node->amf3Kind == k3XML) refuse(cls);
            marker = kXMLDocument;
        }
    }
    std::string ctorName;
    JS::RootedObject ctor(m_cx);
    if (constructorName(obj, ctorName) && !ctorName.empty() &&
        m_host->findRegisteredClass(m_cx, ctorName, &ctor) && ctor) {
        marker = kTypedObject;
    }
    return marker;
}

[[gnu::always_inline]] inline int RZJSSerializer::writeSimpleValue(const std::string_view* name, JS::HandleValue value) {
    if (name && name->size() > 0xFFFF) return -1;
    const size_t nameBytes = name ? 2 + name->size() : 0;
    JS::AutoCheckCannotGC nogc;
    const JS::Latin1Char* units = nullptr;
    size_t length = 0;
    int marker;
    size_t payload;
    if (value.isNumber()) {
        marker = kNumber;
        payload = 8;
    } else if (value.isBoolean()) {
        marker = kBoolean;
        payload = 1;
    } else if (value.isNullOrUndefined()) {
        marker = value.isNull() ? kNull : kUndefined;
        payload = 0;
    } else if (value.isString() && (units = bytesAsTheyAre(value.toString(), length, nogc))) {
        marker = kString;
        payload = 2 + length;
    } else {
        return -1;
    }
    const size_t total = nameBytes + 1 + payload;
    if (!canWrite(uint32_t(total))) return -1;
    uint8_t* p = m_buffer + m_position;
    if (name) {
        p[0] = uint8_t(name->size() >> 8);
        p[1] = uint8_t(name->size());
        copyBytes(p + 2, name->data(), name->size());
        p += nameBytes;
    }
    *p++ = uint8_t(marker);
    if (marker == kNumber) {
        const double d = value.toNumber();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        bits = __builtin_bswap64(bits);
        std::memcpy(p, &bits, sizeof bits);
    } else if (marker == kBoolean) {
        *p = value.toBoolean() ? 1 : 0;
    } else if (marker == kString) {
        p[0] = uint8_t(length >> 8);
        p[1] = uint8_t(length);
        copyBytes(p + 2, units, length);
    }
    m_position += uint32_t(total);
    return marker;
}

void RZJSSerializer::writeName(std::string_view name) {
    if (name.size() > 0xFFFF) refuse("name");
    writeU16(uint16_t(name.size()));
    writeBytes(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
}

void RZJSSerializer::writeName(const std::string* name, const std::string_view* nameView) {
    if (nameView)
        writeName(*nameView);
    else if (name)
        writeName(std::string_view(*name));
}

int RZJSSerializer::transferAMF0(JS::MutableHandleValue value, std::string* name, bool amf3,
                                 std::string_view* nameView) {
    DepthGuard depth(*this);
    if (depth.tooDeep()) return kObjectEnd;
    int marker;
    ktl::js::HeldNames known;
    if (isWriter()) {
        // The common values go straight into the buffer.
        if (!amf3) {
            std::string_view given;
            if (name && !nameView) given = *name;
            const int simple = writeSimpleValue(nameView ? nameView : name ? &given : nullptr, value);
            if (simple >= 0) return simple;
        }
        marker = chooseAMF0Marker(value, amf3, &known.kept);
        if (marker == kString) {
            // Short texts of byte units travel as they are (see jsStringBytes): straight from
            // the engine's characters.
            JS::RootedString str(m_cx, value.toString());
            if (JS_EnsureLinearString(m_cx, str) && JS::StringHasLatin1Chars(str) &&
                JS_GetStringLength(str) < kBytesAsTheyAre) {
                JS::AutoCheckCannotGC nogc;
                size_t length = 0;
                const JS::Latin1Char* units = JS_GetLatin1StringCharsAndLength(m_cx, nogc, str, &length);
                writeName(name, nameView);
                writeU8(uint8_t(kString));
                writeU16(uint16_t(length));
                writeBytes(units, uint32_t(length));
                return kString;
            }
            if (JS_IsExceptionPending(m_cx)) JS_ClearPendingException(m_cx);
            // Lengths come from the bytes themselves, so a NUL inside travels too.
            std::string bytes = jsStringBytes(m_cx, value.toString());
            if (bytes.size() > 0xFFFFFFFFu) refuse("string");
            marker = bytes.size() > 0xFFFF ? kLongString : kString;
            writeName(name, nameView);
            writeU8(uint8_t(marker));
            if (marker == kString) {
                writeU16(uint16_t(bytes.size()));
            } else {
                writeU32(uint32_t(bytes.size()));
            }
            writeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
            return marker;
        }
        writeName(name, nameView);
        if (!amf3) writeU8(uint8_t(marker));
    } else {
        if (name || nameView) {
            uint32_t length = 0;
            const char* text = RZDataParser::readString(2, length);
            if (nameView)
                *nameView = std::string_view(text, length);
            else
                name->assign(text, length);
        }
        marker = amf3 ? int(kAVMPlus) : int(readU8());
        if (isFailed()) return kObjectEnd;
    }

    switch (marker) {
        case kNumber: transferNumber(value); break;
        case kBoolean: transferBoolean(value); break;
        case kString:
        case kLongString:
        case kMovieClip: transferString(value, marker == kLongString ? kLongString : kString); break;
        case kObject:
        case kTypedObject: transferObject(value, marker, known.kept); break;
        case kNull: value.setNull(); break;
        case kUndefined:
        case kUnsupported: value.setUndefined(); break;
        case kReference: transferReference(value); break;
        case kECMAArray: transferECMAArray(value); break;
        case kObjectEnd: return kObjectEnd;
        case kStrictArray: transferStrictArray(value); break;
        case kDate: transferDate(value); break;
        case kXMLDocument: transferXMLDocument(value); break;
        case kAVMPlus: transferAMF3(value); break;
        default:
            // Record sets and unknown markers have no reading. This is damaged data, refused the
            // reader's way: a throwing reader throws, a reader of client data stops failed.
            parseError(position() - 1, RZString("Unsupported AMF0 marker ") + RZString::fromInt(marker));
            return kObjectEnd;
    }
    return marker;
}

void RZJSSerializer::transferNumber(JS::MutableHandleValue value) {
    if (isWriter()) {
        writeDouble(value.isInt32() ? double(value.toInt32()) : value.toNumber());
    } else {
        double d = readDouble();
        value.set(ktl::js::scriptNumber(d));
    }
}

void RZJSSerializer::transferBoolean(JS::MutableHandleValue value) {
    if (isWriter()) {
        writeU8(value.toBoolean() ? 1 : 0);
    } else {
        value.setBoolean(readU8() != 0);
    }
}

JSString* RZJSSerializer::newString(const char* bytes, size_t length) {
    ktl::js::AmfObjectShapes* shapes = length >= ktl::js::AmfObjectShapes::kMinSharedText ? objectShapes() : nullptr;
    JSString* s = shapes && shapes->repeatedText(bytes, length) ? JS_AtomizeStringN(m_cx, bytes, length)
                                                                 : JS_NewStringCopyN(m_cx, bytes, length);
    if (!s) {
        JS_ClearPendingException(m_cx);
        parseError(position(), RZString("A string of ") + RZString::fromUInt64(uint64_t(length)) +
                                   RZString(" bytes cannot be made"));
    }
    return s;
}

void RZJSSerializer::transferString(JS::MutableHandleValue value, int marker) {
    // Writing is done by transferAMF0, which needs the bytes to choose the marker.
    uint32_t length = 0;
    const char* text = RZDataParser::readString(marker == kLongString ? 12 : 2, length);
    JSString* s = newString(text, length);
    if (!s) return;
    value.setString(s);
    root(value);
}

void RZJSSerializer::transferXMLDocument(JS::MutableHandleValue value) {
    if (isWriter()) {
        RZXmlNode* node = ktl::js::getXmlNodeHook(&value.toObject());
        std::string text = node ? node->toXmlString(m_cx) : std::string();
        if (text.size() > 0xFFFFFFFFu) refuse("xml");
        writeU32(uint32_t(text.size()));
        writeBytes(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        return;
    }
    uint32_t length = 0;
    const char* text = RZDataParser::readString(12, length);
    if (isFailed()) return;
    JS::RootedObject obj(m_cx, ktl::js::newXmlDocumentObject(m_cx, text, length, 0));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    root(value);
}

bool RZJSSerializer::callNumberMethod(JS::HandleObject obj, const char* method, double& result) {
    JS::RootedValue fn(m_cx);
    if (!JS_GetProperty(m_cx, obj, method, &fn)) {
        m_host->reportPendingException(m_cx);
        return false;
    }
    if (!fn.isObject()) return false;
    JS::RootedValue rval(m_cx);
    if (!JS_CallFunctionValue(m_cx, obj, fn, JS::HandleValueArray::empty(), &rval) ||
        !JS::ToNumber(m_cx, rval, &result)) {
        m_host->reportPendingException(m_cx);
        return false;
    }
    return true;
}

void RZJSSerializer::transferDate(JS::MutableHandleValue value) {
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        double ms = 0;
        if (!callNumberMethod(obj, "getTime", ms)) ms = 0;
        double offset = 0;
        if (!callNumberMethod(obj, "getTimezoneOffset", offset)) offset = 0;
        writeDouble(ms);
        writeU16(uint16_t(JS::ToInt32(offset)));
        return;
    }
    double ms = readDouble();
    readU16();  // the writer's time-zone offset; a date is a point in time
    if (isFailed()) return;
    JS::RootedObject date(m_cx, JS::NewDateObject(m_cx, JS::TimeClip(JS::CanonicalizeNaN(ms))));
    if (!date) throw RZOutOfMemory();
    value.setObject(*date);
    root(value);
}

void RZJSSerializer::transferReference(JS::MutableHandleValue value) {
    if (isWriter()) {
        JSObject* obj = &value.toObject();
        for (size_t i = 0; i < m_amf0Table.length(); ++i) {
            if (m_amf0Table[i] == obj) {
                writeU16(uint16_t(i));
                return;
            }
        }
        return;
    }
    uint16_t index = readU16();
    if (isFailed()) return;
    if (index < m_amf0Table.length()) {
        if (!m_amf0Table[index]) {
            // A plain object or a strict array still being read: it is made now, and gets its
            // members or elements set.
            const bool object = std::find(m_pendingObjects.begin(), m_pendingObjects.end(), index) != m_pendingObjects.end();
            JS::RootedObject made(m_cx, object ? JS_NewPlainObject(m_cx) : JS::NewArrayObject(m_cx, 0));
            if (!made) throw RZOutOfMemory();
            m_amf0Table[index] = made;
            JS::RootedValue v(m_cx, JS::ObjectValue(*made));
            root(v);
        }
        value.setObject(*m_amf0Table[index]);
    } else {
        value.setUndefined();
    }
}

bool RZJSSerializer::needsECMAArray(JS::HandleObject array) {
    m_knownArray = nullptr;
    JS::RootedIdVector ids(m_cx);
    if (!js::GetPropertyKeys(m_cx, array, JSITER_OWNONLY, &ids)) {
        JS_ClearPendingException(m_cx);
        return true;
    }
    if (ids.length() == 0) return false;
    uint64_t highest = 0;
    for (size_t i = 0; i < ids.length(); ++i) {
        if (ids[i].isInt()) {
            highest = std::max<uint64_t>(highest, uint64_t(ids[i].toInt()));
            continue;
        }
        if (!ids[i].isString()) return true;
        std::string text = jsStringBytes(m_cx, ids[i].toString());
        // A digit name that is not an index ("007") stays a name: a strict array would lose it.
        if (!allDigits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19) return true;
        highest = std::max<uint64_t>(highest, std::stoull(text));
    }
    uint64_t length = highest + 1;
    if (length > uint64_t(INT32_MAX)) {
        rzAssertFailed(kSource, 2292);
        return true;
    }
    float k = float(ids.length());
    float len = float(length);
    const bool ecma = m_host->arraySparseness() < (len - k) / len && int64_t(m_host->maxArrayLength()) < int64_t(length);
    // Every key is an index: the strict array's writer, next, needs no second look at them.
    if (!ecma) {
        m_knownArray = array;
        m_knownHighest = highest;
    }
    return ecma;
}

uint64_t RZJSSerializer::highestIndex(JS::HandleObject array) {
    JS::Rooted<JS::IdVector> ids(m_cx, JS::IdVector(m_cx));
    if (!JS_Enumerate(m_cx, array, &ids)) {
        JS_ClearPendingException(m_cx);
        return UINT64_MAX;
    }
    uint64_t highest = UINT64_MAX;  // none
    for (size_t i = 0; i < ids.length(); ++i) {
        if (!ids[i].isInt()) continue;
        uint64_t index = uint64_t(ids[i].toInt());
        if (highest == UINT64_MAX || index > highest) highest = index;
    }
    return highest;
}

bool RZJSSerializer::idText(JS::HandleId id, std::string& text) {
    text.clear();
    if (id.isInt()) {
        appendDecimal(text, id.toInt());
        return true;
    }
    JS::RootedString str(m_cx);
    if (id.isString()) {
        str = id.toString();
    } else {
        JS::RootedValue idValue(m_cx);
        if (!JS_IdToValue(m_cx, id, &idValue)) return false;
        str = JS::ToString(m_cx, idValue);
        if (!str) {
            JS_ClearPendingException(m_cx);
            return false;
        }
    }
    appendStringBytes(m_cx, str, text);
    return true;
}

void RZJSSerializer::transferECMAArray(JS::MutableHandleValue value) {
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        enterAMF0(obj);
        JS::Rooted<JS::IdVector> ids(m_cx, JS::IdVector(m_cx));
        if (!JS_Enumerate(m_cx, obj, &ids)) JS_ClearPendingException(m_cx);
        writeU32(uint32_t(ids.length()));
        JS::RootedValue member(m_cx);
        std::string name;
        for (size_t i = 0; i < ids.length(); ++i) {
            if (!idText(ids[i], name)) continue;
            if (!JS_GetPropertyById(m_cx, obj, ids[i], &member)) {
                m_host->reportPendingException(m_cx);
                member.setUndefined();
            }
            if (transferValue(&member, &name, false) == kObjectEnd) break;
        }
        writeU16(0);
        writeU8(kObjectEnd);
        return;
    }
    JS::RootedObject array(m_cx, JS::NewArrayObject(m_cx, 0));
    if (!array) throw RZOutOfMemory();
    enterAMF0(array);
    value.setObject(*array);
    readU32();  // the count; the members run to the end marker
    if (isFailed()) return;
    readMembers(array);
}

namespace {
// The values of a container being read, gathered on the context's rooted stack (kept from
// message to message, so a large array allocates nothing) or, without one, in a vector of their
// own. Containers nest: each takes from the end of the stack and gives it back when done.
class GatheredValues {
public:
    GatheredValues(JSContext* cx, ktl::js::AmfObjectShapes* shapes)
        : m_local(cx), m_shapes(shapes), m_stack(shapes ? &shapes->gathered() : nullptr),
          m_base(m_stack ? m_stack->length() : 0) {}
    ~GatheredValues() {
        if (!m_stack) return;
        m_stack->shrinkTo(m_base);
        m_shapes->gatheredDone();
    }
    GatheredValues(const GatheredValues&) = delete;
    GatheredValues& operator=(const GatheredValues&) = delete;

    bool reserve(size_t n) { return m_stack ? m_stack->reserve(m_base + n) : m_local.reserve(n); }
    void append(const JS::Value& v) {
        if (!(m_stack ? m_stack->append(v) : m_local.append(v))) throw RZOutOfMemory();
    }
    void append(const JS::Value* v, size_t n) {
        if (!(m_stack ? m_stack->append(v, v + n) : m_local.append(v, v + n))) throw RZOutOfMemory();
    }
    size_t length() const { return m_stack ? m_stack->length() - m_base : m_local.length(); }
    // Both valid until the next append.
    JS::HandleValue operator[](size_t i) const { return JS::HandleValue::fromMarkedLocation(begin() + i); }
    JS::HandleValueArray array() const { return JS::HandleValueArray::fromMarkedLocation(length(), begin()); }

private:
    const JS::Value* begin() const { return m_stack ? m_stack->begin() + m_base : m_local.begin(); }

    JS::RootedValueVector m_local;
    ktl::js::AmfObjectShapes* m_shapes;
    ktl::js::AmfObjectShapes::Gathered* m_stack;
    size_t m_base;
};

// The script number of an AMF0 number's 8 big-endian bytes.
[[gnu::always_inline]] inline JS::Value numberAt(const uint8_t* p) {
    uint64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    bits = __builtin_bswap64(bits);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return scriptNumberInRun(d);
}

// Appends the numbers that follow one another at p (at least the first; at most `most`, within
// `available` bytes) and returns how many. They are made in locals, a chunk at a time on the
// stack (numbers are no GC things: the chunk needs no rooting): stores through the reader's
// members and the gathered stack would make the compiler reload them on every number. Out of
// line, so that the loop over other elements keeps its registers.
[[gnu::noinline]] uint32_t appendNumberRun(const uint8_t* p, uint32_t available, uint32_t most, GatheredValues& out) {
    constexpr uint32_t kChunk = 64;
    union Chunk {
        Chunk() {}  // left unset: only what is made is read
        JS::Value values[kChunk];
    } chunk;
    most = std::min(most, available / 9);
    uint32_t done = 0;
    do {
        const uint32_t end = std::min(most - done, kChunk);
        uint32_t n = 0;
        do {
            chunk.values[n] = numberAt(p + 1);
            ++n;
            p += 9;
        } while (n < end && p[0] == kNumber);
        out.append(chunk.values, n);
        done += n;
        if (n < end) break;
    } while (done < most && p[0] == kNumber);
    return done;
}
}  // namespace

void RZJSSerializer::transferStrictArray(JS::MutableHandleValue value) {
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        uint64_t highest = m_knownArray == obj ? m_knownHighest : highestIndex(obj);
        m_knownArray = nullptr;
        enterAMF0(obj);
        uint32_t n = highest == UINT64_MAX ? 0 : uint32_t(highest + 1);
        uint32_t countAt = position();
        writeU32(n);
        // Room for as many numbers at once (bounded: the elements may be anything).
        try {
            ensureCapacity(uint32_t(std::min<uint64_t>(uint64_t(n) * 9, kReservedBytes)));
        } catch (const RZOutOfMemory&) {
            // Only a head start: the elements grow the buffer as they need.
        }
        // Below the cap an element needs no nesting check.
        const bool simpleInline = m_depth < kMaxDepth;
        const DenseArrays* dense = denseArrays(m_cx);
        JS::RootedValue element(m_cx);
        for (uint32_t i = 0; i < n; ++i) {
            // Looked at again for each element: what an element's writing ran may have changed
            // the array.
            if (!denseElement(dense, obj, i, &element) && !JS_GetElement(m_cx, obj, i, &element)) {
                m_host->reportPendingException(m_cx);
                element.setUndefined();
            }
            if (simpleInline && writeSimpleValue(nullptr, element) >= 0) continue;
            if (transferValue(&element, nullptr, false) == kObjectEnd) {
                // Cut short (out of memory): the count must say what was written.
                uint32_t end = position();
                setPosition(countAt);
                writeU32(i);
                setPosition(end);
                break;
            }
        }
        return;
    }
    // The array is made once its elements are read, in one step; its place in the reference
    // table is kept meanwhile, and an element referring back to it makes it at once.
    const size_t slot = m_amf0Table.length();
    if (!m_amf0Table.append(nullptr)) throw RZOutOfMemory();
    uint32_t count = readU32();
    if (isFailed()) return;
    if (count > remaining()) {
        failAtCursor();
        return;
    }
    GatheredValues elements(m_cx, objectShapes());
    if (!elements.reserve(count)) throw RZOutOfMemory();
    JS::RootedValue element(m_cx);
    // Below the cap a number needs no nesting check: numbers, the common element, come straight
    // from the bytes, and two or more in a row go as a run.
    const bool numbersInline = m_depth < kMaxDepth;
    for (uint32_t i = 0; i < count; ++i) {
        if (numbersInline && canRead(9) && m_buffer[m_position] == kNumber) {
            if (canRead(18) && m_buffer[m_position + 9] == kNumber) {
                const uint32_t n = appendNumberRun(m_buffer + m_position, remaining(), count - i, elements);
                m_position += 9 * n;
                i += n - 1;
                continue;
            }
            m_position += 9;
            elements.append(numberAt(m_buffer + m_position - 8));
            continue;
        }
        if (transferValue(&element, nullptr, false) == kObjectEnd) break;
        elements.append(element);
    }
    JS::RootedObject array(m_cx, m_amf0Table[slot]);
    if (!array) {
        array = JS::NewArrayObject(m_cx, elements.array());
        if (!array) throw RZOutOfMemory();
        m_amf0Table[slot] = array;
        value.setObject(*array);
        root(value);
        // Elements cut short leave holes up to the count.
        if (elements.length() < count && !JS::SetArrayLength(m_cx, array, count)) throw RZOutOfMemory();
        return;
    }
    value.setObject(*array);
    if (!JS::SetArrayLength(m_cx, array, count)) throw RZOutOfMemory();
    for (size_t i = 0; i < elements.length(); ++i) {
        if (!JS_SetElement(m_cx, array, uint32_t(i), elements[i])) {
            m_host->reportPendingException(m_cx);
            break;
        }
    }
}

bool RZJSSerializer::constructorName(JS::HandleObject obj, std::string& name) {
    JS::RootedValue ctor(m_cx);
    ktl::js::AmfObjectShapes* shapes = objectShapes();
    JS::RootedId key(m_cx);
    const bool got = shapes && shapes->constructorKey(m_cx, &key) ? JS_GetPropertyById(m_cx, obj, key, &ctor)
                                                                   : JS_GetProperty(m_cx, obj, "constructor", &ctor);
    if (!got) {
        m_host->reportPendingException(m_cx);
        return false;
    }
    if (!ctor.isObject() || !JS_ObjectIsFunction(&ctor.toObject())) return false;
    JSFunction* fn = JS_GetObjectFunction(&ctor.toObject());
    if (!fn) return false;
    JSString* fnName = JS_GetFunctionId(fn);
    if (!fnName) {
        name.clear();
        return true;
    }
    {
        JS::AutoCheckCannotGC nogc;
        size_t length = 0;
        if (const JS::Latin1Char* units = bytesAsTheyAre(fnName, length, nogc)) {
            name.assign(reinterpret_cast<const char*>(units), length);
            return true;
        }
    }
    JS::RootedString id(m_cx, fnName);
    name = jsStringBytes(m_cx, id);
    return true;
}

bool RZJSSerializer::collectPropertyNames(JS::HandleObject obj, MemberNames& names, JS::MutableHandle<MemberIds> ids,
                                          ktl::js::KeptMemberNames* known) {
    if (ktl::js::KeptMemberNames* kept = known ? known : keptNamesFor(obj)) {
        ++kept->refs;
        names.held.kept = kept;
        if (!ids.append(kept->ids.data(), kept->ids.size())) throw RZOutOfMemory();
        names.base = kept->bytes.data();
        names.names = kept->names.data();
        names.count = kept->names.size();
        return true;
    }
    // Every enumerable name along the chain in the order met, then sorted by bytes; a stable
    // sort keeps the nearest of equal names first, and only that one is kept. The texts go
    // one after another into one buffer.
    names.bytes.clear();
    names.list.clear();
    JS::RootedObject cur(m_cx, obj);
    JS::RootedIdVector own(m_cx);
    while (cur) {
        own.clear();
        // The enumerable own keys without symbols, as JS_Enumerate gives them, without its copy.
        if (!js::GetPropertyKeys(m_cx, cur, JSITER_OWNONLY, &own)) {
            JS_ClearPendingException(m_cx);
            break;
        }
        if (!ids.reserve(ids.length() + own.length())) throw RZOutOfMemory();
        for (const jsid* id = own.begin(); id != own.end(); ++id) {
            if (id->isInt() || id->isString()) ids.infallibleAppend(*id);
        }
        if (!JS_GetPrototype(m_cx, cur, &cur)) {
            JS_ClearPendingException(m_cx);
            break;
        }
    }
    auto append = [&names](const char* p, size_t n) {
        if (!names.bytes.append(p, n)) throw RZOutOfMemory();
    };
    if (!names.list.reserve(ids.length())) throw RZOutOfMemory();
    JS::RootedString text(m_cx);
    std::string wide;
    for (size_t i = 0; i < ids.length(); ++i) {
        const size_t offset = names.bytes.length();
        if (ids[i].isInt()) {
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, ids[i].toInt()).ptr;
            append(digits, size_t(end - digits));
        } else {
            bool done = false;
            {
                JS::AutoCheckCannotGC nogc;
                size_t length = 0;
                if (const JS::Latin1Char* units = bytesAsTheyAre(ids[i].toString(), length, nogc)) {
                    append(reinterpret_cast<const char*>(units), length);
                    done = true;
                }
            }
            if (!done) {
                text = ids[i].toString();
                wide.clear();
                appendStringBytes(m_cx, text, wide);
                append(wide.data(), wide.size());
            }
        }
        names.list.infallibleAppend(
            MemberNames::Name{uint32_t(offset), uint32_t(names.bytes.length() - offset), uint32_t(i), 0});
    }
    // The first eight bytes as a big-endian number order most pairs without a byte compare.
    const char* base = names.bytes.begin();
    // (Built from the bytes in registers: bytes stored one by one and read back as a word stall.)
    for (MemberNames::Name& n : names.list) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(base + n.offset);
        const size_t count = std::min<size_t>(n.length, 8);
        uint64_t key = 0;
        for (size_t i = 0; i < count; ++i) key |= uint64_t(p[i]) << (56 - 8 * i);
        n.head = key;
    }
    auto textOf = [base](const MemberNames::Name& n) { return std::string_view(base + n.offset, n.length); };
    std::sort(names.list.begin(), names.list.end(), [&textOf](const MemberNames::Name& a, const MemberNames::Name& b) {
        if (a.head != b.head) return a.head < b.head;
        const int c = textOf(a).compare(textOf(b));
        return c < 0 || (c == 0 && a.at < b.at);
    });
    // Equal texts are neighbours now: the first of each run stays.
    size_t distinct = 0;
    for (size_t k = 0; k < names.list.length(); ++k) {
        if (distinct > 0 && textOf(names.list[k]) == textOf(names.list[distinct - 1])) continue;
        names.list[distinct++] = names.list[k];
    }
    names.list.shrinkTo(distinct);
    names.base = names.bytes.begin();
    names.names = names.list.begin();
    names.count = distinct;
    keepNames(obj, names, ids);
    return true;
}

void RZJSSerializer::keepNames(JS::HandleObject obj, const MemberNames& names, JS::Handle<MemberIds> ids) {
    ktl::js::AmfObjectShapes* shapes = objectShapes();
    const void* chain[kMaxShapeChain];
    if (!shapes || !plainShapes(m_cx, obj, chain)) return;
    // Where reading "constructor" finds a data member or none, it runs nothing.
    JS::RootedId key(m_cx);
    bool constructorPlain = shapes->constructorKey(m_cx, &key);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(m_cx);
    for (JSObject* level = obj; constructorPlain && level; level = js::GetStaticPrototype(level)) {
        JS::RootedObject cur(m_cx, level);
        if (!JS_GetOwnPropertyDescriptorById(m_cx, cur, key, &desc)) {
            JS_ClearPendingException(m_cx);
            constructorPlain = false;
        } else if (desc.isSome()) {
            constructorPlain = desc->isDataDescriptor();
            break;
        }
    }
    // Kept for the object's shapes as they are now: nothing that could have changed them ran
    // since the keys were collected (a plain object runs no script to give its keys).
    const size_t chainLength = plainShapes(m_cx, obj, chain);
    if (chainLength) {
        try {
            auto made = std::make_unique<ktl::js::KeptMemberNames>();
            made->constructorPlain = constructorPlain;
            made->chain = chainLength;
            std::copy(chain, chain + chainLength, made->shapes);
            made->bytes.assign(names.base, names.bytes.length());
            made->names.assign(names.names, names.names + names.count);
            made->ids.assign(ids.begin(), ids.end());
            ownSlots(obj, *made);
            shapes->keepNames(made.release());
        } catch (const std::bad_alloc&) {
        }
    }
}

void RZJSSerializer::ownSlots(JS::HandleObject obj, ktl::js::KeptMemberNames& kept) {
    kept.slots.assign(kept.names.size(), -1);
    const auto* shadow = reinterpret_cast<const JS::shadow::Object*>(obj.get());
    if ((shadow->shape->immutableFlags & kDictionaryShape) || !slotsInKeyOrder(m_cx)) return;
    JS::RootedIdVector own(m_cx);
    if (!js::GetPropertyKeys(m_cx, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &own)) {
        JS_ClearPendingException(m_cx);
        return;
    }
    for (const jsid& key : own) {
        if (!key.isString()) return;
    }
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(m_cx);
    JS::RootedId id(m_cx);
    for (size_t i = 0; i < kept.names.size(); ++i) {
        id = kept.ids[kept.names[i].at];
        const jsid* found = std::find(own.begin(), own.end(), id.get());
        if (found == own.end()) continue;  // inherited
        if (!JS_GetOwnPropertyDescriptorById(m_cx, obj, id, &desc)) {
            JS_ClearPendingException(m_cx);
            continue;
        }
        if (desc.isNothing() || !desc->isDataDescriptor()) continue;
        // Nothing above runs script on a plain object, nor changes its shape.
        const size_t k = size_t(found - own.begin());
        if (shadow->slotRef(k).asRawBits() == desc->value().asRawBits()) kept.slots[i] = int32_t(k);
    }
}

JSObject* RZJSSerializer::newTypedObject(const std::string& className, bool& initialize) {
    initialize = false;
    JS::RootedObject ctor(m_cx);
    JS::RootedValue protoValue(m_cx);
    bool registered = !className.empty() && m_host->findRegisteredClass(m_cx, className, &ctor) && ctor;
    if (registered && !JS_GetProperty(m_cx, ctor, "prototype", &protoValue)) {
        m_host->reportPendingException(m_cx);
        registered = false;
    }
    if (!registered) return JS_NewPlainObject(m_cx);
    JS::RootedObject obj(m_cx);
    if (protoValue.isObject()) {
        JS::RootedObject proto(m_cx, &protoValue.toObject());
        obj = JS_NewObjectWithGivenProto(m_cx, nullptr, proto);
    } else {
        obj = JS_NewPlainObject(m_cx);
    }
    if (!obj) return nullptr;
    JS::RootedValue ctorValue(m_cx, JS::ObjectValue(*ctor));
    JS::RootedValue rval(m_cx);
    if (JS_CallFunctionValue(m_cx, obj, ctorValue, JS::HandleValueArray::empty(), &rval)) {
        if (!JS_SetProperty(m_cx, obj, "constructor", ctorValue)) m_host->reportPendingException(m_cx);
        initialize = true;
    } else {
        // The object keeps the class's prototype, without "constructor" and onInitialize.
        m_host->reportPendingException(m_cx);
    }
    return obj;
}

void RZJSSerializer::callOnInitialize(JS::HandleObject obj) {
    JS::RootedValue fn(m_cx);
    if (!JS_GetProperty(m_cx, obj, "onInitialize", &fn)) {
        m_host->reportPendingException(m_cx);
        return;
    }
    if (!fn.isObject()) return;
    JS::RootedValue rval(m_cx);
    if (!JS_CallFunctionValue(m_cx, obj, fn, JS::HandleValueArray::empty(), &rval)) {
        m_host->reportPendingException(m_cx);
    }
}

bool RZJSSerializer::setMember(JS::HandleObject obj, std::string_view name, JS::HandleValue value) {
    // An index name is the key the engine would make of it anyway: no text needed.
    if (!name.empty() && name.size() <= 10 && (name[0] != '0' || name.size() == 1)) {
        uint64_t index = 0;
        bool digits = true;
        for (char c : name) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            index = index * 10 + uint64_t(c - '0');
        }
        if (digits && index <= uint64_t(INT32_MAX)) {
            if (JS_SetElement(m_cx, obj, uint32_t(index), value)) return true;
            m_host->reportPendingException(m_cx);
            return false;
        }
    }
    // Straight to the interned key: names repeat, and an atom is what the key is made of anyway.
    JS::RootedString text(m_cx, JS_AtomizeStringN(m_cx, name.data(), name.size()));
    if (!text) {
        JS_ClearPendingException(m_cx);
        parseError(position(), RZString("A string of ") + RZString::fromUInt64(uint64_t(name.size())) +
                                   RZString(" bytes cannot be made"));
        return false;
    }
    JS::RootedId id(m_cx);
    if (!JS_StringToId(m_cx, text, &id) || !JS_SetPropertyById(m_cx, obj, id, value)) {
        m_host->reportPendingException(m_cx);
        return false;
    }
    return true;
}

// A plain object being read, made once its members are (see transferObject).
class RZJSSerializer::PendingObject {
public:
    PendingObject(RZJSSerializer& s, size_t slot) : m_s(s) {
        if (!m_s.m_pendingObjects.append(uint32_t(slot))) throw RZOutOfMemory();
    }
    ~PendingObject() { m_s.m_pendingObjects.popBack(); }
    PendingObject(const PendingObject&) = delete;
    PendingObject& operator=(const PendingObject&) = delete;

private:
    RZJSSerializer& m_s;
};

void RZJSSerializer::readMembers(MemberBatch& batch) {
    JS::RootedValue member(m_cx);
    std::string_view name;
    // Below the cap a simple value needs no nesting check: a name with a number, boolean, null,
    // undefined or text is read here, straight from the bytes.
    const bool simpleInline = m_depth < kMaxDepth;
    for (;;) {
        if (simpleInline && canRead(3)) {
            const uint8_t* p = m_buffer + m_position;
            const uint32_t n = uint32_t((p[0] << 8) | p[1]);
            const uint32_t left = m_end - m_position;
            if (left >= 3 + n) {
                const std::string_view simpleName(reinterpret_cast<const char*>(p + 2), n);
                const uint8_t* v = p + 3 + n;
                const uint32_t after = left - 3 - n;  // bytes after the marker
                switch (p[2 + n]) {
                    case kNumber:
                        if (after < 8) break;
                        {
                            uint64_t bits;
                            std::memcpy(&bits, v, sizeof bits);
                            bits = __builtin_bswap64(bits);
                            double d;
                            std::memcpy(&d, &bits, sizeof d);
                            m_position += 3 + n + 8;
                            batch.add(simpleName, scriptNumberInRun(d));
                        }
                        continue;
                    case kBoolean:
                        if (after < 1) break;
                        m_position += 3 + n + 1;
                        batch.add(simpleName, JS::BooleanValue(*v != 0));
                        continue;
                    case kNull:
                        m_position += 3 + n;
                        batch.add(simpleName, JS::NullValue());
                        continue;
                    case kUndefined:
                        m_position += 3 + n;
                        batch.add(simpleName, JS::UndefinedValue());
                        continue;
                    case kString: {
                        if (after < 2) break;
                        const uint32_t length = uint32_t((v[0] << 8) | v[1]);
                        if (after - 2 < length) break;
                        m_position += 3 + n + 2 + length;
                        JSString* str = newString(reinterpret_cast<const char*>(v + 2), length);
                        if (!str) return;
                        batch.add(simpleName, JS::StringValue(str));
                        continue;
                    }
                    case kObjectEnd:
                        m_position += 3 + n;
                        return;
                    default: break;
                }
            }
        }
        // The name's bytes stay where they are, in the data.
        member.setUndefined();
        const int marker = transferAMF0(&member, nullptr, false, &name);
        if (isFailed() || marker == kObjectEnd) break;
        batch.add(name, member);
    }
}

void RZJSSerializer::transferObject(JS::MutableHandleValue value, int marker, ktl::js::KeptMemberNames* known) {
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        enterAMF0(obj);
        if (marker == kTypedObject) {
            std::string className;
            constructorName(obj, className);
            writeName(std::string_view(className));
        }
        MemberNames names;
        JS::Rooted<MemberIds> ids(m_cx, MemberIds(m_cx));
        collectPropertyNames(obj, names, &ids, known);
        JS::RootedValue member(m_cx);
        JS::RootedValue receiver(m_cx, JS::ObjectValue(*obj));  // as JS_GetPropertyById makes per call
        const bool simpleInline = m_depth < kMaxDepth;  // as for array elements
        // Own data members are read from their slots while the object keeps the shape they were
        // found for (what a member's writing ran may have changed it), within one collection epoch.
        const ktl::js::KeptMemberNames* kept = names.held.kept;
        const bool bySlot = kept && kept->slots.size() == names.size();
        const uint64_t epoch = bySlot ? objectShapes()->epoch() : 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const auto* shadow = reinterpret_cast<const JS::shadow::Object*>(obj.get());
            if (bySlot && kept->slots[i] >= 0 && shadow->shape == kept->shapes[0] && objectShapes()->epoch() == epoch) {
                member.set(shadow->slotRef(size_t(kept->slots[i])));
            } else if (!JS_ForwardGetPropertyTo(m_cx, obj, ids[names.at(i)], receiver, &member)) {
                m_host->reportPendingException(m_cx);
                continue;
            }
            if (isCallableValue(member)) continue;
            std::string_view name = names[i];
            if (simpleInline && writeSimpleValue(&name, member) >= 0) continue;
            if (transferValue(&member, nullptr, false, &name) == kObjectEnd) break;
        }
        writeU16(0);
        writeU8(kObjectEnd);
        return;
    }
    JS::RootedObject obj(m_cx);
    if (marker == kObject) {
        // Made once its members are read (see MemberBatch::make); its place in the reference
        // table is kept meanwhile, and a member referring back to it makes it at once.
        const size_t slot = m_amf0Table.length();
        if (!m_amf0Table.append(nullptr)) throw RZOutOfMemory();
        PendingObject pending(*this, slot);
        MemberBatch batch(*this, nullptr);
        readMembers(batch);
        obj = m_amf0Table[slot];
        if (obj) {
            batch.assign(obj);
            value.setObject(*obj);
            return;
        }
        obj = batch.make();
        if (!obj) throw RZOutOfMemory();
        m_amf0Table[slot] = obj;
        value.setObject(*obj);
        root(value);
        return;
    }
    bool initialize = false;
    uint32_t length = 0;
    const char* text = RZDataParser::readString(2, length);
    if (isFailed()) return;
    obj = newTypedObject(std::string(text, length), initialize);
    if (!obj) throw RZOutOfMemory();
    enterAMF0(obj);
    value.setObject(*obj);
    readMembers(obj);
    if (initialize) callOnInitialize(obj);
}

void RZJSSerializer::readMembers(JS::HandleObject obj) {
    MemberBatch batch(*this, obj);
    readMembers(batch);
    batch.assign(obj);
}

int RZJSSerializer::skipAMF0Value() {
    DepthGuard depth(*this);
    if (depth.tooDeep()) return kObjectEnd;
    if (remaining() == 0) return kObjectEnd;
    auto skip = [this](uint64_t n) { setPosition(uint32_t(std::min<uint64_t>(uint64_t(position()) + n, end()))); };
    auto skipPairs = [this, &skip]() {
        while (!isFailed() && remaining() > 0) {
            skip(readU16());
            if (skipAMF0Value() == kObjectEnd) break;
        }
    };
    int marker = readU8();
    switch (marker) {
        case kNumber: skip(8); break;
        case kBoolean: skip(1); break;
        case kReference: skip(2); break;
        case kString:
        case kMovieClip: skip(readU16()); break;
        case kDate: skip(10); break;
        case kLongString:
        case kXMLDocument:
        case 0x20: {
            uint32_t n = readU32();
            if (isFailed()) return kObjectEnd;
            if (n > remaining()) {
                failAtCursor();
                return kObjectEnd;
            }
            skip(n);
            break;
        }
        case kECMAArray:
            readU32();
            skipPairs();
            break;
        case kTypedObject:
            skip(readU16());
            skipPairs();
            break;
        case kObject: skipPairs(); break;
        case kStrictArray: {
            uint32_t n = readU32();
            if (isFailed()) return kObjectEnd;
            if (n > remaining()) {
                failAtCursor();
                return kObjectEnd;
            }
            for (uint32_t i = 0; i < n && !isFailed(); ++i) skipAMF0Value();
            break;
        }
        default: break;
    }
    return marker;
}
