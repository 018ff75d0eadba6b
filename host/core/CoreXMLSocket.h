// The stand-in core's XML sockets: real TCP over POSIX sockets. A connect resolves and connects
// on a thread of the socket's own, which then reads (one onData per recv) and writes what send
// queued; the peer's end of stream or an error posts onClose. Every begun connect ends in exactly
// one of onConnect(false) or onClose, and nothing of a connection is posted after its close.
//
// CoreTcpServer is the far side for tests and scenarios: a loopback listener that records what
// it receives and sends or closes on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "ktlcore.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreXMLSocket;

// The sockets of one object model that are alive, oldest first.
class CoreXMLSocketSet {
public:
    void add(CoreXMLSocket* s);
    void remove(CoreXMLSocket* s);
    // Every socket made so far, by number from 1; null once gone.
    ktl::script::IntrusivePtr<CoreXMLSocket> byNumber(int number);
    std::vector<ktl::script::IntrusivePtr<CoreXMLSocket>> all();

private:
    std::mutex m_mutex;
    std::vector<CoreXMLSocket*> m_made;
};

class CoreXMLSocket : public ktl::script::ImplBase<IKtlXMLSocket> {
public:
    enum State : int16_t { kOpen = 0, kClosed = 1, kConnecting = 2 };

    CoreXMLSocket(ktl::script::IScriptXMLSockCtxt* context, CoreLog& log, CoreCompleter& completer,
                  std::shared_ptr<CoreXMLSocketSet> live = nullptr);
    ~CoreXMLSocket() override;

    State state() const;
    // Exact events, as a core thread would post them (TCP promises no chunk boundaries): a data
    // block, and the close with its value (the connection ends here first).
    void injectData(const std::vector<uint8_t>& bytes);
    void injectClose(int32_t value);

    int32_t getState(ktl::script::IXMLSockStateResult* result) override;
    int32_t connect(const char* host, int32_t port, ktl::script::IXMLSockConnectResult* result) override;
    int32_t close(ktl::script::IResultBase* result) override;
    int32_t send(const char* text, ktl::script::IResultBase* result) override;
    int32_t endMessage(ktl::script::IResultBase* result) override;

    // The bytes one socket may hold queued for its peer (the server's XMLSocketMaxSendQueue
    // setting; 4 MB by default): past it send and endMessage complete with status 2.
    static constexpr size_t kDefaultMaxQueued = size_t(4) << 20;
    static void setMaxQueued(size_t bytes) { s_maxQueued.store(bytes, std::memory_order_relaxed); }

private:
    static inline std::atomic<size_t> s_maxQueued{kDefaultMaxQueued};
    void run(std::string host, int32_t port, int32_t value);
    // 0 when queued, 1 when the socket is not open, 2 when the queue has no room.
    int32_t queueBytes(const char* data, size_t length);
    // Ends the connection's thread (the caller holds m_control); the terminal event still owed,
    // if any: 0 none, 1 the failed connect, 2 the close.
    int stopConnection();
    // Posts the owed event of a stopped connection.
    void postOwed(int owed, int32_t value);
    void wake();
    ktl::script::IntrusivePtr<ktl::script::IScriptXMLSockCtxt> context() const;

    ktl::script::IntrusivePtr<ktl::script::IScriptXMLSockCtxt> m_context;
    CoreLog& m_log;
    CoreCompleter& m_completer;
    std::shared_ptr<CoreXMLSocketSet> m_live;
    // Serialises what starts and ends connections (the library's calls, the injected close):
    // held while a connection's thread is joined, which never takes it.
    std::mutex m_control;
    mutable std::mutex m_mutex;
    State m_state = kClosed;
    bool m_closing = false;
    bool m_terminalPosted = true;
    int32_t m_value = 0;
    std::vector<uint8_t> m_outgoing;
    int m_wakeFd = -1;
    std::thread m_thread;
};

// A loopback TCP listener on a free port. What arrives is handed to the listener (on the
// server's thread) and kept; send goes to every accepted connection.
class CoreTcpServer {
public:
    using Listener = std::function<void(const std::vector<uint8_t>& bytes)>;

    explicit CoreTcpServer(Listener listener = nullptr);
    ~CoreTcpServer();
    CoreTcpServer(const CoreTcpServer&) = delete;
    CoreTcpServer& operator=(const CoreTcpServer&) = delete;

    // 0 when the listener could not be made.
    int port() const { return m_port; }
    void send(const std::vector<uint8_t>& bytes);
    // Closes every accepted connection (the listener stays).
    void closeConnections();
    // Everything received so far, over all connections.
    std::vector<uint8_t> received() const;
    int acceptedCount() const;
    // Waits (bounded) until at least count bytes arrived / count connections were accepted.
    bool waitReceived(size_t count, int timeoutMs) const;
    bool waitAccepted(int count, int timeoutMs) const;

private:
    void run();

    Listener m_listener;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<uint8_t> m_received;
    int m_accepted = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace zelcore
