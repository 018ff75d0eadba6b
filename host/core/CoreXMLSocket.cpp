/*
 * Carries a script's socket over TCP with a thread for each connection, woken through an eventfd.
 * connect and close take m_control, end the old thread through stopConnection and post the event
 * it left owing. The thread connects, then polls, handing received bytes to the context and
 * sending what queueBytes stored. m_mutex guards the state, flags and queue that both sides share,
 * and is released before a join or an event. The loopback server at the end likewise uses one
 * woken thread, for its listener and clients together.
 */
#include "CoreXMLSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "CoreRefusal.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::IResultBase;

namespace zelcore {

namespace {

// Shared by the sockets of the process. Starting at 1 leaves 0 for the answer to a refused
// connect.
std::atomic<int32_t> g_nextValue{1};

void drainWake(int fd) {
    uint64_t n = 0;
    // One read takes the eventfd's whole count and the next fails, which ends the loop. That needs
    // EFD_NONBLOCK; a blocking descriptor would hang here.
    while (::read(fd, &n, sizeof n) > 0) {
    }
}

void signalWake(int fd) {
    const uint64_t one = 1;
    // Signals add up in the counter, so several before a read wake the poller once. A write that
    // fails because the counter is full loses nothing: the descriptor is readable already.
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// A connected non-blocking socket to the host's first address that answers; -1 when none does
// or the wake descriptor was signalled (stop says which).
int connectTo(const std::string& host, int32_t port, int wakeFd, const std::atomic<bool>& stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup blocks without watching wakeFd, so a stop during it is noticed only at the poll
    // below.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a && result < 0 && !stop; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            continue;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int error = 0;
        while (true) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN)) {
                error = -1;
                break;
            }
            socklen_t len = sizeof error;
            // A non-blocking connect turns writable on failure as well as on success; SO_ERROR
            // tells which, with 0 for connected.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            break;
        }
        if (error == 0) {
            result = fd;
        } else {
            ::close(fd);
            // A negative error means the wait itself ended, by a wake or a failed poll, so no
            // further address is tried. A positive one is this address's errno, and the loop goes
            // on to the next.
            if (error < 0) break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

// The text of a log line: quoted when printable, else its bytes in hex.
std::string describeText(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) return "hex=" + toHex(reinterpret_cast<const uint8_t*>(text), length);
    }
    return quoted(text);
}

}  // namespace

// --- The live set ---

void CoreXMLSocketSet::add(CoreXMLSocket* s) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_made.push_back(s);
}

void CoreXMLSocketSet::remove(CoreXMLSocket* s) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The slot is blanked, not erased, so later sockets keep their numbers: with the second of
    // three gone, number 2 gives null and number 3 still finds the third.
    std::replace(m_made.begin(), m_made.end(), s, static_cast<CoreXMLSocket*>(nullptr));
}

IntrusivePtr<CoreXMLSocket> CoreXMLSocketSet::byNumber(int number) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (number < 1 || size_t(number) > m_made.size()) return nullptr;
    return IntrusivePtr<CoreXMLSocket>(m_made[size_t(number) - 1]);
}

// The references are taken under the lock, then returned, so the caller can use the sockets
// without holding it.
std::vector<IntrusivePtr<CoreXMLSocket>> CoreXMLSocketSet::all() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<IntrusivePtr<CoreXMLSocket>> out;
    for (CoreXMLSocket* s : m_made)
        if (s) out.emplace_back(s);
    return out;
}

// --- The socket ---

CoreXMLSocket::CoreXMLSocket(ktl::script::IScriptXMLSockCtxt* context, CoreLog& log, CoreCompleter& completer,
                             std::shared_ptr<CoreXMLSocketSet> live)
    : m_context(context), m_log(log), m_completer(completer), m_live(std::move(live)) {
    // The descriptor is made before the socket joins the live set, where other threads can find
    // and use it.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_live) m_live->add(this);
}

CoreXMLSocket::~CoreXMLSocket() {
    if (m_live) m_live->remove(this);
    std::lock_guard<std::mutex> control(m_control);
    // The thread polls m_wakeFd, so it must be joined before the descriptor is closed.
    stopConnection();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

IntrusivePtr<ktl::script::IScriptXMLSockCtxt> CoreXMLSocket::context() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_context;
}

CoreXMLSocket::State CoreXMLSocket::state() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state;
}

void CoreXMLSocket::wake() { signalWake(m_wakeFd); }

// Must not run on the connection's own thread, which cannot join itself. The flag is set before
// the wake so that the woken thread sees it, and m_mutex is released before the join because the
// thread takes it on its way out. Marking the terminal event as posted makes a repeated call
// return 0.
int CoreXMLSocket::stopConnection() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closing = true;
    }
    wake();
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    int owed = 0;
    // Still kConnecting after the join means the thread left without reporting, so
    // onConnect(false) is due; otherwise onConnect(true) went out and onClose is due.
    if (!m_terminalPosted) owed = m_state == kConnecting ? 1 : 2;
    m_terminalPosted = true;
    m_state = kClosed;
    m_outgoing.clear();
    return owed;
}

