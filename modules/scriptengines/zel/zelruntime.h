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

    struct RuntimePvt;

private:
    RuntimePvt* m_pPvt;
};

}  // namespace ktl::script
