// The AMF serializer's caches of object shapes, one table per context: the kept names (the
// sorted member names a writer keeps for a chain of plain-object shapes), the member
// assigners (the script functions a reader makes objects of a name list it keeps meeting with)
// and the sightings of the texts a reader makes atoms of.
// Only the serializer's sources include this.
#pragma once

#include <js/CompilationAndEvaluation.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "JSAmfSerializer.h"
#include "ZelEngine.h"

namespace ktl::js {

// The longest chain of shapes (an object's and its prototypes') whose names are kept.
constexpr size_t kMaxShapeChain = 8;

// Names are a few bytes: compared in at most two overlapping words.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (n >= 8) {
        std::memcpy(&x0, a, 8);
        std::memcpy(&y0, b, 8);
        std::memcpy(&x1, a + n - 8, 8);
        std::memcpy(&y1, b + n - 8, 8);
    } else if (n >= 4) {
        uint32_t u[4];
        std::memcpy(&u[0], a, 4);
        std::memcpy(&u[1], b, 4);
        std::memcpy(&u[2], a + n - 4, 4);
        std::memcpy(&u[3], b + n - 4, 4);
        x0 = u[0], y0 = u[1], x1 = u[2], y1 = u[3];
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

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
    // For each name, the slot of the object holding it as a data member of its own, or -1.
    std::vector<int32_t> slots;
    bool constructorPlain = false;  // reading "constructor" finds a data member or none
    static void release(KeptMemberNames*& kept) {
        if (kept && --kept->refs == 0) delete kept;
        kept = nullptr;
    }
};

// Objects of one kind arrive again and again with the same member names (commands, their info
// objects, the rows of a table). For such a list of names a small script function is made that
// builds the object from its values in one call: a literal of those names, which the engine
// makes from one template (its shape and slots at once). A literal defines its members where
// assignment may run a setter or meet a read-only member along the prototype: it is used only
// while Object.prototype has none of the names (checked again after each collection, and
// whenever its shape changes) and no name is "__proto__". Otherwise a function that assigns
// the names one by one does: the engine's own assignment, as one member at a time, but with its
// inline caches instead of a lookup per member. Lists are counted first and only a list seen a
// few times gets a function, within fixed bounds, so that a peer sending ever new names costs
// no more than the member-at-a-time way. Written objects are alike too: the sorted names of a
// plain object are kept by its shapes (its own and its prototypes'), which fix its keys.
class AmfObjectShapes {
public:
    explicit AmfObjectShapes(JSContext* cx) : m_cx(cx), m_assigners(cx), m_gathered(cx) {
        if (!JS_AddWeakPointerZonesCallback(cx, &forgetShapes, this)) m_noKeeping = true;
    }
    AmfObjectShapes(const AmfObjectShapes&) = delete;
    AmfObjectShapes& operator=(const AmfObjectShapes&) = delete;

    // One list of member names read, with what was made for it.
    struct NameList {
        uint64_t hash;
        std::string bytes;           // the names one after another
        std::vector<uint32_t> ends;  // where each ends in bytes
        int seen = 1;
        int assigner = -1;  // index of the assigner made, or kNone
        int maker = -1;     // index of the literal made, or kNone
        // Object.prototype and its shape when it was last found to have none of the names, in
        // the collection epoch of the finding.
        const void* freeProto = nullptr;
        const void* freeShape = nullptr;
        uint64_t freeEpoch = 0;
        bool matches(const std::string_view* names, size_t count) const {
            if (count != ends.size()) return false;
            uint32_t at = 0;
            for (size_t i = 0; i < count; ++i) {
                const uint32_t n = ends[i] - at;
                if (names[i].size() != n || !sameBytes(names[i].data(), bytes.data() + at, n)) return false;
                at = ends[i];
            }
            return true;
        }
    };

    // A hash of a list of names: each name by its length and its first and last bytes (the list
    // found is compared whole).
    static uint64_t hashNames(const std::string_view* names, size_t count) {
        uint64_t hash = 0x9E3779B97F4A7C15ull ^ count;
        for (size_t i = 0; i < count; ++i) {
            const char* p = names[i].data();
            const size_t n = names[i].size();
            uint64_t a = 0, b = 0;
            if (n >= 8) {
                std::memcpy(&a, p, 8);
                std::memcpy(&b, p + n - 8, 8);
            } else if (n >= 4) {
                uint32_t x, y;
                std::memcpy(&x, p, 4);
                std::memcpy(&y, p + n - 4, 4);
                a = x;
                b = y;
            } else {
                for (size_t k = 0; k < n; ++k) a = (a << 8) | uint8_t(p[k]);
            }
            hash = (hash ^ (a * 0xC2B2AE3D27D4EB4Full) ^ (b * 0x165667B19E3779F9ull) ^ n) * 0x100000001B3ull;
            hash ^= hash >> 29;
        }
        return hash;
    }

