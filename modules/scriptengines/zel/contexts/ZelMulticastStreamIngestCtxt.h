// The event context of one MulticastStreamIngest script object: the core reports the ingest's
// lost fragments, resets and the stream's publish and unpublish in the group here on its own
// threads; each report becomes a job on the application's serial queue, which hands it to the
// object's hook on the script thread while the hook is attached.
#pragma once

#include "IJScriptVM.h"
#include "RZMemory.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::js {

class jsMulticastStreamIngestHook;

class ZelMulticastStreamIngestCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptMulticastStreamIngestCtxt> {
public:
    explicit ZelMulticastStreamIngestCtxt(jsMulticastStreamIngestHook* hook);
    ~ZelMulticastStreamIngestCtxt() override;

    // The block is shared with the job, not copied.
    void notifyGap(const RZMemoryPtr& info) override;
    void notifyReset() override;
    void notifyPublish() override;
    void notifyUnpublish() override;

    // Script thread: queued and later events do nothing from now on.
    void detachHook();
    jsMulticastStreamIngestHook* hook() const { return m_cell ? *m_cell : nullptr; }

private:
    template <class Body>
    void post(Body body);

    // The one-pointer cell the jobs read the hook from.
    jsMulticastStreamIngestHook** m_cell;
};

}  // namespace ktl::js
