/*
 * Implements the script-visible global functions and the __server__ object as engine natives,
 * installed from static spec tables. Once they are defined on the global object, the engine calls
 * them through the guarded wrappers, and those that need the application's machine get it from the
 * context with getScriptVM. A native returns false to the engine when an engine call failed; a
 * mere refusal returns true and gives the script the value false.
 */
#include "GlobalFunctions.h"

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include "IJScriptVM.h"
#include "RZDiagnosticLogger.h"
#include "RZJSHook.h"
#include "Redirector.h"
#include "ScriptIntervals.h"
#include "ScriptUtils.h"
#include "ZelFirewall.h"
#include "bindings/File.h"
#include "zelinterfaces.h"

namespace ktl::js {

namespace {

const JSClass kServerClass = {"__server__", 0, nullptr, nullptr, nullptr, nullptr};

bool versionGet(JSContext* cx, JS::CallArgs& args) {
    JSString* str = newByteString(cx, kServerVersion);
    if (!str) return false;
    args.rval().setString(str);
    return true;
}

// version is not read-only, but there is nothing to store: a write is ignored.
bool versionSet(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

// Backs both lock and unlock: a script may call them, but no state changes and nothing is held.
bool doNothing(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

const JSPropertySpec kServerProperties[] = {
    JS_PSGS("version", guarded<versionGet>, guarded<versionSet>, JSPROP_ENUMERATE | JSPROP_PERMANENT), JS_PS_END};

const JSFunctionSpec kServerFunctions[] = {JS_FN("lock", guarded<doNothing>, 0, 0),
                                           JS_FN("unlock", guarded<doNothing>, 0, 0), JS_FS_END};

// The 0 is only the length a script reads on the function; natives such as loadNative test
// args.length() themselves.
const JSFunctionSpec kGlobalFunctions[] = {JS_FN("trace", guarded<traceNative>, 0, 0),
                                           JS_FN("load", guarded<loadNative>, 0, 0),
                                           JS_FN("setInterval", guarded<setIntervalNative>, 0, 0),
                                           JS_FN("clearInterval", guarded<clearIntervalNative>, 0, 0),
                                           JS_FN("setAttributes", guarded<setAttributesNative>, 0, 0),
                                           JS_FN("getGlobal", guarded<getGlobalNative>, 0, 0),
                                           JS_FN("protectObject", guarded<protectObjectNative>, 0, 0),
                                           JS_FS_END};

// The text of one trace argument.
std::string argText(JSContext* cx, JS::HandleValue v) {
    // Null needs its own test, since isObject() is false for it and it would go to the primitive
    // conversion, as undefined does.
    if (v.isNull()) return "[Object]";
    if (!v.isObject()) return jsValueToStdString(cx, v);
    JS::RootedObject obj(cx, &v.toObject());
    JS::RootedValue toString(cx);
    // A toString getter may throw. The exception is reported here and the argument becomes the
    // placeholder, so trace goes on with the next one.
    if (!JS_GetProperty(cx, obj, "toString", &toString)) {
        reportPendingException(cx);
        return "[Object]";
    }
    // Covers an object without a usable toString, such as Object.create(null), where the property
    // reads undefined.
    if (!toString.isObject()) return "[Object]";
    JS::RootedValue text(cx);
    if (!jsCallFunctionValue(cx, obj, toString, JS::HandleValueArray::empty(), &text) || !text.isString())
        return "[Object]";
    return jsStringToStdString(cx, text.toString());
}

}  // namespace

std::string traceText(JSContext* cx, const JS::CallArgs& args) {
    std::string text;
    // Arguments are joined by single spaces: trace("a", null) gives "a [Object]", and no arguments
    // give the empty text.
    for (unsigned i = 0; i < args.length(); ++i) {
        if (i > 0) text.push_back(' ');
        text += argText(cx, args[i]);
    }
    return text;
}

bool traceNative(JSContext* cx, JS::CallArgs& args) {
    std::string text = traceText(cx, args);
    args.rval().setUndefined();
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"jsServer::rzTrace - %s", text.c_str());
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    // Without a machine or an admin interface the admin entry is skipped, and the script's call
    // still succeeds.
    ktl::script::IntrusivePtr<IKtlAdmin> admin = vm ? vm->getAdmin() : nullptr;
    if (admin) admin->log(text.c_str(), 5);
    return true;
}

bool loadNative(JSContext* cx, JS::CallArgs& args) {
    // Set first, so that each early return below that reports success to the engine gives the
    // script false.
    args.rval().setBoolean(false);
    if (args.length() < 1) return true;
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    if (!vm) return true;
    JS::RootedObject scope(cx);
    // A bare load("x.asc") has no this object, and computeThis then supplies the global; a call
    // through an object passes that object as the scope.
    if (!args.computeThis(cx, &scope)) return false;
    if (args[0].isString()) {
        // A cut path would load another file.
        if (holdsZeroUnit(cx, args[0])) return true;
        RZString name = toRZString(cx, args[0].toString());
        args.rval().setBoolean(vm->loadScript(cx, scope, name, false));
    } else if (args[0].isObject()) {
        // A File object gives its physical path (already mapped); any other object the empty path.
        JSFileHook* file = getFileHook(cx, args[0]);
        args.rval().setBoolean(vm->loadScript(cx, scope, file ? file->physicalPath() : RZString(), true));
    }
    return true;
}

bool setAttributesNative(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    // Wrong arguments change nothing and give false without an exception.
    if (args.length() < 3 || !args[0].isObject() || !args[1].isString()) return true;
    JS::RootedObject obj(cx, &args[0].toObject());
    JS::RootedId id(cx);
    JS::RootedString name(cx, args[1].toString());
    if (!JS_StringToId(cx, name, &id)) return false;
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> found(cx);
    if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &found)) return false;
    // Only an own property can be changed: a missing or inherited name gives false and is not
    // created here.
    if (found.isNothing()) return true;
    JS::Rooted<JS::PropertyDescriptor> desc(cx, *found);
    // The flags from here on are optional in effect: one that is not a boolean leaves its
    // attribute as found. This one is taken as given, while the next two are inverted. So
    // setAttributes(o, "x", false, true, true) makes x non-enumerable, non-writable and
    // non-configurable.
    if (args[2].isBoolean()) desc.setEnumerable(args[2].toBoolean());
    // An accessor property has no writable attribute, so the flag is skipped for it.
    if (args.length() > 3 && args[3].isBoolean() && desc.isDataDescriptor()) desc.setWritable(!args[3].toBoolean());
    if (args.length() > 4 && args[4].isBoolean()) desc.setConfigurable(!args[4].toBoolean());
    JS::ObjectOpResult result;
    // A refusal, such as making a non-configurable property configurable again, lands in result
    // and reaches the script as false; the native itself fails only when the engine raised an
    // error.
    if (!JS_DefinePropertyById(cx, obj, id, desc, result)) return false;
    args.rval().setBoolean(result.ok());
    return true;
}

