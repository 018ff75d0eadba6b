// The application-level event sink of one application instance: each of the core's event calls
// copies its arguments into a job on the application's serial queue and returns at once; the
// job calls the application hook on the script thread. Shutdown and unload (GC) requests are
// answered later, from the script thread, through the core's shutdown context.
#pragma once

#include <cstdint>
#include <string>

#include "js/IJScriptVM.h"
#include "zelappevents.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

class ZelAppCtxt : public ZelImplBase<IScriptAppCtxt> {
public:
    ZelAppCtxt();
    ~ZelAppCtxt() override;

    void notifyAppShutdown(IKtlShutdownCtx* shutdownCtx) override;
    // A shutdown the core asked for and not yet answered is queued again (a stopped queue
    // dropped it).
    void repostShutdown();
    // The runtime goes: the queue is stopped for good and no shutdown job is queued again (it
    // would hold the context, and through it the machine, in a queue nothing drains).
    void runtimeReleased();
    void notifyConnect(IKtlClient* client, const KtlByteBlock& args) override;
    void notifyDisconnect(IKtlClient* client) override;
    void notifyClientCall(IKtlClient* client, const char* method, int32_t callId, const KtlByteBlock& args) override;
    void notifyPublish(IKtlClient* client, IKtlStream* stream) override;
    void notifyUnpublish(IKtlClient* client, IKtlStream* stream) override;
    void notifyPeerLookup(const char* targetPeerId, const char* initiatorAddress, const KtlByteBlock& tag,
                          int32_t interfaceId) override;
    void notifyGroupJoin(IKtlClient* client, const char* groupspec) override;
    void notifyGroupLeave(IKtlClient* client, const char* groupspec) override;
    void notifyGCShutdown(IKtlShutdownCtx* shutdownCtx) override;
    void notifyAppStatus(const KtlStatusInfo& info) override;
    void notifyAppStatusData(const KtlByteBlock& value) override;
    void notifyStreamStatus(IKtlStream* stream, const KtlStatusInfo& info) override;
    void notifyStreamMessage(IKtlStream* stream, const KtlStreamMessage& message) override;
    void notifyNetStreamStatus(IKtlNetStream* stream, const KtlByteBlock& info) override;
    void notifyClientStatus(IKtlClient* client, const KtlByteBlock& value) override;
    void notifyFarAddressChange(IKtlClient* client, const std::string& address) override;
    void notifyReportedAddressesChange(IKtlClient* client, const std::string& addresses) override;
    void notifyProxyRemoval(const char* name, const KtlStatusInfo& info) override;
    void notifyTimerEvent(int32_t intervalId) override;
    void notifyBackupConnect() override;
    void notifyBackupDisconnect() override;

    void onInit() override;

    // The jobs of the shutdown and unload requests (run on the script thread).
    bool handleAppShutdown(const IntrusivePtr<IKtlShutdownCtx>& shutdownCtx,
                           const IntrusivePtr<IKtlShutdownCtx>& gcCtx);
    bool handleGCShutdown(const IntrusivePtr<IKtlShutdownCtx>& gcCtx);
    // application.onAppStop for a shutdown (true) or an unload request (false): may it go?
    bool onAppUnload(bool shutdown);

    struct AppCtxtPvt;

private:
    void post(RequestJob job);
    void postShutdownJob(const IntrusivePtr<IKtlShutdownCtx>& shutdownCtx, const IntrusivePtr<IKtlShutdownCtx>& gcCtx);
    IntrusivePtr<ZelAppCtxt> self() { return IntrusivePtr<ZelAppCtxt>(this); }

    AppCtxtPvt* m_pPvt;
};

}  // namespace ktl::script
