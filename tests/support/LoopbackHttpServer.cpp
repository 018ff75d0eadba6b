/*
 * Plays back prepared HTTP replies on a loopback socket from one background thread. The
 * constructor binds and starts run(), which waits on the listening socket and a wake pipe and
 * passes each accepted connection to serve(). That reads one request, records it, takes the next
 * queued reply and closes the connection. Replies and requests are shared with the test's threads
 * under m_mutex, and m_changed wakes waitRequests. A reply has to be queued before its request has
 * been read, or the default answer goes out.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zeltest {

LoopbackHttpServer::LoopbackHttpServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads back which it was.
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("loopback server: bind");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, once the sockets and port that the thread uses are set. The socket already
    // listens, so clients may connect as soon as the constructor returns.
    m_thread = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    char c = 0;
    // The byte is never read, so the pipe stays readable: serve() stops reading its request, and
    // run() then sees the same signal and returns. The descriptors are closed after the join, when
    // the thread no longer polls them.
    if (::write(m_wakePipe[1], &c, 1) < 0) {
    }
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHttpServer::reply(Reply reply) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_replies.push_back(std::move(reply));
}

// Content-Length is computed here from the body, so headers should not bring one along.
std::string LoopbackHttpServer::framed(const std::string& statusLine,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       const std::string& body) {
    std::string out = statusLine + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

std::string LoopbackHttpServer::chunked(const std::string& statusLine, const std::string& body, size_t chunkSize) {
    static const char digits[] = "0123456789abcdef";
    std::string out = statusLine + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // A body of 10 bytes with chunkSize 4 goes out as chunks of 4, 4 and 2, then the closing zero
    // chunk. chunkSize must be at least 1, as it is the loop's step.
    for (size_t at = 0; at < body.size(); at += chunkSize) {
        size_t n = std::min(chunkSize, body.size() - at);
        std::string hex;
        // Takes the lowest hex digit first and puts each next one in front: 26 gives "a", then
        // "1a".
        for (size_t v = n; v; v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
        out += hex + "\r\n" + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

bool LoopbackHttpServer::waitRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // count is the total recorded since the server started, not the number still to come. The
    // result is false if the time runs out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

void LoopbackHttpServer::run() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the listening socket, so shutdown wins over a connection that is also
        // waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
    }
}

void LoopbackHttpServer::serve(int fd) {
    std::string raw;
    size_t headEnd = std::string::npos;
    size_t want = 0;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        // Ten seconds without data, a poll error or the wake signal ends the reading; what has
        // arrived by then is still recorded and answered.
        if (::poll(fds, 2, 10000) <= 0 || fds[1].revents) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, size_t(n));
        if (headEnd == std::string::npos) {
            headEnd = raw.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            headEnd += 4;
            HttpRequestParts parts = splitHttpRequest(raw.substr(0, headEnd));
            std::string length = parts.header("Content-Length");
            // The total to read, head included: a head of 100 bytes with Content-Length 20 gives
            // 120. Without that header the request ends with its head.
            want = headEnd + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
        }
        if (raw.size() >= want) break;
    }
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Recorded before the reply is sent, so a client that has its answer will find its request
        // in requests().
        m_requests.push_back(raw);
        if (!m_replies.empty()) {
            reply = m_replies.front();
            m_replies.pop_front();
        }
    }
    m_changed.notify_all();
    if (reply.reset) {
        // Lingering for zero seconds makes close() drop the connection with a reset instead of an
        // orderly end.
        linger off{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    } else {
        size_t sent = 0;
        while (sent < reply.bytes.size()) {
            // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone away into an error return instead of a SIGPIPE that would end the
            // process.
            ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
}

std::string HttpRequestParts::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
}

HttpRequestParts splitHttpRequest(const std::string& raw) {
    HttpRequestParts parts;
    size_t headEnd = raw.find("\r\n\r\n");
    // Without a blank line headEnd is npos, so the whole text counts as head and body stays empty.
    std::string head = raw.substr(0, headEnd);
    if (headEnd != std::string::npos) parts.body = raw.substr(headEnd + 4);
    size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        size_t end = head.find("\r\n", start);
        // The last line has no line break after it; its end is the head's size, which puts start
        // past the limit and finishes the loop.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        if (first) {
            parts.requestLine = line;
            first = false;
        } else if (size_t colon = line.find(':'); colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            parts.headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        start = end + 2;
    }
    return parts;
}

}  // namespace zeltest
