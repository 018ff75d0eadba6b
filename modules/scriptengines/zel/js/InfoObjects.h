// Information objects: the plain objects {level, code, description, details, ...} that every
// status event hands to a script. Built into a hook-owned slot, which is a root until the object
// has been handed over and the slot is unrooted.
//
// Script thread only, with the application's context in its realm.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>

#include "RZJSHook.h"

namespace ktl::js {

// A new plain object into the slot (rooted from now on) with level, code and description (a
// null text gives the empty text) and, when details is not null, details. The result of the
// last property set.
bool newInfoObject(JSContext* cx, RootedSlot& slot, const char* level, const char* code, const char* description,
                   const char* details);
// Sets "level", "code", "description" in that order, then "details" when it is not null.
bool fillInfoObject(JSContext* cx, JS::HandleObject obj, const char* level, const char* code,
                    const char* description, const char* details);
// obj[name] = text (one unit per byte); false and nothing set when name or text is null.
bool setStringProperty(JSContext* cx, JS::HandleObject obj, const char* name, const char* text);
// obj[name] = value; on failure a script error "Invalid Input: <value>" and false.
bool setNumberProperty(JSContext* cx, JS::HandleObject obj, const char* name, double value);
// "requestID" as an integer when the value lies in -1073741823..1073741823, else "request" as a
// number (name is not used).
bool setRequestId(JSContext* cx, JS::HandleObject obj, const char* name, int32_t value);
// Removes the slot's root; a slot already unrooted is left alone.
void unrootInfoObject(RootedSlot& slot);
// The object held by the slot, or null.
JSObject* slotObject(const RootedSlot& slot);

}  // namespace ktl::js
