// The AMF3 half of the serializer: choosing a value's marker, and reading and writing each AMF3
// type (each transfer function does both, as the serializer's direction says), with the
// encoding's string, object and trait reference tables.
#include "JSAmfSerializer.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "JSAmfCarriers.h"
#include "JSAmfObjectShapes.h"
#include "JSAmfSerializerParts.h"
#include "bindings/XML.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"

using ktl::js::DictionaryJS;
using ktl::js::RZByteArray;
using ktl::js::VectorIntJS;
using namespace zel_amf;

// Tests run from cheap value tags to class names, and the first match wins. A value with no form
// of its own, such as a symbol, goes out as undefined, and an object that matches no class, an
// invalid date included, goes out as a generic object.
int RZJSSerializer::chooseAMF3Marker(JS::HandleValue value) {
    if (value.isString()) return k3String;
    if (value.isInt32()) {
        int32_t i = value.toInt32();
        // The integer form holds 29 signed bits, so an int32 such as 268435456 (2 to the 28th) is
        // sent as a double instead. transferAMF3Integer relies on this choice, since its mask
        // would cut larger values.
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
        // The carrier's kind is itself a marker: transferAMF3Vector stores the one it read, so a
        // vector goes out again in the form it came in. Kinds outside the four vector markers fall
        // back to a generic object, because the returned number is written and dispatched on as it
        // stands.
        if (v && v->kind >= k3VectorInt && v->kind <= k3VectorObject) return v->kind;
        return k3Object;
    }
    if (!std::strcmp(cls, "Dictionary")) return ktl::js::getDictionary(m_cx, obj) ? k3Dictionary : k3Object;
    return k3Object;
}

// Every AMF3 value, nested ones too, passes through here, so the depth guard counts each level of
// nesting. A value that is too deep returns before its marker is written or read. The undefined
// marker is also what a failed read returns, so callers have to ask isFailed() to tell the two
// apart.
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

