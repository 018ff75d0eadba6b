// The base of every event context and of the controller: an ImplBase that also holds the
// application's serial request queue and virtual machine, set in a second step (init).
#pragma once

#include "RZProcess.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

// VM is the virtual machine interface; it is a parameter only so that the base can be exercised
// without an engine.
template <class I, class X = InfID<I>, class VM = IJScriptVM>
class ZelImplBase : public ImplBase<I, X> {
public:
    ZelImplBase() = default;

    // Both are required; the derived class takes what it needs from the machine in onInit.
    void init(const IntrusivePtr<IRequestQueue>& queue, VM* vm) {
        if (!queue) rzAssertFailed("zelimplbase", 46);
        if (vm == nullptr) rzAssertFailed("zelimplbase", 47);
        m_pQueue = queue;
        m_pVM = vm;
        onInit();
    }

    virtual void onInit() {}

    // No reference is added.
    IRequestQueue* getQueue() const { return m_pQueue.get(); }
    VM* getVM() const { return m_pVM.get(); }

protected:
    IntrusivePtr<IRequestQueue> m_pQueue;
    IntrusivePtr<VM> m_pVM;
};

}  // namespace ktl::script
