// The server core's interfaces as the library calls them, and the records passed with the
// calls. Every record is valid only during the call that passes it; the receiver copies what it
// keeps. The layouts are fixed (64-bit), so each record checks its size and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zelbase.h"
#include "zelmodule.h"

namespace ktl::script {
class IResultBase;
class IAppStaticPropsResult;
class IAppMutablePropsResult;
class IAppStatsResult;
class IAppSvcsResult;
class IClientPropsResult;
class IVirtDirResult;
class IClientStatsResult;
class IClientBWLimitResult;
class IClientStateResult;
class IStreamPropsResult;
class IStreamTimeResult;
class IStreamSizeResult;
class IStreamOnMetadataResult;
class IScriptSOCtxt;
class ISOStaticMetaResult;
class ISOMutableMetaResult;
class ISOPropResult;
class ISOPropNamesResult;
class ISOSizeResult;
class ISOLockResult;
class IScriptNCCtxt;
class IScriptNGCtxt;
class IScriptMulticastStreamIngestCtxt;
class IScriptPSCtxt;
class IScriptXMLSockCtxt;
class IScriptROCtxt;
class IScriptHttpReqCtxt;
}  // namespace ktl::script

// ---------------------------------------------------------------------------------------------
// Records

// AMF bytes handed in by the core (AMF0 in every use of the library).
struct KtlByteBlock {
    const uint8_t* data;
    uint32_t length;
};
static_assert(sizeof(KtlByteBlock) == 16);
static_assert(offsetof(KtlByteBlock, data) == 0 && offsetof(KtlByteBlock, length) == 8);

// A status in four texts.
struct KtlStatusInfo {
    const char* level;
    const char* code;
    const char* description;
    const char* details;
};
static_assert(sizeof(KtlStatusInfo) == 32);
static_assert(offsetof(KtlStatusInfo, code) == 8 && offsetof(KtlStatusInfo, details) == 24);

// A method call that arrived on a server-side stream; the bytes are its AMF0 arguments.
struct KtlStreamMessage {
    const char* method;
    const uint8_t* data;
    uint32_t length;
    int32_t value;
};
static_assert(sizeof(KtlStreamMessage) == 24);
static_assert(offsetof(KtlStreamMessage, data) == 8 && offsetof(KtlStreamMessage, length) == 16 &&
              offsetof(KtlStreamMessage, value) == 20);

struct KtlHttpHeaderPair {
    const char* name;
    const char* value;
};
static_assert(sizeof(KtlHttpHeaderPair) == 16);

// The answer to an outgoing HTTP request.
struct KtlHttpResponse {
    uint64_t headerCount;
    const KtlHttpHeaderPair* headers;
    const char* statusLine;
    const uint8_t* body;
    uint32_t bodyLength;
};
static_assert(sizeof(KtlHttpResponse) == 40);
static_assert(offsetof(KtlHttpResponse, headers) == 8 && offsetof(KtlHttpResponse, statusLine) == 16 &&
              offsetof(KtlHttpResponse, body) == 24 && offsetof(KtlHttpResponse, bodyLength) == 32);

// An outgoing HTTP request (method 1 GET, 2 POST).
struct KtlHttpRequest {
    uint64_t headerCount;
    const KtlHttpHeaderPair* headers;
    const char* url;
    uint32_t method;
    const uint8_t* body;
    uint32_t bodyLength;
};
static_assert(sizeof(KtlHttpRequest) == 48);
static_assert(offsetof(KtlHttpRequest, url) == 16 && offsetof(KtlHttpRequest, method) == 24 &&
              offsetof(KtlHttpRequest, body) == 32 && offsetof(KtlHttpRequest, bodyLength) == 40);

// A value or an argument list the library hands to the core; objectEncoding 0 for pure AMF0,
// 3 when objects switched to AMF3. The bytes live until the call returns.
struct AmfPayload {
    const uint8_t* data;
    uint32_t length;
    uint32_t reserved;  // keeps the encoding at offset 16
    uint32_t objectEncoding;
};
static_assert(sizeof(AmfPayload) == 24 && offsetof(AmfPayload, length) == 8 &&
              offsetof(AmfPayload, objectEncoding) == 16);

// Handed to the core's reject and redirect: status 400 when the script's connect handler
// failed, 401 for a refusal or a redirection.
struct ConnectionRejectInfo {
    const char* code;
    int32_t status;
    AmfPayload payload;
};
static_assert(sizeof(ConnectionRejectInfo) == 40 && offsetof(ConnectionRejectInfo, status) == 8 &&
              offsetof(ConnectionRejectInfo, payload) == 16);

class IKtlClient;
class IKtlStream;
class IKtlNetStream;
class IKtlNetConnection;

struct ProxyRegistration {
    const char* name;
    IKtlNetConnection* connection;
    IKtlClient* client;  // null when a NetConnection the script made serves the proxy
    const char* target;
};
static_assert(sizeof(ProxyRegistration) == 32);

// What IKtlClient::call is given.
struct ClientCallRequest {
    const char* method;
    AmfPayload payload;
    ktl::script::IScriptROCtxt* responder;  // null when no answer is wanted
};
static_assert(sizeof(ClientCallRequest) == 40 && offsetof(ClientCallRequest, responder) == 32);

struct BackupServerAddress {
    const char* host;
    int32_t port;
};
static_assert(sizeof(BackupServerAddress) == 16);

// The names the application object gives (slot 0 of IKtlApplication), UTF-8.
struct KtlAppNames {
    const char* appName;
    const char* secondName;
    const char* appFolder;
    bool isSigned;
};
static_assert(sizeof(KtlAppNames) == 32 && offsetof(KtlAppNames, isSigned) == 24);

// The application's static properties (IAppStaticPropsResult::setData), UTF-8 texts.
struct KtlAppStaticProps {
    const char* name;
    bool isSigned;
    const char* server;
    const char* appName;
    const char* hostname;
    const char* adaptor;
    const char* secondName;
    const char* appFolder;
};
static_assert(sizeof(KtlAppStaticProps) == 64 && offsetof(KtlAppStaticProps, server) == 16);

