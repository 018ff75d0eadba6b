// The stand-in core's objects of one application instance: the application object handed to
// createRuntime, its object model, admin and utility services, and the application context.
// Every call the library makes is recorded in the core log; every result given is completed
// once, through the completer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreClient.h"
#include "CoreCompleter.h"
#include "CoreHttpClient.h"
#include "CoreLog.h"
#include "CoreSharedObject.h"
#include "CoreStream.h"
#include "CoreNetConnection.h"
#include "CoreNetStream.h"
#include "CoreTimers.h"
#include "CoreWorker.h"
#include "CoreXMLSocket.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreGroupNetwork;

// What the core knows of the application.
struct AppConfig {
    std::string name = "app";             // application.name, the "App" insert
    std::string appName = "app";          // forms the script prefix "app."
    std::string secondName = "_definst_";
    std::string appFolder;
    bool isSigned = false;
    std::string server = "zelhost";
    std::string hostname = "localhost";   // the virtual host
    std::string adaptor = "_defaultRoot_";
    std::string scriptConfig;             // script-engine configuration (XML)
    std::string filesRoot;                // what the virtual path "/" maps onto (appFolder when empty)
    std::set<std::string> protectedFiles; // virtual paths mapped with the protected flag
};

// The width in bits of a field of the application statistics (32 or 64), 0 for no such field.
int statsFieldWidth(const std::string& name);

class CoreAdmin : public ktl::script::ImplBase<IKtlAdmin> {
public:
    CoreAdmin(CoreLog& log, CoreCompleter& completer) : m_log(log), m_completer(completer) {}
    int32_t reportCallStats(const KtlCallStats* stats) override;
    int32_t reportGCStats(const KtlGCStats* stats) override;
    int32_t log(const char* text, int32_t severity) override;
    int32_t logFormatted(const char* text, int32_t level) override;
    int32_t reportEvent(const char* text, int32_t code) override;

private:
    CoreLog& m_log;
    CoreCompleter& m_completer;
};

class CoreAdminProvider : public ktl::script::ImplBase<IKtlAdminProvider> {
public:
    explicit CoreAdminProvider(IKtlAdmin* admin) : m_pAdmin(admin) {}
    IKtlAdmin* getAdmin() override { return m_pAdmin.get(); }

private:
    ktl::script::IntrusivePtr<IKtlAdmin> m_pAdmin;
};

class CoreUtility : public ktl::script::ImplBase<IKtlUtility> {
public:
    CoreUtility(const AppConfig& config, CoreLog& log, CoreCompleter& completer);
    IKtlVirtualDirectory* getVirtualDirectory() override;
    IKtlHttpClient* getHttpClient() override;
    CoreHttpClient* httpClient() const { return m_pHttpClient.get(); }

private:
    CoreLog& m_log;
    CoreCompleter& m_completer;
    ktl::script::IntrusivePtr<IKtlVirtualDirectory> m_pVirtualDirectory;
    ktl::script::IntrusivePtr<CoreHttpClient> m_pHttpClient;
};

class CoreAppCtxt : public ktl::script::ImplBase<IKtlAppCtxt> {
public:
    CoreAppCtxt(const AppConfig& config, CoreLog& log, CoreCompleter& completer);
    ~CoreAppCtxt() override;

    CoreTimers& timers() { return m_timers; }
    // Called on the core's worker thread after the library asked the core to drop a client
    // (the notice a real core sends back); null stops the notices.
    using ClientListener = std::function<void(IKtlClient* client)>;
    void setDisconnectListener(ClientListener listener);
    // Called with each call result the library sends back, after it is logged (benchmarks count
    // answers with it); null stops the calls.
    using CallResultListener = std::function<void(IKtlClient* client, int32_t callId)>;
    void setCallResultListener(CallResultListener listener);
    // Runs the core's follow-ups in order on one core thread.
    CoreWorker& worker() { return m_worker; }
    // The application's shared objects.
    const std::shared_ptr<CoreSOStore>& soStore() const { return m_soStore; }
    // The names getServiceDirectory answers from now on, in order.
    void setServiceDirectory(const std::vector<std::string>& names);
    // The reasons of the shutdown requests received (slot 16).
    std::vector<int32_t> shutdownRequests() const;

    // The clients the core admitted to the application (broadcasts reach the accepted ones); a
    // client is counted as a connect.
    void addClient(CoreClient* client);
    // Statistics the core keeps for getStats: a client's call in with its payload, a client gone.
    void countCallIn(size_t bytes);
    void countDisconnect();
    // Sets one statistics field (statsFieldWidth names them) for later answers.
    void setStatsField(const std::string& name, uint64_t value);
    // The collection and shutdown the application asked for since the last call.
    struct Requests {
        bool gc = false;
        bool shutdown = false;
    };
    Requests takeRequests();

