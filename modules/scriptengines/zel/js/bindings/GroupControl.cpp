// The GroupControl class: groupspecDigest, addNeighbor and addMemberHint, each one introduction
// through the client that joined the group.
#include "bindings/GroupControl.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include "IJScriptVM.h"
#include "ScriptClasses.h"
#include "ScriptUtils.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Client.h"

namespace {

using ktl::js::guarded;
using ktl::js::jsGroupControlHook;

// Reserved slots: the hook, then the digest as the object shows it (kept after the leave).
constexpr uint32_t kDigestSlot = 1;

void traceGroupControl(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        if (auto* hook = static_cast<jsGroupControlHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
    });
}

const JSClassOps kGroupControlOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, traceGroupControl};

// The hook of `this` itself (the prototype chain is not searched).
jsGroupControlHook* groupControlHook(const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) != &ktl::js::kGroupControlClass) return nullptr;
    return static_cast<jsGroupControlHook*>(ktl::js::getObjectPrivate(self));
}

bool getDigest(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    if (!args.thisv().isObject()) return true;
    JSObject* self = &args.thisv().toObject();
    if (JS::GetClass(self) == &ktl::js::kGroupControlClass) args.rval().set(JS::GetReservedSlot(self, kDigestSlot));
    return true;
}

bool ignoreWrite(JSContext*, JS::CallArgs& args) {
    args.rval().setUndefined();
    return true;
}

template <jsGroupControlHook::Kind K>
bool addPeer(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    jsGroupControlHook* hook = groupControlHook(args);
    if (!hook) return true;
    static const char* const kTypes[] = {"string"};
    const char* name = K == jsGroupControlHook::kNeighbor ? "addNeighbor" : "addMemberHint";
    if (!ktl::js::checkArgs(cx, args.length(), args.array(), kTypes, 1, name, true)) return false;
    if (ktl::js::holdsZeroUnit(cx, args[0])) return true;
    hook->addPeer(ktl::js::jsStringToStdString(cx, args[0].toString()), K);
    return true;
}

bool constructGroupControl(JSContext*, unsigned, JS::Value*) { return false; }

const JSPropertySpec kGroupControlProperties[] = {
    JS_PSGS("groupspecDigest", guarded<getDigest>, guarded<ignoreWrite>, JSPROP_ENUMERATE | JSPROP_PERMANENT),
    JS_PS_END};

const JSFunctionSpec kGroupControlMethods[] = {
    JS_FN("addNeighbor", (guarded<addPeer<jsGroupControlHook::kNeighbor>>), 0, 0),
    JS_FN("addMemberHint", (guarded<addPeer<jsGroupControlHook::kMemberHint>>), 0, 0),
    JS_FS_END};

const JSClass kGroupControlClassDef = {"GroupControl", JSCLASS_HAS_RESERVED_SLOTS(2), &kGroupControlOps,
                                       nullptr, nullptr, nullptr};

}  // namespace

namespace ktl::js {

const JSClass& kGroupControlClass = kGroupControlClassDef;

JSObject* initGroupControlClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kGroupControlClassDef, constructGroupControl, 1, kGroupControlProperties,
                     kGroupControlMethods, nullptr, nullptr);
}

jsGroupControlHook::jsGroupControlHook(RZClientJSHook* client, std::string digest)
    : m_client(client), m_digest(std::move(digest)) {
    if (m_client) {
        setVM(m_client->getVM());
        setRequestQueue(m_client->getRequestQueue());
    }
}

jsGroupControlHook::~jsGroupControlHook() {
    if (JSObject* obj = getJSObject()) setObjectPrivate(obj, nullptr);
    unrootObject(m_self);
}

void jsGroupControlHook::init() {
    JSContext* cx = context();
    if (!cx || getJSObject()) return;
    JS::RootedObject obj(cx, newObjectOfClass(cx, &kGroupControlClassDef));
    if (!obj) return;
    JS::RootedString digest(cx, newByteString(cx, m_digest.data(), m_digest.size()));
    if (!digest) return;
    JS::SetReservedSlot(obj, kDigestSlot, JS::StringValue(digest));
    setJSObject(obj);
    if (!m_self.initialized())
        m_self.init(cx, JS::ObjectValue(*obj));
    else
        m_self.set(JS::ObjectValue(*obj));
    setObjectPrivate(obj, this);
}

void jsGroupControlHook::addPeer(const std::string& peer, Kind kind) {
    if (m_client) m_client->addGroupPeer(m_digest, peer, kind);
}

}  // namespace ktl::js