struct KtlAppStats {
    int64_t bytes_in;
    int64_t bytes_out;
    uint32_t msg_in;
    uint32_t msg_out;
    uint32_t msg_dropped;
    uint32_t bw_out;
    uint32_t bw_in;
    uint32_t total_connects;
    uint32_t total_disconnects;
    uint32_t unused;
    int64_t server_bytes_in;
    int64_t server_bytes_out;
};
static_assert(sizeof(KtlAppStats) == 64 && offsetof(KtlAppStats, server_bytes_in) == 48);

// The properties of a client; the comments name the Client property each becomes.
struct KtlClientProps {
    const char* uri;
    const char* pageUrl;
    const char* virtualKey;
    const char* protocol;
    const char* protocolVersion;
    const char* ip;
    const char* id;
    const char* nearID;
    const char* farID;
    const char* farAddress;
    const char* nearAddress;
    const char* reportedAddresses;       // entries separated by ';'
    const char* potentialNearAddresses;  // entries separated by ';'
    const char* nearNonce;
    const char* farNonce;
    const char* readAccess;
    const char* writeAccess;
    const char* audioSampleAccess;
    const char* videoSampleAccess;
    const char* agent;
    const char* referrer;
    int32_t objectEncoding;  // non-zero: values for this client go in AMF3
    bool debugConnection;    // kept by the Client object, not shown to scripts
    bool secure;
};
static_assert(sizeof(KtlClientProps) == 176 && offsetof(KtlClientProps, objectEncoding) == 168 &&
              offsetof(KtlClientProps, secure) == 173);

struct KtlClientStats {
    const char* client_id;
    int64_t bytes_in;
    int64_t bytes_out;
    uint32_t msg_in;
    uint32_t msg_out;
    uint32_t msg_dropped;
    uint32_t ping_rtt;
    uint32_t audio_queue_msgs;
    uint32_t video_queue_msgs;
    uint32_t so_queue_msgs;
    uint32_t data_queue_msgs;
    uint32_t dropped_audio_msgs;
    uint32_t dropped_video_msgs;
    uint32_t audio_queue_bytes;
    uint32_t video_queue_bytes;
    uint32_t so_queue_bytes;
    uint32_t data_queue_bytes;
    uint32_t dropped_audio_bytes;
    uint32_t dropped_video_bytes;
    uint32_t bw_out;
    uint32_t bw_in;
};
static_assert(sizeof(KtlClientStats) == 96 && offsetof(KtlClientStats, bw_in) == 92);

// The multicast statistics of a stream or an ingest, each field 8 bytes.
struct KtlMulticastStats {
    double sendDataBytesPerSecond;
    double sendControlBytesPerSecond;
    double receiveDataBytesPerSecond;
    double receiveControlBytesPerSecond;
    uint64_t bytesPushedToPeers;
    uint64_t fragmentsPushedToPeers;
    uint64_t bytesRequestedByPeers;
    uint64_t fragmentsRequestedByPeers;
    uint64_t bytesPushedFromPeers;
    uint64_t fragmentsPushedFromPeers;
    uint64_t bytesRequestedFromPeers;
    uint64_t fragmentsRequestedFromPeers;
    double sendControlBytesPerSecondToServer;
    double receiveDataBytesPerSecondFromServer;
    uint64_t bytesReceivedFromServer;
    uint64_t fragmentsReceivedFromServer;
    double receiveDataBytesPerSecondFromIPMulticast;
    uint64_t bytesReceivedFromIPMulticast;
    uint64_t fragmentsReceivedFromIPMulticast;
    uint64_t bytesPushedToIPMulticast;
    uint64_t fragmentsPushedToIPMulticast;
    double sendDataBytesPerSecondToIPMulticast;
};
static_assert(sizeof(KtlMulticastStats) == 176);

struct KtlMulticastStreamIngestProps {
    double multicastPushNeighborLimit;
    double multicastWindowDuration;
    KtlMulticastStats stats;
};
static_assert(sizeof(KtlMulticastStreamIngestProps) == 192 &&
              offsetof(KtlMulticastStreamIngestProps, stats) == 16);

struct KtlNCProps {
    bool connected;
    int32_t objectEncoding;
    int32_t protocol;
};
static_assert(sizeof(KtlNCProps) == 12 && offsetof(KtlNCProps, objectEncoding) == 4);

struct KtlNetGroupCounts {
    double neighborCount;
    double estimatedMemberCount;
};
static_assert(sizeof(KtlNetGroupCounts) == 16);

// Rates in bytes per second.
struct KtlNetGroupInfo {
    double postingSendDataBytesPerSecond;
    double postingSendControlBytesPerSecond;
    double postingReceiveDataBytesPerSecond;
    double postingReceiveControlBytesPerSecond;
    double routingSendBytesPerSecond;
    double routingReceiveBytesPerSecond;
    double objectReplicationSendBytesPerSecond;
    double objectReplicationReceiveBytesPerSecond;
};
static_assert(sizeof(KtlNetGroupInfo) == 64);

struct KtlNetStreamProps {
    double time;  // milliseconds
    double multicastPushNeighborLimit;
    double multicastWindowDuration;
    double multicastRelayMarginDuration;
    double multicastAvailabilityUpdatePeriod;
    double multicastFetchPeriod;
    bool multicastAvailabilitySendToAll;
    KtlMulticastStats stats;
};
static_assert(sizeof(KtlNetStreamProps) == 232 && offsetof(KtlNetStreamProps, multicastAvailabilitySendToAll) == 48 &&
              offsetof(KtlNetStreamProps, stats) == 56);

// Only the first field (the shared object's name) is read.
struct KtlSOStaticMeta {
    const char* name;
};

struct SOMutableMeta {
    int32_t resyncDepth;
    int32_t maxPropertySize;
    int32_t maxProperties;
    int32_t version;
    bool autoCommit;
    bool isDirty;
};
static_assert(offsetof(SOMutableMeta, version) == 12 && offsetof(SOMutableMeta, autoCommit) == 16 &&
              offsetof(SOMutableMeta, isDirty) == 17 && sizeof(SOMutableMeta) == 20);