int32_t CoreXMLSocket::getState(ktl::script::IXMLSockStateResult* result) {
    if (result == nullptr) return -1;
    const int16_t s = state();
    m_completer.complete(result, 0, [result, s](Scratch&) { result->setData(s); });
    return 0;
}

int32_t CoreXMLSocket::connect(const char* host, int32_t port, ktl::script::IXMLSockConnectResult* result) {
    const std::string name = host ? host : "";
    const std::string line = "xmlsocket.connect " + quoted(host) + " " + std::to_string(port);
    const int32_t refused = m_completer.statusFor("xmlsocket.connect");
    // A refused connect leaves the connection the socket already has untouched.
    if (refused != 0) {
        m_log.add(line + refusalMark(refused));
        if (result) m_completer.complete(result, refused, [result](Scratch&) { result->setData(0); });
        return 0;
    }
    std::lock_guard<std::mutex> control(m_control);
    // A socket holds one connection: the old one goes first, with its own last event.
    const int owed = stopConnection();
    // Runs before m_value is replaced, so the old connection's onClose carries its own value.
    postOwed(owed, m_value);
    const int32_t value = g_nextValue.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_state = kConnecting;
        m_closing = false;
        m_terminalPosted = false;
        m_value = value;
    }
    // stopConnection's signal may still be in the descriptor, where it would end the new connect
    // at its first poll. No thread of this socket is running now to read it.
    drainWake(m_wakeFd);
    m_log.add(line);
    // Connecting has begun: the answer does not wait for the outcome.
    if (result) m_completer.complete(result, 0, [result, value](Scratch&) { result->setData(value); });
    // The host travels as a copied string, since the caller's pointer need not outlive this call.
    // m_thread must not be joinable when assigned, or the process terminates; stopConnection saw
    // to that.
    m_thread = std::thread([this, name, port, value] { run(name, port, value); });
    return 0;
}

void CoreXMLSocket::run(std::string host, int32_t port, int32_t value) {
    std::atomic<bool> stop{false};
    const int fd = connectTo(host, port, m_wakeFd, stop);
    IntrusivePtr<ktl::script::IScriptXMLSockCtxt> events = context();
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // Checked under the same lock that publishes the outcome, so a stop finds either the
        // finished result or an untouched kConnecting. Here the state stays as it is and
        // stopConnection reports the failed connect as owed.
        if (m_closing) {
            guard.unlock();
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            m_state = kClosed;
            m_terminalPosted = true;
        } else {
            m_state = kOpen;
        }
    }
    m_log.add(std::string("xmlsocket.connect-result ") + (fd >= 0 ? "true" : "false"));
    if (events) events->onConnect(fd >= 0);
    if (fd < 0) return;
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    std::vector<uint8_t> buffer(64 * 1024);
    bool peerClosed = false;
    while (true) {
        bool closing;
        bool writing;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            closing = m_closing;
            writing = !m_outgoing.empty();
        }
        if (closing) break;
        // POLLOUT is asked for only with bytes waiting: an idle socket is normally writable, and
        // the loop would spin.
        pollfd fds[2] = {{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            peerClosed = true;
            break;
        }
        // Drained before the flags and queue are read again at the top, so a signal that comes
        // later still wakes the next poll.
        if (fds[1].revents & POLLIN) drainWake(m_wakeFd);
        if (fds[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> guard(m_mutex);
            const ssize_t sent = ::send(fd, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
            // A send may take only part: of 10 queued bytes with 4 sent, the other 6 stay for the
            // next round. MSG_NOSIGNAL turns a broken pipe into an error instead of a
            // process-ending signal.
            if (sent > 0) m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + sent);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                // The block points into buffer, which the next recv overwrites. More than 64 KB at
                // once arrives as several blocks.
                if (events) events->onData(KtlByteBlock{buffer.data(), static_cast<uint32_t>(got)});
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                peerClosed = true;
                break;
            }
        }
    }
    if (!peerClosed) {
        // The script's close: what it sent before goes out first (loopback takes it at once).
        std::lock_guard<std::mutex> guard(m_mutex);
        // stopConnection is waiting in its join, so the flush is bounded. Each wait for room lasts
        // at most 50 ms, which keeps the whole near half a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!m_outgoing.empty() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t sent = ::send(fd, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + sent);
            } else if (errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 50);
            } else {
                break;
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // After a stop from this side, the caller of stopConnection settles the last event.
    if (!peerClosed) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // When the peer's end and a stop coincide, the lock decides: if m_closing came first,
        // stopConnection owes the close; otherwise it is marked posted here and sent below. Either
        // way it goes out once.
        if (m_closing) return;
        m_state = kClosed;
        m_terminalPosted = true;
        m_outgoing.clear();
    }
    m_log.add("xmlsocket.peer-close " + std::to_string(value));
    if (events) events->onClose(value);
}

void CoreXMLSocket::postOwed(int owed, int32_t value) {
    if (owed == 0) return;
    if (auto c = context()) {
        if (owed == 1)
            c->onConnect(false);
        else
            c->onClose(value);
    }
}

