// The SharedObject hook and class. The object holds no copy of the shared object's data: every
// method and every read of a built-in property is one call on the core's shared object. The
// built-in properties are accessors on the prototype, under their names and their element ids
// 0-6; each also stores the value last read or assigned in a slot of the object, which is what
// the property reads as once the object is closed.
#include "bindings/SharedObject.h"

#include <js/Array.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <strings.h>

#include <string>
#include <vector>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "JSAmfSerializer.h"
#include "ScriptClasses.h"
#include "ScriptPayload.h"
#include "ScriptSecurity.h"
#include "ScriptUtils.h"
#include "URL.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/NetConnection.h"
#include "contexts/ZelROCtxt.h"
#include "contexts/ZelSOCtxt.h"
#include "typeconvertor.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

// The category of the ErrorMessage that onSend reports when it refuses a handler name.
constexpr int32_t kCategory = 264;
// Slot 0 holds the hook; the values last read or assigned follow, one per built-in property.
constexpr uint32_t kFirstValueSlot = 1;
// With seven built-in properties this is 8: slot 0 for the hook and slots 1 to 7 for the values. A
// property added before kSOPropertyCount in the enum enlarges the object by itself.
constexpr uint32_t kSlotCount = kFirstValueSlot + ktl::js::kSOPropertyCount;

// An object without a hook has nothing to clean up. The hook is not deleted here but queued:
// onFinalized runs first and cuts it loose from the dying object, so the later destructor does not
// touch that object again.
void finalizeSharedObject(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        auto* hook = static_cast<RZSharedObjJSHook*>(ktl::js::getObjectPrivate(obj));
        if (!hook) return;
        hook->onFinalized();
        ktl::js::deferHookDeletion(hook);
    });
}

// The collector can come between the creation of the object in soGet and the hook's init, or after
// the destructor has cleared the private data, so a missing hook is a normal case here.
void traceSharedObject(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<RZSharedObjJSHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
    });
}

// The entries are positional: the seventh is the finalizer and the tenth the tracer. The two
// between them are call and construct, left null, so an instance cannot be called like a function.
const JSClassOps kSharedObjectOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     finalizeSharedObject, nullptr, nullptr, traceSharedObject};

// The lock count as the core gave it; -1 when a failure came without one.
class LockResult : public ktl::script::SOLockResultImpl {
public:
    // Remembers that a count arrived, because the status alone cannot tell a failure that carried
    // a count from one that did not.
    void setData(int32_t lockCount) override {
        SOLockResultImpl::setData(lockCount);
        m_filled = true;
    }
    // A failure that still delivered a count of 2 gives 2, a failure without setData gives -1, and
    // status 0 gives the stored count whether or not setData was called.
    int32_t count() { return m_filled || getStatus() == 0 ? m_nLockCount : -1; }

private:
    bool m_filled = false;
};

// Shared objects come from SharedObject.get only; the refusal is catchable, as for the other
// classes a script cannot construct.
bool constructSharedObject(JSContext* cx, unsigned, JS::Value*) {
    // The report leaves an exception pending, and returning false makes the engine throw it to the
    // script.
    JS_ReportErrorUTF8(cx, "SharedObject cannot be constructed");
    return false;
}

// A script can call a method on any `this` through call or apply, and the prototype carries the
// accessors too, so callers must expect null and treat it as nothing to do.
RZSharedObjJSHook* soHook(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZSharedObjJSHook*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kSharedObjectClass));
}

// Null covers both a `this` without a hook and a hook that is closed or not yet attached. Callers
// therefore set their failure answer first and can simply return when they get null.
IKtlSharedObject* attachedSO(JSContext* cx, const JS::CallArgs& args) {
    RZSharedObjJSHook* hook = soHook(cx, args);
    return hook ? hook->getSharedObject() : nullptr;
}