    int32_t getAppStaticProps(ktl::script::IAppStaticPropsResult* result) override;
    int32_t getMutableProps(ktl::script::IAppMutablePropsResult* result) override;
    int32_t setAllowDebug(bool allow, ktl::script::IResultBase* result) override;
    int32_t clearSharedObjects(const char* path, ktl::script::IResultBase* result) override;
    int32_t clearStreams(IKtlClient* client, const char* path, ktl::script::IResultBase* result) override;
    int32_t commitSharedObject(const char* name, ktl::script::IResultBase* result) override;
    int32_t commitAllSharedObjects(ktl::script::IResultBase* result) override;
    int32_t getStats(ktl::script::IAppStatsResult* result) override;
    int32_t acceptConnection(IKtlClient* client, ktl::script::IResultBase* result) override;
    int32_t rejectConnection(IKtlClient* client, const ConnectionRejectInfo* info,
                             ktl::script::IResultBase* result) override;
    int32_t redirectConnection(IKtlClient* client, const ConnectionRejectInfo* info,
                               ktl::script::IResultBase* result) override;
    int32_t sendCallResult(IKtlClient* client, bool isResult, const char* errorText, const char* method,
                           const AmfPayload* payload, int32_t callId, ktl::script::IResultBase* result) override;
    int32_t broadcastMsg(const char* handler, const AmfPayload* payload, ktl::script::IResultBase* result) override;
    int32_t disconnect(IKtlClient* client, ktl::script::IResultBase* result) override;
    int32_t shutdown(ktl::script::IResultBase* result) override;
    int32_t reportOutOfMemory(ktl::script::IResultBase* result) override;
    int32_t requestShutdown(int32_t reason) override;
    int32_t requestService(const char* name, ktl::script::IResultBase* result) override;
    int32_t getServiceDirectory(ktl::script::IAppSvcsResult* result) override;
    int32_t gc(ktl::script::IResultBase* result) override;
    int32_t registerProxy(const ProxyRegistration* registration, ktl::script::IResultBase* result) override;
    int32_t unregisterProxy(const char* name, ktl::script::IResultBase* result) override;
    int32_t startTimer(uint32_t id, int32_t intervalMs, ktl::script::IResultBase* result) override;
    int32_t stopTimer(uint32_t id, ktl::script::IResultBase* result) override;
    int32_t setBackupServer(const BackupServerAddress* address, const char* text,
                            ktl::script::IResultBase* result) override;
    int32_t ping(int32_t interval, bool flag, ktl::script::IResultBase* result) override;
    int32_t sendPeerRedirect(const char* addresses, const char* initiator, const uint8_t* tag, uint32_t tagLength,
                             int32_t interfaceId) override;
    int32_t denyPeerLookup(const uint8_t* tag, uint32_t tagLength, ktl::script::IResultBase* result) override;

private:
    // Records the call and completes the status result (when one is given) with status 0, or
    // with the status a scenario's refusal of the call (the line's first word) gives.
    int32_t acknowledge(const std::string& line, ktl::script::IResultBase* result);
    // Records the call; a call that gives a result takes a waiting refusal's status (else 0).
    int32_t record(const std::string& line, bool answered);

    AppConfig m_config;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    CoreTimers m_timers;
    mutable std::mutex m_mutex;
    std::vector<int32_t> m_shutdownRequests;
    std::vector<std::string> m_serviceDirectory;
    bool m_allowDebug = false;
    ClientListener m_onDisconnect;
    std::vector<ktl::script::IntrusivePtr<CoreClient>> m_clients;
    KtlAppStats m_stats{};
    Requests m_requests;
    CallResultListener m_onCallResult;
    CoreWorker m_worker;
    std::shared_ptr<CoreSOStore> m_soStore;
};

class CoreObjModel : public ktl::script::ImplBase<IKtlObjModel> {
public:
    // Without a completer the streams log and answer nothing, and connections complete nothing
    // (tests of the events alone).
    CoreObjModel(IKtlAppCtxt* appCtxt, CoreLog& log, std::shared_ptr<CoreSOStore> soStore = nullptr,
                 CoreCompleter* completer = nullptr, CoreWorker* worker = nullptr);
    ~CoreObjModel() override;

    // The outgoing connections and proxy relays made and still alive, oldest first (counted).
    std::vector<ktl::script::IntrusivePtr<CoreNetConnection>> netConnections();
    std::vector<ktl::script::IntrusivePtr<CoreProxyStream>> proxyStreams();
    // The XML sockets made so far, by number from 1 (null once gone).
    CoreXMLSocketSet& xmlSockets() { return *m_xmlSockets; }

    // The peer-group network of the application's groups, made at the first use (null without a
    // completer).
    std::shared_ptr<CoreGroupNetwork> groupNetwork();

