// The stand-in core's outgoing connections and proxy relays. A connection takes the five schemes
// (protocol 1 for the rtmp family, 2 for http, 3 for rtmfp) and completes its connect at once;
// for rtmp and rtmfp to "localhost" the far side is a core client the connection makes (its
// calls are recorded and answered like any client's), for any other host the connect outcome is
// a null client. http is an echo gateway: a call with a responder is answered by onResult with
// the call's argument array. What the far side does (calls, headers, statuses, the close) the
// test or scenario drives through the far* operations, on the caller's thread as from a core
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreClient.h"
#include "CoreCompleter.h"
#include "CoreLog.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreAppLink;
class CoreNetConnection;
class CoreProxyStream;
class CoreServer;
class CoreWorker;

// The AMF0 bytes of a status information object {level, code}.
std::vector<uint8_t> statusInfoBytes(const char* level, const char* code, const char* description = nullptr);

// The connections and relays of one object model that are alive, for tests and scenarios to
// drive; each removes itself when the library lets go of it. Read them only while the library
// still holds them (on the script thread, or between its jobs).
class CoreLiveSet {
public:
    void add(CoreNetConnection* c);
    void remove(CoreNetConnection* c);
    void add(CoreProxyStream* p);
    void remove(CoreProxyStream* p);
    std::vector<ktl::script::IntrusivePtr<CoreNetConnection>> connections();
    std::vector<ktl::script::IntrusivePtr<CoreProxyStream>> proxies();

private:
    std::mutex m_mutex;
    std::vector<CoreNetConnection*> m_connections;
    std::vector<CoreProxyStream*> m_proxies;
};

class CoreNetConnection : public ktl::script::ImplBase<IKtlNetConnection, IKtlIdentity> {
public:
    CoreNetConnection(ktl::script::IScriptNCCtxt* context, CoreLog& log, CoreCompleter& completer,
                      std::shared_ptr<CoreLiveSet> live = nullptr);
    ~CoreNetConnection() override;

    // The far side: its client (null before an rtmp/rtmfp connect succeeded).
    CoreClient* peer() const;
    bool connected() const;
    int32_t protocol() const;
    // Far-side events, handed to the connection's event context.
    void farCall(const std::string& method, int32_t callId, const std::vector<uint8_t>& args);
    void farRequest(const std::string& method, const std::string& responseUri, const std::vector<uint8_t>& body);
    void farHeader(const std::string& name, bool mustUnderstand, const std::vector<uint8_t>& value);
    void farStatus(const std::vector<uint8_t>& info);
    void farStatusInfo(const std::string& level, const std::string& code, const std::string& description,
                       const std::string& details);
    // The far side closes the connection.
    void farClose();
    // The connect's outcome as the far side sends it: a far client with the information object
    // (ok), or no client.
    void farConnectResult(bool ok, const std::vector<uint8_t>& info);
    // The addresses getBindAddresses writes (set by setBindAddresses).
    std::vector<std::string> bindAddresses() const;
    // Told on the closing thread whenever the connection closes (either side).
    void addCloseListener(std::function<void()> listener);

    // With a server, rtmp and rtmfp connects to localhost lead to the application named by the
    // URL's first path part (events reach the script from the worker, the application's core
    // thread); without one the far side is a core client the test drives.
    void attachServer(std::shared_ptr<CoreServer> server, CoreWorker* worker, const std::string& appName);
    // The connection to the other application opened (accepted there) or closed.
    void linkOpened(CoreClient* peer);
    void linkClosed();

    uint64_t getIdentityKey() override { return m_key; }
    int32_t getProperties(ktl::script::INCPropsResult* result) override;
    int32_t setObjectEncoding(int32_t encoding, ktl::script::IResultBase* result) override;
    int32_t setEndpointName(const char* name, ktl::script::IResultBase* result) override;
    int32_t getBindAddresses(char** buffers, uint32_t count, ktl::script::IResultBase* result) override;
    int32_t setBindAddresses(const char* const* addresses, uint32_t count, ktl::script::IResultBase* result) override;
    int32_t close(ktl::script::IResultBase* result) override;
    int32_t reportError(int32_t category, int32_t reserved) override;
    int32_t addHeader(const NCHeader* header, ktl::script::IResultBase* result) override;
    int32_t removeHeader(const char* name, ktl::script::IResultBase* result) override;
    int32_t connect(const char* url, const AmfPayload* args, const KtlSSLClientSettings* ssl,
                    ktl::script::IResultBase* result) override;
    int32_t call(const char* method, ktl::script::IScriptROCtxt* responder, const AmfPayload* args,
                 ktl::script::IResultBase* result) override;
    int32_t sendCallResult(bool success, int32_t callId, const AmfPayload* value) override;

private:
    // Logs the line and completes the result with 0 or the status a refusal of the call gives.
    int32_t acknowledge(const std::string& line, ktl::script::IResultBase* result, int32_t* status = nullptr);
    ktl::script::IntrusivePtr<ktl::script::IScriptNCCtxt> context() const;
    std::vector<std::function<void()>> closeListeners() const;

    const uint64_t m_key;
    ktl::script::IntrusivePtr<ktl::script::IScriptNCCtxt> m_context;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    mutable std::mutex m_mutex;
    bool m_connected = false;
    int32_t m_protocol = 0;
    int32_t m_objectEncoding = 3;
    std::vector<std::string> m_bindAddresses;
    std::string m_url;  // of the last connect
    ktl::script::IntrusivePtr<CoreClient> m_peer;
    std::shared_ptr<CoreLiveSet> m_live;
    // The server's connection to another application (attachServer).
    std::shared_ptr<CoreServer> m_server;
    CoreWorker* m_worker = nullptr;
    std::string m_appName;
    std::shared_ptr<CoreAppLink> m_link;
    // Takes the link out, under the lock (its calls back take the lock too).
    std::shared_ptr<CoreAppLink> takeLink();
    std::vector<std::function<void()>> m_closeListeners;
};

class CoreProxyStream : public ktl::script::ImplBase<IKtlProxyStream> {
public:
    CoreProxyStream(const std::string& first, const std::string& second, IKtlNetConnection* connection,
                    ktl::script::IScriptPSCtxt* context, CoreLog& log, CoreCompleter& completer,
                    std::shared_ptr<CoreLiveSet> live = nullptr);
    ~CoreProxyStream() override;
    bool running() const { return m_running; }
    // A status report of the relay, handed to its event context.
    void report(const std::string& level, const std::string& code, const std::string& description,
                const std::string& details);

    int32_t start(ktl::script::IResultBase* result) override;
    int32_t stop(const char* reason, ktl::script::IResultBase* result) override;

private:
    const std::string m_names;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::script::IntrusivePtr<ktl::script::IScriptPSCtxt> m_context;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    std::shared_ptr<CoreLiveSet> m_live;
    std::atomic<bool> m_running{false};
};

}  // namespace zelcore