// Numbers count as names, so getProperty(5) asks for the property "5". Booleans, null, undefined
// and objects do not.
bool isName(const JS::Value& v) { return v.isString() || v.isNumber(); }

// The narrow text of a name (a number as its decimal text).
std::string nameText(JSContext* cx, JS::HandleValue value) { return ktl::js::jsValueToStdString(cx, value); }

// --- Built-in properties ---

JS::Value lastValue(RZSharedObjJSHook* hook, int id) {
    // The slot is the property id shifted past the hook's slot: kSOAutoCommit is 3 and lives in
    // slot 4. Once finalization has taken the object from the hook there is no slot to read and
    // the value is undefined.
    JSObject* obj = hook->getJSObject();
    return obj ? JS::GetReservedSlot(obj, kFirstValueSlot + id) : JS::UndefinedValue();
}

void keepValue(RZSharedObjJSHook* hook, int id, const JS::Value& value) {
    if (JSObject* obj = hook->getJSObject()) JS::SetReservedSlot(obj, kFirstValueSlot + id, value);
}

// The core hands out all mutable metadata in one answer, and one field is picked from it. For an
// id that is not part of it, such as kSOName, the result is false and out keeps what it held.
bool readMeta(IKtlSharedObject* so, int id, JS::MutableHandleValue out) {
    ResultFuture<ktl::script::SOMutableMetaResultImpl> future;
    so->getMutableMetadata(future.getResult());
    // The reference points into the future's result, so the future has to stay in scope until the
    // field has been copied out.
    const SOMutableMeta& meta = future.wait()->m_meta;
    switch (id) {
        case ktl::js::kSOVersion: out.setInt32(meta.version); break;
        case ktl::js::kSOResyncDepth: out.setInt32(meta.resyncDepth); break;
        case ktl::js::kSOAutoCommit: out.setBoolean(meta.autoCommit); break;
        case ktl::js::kSOIsDirty: out.setBoolean(meta.isDirty); break;
        case ktl::js::kSOMaxProperties: out.setInt32(meta.maxProperties); break;
        case ktl::js::kSOMaxPropertySize: out.setInt32(meta.maxPropertySize); break;
        default: return false;
    }
    return true;
}

// Each property gets its own instantiation, since a native accessor has no argument that would
// tell it which property is read.
template <int Id>
bool getBuiltIn(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZSharedObjJSHook* hook = soHook(cx, args);
    if (!hook) return true;
    // Starts from the stored value, so a closed object, for which neither branch below brings
    // anything new, still answers with what was last read or assigned.
    JS::RootedValue value(cx, lastValue(hook, Id));
    if (Id == ktl::js::kSOName) {
        hook->cachedName(cx, &value);
    } else if (IKtlSharedObject* so = hook->getSharedObject()) {
        readMeta(so, Id, &value);
    }
    // Refreshes the slot on every read, so the value the script saw last is the one that remains
    // after close.
    keepValue(hook, Id, value);
    args.rval().set(value);
    return true;
}

// Read-only: the write is ignored (strict code does not throw).
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    // The setter has to exist although it does nothing: in strict mode, assigning to an accessor
    // without a setter throws a TypeError.
    args.rval().setUndefined();
    return true;
}

// A decimal count from a string or a number: nothing for text that reads as 0 without starting
// with '0'; a negative value is warned about and goes as its unsigned pattern.
bool countOfValue(JSContext* cx, JS::HandleValue value, uint32_t& out) {
    if (!isName(value)) return false;
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
        // The caller ignores a value it cannot convert and reports success to the engine, so no
        // exception may stay pending behind it.
        JS_ClearPendingException(cx);
        return false;
    }
    RZString text = ktl::js::toRZString(cx, str);
    const int32_t n = text.toInt();
    // Tells a real zero from unreadable text: "0" is accepted as 0, while "abc" is turned down.
    // The length is tested first so that an empty text never has its first character examined.
    if (n == 0 && (text.length() == 0 || text.c_str()[0] != u'0')) return false;
    if (n < 0) ktl::util::warnConversionOverflow(1);
    // A value of -1 becomes 4294967295 here.
    out = static_cast<uint32_t>(n);
    return true;
}

