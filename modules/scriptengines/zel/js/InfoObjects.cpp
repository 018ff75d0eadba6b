/*
 * Builds status objects property by property through small setters that check their pointers
 * first. newInfoObject stores the object in the caller's slot before filling it, so the slot
 * already roots it while the property sets allocate. slotObject reads the object back, and
 * unrootInfoObject ends the rooting.
 */
#include "InfoObjects.h"

#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <cstdio>

#include "RZProcess.h"
#include "ScriptUtils.h"

namespace ktl::js {

namespace {
void reportInvalidInput(JSContext* cx, double value, int line) {
    char text[64];
    // The cast drops a fraction, so 2.5 is reported as "Invalid Input: 2".
    std::snprintf(text, sizeof text, "Invalid Input: %d", static_cast<int>(value));
    JS_ReportErrorUTF8(cx, "%s", text);
    rzAssertFailed("js\\jsInfoObject", line);
}
}  // namespace

bool setStringProperty(JSContext* cx, JS::HandleObject obj, const char* name, const char* text) {
    if (!cx || !obj || !name || !text) return false;
    JS::RootedString str(cx, newByteString(cx, text));
    if (!str) return false;
    JS::RootedValue value(cx, JS::StringValue(str));
    return JS_SetProperty(cx, obj, name, value);
}

bool fillInfoObject(JSContext* cx, JS::HandleObject obj, const char* level, const char* code,
                    const char* description, const char* details) {
    bool ok = setStringProperty(cx, obj, "level", level ? level : "");
    ok = setStringProperty(cx, obj, "code", code ? code : "");
    ok = setStringProperty(cx, obj, "description", description ? description : "");
    if (details) ok = setStringProperty(cx, obj, "details", details);
    return ok;
}

bool newInfoObject(JSContext* cx, RootedSlot& slot, const char* level, const char* code, const char* description,
                   const char* details) {
    JS::RootedObject obj(cx, JS_NewPlainObject(cx));
    // If the allocation failed, the slot is still initialized but holds null, which slotObject
    // turns into a null pointer.
    const JS::Value value = obj ? JS::ObjectValue(*obj) : JS::NullValue();
    // init is for a slot that is not rooted yet; a slot still in use takes the new value and lets
    // go of the old object.
    if (!slot.initialized())
        slot.init(cx, value);
    else
        slot.set(value);
    if (!obj) return false;
    return fillInfoObject(cx, obj, level, code, description, details);
}

bool setNumberProperty(JSContext* cx, JS::HandleObject obj, const char* name, double value) {
    if (!cx || !obj || !name) return false;
    JS::RootedValue v(cx, scriptNumber(value));
    if (JS_SetProperty(cx, obj, name, v)) return true;
    reportInvalidInput(cx, value, 174);
    return false;
}

bool setRequestId(JSContext* cx, JS::HandleObject obj, const char* name, int32_t value) {
    (void)name;
    if (!cx || !obj) return false;
    // The size of the value picks the property: 1073741823 is stored as the integer "requestID",
    // 1073741824 as the number "request".
    if (value >= -1073741823 && value <= 1073741823) {
        JS::RootedValue v(cx, JS::Int32Value(value));
        if (JS_SetProperty(cx, obj, "requestID", v)) return true;
        reportInvalidInput(cx, value, 157);
        return false;
    }
    return setNumberProperty(cx, obj, "request", value);
}

void unrootInfoObject(RootedSlot& slot) {
    // The test makes a repeated call harmless.
    if (slot.initialized()) slot.reset();
}

JSObject* slotObject(const RootedSlot& slot) {
    if (!slot.initialized() || !slot.get().isObject()) return nullptr;
    return &slot.get().toObject();
}

}  // namespace ktl::js