    // The application's stream of the name, made at the first lookup; the object model keeps it.
    CoreStream* stream(const std::string& name);
    // Where the streams' statuses go (the scenario's link to the application context).
    CoreStreamSide& streamSide() { return *m_streamSide; }
    // Where the net streams' statuses go.
    CoreNetStreamSide& netStreamSide() { return *m_netStreamSide; }

    IKtlAppCtxt* getAppCtxt() override { return m_pAppCtxt.get(); }
    IKtlSharedObject* createSharedObject(const char* name, bool persistent, IKtlNetConnection* connection,
                                         ktl::script::IScriptSOCtxt* context) override;
    IKtlNetConnection* createNetConnection(ktl::script::IScriptNCCtxt* context) override;
    IKtlStream* getStream(const char* name) override;
    IKtlStreamService* getStreamService() override;
    IKtlNetStream* createNetStream(IKtlNetConnection* connection) override;
    IKtlNetGroup* createNetGroup(IKtlNetConnection* connection, ktl::script::IScriptNGCtxt* context) override;
    IKtlGroupSpecifier* createGroupSpecifier(const char* groupName) override;
    IKtlGroupspecEncoder* getGroupspecEncoder() override;
    IKtlMulticastStreamIngest* createMulticastStreamIngest(IKtlNetConnection* connection,
                                                           ktl::script::IScriptMulticastStreamIngestCtxt* context) override;
    IKtlProxyStream* createProxyStream(const char* name1, const char* name2, IKtlNetConnection* connection,
                                       ktl::script::IScriptPSCtxt* context) override;
    IKtlXMLSocket* createXMLSocket(ktl::script::IScriptXMLSockCtxt* context) override;

    // The process's server: NetConnections made from now on can reach its applications, this
    // one known there as appName.
    void setServer(std::shared_ptr<CoreServer> server, const std::string& appName);

private:
    // Logs the call; false when a scenario refused it (the object it makes is then null).
    bool refusable(const std::string& line);

    ktl::script::IntrusivePtr<IKtlAppCtxt> m_pAppCtxt;
    CoreLog& m_log;
    std::mutex m_mutex;
    std::map<std::string, ktl::script::IntrusivePtr<CoreStream>> m_streams;
    std::shared_ptr<CoreSOStore> m_soStore;
    std::shared_ptr<CoreStreamSide> m_streamSide;
    ktl::script::IntrusivePtr<CoreStreamService> m_streamService;
    CoreCompleter* m_completer;
    // Not counted (the library owns them); each leaves the list as it goes.
    std::shared_ptr<CoreLiveSet> m_live = std::make_shared<CoreLiveSet>();
    std::shared_ptr<CoreXMLSocketSet> m_xmlSockets = std::make_shared<CoreXMLSocketSet>();
    CoreWorker* m_worker = nullptr;
    std::shared_ptr<CoreServer> m_server;
    std::string m_serverName;
    std::shared_ptr<CoreNetStreamSide> m_netStreamSide;
    std::shared_ptr<CoreGroupNetwork> m_groupNetwork;
};

class CoreApplication : public ktl::script::ImplBase<IKtlApplication> {
public:
    CoreApplication(const AppConfig& config, CoreLog& log, CoreCompleter& completer);

    const AppConfig& config() const { return m_config; }
    CoreAppCtxt* appCtxt() { return m_pAppCtxt.get(); }
    CoreAdmin* admin() { return m_pAdmin.get(); }
    CoreObjModel* objModel() { return m_pObjModel.get(); }
    CoreCompleter& completer() { return m_completer; }
    CoreHttpClient* httpClient() { return m_pUtility ? m_pUtility->httpClient() : nullptr; }
    int loadFailures() const;

    int32_t getNames(KtlAppNames* names) override;
    int32_t getScriptConfig(const char** text) override;
    bool queryInterface(const char* name, void** out) override;
    void onScriptLoadFailed() override;

private:
    AppConfig m_config;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    ktl::script::IntrusivePtr<CoreAppCtxt> m_pAppCtxt;
    ktl::script::IntrusivePtr<CoreObjModel> m_pObjModel;
    ktl::script::IntrusivePtr<CoreAdmin> m_pAdmin;
    ktl::script::IntrusivePtr<CoreAdminProvider> m_pAdminProvider;
    ktl::script::IntrusivePtr<CoreUtility> m_pUtility;
    mutable std::mutex m_mutex;
    int m_nLoadFailures = 0;
};

// The shutdown context handed with a shutdown or garbage-collection request.
class CoreShutdownCtx : public ktl::script::ImplBase<IKtlShutdownCtx> {
public:
    explicit CoreShutdownCtx(CoreLog& log) : m_log(log) {}
    int32_t notifyFinalizeStatus(int32_t status, int32_t reserved) override;
    std::vector<int32_t> statuses() const;
    // Waits (bounded) for the first status; -1 when none came.
    int32_t waitStatus(int timeoutMs);

private:
    CoreLog& m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int32_t> m_statuses;
};

}  // namespace zelcore