    // The list for the names, counted as one more sighting; null when it is not counted.
    NameList* nameList(const std::string_view* names, size_t count) {
        if (count < kMinMembers || count > kMaxMembers) return nullptr;
        const uint64_t hash = hashNames(names, count);
        NameList*& recent = m_recent[hash >> 58];
        NameList* list = recent && recent->hash == hash ? recent : nullptr;
        if (!list) {
            auto it = m_lists.find(hash);
            if (it == m_lists.end()) {
                if (m_lists.size() >= kMaxShapes) return nullptr;
                size_t bytes = 0;
                for (size_t i = 0; i < count; ++i) bytes += names[i].size();
                if (bytes > kMaxNameBytes) return nullptr;
                NameList made{hash, std::string(), {}};
                made.ends.reserve(count);
                for (size_t i = 0; i < count; ++i) {
                    made.bytes.append(names[i].data(), names[i].size());
                    made.ends.push_back(uint32_t(made.bytes.size()));
                }
                recent = &m_lists.emplace(hash, std::move(made)).first->second;
                return nullptr;
            }
            list = recent = &it->second;
        }
        // Another list under the same hash goes member by member.
        if (!list->matches(names, count)) return nullptr;
        if (list->seen < kSightings) ++list->seen;
        return list;
    }

    // The literal for the list (called with the values, gives the object), when it makes what
    // assigning the members one by one to a new plain object of the current realm makes; else null.
    JSObject* maker(JSContext* cx, NameList& list) {
        if (list.seen < kSightings || list.maker == kNone) return nullptr;
        JS::RootedObject proto(cx, JS::GetRealmObjectPrototype(cx));
        if (!proto) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        const void* protoShape = reinterpret_cast<const JS::shadow::Object*>(proto.get())->shape;
        if (list.maker >= 0 && list.freeEpoch == m_epoch && list.freeProto == proto && list.freeShape == protoShape) {
            JSObject* fn = m_assigners[size_t(list.maker)];
            if (JS::GetObjectRealmOrNull(fn) == JS::GetCurrentRealmOrNull(cx)) return fn;
            return nullptr;
        }
        if (m_noKeeping) return nullptr;
        // Free of the names: no member of Object.prototype a setter, a read-only member or an
        // inherited value could take the place of.
        JS::RootedId id(cx);
        uint32_t at = 0;
        for (uint32_t end : list.ends) {
            const std::string_view name(list.bytes.data() + at, end - at);
            at = end;
            if (name == "__proto__") {
                list.maker = kNone;
                return nullptr;
            }
            JS::RootedString atom(cx, JS_AtomizeStringN(cx, name.data(), name.size()));
            bool has = true;
            if (!atom || !JS_StringToId(cx, atom, &id) || !JS_HasOwnPropertyById(cx, proto, id, &has)) {
                JS_ClearPendingException(cx);
                return nullptr;
            }
            if (has) return nullptr;
        }
        if (list.maker == -1) list.maker = keepFunction(cx, list, true);
        if (list.maker == kNone) return nullptr;
        // Found before anything that could collect ran since (atoms, a lookup and compiling
        // run no script); the shape looked at again, as compiling may have collected.
        list.freeEpoch = m_epoch;
        list.freeProto = proto;
        list.freeShape = reinterpret_cast<const JS::shadow::Object*>(proto.get())->shape;
        if (list.freeShape != protoShape) return nullptr;
        JSObject* fn = m_assigners[size_t(list.maker)];
        return JS::GetObjectRealmOrNull(fn) == JS::GetCurrentRealmOrNull(cx) ? fn : nullptr;
    }

    // The assigner for the list (called with the object, then the values), or null.
    JSObject* assigner(JSContext* cx, NameList& list) {
        if (list.seen < kSightings) return nullptr;
        if (list.assigner == -1) list.assigner = keepFunction(cx, list, false);
        if (list.assigner < 0) return nullptr;
        return m_assigners[size_t(list.assigner)];
    }

