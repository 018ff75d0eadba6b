// Helpers the natives of the script classes share: argument checks against type names, the
// standard script errors (bad argument count or type, failed call, invalid network address),
// optional-argument readers, refusal of method paths that reach an object's internal links,
// and ';'-separated lists to and from arrays.
//
// The reporters raise a script error in the context (pending exception; the calling native then
// returns false). Their text is the message table's text with the inserts filled in; it is
// handed to the engine as the message, never as a format.
#pragma once

#include <js/TypeDecls.h>
#include <js/Value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DiagnosticMessage.h"
#include "RZString.h"

namespace ktl::js {

constexpr int32_t kArgCountError = static_cast<int32_t>(0xc00005f3u);
constexpr int32_t kArgTypeError = static_cast<int32_t>(0xc00005f2u);
constexpr int32_t kCallFailedError = static_cast<int32_t>(0xc0000600u);
constexpr int32_t kInvalidAddressError = static_cast<int32_t>(0xc00005ecu);
constexpr int32_t kAddressWarning = static_cast<int32_t>(0x800005f7u);
constexpr int32_t kReservedPath = static_cast<int32_t>(0xc0000416u);

// Raises the message's text as a script error.
void raiseScriptError(JSContext* cx, const DiagnosticMessage& message);

// True when the arguments fit the type names ("string", "boolean", "number" (integer or double),
// "double" (double only), "int" (a whole number in the int32 range), or a class name); at least n arguments, exactly
// n with the exact flag. Otherwise the count or type error is raised and the result is false.
bool checkArgs(JSContext* cx, unsigned argc, const JS::Value* argv, const char* const* types, int32_t n,
               const char* function, bool exact);

void reportArgCountError(JSContext* cx, const char* function, int32_t expected, int32_t actual);
void reportArgTypeError(JSContext* cx, const char* function, int32_t index, const char* expected,
                        const char* actual);
void reportCallFailedErrorMessage(JSContext* cx, const char* site, const char* detail);
// The address (null: empty), then ", port: <port>" when port is not -1 and ", source address:
// <source>" when source is not null.
void reportInvalidAddressError(JSContext* cx, JSString* address, int32_t port, const char* source);
void reportAddressWarning(JSContext* cx);

// The name of a value's type, as typeof gives it.
const char* typeName(JSContext* cx, JS::HandleValue value);
// A non-null object whose class name equals the name.
bool isInstanceOfClassName(JSContext* cx, JS::HandleValue value, const char* name);

// A whole number whatever the engine keeps it as (int32, or a double such as -0 or 3000000000),
// within [min, max]; false for non-numbers, fractions, NaN, infinities and numbers out of range.
bool wholeNumberIn(const JS::Value& value, double min, double max, double& out);
// The same within the int32 range.
bool wholeInt32(const JS::Value& value, int32_t& out);

// Absent argument: true, output untouched. Present: stored and true when of the type, else false.
// An int is a whole number in the int32 range.
bool getOptionalIntArg(unsigned argc, const JS::Value* argv, unsigned index, int32_t& out);
bool getOptionalBoolArg(unsigned argc, const JS::Value* argv, unsigned index, int32_t& out);
// Present: the result of converting it to a number.
bool getOptionalNumberArg(JSContext* cx, unsigned argc, const JS::Value* argv, unsigned index, double& out);
// The third argument as a string; false with fewer than 3 arguments.
bool getSourceAddressArg(JSContext* cx, unsigned argc, const JS::Value* argv, JS::MutableHandleString out);

// A script string over the text's bytes (one unit per byte).
JS::Value makeJSString(JSContext* cx, const char* text);

// A double from bytes or from the core as a script number. Its NaN is canonicalised: the engine
// boxes other values inside NaN bits, so a foreign NaN could pose as a pointer.
inline JS::Value scriptNumber(double d) { return JS::NumberValue(JS::CanonicalizeNaN(d)); }

// The core takes a text up to its first zero unit: a script text holding one would reach it cut
// (and name something else), so the bindings refuse it. A null string holds none.
bool holdsZeroUnit(JSContext* cx, JSString* str);
// The same for a value that is a string (other values: false).
bool holdsZeroUnit(JSContext* cx, const JS::Value& value);
// The same for narrow text on its way to the core.
inline bool holdsZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// kReservedPath when a name is "__parent__", "__proto__" or "__count__" in any letter case.
int32_t checkReservedPath(const std::vector<std::string>& names);

// Piece i of the ';'-separated text goes to index i; empty pieces leave holes.
void stringListToArray(JSContext* cx, const char* text, JS::HandleObject array);
// Appends the elements to out joined by ';' (a ';' first when out is not empty); false at the
// first element that is not a string or holds a zero unit (out keeps what was appended).
bool arrayToStringList(JSContext* cx, JS::HandleObject array, RZMBString& out);

// UTF-8 text as an RZString.
RZString utf8ToRZString(const char* text);
RZString utf8ToRZString(const std::string& text);

}  // namespace ktl::js
