// What the AMF serializer's sources share: the markers of both encodings, the object tests
// both use, the nesting guard and the batch a read object's members gather in.
// Only the serializer's sources include this.
#pragma once

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Date.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <string_view>

#include "JSAmfObjectShapes.h"
#include "JSAmfSerializer.h"
#include "RZException.h"
#include "RZString.h"

namespace zel_amf {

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

inline bool isCallableValue(JS::HandleValue v) { return v.isObject() && JS::IsCallable(&v.toObject()); }

inline const char* classNameOf(JSObject* obj) { return JS::GetClass(obj)->name; }

// An object of the engine's plain-object class.
bool isPlainObject(JSContext* cx, JS::HandleObject obj);

inline bool isArrayObject(JSContext* cx, JS::HandleObject obj) {
    bool isArray = false;
    if (!JS::IsArrayObject(cx, obj, &isArray)) JS_ClearPendingException(cx);
    return isArray;
}

// A date object holding a time (an invalid date travels as a plain object).
inline bool isValidDate(JSContext* cx, JS::HandleObject obj) {
    bool isDate = false;
    if (!JS::ObjectIsDate(cx, obj, &isDate)) JS_ClearPendingException(cx);
    if (!isDate) return false;
    bool valid = false;
    if (!js::DateIsValid(cx, obj, &valid)) JS_ClearPendingException(cx);
    return valid;
}

}  // namespace zel_amf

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

// The members are read first and given to the object in one go (see AmfObjectShapes); each
// still goes through the object's own assignment, as if set one at a time, unless the literal
// made for the names makes the same object.
// The members of one object being read: the names and values stay (the values rooted, the
// object's place first) until the object gets them all; dropped however the reading ends, the
// members of enclosing objects lying below.
class RZJSSerializer::MemberBatch {
public:
    // obj: the object read into, or null for a plain object made once its members are read.
    MemberBatch(RZJSSerializer& s, JSObject* obj)
        : m_s(s), m_names(s.m_memberNames.length()), m_values(s.m_memberValues.length()) {
        if (!m_s.m_memberValues.append(obj ? JS::ObjectValue(*obj) : JS::UndefinedValue())) throw RZOutOfMemory();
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
    [[gnu::always_inline]] void add(std::string_view name, const JS::Value& value) {
        if (!m_s.m_memberValues.append(value) || !m_s.m_memberNames.append(name)) throw RZOutOfMemory();
    }

    // A new plain object of the members: made by the literal for the names where that makes
    // the same object, else made empty and assigned them. Null when it cannot be made.
    JSObject* make() {
        JSContext* cx = m_s.m_cx;
        ktl::js::AmfObjectShapes* shapes = m_s.objectShapes();
        ktl::js::AmfObjectShapes::NameList* list = shapes ? shapes->nameList(names(), count()) : nullptr;
        if (list) {
            if (JSObject* maker = shapes->maker(cx, *list)) {
                JS::RootedValue fn(cx, JS::ObjectValue(*maker));
                JS::RootedValue made(cx);
                if (JS::Call(cx, JS::UndefinedHandleValue, fn,
                             JS::HandleValueArray::fromMarkedLocation(count(), values() + 1), &made) &&
                    made.isObject())
                    return &made.toObject();
                // Out of memory (the literal runs no script): made the other way, or not at all.
                JS_ClearPendingException(cx);
            }
        }
        JSObject* obj = JS_NewPlainObject(cx);
        if (!obj) return nullptr;
        m_s.m_memberValues[m_values].setObject(*obj);
        assign(list);
        return obj;
    }

    // Each member goes through the object's own assignment, as if set one at a time, the first
    // one refused ending it; a list of names seen before goes in one call (see AmfObjectShapes).
    void assign(JS::HandleObject obj) {
        m_s.m_memberValues[m_values].setObject(*obj);
        ktl::js::AmfObjectShapes* shapes = m_s.objectShapes();
        assign(shapes ? shapes->nameList(names(), count()) : nullptr);
    }

private:
    const std::string_view* names() const { return m_s.m_memberNames.begin() + m_names; }
    const JS::Value* values() const { return m_s.m_memberValues.begin() + m_values; }  // the object, then the members
    size_t count() const { return m_s.m_memberNames.length() - m_names; }

    void assign(ktl::js::AmfObjectShapes::NameList* list) {
        JSContext* cx = m_s.m_cx;
        ktl::js::AmfObjectShapes* shapes = m_s.objectShapes();
        JS::RootedObject assigner(cx, list ? shapes->assigner(cx, *list) : nullptr);
        const size_t n = count();
        if (assigner) {
            JS::RootedValue fn(cx, JS::ObjectValue(*assigner));
            JS::RootedValue rval(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::fromMarkedLocation(n + 1, values()),
                          &rval))
                m_s.m_host->reportPendingException(cx);
            return;
        }
        JS::RootedObject obj(cx, &m_s.m_memberValues[m_values].toObject());
        JS::RootedValue member(cx);
        for (size_t i = 0; i < n; ++i) {
            member.set(m_s.m_memberValues[m_values + 1 + i]);
            if (!m_s.setMember(obj, m_s.m_memberNames[m_names + i], member)) break;
        }
    }

    RZJSSerializer& m_s;
    size_t m_names;
    size_t m_values;
};
