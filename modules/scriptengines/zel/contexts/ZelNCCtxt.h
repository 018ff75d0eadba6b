// The event context of one outgoing connection (a NetConnection script object): the core reports
// the connect outcome, the close, the far side's calls and headers and statuses here on its own
// threads; each report is copied into a job on the application's serial queue, which hands it to
// the object's hook on the script thread while the hook is attached.
#pragma once

#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

class RZNetConnectionJSHook;

namespace ktl::js {

// A copy of core bytes that outlives the call that passed them.
RZBuffer copyByteBlock(const KtlByteBlock& block);
// A copy of core text; null gives the empty text.
inline RZMBString copyCoreText(const char* text) { return RZMBString(text ? text : ""); }

class ZelNCCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptNCCtxt> {
public:
    explicit ZelNCCtxt(RZNetConnectionJSHook* hook);

    void notifyConnectResult(IKtlClient* connection, const KtlByteBlock& info) override;
    void notifyClose() override;
    void notifyCall(const char* method, int32_t callId, const KtlByteBlock& args) override;
    void notifyCallWithResponse(const char* method, const char* responseUri, const KtlByteBlock& args) override;
    void notifyHeader(const char* name, bool mustUnderstand, const KtlByteBlock& value) override;
    void notifyStatus(const KtlByteBlock& info) override;
    void notifyStatusInfo(const KtlStatusInfo& info) override;

    // Script thread: queued and later events do nothing from now on.
    void detachHook() { m_hook = nullptr; }
    RZNetConnectionJSHook* hook() const { return m_hook; }

private:
    // Posts the job; the job runs the body with the hook pinned, unless the hook was detached.
    template <class Body>
    void post(Body body);

    RZNetConnectionJSHook* m_hook;
};

}  // namespace ktl::js
