// The library's object for one application instance: builds the application's virtual machine,
// serial queue, controller and contexts, and hands them to the core by interface name.
#pragma once

#include <cstdint>

#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

class ZelRuntime : public ImplBase<IScriptRuntime> {
public:
    ZelRuntime(IKtlApplication* application, IAdaptorPvt* adaptor);
    ~ZelRuntime() override;

    // 0 ready, 1 no main script, 2 the scripts do not compile, 4 internal error.
    int32_t initialize();

    bool getContext(const char* name, void** out) override;

    // The application's virtual machine once initialize made it (tests and diagnosis).
    IJScriptVM* getVM() const;

    // Waits, at most timeoutMs, until no released runtime's machine is still going (a handler
    // that was running at its release ends and the machine goes after it); true when none is.
    // The adaptor calls it as it goes, before the library may be unloaded.
    static bool waitReleased(int timeoutMs);

    struct RuntimePvt;

private:
    RuntimePvt* m_pPvt;
};

}  // namespace ktl::script
