// The responder context of one outgoing call (Client.call, and later NetConnection.call): holds
// the responder script object until the core answers, once, on one of its own threads; the
// answer is copied into a job on the application's serial queue, which calls the responder's
// onResult or onStatus on the script thread.
//
// The responder is kept as the object of a small hook that stays pinned (a traced root of the
// context, so a moving collection never leaves it stale) until the answer was delivered or the
// context goes. That hook is touched only on the script thread: a context released on a core
// thread queues its unpinning.
#pragma once

#include <js/TypeDecls.h>

#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "RZString.h"
#include "JSAmfSerializer.h"
#include "RZJSHook.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::js {

// The serializer's view of the application: the machine's array settings and registered
// classes, and its error path for exceptions left by script calls.
class VMSerializerHost : public RZJSSerializerHost {
public:
    explicit VMSerializerHost(ktl::script::IJScriptVM* vm) : m_vm(vm) {}
    float arraySparseness() override;
    int32_t maxArrayLength() override;
    bool findRegisteredClass(JSContext* cx, const std::string& name, JS::MutableHandleObject ctor) override;
    bool hasRegisteredClasses() override;
    void reportPendingException(JSContext* cx) override;

private:
    ktl::script::IJScriptVM* m_vm;
};

class ZelROCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptROCtxt> {
public:
    // Script thread: the responder is held from now on.
    ZelROCtxt(JSContext* cx, JS::HandleObject responder);
    ~ZelROCtxt() override;

    // Any thread: copy the answer into a job.
    void onResult(bool isResult, const KtlByteBlock& body) override;
    void onStatus(const KtlStatusInfo& info) override;

    // Script thread: the jobs.
    bool handleResult(bool isResult, const RZBuffer& body);
    bool handleStatus(const RZMBString& level, const RZMBString& code, const RZMBString& description,
                      const RZMBString& details);

    // True until the answer was delivered.
    bool holdsResponder() const { return m_holder != nullptr; }

private:
    class Holder;
    // Unpins and frees the holder (script thread).
    void dropResponder();

    Holder* m_holder;
    // The context the responder was taken in (its script thread's); compared, never used, off it.
    JSContext* m_cx;
};

}  // namespace ktl::js
