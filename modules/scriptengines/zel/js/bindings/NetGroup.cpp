// The NetGroup class, NetGroupInfo and the NetGroup hook.
#include "bindings/NetGroup.h"

#include <js/Array.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <cstring>
#include <vector>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "JSAmfSerializer.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZProcess.h"
#include "ScriptClasses.h"
#include "ScriptPayload.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/GroupSpecifier.h"
#include "bindings/MulticastStreamIngest.h"
#include "bindings/NetConnection.h"
#include "bindings/NetGroupConstants.h"
#include "contexts/ZelNGCtxt.h"
#include "contexts/ZelROCtxt.h"
#include "zelresults.h"

using ktl::js::net::NetGroupHook;
using ktl::script::IntrusivePtr;
using ktl::script::NetGroupPostResultImpl;
using ktl::script::NetGroupPropsResultImpl;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

// Both result codes below are reported under this category: kJoinRefused as a warning by
// construct, kBadIndex as an error by ngUpdateObjects.
constexpr int32_t kCategory = 264;
constexpr int32_t kJoinRefused = static_cast<int32_t>(0x800005F6u);
constexpr int32_t kBadIndex = static_cast<int32_t>(0xC00005FCu);
// Index of the reserved slot holding the NetConnection object. construct fills it and
// connectionHook reads it back; kClass has to reserve at least two slots for index 1 to exist.
constexpr uint32_t kConnectionSlot = 1;
// Exclusive limit of objectIndex. Below it a double holds whole numbers exactly, so the cast to
// uint64_t gives the very index the script wrote.
constexpr double kIndexLimit = 9007199254740992.0;  // 2^53

// Prints at level 4 exactly, not at 4 and above. Text and code are joined without a separator, so
// callers end the text with a space: "Error returned " and 5 print as "Error returned 5".
void debugPrint(const char* text, long long code) {
    if (DiagnosticLogger::getLevel() != 4) return;
    DiagnosticLogger::getLogger()->print(u"%s%lld", text, code);
}

// --- The class ---

void traceNetGroup(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        // The private pointer is null between the object's creation and init(), and again once
        // construct has dropped a hook whose create failed. A collection can come in either state,
        // so a missing hook is normal here.
        auto* hook = static_cast<NetGroupHook*>(ktl::js::getObjectPrivate(obj));
        if (hook) hook->traceObject(trc);
    });
}

// Runs while the object is being collected. The pointer is cleared and the hook detached at once,
// so neither side can reach the other; the deletion is put off because the hook's destructor makes
// a core call and waits for it, which has no place inside a collection.
void finalizeNetGroup(JS::GCContext*, JSObject* obj) {
    auto* hook = static_cast<NetGroupHook*>(ktl::js::getObjectPrivate(obj));
    if (!hook) return;
    ktl::js::setObjectPrivate(obj, nullptr);
    hook->detachFromObject();
    ktl::js::deferHookDeletion(hook);
}

// The entries are positional: the seventh is the finalizer and the tenth the tracer. Moving either
// one would install it as a different class operation.
const JSClassOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeNetGroup, nullptr, nullptr,
                         traceNetGroup};
// The foreground flag keeps finalizeNetGroup on the script's own thread instead of a background
// sweep; it touches the hook and its context, which belong to that thread.
const JSClass kClass = {"NetGroup", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE, &kOps};

// Objects with the eight rates; no prototype.
const JSClass kInfoClass = {"NetGroupInfo", 0, nullptr, nullptr, nullptr, nullptr};

// A script can borrow a method and call it on some other object, so the class is compared before
// the private pointer is cast. Null means a foreign receiver or a NetGroup without a hook; whether
// that throws or gives a default answer is up to the caller.
NetGroupHook* hookOf(const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) != &kClass) return nullptr;
    return static_cast<NetGroupHook*>(ktl::js::getObjectPrivate(self));
}

// The result is false in every case, so a native can report and fail in a single return statement.
bool callFailed(JSContext* cx, const char* site) {
    ktl::js::reportCallFailedErrorMessage(cx, site, "");
    return false;
}

