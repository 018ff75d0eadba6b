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

#include "JSAmfCarriers.h"
#include "bindings/XML.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "platform/RZUtf8.h"

using ktl::js::DictionaryJS;
using ktl::js::RZByteArray;
using ktl::js::VectorIntJS;

namespace {

const char* const kSource = "js\\RZJSSerializer";

// AMF0 markers.
enum : int {
    kNumber = 0, kBoolean = 1, kString = 2, kObject = 3, kMovieClip = 4, kNull = 5, kUndefined = 6,
    kReference = 7, kECMAArray = 8, kObjectEnd = 9, kStrictArray = 10, kDate = 11, kLongString = 12,
    kUnsupported = 13, kRecordSet = 14, kXMLDocument = 15, kTypedObject = 16, kAVMPlus = 17
};

// AMF3 markers.
enum : int {
    k3Undefined = 0, k3Null = 1, k3False = 2, k3True = 3, k3Integer = 4, k3Double = 5, k3String = 6,
    k3XMLDoc = 7, k3Date = 8, k3Array = 9, k3Object = 10, k3XML = 11, k3ByteArray = 12,
    k3VectorInt = 13, k3VectorUInt = 14, k3VectorDouble = 15, k3VectorObject = 16, k3Dictionary = 17
};

constexpr int32_t kMinInt29 = -(1 << 28);
constexpr int32_t kMaxInt29 = (1 << 28) - 1;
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

bool isCallableValue(JS::HandleValue v) { return v.isObject() && JS::IsCallable(&v.toObject()); }

const char* classNameOf(JSObject* obj) { return JS::GetClass(obj)->name; }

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

bool isPlainObject(JSContext* cx, JS::HandleObject obj) {
    const PlainObjects* plain = plainObjects(cx);
    return plain && JS::GetClass(obj) == plain->cls;
}

// The shapes of the object and of each prototype when every one is a plain object without
// elements, whose keys, their order and which are enumerable are then all its shape's: their
// count, else 0.
constexpr size_t kMaxShapeChain = 8;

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

bool isArrayObject(JSContext* cx, JS::HandleObject obj) {
    bool isArray = false;
    if (!JS::IsArrayObject(cx, obj, &isArray)) JS_ClearPendingException(cx);
    return isArray;
}

// A date object holding a time (an invalid date travels as a plain object).
bool isValidDate(JSContext* cx, JS::HandleObject obj) {
    bool isDate = false;
    if (!JS::ObjectIsDate(cx, obj, &isDate)) JS_ClearPendingException(cx);
    if (!isDate) return false;
    bool valid = false;
    if (!js::DateIsValid(cx, obj, &valid)) JS_ClearPendingException(cx);
    return valid;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

namespace ktl::js {

// The member names of the objects of one chain of shapes (the object's, then each prototype's),
// sorted as they are written, with the keys collected for them: alive while the shapes are,
// until the next collection. Counted: a writer holds the ones it is writing.
struct KeptMemberNames {
    int refs = 0;
    size_t chain = 0;
    const void* shapes[kMaxShapeChain];
    std::string bytes;
    std::vector<AmfMemberName> names;
    std::vector<jsid> ids;
    bool constructorPlain = false;  // reading "constructor" finds a data member or none
    static void release(KeptMemberNames*& kept) {
        if (kept && --kept->refs == 0) delete kept;
        kept = nullptr;
    }
};

HeldNames::~HeldNames() { KeptMemberNames::release(kept); }

// Objects of one kind arrive again and again with the same member names (commands, their info
// objects, the rows of a table). For such a list of names a small script function is made that
// assigns them all in one call: the engine's own assignment, as one member at a time, but with
// its inline caches instead of a lookup per member. Lists are counted first and only a list
// seen a few times gets a function, within fixed bounds, so that a peer sending ever new names
// costs no more than the member-at-a-time way. Written objects are alike too: the sorted names
// of a plain object are kept by its shapes (its own and its prototypes'), which fix its keys.
class AmfObjectShapes {
public:
    explicit AmfObjectShapes(JSContext* cx) : m_cx(cx), m_assigners(cx) {
        if (!JS_AddWeakPointerZonesCallback(cx, &forgetShapes, this)) m_noKeeping = true;
    }
    AmfObjectShapes(const AmfObjectShapes&) = delete;
    AmfObjectShapes& operator=(const AmfObjectShapes&) = delete;

    // The assigner for the names (called with the object, then the values), or null.
    JSObject* assigner(JSContext* cx, const std::string_view* names, size_t count) {
        if (count < kMinMembers || count > kMaxMembers) return nullptr;
        // A word-at-a-time hash of each name: this runs for every object read.
        uint64_t hash = 1469598103934665603ull;
        size_t bytes = 0;
        for (size_t i = 0; i < count; ++i) {
            bytes += names[i].size();
            hash = (hash ^ std::hash<std::string_view>()(names[i])) * 1099511628211ull;
        }
        if (bytes > kMaxNameBytes) return nullptr;
        auto it = m_shapes.find(hash);
        if (it == m_shapes.end()) {
            if (m_shapes.size() < kMaxShapes) m_shapes.emplace(hash, Shape{std::vector<std::string>(names, names + count)});
            return nullptr;
        }
        Shape& shape = it->second;
        // Another list under the same hash goes member by member.
        if (!std::equal(shape.names.begin(), shape.names.end(), names, names + count)) return nullptr;
        if (shape.assigner >= 0) return m_assigners[size_t(shape.assigner)];
        if (shape.assigner == kNoAssigner || ++shape.seen < kSightings) return nullptr;
        if (m_assigners.length() >= kMaxAssigners) {
            shape.assigner = kNoAssigner;
            return nullptr;
        }
        JS::RootedObject fn(cx, compile(cx, shape.names));
        if (!fn || !m_assigners.append(fn)) {
            JS_ClearPendingException(cx);
            shape.assigner = kNoAssigner;
            return nullptr;
        }
        shape.assigner = int(m_assigners.length() - 1);
        return fn;
    }

    // The key "constructor", asked of every object written; a pinned atom lives as long as the
    // runtime, so the key needs no root.
    bool constructorKey(JSContext* cx, JS::MutableHandleId id) {
        if (m_constructor.isVoid()) {
            JSString* atom = JS_AtomizeAndPinString(cx, "constructor");
            if (!atom) {
                JS_ClearPendingException(cx);
                return false;
            }
            m_constructor = JS::PropertyKey::fromPinnedString(atom);
        }
        id.set(m_constructor);
        return true;
    }

    // The member names kept for objects of the shapes given (the object's, then each
    // prototype's), or null.
    KeptMemberNames* keptNames(const void* const* shapes, size_t count) const {
        KeptMemberNames* kept = m_kept[slotOf(shapes[0])];
        if (!kept || kept->chain != count) return nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (kept->shapes[i] != shapes[i]) return nullptr;
        }
        return kept;
    }

    // Takes the names made (unheld). Best effort: names not kept are collected again next time.
    void keepNames(KeptMemberNames* made) {
        if (m_noKeeping || made->names.size() > kMaxKeptNames || made->bytes.size() > kMaxNameBytes) {
            delete made;
            return;
        }
        KeptMemberNames*& slot = m_kept[slotOf(made->shapes[0])];
        KeptMemberNames::release(slot);
        ++made->refs;
        slot = made;
    }

    ~AmfObjectShapes() {
        JS_RemoveWeakPointerZonesCallback(m_cx, &forgetShapes);
        forgetKeptNames();
    }

private:
    static constexpr size_t kKeptSlots = 64;
    static constexpr size_t kMaxKeptNames = 32;

    static size_t slotOf(const void* shape) { return (uintptr_t(shape) >> 4) * 0x9E3779B97F4A7C15ull >> 58; }

    // A shape is known to stay what it is only until the next collection, which may free it
    // or move it: the weak-pointer pass (after marking, and after every compacting step)
    // forgets every kept list.
    static void forgetShapes(JSTracer*, void* data) { static_cast<AmfObjectShapes*>(data)->forgetKeptNames(); }
    void forgetKeptNames() {
        for (KeptMemberNames*& slot : m_kept) KeptMemberNames::release(slot);
    }

    static constexpr size_t kMinMembers = 2;
    static constexpr size_t kMaxMembers = 32;
    static constexpr size_t kMaxNameBytes = 1024;
    static constexpr size_t kMaxShapes = 1024;
    static constexpr size_t kMaxAssigners = 128;
    static constexpr int kSightings = 3;
    static constexpr int kNoAssigner = -2;

    struct Shape {
        std::vector<std::string> names;
        int seen = 1;
        int assigner = -1;
    };

    // function (o, a0, a1, ...) { o["name0"] = a0; ... } with every unit of a name escaped, so
    // that the keys are exactly the units the member-at-a-time way makes.
    static JSObject* compile(JSContext* cx, const std::vector<std::string>& names) {
        static const char kHex[] = "0123456789abcdef";
        std::u16string body;
        std::vector<std::string> params{"o"};
        for (size_t i = 0; i < names.size(); ++i) {
            params.push_back("a" + std::to_string(i));
            body += u"o[\"";
            for (unsigned char c : names[i]) {
                body += u"\\x";
                body += char16_t(kHex[c >> 4]);
                body += char16_t(kHex[c & 15]);
            }
            body += u"\"]=a";
            for (char d : std::to_string(i)) body += char16_t(d);
            body += u';';
        }
        std::vector<const char*> argv;
        for (const std::string& p : params) argv.push_back(p.c_str());
        JS::SourceText<char16_t> source;
        if (!source.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed)) return nullptr;
        JS::CompileOptions options(cx);
        JS::RootedObjectVector scope(cx);
        JSFunction* fn = JS::CompileFunction(cx, scope, options, "assign", unsigned(argv.size()), argv.data(), source);
        return fn ? JS_GetFunctionObject(fn) : nullptr;
    }

    JSContext* m_cx;
    std::unordered_map<uint64_t, Shape> m_shapes;
    jsid m_constructor = JS::PropertyKey::Void();
    JS::PersistentRooted<JS::GCVector<JSObject*, 0, ::js::SystemAllocPolicy>> m_assigners;
    KeptMemberNames* m_kept[kKeptSlots] = {};
    bool m_noKeeping = false;
};

void deleteAmfObjectShapes(AmfObjectShapes* shapes) { delete shapes; }

}  // namespace ktl::js

