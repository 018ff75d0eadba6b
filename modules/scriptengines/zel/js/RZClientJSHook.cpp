// The Client hook and the Client class.
#include "RZClientJSHook.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "IJScriptVM.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "jsClasses.h"
#include "zelresults.h"

namespace {

// The private slot reads as null before init() has filled it and again after the destructor has
// cleared it, so a collection at either time finds no hook and traces nothing.
void traceClient(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        auto* hook = static_cast<RZClientJSHook*>(ktl::js::getObjectPrivate(obj));
        if (hook) hook->traceObject(trc);
    });
}

// Only the trace entry is set. With no finalizer here, collecting a Client object does not delete
// its hook.
const JSClassOps kClientClassOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, traceClient};

bool constructClient(JSContext*, unsigned, JS::Value*) { return false; }

}  // namespace

namespace ktl::js {

const JSClass kClientClass = {"Client", JSCLASS_HAS_RESERVED_SLOTS(1), &kClientClassOps, nullptr, nullptr, nullptr};

JSObject* initClientClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kClientClass, constructClient, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ktl::js

RZClientJSHook::RZClientJSHook(IKtlClient* client) : m_client(client) {}

// The script object can outlive the hook if script still refers to it. Its private slot is
// therefore emptied first, so that a later traceClient finds null instead of freed memory. Slots
// that were never filled are passed over by the unroot helpers.
RZClientJSHook::~RZClientJSHook() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    for (auto& slot : m_texts) unrootString(slot);
    unrootObject(m_potentialNearAddresses);
    unrootObject(m_reportedAddresses);
    unrootObject(m_self);
    m_groups.clear();
    m_client = nullptr;
}

// Does nothing when an object already exists, so a repeated call keeps the first one. m_self roots
// the object for as long as the hook holds it, and the local root covers it until then.
void RZClientJSHook::init() {
    JSContext* cx = context();
    if (!cx || getJSObject()) return;
    JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &ktl::js::kClientClass));
    if (!obj) return;
    setJSObject(obj);
    ktl::js::setObjectPrivate(obj, this);
    m_self.init(cx, JS::ObjectValue(*obj));
}

// A slot that was never filled holds no value to read, so script sees undefined for it.
JS::Value RZClientJSHook::getText(Text which) const {
    const auto& slot = m_texts[which];
    return slot.initialized() ? slot.get() : JS::UndefinedValue();
}

JS::Value RZClientJSHook::getReportedAddresses() const {
    return m_reportedAddresses.initialized() ? m_reportedAddresses.get() : JS::UndefinedValue();
}

JS::Value RZClientJSHook::getPotentialNearAddresses() const {
    return m_potentialNearAddresses.initialized() ? m_potentialNearAddresses.get() : JS::UndefinedValue();
}

bool RZClientJSHook::setWritableText(Text, const RZMBString&) { return false; }
void RZClientJSHook::setFarAddress(const char*) {}
void RZClientJSHook::setReportedAddresses(const char*) {}
bool RZClientJSHook::callClient(JSContext*, unsigned, JS::Value*) { return false; }
