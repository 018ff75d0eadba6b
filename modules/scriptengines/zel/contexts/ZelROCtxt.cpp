#include "contexts/ZelROCtxt.h"
#include "ScriptPayload.h"

#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <vector>

#include "DiagnosticMessage.h"
#include "InfoObjects.h"
#include "bindings/Application.h"
#include "ZelEngine.h"

namespace ktl::js {

// --- VMSerializerHost ---

float VMSerializerHost::arraySparseness() { return m_vm ? m_vm->getArraySparseness() : 0.8f; }

int32_t VMSerializerHost::maxArrayLength() { return m_vm ? m_vm->getMaxArrayLength() : 1024; }

bool VMSerializerHost::findRegisteredClass(JSContext*, const std::string& name, JS::MutableHandleObject ctor) {
    RZAppJSHook* app = m_vm ? m_vm->getAppHook() : nullptr;
    if (!app) return false;
    JS::Value found = app->findRegisteredClass(RZMBString(name.c_str()));
    if (!found.isObject()) return false;
    ctor.set(&found.toObject());
    return true;
}

bool VMSerializerHost::hasRegisteredClasses() {
    RZAppJSHook* app = m_vm ? m_vm->getAppHook() : nullptr;
    return app && app->hasRegisteredClasses();
}

void VMSerializerHost::reportPendingException(JSContext* cx) { ktl::js::reportPendingException(cx); }

// --- ZelROCtxt ---

class ZelROCtxt::Holder : public RZJSHook {
public:
    void init() override {}
};

namespace {

RZBuffer copyBody(const KtlByteBlock& body) {
    uint32_t length = body.data ? body.length : 0;
    RZBuffer buffer(length);
    if (length != 0) buffer.append(body.data, length);
    return buffer;
}

RZMBString copyText(const char* text) { return RZMBString(text ? text : ""); }

void reportInvokeFailure(ktl::script::IJScriptVM* vm, int32_t code, const char* method) {
    if (vm) vm->reportMessage(ErrorMessage(264, code, RZString(method)));
}

}  // namespace

ZelROCtxt::ZelROCtxt(JSContext* cx, JS::HandleObject responder) : m_holder(new Holder()), m_cx(cx) {
    ktl::script::IJScriptVM* vm = cx ? getScriptVM(cx) : nullptr;
    m_holder->setVM(vm);
    m_holder->setJSObject(responder);
    m_holder->pinObject();
}

ZelROCtxt::~ZelROCtxt() {
    Holder* holder = m_holder;
    m_holder = nullptr;
    if (!holder) return;
    ktl::script::IJScriptVM* vm = getVM();
    ktl::script::IRequestQueue* queue = getQueue();
    // On the script thread (a refused call drops its context at once) the holder goes now. The
    // test reads only this thread's own context: the machine's context field belongs to the
    // script thread, and a core thread may drop the last reference while it is being torn down.
    if (m_cx && currentContext() == m_cx) {
        delete holder;
        return;
    }
    // Elsewhere the script thread does it. When the queue takes no more jobs the holder is left
    // as it is. A job that finds the engine gone deletes it only when the context's end cleared
    // its object (a pinned holder's is): a stale object field may not be touched.
    if (!queue) return;
    ktl::script::IntrusivePtr<ktl::script::IJScriptVM> machine(vm);
    queue->post([holder, machine] {
        if ((machine && machine->getContext()) || !holder->getJSObject()) delete holder;
        return true;
    });
}

void ZelROCtxt::dropResponder() {
    delete m_holder;
    m_holder = nullptr;
}

void ZelROCtxt::onResult(bool isResult, const KtlByteBlock& body) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelROCtxt> self(this);
    queue->post([self, isResult, b = copyBody(body)] { return self->handleResult(isResult, b); });
}

void ZelROCtxt::onStatus(const KtlStatusInfo& info) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    ktl::script::IntrusivePtr<ZelROCtxt> self(this);
    queue->post([self, l = copyText(info.level), c = copyText(info.code), d = copyText(info.description),
                 t = copyText(info.details)] { return self->handleStatus(l, c, d, t); });
}

bool ZelROCtxt::handleResult(bool isResult, const RZBuffer& body) {
    ktl::script::IJScriptVM* vm = getVM();
    JSContext* cx = vm ? vm->getContext() : nullptr;
    if (!cx || !m_holder || !m_holder->getJSObject()) return true;
    JS::RootedObject responder(cx, m_holder->getJSObject());
    const char* method = isResult ? "onResult" : "onStatus";
    JS::RootedValueVector args(cx);
    readPayloadValues(cx, vm, body, &args);
    JS::RootedValue rval(cx);
    int32_t code = invoke(cx, vm->getAppHook(), responder, method, args, nullptr, &rval);
    if (code != 0) reportInvokeFailure(vm, code, method);
    dropResponder();
    return true;
}

bool ZelROCtxt::handleStatus(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                             const RZMBString& details) {
    ktl::script::IJScriptVM* vm = getVM();
    JSContext* cx = vm ? vm->getContext() : nullptr;
    if (!cx || !m_holder || !m_holder->getJSObject()) return true;
    JS::RootedObject responder(cx, m_holder->getJSObject());
    RootedSlot slot(cx);
    newInfoObject(cx, slot, level.c_str(), code.c_str(), description.c_str(),
                  details.length() != 0 ? details.c_str() : nullptr);
    JS::RootedValueArray<1> args(cx);
    args[0].setObjectOrNull(slotObject(slot));
    JS::RootedValue rval(cx);
    int32_t result = invoke(cx, vm->getAppHook(), responder, "onStatus", args, nullptr, &rval);
    unrootInfoObject(slot);
    if (result != 0) reportInvokeFailure(vm, result, "onStatus");
    dropResponder();
    return true;
}

}  // namespace ktl::js
