// Script values to AMF0/AMF3 bytes and back. One object does both directions: each type has one
// transfer function that writes in write mode and reads in read mode, so the two cannot drift
// apart. A serializer lives for one message, on the script thread, with the context's realm
// entered; everything it creates stays alive (rooted) until it is destroyed.
#pragma once

#include <js/GCVector.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/Vector.h>
#include <js/Value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rzparser.h"

namespace ktl::js {
// A member's name among the bytes of an object's names, and its key's place among its keys.
struct AmfMemberName {
    uint32_t offset;
    uint32_t length;
    uint32_t at;
    uint64_t head;  // the first bytes, for sorting
};
struct KeptMemberNames;
// A hold on kept names for one scope (released when it goes).
struct HeldNames {
    KeptMemberNames* kept = nullptr;
    HeldNames() = default;
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;
    ~HeldNames();
};
class AmfObjectShapes;
}

// JS_ClearPendingException, kept out of this header.
void rzClearPendingException(JSContext* cx);

// What the serializer needs of the application: the two array settings and the classes it
// registered for typed objects. The virtual machine supplies its own; the defaults are the
// settings' defaults and no registered class.
class RZJSSerializerHost {
public:
    virtual ~RZJSSerializerHost() = default;
    virtual float arraySparseness() { return 0.8f; }
    virtual int32_t maxArrayLength() { return 1024; }
    // The constructor registered under the class name; false when none is.
    virtual bool findRegisteredClass(JSContext*, const std::string& /*name*/, JS::MutableHandleObject /*ctor*/) {
        return false;
    }
    // False only when no class is registered (findRegisteredClass finds none for any name).
    virtual bool hasRegisteredClasses() { return true; }
    // A script call made by the serializer (a constructor, getTime, onInitialize) failed and left
    // an exception pending: report it the application's way. The default drops it.
    // (All inline: no key function, so code built with RTTI can derive from it.)
    virtual void reportPendingException(JSContext* cx) { rzClearPendingException(cx); }
};

class RZJSSerializer : public RZAMF3Parser {
public:
    // Deepest nesting of containers that is written or read. Real payloads nest a few levels;
    // the cap keeps a hostile peer (or a script's deep chain) from exhausting the stack.
    static constexpr int kMaxDepth = 256;

    // Writer; objectEncoding 0 writes objects as AMF0, 3 writes every object through marker 17.
    RZJSSerializer(JSContext* cx, RZJSSerializerHost* host, int objectEncoding);
    // Reader over bytes (not copied). Callers that decode client or peer data pass false.
    RZJSSerializer(const uint8_t* data, uint32_t length, JSContext* cx, RZJSSerializerHost* host,
                   bool throwOnError);
    // Reader over a message payload; never throws on short data.
    RZJSSerializer(const RZMessagePayloadView& message, JSContext* cx, RZJSSerializerHost* host);
    ~RZJSSerializer();

    // The marker written, or 9 after running out of memory. RZEncodingMismatch for a value
    // that has no form in this encoding (the caller may retry with object encoding 3).
    int writeValue(JS::HandleValue value);
    int writeNamedValue(const std::string& name, JS::HandleValue value);
    int writeValueAMF3(JS::HandleValue value);
    // The marker read; 9 at the end of an object, at the end of the data or after a failure.
    int readValue(JS::MutableHandleValue value);
    int readNamedValue(std::string& name, JS::MutableHandleValue value, bool resetReferences);
    int readValueAMF3(JS::MutableHandleValue value);

    void resetReferences();
    // Steps over one AMF0 value without building it; its marker, 9 at the end of the data.
    int skipAMF0Value();

    JSContext* context() const { return m_cx; }

private:
    class DepthGuard;
    class MemberBatch;
    class PendingObject;

    // A member's name: nameView, when given, is the name written, or the name read left as a
    // view of the data (no copy); otherwise name.
    int transferValue(JS::MutableHandleValue value, std::string* name, bool amf3,
                      std::string_view* nameView = nullptr);
    int transferAMF0(JS::MutableHandleValue value, std::string* name, bool amf3,
                     std::string_view* nameView = nullptr);
    // For a plain object whose kept names it found, those names (held) in `known`.
    int chooseAMF0Marker(JS::HandleValue value, bool amf3, ktl::js::KeptMemberNames** known);