int32_t CoreXMLSocket::close(IResultBase* result) {
    if (result && refusedAnswer(m_log, m_completer, "xmlsocket.close", result)) return 0;
    std::lock_guard<std::mutex> control(m_control);
    // Closing a socket that is already closed owes nothing: the result still completes with 0, and
    // no event follows.
    const int owed = stopConnection();
    if (result) m_completer.complete(result, 0);
    postOwed(owed, m_value);
    return 0;
}

// Takes all of the data or none. With a bound of 4194304 and 4194300 bytes held, 4 more fit and 5
// give status 2. While connecting, the answer is 1, so nothing is stored ahead of the connection.
int32_t CoreXMLSocket::queueBytes(const char* data, size_t length) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_state != kOpen || m_closing) return 1;
        // A peer that does not read cannot make the core hold more than the bound.
        if (m_outgoing.size() + length > s_maxQueued.load(std::memory_order_relaxed)) return 2;
        m_outgoing.insert(m_outgoing.end(), data, data + length);
    }
    wake();
    return 0;
}

int32_t CoreXMLSocket::send(const char* text, IResultBase* result) {
    const char* bytes = text ? text : "";
    // The length stops at the first zero byte and none is sent, so the end of a message must come
    // from endMessage. Null text counts as empty.
    const size_t length = std::strlen(bytes);
    int32_t status = m_completer.statusFor("xmlsocket.send");
    if (status == 0) status = queueBytes(bytes, length);
    m_log.add("xmlsocket.send " + describeText(bytes, length) + refusalMark(status));
    if (result) m_completer.complete(result, status);
    return 0;
}

int32_t CoreXMLSocket::endMessage(IResultBase* result) {
    int32_t status = m_completer.statusFor("xmlsocket.endMessage");
    // The zero byte marks the message's end for the peer. It goes through the same queue as the
    // text, so it stays behind what was sent before it.
    const char zero = 0;
    if (status == 0) status = queueBytes(&zero, 1);
    m_log.add(std::string("xmlsocket.endMessage") + refusalMark(status));
    if (result) m_completer.complete(result, status);
    return 0;
}

// Goes straight to the context: neither the state nor the TCP stream is touched, so it works
// without a connection.
void CoreXMLSocket::injectData(const std::vector<uint8_t>& bytes) {
    if (auto c = context()) c->onData(KtlByteBlock{bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size())});
}

void CoreXMLSocket::injectClose(int32_t value) {
    std::lock_guard<std::mutex> control(m_control);
    // The owed event is dropped, as the onClose below, with the given value, stands in for it. A
    // later close then adds no second one.
    stopConnection();
    if (auto c = context()) c->onClose(value);
}

// --- The loopback server ---

CoreTcpServer::CoreTcpServer(Listener listener) : m_listener(std::move(listener)) {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 16) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (m_listenFd >= 0) ::close(m_listenFd);
        m_listenFd = -1;
        // m_port stays 0 and no thread starts.
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

CoreTcpServer::~CoreTcpServer() {
    // Set before the signal, so the woken thread sees it. The descriptors are closed only after
    // the join, since the thread polls them.
    m_stopping = true;
    signalWake(m_wakeFd);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_clients) ::close(fd);
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CoreTcpServer::run() {
    std::vector<uint8_t> buffer(64 * 1024);
    while (!m_stopping) {
        // Rebuilt each round: the listener is at 0, the wake descriptor at 1 and clients from 2. A
        // client accepted in this round is polled from the next.
        std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (int fd : m_clients) fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) drainWake(m_wakeFd);
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_clients.push_back(fd);
                ++m_accepted;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Accepted sockets are blocking, so MSG_DONTWAIT keeps one client from stalling the
            // thread.
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + got);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_received.insert(m_received.end(), bytes.begin(), bytes.end());
                }
                // Called without the mutex, so the listener may call send or received, which take
                // it.
                if (m_listener) m_listener(bytes);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::lock_guard<std::mutex> guard(m_mutex);
                // While the thread runs, only it closes client descriptors, so a number it is
                // polling cannot be reused meanwhile.
                auto it = std::find(m_clients.begin(), m_clients.end(), fds[i].fd);
                if (it != m_clients.end()) {
                    ::close(*it);
                    m_clients.erase(it);
                }
            }
        }
    }
}

void CoreTcpServer::send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int fd : m_clients) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // Gives up on this client only; the rest still get the bytes.
            if (n <= 0) break;
            done += size_t(n);
        }
    }
}

void CoreTcpServer::closeConnections() {
    // The server's thread closes them once it reads their end: it may be polling them now.
    std::lock_guard<std::mutex> guard(m_mutex);
    // Shutdown makes the thread's recv return 0, and it then closes and removes the client.
    for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
    signalWake(m_wakeFd);
}

std::vector<uint8_t> CoreTcpServer::received() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_received;
}

int CoreTcpServer::acceptedCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_accepted;
}

// The count is a total since the server started, not of new bytes. The lock is dropped between
// checks so that the server's thread can add more.
bool CoreTcpServer::waitReceived(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_received.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool CoreTcpServer::waitAccepted(int count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // acceptedCount locks for itself, so no lock may be held here. The count does not fall
        // when a client leaves.
        if (acceptedCount() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace zelcore
