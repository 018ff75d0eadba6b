// The native side of a script object the library gives a script: links the object to its
// virtual machine, keeps it alive while native work still needs it (pinning), and carries the
// call functions through which the library runs script code.
//
// The script object field is traced, never raw: while the hook is pinned the context traces it
// as a root; an unpinned hook's object is kept alive by whoever owns it (usually the object
// itself, whose class trace hook calls traceObject so the field follows a moved object).
//
// Everything here runs on the application's script thread with its context in its realm.
#pragma once

#include <js/Exception.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/Value.h>
#include <js/ValueArray.h>

#include <cstdint>
#include <functional>
#include <string>

#include "RZString.h"

namespace ktl::script {
class IJScriptVM;
class IRequestQueue;
}  // namespace ktl::script

class RZJSHook;

namespace ktl::js {
// A script value a hook keeps across jobs: a root while it is set (see RZJSHook::newRooted*).
using RootedSlot = JS::PersistentRooted<JS::Value>;
}  // namespace ktl::js

class RZJSHook {
public:
    // The recursion limit of dispatchOnStatus.
    static constexpr int32_t kMaxStatusDepth = 100;

    RZJSHook();
    RZJSHook(const RZJSHook&) = delete;
    RZJSHook& operator=(const RZJSHook&) = delete;

    virtual ~RZJSHook();
    virtual int32_t getIndex();
    virtual void setIndex(int32_t index);
    virtual void setJSObject(JSObject* object);
    virtual void setVM(ktl::script::IJScriptVM* vm);
    // Makes the script values the binding keeps, once the machine and the object are set.
    virtual void init() = 0;

    JSObject* getJSObject() const { return m_scriptObject.unbarrieredGet(); }
    ktl::script::IJScriptVM* getVM() const { return m_pVM; }
    ktl::script::IRequestQueue* getRequestQueue() const { return m_pRequestQueue; }
    void setRequestQueue(ktl::script::IRequestQueue* queue) { m_pRequestQueue = queue; }

    // Pins nest; the first pin roots the script object, the last unpin removes the root. A pin
    // taken while the object field is empty counts but roots nothing. An unpin without a pin is
    // refused (assertion) rather than driving the count below zero.
    void pinObject();
    void unpinObject();
    int32_t pinCount() const { return m_nPinCount; }
    int32_t recursionDepth() const { return m_nRecursionDepth; }

    // Calls the object's onStatus with the information object, under the recursion limit; what
    // the object does not handle goes to application.onStatus. False when refused.
    bool dispatchOnStatus(JS::HandleObject info);
    // application.onStatus(info), when the hook has a machine.
    void forwardStatusToVM(JS::HandleObject info);

    // Long-lived values in hook-owned slots: made into the slot, which is then a root; the
    // unroot functions remove the root when the slot is set.
    void newRootedString(const char* text, ktl::js::RootedSlot& slot);
    void unrootString(ktl::js::RootedSlot& slot);
    void newRootedArray(ktl::js::RootedSlot& slot);
    void newRootedDate(double milliseconds, ktl::js::RootedSlot& slot);
    // A plain object for a null class.
    void newRootedObject(const JSClass* clasp, ktl::js::RootedSlot& slot);
    void unrootObject(ktl::js::RootedSlot& slot);

    // Array helpers (the hook's context).
    bool arrayPush(JS::HandleObject array, JS::HandleValue value);
    bool arrayPushObject(JS::HandleObject array, JS::HandleObject object);
    // Removes the first element that is the object; later elements move down one place.
    bool arrayRemove(JS::HandleObject array, JS::HandleObject object);

    // The object that owns the method named by the last of count names: the first count - 1
    // names are followed as properties from start; null when a step is missing or no object.
    JSObject* resolvePath(JS::HandleObject start, const char* const* names, int32_t count);

    // JS_ExecuteScript under the watchdog stamp; pending exceptions are left to the caller.
    static bool jsExecuteScript(JSContext* cx, JS::HandleObject scope, JS::HandleScript script,
                                JS::MutableHandleValue result);

    // For class trace hooks and the context's root tracer.
    void traceObject(JSTracer* trc);
    // The context that held the pin root is going away (it still exists): forget the root and
    // the object (the pin count stays), so that a hook deleted after the context is gone
    // touches no engine state.
    void forgetRoot() {
        m_rootedIn = nullptr;
        m_scriptObject = nullptr;
    }

protected:
    JSContext* context() const;

    ktl::script::IJScriptVM* m_pVM;
    JS::Heap<JSObject*> m_scriptObject;
    int32_t m_nRecursionDepth;
    int32_t m_nPinCount;
    ktl::script::IRequestQueue* m_pRequestQueue;

private:
    // The context that holds the pin root; null while not rooted.
    JSContext* m_rootedIn;
};

// Holds one pin for a scope: the unpin happens on every exit path, exceptions included.
class RZJSHookPin {
public:
    explicit RZJSHookPin(RZJSHook* hook) : m_hook(hook) {
        if (m_hook) m_hook->pinObject();
    }
    ~RZJSHookPin() {
        if (m_hook) m_hook->unpinObject();
    }
    RZJSHookPin(const RZJSHookPin&) = delete;
    RZJSHookPin& operator=(const RZJSHookPin&) = delete;

private:
    RZJSHook* m_hook;
};

