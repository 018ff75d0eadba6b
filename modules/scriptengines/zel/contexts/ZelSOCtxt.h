// The event context of one SharedObject script object: the core reports a synchronisation, a
// status message or a client's send on one of its own threads; the context copies the bytes
// into a job on the application's serial queue, and the job hands them to the object's hook on
// the script thread while the hook is still attached.
#pragma once

#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "RZString.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

class RZSharedObjJSHook;

namespace ktl::js {

class ZelSOCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptSOCtxt> {
public:
    // A null hook is reported and kept: the jobs of such a context do nothing.
    explicit ZelSOCtxt(RZSharedObjJSHook* hook);
    ~ZelSOCtxt() override;

    // Any core thread: copy and post.
    void onSync(const KtlByteBlock& changes) override;
    void onStatus(const KtlByteBlock& info) override;
    void onSend(const char* handler, const KtlByteBlock& args) override;

    // Script thread: from now on the jobs do nothing.
    void detachHook() { m_hook = nullptr; }
    RZSharedObjJSHook* getHook() const { return m_hook; }

    // Script thread: the jobs.
    bool handleSync(const RZBuffer& changes);
    bool handleStatus(const RZBuffer& info);
    bool handleSend(const RZMBString& handler, const RZBuffer& args);

private:
    template <class F>
    void postJob(F&& job);

    // Not counted: the hook owns the context's use, never the other way round.
    RZSharedObjJSHook* m_hook;
};

}  // namespace ktl::js
