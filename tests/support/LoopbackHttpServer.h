// A web server for tests: POSIX sockets on 127.0.0.1, a port of the system's choosing. It takes
// one connection at a time, records each request's raw bytes (head and Content-Length body) and
// answers with the next given reply: raw bytes (see framed and chunked), or a reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeltest {

class LoopbackHttpServer {
public:
    struct Reply {
        std::string bytes;
        bool reset = false;  // the connection is reset instead of answered
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(const std::string& path = "/") const;

    // Replies are used in order; without one a request gets "200 OK" with an empty body.
    void reply(Reply reply);
    void reply(const std::string& bytes) { reply(Reply{bytes, false}); }
    void reset() { reply(Reply{"", true}); }

    // A response with Content-Length and "Connection: close".
    static std::string framed(const std::string& statusLine, const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body);
    // The same body in chunks of at most chunkSize bytes.
    static std::string chunked(const std::string& statusLine, const std::string& body, size_t chunkSize);

    std::vector<std::string> requests() const;
    bool waitRequests(size_t count, int timeoutMs = 10000) const;

private:
    void run();
    void serve(int fd);

    int m_listen = -1;
    int m_wakePipe[2] = {-1, -1};
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Reply> m_replies;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// The parts of a recorded request.
struct HttpRequestParts {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of the first header of that name (any letter case); empty when absent.
    std::string header(const std::string& name) const;
};
HttpRequestParts splitHttpRequest(const std::string& raw);

}  // namespace zeltest