// The arguments are checked before any object exists, so those failures leave nothing to undo.
// Then come the object, its hook, the core group and the join, each needing the one before it.
// After a failed join the hook stays bound to the object; the finalizer later detaches it, and its
// destructor closes the group.
bool construct(JSContext* cx, JS::CallArgs& args) {
    if (!args.isConstructing()) {
        JS_ReportErrorASCII(cx, "NetGroup must be called with new");
        return false;
    }
    if (args.length() < 2) return callFailed(cx, "NetGroup constructor requires 2 arguments");
    // This check also backs the toObject() and the static_cast further down, neither of which
    // tests the type itself.
    if (!ktl::js::isInstanceOfClassName(cx, args[0], "NetConnection"))
        return callFailed(cx, "NetGroup argument 0 must by of type NetConnection");
    std::string groupspec;
    if (!ktl::js::groupspecTextOf(cx, args[1], groupspec)) {
        // Whatever the conversion left pending is dropped, so that the message below is the one
        // the script sees.
        JS_ClearPendingException(cx);
        return callFailed(cx, "NetGroup argument 1 must be of type GroupSpecifier or String");
    }
    JS::RootedObject ncObject(cx, &args[0].toObject());
    auto* nc = static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(ncObject));
    // A connection object whose hook is gone gets the same message as one with a protocol other
    // than 3.
    if (!nc || nc->protocol() != 3) return callFailed(cx, "NetGroup protocol must be rtmfp");
    // A counted reference of its own, held while the object is allocated and the core builds the
    // group.
    IntrusivePtr<IKtlNetConnection> connection(nc->getConnection());
    if (!connection) return callFailed(cx, "NetGroup");

    JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &kClass, args));
    if (!obj) return false;
    // The group's object keeps its connection's object alive.
    JS::SetReservedSlot(obj, kConnectionSlot, JS::ObjectValue(*ncObject));
    auto* hook = new NetGroupHook(ktl::js::getScriptVM(cx), groupspec);
    // The object must be set before init(), because init() stores the hook in the object it finds
    // there. In the other order hookOf would find no hook and the methods would treat the group as
    // missing.
    hook->setJSObject(obj);
    hook->init();
    args.rval().setObject(*obj);
    if (!hook->create(cx, connection.get())) {
        // The finalizer must find no hook: this one goes now.
        ktl::js::setObjectPrivate(obj, nullptr);
        // create leaves m_group null on each of its failing paths, so this destructor skips the
        // close and does not wait on the core.
        delete hook;
        return callFailed(cx, "NetGroup");
    }
    // The pattern of the core calls in this class: the future supplies the result object the core
    // fills, and wait() blocks the script thread until it is filled. The status must be read
    // through wait(), not before it.
    ResultFuture<StatusResultImpl> future;
    hook->group()->join(groupspec, future.getResult());
    const int32_t status = future.wait()->getStatus();
    if (status == 0) {
        hook->group()->raiseStatus("NetGroup.Connect.Success", "status", nullptr);
        return true;
    }
    // Status 4 has a message of its own. Any other non-zero status falls through to the general
    // text, which carries the groupspec.
    if (status == 4) {
        ktl::js::raiseScriptError(cx, WarningMessage(kCategory, kJoinRefused));
        return false;
    }
    return callFailed(cx, ("NetGroup failed to join group " + groupspec).c_str());
}

// --- Message encoding ---

// The AMF bytes of one value (objects as AMF3 inside AMF0); false when it has no form.
class Encoded {
public:
    // The writer is given the address of m_host, a member of this same object, so an Encoded has
    // to stay where it was built and must not be copied or moved.
    Encoded(JSContext* cx, ktl::script::IJScriptVM* vm) : m_host(vm), m_writer(cx, &m_host, 3) {}
    // The serializer reports a value it cannot write by throwing; here that becomes false. A
    // script exception raised along the way may still be pending afterwards, and dealing with it
    // is left to the caller.
    bool write(JS::HandleValue value) {
        try {
            m_writer.writeValue(value);
        } catch (const RZThrowable&) {
            return false;
        }
        return true;
    }
    // The bytes belong to the writer, so the Encoded has to outlive the core call that is given
    // this pointer.
    const uint8_t* data() { return m_writer.buffer(); }
    uint32_t length() { return m_writer.position(); }

private:
    // Declared before m_writer on purpose: members are built in declaration order, and the
    // writer's constructor takes this one's address.
    ktl::js::VMSerializerHost m_host;
    RZJSSerializer m_writer;
};

// One AMF0 value of the bytes; false when none can be read.
bool decodeOne(JSContext* cx, ktl::script::IJScriptVM* vm, const RZBuffer& bytes, JS::MutableHandleValue out) {
    // At most one value is read, so further values in the payload are ignored. On false, out keeps
    // what it held before.
    JS::RootedValueVector values(cx);
    ktl::js::readPayloadValues(cx, vm, bytes, &values, 1);
    // The bytes come from an event, with no script call above to receive an exception. Left
    // pending, it would surface in whatever script code runs next. A value read before the failure
    // is still used.
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    if (values.empty()) return false;
    out.set(values[0]);
    return true;
}

bool decodeOne(JSContext* cx, ktl::script::IJScriptVM* vm, const RZMemoryPtr& block, JS::MutableHandleValue out) {
    return decodeOne(cx, vm, ktl::js::memoryBytes(block), out);
}

// --- Methods ---

