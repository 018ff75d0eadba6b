// The event context of one XMLSocket script object: the core reports the connect outcome, the
// close and each block of received bytes here on its own threads; each report is copied into a
// job on the application's serial queue, which hands it to the socket's hook on the script
// thread while the hook is attached.
#pragma once

#include "RZBuffer.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

class RZXMLSocketJSHook;

namespace ktl::js {

class ZelXMLSockCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptXMLSockCtxt> {
public:
    explicit ZelXMLSockCtxt(RZXMLSocketJSHook* hook);

    void onConnect(bool success) override;
    void onClose(int32_t value) override;
    void onData(const KtlByteBlock& bytes) override;

    // Script thread: queued and later events do nothing from now on.
    void detachHook() { m_hook = nullptr; }
    RZXMLSocketJSHook* hook() const { return m_hook; }

private:
    // Posts the job; the job runs the body with the hook pinned, unless the hook was detached.
    template <class Body>
    void post(Body body);

    RZXMLSocketJSHook* m_hook;
};

}  // namespace ktl::js