namespace ktl::js {

// The codes of invoke.
constexpr int32_t kMethodNotFound = static_cast<int32_t>(0xc00003f7u);
constexpr int32_t kCallFailed = static_cast<int32_t>(0xc00003f8u);
constexpr int32_t kNameRefused = static_cast<int32_t>(0xc0000416u);

// The names a call arriving from outside may not reach, each list ended by a null entry and
// compared without regard to letter case.
extern const char* const kClientReservedNames[];
extern const char* const kStreamReservedNames[];
extern const char* const kNetConnectionReservedNames[];
extern const char* const kSharedObjectReservedNames[];

// The reserved slot that holds a library object's hook (its private data).
constexpr uint32_t kPrivateSlot = 0;

// The private data of an object: its hook (or, for the global, the machine). Null for objects
// without the slot or with an empty one. Proxies keep it in their first reserved slot.
void* getObjectPrivate(JSObject* obj);
void setObjectPrivate(JSObject* obj, void* data);

// The machine of the running context: the private data of the context's global object. Null
// (and an assertion report) when there is none.
ktl::script::IJScriptVM* getScriptVM(JSContext* cx);
// Asserts that the machine and its application hook exist.
void checkAppHook(JSContext* cx);

// The private data of the first object on obj's prototype chain (obj included) of the class.
void* getClassPrivate(JSContext* cx, JS::HandleObject obj, const JSClass* clasp);

// obj[name] into value; true only when that is a non-null object (functions included).
bool getObjectProperty(JSContext* cx, JS::HandleObject obj, const char* name, JS::MutableHandleValue value);

// Looks the method up on obj and calls it. 0, kMethodNotFound (no object, no such property or
// not an object), kCallFailed, or kNameRefused (the name equals an entry of the null-ended
// reserved list, letter case aside). The result is undefined unless the call ran.
int32_t invoke(JSContext* cx, RZJSHook* hook, JS::HandleObject obj, const char* method,
               const JS::HandleValueArray& args, const char* const* reserved,
               JS::MutableHandleValue result);

// obj[method](args) when that is a non-null object; false otherwise. No logging; the result is
// not touched unless the call runs.
bool callMethod(JSContext* cx, JS::HandleObject obj, const char* method, const JS::HandleValueArray& args,
                JS::MutableHandleValue result);

// Calls a function value with obj as this under the watchdog stamp; an exception the script
// left pending goes to the machine's error path before this returns. The outermost call from
// native code rethrows an exception a native recorded (the exception firewall) and reports a
// time-out stop to the machine.
bool jsCallFunctionValue(JSContext* cx, JS::HandleObject obj, JS::HandleValue fn, const JS::HandleValueArray& args,
                         JS::MutableHandleValue result);

// Takes the pending exception off the context into stack. The engine's out-of-memory state (the
// bare string "out of memory") is cleared and said so; an exception that cannot be taken is
// cleared and counts as none.
enum class PendingException { None, OutOfMemory, Taken };
PendingException takePendingException(JSContext* cx, JS::ExceptionStack& stack);

// Hands a pending script exception to the machine's error path (clears it); nothing pending:
// nothing happens. The engine's out-of-memory error throws RZVMOutOfMemory instead.
void reportPendingException(JSContext* cx);

// The __resolve fallback for undefined properties of the library's classes: called by their
// property hooks with the value found so far. Always true.
bool jsResolveProperty(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue vp);

// --- Text ---
// A script string is a sequence of 16-bit units. Text from the library and the core becomes one
// unit per byte, so a string may hold UTF-8 bytes in its units; a script may also build strings
// of any unit. The conversions read units that form a valid UTF-8 sequence (up to four bytes) as
// that character and every other unit as the character of the same number, so their result does
// not depend on the string's length or its other characters.

// The string's text as UTF-8 (always valid UTF-8; a lone surrogate becomes U+FFFD; embedded NULs
// are kept). A null string leaves the target unchanged.
void jsStringToUtf8(JSContext* cx, JSString* str, RZMBString& target);
std::string jsStringToStdString(JSContext* cx, JSString* str);
// The text of any value (JS::ToString) as UTF-8; "" when it cannot be converted (the
// conversion's exception is cleared).
std::string jsValueToStdString(JSContext* cx, JS::HandleValue value);
RZString toRZString(JSContext* cx, JSString* str);
void assignFromJSString(JSContext* cx, JSString* str, RZString& target);
// n units decoded as above into UCS-2 (characters above U+FFFF as surrogate pairs).
RZString decodeUtf8Units(const char16_t* units, int32_t count);
std::u16string decodeUtf8UnitsToU16(const char16_t* units, size_t count);
// Decodes one character from units (remaining > 0); returns the units consumed (1 to 4).
int32_t decodeUtf8Unit(const char16_t* units, int32_t remaining, char32_t& out);
// Copies the low byte of every unit when every unit is at most 255.
bool copyIfLatin1(const char16_t* units, int32_t count, char* bytes);
int32_t wideLength(const char16_t* text);
// Narrow text (UTF-8) as a wide string; invalid UTF-8 gives the empty string.
RZString toWideString(const RZMBString& text);
// A new script string holding the bytes one unit per byte (the library's text model).
JSString* newByteString(JSContext* cx, const char* bytes, size_t length);
JSString* newByteString(JSContext* cx, const char* text);

// A debug trace (level 4) of a value's type.
void traceArgType(JSContext* cx, int32_t index, JS::HandleValue value);

// Finalizers may not destroy hooks (a hook's destructor may touch the engine): they hand the
// hook here, and the machine deletes the handed hooks after the collection (at the latest at
// the start of the next job). Runs on the script thread.
void deferHookDeletion(RZJSHook* hook);
// Work a finalizer hands over for after the collection (releasing counted natives), run with the
// deferred deletions.
void deferAfterCollection(std::function<void()> task);
// Deletes the hooks handed over on this thread so far, and runs the tasks handed over.
void deleteDeferredHooks();

}  // namespace ktl::js
