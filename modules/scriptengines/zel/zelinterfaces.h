// The library's interfaces: the queues, the results the core fills, the runtime and controller,
// the event contexts the core calls, and the names every interface object answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ktlcore.h"
#include "zelbase.h"

class RZMemoryPtr;

namespace ktl::script {

class IJScriptVM;

// A job of a request queue: no arguments, returns its outcome.
using RequestJob = std::function<bool()>;

// A queue of jobs: the shared request pool and each application's serial queue.
class IRequestQueue : public virtual IBase {
public:
    // Queues the job (taken by value: a job made for the post is moved in, not copied). The
    // serial queue answers whether a drain task is scheduled; the pool queue whether the pool
    // took the job.
    virtual bool post(RequestJob job) = 0;
    // Ends the queue: no more jobs are taken or accepted.
    virtual void stop() = 0;
    // Refuses further posts.
    virtual void suspend() = 0;
    // Accepts posts again.
    virtual void resume() = 0;
    // Drops the queued jobs.
    virtual void clear() = 0;
    virtual bool isStopped() = 0;
    virtual bool isSuspended() = 0;
    // The number of producers waiting for room in the request pool.
    virtual uint32_t getBacklog() = 0;
    // No job queued.
    virtual bool isEmpty() = 0;
    // The queue's own recursive mutex, so that several calls can act as one step.
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// Where the core posts every result it has filled.
class IResultQueue : public virtual IBase {
public:
    // The result is reached through any of its interfaces; false when it cannot be queued.
    virtual bool post(IBase* result) = 0;
};

// The completion of a result, run by a thread of the result pool.
class IQueueHandler : public virtual IBase {
public:
    virtual void handle() = 0;
};

// A result the core fills: the status-only kind, and the base of every data kind.
class IResultBase : public virtual IBase {
public:
    // 0 means success.
    virtual void setStatus(int32_t status) = 0;
};

class IAppStaticPropsResult : public IResultBase {
public:
    virtual void setData(const KtlAppStaticProps* props) = 0;
};
class IAppMutablePropsResult : public IResultBase {
public:
    // The allow-debug flag.
    virtual void setData(const bool* allowDebug) = 0;
};
class IAppStatsResult : public IResultBase {
public:
    virtual void setData(const KtlAppStats* stats) = 0;
};
class IAppSvcsResult : public IResultBase {
public:
    // One service name per call.
    virtual void setData(const char* serviceName) = 0;
};
class IClientPropsResult : public IResultBase {
public:
    virtual void setData(const KtlClientProps* props) = 0;
};
class IClientStatsResult : public IResultBase {
public:
    virtual void setData(const KtlClientStats* stats) = 0;
};
class IClientBWLimitResult : public IResultBase {
public:
    virtual void setData(int32_t limit) = 0;
};
class IClientStateResult : public IResultBase {
public:
    virtual void setData(int32_t state) = 0;
};
class IMulticastStreamIngestPropsResult : public IResultBase {
public:
    virtual void setData(const KtlMulticastStreamIngestProps* props) = 0;
};
class INCPropsResult : public IResultBase {
public:
    virtual void setData(const KtlNCProps* props) = 0;
};
class INetGroupPropsResult : public IResultBase {
public:
    virtual void setData(const KtlNetGroupCounts* counts) = 0;
    virtual void setInfo(const KtlNetGroupInfo* info) = 0;
};
class INetGroupPostResult : public IResultBase {
public:
    virtual void setData(const std::string& messageId) = 0;
};
class INetStreamPropsResult : public IResultBase {
public:
    virtual void setData(const KtlNetStreamProps* props) = 0;
};
class ISOStaticMetaResult : public IResultBase {
public:
    virtual void setData(const KtlSOStaticMeta* meta) = 0;
};
class ISOMutableMetaResult : public IResultBase {
public:
    virtual void setData(const SOMutableMeta* meta) = 0;
};
class ISOPropResult : public IResultBase {
public:
    virtual void setData(const KtlSOProp* prop) = 0;
};
class ISOPropNamesResult : public IResultBase {
public:
    // One property name per call.
    virtual void setData(const char* name) = 0;
};
class ISOSizeResult : public IResultBase {
public:
    virtual void setData(int32_t size) = 0;
};
class ISOLockResult : public IResultBase {
public:
    virtual void setData(int32_t lockCount) = 0;
};
class IStreamPropsResult : public IResultBase {
public:
    virtual void setData(const KtlStreamProps* props) = 0;
};
class IStreamTimeResult : public IResultBase {
public:
    virtual void setData(int32_t time) = 0;
};
class IStreamSizeResult : public IResultBase {
public:
    virtual void setData(int32_t size) = 0;
};
class IStreamOnMetadataResult : public IResultBase {
public:
    virtual void setData(const KtlStreamMetadata* metadata) = 0;
};
class IVirtDirResult : public IResultBase {
public:
    virtual void setData(const char* physicalPath, int32_t value) = 0;
};
class IXMLSockStateResult : public IResultBase {
public:
    // 0 open, 1 closed, other values the states between.
    virtual void setData(int16_t state) = 0;
};
class IXMLSockConnectResult : public IResultBase {
public:
    virtual void setData(int32_t value) = 0;
};

// The adaptor's services for its runtimes.
class IAdaptorPvt : public virtual IBase {
public:
    // No reference is added.
    virtual IResultQueue* getResultQueue() = 0;
    virtual IRequestQueue* getRequestQueue() = 0;
};

// One application instance as the core holds it.
class IScriptRuntime : public virtual IBase {
public:
    // The runtime's objects by interface name ("IScriptController", "IScriptAppCtxt",
    // "IScriptSvcsCtxt", "IResultQueue"); no reference is added.
    virtual bool getContext(const char* name, void** out) = 0;
};

class IScriptController : public virtual IBase {
public:
    virtual void execute() = 0;
    virtual void doGC() = 0;
    // A new script-engine configuration (UTF-8 XML text).
    virtual void configure(const char* text) = 0;
};

// The application-level event sink. Every operation copies its arguments into a job on the
// application's serial queue and returns at once.
class IScriptAppCtxt : public virtual IBase {
public:
    virtual void notifyAppShutdown(IKtlShutdownCtx* shutdownCtx) = 0;                                         // 0
    virtual void notifyConnect(IKtlClient* client, const KtlByteBlock& args) = 0;                             // 1
    virtual void notifyDisconnect(IKtlClient* client) = 0;                                                    // 2
    virtual void notifyClientCall(IKtlClient* client, const char* method, int32_t callId,
                                  const KtlByteBlock& args) = 0;                                              // 3
    virtual void notifyPublish(IKtlClient* client, IKtlStream* stream) = 0;                                   // 4
    virtual void notifyUnpublish(IKtlClient* client, IKtlStream* stream) = 0;                                 // 5
    virtual void notifyPeerLookup(const char* targetPeerId, const char* initiatorAddress, const KtlByteBlock& tag,
                                  int32_t interfaceId) = 0;                                                   // 6
    virtual void notifyGroupJoin(IKtlClient* client, const char* groupspec) = 0;                              // 7
    virtual void notifyGroupLeave(IKtlClient* client, const char* groupspec) = 0;                             // 8
    virtual void notifyGCShutdown(IKtlShutdownCtx* shutdownCtx) = 0;                                          // 9
    virtual void notifyAppStatus(const KtlStatusInfo& info) = 0;                                              // 10
    virtual void notifyAppStatusData(const KtlByteBlock& value) = 0;                                          // 11
    virtual void notifyStreamStatus(IKtlStream* stream, const KtlStatusInfo& info) = 0;                       // 12
    virtual void notifyStreamMessage(IKtlStream* stream, const KtlStreamMessage& message) = 0;                // 13
    virtual void notifyNetStreamStatus(IKtlNetStream* stream, const KtlByteBlock& info) = 0;                  // 14
    virtual void notifyClientStatus(IKtlClient* client, const KtlByteBlock& value) = 0;                       // 15
    virtual void notifyFarAddressChange(IKtlClient* client, const std::string& address) = 0;                  // 16
    virtual void notifyReportedAddressesChange(IKtlClient* client, const std::string& addresses) = 0;         // 17
    virtual void notifyProxyRemoval(const char* name, const KtlStatusInfo& info) = 0;                         // 18
    virtual void notifyTimerEvent(int32_t intervalId) = 0;                                                    // 19
    virtual void notifyBackupConnect() = 0;                                                                   // 20
    virtual void notifyBackupDisconnect() = 0;                                                                // 21
};

class IScriptSOCtxt : public virtual IBase {
public:
    virtual void onSync(const KtlByteBlock& changes) = 0;
    virtual void onStatus(const KtlByteBlock& info) = 0;
    virtual void onSend(const char* handler, const KtlByteBlock& args) = 0;
};

class IScriptSvcsCtxt : public virtual IBase {
public:
    // status 0 available, 1 unavailable.
    virtual void notifyServiceStatus(const char* description, int32_t status) = 0;
    // kind 1: a debug connection.
    virtual void notifyConnect(IKtlClient* client, const KtlByteBlock& args, int32_t kind) = 0;
    virtual void notifyDisconnect(IKtlClient* client, int32_t kind) = 0;
};

class IScriptXMLSockCtxt : public virtual IBase {
public:
    virtual void onConnect(bool success) = 0;
    virtual void onClose(int32_t value) = 0;
    virtual void onData(const KtlByteBlock& bytes) = 0;
};

class IScriptNCCtxt : public virtual IBase {
public:
    // connection is null when the connect failed.
    virtual void notifyConnectResult(IKtlClient* connection, const KtlByteBlock& info) = 0;
    virtual void notifyClose() = 0;
    virtual void notifyCall(const char* method, int32_t callId, const KtlByteBlock& args) = 0;
    virtual void notifyCallWithResponse(const char* method, const char* responseUri, const KtlByteBlock& args) = 0;
    virtual void notifyHeader(const char* name, bool mustUnderstand, const KtlByteBlock& value) = 0;
    virtual void notifyStatus(const KtlByteBlock& info) = 0;
    virtual void notifyStatusInfo(const KtlStatusInfo& info) = 0;
};

// The one-shot responder of an outgoing call.
class IScriptROCtxt : public virtual IBase {
public:
    virtual void onResult(bool isResult, const KtlByteBlock& body) = 0;
    virtual void onStatus(const KtlStatusInfo& info) = 0;
};

class IScriptNGCtxt : public virtual IBase {
public:
    virtual void notifyPosting(RZMemoryPtr message, RZMemoryPtr messageId) = 0;                       // 0
    virtual void notifyNeighborConnect(const std::string& address, const std::string& peerId) = 0;    // 1
    virtual void notifyNeighborDisconnect(const std::string& address, const std::string& peerId) = 0; // 2
    virtual void notifyMulticastPublish(RZMemoryPtr streamName) = 0;                                  // 3
    virtual void notifyMulticastUnpublish(RZMemoryPtr streamName) = 0;                                // 4
    virtual void notifyStatus(const KtlByteBlock& info) = 0;                                          // 5
    virtual void notifyLocalCoverage() = 0;                                                           // 6
    virtual void notifySendTo(RZMemoryPtr message, std::string sender, bool fromLocal) = 0;           // 7
    virtual void notifyFetchSendNotify(uint64_t index) = 0;                                           // 8
    virtual void notifyFetchFailed(uint64_t index) = 0;                                               // 9
    virtual void notifyFetchResult(uint64_t index, RZMemoryPtr object) = 0;                           // 10
    virtual void notifyReplicationRequest(uint64_t index, int32_t requestId) = 0;                     // 11
};

class IScriptMulticastStreamIngestCtxt : public virtual IBase {
public:
    // The block holds NUL-terminated text.
    virtual void notifyGap(const RZMemoryPtr& info) = 0;
    virtual void notifyReset() = 0;
    virtual void notifyPublish() = 0;
    virtual void notifyUnpublish() = 0;
};

class IScriptPSCtxt : public virtual IBase {
public:
    virtual void onStatus(const KtlStatusInfo& info) = 0;
};

class IScriptHttpReqCtxt : public virtual IBase {
public:
    virtual void onResponse(const KtlHttpResponse& response) = 0;
    // text may be null.
    virtual void onError(const char* text) = 0;
};

ZEL_INTERFACE_NAME(IScriptRuntime, "IScriptRuntime");
ZEL_INTERFACE_NAME(IScriptController, "IScriptController");
ZEL_INTERFACE_NAME(IScriptAppCtxt, "IScriptAppCtxt");
ZEL_INTERFACE_NAME(IScriptSOCtxt, "IScriptSOCtxt");
ZEL_INTERFACE_NAME(IScriptSvcsCtxt, "IScriptSvcsCtxt");
ZEL_INTERFACE_NAME(IScriptXMLSockCtxt, "IScriptXMLSockCtxt");
ZEL_INTERFACE_NAME(IScriptNCCtxt, "IScriptNCCtxt");
ZEL_INTERFACE_NAME(IScriptROCtxt, "IScriptROCtxt");
ZEL_INTERFACE_NAME(IScriptNGCtxt, "IScriptNGCtxt");
ZEL_INTERFACE_NAME(IScriptMulticastStreamIngestCtxt, "IScriptMulticastStreamIngestCtxt");
ZEL_INTERFACE_NAME(IScriptPSCtxt, "IScriptPSCtxt");
ZEL_INTERFACE_NAME(IScriptHttpReqCtxt, "IScriptHttpReqCtxt");
ZEL_INTERFACE_NAME(IAdaptorPvt, "IAdaptorPvt");
ZEL_INTERFACE_NAME(IRequestQueue, "IRequestQueue");
ZEL_INTERFACE_NAME(IResultQueue, "IResultQueue");
ZEL_INTERFACE_NAME(IQueueHandler, "IQueueHandler");
ZEL_INTERFACE_NAME(IResultBase, "IResultBase");
ZEL_INTERFACE_NAME(IAppStaticPropsResult, "IAppStaticPropsResult");
ZEL_INTERFACE_NAME(IAppMutablePropsResult, "IAppMutablePropsResult");
ZEL_INTERFACE_NAME(IAppStatsResult, "IAppStatsResult");
ZEL_INTERFACE_NAME(IAppSvcsResult, "IAppSvcsResult");
ZEL_INTERFACE_NAME(IClientPropsResult, "IClientPropsResult");
ZEL_INTERFACE_NAME(IClientStatsResult, "IClientStatsResult");
ZEL_INTERFACE_NAME(IClientBWLimitResult, "IClientBWLimitResult");
ZEL_INTERFACE_NAME(IClientStateResult, "IClientStateResult");
ZEL_INTERFACE_NAME(IMulticastStreamIngestPropsResult, "IMulticastStreamIngestPropsResult");
ZEL_INTERFACE_NAME(INCPropsResult, "INCPropsResult");
ZEL_INTERFACE_NAME(INetGroupPropsResult, "INetGroupPropsResult");
ZEL_INTERFACE_NAME(INetGroupPostResult, "INetGroupPostResult");
ZEL_INTERFACE_NAME(INetStreamPropsResult, "INetStreamPropsResult");
ZEL_INTERFACE_NAME(ISOStaticMetaResult, "ISOStaticMetaResult");
ZEL_INTERFACE_NAME(ISOMutableMetaResult, "ISOMutableMetaResult");
ZEL_INTERFACE_NAME(ISOPropResult, "ISOPropResult");
ZEL_INTERFACE_NAME(ISOPropNamesResult, "ISOPropNamesResult");
ZEL_INTERFACE_NAME(ISOSizeResult, "ISOSizeResult");
ZEL_INTERFACE_NAME(ISOLockResult, "ISOLockResult");
ZEL_INTERFACE_NAME(IStreamPropsResult, "IStreamPropsResult");
ZEL_INTERFACE_NAME(IStreamTimeResult, "IStreamTimeResult");
ZEL_INTERFACE_NAME(IStreamSizeResult, "IStreamSizeResult");
ZEL_INTERFACE_NAME(IStreamOnMetadataResult, "IStreamOnMetadataResult");
ZEL_INTERFACE_NAME(IVirtDirResult, "IVirtDirResult");
ZEL_INTERFACE_NAME(IXMLSockStateResult, "IXMLSockStateResult");
ZEL_INTERFACE_NAME(IXMLSockConnectResult, "IXMLSockConnectResult");
ZEL_INTERFACE_NAME(IJScriptVM, "IJScriptVM");
ZEL_INTERFACE_NAME(::IKtlObjModel, "IKtlObjModel");
ZEL_INTERFACE_NAME(::IKtlAdmin, "IKtlAdmin");
ZEL_INTERFACE_NAME(::IKtlUtility, "IKtlUtility");
ZEL_INTERFACE_NAME(::IKtlIdentity, "IKtlIdentity");

}  // namespace ktl::script