template <int32_t (IKtlNetGroup::*Call)(const char*, ktl::script::IResultBase*)>
bool ngPeerCall(JSContext* cx, JS::CallArgs& args) {
    // The answer is preset to false, so a foreign receiver, a missing or non-string argument and a
    // refusal by the core all look the same to the script: false, without an exception. A text
    // with a zero unit is turned away because the core takes a C string: "ab\0cd" would reach it
    // as "ab", a different peer.
    args.rval().setBoolean(false);
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string peer = ktl::js::jsStringToStdString(cx, args[0].toString());
    ResultFuture<StatusResultImpl> future;
    (hook->group()->*Call)(peer.c_str(), future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

// The argument check comes before the hook check, so wrong types throw even on a foreign receiver,
// while a missing hook or a name with a zero unit just answers false. The later toString() and
// toObject() calls rely on checkArgs having verified both types.
bool ngAddPermanentNeighborByName(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    NetGroupHook* hook = hookOf(args);
    static const char* const kTypes[] = {"string", "Array"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 2, "addPermanentNeighborByName", true))
        return false;
    if (!hook || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    JS::RootedObject array(cx, &args[1].toObject());
    uint32_t length = 0;
    // A failed length query and an empty array share one error. Clearing first lets this text
    // replace an exception the query may have raised.
    if (!JS::GetArrayLength(cx, array, &length) || length < 1) {
        JS_ClearPendingException(cx);
        JS_ReportErrorASCII(cx, "Invalid or empty addresses Array argument.");
        return false;
    }
    std::vector<std::string> texts;
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
        // Holes in the array read as undefined and are refused: ["a", , "b"] fails at index 1.
        // Other non-string elements are not refused for their type; jsValueToStdString turns them
        // into text.
        if (!JS_GetElement(cx, array, i, &element) || element.isUndefined() ||
            ktl::js::holdsZeroUnit(cx, element)) {
            JS_ClearPendingException(cx);
            JS_ReportErrorASCII(cx, "Invalid addresses Array argument.");
            return false;
        }
        texts.push_back(ktl::js::jsValueToStdString(cx, element));
    }
    // The pointers are collected in a second pass, once texts has its final size. Taken inside the
    // first loop they could dangle, since a growing vector moves its strings, and a short string
    // keeps its characters inside itself.
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    ResultFuture<StatusResultImpl> future;
    hook->group()->addPermanentNeighborByName(name.c_str(), pointers.data(), static_cast<uint32_t>(pointers.size()),
                                              future.getResult());
    const int32_t status = future.wait()->getStatus();
    // Status 1 means a bad entry in the script's array and throws. Any other non-zero status is an
    // ordinary refusal and is returned as false.
    if (status == 1) {
        JS_ReportErrorASCII(cx, "Array contains an invalid address:port value.");
        return false;
    }
    args.rval().setBoolean(status == 0);
    return true;
}

// Unlike addNeighbor and addMemberHint, a wrong argument throws here. False is left for a missing
// hook, a name with a zero unit and a refusal by the core.
bool ngRemovePermanentNeighborByName(JSContext* cx, JS::CallArgs& args) {
    args.rval().setBoolean(false);
    NetGroupHook* hook = hookOf(args);
    static const char* const kTypes[] = {"string"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, "removePermanentNeighborByName", true))
        return false;
    if (!hook || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string name = ktl::js::jsStringToStdString(cx, args[0].toString());
    ResultFuture<StatusResultImpl> future;
    hook->group()->removePermanentNeighborByName(name.c_str(), future.getResult());
    args.rval().setBoolean(future.wait()->getStatus() == 0);
    return true;
}

// The hook keeps m_group after a close, so later calls on the object still have a group to ask.
// The destructor closes as well, but passes false and raises no status.
bool ngClose(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    if (!hook) return true;
    ResultFuture<StatusResultImpl> future;
    hook->group()->close(true, future.getResult());
    // Raised after the core has confirmed the close, so a refused close produces no closed event.
    if (future.wait()->getStatus() == 0) hook->group()->raiseStatus("NetGroup.Connect.Closed", "status", nullptr);
    return true;
}

// Null is preset and stands for each soft failure: no hook, no argument, a message that cannot be
// encoded, or a refusal by the core. On success the script gets the message id.
bool ngPost(JSContext* cx, JS::CallArgs& args) {
    args.rval().setNull();
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1) return true;
    Encoded message(cx, hook->getVM());
    if (!message.write(args[0])) {
        // This path answers null rather than throwing. Returning true with an exception still
        // pending would contradict that answer, so it is cleared first.
        JS_ClearPendingException(cx);
        return true;
    }
    ResultFuture<NetGroupPostResultImpl> future;
    hook->group()->post(message.data(), message.length(), future.getResult());
    auto* result = future.wait();
    if (result->getStatus() != 0) return true;
    JSString* id = ktl::js::newByteString(cx, result->m_messageId.c_str());
    // Null here is a failure of the script engine to make the string, not a refusal, so the native
    // itself fails.
    if (!id) return false;
    args.rval().setString(id);
    return true;
}

// A missing hook throws here, whereas the methods that answer with a boolean return false for it.
bool ngConvertPeerIDToGroupAddress(JSContext* cx, JS::CallArgs& args) {
    static const char* const kTypes[] = {"string"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, "convertPeerIDToGroupAddress", true))
        return false;
    NetGroupHook* hook = hookOf(args);
    if (!hook) {
        JS_ReportErrorASCII(cx, "convertPeerIDToGroupAddress needs a NetGroup");
        return false;
    }
    // No address for a peer id the core would read cut: the empty text, as for one it refuses.
    if (ktl::js::holdsZeroUnit(cx, args[0])) {
        args.rval().set(ktl::js::makeJSString(cx, ""));
        return true;
    }
    const std::string peer = ktl::js::jsStringToStdString(cx, args[0].toString());
    // Zero-filled, so a call that writes nothing yields the empty text. An error code is logged
    // and does not stop the method: the script gets whatever the buffer holds.
    char buffer[IKtlNetGroup::kTextSize] = {};
    const int64_t code = hook->group()->convertPeerIDToGroupAddress(peer.c_str(), buffer, sizeof buffer);
    if (code != 0) debugPrint("Error returned ", code);
    // Ends the text even if the core filled the buffer to its last byte; makeJSString is given no
    // length and would otherwise read past it.
    buffer[sizeof buffer - 1] = '\0';
    args.rval().set(ktl::js::makeJSString(cx, buffer));
    return true;
}

// Shared end of the three send methods. Two outcomes are kept apart: code says whether the core
// call itself worked, result how the sending went, and only the latter picks the text. A failing
// code is logged and asserted, then the text is still chosen from result. line identifies the
// calling method in the assertion.
bool sendResult(JSContext* cx, JS::CallArgs& args, int64_t code, int32_t result, int line) {
    if (code != 0) {
        debugPrint("Error returned ", code);
        rzAssertFailed("jsnetgroup", line);
    }
    const char* text = ktl::js::sendResultText(result);
    if (!text) {
        rzAssertFailed("jsnetgroup", 1702);
        text = "error";
    }
    args.rval().set(ktl::js::makeJSString(cx, text));
    return true;
}