    // Rooted room for the values of containers being read, kept from message to message; each
    // reader takes from the end and gives back what it took (see GatheredValues).
    using Gathered = JS::GCVector<JS::Value, 0, ::js::SystemAllocPolicy>;
    Gathered& gathered() { return m_gathered.get(); }
    void gatheredDone() {
        if (m_gathered.get().empty() && m_gathered.get().capacity() > kMaxGathered) m_gathered.get().clearAndFree();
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

    // Texts a little too long to be kept inside the engine's string cell arrive again and again
    // too (a connection's addresses and agent, stream names): such a text met a second time is
    // made an atom, which the engine finds again by its units instead of allocating them anew.
    // Whether it was met is told by a small table of sightings by hash and length; a collision
    // only makes an atom of a text seen once. Shorter texts are cheaper made; longer ones cost
    // more to hash and compare than to copy.
    static constexpr size_t kMinSharedText = 25;
    static constexpr size_t kMaxSharedText = 128;
    bool repeatedText(const char* bytes, size_t length) {
        if (length < kMinSharedText || length > kMaxSharedText) return false;
        uint64_t w[4];
        std::memcpy(&w[0], bytes, 8);
        std::memcpy(&w[1], bytes + 8, 8);
        std::memcpy(&w[2], bytes + length / 2 - 4, 8);
        std::memcpy(&w[3], bytes + length - 8, 8);
        uint64_t hash = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^
                        (w[2] * 0x165667B19E3779F9ull) ^ (w[3] * 0x27D4EB2F165667C5ull) ^ length;
        hash ^= hash >> 31;
        hash *= 0x94D049BB133111EBull;
        TextSighting& slot = m_texts[hash >> (64 - kTextSlotBits)];
        if (slot.hash == hash && slot.length == length) return true;
        slot.hash = hash;
        slot.length = uint32_t(length);
        return false;
    }

    // Counts the collections seen: a shape compared within one epoch is still the one compared.
    uint64_t epoch() const { return m_epoch; }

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
    static void forgetShapes(JSTracer*, void* data) {
        auto* shapes = static_cast<AmfObjectShapes*>(data);
        shapes->forgetKeptNames();
        ++shapes->m_epoch;
    }
    void forgetKeptNames() {
        for (KeptMemberNames*& slot : m_kept) KeptMemberNames::release(slot);
    }

    static constexpr size_t kMinMembers = 2;
    static constexpr size_t kMaxMembers = 32;
    static constexpr size_t kMaxNameBytes = 1024;
    static constexpr size_t kMaxShapes = 1024;
    static constexpr size_t kMaxAssigners = 128;
    static constexpr int kSightings = 3;
    static constexpr int kNone = -2;
    static constexpr size_t kMaxGathered = 1 << 12;  // values kept room for between messages (32 KB)

    // Compiles the list's literal or assigner and keeps it: its index, or kNone.
    int keepFunction(JSContext* cx, const NameList& list, bool literal) {
        if (m_assigners.length() >= kMaxAssigners) return kNone;
        JS::RootedObject fn(cx, compile(cx, list, literal));
        if (!fn || !m_assigners.append(fn)) {
            JS_ClearPendingException(cx);
            return kNone;
        }
        return int(m_assigners.length() - 1);
    }

    // function (o, a0, a1, ...) { o["name0"] = a0; ... }, or for a literal
    // function (a0, a1, ...) { return {"name0": a0, ...}; }, with every unit of a name escaped,
    // so that the keys are exactly the units the member-at-a-time way makes.
    static JSObject* compile(JSContext* cx, const NameList& list, bool literal) {
        static const char kHex[] = "0123456789abcdef";
        std::u16string body = literal ? u"return {" : u"";
        std::vector<std::string> params;
        if (!literal) params.push_back("o");
        uint32_t at = 0;
        for (size_t i = 0; i < list.ends.size(); ++i) {
            params.push_back("a" + std::to_string(i));
            body += literal ? u"\"" : u"o[\"";
            for (; at < list.ends[i]; ++at) {
                const unsigned char c = static_cast<unsigned char>(list.bytes[at]);
                body += u"\\x";
                body += char16_t(kHex[c >> 4]);
                body += char16_t(kHex[c & 15]);
            }
            body += literal ? u"\":a" : u"\"]=a";
            for (char d : std::to_string(i)) body += char16_t(d);
            body += literal ? u',' : u';';
        }
        if (literal) body += u"};";
        std::vector<const char*> argv;
        for (const std::string& p : params) argv.push_back(p.c_str());
        JS::SourceText<char16_t> source;
        if (!source.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed)) return nullptr;
        JS::CompileOptions options(cx);
        JS::RootedObjectVector scope(cx);
        JSFunction* fn = JS::CompileFunction(cx, scope, options, literal ? "make" : "assign", unsigned(argv.size()),
                                             argv.data(), source);
        return fn ? JS_GetFunctionObject(fn) : nullptr;
    }

    static constexpr unsigned kTextSlotBits = 8;
    struct TextSighting {
        uint64_t hash = 0;
        uint32_t length = 0;
    };

    JSContext* m_cx;
    std::unordered_map<uint64_t, NameList> m_lists;
    TextSighting m_texts[size_t(1) << kTextSlotBits];
    NameList* m_recent[64] = {};  // by the hash's top bits: the lists last found
    jsid m_constructor = JS::PropertyKey::Void();
    JS::PersistentRooted<JS::GCVector<JSObject*, 0, ::js::SystemAllocPolicy>> m_assigners;
    JS::PersistentRooted<Gathered> m_gathered;
    KeptMemberNames* m_kept[kKeptSlots] = {};
    uint64_t m_epoch = 1;  // collections seen
    bool m_noKeeping = false;
};

// The context's table, made on first use; null for a context the engine layer did not make
// (every object then goes member by member).
AmfObjectShapes* objectShapesOf(JSContext* cx);

}  // namespace ktl::js
