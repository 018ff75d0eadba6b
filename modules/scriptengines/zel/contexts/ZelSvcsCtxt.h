// The event sink of the application's `services` object: service and debug connections, their
// disconnects and the availability of the services. Each call copies its arguments into a job on
// the application's serial queue and returns at once; the job calls the services hook on the
// script thread.
#pragma once

#include <cstdint>

#include "js/IJScriptVM.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

class RZServicesJSHook;

namespace ktl::script {

class ZelSvcsCtxt : public ZelImplBase<IScriptSvcsCtxt> {
public:
    ZelSvcsCtxt() = default;
    ~ZelSvcsCtxt() override = default;

    void notifyServiceStatus(const char* description, int32_t status) override;
    void notifyConnect(IKtlClient* client, const KtlByteBlock& args, int32_t kind) override;
    void notifyDisconnect(IKtlClient* client, int32_t kind) override;

    // Takes the machine's services hook and hands it the request queue.
    void onInit() override;

    RZServicesJSHook* getServicesHook() const { return m_pServicesHook; }

private:
    void post(RequestJob job);

    // The machine's; lives as long as its script runtime, which outlives every job of ours.
    RZServicesJSHook* m_pServicesHook = nullptr;
};

}  // namespace ktl::script