// Two kinds of failure: a missing hook, a missing message or one that cannot be encoded throws,
// while a text with a zero unit returns the preset "error".
bool ngSendToNearest(JSContext* cx, JS::CallArgs& args) {
    args.rval().set(ktl::js::makeJSString(cx, "error"));
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1) return callFailed(cx, "sendToNearest");
    Encoded message(cx, hook->getVM());
    if (!message.write(args[0])) return callFailed(cx, "sendToNearest");
    std::string texts[3];
    // Null tells the core that an argument was not given, and a non-string counts as not given.
    // sendToNearest(m, "a", 5, "b") passes "a", null, "b". The texts sit in a fixed array, so the
    // pointers into them hold until the call.
    const char* pointers[3] = {nullptr, nullptr, nullptr};
    for (unsigned i = 0; i < 3; ++i) {
        if (args.length() > i + 1 && args[i + 1].isString()) {
            if (ktl::js::holdsZeroUnit(cx, args[i + 1])) return true;
            texts[i] = ktl::js::jsStringToStdString(cx, args[i + 1].toString());
            pointers[i] = texts[i].c_str();
        }
    }
    // Starts at 0, so if the core leaves it untouched, sendResult looks up the text for 0.
    int32_t result = 0;
    const int64_t code = hook->group()->sendToNearest(message.data(), message.length(), pointers[0], pointers[1],
                                                      pointers[2], &result);
    return sendResult(cx, args, code, result, 1741);
}

bool ngSendToNeighbor(JSContext* cx, JS::CallArgs& args) {
    args.rval().set(ktl::js::makeJSString(cx, "error"));
    NetGroupHook* hook = hookOf(args);
    // The neighbor is mandatory here and a non-string throws, unlike the optional texts of
    // sendToNearest.
    if (!hook || args.length() < 2 || !args[1].isString()) return callFailed(cx, "sendToNeighbor");
    if (ktl::js::holdsZeroUnit(cx, args[1])) return true;
    Encoded message(cx, hook->getVM());
    if (!message.write(args[0])) return callFailed(cx, "sendToNeighbor");
    const std::string neighbor = ktl::js::jsStringToStdString(cx, args[1].toString());
    int32_t result = 0;
    const int64_t code = hook->group()->sendToNeighbor(message.data(), message.length(), neighbor.c_str(), &result);
    return sendResult(cx, args, code, result, 1759);
}

bool ngSendToAllNeighbors(JSContext* cx, JS::CallArgs& args) {
    args.rval().set(ktl::js::makeJSString(cx, "error"));
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1) return callFailed(cx, "sendToAllNeighbors");
    Encoded message(cx, hook->getVM());
    if (!message.write(args[0])) return callFailed(cx, "sendToAllNeighbors");
    int32_t result = 0;
    const int64_t code = hook->group()->sendToAllNeighbors(message.data(), message.length(), &result);
    return sendResult(cx, args, code, result, 1775);
}

// An object index: a number from 0 to 2^53 - 1, truncated.
bool objectIndex(const JS::Value& value, uint64_t& out) {
    // No conversion from strings. The comparisons are negated so that NaN, for which both are
    // false, is refused too. 3.9 becomes 3, and -0.5 is refused rather than truncated to 0. 2^53 -
    // 1 is the largest index accepted.
    if (!value.isNumber()) return false;
    const double n = value.toNumber();
    if (!(n >= 0) || !(n < kIndexLimit)) return false;
    out = static_cast<uint64_t>(n);
    return true;
}

// One body for four methods. Have picks the core call and the row of names; Add picks the column
// and is also handed to the core, so it must be 0 or 1. <true, 0> gives kNames[1][0], which is
// "removeHaveObjects".
template <bool Have, int32_t Add>
bool ngUpdateObjects(JSContext* cx, JS::CallArgs& args) {
    static const char* const kNames[2][2] = {{"removeWantObjects", "addWantObjects"},
                                             {"removeHaveObjects", "addHaveObjects"}};
    const char* name = kNames[Have ? 1 : 0][Add];
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 2) return callFailed(cx, name);
    uint64_t first = 0, last = 0;
    // Both ends are checked before the core is called, so a bad second index leaves the group's
    // objects unchanged. The error carries the script-side name of the method.
    if (!objectIndex(args[0], first) || !objectIndex(args[1], last)) {
        ktl::js::raiseScriptError(cx, ErrorMessage(kCategory, kBadIndex, ktl::js::utf8ToRZString(name)));
        return false;
    }
    if (Have)
        hook->group()->updateHaveObjects(Add, first, last);
    else
        hook->group()->updateWantObjects(Add, first, last);
    return true;
}

bool ngWriteRequestedObject(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    // The id has to be an int32 value, which is how onReplicationRequest hands it out; a number
    // such as 5000000000 is refused instead of being wrapped.
    if (!hook || args.length() < 2 || !args[0].isInt32()) return callFailed(cx, "writeRequestedObject");
    Encoded object(cx, hook->getVM());
    if (!object.write(args[1])) return callFailed(cx, "writeRequestedObject");
    // The cast keeps the bits, so an id the script saw as -1 goes to the core as 4294967295.
    hook->group()->writeRequestedObject(static_cast<uint32_t>(args[0].toInt32()), object.data(), object.length());
    return true;
}