struct KtlSOProp {
    const uint8_t* data;
    uint32_t length;
};
static_assert(sizeof(KtlSOProp) == 16 && offsetof(KtlSOProp, length) == 8);

struct KtlStreamProps {
    const char* name;
    const char* type;
    const char* third;
    int32_t value1;
    int32_t value2;
};
static_assert(sizeof(KtlStreamProps) == 32 && offsetof(KtlStreamProps, value2) == 28);

struct KtlStreamMetadata {
    const uint8_t* data;
    uint32_t length;
    int64_t value;
};
static_assert(sizeof(KtlStreamMetadata) == 24 && offsetof(KtlStreamMetadata, value) == 16);

// Statistics sent to the admin interface.
struct KtlCallStats {
    uint32_t engineMemory;   // malloc bytes plus collector bytes
    uint32_t gcBytes;
    uint32_t durationMs;
    uint32_t jobsQueued;
};
static_assert(sizeof(KtlCallStats) == 16);

struct KtlGCStats {
    uint32_t engineMemory;
    uint32_t gcBytes;
    double durationSeconds;
    uint8_t unset[8];
    uint32_t gcReportCount;
    uint32_t gcRunCount;
};
static_assert(sizeof(KtlGCStats) == 32 && offsetof(KtlGCStats, durationSeconds) == 8 &&
              offsetof(KtlGCStats, gcReportCount) == 24 && offsetof(KtlGCStats, gcRunCount) == 28);

// ---------------------------------------------------------------------------------------------
// Interfaces. Every one derives virtually from IBase; slots are in declaration order after it.

class IKtlAppCtxt;
class IKtlAdmin;

// The core's application object, given to createRuntime.
class IKtlApplication : public virtual ktl::script::IBase {
public:
    virtual int32_t getNames(KtlAppNames* names) = 0;
    // *text receives the script-engine configuration (XML, UTF-8), owned by the core.
    virtual int32_t getScriptConfig(const char** text) = 0;
    // A core service by name ("IKtlObjModel", "IKtlAdmin", "IKtlUtility"); adds no reference.
    virtual bool queryInterface(const char* name, void** out) = 0;
    virtual void onScriptLoadFailed() = 0;
};

class IKtlSharedObject;
class IKtlStreamService;
class IKtlNetGroup;
class IKtlGroupSpecifier;
class IKtlGroupspecEncoder;
class IKtlMulticastStreamIngest;
class IKtlProxyStream;
class IKtlXMLSocket;
class IKtlVirtualDirectory;
class IKtlHttpClient;

// The application's object model. Returned objects carry no reference for the caller.
class IKtlObjModel : public virtual ktl::script::IBase {
public:
    virtual IKtlAppCtxt* getAppCtxt() = 0;
    virtual IKtlSharedObject* createSharedObject(const char* name, bool persistent, IKtlNetConnection* connection,
                                                 ktl::script::IScriptSOCtxt* context) = 0;
    virtual IKtlNetConnection* createNetConnection(ktl::script::IScriptNCCtxt* context) = 0;
    virtual IKtlStream* getStream(const char* name) = 0;
    virtual IKtlStreamService* getStreamService() = 0;
    virtual IKtlNetStream* createNetStream(IKtlNetConnection* connection) = 0;
    virtual IKtlNetGroup* createNetGroup(IKtlNetConnection* connection, ktl::script::IScriptNGCtxt* context) = 0;
    virtual IKtlGroupSpecifier* createGroupSpecifier(const char* groupName) = 0;
    virtual IKtlGroupspecEncoder* getGroupspecEncoder() = 0;
    virtual IKtlMulticastStreamIngest* createMulticastStreamIngest(
        IKtlNetConnection* connection, ktl::script::IScriptMulticastStreamIngestCtxt* context) = 0;
    virtual IKtlProxyStream* createProxyStream(const char* name1, const char* name2, IKtlNetConnection* connection,
                                               ktl::script::IScriptPSCtxt* context) = 0;
    virtual IKtlXMLSocket* createXMLSocket(ktl::script::IScriptXMLSockCtxt* context) = 0;
};

// The core's administration and statistics interface.
class IKtlAdmin : public virtual ktl::script::IBase {
public:
    virtual int32_t reportCallStats(const KtlCallStats* stats) = 0;
    virtual int32_t reportGCStats(const KtlGCStats* stats) = 0;
    virtual int32_t log(const char* text, int32_t severity) = 0;
    virtual int32_t logFormatted(const char* text, int32_t level) = 0;
    // text may be null.
    virtual int32_t reportEvent(const char* text, int32_t code) = 0;
};

// What the application object answers for "IKtlAdmin": its first slot gives the admin interface.
class IKtlAdminProvider : public virtual ktl::script::IBase {
public:
    virtual IKtlAdmin* getAdmin() = 0;
};

// The core's utility services. Returned objects carry no reference for the caller.
class IKtlUtility : public virtual ktl::script::IBase {
public:
    virtual IKtlVirtualDirectory* getVirtualDirectory() = 0;
    virtual IKtlHttpClient* getHttpClient() = 0;
};