// Only writable properties are paired with this setter in the table; the read-only ones get
// ignoreWrite. As Id is fixed per instantiation, at most one of the core setters below can run.
template <int Id>
bool setBuiltIn(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZSharedObjJSHook* hook = soHook(cx, args);
    if (!hook) return true;
    JS::RootedValue value(cx, args.length() > 0 ? args[0] : JS::UndefinedValue());
    // The value is stored as the script gave it, before any check. While the object is attached
    // the next read replaces it with the core's value; on a closed object it is what the property
    // reads as, even if it is no valid count.
    keepValue(hook, Id, value);
    IKtlSharedObject* so = hook->getSharedObject();
    if (!so) return true;
    if (Id == ktl::js::kSOAutoCommit) {
        if (value.isBoolean()) {
            // The null result means that nobody waits for the answer. A refused change shows only
            // when the property is read again.
            so->setAutoCommit(value.toBoolean(), nullptr);
        } else if (isName(value)) {
            // Numbers and strings switch autoCommit on only if they read as exactly 1: both 1 and
            // "1" do, 2 does not. Values of other types never reach the core.
            so->setAutoCommit(RZMBString(nameText(cx, value).c_str()).toInt() == 1, nullptr);
        }
        return true;
    }
    uint32_t n = 0;
    if (!countOfValue(cx, value, n)) return true;
    // Also sent without waiting, as for autoCommit.
    if (Id == ktl::js::kSOResyncDepth) so->setResyncDepth(n, nullptr);
    if (Id == ktl::js::kSOMaxProperties) so->setMaxProperties(n, nullptr);
    if (Id == ktl::js::kSOMaxPropertySize) so->setMaxPropertySize(n, nullptr);
    return true;
}

// Used for the writable properties as well, despite its name: for an accessor, the setter decides
// what a write does, not an attribute. Permanent keeps scripts from deleting or redefining the
// property on the prototype.
constexpr unsigned kRO = JSPROP_ENUMERATE | JSPROP_PERMANENT;
// The element accessors reach the same values; enumerating lists the names only.
constexpr unsigned kElement = JSPROP_PERMANENT;

#define ZEL_SO_RO(name, id) JS_PSGS(name, (ktl::js::guarded<getBuiltIn<id>>), (ktl::js::guarded<ignoreWrite>), kRO)
#define ZEL_SO_RW(name, id) \
    JS_PSGS(name, (ktl::js::guarded<getBuiltIn<id>>), (ktl::js::guarded<setBuiltIn<id>>), kRO)
#define ZEL_SO_RO_ELEMENT(name, id) \
    JS_PSGS(name, (ktl::js::guarded<getBuiltIn<id>>), (ktl::js::guarded<ignoreWrite>), kElement)
#define ZEL_SO_RW_ELEMENT(name, id) \
    JS_PSGS(name, (ktl::js::guarded<getBuiltIn<id>>), (ktl::js::guarded<setBuiltIn<id>>), kElement)