bool ngDenyRequestedObject(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    // More lenient than writeRequestedObject: any number is taken and reduced to 32 bits, so 1.5
    // and 4294967297 both become 1.
    if (!hook || args.length() < 1 || !args[0].isNumber()) return callFailed(cx, "denyRequestedObject");
    // ECMA ToInt32: defined for every number, as a script expects of an id.
    const int32_t id = JS::ToInt32(args[0].toNumber());
    hook->group()->denyRequestedObject(static_cast<uint32_t>(id));
    return true;
}

bool ngGetMulticastStreamIngest(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    if (!hook) return callFailed(cx, "getMulticastStreamIngest");
    // The connection is checked before the arguments, so on a closed connection the script hears
    // about that first, whatever it passed. The hook is null when the connection's object no
    // longer has one.
    RZNetConnectionJSHook* nc = hook->connectionHook();
    if (!nc || !nc->isConnected()) {
        JS_ReportErrorASCII(cx, "NetGroup not connected.");
        return false;
    }
    static const char* const kTypes[] = {"string"};
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, "getMulticastStreamIngest", false))
        return false;
    // No stream can be looked up under a name that would be cut at the zero, so the answer is null
    // rather than an error.
    if (ktl::js::holdsZeroUnit(cx, args[0])) {
        args.rval().setNull();
        return true;
    }
    const std::string stream = ktl::js::jsStringToStdString(cx, args[0].toString());
    return ktl::js::multicastStreamIngestFor(cx, hook, nc, stream, args.rval());
}

// The declared argument count is 0 throughout, since the natives check their own arguments. The
// parentheses around each wrapped native keep the comma in ngUpdateObjects<true, 1> from splitting
// the macro's arguments.
const JSFunctionSpec kMethods[] = {
    JS_FN("addNeighbor", (ktl::js::guarded<ngPeerCall<&IKtlNetGroup::addNeighbor>>), 0, 0),
    JS_FN("addMemberHint", (ktl::js::guarded<ngPeerCall<&IKtlNetGroup::addMemberHint>>), 0, 0),
    JS_FN("addPermanentNeighborByName", (ktl::js::guarded<ngAddPermanentNeighborByName>), 0, 0),
    JS_FN("removePermanentNeighborByName", (ktl::js::guarded<ngRemovePermanentNeighborByName>), 0, 0),
    JS_FN("close", (ktl::js::guarded<ngClose>), 0, 0),
    JS_FN("post", (ktl::js::guarded<ngPost>), 0, 0),
    JS_FN("convertPeerIDToGroupAddress", (ktl::js::guarded<ngConvertPeerIDToGroupAddress>), 0, 0),
    JS_FN("sendToNearest", (ktl::js::guarded<ngSendToNearest>), 0, 0),
    JS_FN("sendToNeighbor", (ktl::js::guarded<ngSendToNeighbor>), 0, 0),
    JS_FN("sendToAllNeighbors", (ktl::js::guarded<ngSendToAllNeighbors>), 0, 0),
    JS_FN("addHaveObjects", (ktl::js::guarded<ngUpdateObjects<true, 1>>), 0, 0),
    JS_FN("removeHaveObjects", (ktl::js::guarded<ngUpdateObjects<true, 0>>), 0, 0),
    JS_FN("addWantObjects", (ktl::js::guarded<ngUpdateObjects<false, 1>>), 0, 0),
    JS_FN("removeWantObjects", (ktl::js::guarded<ngUpdateObjects<false, 0>>), 0, 0),
    JS_FN("writeRequestedObject", (ktl::js::guarded<ngWriteRequestedObject>), 0, 0),
    JS_FN("denyRequestedObject", (ktl::js::guarded<ngDenyRequestedObject>), 0, 0),
    JS_FN("getMulticastStreamIngest", (ktl::js::guarded<ngGetMulticastStreamIngest>), 0, 0),
    JS_FS_END};

// --- Properties ---

template <int32_t (IKtlNetGroup::*Call)(ktl::script::INetGroupPropsResult*), bool Neighbors>
bool getCount(JSContext*, JS::CallArgs& args) {
    // Call and Neighbors have to agree: Call decides which count the core fills in, Neighbors
    // which one is read. A foreign receiver reads as undefined, a refusal by the core as 0.
    NetGroupHook* hook = hookOf(args);
    if (!hook) {
        args.rval().setUndefined();
        return true;
    }
    ResultFuture<NetGroupPropsResultImpl> future;
    (hook->group()->*Call)(future.getResult());
    auto* result = future.wait();
    double value = 0;
    if (result->getStatus() == 0)
        value = Neighbors ? result->m_counts.neighborCount : result->m_counts.estimatedMemberCount;
    args.rval().set(ktl::js::scriptNumber(value));
    return true;
}