namespace {
// Contexts not made by the engine layer have no table: every object goes member by member.
ktl::js::AmfObjectShapes* objectShapesOf(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    if (!data) return nullptr;
    if (!data->amfShapes) data->amfShapes = new ktl::js::AmfObjectShapes(cx);
    return data->amfShapes;
}
}  // namespace

void forgetAmfObjectShapes(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    if (!data) return;
    delete data->amfShapes;
    data->amfShapes = nullptr;
}

std::string jsStringBytes(JSContext* cx, JSString* str) {
    std::string out;
    if (!str) return out;
    JS::RootedString s(cx, str);
    appendStringBytes(cx, s, out);
    return out;
}

void rzClearPendingException(JSContext* cx) { JS_ClearPendingException(cx); }

class RZJSSerializer::DepthGuard {
public:
    explicit DepthGuard(RZJSSerializer& s) : m_s(s) { ++m_s.m_depth; }
    ~DepthGuard() { --m_s.m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // Beyond the cap: a writer refuses the value, a reader fails as on damaged data.
    bool tooDeep() {
        if (m_s.m_depth <= kMaxDepth) return false;
        if (m_s.isWriter()) m_s.refuse("nesting");
        m_s.parseError(m_s.position(), RZString("Values nest deeper than ") + RZString::fromInt(kMaxDepth) +
                                           RZString(" levels"));
        return true;
    }

private:
    RZJSSerializer& m_s;
};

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
        m_shapes = objectShapesOf(m_cx);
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
    JSString* s = JS_NewStringCopyN(m_cx, bytes, length);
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
            // A strict array still being read: it is made now, and gets its elements set.
            JS::RootedObject array(m_cx, JS::NewArrayObject(m_cx, 0));
            if (!array) throw RZOutOfMemory();
            m_amf0Table[index] = array;
            JS::RootedValue v(m_cx, JS::ObjectValue(*array));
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
        JS::RootedValue element(m_cx);
        for (uint32_t i = 0; i < n; ++i) {
            if (!JS_GetElement(m_cx, obj, i, &element)) {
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
    JS::RootedValueVector elements(m_cx);
    if (!elements.reserve(count)) throw RZOutOfMemory();
    JS::RootedValue element(m_cx);
    for (uint32_t i = 0; i < count; ++i) {
        if (transferValue(&element, nullptr, false) == kObjectEnd) break;
        elements.infallibleAppend(element);
    }
    JS::RootedObject array(m_cx, m_amf0Table[slot]);
    if (!array) {
        array = JS::NewArrayObject(m_cx, elements);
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
            shapes->keepNames(made.release());
        } catch (const std::bad_alloc&) {
        }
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

// The members are read first and given to the object in one go (see ObjectShapes); each still
// goes through the object's own assignment, as if set one at a time.
// The members of one object being read: the names and values stay (the values rooted, the
// object first) until the object gets them all; dropped however the reading ends, the members
// of enclosing objects lying below.
class RZJSSerializer::MemberBatch {
public:
    MemberBatch(RZJSSerializer& s, JS::HandleObject obj)
        : m_s(s), m_names(s.m_memberNames.length()), m_values(s.m_memberValues.length()) {
        if (!m_s.m_memberValues.append(JS::ObjectValue(*obj))) throw RZOutOfMemory();
    }
    ~MemberBatch() {
        m_s.m_memberNames.shrinkBy(m_s.m_memberNames.length() - m_names);
        m_s.m_memberValues.shrinkBy(m_s.m_memberValues.length() - m_values);
    }
    MemberBatch(const MemberBatch&) = delete;
    MemberBatch& operator=(const MemberBatch&) = delete;

    void addValue(JS::HandleValue value) {
        if (!m_s.m_memberValues.append(value)) throw RZOutOfMemory();
    }
    // The names, one per value, in the order of the values; their bytes must stay put.
    void addName(std::string_view name) {
        if (!m_s.m_memberNames.append(name)) throw RZOutOfMemory();
    }

    // Each member goes through the object's own assignment, as if set one at a time, the first
    // one refused ending it; a list of names seen before goes in one call (see AmfObjectShapes).
    void assign(JS::HandleObject obj) {
        JSContext* cx = m_s.m_cx;
        const size_t count = m_s.m_memberNames.length() - m_names;
        const JS::Value* values = m_s.m_memberValues.begin() + m_values;  // the object, then the members
        ktl::js::AmfObjectShapes* shapes = objectShapesOf(cx);
        JS::RootedObject assigner(cx, shapes ? shapes->assigner(cx, m_s.m_memberNames.begin() + m_names, count) : nullptr);
        if (assigner) {
            JS::RootedValue fn(cx, JS::ObjectValue(*assigner));
            JS::RootedValue rval(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::fromMarkedLocation(count + 1, values),
                          &rval))
                m_s.m_host->reportPendingException(cx);
            return;
        }
        JS::RootedValue member(cx);
        for (size_t i = 0; i < count; ++i) {
            member.set(m_s.m_memberValues[m_values + 1 + i]);
            if (!m_s.setMember(obj, m_s.m_memberNames[m_names + i], member)) break;
        }
    }

private:
    RZJSSerializer& m_s;
    size_t m_names;
    size_t m_values;
};

void RZJSSerializer::readMembers(JS::HandleObject obj) {
    MemberBatch batch(*this, obj);
    JS::RootedValue member(m_cx);
    std::string_view name;
    for (;;) {
        // The name's bytes stay where they are, in the data.
        member.setUndefined();
        const int marker = transferAMF0(&member, nullptr, false, &name);
        if (isFailed() || marker == kObjectEnd) break;
        batch.addValue(member);
        batch.addName(name);
    }
    batch.assign(obj);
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
        for (size_t i = 0; i < names.size(); ++i) {
            if (!JS_ForwardGetPropertyTo(m_cx, obj, ids[names.at(i)], receiver, &member)) {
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
    bool initialize = false;
    if (marker == kTypedObject) {
        uint32_t length = 0;
        const char* text = RZDataParser::readString(2, length);
        if (isFailed()) return;
        obj = newTypedObject(std::string(text, length), initialize);
    } else {
        obj = JS_NewPlainObject(m_cx);
    }
    if (!obj) throw RZOutOfMemory();
    enterAMF0(obj);
    value.setObject(*obj);
    readMembers(obj);
    if (initialize) callOnInitialize(obj);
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

// ---- AMF3 ----

int RZJSSerializer::chooseAMF3Marker(JS::HandleValue value) {
    if (value.isString()) return k3String;
    if (value.isInt32()) {
        int32_t i = value.toInt32();
        return i >= kMinInt29 && i <= kMaxInt29 ? k3Integer : k3Double;
    }
    if (value.isDouble()) return k3Double;
    if (value.isUndefined()) return k3Undefined;
    if (value.isNull()) return k3Null;
    if (value.isBoolean()) return value.toBoolean() ? k3True : k3False;
    if (!value.isObject()) return k3Undefined;
    JS::RootedObject obj(m_cx, &value.toObject());
    if (isPlainObject(m_cx, obj)) return k3Object;
    if (isArrayObject(m_cx, obj)) return k3Array;
    if (isValidDate(m_cx, obj)) return k3Date;
    const char* cls = classNameOf(obj);
    if (!std::strcmp(cls, "XML") || !std::strcmp(cls, "XMLNode")) {
        RZXmlNode* node = ktl::js::getXmlNodeHook(obj);
        return node && node->amf3Kind == k3XMLDoc ? k3XMLDoc : k3XML;
    }
    if (!std::strcmp(cls, "ByteArray")) return k3ByteArray;
    if (!std::strcmp(cls, "VectorInt")) {
        VectorIntJS* v = ktl::js::getVectorIntHook(obj);
        if (v && v->kind >= k3VectorInt && v->kind <= k3VectorObject) return v->kind;
        return k3Object;
    }
    if (!std::strcmp(cls, "Dictionary")) return ktl::js::getDictionary(m_cx, obj) ? k3Dictionary : k3Object;
    return k3Object;
}

int RZJSSerializer::transferAMF3(JS::MutableHandleValue value) {
    DepthGuard depth(*this);
    if (depth.tooDeep()) return k3Undefined;
    int marker;
    if (isWriter()) {
        marker = chooseAMF3Marker(value);
        writeU8(uint8_t(marker));
    } else {
        marker = readU8();
        if (isFailed()) return k3Undefined;
    }
    switch (marker) {
        case k3Undefined: value.setUndefined(); break;
        case k3Null: value.setNull(); break;
        case k3False: value.setBoolean(false); break;
        case k3True: value.setBoolean(true); break;
        case k3Integer: transferAMF3Integer(value); break;
        case k3Double: transferAMF3Double(value); break;
        case k3String: transferAMF3String(value); break;
        case k3XMLDoc:
        case k3XML: transferAMF3XML(value, marker); break;
        case k3Date: transferAMF3Date(value); break;
        case k3Array: transferAMF3Array(value); break;
        case k3Object: transferAMF3Object(value); break;
        case k3ByteArray: transferAMF3ByteArray(value); break;
        case k3VectorInt:
        case k3VectorUInt:
        case k3VectorDouble:
        case k3VectorObject: transferAMF3Vector(value, marker); break;
        case k3Dictionary: transferAMF3Dictionary(value); break;
        default: value.setUndefined(); break;  // unknown markers read as undefined
    }
    return marker;
}

bool RZJSSerializer::amf3Reference(JS::MutableHandleValue value, uint32_t& inlineValue) {
    inlineValue = 0;
    if (isWriter()) {
        JSObject* obj = &value.toObject();
        for (size_t i = 0; i < m_amf3Objects.length(); ++i) {
            if (m_amf3Objects[i].isObject() && &m_amf3Objects[i].toObject() == obj) {
                writeU29Header(i, false);
                return true;
            }
        }
        if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
        return false;
    }
    uint32_t header = readU29();
    if (isFailed()) return true;
    if (header & 1) {
        inlineValue = header >> 1;
        return false;
    }
    uint32_t index = header >> 1;
    if (index < m_amf3Objects.length()) {
        if (m_amf3Objects[index].isObject()) value.set(m_amf3Objects[index]);
    } else {
        failAtCursor();
    }
    return true;
}

void RZJSSerializer::transferAMF3Integer(JS::MutableHandleValue value) {
    if (isWriter()) {
        writeU29(uint32_t(value.toInt32()) & kMaxU29);
        return;
    }
    uint32_t u = readU29();
    int32_t i = (u & 0x10000000) ? int32_t(u | 0xE0000000u) : int32_t(u);
    value.set(JS::NumberValue(double(i)));
}

void RZJSSerializer::transferAMF3Double(JS::MutableHandleValue value) {
    if (isWriter()) {
        writeDouble(value.isInt32() ? double(value.toInt32()) : value.toNumber());
        return;
    }
    value.set(ktl::js::scriptNumber(readDouble()));
}

void RZJSSerializer::transferAMF3String(JS::MutableHandleValue value) {
    if (isWriter()) {
        writeString(std::string_view(jsStringBytes(m_cx, value.toString())));
        return;
    }
    const std::string& text = readString();
    if (isFailed()) return;
    JSString* s = newString(text.data(), text.size());
    if (!s) return;
    value.setString(s);
    root(value);
}

void RZJSSerializer::transferAMF3XML(JS::MutableHandleValue value, int marker) {
    uint32_t n = 0;
    if (isWriter()) {
        RZXmlNode* node = ktl::js::getXmlNodeHook(&value.toObject());
        if (amf3Reference(value, n)) return;
        writeXMLString(node ? node->toXmlString(m_cx) : std::string());
        return;
    }
    if (amf3Reference(value, n)) return;
    std::unique_ptr<char[]> text(readXMLString((n << 1) | 1));
    if (isFailed()) return;
    JS::RootedObject obj(m_cx, ktl::js::newXmlDocumentObject(m_cx, text.get(), n, uint8_t(marker)));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    root(value);
}

void RZJSSerializer::transferAMF3Date(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        double ms = 0;
        if (!callNumberMethod(obj, "getTime", ms)) ms = 0;
        if (amf3Reference(value, n)) return;
        writeU29(1);
        writeDouble(ms);
        return;
    }
    if (amf3Reference(value, n)) return;
    double ms = readDouble();
    if (isFailed()) return;
    JS::RootedObject date(m_cx, JS::NewDateObject(m_cx, JS::TimeClip(JS::CanonicalizeNaN(ms))));
    if (!date) throw RZOutOfMemory();
    value.setObject(*date);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    root(value);
}

void RZJSSerializer::transferAMF3Array(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        if (amf3Reference(value, n)) return;
        JS::RootedObject obj(m_cx, &value.toObject());
        writeU29(1);  // no dense part: every element goes by its name
        JS::Rooted<JS::IdVector> ids(m_cx, JS::IdVector(m_cx));
        if (!JS_Enumerate(m_cx, obj, &ids)) JS_ClearPendingException(m_cx);
        JS::RootedValue member(m_cx);
        std::string name;
        for (size_t i = 0; i < ids.length(); ++i) {
            if (!idText(ids[i], name)) continue;
            // The empty name ends the part: a member named "" has no form here.
            if (name.empty()) continue;
            if (!JS_GetPropertyById(m_cx, obj, ids[i], &member)) {
                m_host->reportPendingException(m_cx);
                member.setUndefined();
            }
            writeString(std::string_view(name));
            transferAMF3(&member);
        }
        writeU29(1);
        return;
    }
    if (amf3Reference(value, n)) return;
    if (n > remaining()) {
        failAtCursor();
        return;
    }
    JS::RootedObject array(m_cx, JS::NewArrayObject(m_cx, 0));
    if (!array) throw RZOutOfMemory();
    value.setObject(*array);
    root(value);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    JS::RootedValue member(m_cx);
    for (;;) {
        std::string name = readString();
        if (isFailed() || name.empty()) break;
        transferAMF3(&member);
        if (isFailed() || !setMember(array, name, member)) break;
    }
    for (uint32_t i = 0; i < n && !isFailed(); ++i) {
        transferAMF3(&member);
        if (isFailed()) break;
        if (!JS_SetElement(m_cx, array, i, member)) {
            m_host->reportPendingException(m_cx);
            break;
        }
    }
}

void RZJSSerializer::transferAMF3Object(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        if (amf3Reference(value, n)) return;
        JS::RootedObject obj(m_cx, &value.toObject());
        writeU29(0x0B);  // inline object, inline traits, dynamic, no sealed members
        std::string className;
        if (!constructorName(obj, className) || className == "Object") className.clear();
        writeString(std::string_view(className));
        MemberNames names;
        JS::Rooted<MemberIds> ids(m_cx, MemberIds(m_cx));
        collectPropertyNames(obj, names, &ids);
        JS::RootedValue member(m_cx);
        JS::RootedValue receiver(m_cx, JS::ObjectValue(*obj));
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty()) continue;  // "" ends the dynamic members
            if (!JS_ForwardGetPropertyTo(m_cx, obj, ids[names.at(i)], receiver, &member)) {
                m_host->reportPendingException(m_cx);
                continue;
            }
            if (isCallableValue(member)) continue;
            writeString(names[i]);
            transferAMF3(&member);
        }
        writeU29(1);
        return;
    }
    if (amf3Reference(value, n)) return;
    uint32_t header = (n << 1) | 1;
    // Bounded before the traits are looked at, so a traits reference is held to it too.
    if ((header >> 4) > remaining() || (header & 7) == 7) {
        failAtCursor();
        return;
    }
    bool dynamic;
    bool externalizable = false;
    std::string className;
    std::vector<std::string> sealed;
    if ((header & 3) == 1) {
        uint32_t index = header >> 2;
        if (index >= m_traits.size()) {
            failAtCursor();
            return;
        }
        const Traits& t = m_traits[index];
        externalizable = (t.header & 7) == 7;
        dynamic = (t.header & 8) != 0;
        if ((t.header >> 4) > remaining()) {
            failAtCursor();
            return;
        }
        className = t.className;
        sealed = t.sealed;
    } else {
        dynamic = (header & 8) != 0;
        uint32_t count = header >> 4;
        className = readString();
        sealed.reserve(count);
        for (uint32_t i = 0; i < count && !isFailed(); ++i) sealed.push_back(readString());
        if (isFailed()) return;
        m_traits.push_back(Traits{header, className, sealed});
    }
    bool initialize = false;
    JS::RootedObject obj(m_cx, className.empty() ? JS_NewPlainObject(m_cx) : newTypedObject(className, initialize));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    root(value);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    if (externalizable) {
        failAtCursor();
        return;
    }
    JS::RootedValue member(m_cx);
    if (sealed.empty() && dynamic) {
        // Read whole, then given in one go like an AMF0 object. The names are copied: the string
        // table they come from moves as it grows.
        MemberBatch batch(*this, obj);
        std::string bytes;
        std::vector<uint32_t> ends;
        while (!isFailed()) {
            const std::string& name = readString();
            if (isFailed() || name.empty()) break;
            bytes += name;
            transferAMF3(&member);
            if (isFailed()) break;
            ends.push_back(uint32_t(bytes.size()));
            batch.addValue(member);
        }
        uint32_t start = 0;
        for (uint32_t end : ends) {
            batch.addName(std::string_view(bytes.data() + start, end - start));
            start = end;
        }
        batch.assign(obj);
        if (initialize) callOnInitialize(obj);
        return;
    }
    bool stored = true;
    for (size_t i = 0; i < sealed.size() && stored; ++i) {
        transferAMF3(&member);
        if (isFailed()) return;
        stored = setMember(obj, sealed[i], member);
    }
    while (dynamic && stored && !isFailed()) {
        std::string name = readString();
        if (isFailed() || name.empty()) break;
        transferAMF3(&member);
        if (isFailed()) break;
        stored = setMember(obj, name, member);
    }
    if (initialize) callOnInitialize(obj);
}

