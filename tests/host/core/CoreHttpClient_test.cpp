// The stand-in core's HTTP client against a loopback server: what goes on the wire, what comes
// back (status line and header lines as sent, chunked bodies, errors), canned answers, held
// answers in order, and a client that goes while a transfer waits.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "CoreHttpClient.h"
#include "LoopbackHttpServer.h"
#include "WaitUntil.h"

using ktl::script::ImplBase;
using ktl::script::IntrusivePtr;
using zelcore::CoreHttpClient;
using zeltest::LoopbackHttpServer;

namespace {

class Recorder : public ImplBase<ktl::script::IScriptHttpReqCtxt> {
public:
    void onResponse(const KtlHttpResponse& r) override {
        std::string line = std::string(r.statusLine) + "|";
        for (uint64_t i = 0; i < r.headerCount; ++i) line += std::string(r.headers[i].name) + "=" + r.headers[i].value + ";";
        line += "|" + std::string(reinterpret_cast<const char*>(r.body), r.bodyLength);
        add(line);
    }
    void onError(const char* text) override { add(std::string("error:") + text); }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        answers.push_back(line);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex);
        return answers;
    }
    std::mutex mutex;
    std::vector<std::string> answers;
};

struct Client {
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer{zelcore::CoreCompleter::Mode::Inline};
    IntrusivePtr<CoreHttpClient> http{new CoreHttpClient(log, completer)};

    int32_t send(uint32_t method, const std::string& url, const std::string& body,
                 const std::vector<KtlHttpHeaderPair>& headers, Recorder* to) {
        KtlHttpRequest r{headers.size(), headers.empty() ? nullptr : headers.data(), url.c_str(), method,
                         reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size())};
        return http->sendRequest(&r, to, nullptr);
    }
};

TEST(CoreHttpClient, WireAndAnswers) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {{"X-A", " spaced"}, {"x-a", "2"}}, "hello"));
    server.reply(LoopbackHttpServer::chunked("HTTP/1.1 201 Created", "0123456789abcdef", 5));
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    std::vector<KtlHttpHeaderPair> headers = {{"Z-Last", "z"}, {"A-First", "a"}, {"Content-Type", "text/x"}};
    EXPECT_EQ(c.send(1, server.url("/g?q=1"), "ignored", headers, rec.get()), 0);
    EXPECT_EQ(c.send(2, server.url("/p"), std::string(3000, 'b'), headers, rec.get()), 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 2; }));
    EXPECT_EQ(rec->get()[0], "HTTP/1.1 200 OK|X-A=spaced;x-a=2;Content-Length=5;Connection=close;|hello");
    EXPECT_EQ(rec->get()[1], "HTTP/1.1 201 Created|Transfer-Encoding=chunked;Connection=close;|0123456789abcdef");
    auto get = zeltest::splitHttpRequest(server.requests()[0]);
    auto post = zeltest::splitHttpRequest(server.requests()[1]);
    EXPECT_EQ(get.requestLine, "GET /g?q=1 HTTP/1.1");
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(post.requestLine, "POST /p HTTP/1.1");
    EXPECT_EQ(post.body, std::string(3000, 'b'));
    EXPECT_EQ(post.header("Expect"), "");
    // Ours in the order given, after what the client adds itself.
    std::vector<std::string> names;
    for (const auto& [n, v] : post.headers)
        if (n == "Z-Last" || n == "A-First" || n == "Content-Type") names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"Z-Last", "A-First", "Content-Type"}));
    EXPECT_EQ(c.log.linesStartingWith("http.sendRequest POST")[0].substr(0, 30), "http.sendRequest POST \"http://");
}