// The core's context of one application instance. Operations that take a result complete it
// through the result queue (a null result: nothing to complete).
class IKtlAppCtxt : public virtual ktl::script::IBase {
public:
    virtual int32_t getAppStaticProps(ktl::script::IAppStaticPropsResult* result) = 0;                // 0
    virtual int32_t getMutableProps(ktl::script::IAppMutablePropsResult* result) = 0;                 // 1
    virtual int32_t setAllowDebug(bool allow, ktl::script::IResultBase* result) = 0;                  // 2
    virtual int32_t clearSharedObjects(const char* path, ktl::script::IResultBase* result) = 0;       // 3
    virtual int32_t clearStreams(IKtlClient* client, const char* path, ktl::script::IResultBase* result) = 0;  // 4
    virtual int32_t commitSharedObject(const char* name, ktl::script::IResultBase* result) = 0;       // 5
    virtual int32_t commitAllSharedObjects(ktl::script::IResultBase* result) = 0;                     // 6
    virtual int32_t getStats(ktl::script::IAppStatsResult* result) = 0;                               // 7
    virtual int32_t acceptConnection(IKtlClient* client, ktl::script::IResultBase* result) = 0;       // 8
    virtual int32_t rejectConnection(IKtlClient* client, const ConnectionRejectInfo* info,
                                     ktl::script::IResultBase* result) = 0;                           // 9
    virtual int32_t redirectConnection(IKtlClient* client, const ConnectionRejectInfo* info,
                                       ktl::script::IResultBase* result) = 0;                         // 10
    virtual int32_t sendCallResult(IKtlClient* client, bool isResult, const char* errorText, const char* method,
                                   const AmfPayload* payload, int32_t callId,
                                   ktl::script::IResultBase* result) = 0;                             // 11
    virtual int32_t broadcastMsg(const char* handler, const AmfPayload* payload,
                                 ktl::script::IResultBase* result) = 0;                               // 12
    virtual int32_t disconnect(IKtlClient* client, ktl::script::IResultBase* result) = 0;             // 13
    virtual int32_t shutdown(ktl::script::IResultBase* result) = 0;                                   // 14
    virtual int32_t reportOutOfMemory(ktl::script::IResultBase* result) = 0;                          // 15
    virtual int32_t requestShutdown(int32_t reason) = 0;                                              // 16
    virtual int32_t requestService(const char* name, ktl::script::IResultBase* result) = 0;           // 17
    virtual int32_t getServiceDirectory(ktl::script::IAppSvcsResult* result) = 0;                     // 18
    virtual int32_t gc(ktl::script::IResultBase* result) = 0;                                         // 19
    virtual int32_t registerProxy(const ProxyRegistration* registration, ktl::script::IResultBase* result) = 0;  // 20
    virtual int32_t unregisterProxy(const char* name, ktl::script::IResultBase* result) = 0;          // 21
    virtual int32_t startTimer(uint32_t id, int32_t intervalMs, ktl::script::IResultBase* result) = 0;  // 22
    virtual int32_t stopTimer(uint32_t id, ktl::script::IResultBase* result) = 0;                     // 23
    virtual int32_t setBackupServer(const BackupServerAddress* address, const char* text,
                                    ktl::script::IResultBase* result) = 0;                            // 24
    virtual int32_t ping(int32_t interval, bool flag, ktl::script::IResultBase* result) = 0;          // 25
    virtual int32_t sendPeerRedirect(const char* addresses, const char* initiator, const uint8_t* tag,
                                     uint32_t tagLength, int32_t interfaceId) = 0;                    // 26
    virtual int32_t denyPeerLookup(const uint8_t* tag, uint32_t tagLength, ktl::script::IResultBase* result) = 0;  // 27
};

// Handed to the shutdown and garbage-collection requests; answered once from the script thread.
class IKtlShutdownCtx : public virtual ktl::script::IBase {
public:
    // status 0: may be unloaded; 1: refuses now; 2: shut down. The second argument is 0.
    virtual int32_t notifyFinalizeStatus(int32_t status, int32_t reserved) = 0;
};

// A client of the application.
class IKtlClient : public virtual ktl::script::IBase {
public:
    virtual int32_t getProperties(ktl::script::IClientPropsResult* result) = 0;                        // 0
    virtual int32_t setVirtualKey(const char* key, ktl::script::IResultBase* result) = 0;              // 1
    virtual int32_t setReadAccess(const char* access, ktl::script::IResultBase* result) = 0;           // 2
    virtual int32_t setWriteAccess(const char* access, ktl::script::IResultBase* result) = 0;          // 3
    virtual int32_t setAudioSampleAccess(const char* access, ktl::script::IResultBase* result) = 0;    // 4
    virtual int32_t setVideoSampleAccess(const char* access, ktl::script::IResultBase* result) = 0;    // 5
    virtual int32_t reportError(int32_t category, ktl::script::IResultBase* result) = 0;               // 6
    // The client's 64-bit id, the key of the library's client registry.
    virtual uint64_t getId() = 0;                                                                      // 7
    virtual int32_t call(const ClientCallRequest* request, ktl::script::IResultBase* result) = 0;            // 8
    virtual int32_t getStats(ktl::script::IClientStatsResult* result) = 0;                             // 9
    virtual int32_t ping(ktl::script::IResultBase* result) = 0;                                        // 10
    virtual int32_t getBandwidthLimit(bool direction, ktl::script::IClientBWLimitResult* result) = 0;  // 11
    virtual int32_t setBandwidthLimit(const int32_t* limits, bool flag, ktl::script::IResultBase* result) = 0;  // 12
    virtual int32_t checkBandwidth(ktl::script::IResultBase* result) = 0;                              // 13
    virtual int32_t setLosslessMaxMessageSize(uint32_t size, ktl::script::IResultBase* result) = 0;    // 14
    virtual int32_t setFastMessageDistribution(bool enable, ktl::script::IResultBase* result) = 0;     // 15
    virtual int32_t getState(ktl::script::IClientStateResult* result) = 0;                             // 16
    virtual int32_t addGroupPeer(const char* groupDigest, const char* farID, const char* peerID, int32_t kind) = 0;  // 17
    virtual int32_t introducePeer(const char* peer, const uint8_t* tag, uint32_t tagLength) = 0;       // 18
};