    void transferNumber(JS::MutableHandleValue value);
    void transferBoolean(JS::MutableHandleValue value);
    void transferString(JS::MutableHandleValue value, int marker);
    void transferXMLDocument(JS::MutableHandleValue value);
    void transferDate(JS::MutableHandleValue value);
    void transferReference(JS::MutableHandleValue value);
    void transferECMAArray(JS::MutableHandleValue value);
    void transferStrictArray(JS::MutableHandleValue value);
    void transferObject(JS::MutableHandleValue value, int marker, ktl::js::KeptMemberNames* known = nullptr);
    // Named members up to the end marker into obj, or into the batch (reading).
    void readMembers(JS::HandleObject obj);
    void readMembers(MemberBatch& batch);

    int transferAMF3(JS::MutableHandleValue value);
    int chooseAMF3Marker(JS::HandleValue value);
    void transferAMF3Integer(JS::MutableHandleValue value);
    void transferAMF3Double(JS::MutableHandleValue value);
    void transferAMF3String(JS::MutableHandleValue value);
    void transferAMF3XML(JS::MutableHandleValue value, int marker);
    void transferAMF3Date(JS::MutableHandleValue value);
    void transferAMF3Array(JS::MutableHandleValue value);
    void transferAMF3Object(JS::MutableHandleValue value);
    void transferAMF3ByteArray(JS::MutableHandleValue value);
    void transferAMF3Vector(JS::MutableHandleValue value, int marker);
    void transferAMF3Dictionary(JS::MutableHandleValue value);
    // Writing: true after writing a reference to an object already in the AMF3 table, else
    // enters the object. Reading: true when the U29 was a reference (the value is set), else
    // the inline header's value (h >> 1) is left in inlineValue.
    bool amf3Reference(JS::MutableHandleValue value, uint32_t& inlineValue);
    // Reading a counted value (array, byte array, vector, dictionary): true when nothing more is
    // read, for a reference (the value is set) or for a count of more items than bytes are left
    // (each takes one at least: the reader fails); else the count is left in count.
    bool amf3CountedReference(JS::MutableHandleValue value, uint32_t& count);

    // Helpers.
    bool needsECMAArray(JS::HandleObject array);
    uint64_t highestIndex(JS::HandleObject array);
    // Member names: their bytes one after another, each with its key's place in the ids. The
    // names are made here, or are the ones kept for the object's shapes, held while in use.
    struct MemberNames {
        using Name = ktl::js::AmfMemberName;
        js::Vector<char, 256, js::SystemAllocPolicy> bytes;
        js::Vector<Name, 16, js::SystemAllocPolicy> list;
        ktl::js::HeldNames held;  // the kept names these are, when they are
        const char* base = nullptr;
        const Name* names = nullptr;
        size_t count = 0;
        size_t size() const { return count; }
        std::string_view operator[](size_t i) const { return std::string_view(base + names[i].offset, names[i].length); }
        uint32_t at(size_t i) const { return names[i].at; }
    };
    // Keys of the objects written; room inline for a typical object's.
    using MemberIds = JS::GCVector<jsid, 32, js::TempAllocPolicy>;
    // The member names of the object and its prototype chain, sorted by their UTF-8 bytes.
    // `known`: the names already found kept for the object, right before (nothing ran since).
    bool collectPropertyNames(JS::HandleObject obj, MemberNames& names, JS::MutableHandle<MemberIds> ids,
                              ktl::js::KeptMemberNames* known = nullptr);
    // The slots of the kept names the object holds as data members of its own.
    void ownSlots(JS::HandleObject obj, ktl::js::KeptMemberNames& kept);
    // Keeps the names collected for a plain object's shapes (best effort).
    void keepNames(JS::HandleObject obj, const MemberNames& names, JS::Handle<MemberIds> ids);
    // A key as the text script sees (an index in decimal), as bytes; false when it has none.
    bool idText(JS::HandleId id, std::string& text);
    bool constructorName(JS::HandleObject obj, std::string& name);
    ktl::js::AmfObjectShapes* objectShapes();
    // The names kept for the object's shapes, or null (not held).
    ktl::js::KeptMemberNames* keptNamesFor(JSObject* obj);
    JSObject* newTypedObject(const std::string& className, bool& initialize);
    void callOnInitialize(JS::HandleObject obj);
    bool callNumberMethod(JS::HandleObject obj, const char* method, double& result);
    bool setMember(JS::HandleObject obj, std::string_view name, JS::HandleValue value);
    JSString* newString(const char* bytes, size_t length);
    // A number, boolean, null, undefined or short text of byte units, after its name when
    // given, written in place when the buffer has room: its marker, else -1 (nothing written).
    int writeSimpleValue(const std::string_view* name, JS::HandleValue value);
    void writeName(std::string_view name);
    void writeName(const std::string* name, const std::string_view* nameView);
    void root(JS::HandleValue value);
    void enterAMF0(JS::HandleObject obj);
    void refuse(const char* what);