TEST(CoreHttpClient, ErrorsCannedAndRefused) {
    LoopbackHttpServer server;
    server.reset();
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    zelcore::HttpAnswer canned;
    canned.statusLine = "HTTP/1.1  404 Odd";
    canned.headers = {{"A", "b"}};
    canned.body = std::string("x\0y", 3);
    c.http->cannedAnswer(canned);
    EXPECT_EQ(c.send(1, "http://127.0.0.1:1/", "", {}, rec.get()), 0);
    EXPECT_EQ(c.send(1, server.url("/"), "", {}, rec.get()), 0);
    EXPECT_EQ(c.send(1, "https://127.0.0.1:1/", "", {}, rec.get()), 0);
    c.completer.refuseNext("http.sendRequest", 7);
    EXPECT_EQ(c.send(1, server.url("/never"), "", {}, rec.get()), 7);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 3; }));
    EXPECT_EQ(rec->get()[0], std::string("HTTP/1.1  404 Odd|A=b;|x\0y", 26));
    EXPECT_EQ(rec->get()[1].substr(0, 6), "error:");
    EXPECT_NE(rec->get()[1].find("reset"), std::string::npos) << rec->get()[1];
    EXPECT_EQ(rec->get()[2].substr(0, 6), "error:");
    EXPECT_TRUE(c.http->waitIdle(1000));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CoreHttpClient, HeldAnswersGoInOrder) {
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    std::vector<std::string> events;
    std::mutex m;
    c.http->setEventListener([&](const std::string& line) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(line);
    });
    c.http->holdAnswers();
    for (const char* line : {"HTTP/1.1 200 A", "HTTP/1.1 200 B", "HTTP/1.1 200 C"}) {
        zelcore::HttpAnswer a;
        a.statusLine = line;
        c.http->cannedAnswer(a);
        EXPECT_EQ(c.send(1, "http://127.0.0.1:1/", "", {}, rec.get()), 0);
    }
    EXPECT_TRUE(c.http->waitIdle(5000));
    EXPECT_TRUE(rec->get().empty());
    c.http->releaseAnswers();
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 3; }));
    EXPECT_EQ(rec->get(), (std::vector<std::string>{"HTTP/1.1 200 A||", "HTTP/1.1 200 B||", "HTTP/1.1 200 C||"}));
    c.http->setEventListener(nullptr);
    EXPECT_EQ(events[0], "event http.response \"HTTP/1.1 200 A\" headers=[] body=\"\"");
}

TEST(CoreHttpClient, GoesWithoutWaitingForASlowServer) {
    // A listening socket that never accepts: the transfer waits until the client stops.
    LoopbackHttpServer server;
    IntrusivePtr<Recorder> rec(new Recorder());
    auto c = std::make_unique<Client>();
    c->http->holdAnswers();
    // The server's thread serves one connection at a time: the first keeps it busy reading.
    EXPECT_EQ(c->send(2, server.url("/slow"), "", {{"Content-Length", "100000"}}, rec.get()), 0);
    EXPECT_EQ(c->send(1, server.url("/queued"), "", {}, rec.get()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(rec->get().empty());
}

}  // namespace

namespace {

// Answers held back keep their bodies in the client: past the bound in flight the next body
// ends its transfer as an error, and once they are delivered the room is there again.
TEST(CoreHttpClient, BodiesInFlightStayWithinTheBound) {
    struct Bound {
        Bound() { CoreHttpClient::setMaxBytesInFlight(100000); }
        ~Bound() { CoreHttpClient::setMaxBytesInFlight(CoreHttpClient::kDefaultMaxBytesInFlight); }
    } bound;
    LoopbackHttpServer server;
    const std::string body(60000, 'q');
    for (int i = 0; i < 3; ++i) server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, body));
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    c.http->holdAnswers();
    EXPECT_EQ(c.send(1, server.url("/1"), "", {}, rec.get()), 0);
    EXPECT_EQ(c.send(1, server.url("/2"), "", {}, rec.get()), 0);
    ASSERT_TRUE(c.http->waitIdle(5000));
    EXPECT_EQ(c.http->bytesInFlight(), body.size());
    c.http->releaseAnswers();
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 2; }));
    EXPECT_EQ(rec->get()[0].size(), std::string("HTTP/1.1 200 OK|Content-Length=60000;Connection=close;|").size() + body.size());
    EXPECT_EQ(rec->get()[1], "error:response body too large");
    ASSERT_TRUE(c.http->waitIdle(5000));
    EXPECT_EQ(c.http->bytesInFlight(), 0u);
    EXPECT_EQ(c.send(1, server.url("/3"), "", {}, rec.get()), 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 3; }));
    EXPECT_EQ(rec->get()[2].substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