// A shared object of the core. Operations that take a result complete it through the result
// queue (a null result: the core answers nothing).
class IKtlSharedObject : public virtual ktl::script::IBase {
public:
    virtual int32_t getStaticMetadata(ktl::script::ISOStaticMetaResult* result) = 0;                 // 0
    virtual int32_t getMutableMetadata(ktl::script::ISOMutableMetaResult* result) = 0;               // 1
    virtual int32_t setResyncDepth(uint32_t depth, ktl::script::IResultBase* result) = 0;            // 2
    virtual int32_t setMaxProperties(uint32_t count, ktl::script::IResultBase* result) = 0;          // 3
    virtual int32_t setMaxPropertySize(uint32_t size, ktl::script::IResultBase* result) = 0;         // 4
    virtual int32_t setAutoCommit(bool autoCommit, ktl::script::IResultBase* result) = 0;            // 5
    virtual int32_t lock(ktl::script::ISOLockResult* result) = 0;                                    // 6
    virtual int32_t unlock(ktl::script::ISOLockResult* result) = 0;                                  // 7
    virtual int32_t flush(ktl::script::IResultBase* result) = 0;                                     // 8
    virtual int32_t purge(uint32_t version, ktl::script::IResultBase* result) = 0;                   // 9
    virtual int32_t send(const char* handler, const AmfPayload* payload, ktl::script::IResultBase* result) = 0;  // 10
    virtual int32_t mark(const char* handler, const AmfPayload* payload, ktl::script::IResultBase* result) = 0;  // 11
    virtual int32_t getProperty(const char* name, ktl::script::ISOPropResult* result) = 0;           // 12
    virtual int32_t setProperty(const char* name, const AmfPayload* payload, ktl::script::IResultBase* result) = 0;  // 13
    virtual int32_t deleteProperty(const char* name, ktl::script::IResultBase* result) = 0;          // 14
    virtual int32_t getPropertyNames(ktl::script::ISOPropNamesResult* result) = 0;                   // 15
    virtual int32_t size(ktl::script::ISOSizeResult* result) = 0;                                    // 16
    virtual int32_t clear(ktl::script::IResultBase* result) = 0;                                     // 17
};
// The key by which the library's registries know a core object ("IKtlIdentity" through
// getInterface); the library never interprets it.
class IKtlIdentity : public virtual ktl::script::IBase {
public:
    virtual uint64_t getIdentityKey() = 0;
};

// What IKtlStream::play is handed.
struct KtlPlayRequest {
    const char* name;  // the whole first argument, prefix and query included
    double start;
    double length;
    bool reset;
    bool ignoreTimestamp;
    bool cachedKeyframe;
    IKtlNetConnection* connection;  // null: no remote connection
    const char* sixth;              // "" when not given
};
static_assert(sizeof(KtlPlayRequest) == 48 && offsetof(KtlPlayRequest, start) == 8 &&
              offsetof(KtlPlayRequest, length) == 16 && offsetof(KtlPlayRequest, reset) == 24 &&
              offsetof(KtlPlayRequest, cachedKeyframe) == 26 && offsetof(KtlPlayRequest, connection) == 32 &&
              offsetof(KtlPlayRequest, sixth) == 40);

struct KtlRecordRequest {
    uint8_t append;
    uint8_t withGap;
    double first;
    double second;
};
static_assert(sizeof(KtlRecordRequest) == 24 && offsetof(KtlRecordRequest, first) == 8 &&
              offsetof(KtlRecordRequest, second) == 16);

// A data message the script puts into a stream.
struct KtlStreamSendMessage {
    const char* handler;
    const uint8_t* data;
    uint32_t length;
    uint32_t objectEncoding;  // 0 AMF0, 3 AMF3
};
static_assert(sizeof(KtlStreamSendMessage) == 24 && offsetof(KtlStreamSendMessage, data) == 8 &&
              offsetof(KtlStreamSendMessage, length) == 16 && offsetof(KtlStreamSendMessage, objectEncoding) == 20);

struct KtlVirtualPathRequest {
    const char* first;   // never null
    const char* second;  // may be null
    const char* third;   // "" when not given
};
static_assert(sizeof(KtlVirtualPathRequest) == 24 && offsetof(KtlVirtualPathRequest, third) == 16);

// A stream of the core. Operations with a result complete it through the result queue.
class IKtlStream : public virtual ktl::script::IBase {
public:
    virtual int32_t getProperties(ktl::script::IStreamPropsResult* result) = 0;                  // 0
    virtual int32_t setSyncWrite(bool sync, ktl::script::IResultBase* result) = 0;               // 1
    virtual int32_t setMaxQueueDelay(int64_t delay) = 0;                                         // 2
    virtual int32_t setMaxQueueSize(int64_t size) = 0;                                           // 3
    virtual int32_t setBufferTime(int32_t milliseconds, ktl::script::IResultBase* result) = 0;   // 4
    virtual int32_t setLiveEvent(const char* event) = 0;                                         // 5
    virtual const char* getLiveEvent() = 0;                                                      // 6
    virtual int32_t setReceiveAudio(bool receive) = 0;                                           // 7
    virtual bool getReceiveAudio() = 0;                                                          // 8
    virtual int32_t setReceiveVideo(bool receive) = 0;                                           // 9
    virtual bool getReceiveVideo() = 0;                                                          // 10
    virtual int32_t setGenerateCCInfo(bool generate) = 0;                                        // 11
    virtual bool getGenerateCCInfo() = 0;                                                        // 12
    virtual const char* getPublishQueryString() = 0;                                             // 13
    virtual uint32_t getMaxQueueDelay() = 0;                                                     // 14
    virtual uint32_t getMaxQueueSize() = 0;                                                      // 15
    virtual int32_t play(const KtlPlayRequest* request, IKtlClient* client, ktl::script::IResultBase* result) = 0;  // 16
    virtual int32_t stopPlay(ktl::script::IResultBase* result) = 0;                              // 17
    virtual int32_t send(const KtlStreamSendMessage* message, ktl::script::IResultBase* result) = 0;  // 18
    virtual int32_t record(const KtlRecordRequest* request, ktl::script::IResultBase* result) = 0;    // 19
    virtual int32_t stopRecord(ktl::script::IResultBase* result) = 0;                            // 20
    virtual int32_t clear(ktl::script::IResultBase* result) = 0;                                 // 21
    virtual int32_t flush(ktl::script::IResultBase* result) = 0;                                 // 22
    virtual int32_t getTime(ktl::script::IStreamTimeResult* result) = 0;                         // 23
    virtual int32_t getCurrentTime(ktl::script::IStreamTimeResult* result) = 0;                  // 24
    virtual int32_t close(ktl::script::IResultBase* result) = 0;                                 // 25
    virtual bool destroy() = 0;                                                                  // 26
};

