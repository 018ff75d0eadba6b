#include "ScriptUtils.h"

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsapi.h>
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "RZDiagnosticLogger.h"
#include "RZJSHook.h"
#include "RZProcess.h"

namespace ktl::js {

namespace {
constexpr int32_t kScriptCategory = 264;
constexpr int32_t kAddressCategory = 277;

RZString decimal(int64_t value) { return utf8ToRZString(std::to_string(value)); }
}  // namespace

RZString utf8ToRZString(const char* text) {
    RZString out;
    if (text) out.assignUtf8(static_cast<int32_t>(std::strlen(text)), text);
    return out;
}

RZString utf8ToRZString(const std::string& text) {
    RZString out;
    out.assignUtf8(static_cast<int32_t>(text.size()), text.data());
    return out;
}

void raiseScriptError(JSContext* cx, const DiagnosticMessage& message) {
    if (!cx) return;
    RZMBString text = message.getText().toUtf8();
    JS_ReportErrorUTF8(cx, "%s", text.c_str());
}

void reportArgCountError(JSContext* cx, const char* function, int32_t expected, int32_t actual) {
    raiseScriptError(cx, ErrorMessage(kScriptCategory, kArgCountError, utf8ToRZString(function), decimal(expected),
                                      decimal(actual)));
}

void reportArgTypeError(JSContext* cx, const char* function, int32_t index, const char* expected,
                        const char* actual) {
    raiseScriptError(cx, ErrorMessage(kScriptCategory, kArgTypeError, utf8ToRZString(function), decimal(index),
                                      utf8ToRZString(expected), utf8ToRZString(actual)));
}

void reportCallFailedErrorMessage(JSContext* cx, const char* site, const char* detail) {
    ErrorMessage message(kScriptCategory, kCallFailedError, utf8ToRZString(site), utf8ToRZString(detail));
    if (DiagnosticLogger::getLevel() == 4) {
        RZMBString text = message.getText().toUtf8();
        DiagnosticLogger::getLogger()->print(u"reportCallFailedErrorMessage: %s", text.c_str());
    }
    raiseScriptError(cx, message);
}

void reportInvalidAddressError(JSContext* cx, JSString* address, int32_t port, const char* source) {
    std::string text = address ? jsStringToStdString(cx, address) : std::string();
    if (port != -1) text += ", port: " + std::to_string(port);
    if (source) text += std::string(", source address: ") + source;
    raiseScriptError(cx, ErrorMessage(kScriptCategory, kInvalidAddressError, utf8ToRZString(text)));
}

void reportAddressWarning(JSContext* cx) { raiseScriptError(cx, WarningMessage(kAddressCategory, kAddressWarning)); }

const char* typeName(JSContext* cx, JS::HandleValue value) {
    switch (JS_TypeOfValue(cx, value)) {
        case JSTYPE_UNDEFINED: return "undefined";
        case JSTYPE_OBJECT: return "object";
        case JSTYPE_FUNCTION: return "function";
        case JSTYPE_STRING: return "string";
        case JSTYPE_NUMBER: return "number";
        case JSTYPE_BOOLEAN: return "boolean";
        case JSTYPE_SYMBOL: return "symbol";
        case JSTYPE_BIGINT: return "bigint";
        default: return "unknown";
    }
}

bool isInstanceOfClassName(JSContext* cx, JS::HandleValue value, const char* name) {
    if (!cx || !name || !value.isObject()) return false;
    const JSClass* clasp = JS::GetClass(&value.toObject());
    return clasp && clasp->name && std::strcmp(clasp->name, name) == 0;
}

bool checkArgs(JSContext* cx, unsigned argc, const JS::Value* argv, const char* const* types, int32_t n,
               const char* function, bool exact) {
    const int64_t count = argc;
    if (count < n || (exact && count != n)) {
        reportArgCountError(cx, function, n, static_cast<int32_t>(argc));
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        JS::RootedValue v(cx, argv[i]);
        const char* type = types[i] ? types[i] : "";
        bool fits;
        double whole = 0;
        if (std::strcmp(type, "string") == 0)
            fits = v.isString();
        else if (std::strcmp(type, "boolean") == 0)
            fits = v.isBoolean();
        else if (std::strcmp(type, "number") == 0)
            fits = v.isNumber();
        else if (std::strcmp(type, "double") == 0)
            fits = v.isDouble();
        else if (std::strcmp(type, "int") == 0)
            fits = wholeNumberIn(v, INT32_MIN, INT32_MAX, whole);
        else
            fits = isInstanceOfClassName(cx, v, type);
        if (!fits) {
            reportArgTypeError(cx, function, i, type, typeName(cx, v));
            return false;
        }
    }
    return true;
}

bool wholeNumberIn(const JS::Value& value, double min, double max, double& out) {
    if (value.isInt32()) {
        out = value.toInt32();
    } else if (value.isDouble()) {
        out = value.toDouble();
        if (!std::isfinite(out) || std::trunc(out) != out) return false;
        out += 0.0;  // -0 is 0
    } else {
        return false;
    }
    return out >= min && out <= max;
}

bool wholeInt32(const JS::Value& value, int32_t& out) {
    double d = 0;
    if (!wholeNumberIn(value, -2147483648.0, 2147483647.0, d)) return false;
    out = static_cast<int32_t>(d);
    return true;
}

bool getOptionalIntArg(unsigned argc, const JS::Value* argv, unsigned index, int32_t& out) {
    if (index >= argc) return true;
    double whole = 0;
    if (!wholeNumberIn(argv[index], INT32_MIN, INT32_MAX, whole)) return false;
    out = static_cast<int32_t>(whole);
    return true;
}

bool getOptionalBoolArg(unsigned argc, const JS::Value* argv, unsigned index, int32_t& out) {
    if (index >= argc) return true;
    if (!argv[index].isBoolean()) return false;
    out = argv[index].toBoolean() ? 1 : 0;
    return true;
}

bool getOptionalNumberArg(JSContext* cx, unsigned argc, const JS::Value* argv, unsigned index, double& out) {
    if (index >= argc) return true;
    JS::RootedValue v(cx, argv[index]);
    return JS::ToNumber(cx, v, &out);
}

bool getSourceAddressArg(JSContext* cx, unsigned argc, const JS::Value* argv, JS::MutableHandleString out) {
    if (argc < 3) return false;
    JS::RootedValue v(cx, argv[2]);
    out.set(JS::ToString(cx, v));
    return true;
}

JS::Value makeJSString(JSContext* cx, const char* text) {
    JSString* str = newByteString(cx, text ? text : "");
    return str ? JS::StringValue(str) : JS::UndefinedValue();
}

bool holdsZeroUnit(JSContext* cx, JSString* str) {
    if (!cx || !str) return false;
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    // A string that cannot be read is not handed on either.
    if (!linear) {
        JS_ClearPendingException(cx);
        return true;
    }
    const size_t length = JS::GetLinearStringLength(linear);
    for (size_t i = 0; i < length; ++i)
        if (JS::GetLinearStringCharAt(linear, i) == 0) return true;
    return false;
}

bool holdsZeroUnit(JSContext* cx, const JS::Value& value) {
    return value.isString() && holdsZeroUnit(cx, value.toString());
}

int32_t checkReservedPath(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (strcasecmp(name.c_str(), "__parent__") == 0 || strcasecmp(name.c_str(), "__proto__") == 0 ||
            strcasecmp(name.c_str(), "__count__") == 0)
            return kReservedPath;
    }
    return 0;
}