// The low bit of the U29 tells the two forms apart: 4 (binary 100) refers to table entry 2, while
// 7 (binary 111) is an inline value with 3 left in inlineValue. Objects are numbered in the order
// they are first met, so both directions must add to the table at matching points. The writer's
// entry is added here; a reading caller adds its own.
bool RZJSSerializer::amf3Reference(JS::MutableHandleValue value, uint32_t& inlineValue) {
    inlineValue = 0;
    if (isWriter()) {
        JSObject* obj = &value.toObject();
        // Identity is what counts: two distinct objects with equal contents are both written in
        // full.
        for (size_t i = 0; i < m_amf3Objects.length(); ++i) {
            if (m_amf3Objects[i].isObject() && &m_amf3Objects[i].toObject() == obj) {
                writeU29Header(i, false);
                return true;
            }
        }
        // Entered before the caller writes any contents, so an object that contains itself finds
        // its own entry and ends in a reference instead of recursing.
        if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
        return false;
    }
    uint32_t header = readU29();
    // A failed read returns true as well, so that callers stop at once, with value left untouched.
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

bool RZJSSerializer::amf3CountedReference(JS::MutableHandleValue value, uint32_t& count) {
    if (amf3Reference(value, count)) return true;
    // With 10 bytes left, a count of 11 is refused. This also bounds what callers allocate from
    // the count, such as the element reservation in transferAMF3Vector, by the size of the data.
    if (count <= remaining()) return false;
    failAtCursor();
    return true;
}

void RZJSSerializer::transferAMF3Integer(JS::MutableHandleValue value) {
    if (isWriter()) {
        // The mask keeps the low 29 bits of the two's complement form: -1 is written as
        // 0x1FFFFFFF.
        writeU29(uint32_t(value.toInt32()) & kMaxU29);
        return;
    }
    uint32_t u = readU29();
    // Bit 28 is the sign. When it is set, the three bits above are filled in: 0x1FFFFFFF becomes
    // 0xFFFFFFFF, which is -1, while 0x0FFFFFFF stays 268435455.
    int32_t i = (u & 0x10000000) ? int32_t(u | 0xE0000000u) : int32_t(u);
    value.set(JS::NumberValue(double(i)));
}

void RZJSSerializer::transferAMF3Double(JS::MutableHandleValue value) {
    if (isWriter()) {
        // Int32 values arrive here when they lie outside the 29-bit integer range.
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
    // The reference points into the string table, which may move as it grows, so the script string
    // is made before anything else is read. Strings do not enter the object table, only the list
    // of rooted values.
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
    // amf3Reference has already consumed the U29 and left the length in n, but readXMLString takes
    // the whole header, so it is rebuilt: a length of 5 becomes 11 again.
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
        // getTime is a script call and runs before the table is consulted, even for a date that
        // ends up as a reference. If it fails, the date is written as 0, the epoch.
        if (!callNumberMethod(obj, "getTime", ms)) ms = 0;
        if (amf3Reference(value, n)) return;
        writeU29(1);
        writeDouble(ms);
        return;
    }
    if (amf3Reference(value, n)) return;
    double ms = readDouble();
    if (isFailed()) return;
    // The bits come straight from the data. A NaN with an arbitrary payload could be mistaken for
    // another kind of boxed value by the engine, so it is made canonical first. TimeClip then
    // turns times beyond 8.64e15 milliseconds either way into an invalid date.
    JS::RootedObject date(m_cx, JS::NewDateObject(m_cx, JS::TimeClip(JS::CanonicalizeNaN(ms))));
    if (!date) throw RZOutOfMemory();
    value.setObject(*date);
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    root(value);
}

// An array travels as a dense count, then named members up to an empty name, then the dense
// elements. The writer uses only the named part: [7] becomes a count of 0, the name "0", the
// integer 7 and the empty name. Holes have no key, so nothing is written for them, and the length
// is not sent.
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
            // A getter that throws still gets its member written, as undefined. The exception is
            // reported right away so that it is not pending during the engine calls that follow.
            if (!JS_GetPropertyById(m_cx, obj, ids[i], &member)) {
                m_host->reportPendingException(m_cx);
                member.setUndefined();
            }
            writeString(std::string_view(name));
            transferAMF3(&member);
        }
        // An inline string of length 0, which is the empty name that closes the named part.
        writeU29(1);
        return;
    }
    if (amf3CountedReference(value, n)) return;
    JS::RootedObject array(m_cx, JS::NewArrayObject(m_cx, 0));
    if (!array) throw RZOutOfMemory();
    value.setObject(*array);
    root(value);
    // The table entry has to exist before the members are read: a member may refer back to this
    // array, and objects nested in it must get the later numbers.
    if (!m_amf3Objects.append(value)) throw RZOutOfMemory();
    JS::RootedValue member(m_cx);
    for (;;) {
        // A copy, because reading the member can add strings to the table and move the one the
        // name came from.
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

// Every object is written with its own inline traits and all its members as dynamic ones, so the
// writer needs no traits table. The reader takes any mix: traits inline or by reference, sealed
// values first, then dynamic members.
void RZJSSerializer::transferAMF3Object(JS::MutableHandleValue value) {
    uint32_t n = 0;
    if (isWriter()) {
        if (amf3Reference(value, n)) return;
        JS::RootedObject obj(m_cx, &value.toObject());
        writeU29(0x0B);  // inline object, inline traits, dynamic, no sealed members
        std::string className;
        // A plain object goes out with an empty class name, which the reading side turns into a
        // plain object without looking for a registered class.
        if (!constructorName(obj, className) || className == "Object") className.clear();
        writeString(std::string_view(className));
        MemberNames names;
        JS::Rooted<MemberIds> ids(m_cx, MemberIds(m_cx));
        collectPropertyNames(obj, names, &ids);
        JS::RootedValue member(m_cx);
        JS::RootedValue receiver(m_cx, JS::ObjectValue(*obj));
        // The names are sorted but the keys are not, so names.at(i) leads from a name back to its
        // key. The names cover the prototype chain as well, and the receiver makes inherited
        // getters run against the object itself.
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty()) continue;  // "" ends the dynamic members
            if (!JS_ForwardGetPropertyTo(m_cx, obj, ids[names.at(i)], receiver, &member)) {
                m_host->reportPendingException(m_cx);
                continue;
            }
            // Tested before the name is written, so methods, inherited ones included, leave no
            // trace in the output.
            if (isCallableValue(member)) continue;
            writeString(names[i]);
            transferAMF3(&member);
        }
        writeU29(1);
        return;
    }
    if (amf3Reference(value, n)) return;
    // The bit amf3Reference shifted out is put back so the flags sit at their usual places. For
    // 0x23 (binary 100011) that means inline object, inline traits, not dynamic, and 0x23 >> 4 = 2
    // sealed members.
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
    // Low bits 01 mean an inline object whose traits were seen before, with the index above them:
    // 5 (binary 101) picks entry 1.
    if ((header & 3) == 1) {
        uint32_t index = header >> 2;
        if (index >= m_traits.size()) {
            failAtCursor();
            return;
        }
        const Traits& t = m_traits[index];
        externalizable = (t.header & 7) == 7;
        dynamic = (t.header & 8) != 0;
        // The sealed count was checked when the traits were first read, but less data is left now,
        // and each sealed member needs at least one byte for its value.
        if ((t.header >> 4) > remaining()) {
            failAtCursor();
            return;
        }
        // Copied out because objects nested in the members can add traits, which may move the
        // entry t refers to.
        className = t.className;
        sealed = t.sealed;
    } else {
        dynamic = (header & 8) != 0;
        uint32_t count = header >> 4;
        className = readString();
        sealed.reserve(count);
        for (uint32_t i = 0; i < count && !isFailed(); ++i) sealed.push_back(readString());
        if (isFailed()) return;
        // Added before any member is read, so traits nested in the members get later indexes, and
        // a nested object of the same class can already refer to this entry.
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
            // An end is recorded only once the value has been read, so ends and batch values stay
            // paired even when the last value fails. The views are taken after the loop because
            // bytes may move while it grows. Names "ab" and "c" give "abc" with ends 2 and 3,
            // hence the ranges 0 to 2 and 2 to 3.
            ends.push_back(uint32_t(bytes.size()));
            batch.addValue(member);
        }
        uint32_t start = 0;
        for (uint32_t end : ends) {
            batch.addName(std::string_view(bytes.data() + start, end - start));
            start = end;
        }
        // Members read before a failure are still given to the object.
        batch.assign(obj);
        if (initialize) callOnInitialize(obj);
        return;
    }
    bool stored = true;
    // Sealed values carry no names in the data: the order of the names in the traits is what pairs
    // them up.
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
    // Called last, so the script's onInitialize sees the object with its members in place.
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
    if (amf3CountedReference(value, n)) return;
    const uint8_t* data = readBytes(n);
    // A null pointer means failure only when bytes were asked for; an empty byte array is still
    // created.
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
            // The count is already written, so exactly that many elements must follow. An element
            // that has gone since is sent as undefined, which becomes NaN in a double vector and 0
            // in an integer one.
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
                // Signed and unsigned vectors share this path, as ToInt32 wraps modulo 2 to the
                // 32nd: 4294967295 becomes -1 and is written as 0xFFFFFFFF.
                if (!JS::ToInt32(m_cx, element, &i32)) m_host->reportPendingException(m_cx);
                writeU32(uint32_t(i32));
            }
        }
        return;
    }
    if (amf3CountedReference(value, n)) return;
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
    // Counted from the elements actually read, not from n: after a failure the vector is still
    // built from those that arrived.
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
            // Writing a key or value can run script that changes the dictionary, so the carrier is
            // fetched and checked for each pair. Pairs that have gone are sent as undefined for
            // both halves, to match the count already written.
            d = ktl::js::getDictionary(m_cx, obj);
            bool present = d && i < d->keys.size() && i < d->values.size();
            key = present ? JS::Value(d->keys[i]) : JS::UndefinedValue();
            member = present ? JS::Value(d->values[i]) : JS::UndefinedValue();
            transferAMF3(&key);
            transferAMF3(&member);
        }
        return;
    }
    if (amf3CountedReference(value, n)) return;
    size_t slot = m_amf3Objects.length();
    // Holds the dictionary's number, as in transferAMF3Vector, until the object exists and is put
    // in the slot below.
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
        // Both halves are added together, so a key whose value could not be read is dropped and
        // the two lists keep equal lengths, which the copying loop below depends on.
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