// The core's queries on streams by name.
class IKtlStreamService : public virtual ktl::script::IBase {
public:
    virtual int32_t getSize(const char* name, const char* second, IKtlClient* client,
                            ktl::script::IStreamSizeResult* result) = 0;                         // 0
    virtual int32_t getLength(const char* name, const char* second, IKtlClient* client,
                              ktl::script::IStreamSizeResult* result) = 0;                       // 1
    virtual int32_t setVirtualPath(const KtlVirtualPathRequest* request, ktl::script::IResultBase* result) = 0;  // 2
    virtual int32_t getOnMetaData(const char* name, const char* second, IKtlClient* client,
                                  ktl::script::IStreamOnMetadataResult* result) = 0;             // 3
};
namespace ktl::script {
class IXMLSockStateResult;
class IXMLSockConnectResult;
}  // namespace ktl::script
// The core's plain TCP socket of an XMLSocket object. Every operation answers through its result
// (each completed once); what arrives comes later through the socket's event context.
class IKtlXMLSocket : public virtual ktl::script::IBase {
public:
    // 0 open, 1 closed, 2 connecting.
    virtual int32_t getState(ktl::script::IXMLSockStateResult* result) = 0;                        // 0
    // The connection value: non-zero once connecting has begun; the outcome comes as onConnect.
    virtual int32_t connect(const char* host, int32_t port, ktl::script::IXMLSockConnectResult* result) = 0;  // 1
    // result may be null: nothing is waited for.
    virtual int32_t close(ktl::script::IResultBase* result) = 0;                                    // 2
    // Queues the text's bytes (its terminating zero not included); status 0 queued.
    virtual int32_t send(const char* text, ktl::script::IResultBase* result) = 0;                   // 3
    // Queues one zero byte, the end of a message.
    virtual int32_t endMessage(ktl::script::IResultBase* result) = 0;                               // 4
};

// --- Peer groups ---

namespace ktl::script {
class INetGroupPropsResult;
class INetGroupPostResult;
}  // namespace ktl::script

// The core's membership of one connection in one peer group. Operations with a result complete
// it later; the others answer at once with a code (0 success). Send results: 0 error, 1 no
// route, 2 sent; receive modes: 0 exact, 1 nearest; replication strategies: 0 rarest first,
// 1 lowest first.
class IKtlNetGroup : public virtual ktl::script::IBase {
public:
    virtual int32_t getInfo(ktl::script::INetGroupPropsResult* result) = 0;                             // 0
    virtual int32_t close(bool notify, ktl::script::IResultBase* result) = 0;                           // 1
    // status 0 joined; 4 the groupspec cannot be joined; other failures.
    virtual int32_t join(const std::string& groupspec, ktl::script::IResultBase* result) = 0;           // 2
    virtual int32_t post(const uint8_t* message, uint32_t length, ktl::script::INetGroupPostResult* result) = 0;  // 3
    virtual int32_t getNeighborCount(ktl::script::INetGroupPropsResult* result) = 0;                    // 4
    virtual int32_t getEstimatedMemberCount(ktl::script::INetGroupPropsResult* result) = 0;             // 5
    virtual int32_t addMemberHint(const char* peerId, ktl::script::IResultBase* result) = 0;            // 6
    virtual int32_t addNeighbor(const char* peerId, ktl::script::IResultBase* result) = 0;              // 7
    // status 0 added, 1 an address is invalid.
    virtual int32_t addPermanentNeighborByName(const char* name, const char* const* addresses, uint32_t count,
                                               ktl::script::IResultBase* result) = 0;                   // 8
    virtual int32_t removePermanentNeighborByName(const char* name, ktl::script::IResultBase* result) = 0;  // 9
    // details may be null.
    virtual void raiseStatus(const char* code, const char* level, const char* details) = 0;             // 10
    virtual int64_t convertPeerIDToGroupAddress(const char* peerId, char* buffer, uint32_t size) = 0;   // 11
    // Each text may be null.
    virtual int64_t sendToNearest(const uint8_t* message, uint32_t length, const char* address, const char* second,
                                  const char* third, int32_t* sendResult) = 0;                          // 12
    virtual int64_t sendToNeighbor(const uint8_t* message, uint32_t length, const char* neighbor,
                                   int32_t* sendResult) = 0;                                            // 13
    virtual int64_t sendToAllNeighbors(const uint8_t* message, uint32_t length, int32_t* sendResult) = 0;  // 14
    virtual int64_t getReceiveMode(int32_t* mode) = 0;                                                  // 15
    virtual int64_t setReceiveMode(const char* mode) = 0;                                               // 16
    virtual int64_t getLocalCoverageFrom(char* buffer, uint32_t size) = 0;                              // 17
    virtual int64_t getLocalCoverageTo(char* buffer, uint32_t size) = 0;                                // 18
    virtual int32_t getReplicationStrategy() = 0;                                                       // 19
    virtual void setReplicationStrategy(bool lowestFirst) = 0;                                          // 20
    virtual void updateHaveObjects(int32_t add, uint64_t first, uint64_t last) = 0;                     // 21
    virtual void updateWantObjects(int32_t add, uint64_t first, uint64_t last) = 0;                     // 22
    virtual void writeRequestedObject(uint32_t requestId, const uint8_t* object, uint32_t length) = 0;  // 23
    virtual void denyRequestedObject(uint32_t requestId) = 0;                                           // 24
    virtual std::string getGroupspec() = 0;                                                             // 25

    static constexpr uint32_t kTextSize = 100;
};