bool getGlobalNative(JSContext* cx, JS::CallArgs& args) {
    ktl::script::IJScriptVM* vm = getScriptVM(cx);
    JSObject* global = vm ? vm->getGlobalObject() : nullptr;
    // Falls back to the context's current global when there is no machine or it has no global
    // object.
    if (!global) global = JS::CurrentGlobalOrNull(cx);
    args.rval().setObjectOrNull(global);
    return true;
}

bool defineGlobalFunctions(JSContext* cx, JS::HandleObject global) {
    return JS_DefineFunctions(cx, global, kGlobalFunctions);
}

// Compares the address of the class, so another class named "__server__" does not match.
bool isServerObject(JSObject* obj) { return obj && JS::GetClass(obj) == &kServerClass; }

JSObject* defineServerObject(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject server(cx, JS_NewObject(cx, &kServerClass));
    if (!server) return nullptr;
    if (!JS_DefineProperties(cx, server, kServerProperties) || !JS_DefineFunctions(cx, server, kServerFunctions))
        return nullptr;
    // Scripts can neither replace nor delete the __server__ property, and without JSPROP_ENUMERATE
    // a for-in loop over the global does not list it.
    if (!JS_DefineProperty(cx, global, "__server__", server, JSPROP_READONLY | JSPROP_PERMANENT)) return nullptr;
    return server;
}

}  // namespace ktl::js