// Each property has two rows, by name and by element id, with the same template id, so both reach
// the same slot and the same core field. The element text must equal the enum value ("2" is
// kSOResyncDepth). A new property needs both rows and, if it is mutable metadata, a case in
// readMeta.
const JSPropertySpec kSharedObjectProperties[] = {
    ZEL_SO_RO("name", ktl::js::kSOName),
    ZEL_SO_RO("version", ktl::js::kSOVersion),
    ZEL_SO_RW("resyncDepth", ktl::js::kSOResyncDepth),
    ZEL_SO_RW("autoCommit", ktl::js::kSOAutoCommit),
    ZEL_SO_RO("isDirty", ktl::js::kSOIsDirty),
    ZEL_SO_RW("maxProperties", ktl::js::kSOMaxProperties),
    ZEL_SO_RW("maxPropertySize", ktl::js::kSOMaxPropertySize),
    ZEL_SO_RO_ELEMENT("0", ktl::js::kSOName),
    ZEL_SO_RO_ELEMENT("1", ktl::js::kSOVersion),
    ZEL_SO_RW_ELEMENT("2", ktl::js::kSOResyncDepth),
    ZEL_SO_RW_ELEMENT("3", ktl::js::kSOAutoCommit),
    ZEL_SO_RO_ELEMENT("4", ktl::js::kSOIsDirty),
    ZEL_SO_RW_ELEMENT("5", ktl::js::kSOMaxProperties),
    ZEL_SO_RW_ELEMENT("6", ktl::js::kSOMaxPropertySize),
    JS_PS_END};

#undef ZEL_SO_RO
#undef ZEL_SO_RW
#undef ZEL_SO_RO_ELEMENT
#undef ZEL_SO_RW_ELEMENT

// --- Methods ---

template <int32_t (IKtlSharedObject::*Op)(ktl::script::ISOLockResult*)>
bool soLock(JSContext* cx, JS::CallArgs& args) {
    // Shared by lock and unlock, which differ only in the core method given as template argument.
    // The preset -1 is the answer when there is no attached object.
    args.rval().setInt32(-1);
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so) return true;
    ResultFuture<LockResult> future;
    (so->*Op)(future.getResult());
    args.rval().setInt32(future.wait()->count());
    return true;
}

// The status-only operations without arguments: true for status 0.
template <int32_t (IKtlSharedObject::*Op)(ktl::script::IResultBase*)>
bool soStatusCall(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so) return true;
    ResultFuture<StatusResultImpl> future;
    (so->*Op)(future.getResult());
    // wait holds the script until the core has answered, so the returned value is the outcome and
    // not just the acceptance of the request.
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