void RZJSSerializer::transferAMF3ByteArray(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        RZByteArray* bytes = ktl::js::getByteArray(&value.toObject());
        if (amf3Reference(value, n)) return;
        uint32_t length = bytes ? bytes->length() : 0;
        writeU29Header(length, true);
        writeBytes(bytes ? bytes->data() : nullptr, length);
        return;
    }
    if (amf3Reference(value, n)) return;
    if (n > remaining()) {
        failAtCursor();
        return;
    }
    const uint8_t* data = readBytes(n);
    if (!data && n) return;
    auto* bytes = new RZByteArray;
    bytes->writeRaw(data, n);
    JS::RootedObject obj(m_cx, ktl::js::newByteArrayObject(m_cx, bytes));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    root(value);
}

void RZJSSerializer::transferAMF3Vector(JS::MutableHandleValue value, int marker) {
    uint32_t n = 0;
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        if (amf3Reference(value, n)) return;
        VectorIntJS* v = ktl::js::getVectorIntHook(obj);
        size_t count = v ? v->elements.size() : 0;
        writeU29Header(count, true);
        writeU8(v && v->fixed ? 1 : 0);
        JS::RootedValue element(m_cx);
        if (marker == k3VectorObject) {
            if (!v) {
                writeString(std::string_view());
                return;
            }
            JS::RootedString typeName(m_cx, v->typeName);
            writeString(std::string_view(typeName ? jsStringBytes(m_cx, typeName) : std::string()));
        }
        for (size_t i = 0; i < count; ++i) {
            // The carrier may change under script calls made by conversions: re-check each time.
            v = ktl::js::getVectorIntHook(obj);
            if (!v || i >= v->elements.size()) {
                element.setUndefined();
            } else {
                element = v->elements[i];
            }
            if (marker == k3VectorDouble) {
                double d = 0;
                if (!JS::ToNumber(m_cx, element, &d)) m_host->reportPendingException(m_cx);
                writeDouble(d);
            } else if (marker == k3VectorObject) {
                transferAMF3(&element);
            } else {
                int32_t i32 = 0;
                if (!JS::ToInt32(m_cx, element, &i32)) m_host->reportPendingException(m_cx);
                writeU32(uint32_t(i32));
            }
        }
        return;
    }
    if (amf3Reference(value, n)) return;
    if (n > remaining()) {
        failAtCursor();
        return;
    }
    // The slot is taken now, so elements that refer back see it (still empty).
    size_t slot = m_amf3Objects.length();
    if (!m_amf3Objects.append(JS::UndefinedValue())) throw RZOutOfMemory();
    bool fixed = readU8() != 0;
    JS::RootedString typeName(m_cx);
    JS::RootedValueVector elements(m_cx);
    if (!elements.reserve(n)) throw RZOutOfMemory();
    if (marker == k3VectorObject && !isFailed()) {
        const std::string& text = readString();
        if (!isFailed()) typeName = newString(text.data(), text.size());
    }
    JS::RootedValue element(m_cx);
    for (uint32_t i = 0; i < n && !isFailed(); ++i) {
        if (marker == k3VectorDouble) {
            double d = readDouble();
            if (isFailed()) break;
            element.set(ktl::js::scriptNumber(d));
        } else if (marker == k3VectorObject) {
            transferAMF3(&element);
            if (isFailed()) break;
        } else {
            int32_t i32 = int32_t(readU32());
            if (isFailed()) break;
            element.setInt32(i32);
        }
        if (!elements.append(element)) throw RZOutOfMemory();
    }
    auto* v = new VectorIntJS;
    v->count = int32_t(elements.length());
    v->fixed = fixed;
    v->kind = marker;
    v->typeName = typeName;
    v->elements.reserve(elements.length());
    for (size_t i = 0; i < elements.length(); ++i) v->elements.emplace_back(elements[i]);
    JS::RootedObject obj(m_cx, ktl::js::newVectorIntObject(m_cx, v));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    m_amf3Objects[slot] = value;
    root(value);
}

