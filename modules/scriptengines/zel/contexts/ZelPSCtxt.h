// The event context of one relay run of a ProxyStream script object: the core's status reports
// are copied into jobs on the application's serial queue and handed to the hook (code and
// reason) on the script thread while the hook is attached.
#pragma once

#include "IJScriptVM.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

class ProxyStreamJSHook;

namespace ktl::js {

class ZelPSCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptPSCtxt> {
public:
    explicit ZelPSCtxt(ProxyStreamJSHook* hook);

    void onStatus(const KtlStatusInfo& info) override;

    // Script thread.
    void detachHook() { m_hook = nullptr; }
    ProxyStreamJSHook* hook() const { return m_hook; }

private:
    ProxyStreamJSHook* m_hook;
};

}  // namespace ktl::js