bool getInfo(JSContext* cx, JS::CallArgs& args) {
    NetGroupHook* hook = hookOf(args);
    if (!hook) {
        args.rval().setUndefined();
        return true;
    }
    ResultFuture<NetGroupPropsResultImpl> future;
    hook->group()->getInfo(future.getResult());
    auto* result = future.wait();
    if (result->getStatus() != 0) {
        args.rval().setNull();
        return true;
    }
    // A reference into the result, used while the future that supplied it is still in scope.
    const KtlNetGroupInfo& i = result->m_info;
    const std::pair<const char*, double> rates[] = {
        {"postingSendDataBytesPerSecond", i.postingSendDataBytesPerSecond},
        {"postingSendControlBytesPerSecond", i.postingSendControlBytesPerSecond},
        {"postingReceiveDataBytesPerSecond", i.postingReceiveDataBytesPerSecond},
        {"postingReceiveControlBytesPerSecond", i.postingReceiveControlBytesPerSecond},
        {"routingSendBytesPerSecond", i.routingSendBytesPerSecond},
        {"routingReceiveBytesPerSecond", i.routingReceiveBytesPerSecond},
        {"objectReplicationSendBytesPerSecond", i.objectReplicationSendBytesPerSecond},
        {"objectReplicationReceiveBytesPerSecond", i.objectReplicationReceiveBytesPerSecond}};
    // A fresh object for each read, holding the rates of that moment. A script that wants current
    // numbers has to read the property again.
    JS::RootedObject info(cx, JS_NewObjectWithGivenProto(cx, &kInfoClass, nullptr));
    if (!info) return false;
    for (const auto& rate : rates) {
        JS::RootedValue v(cx, ktl::js::scriptNumber(rate.second));
        // Read-only and permanent, so a script cannot change the figures of an object it passes
        // around.
        if (!JS_DefineProperty(cx, info, rate.first, v, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT))
            return false;
    }
    args.rval().setObject(*info);
    return true;
}

bool getReceiveMode(JSContext* cx, JS::CallArgs& args) {
    NetGroupHook* hook = hookOf(args);
    args.rval().setUndefined();
    if (!hook) return true;
    int32_t mode = -1;
    const int64_t code = hook->group()->getReceiveMode(&mode);
    if (code != 0) {
        debugPrint("Error returned ", code);
        rzAssertFailed("jsnetgroup", 1791);
    }
    // The text is looked up even after a failed call, with mode still at -1 if the core did not
    // set it. A mode without a text leaves the property undefined.
    const char* text = ktl::js::receiveModeText(mode);
    if (!text) {
        rzAssertFailed("jsnetgroup", 1719);
        return true;
    }
    args.rval().set(ktl::js::makeJSString(cx, text));
    return true;
}

// Assigning something other than a string, or a text with a zero unit, is ignored without an
// exception. Which mode names are valid is decided by the core, not here.
bool setReceiveMode(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1 || !args[0].isString() || ktl::js::holdsZeroUnit(cx, args[0])) return true;
    const std::string mode = ktl::js::jsStringToStdString(cx, args[0].toString());
    const int64_t code = hook->group()->setReceiveMode(mode.c_str());
    if (code != 0) {
        debugPrint("Error returned ", code);
        rzAssertFailed("jsnetgroup", 1806);
    }
    return true;
}

// Serves both ends of the coverage range. As in convertPeerIDToGroupAddress, an error is only
// logged and the script reads whatever text the buffer holds, empty if the core wrote nothing.
template <int64_t (IKtlNetGroup::*Call)(char*, uint32_t)>
bool getCoverage(JSContext* cx, JS::CallArgs& args) {
    NetGroupHook* hook = hookOf(args);
    args.rval().setUndefined();
    if (!hook) return true;
    char buffer[IKtlNetGroup::kTextSize] = {};
    const int64_t code = (hook->group()->*Call)(buffer, sizeof buffer);
    if (code != 0) debugPrint("Error returned ", code);
    buffer[sizeof buffer - 1] = '\0';
    args.rval().set(ktl::js::makeJSString(cx, buffer));
    return true;
}

bool getReplicationStrategy(JSContext* cx, JS::CallArgs& args) {
    NetGroupHook* hook = hookOf(args);
    args.rval().setUndefined();
    if (!hook) return true;
    const char* text = ktl::js::replicationStrategyText(hook->group()->getReplicationStrategy());
    // The script gets a string even for a strategy without a text, which reads as "error".
    args.rval().set(ktl::js::makeJSString(cx, text ? text : "error"));
    return true;
}

bool setReplicationStrategy(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    NetGroupHook* hook = hookOf(args);
    if (!hook || args.length() < 1 || !args[0].isString()) return true;
    const std::string strategy = ktl::js::jsStringToStdString(cx, args[0].toString());
    // The comparison is exact and case-sensitive. Any other text leaves the current strategy in
    // place, without an error.
    if (strategy == "lowestFirst")
        hook->group()->setReplicationStrategy(true);
    else if (strategy == "rarestFirst")
        hook->group()->setReplicationStrategy(false);
    return true;
}

// Setter of the properties that cannot be written. Without a setter, an assignment in strict mode
// would throw a TypeError; with this one it has no effect.
bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

// Permanent, so a script can neither delete nor redefine the properties.
constexpr unsigned kFlags = JSPROP_ENUMERATE | JSPROP_PERMANENT;