void RZJSSerializer::transferAMF3Dictionary(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        JS::RootedObject obj(m_cx, &value.toObject());
        if (amf3Reference(value, n)) return;
        DictionaryJS* d = ktl::js::getDictionary(m_cx, obj);
        size_t count = d ? std::min(d->keys.size(), d->values.size()) : 0;
        writeU29Header(count, true);
        writeU8(d && d->weakKeys ? 1 : 0);
        JS::RootedValue key(m_cx);
        JS::RootedValue member(m_cx);
        for (size_t i = 0; i < count; ++i) {
            d = ktl::js::getDictionary(m_cx, obj);
            bool present = d && i < d->keys.size() && i < d->values.size();
            key = present ? JS::Value(d->keys[i]) : JS::UndefinedValue();
            member = present ? JS::Value(d->values[i]) : JS::UndefinedValue();
            transferAMF3(&key);
            transferAMF3(&member);
        }
        return;
    }
    if (amf3Reference(value, n)) return;
    if (n > remaining()) {
        failAtCursor();
        return;
    }
    size_t slot = m_amf3Objects.length();
    if (!m_amf3Objects.append(JS::UndefinedValue())) throw RZOutOfMemory();
    bool weak = readU8() != 0;
    JS::RootedValueVector keys(m_cx);
    JS::RootedValueVector values(m_cx);
    JS::RootedValue key(m_cx);
    JS::RootedValue member(m_cx);
    for (uint32_t i = 0; i < n && !isFailed(); ++i) {
        transferAMF3(&key);
        if (isFailed()) break;
        transferAMF3(&member);
        if (isFailed()) break;
        if (!keys.append(key) || !values.append(member)) throw RZOutOfMemory();
    }
    auto* d = new DictionaryJS;
    d->count = int32_t(keys.length());
    d->weakKeys = weak;
    d->keys.reserve(keys.length());
    d->values.reserve(values.length());
    for (size_t i = 0; i < keys.length(); ++i) {
        d->keys.emplace_back(keys[i]);
        d->values.emplace_back(values[i]);
    }
    JS::RootedObject obj(m_cx, ktl::js::newDictionaryObject(d, m_cx));
    if (!obj) throw RZOutOfMemory();
    value.setObject(*obj);
    m_amf3Objects[slot] = value;
    root(value);
}