    JSContext* m_cx;
    RZJSSerializerHost* m_host;
    int m_depth = 0;
    // The array whose keys were just looked at when choosing its marker, and its highest index:
    // compared only, right after, with nothing run in between.
    JSObject* m_knownArray = nullptr;
    uint64_t m_knownHighest = 0;
    // The context's kept names and member assigners, looked up once (see objectShapes).
    ktl::js::AmfObjectShapes* m_shapes = nullptr;
    bool m_shapesLooked = false;
    // Room inline for what a typical message holds, so a serializer allocates nothing for it.
    using ValueList = JS::GCVector<JS::Value, 40, js::TempAllocPolicy>;
    // What the serializer keeps alive, under one root: the objects its AMF0 references count,
    // the values it was given and made, the AMF3 objects, the members being read.
    struct Roots {
        explicit Roots(JSContext* cx) : amf0Table(cx), rooted(cx), amf3Objects(cx), memberValues(cx) {}
        JS::GCVector<JSObject*, 8, js::TempAllocPolicy> amf0Table;
        ValueList rooted;
        JS::GCVector<JS::Value, 8, js::TempAllocPolicy> amf3Objects;
        ValueList memberValues;
        void trace(JSTracer* trc) {
            amf0Table.trace(trc);
            rooted.trace(trc);
            amf3Objects.trace(trc);
            memberValues.trace(trc);
        }
    };
    JS::PersistentRooted<Roots> m_roots;
    JS::GCVector<JSObject*, 8, js::TempAllocPolicy>& m_amf0Table = m_roots.get().amf0Table;
    ValueList& m_rooted = m_roots.get().rooted;
    JS::GCVector<JS::Value, 8, js::TempAllocPolicy>& m_amf3Objects = m_roots.get().amf3Objects;
    struct Traits {
        uint32_t header;
        std::string className;
        std::vector<std::string> sealed;
    };
    std::vector<Traits> m_traits;
    // The members of the objects being read, innermost last: the names point into the data,
    // the values (the object first) stay rooted until the object gets them.
    js::Vector<std::string_view, 32, js::SystemAllocPolicy> m_memberNames;
    ValueList& m_memberValues = m_roots.get().memberValues;
    // The places in the AMF0 table of the plain objects being read, made once their members are.
    js::Vector<uint32_t, 8, js::SystemAllocPolicy> m_pendingObjects;
};

// Script text as the bytes that travel: short texts of byte-sized units as they are; others
// decoded from UTF-8 units where they form sequences of up to three bytes, then UTF-8 encoded.
std::string jsStringBytes(JSContext* cx, JSString* str);

// Drops the member assigners and literals the readers keep for the context (later objects are
// counted afresh), their room for values, and the names the writers keep. Not while a
// serializer of the context lives.
void forgetAmfObjectShapes(JSContext* cx);