// The getters find their group through the receiver, so reading one through an object of another
// class gives undefined instead of an error.
const JSPropertySpec kProperties[] = {
    JS_PSGS("estimatedMemberCount", (ktl::js::guarded<getCount<&IKtlNetGroup::getEstimatedMemberCount, false>>),
            (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("neighborCount", (ktl::js::guarded<getCount<&IKtlNetGroup::getNeighborCount, true>>),
            (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("info", (ktl::js::guarded<getInfo>), (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("receiveMode", (ktl::js::guarded<getReceiveMode>), (ktl::js::guarded<setReceiveMode>), kFlags),
    JS_PSGS("localCoverageFrom", (ktl::js::guarded<getCoverage<&IKtlNetGroup::getLocalCoverageFrom>>),
            (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("localCoverageTo", (ktl::js::guarded<getCoverage<&IKtlNetGroup::getLocalCoverageTo>>),
            (ktl::js::guarded<ignoreWrite>), kFlags),
    JS_PSGS("replicationStrategy", (ktl::js::guarded<getReplicationStrategy>),
            (ktl::js::guarded<setReplicationStrategy>), kFlags),
    JS_PS_END};

// --- Information objects of the events ---

// A new information object: level "status", the code, the description, details "".
class Info {
public:
    // The slot keeps the new object rooted for as long as this Info lives. If the object cannot be
    // made, m_obj stays null, and setValue and dispatch then return false, so the handlers need no
    // check of their own after construction.
    Info(JSContext* cx, const char* code, const char* description = "") : m_cx(cx), m_slot(cx) {
        ktl::js::newInfoObject(cx, m_slot, "status", code, description, "");
        m_obj = ktl::js::slotObject(m_slot);
    }
    // In the handlers this runs after dispatch has returned, so the object stays rooted while the
    // script's onStatus is running.
    ~Info() { ktl::js::unrootInfoObject(m_slot); }
    JSObject* object() const { return m_obj; }
    bool setValue(const char* name, JS::HandleValue value) {
        if (!m_obj) return false;
        JS::RootedObject obj(m_cx, m_obj);
        return JS_SetProperty(m_cx, obj, name, value);
    }
    bool setText(const char* name, const std::string& text) {
        // A text that cannot be made into a string counts as a failure; no property is set for it.
        JS::RootedValue v(m_cx, ktl::js::makeJSString(m_cx, text.c_str()));
        return v.isString() && setValue(name, v);
    }
    // Unsigned: 2^63 and above stay positive.
    bool setIndex(uint64_t index) {
        // A double is exact up to 2^53. Indexes that came from a script stay below that through
        // objectIndex, so they come back unchanged.
        JS::RootedValue v(m_cx, JS::NumberValue(static_cast<double>(index)));
        return setValue("index", v);
    }
    bool dispatch(NetGroupHook* hook) {
        if (!m_obj) return false;
        JS::RootedObject obj(m_cx, m_obj);
        return hook->dispatchOnStatus(obj);
    }

private:
    JSContext* m_cx;
    ktl::js::RootedSlot m_slot;
    JSObject* m_obj = nullptr;
};

}  // namespace

namespace ktl::js {

const JSClass& kNetGroupClass = kClass;

// The constant classes come first, and if they fail the NetGroup class is not defined at all. The
// 2 matches the argument count construct insists on.
JSObject* initNetGroupClasses(JSContext* cx, JS::HandleObject global) {
    if (!initNetGroupConstantClasses(cx, global)) return nullptr;
    return initClass(cx, global, nullptr, &kClass, guarded<construct>, 2, kProperties, kMethods, nullptr, nullptr);
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The hook

namespace ktl::js::net {

// The request queue comes from the application hook. Without a VM or application the hook is still
// built, but with a null queue, and create then refuses.
NetGroupHook::NetGroupHook(ktl::script::IJScriptVM* vm, const std::string& groupspec) : m_groupspec(groupspec) {
    setVM(vm);
    RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
    setRequestQueue(app ? app->getRequestQueue() : nullptr);
}

// The close is waited for although its status is not used, so the core has answered before the
// references below are dropped. The group is released before the connection it was created on.
NetGroupHook::~NetGroupHook() {
    if (m_group) {
        ResultFuture<StatusResultImpl> future;
        m_group->close(false, future.getResult());
        future.wait();
    }
    // The context is counted and may outlive this hook in other hands. Detaching stops it from
    // delivering an event to a deleted hook.
    if (m_context) m_context->detachHook();
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    m_groupspec.clear();
    m_context = nullptr;
    m_group = nullptr;
    m_connection = nullptr;
}

// Makes the hook reachable from its object; until this has run, hookOf finds nothing.
void NetGroupHook::init() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, this);
}

// The context is built before the group because the core takes it when it creates the group.
// Without an object model or a request queue nothing is created.
bool NetGroupHook::create(JSContext*, IKtlNetConnection* connection) {
    IKtlObjModel* model = ktl::js::findObjectModel(m_pVM);
    if (!model || !m_pRequestQueue) {
        rzAssertFailed("jsnetgroup", 1160);
        return false;
    }
    IntrusivePtr<ZelNGCtxt> context(new ZelNGCtxt(this));
    context->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
    m_context = context;
    m_group = model->createNetGroup(connection, context.get());
    if (!m_group) {
        // construct deletes this hook after a failed create, so the context must not keep its link
        // to it.
        m_context->detachHook();
        m_context = nullptr;
        return false;
    }
    m_connection = connection;
    return true;
}

// Goes through the slot on each call instead of keeping a pointer, so a connection object that has
// lost its hook gives null and not a stale address. The cast rests on construct, which stores only
// an object it has checked to be a NetConnection.
RZNetConnectionJSHook* NetGroupHook::connectionHook() const {
    JSObject* obj = getJSObject();
    if (!obj) return nullptr;
    JS::Value nc = JS::GetReservedSlot(obj, kConnectionSlot);
    return nc.isObject() ? static_cast<RZNetConnectionJSHook*>(ktl::js::getObjectPrivate(&nc.toObject())) : nullptr;
}

// The context goes first: the hook lives on until its deferred deletion, and no event may reach it
// in that time. Then the hook lets go of the object, which is about to disappear.
void NetGroupHook::detachFromObject() {
    if (m_context) m_context->detachHook();
    forgetRoot();
}

// A message that cannot be decoded is dropped without an event. A missing messageID does not hold
// the event back, unlike a missing message.
void NetGroupHook::onPostingNotify(const RZMemoryPtr& message, const RZMemoryPtr& messageId) {
    JSContext* cx = context();
    if (!cx) return;
    JS::RootedValue value(cx);
    if (!decodeOne(cx, m_pVM, message, &value)) return;
    Info info(cx, "NetGroup.Posting.Notify");
    if (!info.setValue("message", value)) return;
    info.setText("messageID", ktl::js::memoryText(messageId));
    info.dispatch(this);
}

// Both texts must be set before the event goes out, so a script does not see a neighbor without
// its peer id.
void NetGroupHook::onNeighborConnect(const std::string& neighbor, const std::string& peerId, bool connect) {
    JSContext* cx = context();
    if (!cx) return;
    Info info(cx, connect ? "NetGroup.Neighbor.Connect" : "NetGroup.Neighbor.Disconnect");
    if (info.setText("neighbor", neighbor) && info.setText("peerID", peerId)) info.dispatch(this);
}

// Kinds 0 and 1 select the two codes. Any other value is asserted, and code stays empty.
void NetGroupHook::onMulticastStreamNotify(const RZMemoryPtr& name, int kind) {
    JSContext* cx = context();
    if (!cx) return;
    const char* code = "";
    if (kind == 0)
        code = "NetGroup.MulticastStream.PublishNotify";
    else if (kind == 1)
        code = "NetGroup.MulticastStream.UnpublishNotify";
    else
        rzAssertFailed("jsnetgroup", 1626);
    Info info(cx, code);
    if (info.setText("name", ktl::js::memoryText(name))) info.dispatch(this);
}

void NetGroupHook::onStatusMessage(const RZBuffer& bytes) {
    JSContext* cx = context();
    if (!cx) return;
    JS::RootedValue value(cx);
    // Only an object is a status; anything else is dropped.
    if (!decodeOne(cx, m_pVM, bytes, &value) || !value.isObject()) return;
    JS::RootedObject info(cx, &value.toObject());
    // The decoded object already is the status, so it is passed on as it came, without an Info
    // built around it.
    dispatchOnStatus(info);
}

// The event does not carry the new range; a script reads it from localCoverageFrom and
// localCoverageTo.
void NetGroupHook::onLocalCoverageNotify() {
    JSContext* cx = context();
    if (!cx) return;
    Info info(cx, "NetGroup.LocalCoverage.Notify",
              "A portion of the group address space for which this node is responsible changed");
    info.dispatch(this);
}

// Unlike a posting, a message that cannot be decoded is asserted here before it is dropped.
void NetGroupHook::onSendToNotify(const RZMemoryPtr& message, const std::string& from, bool fromLocal) {
    JSContext* cx = context();
    if (!cx) return;
    JS::RootedValue value(cx);
    if (!decodeOne(cx, m_pVM, message, &value)) {
        rzAssertFailed("jsnetgroup", 1430);
        return;
    }
    Info info(cx, "NetGroup.SendTo.Notify");
    if (!info.setValue("message", value)) return;
    JS::RootedValue local(cx, JS::BooleanValue(fromLocal));
    if (info.setText("from", from) && info.setValue("fromLocal", local)) info.dispatch(this);
}

// Covers the sending and the failure of a fetch, which differ in the code alone; a result has its
// own handler because it carries an object.
void NetGroupHook::onFetchIndex(uint64_t index, bool failed) {
    JSContext* cx = context();
    if (!cx) return;
    Info info(cx, failed ? "NetGroup.Replication.Fetch.Failed" : "NetGroup.Replication.Fetch.SendNotify");
    if (info.setIndex(index))
        info.dispatch(this);
    else
        rzAssertFailed("jsnetgroup", failed ? 1474 : 1452);
}

void NetGroupHook::onFetchResult(uint64_t index, const RZMemoryPtr& object) {
    JSContext* cx = context();
    if (!cx) return;
    JS::RootedValue value(cx);
    if (!decodeOne(cx, m_pVM, object, &value)) {
        rzAssertFailed("jsnetgroup", 1494);
        // There is no script call to throw into, so the error is raised and reported on the spot.
        // The script gets no result event for this index.
        JS_ReportErrorASCII(cx, "Error Deserializing object");
        ktl::js::reportPendingException(cx);
        return;
    }
    Info info(cx, "NetGroup.Replication.Fetch.Result");
    if (!info.setValue("object", value)) {
        rzAssertFailed("jsnetgroup", 1518);
        return;
    }
    if (!info.setIndex(index)) {
        rzAssertFailed("jsnetgroup", 1513);
        return;
    }
    info.dispatch(this);
}

// The script answers this event through writeRequestedObject or denyRequestedObject, passing
// requestID back.
void NetGroupHook::onReplicationRequest(uint64_t index, int32_t requestId) {
    JSContext* cx = context();
    if (!cx) return;
    Info info(cx, "NetGroup.Replication.Request");
    if (!info.setIndex(index)) {
        rzAssertFailed("jsnetgroup", 1549);
        return;
    }
    // Always "requestID": the script answers with it, whatever its size.
    JS::RootedValue id(cx, JS::Int32Value(requestId));
    if (!info.setValue("requestID", id)) {
        rzAssertFailed("jsnetgroup", 1544);
        return;
    }
    info.dispatch(this);
}

}  // namespace ktl::js::net