// The core's builder of one groupspec: options and passwords set at once, texts written into
// buffers of getTextSize bytes.
class IKtlGroupSpecifier : public virtual ktl::script::IBase {
public:
    virtual void setRoutingEnabled(bool on) = 0;                                       // 0
    virtual bool isRoutingEnabled() = 0;                                               // 1
    virtual void setMulticastEnabled(bool on) = 0;                                     // 2
    virtual bool isMulticastEnabled() = 0;                                             // 3
    virtual void setObjectReplicationEnabled(bool on) = 0;                             // 4
    virtual bool isObjectReplicationEnabled() = 0;                                     // 5
    virtual void setPostingEnabled(bool on) = 0;                                       // 6
    virtual bool isPostingEnabled() = 0;                                               // 7
    virtual void setPeerToPeerDisabled(bool on) = 0;                                   // 8
    virtual bool isPeerToPeerDisabled() = 0;                                           // 9
    virtual void setIPMulticastMemberUpdatesEnabled(bool on) = 0;                      // 10
    virtual bool isIPMulticastMemberUpdatesEnabled() = 0;                              // 11
    virtual void setServerChannelEnabled(bool on) = 0;                                 // 12
    virtual bool isServerChannelEnabled() = 0;                                         // 13
    virtual uint32_t getMinGroupspecVersion() = 0;                                     // 14
    virtual void setMinGroupspecVersion(uint32_t version) = 0;                         // 15
    // Null password and salt clear it; the salt may be null alone.
    virtual void setPublishPassword(const char* password, const char* salt) = 0;       // 16
    virtual void setPostingPassword(const char* password, const char* salt) = 0;       // 17
    virtual void reserved18() = 0;                                                     // 18
    virtual void makeUnique() = 0;                                                     // 19
    virtual void addBootstrapPeer(const char* peerId) = 0;                             // 20
    // port: kNoPort when not given; source may be null. 0 added, otherwise invalid.
    virtual int32_t addIPMulticastAddress(const char* address, uint32_t port, const char* source) = 0;  // 21
    virtual void toString(char* buffer, uint32_t size) = 0;                            // 22
    virtual void groupspecWithoutAuthorizations(char* buffer, uint32_t size) = 0;      // 23
    virtual void groupspecWithAuthorizations(char* buffer, uint32_t size) = 0;         // 24
    virtual void authorizations(char* buffer, uint32_t size) = 0;                      // 25
    virtual uint32_t getTextSize() = 0;                                                // 26

    static constexpr uint32_t kNoPort = 0xFFFFFFFFu;
};

// The core's encoder of groupspec fragments, one per process. 0: the text was written.
class IKtlGroupspecEncoder : public virtual ktl::script::IBase {
public:
    virtual int32_t encodeBootstrapPeerIDSpec(const char* peerId, char* buffer, uint32_t size) = 0;    // 0
    virtual int32_t encodeIPMulticastAddressSpec(const char* address, uint32_t port, const char* source,
                                                 char* buffer, uint32_t size) = 0;                     // 1
    virtual int32_t encodePostingAuthorization(const char* password, char* buffer, uint32_t size) = 0;  // 2
    virtual int32_t encodePublishAuthorization(const char* password, char* buffer, uint32_t size) = 0;  // 3
    virtual int32_t canonicalGroupspec(const char* groupspec, char* buffer, uint32_t size) = 0;        // 4
    virtual int32_t encodeGroupspecDigest(const char* groupspec, char* buffer, uint32_t size) = 0;     // 5
    virtual int32_t getMaxSupportedGroupspecVersion() = 0;                                             // 6

    static constexpr uint32_t kTextSize = 1024;
    static constexpr uint32_t kDigestSize = 68;
};

namespace ktl::script {
ZEL_INTERFACE_NAME(::IKtlNetGroup, "IKtlNetGroup");
ZEL_INTERFACE_NAME(::IKtlGroupSpecifier, "IKtlGroupSpecifier");
ZEL_INTERFACE_NAME(::IKtlGroupspecEncoder, "IKtlGroupspecEncoder");
}  // namespace ktl::script

// The core's mapping of an application's virtual paths onto physical ones.
class IKtlVirtualDirectory : public virtual ktl::script::IBase {
public:
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    // Maps a virtual path (UTF-8); the result gets status 0 and {physical path, protected flag}
    // when the mapping is allowed, another status when refused.
    virtual int32_t resolve(const char* virtualPath, ktl::script::IVirtDirResult* result) = 0;
};
// The core's HTTP client. sendRequest copies what it keeps of the record and returns at once (0
// when started); later exactly one of the context's onResponse or onError follows. reserved: null.
class IKtlHttpClient : public virtual ktl::script::IBase {
public:
    virtual int32_t sendRequest(const KtlHttpRequest* request, ktl::script::IScriptHttpReqCtxt* context,
                                void* reserved) = 0;  // 0
};

// --- Server-to-server connections ---

namespace ktl::script {
class INCPropsResult;
}

// What addHeader hands over; the value is always AMF0.
struct NCHeader {
    const char* name;
    bool mustUnderstand;
    AmfPayload value;
};
static_assert(sizeof(NCHeader) == 40 && offsetof(NCHeader, mustUnderstand) == 8 && offsetof(NCHeader, value) == 16);

// The SSL settings of an rtmps connect. mask bit 0: verifyCertificate given; bit 1: verifyDepth
// given; bit 2: cipherSuite given.
struct KtlSSLClientSettings {
    int32_t mask;
    bool verifyCertificate;
    int32_t verifyDepth;
    const char* cipherSuite;
};
static_assert(sizeof(KtlSSLClientSettings) == 24 && offsetof(KtlSSLClientSettings, verifyCertificate) == 4 &&
              offsetof(KtlSSLClientSettings, verifyDepth) == 8 && offsetof(KtlSSLClientSettings, cipherSuite) == 16);

// The core's outgoing connection to another server. Protocols: 0 none, 1 the rtmp family,
// 2 http, 3 rtmfp.
class IKtlNetConnection : public virtual ktl::script::IBase {
public:
    virtual int32_t getProperties(ktl::script::INCPropsResult* result) = 0;                              // 0
    virtual int32_t setObjectEncoding(int32_t encoding, ktl::script::IResultBase* result) = 0;            // 1
    virtual int32_t setEndpointName(const char* name, ktl::script::IResultBase* result) = 0;              // 2
    // buffers: count writable texts of kBindAddressSize bytes each.
    virtual int32_t getBindAddresses(char** buffers, uint32_t count, ktl::script::IResultBase* result) = 0;  // 3
    // status 1: an invalid address[:port]; other non-zero: connecting or connected.
    virtual int32_t setBindAddresses(const char* const* addresses, uint32_t count,
                                     ktl::script::IResultBase* result) = 0;                                 // 4
    virtual int32_t close(ktl::script::IResultBase* result) = 0;                                          // 5
    virtual int32_t reportError(int32_t category, int32_t reserved) = 0;                                  // 6
    virtual int32_t addHeader(const NCHeader* header, ktl::script::IResultBase* result) = 0;              // 7
    virtual int32_t removeHeader(const char* name, ktl::script::IResultBase* result) = 0;                 // 8
    // status 0 accepted, 1 rejected, other failed; the outcome comes later as an event.
    virtual int32_t connect(const char* url, const AmfPayload* args, const KtlSSLClientSettings* ssl,
                            ktl::script::IResultBase* result) = 0;                                          // 9
    virtual int32_t call(const char* method, ktl::script::IScriptROCtxt* responder, const AmfPayload* args,
                         ktl::script::IResultBase* result) = 0;                                             // 10
    virtual int32_t sendCallResult(bool success, int32_t callId, const AmfPayload* value) = 0;            // 11