void stringListToArray(JSContext* cx, const char* text, JS::HandleObject array) {
    if (!array) {
        rzAssertFailed("js\\jsutils", 317);
        return;
    }
    if (!text) return;
    uint32_t index = 0;
    const char* start = text;
    for (;;) {
        const char* end = std::strchr(start, ';');
        const size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length > 0) {
            JS::RootedString piece(cx, newByteString(cx, start, length));
            JS::RootedValue value(cx, piece ? JS::StringValue(piece) : JS::UndefinedValue());
            if (!piece || !JS_SetElement(cx, array, index, value)) {
                JS_ClearPendingException(cx);
                rzAssertFailed("js\\jsutils", 332);
            }
        }
        if (!end) break;
        start = end + 1;
        ++index;
    }
}

bool arrayToStringList(JSContext* cx, JS::HandleObject array, RZMBString& out) {
    if (!cx || !array) return false;
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length)) {
        JS_ClearPendingException(cx);
        return false;
    }
    std::string text(out.c_str(), out.length());
    JS::RootedValue element(cx);
    bool ok = true;
    for (uint32_t i = 0; i < length; ++i) {
        if (!JS_GetElement(cx, array, i, &element)) {
            JS_ClearPendingException(cx);
            ok = false;
            break;
        }
        if (!element.isString() || holdsZeroUnit(cx, element)) {
            ok = false;
            break;
        }
        if (!text.empty()) text.push_back(';');
        text += jsStringToStdString(cx, element.toString());
    }
    out.assign(static_cast<int32_t>(text.size()), text.data());
    return ok;
}

}  // namespace ktl::js