bool soPurge(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so || args.length() < 1 || !isName(args[0])) return true;
    // The version goes through its decimal text, so 7 and "7" purge the same version. A negative
    // number wraps to its unsigned pattern.
    const uint32_t version = static_cast<uint32_t>(RZMBString(nameText(cx, args[0]).c_str()).toInt());
    ResultFuture<StatusResultImpl> future;
    so->purge(version, future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

// send and mark: a handler name, then the payload's values.
template <bool Mark>
bool soMessage(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlSharedObject* so = attachedSO(cx, args);
    // The handler name must be a string; a number is not accepted here, unlike for property names.
    // The core takes the name as a C string, so a name holding a zero unit would be cut there and
    // reach a different handler, which is why it is refused.
    if (!so || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string handler = ktl::js::jsStringToStdString(cx, args[0].toString());
    ktl::js::ScriptPayload payload(cx, ktl::js::getScriptVM(cx));
    // The length check above keeps the subtraction from wrapping. A call with only the handler
    // name gives an empty range and sends a message without values. Values that cannot be written
    // end the call with false before the core hears of it.
    if (!payload.write(JS::HandleValueArray::subarray(args, 1, args.length() - 1))) return true;
    const AmfPayload bytes = payload.payload();
    if (!Mark) {
        // send asks for no answer, so true means only that the message was encoded and handed
        // over. mark waits and returns the core's verdict.
        so->send(handler.c_str(), &bytes, nullptr);
        args.rval().setBoolean(true);
        return true;
    }
    ResultFuture<StatusResultImpl> future;
    so->mark(handler.c_str(), &bytes, future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

bool soGetProperty(JSContext* cx, JS::CallArgs& args) {
    // Null stands for every failure: no attached object, an unusable name, a refusal by the core,
    // an empty value or bytes that do not decode. A stored null therefore looks the same to the
    // script.
    args.rval().setNull();
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so || args.length() < 1 || !isName(args[0]) || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string name = nameText(cx, args[0]);
    ResultFuture<ktl::script::SOPropResultImpl> future;
    so->getProperty(name.c_str(), future.getResult());
    auto* result = future.wait();
    const RZBuffer& bytes = result->m_value;
    if (result->getStatus() != 0 || bytes.getReadable() == 0) return true;
    ktl::js::VMSerializerHost host(ktl::js::getScriptVM(cx));
    // Decoding starts at the buffer's read position and covers only the readable part. The reader
    // is given a pointer into the result's bytes, so the future must outlive it.
    RZJSSerializer reader(bytes.getData() + bytes.getReadPosition(), bytes.getReadable(), cx, &host, false);
    JS::RootedValue value(cx);
    reader.readValue(&value);
    // The return value is set only after a complete read, so a half-decoded value never reaches
    // the script.
    if (!reader.isFailed()) args.rval().set(value);
    return true;
}

bool soSetProperty(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    IKtlSharedObject* so = attachedSO(cx, args);
    // Two arguments are required, so setProperty("a") changes nothing, while setProperty("a",
    // null) deletes the property.
    if (!so || args.length() < 2 || !isName(args[0]) || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string name = nameText(cx, args[0]);
    ResultFuture<StatusResultImpl> future;
    if (args[1].isNullOrUndefined()) {
        so->deleteProperty(name.c_str(), future.getResult());
    } else {
        ktl::js::ScriptPayload payload(cx, ktl::js::getScriptVM(cx));
        // Exactly one value is encoded, the second argument; further arguments are ignored. If
        // encoding fails, the core is not called and the old value stays.
        if (!payload.write(JS::HandleValueArray::subarray(args, 1, 1))) return true;
        const AmfPayload bytes = payload.payload();
        so->setProperty(name.c_str(), &bytes, future.getResult());
    }
    // The core's answer counts: a refused change is no success.
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

bool soGetPropertyNames(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so) return true;
    ResultFuture<ktl::script::SOPropNamesResultImpl> future;
    so->getPropertyNames(future.getResult());
    auto* result = future.wait();
    if (result->getStatus() != 0) return true;
    // Rooted because creating the strings and storing the elements below can each start a
    // collection.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, result->m_names.size()));
    // An engine failure returns false so that its exception reaches the script, whereas a failure
    // of the core above is an ordinary null.
    if (!array) return false;
    for (size_t i = 0; i < result->m_names.size(); ++i) {
        JSString* str = ktl::js::newByteString(cx, result->m_names[i].c_str());
        if (!str) return false;
        JS::RootedValue v(cx, JS::StringValue(str));
        if (!JS_SetElement(cx, array, static_cast<uint32_t>(i), v)) return false;
    }
    // Set last, so the script gets either the full list or null.
    args.rval().setObject(*array);
    return true;
}

bool soSize(JSContext* cx, JS::CallArgs& args) {
    // A closed object reports size 0, which a script cannot tell from an empty one.
    args.rval().setInt32(0);
    IKtlSharedObject* so = attachedSO(cx, args);
    if (!so) return true;
    ResultFuture<ktl::script::SOSizeResultImpl> future;
    so->size(future.getResult());
    args.rval().setInt32(future.wait()->m_nSize);
    return true;
}

bool soClose(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    // The script gets false in every case. Closing twice is harmless, as the second close finds
    // the context and the core object already dropped.
    if (RZSharedObjJSHook* hook = soHook(cx, args)) hook->close();
    return true;
}

// --- Statics ---

bool soGet(JSContext* cx, JS::CallArgs& args) {
    // Two answers mean failure: undefined when the arguments are unusable or there is no
    // application hook, and null when the core gave no shared object.
    args.rval().setUndefined();
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    if (!app || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    if (!ktl::util::isValidFilePath(ktl::js::toRZString(cx, args[0].toString()))) return true;
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    // Only the boolean true asks for persistence; 1 or "true" gives a non-persistent object.
    const bool persistent = args.length() >= 2 && args[1].isBoolean() && args[1].toBoolean();
    // A NetConnection as the third argument supplies its core connection; anything else none.
    RZNetConnectionJSHook* ncHook =
        args.length() >= 3 && args[2].isObject() ? ktl::js::netConnectionHookOf(&args[2].toObject()) : nullptr;
    IKtlNetConnection* connection = ncHook ? ncHook->getConnection() : nullptr;

    // Rooted for the rest of the function, since nothing else keeps the new object alive until it
    // is returned.
    JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &ktl::js::kSharedObjectClass));
    if (!obj) return false;
    auto* hook = new RZSharedObjJSHook(connection);
    // The machine and the object have to be set before init, which stores the hook in the object
    // it finds through getJSObject.
    hook->setVM(vm);
    hook->setJSObject(obj);
    hook->init();
    // The event context must exist before the core object, because createSharedObject takes it as
    // an argument. The local reference keeps it alive until attach has stored its own.
    IntrusivePtr<ktl::js::ZelSOCtxt> context(new ktl::js::ZelSOCtxt(hook));
    context->init(IntrusivePtr<ktl::script::IRequestQueue>(app->getRequestQueue()), vm);

    void* found = nullptr;
    IntrusivePtr<IKtlApplication> application = vm->getApplication();
    IKtlObjModel* model = nullptr;
    if (application && application->queryInterface("IKtlObjModel", &found) && found)
        model = static_cast<IKtlObjModel*>(found);
    IKtlSharedObject* so = model ? model->createSharedObject(name.c_str(), persistent, connection, context.get()) : nullptr;
    if (!so) {
        // The object and its hook are left to the collector.
        args.rval().setNull();
        return true;
    }
    // Up to this point attachedSO gives null for the object. Attaching comes before registering,
    // so the application's registry only receives hooks that have a core object.
    hook->attach(so, context.get());
    app->addSharedObject(hook);
    args.rval().setObject(*obj);
    return true;
}

// With a string argument one object is committed, otherwise all of them: commit("room") commits
// room, while commit() and commit(5) leave the name empty and commit everything.
bool soCommit(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    IKtlAppCtxt* appCtxt = app ? app->getAppCtxt() : nullptr;
    if (!appCtxt) return true;
    std::string name;
    if (args.length() >= 1 && args[0].isString()) {
        // A cut name would commit another object (or, cut to nothing, all of them).
        if (ktl::js::holdsZeroUnit(cx, args[0])) return true;
        name = ktl::js::jsStringToStdString(cx, args[0].toString());
    }
    ResultFuture<StatusResultImpl> future;
    if (name.empty())
        appCtxt->commitAllSharedObjects(future.getResult());
    else
        appCtxt->commitSharedObject(name.c_str(), future.getResult());
    // Waits in both cases; the answer is the status of the single commit or of the whole one.
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

// All entries declare 0 parameters, so a method's length property reads 0 in script; the handlers
// check args.length() themselves. getLength is a second name for size.
const JSFunctionSpec kSharedObjectMethods[] = {
    JS_FN("lock", (ktl::js::guarded<soLock<&IKtlSharedObject::lock>>), 0, 0),
    JS_FN("unlock", (ktl::js::guarded<soLock<&IKtlSharedObject::unlock>>), 0, 0),
    JS_FN("flush", (ktl::js::guarded<soStatusCall<&IKtlSharedObject::flush>>), 0, 0),
    JS_FN("purge", (ktl::js::guarded<soPurge>), 0, 0),
    JS_FN("send", (ktl::js::guarded<soMessage<false>>), 0, 0),
    JS_FN("mark", (ktl::js::guarded<soMessage<true>>), 0, 0),
    JS_FN("getProperty", (ktl::js::guarded<soGetProperty>), 0, 0),
    JS_FN("setProperty", (ktl::js::guarded<soSetProperty>), 0, 0),
    JS_FN("getPropertyNames", (ktl::js::guarded<soGetPropertyNames>), 0, 0),
    JS_FN("size", (ktl::js::guarded<soSize>), 0, 0),
    JS_FN("getLength", (ktl::js::guarded<soSize>), 0, 0),
    JS_FN("close", (ktl::js::guarded<soClose>), 0, 0),
    JS_FN("clear", (ktl::js::guarded<soStatusCall<&IKtlSharedObject::clear>>), 0, 0),
    JS_FS_END};

// These sit on the constructor, not on instances, so they work without a `this` object and find
// the application through the context's virtual machine.
const JSFunctionSpec kSharedObjectStatics[] = {
    JS_FN("get", (ktl::js::guarded<soGet>), 0, 0),
    JS_FN("commit", (ktl::js::guarded<soCommit>), 0, 0),
    JS_FS_END};

}  // namespace

namespace ktl::js {

// The foreground flag makes the engine run the finalizer on the main thread and not on a helper
// thread. That is needed because the finalizer changes the hook and the application's registry,
// which belong to the script thread. The values in reserved slots are traced by the engine itself.
const JSClass kSharedObjectClass = {"SharedObject",
                                    JSCLASS_HAS_RESERVED_SLOTS(kSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
                                    &kSharedObjectOps, nullptr, nullptr, nullptr};

JSObject* initSharedObjectClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kSharedObjectClass, constructSharedObject, 1, kSharedObjectProperties,
                     kSharedObjectMethods, nullptr, kSharedObjectStatics);
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

RZSharedObjJSHook::RZSharedObjJSHook(IKtlNetConnection* connection) : m_connection(connection) {}

// Reached by two roads: the queued deletion after finalization, when the hook has no object any
// more, and a teardown while the object still lives. Each step therefore checks what is still
// there.
RZSharedObjJSHook::~RZSharedObjJSHook() {
    // Also a hook that was never registered comes here: the registry forgets it, deletes nothing.
    if (RZAppJSHook* app = m_pVM ? m_pVM->getAppHook() : nullptr) app->forgetSharedObject(this);
    // A living object must lose its pointer to the hook, or a later trace or finalization would
    // use freed memory. With the pointer cleared, both callbacks do nothing.
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    unrootString(m_name);
    // The context is counted and may outlive the hook, so it has to forget the hook before the
    // reference is dropped.
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    m_connection = nullptr;
    m_so = nullptr;
}

// Does nothing without an object, so setJSObject must come first.
void RZSharedObjJSHook::init() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, this);
}

// Both references belong together: close drops both, and without them the methods answer with
// their failure values.
void RZSharedObjJSHook::attach(IKtlSharedObject* so, ktl::js::ZelSOCtxt* context) {
    m_so = so;
    m_context = context;
}

// The context is detached before it is released, so it no longer leads to this hook if something
// else still holds it. The cached name and the registry entry stay: the name can still be read,
// and the entry goes when the object is finalized.
void RZSharedObjJSHook::close() {
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    m_so = nullptr;
}

// Out of the registry at once, so that a teardown before the queued deletion does not delete
// the hook a second time; the machine's hook table is read, never the global object.
void RZSharedObjJSHook::onFinalized() {
    // Done first, as the object is about to disappear: from here on the destructor and the event
    // handlers see no object and leave it alone. The references to the context and the core object
    // are released only by the destructor.
    setJSObject(nullptr);
    if (m_context) m_context->detachHook();
    if (RZAppJSHook* app = m_pVM ? m_pVM->getAppHook() : nullptr) app->forgetSharedObject(this);
}

bool RZSharedObjJSHook::cachedName(JSContext* cx, JS::MutableHandleValue out) {
    // The core is asked only while no string is cached and the object is attached. A failed
    // request caches nothing, so the next read asks again.
    if ((!m_name.initialized() || !m_name.get().isString()) && m_so) {
        ResultFuture<ktl::script::SOStaticMetaResultImpl> future;
        m_so->getStaticMetadata(future.getResult());
        auto* result = future.wait();
        if (result->getStatus() == 0) newRootedString(result->m_name.c_str(), m_name);
    }
    // Covers a closed object whose name was never read, a refusal by the core and a string that
    // could not be made. out is left untouched, so getBuiltIn keeps the slot's value.
    if (!m_name.initialized() || !m_name.get().isString()) return false;
    (void)cx;
    out.set(m_name.get());
    return true;
}

void RZSharedObjJSHook::callWithOneValue(const char* method, const RZBuffer& data) {
    JSContext* cx = context();
    JSObject* raw = getJSObject();
    // An event that arrives after finalization, or without a script context, is dropped silently.
    if (!cx || !raw) return;
    JS::RootedObject self(cx, raw);
    JS::RootedValueArray<1> args(cx);
    {
        ktl::js::VMSerializerHost host(m_pVM);
        RZJSSerializer reader(data.getData() + data.getReadPosition(), data.getReadable(), cx, &host, false);
        // Empty data leaves the argument undefined, and the handler is still called with it. The
        // inner block ends the reader and its host before any script code runs.
        if (reader.remaining() > 0) reader.readValue(args[0]);
    }
    JS::RootedValue rval(cx);
    // No list of reserved names is passed, unlike in onSend: the method name comes from this class
    // and not from a message.
    ktl::js::invoke(cx, this, self, method, args, nullptr, &rval);
}

bool RZSharedObjJSHook::onSync(const RZBuffer& changes) {
    // The outcome of the handler is not passed on; the event counts as dealt with either way.
    callWithOneValue("onSync", changes);
    return true;
}

bool RZSharedObjJSHook::onStatusMessage(const RZBuffer& info) {
    callWithOneValue("onStatus", info);
    return true;
}

bool RZSharedObjJSHook::onSend(const RZMBString& handler, const RZBuffer& args) {
    JSContext* cx = context();
    JSObject* raw = getJSObject();
    if (!cx || !raw) return true;
    const std::string name(handler.c_str());
    // A name that fails this check is dropped without a message, in contrast to the refusals
    // reported at the end.
    if (ktl::js::checkReservedPath({name}) != 0) return true;
    // The shared object rules apply only while rpcEnabled is set; without a security object or
    // with the switch off, each name passes this step. A nonzero isAllowed means no, and the
    // message is dropped silently.
    ScriptSecurity* security = m_pVM ? m_pVM->getSecurity() : nullptr;
    if (security && security->rpcEnabled && security->sharedObject.isAllowed(name.c_str()) != 0) return true;
    // A client may not forge a status event through the status handler.
    int32_t code = 0;
    // Compared without regard to case, so "ONSTATUS" is refused as well. The code is set instead
    // of returning, so that this refusal reaches the same report as one from invoke.
    if (strcasecmp(name.c_str(), "onStatus") == 0) code = ktl::js::kNameRefused;
    if (code == 0) {
        JS::RootedObject self(cx, raw);
        JS::RootedValueVector values(cx);
        // Decodes all the values of the message into a rooted vector, because their number is up
        // to the sender and decoding can start a collection.
        ktl::js::readPayloadValues(cx, m_pVM, args, &values);
        JS::RootedValue rval(cx);
        code = ktl::js::invoke(cx, this, self, name.c_str(), values, ktl::js::kSharedObjectReservedNames, &rval);
    }
    // Only a refused name is reported here, whether it was refused above or by invoke through the
    // reserved list. Other result codes of the handler call are left without a message at this
    // place.
    if (code == ktl::js::kNameRefused && m_pVM)
        m_pVM->reportMessage(ErrorMessage(kCategory, code, ktl::js::utf8ToRZString(name)));
    return true;
}