    static constexpr uint32_t kBindAddressSize = 65;
};

// The core's relay of a stream over a connection.
class IKtlProxyStream : public virtual ktl::script::IBase {
public:
    virtual int32_t start(ktl::script::IResultBase* result) = 0;                       // 0
    // result may be null: nothing is waited for.
    virtual int32_t stop(const char* reason, ktl::script::IResultBase* result) = 0;    // 1
};

namespace ktl::script {
ZEL_INTERFACE_NAME(::IKtlNetConnection, "IKtlNetConnection");
ZEL_INTERFACE_NAME(::IKtlProxyStream, "IKtlProxyStream");
}  // namespace ktl::script

// --- Net streams and multicast ingests ---

namespace ktl::script {
class INetStreamPropsResult;
class IMulticastStreamIngestPropsResult;
}  // namespace ktl::script

// The core's stream published over an outgoing connection, optionally into a peer group. Its
// identity key ("IKtlIdentity") is the key of the library's NetStream registry. Operations with a
// result complete it through the result queue; the tuning getters fill the props record.
class IKtlNetStream : public virtual ktl::script::IBase {
public:
    static constexpr int64_t kAddressWarning = 0x030000C900000005LL;

    virtual int32_t getTime(ktl::script::INetStreamPropsResult* result) = 0;                             // 0
    virtual int32_t setBufferTime(uint32_t milliseconds, ktl::script::IResultBase* result) = 0;          // 1
    // attach 1 with the source's core stream, 0 to detach (stream may be null then).
    virtual int32_t attachStream(int32_t attach, IKtlStream* stream, ktl::script::IResultBase* result) = 0;  // 2
    // publish 0: unpublish, name and type null. The outcome comes later as statuses.
    virtual int32_t publish(int32_t publish, const char* name, const char* type,
                            ktl::script::IResultBase* result) = 0;                                       // 3
    virtual int32_t send(const KtlStreamSendMessage* message, ktl::script::IResultBase* result) = 0;     // 4
    virtual int32_t close(ktl::script::IResultBase* result) = 0;                                         // 5
    virtual int32_t joinGroup(const char* groupspec, ktl::script::IResultBase* result) = 0;              // 6
    // 0 success, kAddressWarning, anything else an invalid address. address null: removed.
    virtual int64_t setIPMulticastPublishAddress(const char* address, int32_t port, const char* source) = 0;  // 7
    virtual int32_t setMulticastPushNeighborLimit(double value, ktl::script::IResultBase* result) = 0;        // 8
    virtual int32_t getMulticastPushNeighborLimit(ktl::script::INetStreamPropsResult* result) = 0;           // 9
    virtual int32_t setMulticastWindowDuration(double value, ktl::script::IResultBase* result) = 0;           // 10
    virtual int32_t getMulticastWindowDuration(ktl::script::INetStreamPropsResult* result) = 0;              // 11
    virtual int32_t setMulticastRelayMarginDuration(double value, ktl::script::IResultBase* result) = 0;      // 12
    virtual int32_t getMulticastRelayMarginDuration(ktl::script::INetStreamPropsResult* result) = 0;         // 13
    virtual int32_t setMulticastAvailabilityUpdatePeriod(double value, ktl::script::IResultBase* result) = 0;  // 14
    virtual int32_t getMulticastAvailabilityUpdatePeriod(ktl::script::INetStreamPropsResult* result) = 0;    // 15
    virtual int32_t setMulticastFetchPeriod(double value, ktl::script::IResultBase* result) = 0;             // 16
    virtual int32_t getMulticastFetchPeriod(ktl::script::INetStreamPropsResult* result) = 0;                 // 17
    virtual int32_t setMulticastAvailabilitySendToAll(bool value, ktl::script::IResultBase* result) = 0;     // 18
    virtual int32_t getMulticastAvailabilitySendToAll(ktl::script::INetStreamPropsResult* result) = 0;       // 19
    virtual int32_t getMulticastInfo(ktl::script::INetStreamPropsResult* result) = 0;                        // 20
    // The status comes back through the application context; details is null.
    virtual int32_t raiseStatus(const char* code, const char* details) = 0;                                  // 21
};

// The core's intake of a stream multicast in a peer group. The waited operations complete
// their result through the result queue; the immediate ones (5 to 9) fill and set its status
// before they return, and complete nothing.
class IKtlMulticastStreamIngest : public virtual ktl::script::IBase {
public:
    virtual int32_t getMulticastInfo(ktl::script::IMulticastStreamIngestPropsResult* result) = 0;             // 0
    virtual int32_t close(ktl::script::IResultBase* result) = 0;                                             // 1
    virtual int32_t start(const char* groupspec, const char* stream, ktl::script::IResultBase* result) = 0;   // 2
    virtual int32_t attachStream(IKtlStream* stream, double startTime) = 0;                                  // 3
    virtual int32_t detachStream(IKtlStream* stream) = 0;                                                    // 4
    virtual int32_t setMulticastPushNeighborLimit(double value, ktl::script::IResultBase* result) = 0;        // 5
    virtual int32_t getMulticastPushNeighborLimit(ktl::script::IMulticastStreamIngestPropsResult* result) = 0;  // 6
    virtual int32_t setMulticastWindowDuration(double value, ktl::script::IResultBase* result) = 0;           // 7
    virtual int32_t getMulticastWindowDuration(ktl::script::IMulticastStreamIngestPropsResult* result) = 0;  // 8
    virtual int32_t isConnected(ktl::script::IResultBase* result) = 0;                                       // 9
};
