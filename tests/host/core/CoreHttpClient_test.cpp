// The stand-in core's HTTP client against a loopback server: what goes on the wire, what comes
// back (status line and header lines as sent, chunked bodies, errors), canned answers, held
// answers in order, and a client that goes while a transfer waits.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "CoreHttpClient.h"
#include "CoreXMLSocket.h"
#include "LoopbackHttpServer.h"
#include "WaitUntil.h"

using ktl::script::ImplBase;
using ktl::script::IntrusivePtr;
using zelcore::CoreHttpClient;
using zeltest::LoopbackHttpServer;

namespace {

// Flattens an answer into one string, the status line, then name=value; pairs, then the body, with
// "|" between them, and an error into "error:" and its text. A test can then compare whole
// answers, and their order of arrival, as plain strings. The lock is needed because answers may
// come from another thread while the test polls get().
class Recorder : public ImplBase<ktl::script::IScriptHttpReqCtxt> {
public:
    void onResponse(const KtlHttpResponse& r) override {
        std::string line = std::string(r.statusLine) + "|";
        for (uint64_t i = 0; i < r.headerCount; ++i) line += std::string(r.headers[i].name) + "=" + r.headers[i].value + ";";
        // The body is bytes with a length, not a C string: building the text from pointer and
        // length keeps a zero byte inside it, which the canned body x\0y relies on.
        line += "|" + std::string(reinterpret_cast<const char*>(r.body), r.bodyLength);
        add(line);
    }
    void onError(const char* text) override { add(std::string("error:") + text); }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        answers.push_back(line);
    }
    // Hands out a copy made under the lock, so the caller can index it while further answers are
    // appended. Two calls in a row may therefore see different counts.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex);
        return answers;
    }
    std::mutex mutex;
    std::vector<std::string> answers;
};

// Members are destroyed in reverse order, so the reference to the HTTP client is dropped while the
// log and the completer it was given still exist. Moving http above them would break that.
struct Client {
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer{zelcore::CoreCompleter::Mode::Inline};
    IntrusivePtr<CoreHttpClient> http{new CoreHttpClient(log, completer)};

    // Method 1 goes out as GET and 2 as POST. The return value is the immediate verdict, 0 for
    // accepted; the answer itself comes later through the recorder. The request points into the
    // arguments, and callers pass temporaries, so those pointers are good only until sendRequest
    // returns.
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
    // A body given with a GET must not reach the wire, which the empty get.body below checks.
    EXPECT_EQ(c.send(1, server.url("/g?q=1"), "ignored", headers, rec.get()), 0);
    EXPECT_EQ(c.send(2, server.url("/p"), std::string(3000, 'b'), headers, rec.get()), 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 2; }));
    // The blank before "spaced" is trimmed, while X-A and x-a stay two entries with their own
    // spelling and order; nothing is merged or sorted.
    EXPECT_EQ(rec->get()[0], "HTTP/1.1 200 OK|X-A=spaced;x-a=2;Content-Length=5;Connection=close;|hello");
    // The chunks arrive joined to one body without their framing, yet the Transfer-Encoding header
    // is still reported as it was sent.
    EXPECT_EQ(rec->get()[1], "HTTP/1.1 201 Created|Transfer-Encoding=chunked;Connection=close;|0123456789abcdef");
    auto get = zeltest::splitHttpRequest(server.requests()[0]);
    auto post = zeltest::splitHttpRequest(server.requests()[1]);
    EXPECT_EQ(get.requestLine, "GET /g?q=1 HTTP/1.1");
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(post.requestLine, "POST /p HTTP/1.1");
    EXPECT_EQ(post.body, std::string(3000, 'b'));
    // With an Expect header a client announces its body and waits for the server's interim 100
    // answer before sending it; this POST of 3000 bytes has to go out without one.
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
    // The doubled blank in the status line and the zero byte in the body must both come through
    // unchanged. The explicit length 3 is needed, as the literal would otherwise end at the zero.
    canned.statusLine = "HTTP/1.1  404 Odd";
    canned.headers = {{"A", "b"}};
    canned.body = std::string("x\0y", 3);
    // The next request takes the canned answer, so the first send is answered with it although its
    // URL names port 1.
    c.http->cannedAnswer(canned);
    EXPECT_EQ(c.send(1, "http://127.0.0.1:1/", "", {}, rec.get()), 0);
    EXPECT_EQ(c.send(1, server.url("/"), "", {}, rec.get()), 0);
    EXPECT_EQ(c.send(1, "https://127.0.0.1:1/", "", {}, rec.get()), 0);
    // The refusal is returned at once as 7 and tells the recorder nothing, so the wait below
    // counts three answers for four sends: the canned one, the reset and the https error.
    c.completer.refuseNext("http.sendRequest", 7);
    EXPECT_EQ(c.send(1, server.url("/never"), "", {}, rec.get()), 7);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 3; }));
    // The length counts the zero byte: 17 for the status line, 1 for the bar, 4 for the header, 1
    // for the bar and 3 for the body make 26.
    EXPECT_EQ(rec->get()[0], std::string("HTTP/1.1  404 Odd|A=b;|x\0y", 26));
    // The two transfers run side by side: either may end first.
    std::vector<std::string> errors = {rec->get()[1], rec->get()[2]};
    if (errors[0].find("https") != std::string::npos) std::swap(errors[0], errors[1]);
    EXPECT_EQ(errors[0].substr(0, 6), "error:");
    EXPECT_NE(errors[0].find("reset"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1].substr(0, 6), "error:");
    EXPECT_NE(errors[1].find("https"), std::string::npos) << errors[1];
    EXPECT_TRUE(c.http->waitIdle(1000));
    // Just the reset transfer got as far as this server; the canned, https and refused sends left
    // no request there.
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
    // The client counts as idle while answers are held, so this waits for the three requests to be
    // taken in, not for their delivery.
    EXPECT_TRUE(c.http->waitIdle(5000));
    EXPECT_TRUE(rec->get().empty());
    c.http->releaseAnswers();
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 3; }));
    EXPECT_EQ(rec->get(), (std::vector<std::string>{"HTTP/1.1 200 A||", "HTTP/1.1 200 B||", "HTTP/1.1 200 C||"}));
    // The listener refers to events and m, which are destroyed before c because they were declared
    // after it. Unsetting it here also ends the writes before events is read without the lock.
    c.http->setEventListener(nullptr);
    EXPECT_EQ(events[0], "event http.response \"HTTP/1.1 200 A\" headers=[] body=\"\"");
}

TEST(CoreHttpClient, GoesWithoutWaitingForASlowServer) {
    // A listening socket that never accepts: the transfer waits until the client stops.
    LoopbackHttpServer server;
    IntrusivePtr<Recorder> rec(new Recorder());
    // Held by pointer so that reset() runs the whole teardown between the two clock readings.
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

// A slow peer holds only its own transfer: the fast answer sent after it comes first, and the
// slow one ends with its own time-out.
TEST(CoreHttpClient, ASlowPeerBesideAFastOne) {
    zelcore::CoreTcpServer slow;  // takes the connection and never answers
    ASSERT_NE(slow.port(), 0);
    LoopbackHttpServer fast;
    fast.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "fast"));
    Client c;
    c.http->setTimeoutMs(2000);
    IntrusivePtr<Recorder> rec(new Recorder());
    EXPECT_EQ(c.send(1, "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow", "", {}, rec.get()), 0);
    // The slow transfer must have its connection before the fast one is sent; otherwise the fast
    // answer coming first would prove nothing.
    ASSERT_TRUE(slow.waitAccepted(1, 10000));
    EXPECT_EQ(c.send(1, fast.url("/fast"), "", {}, rec.get()), 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == 2; }, 20000));
    EXPECT_EQ(rec->get()[0], "HTTP/1.1 200 OK|Content-Length=4;Connection=close;|fast");
    EXPECT_EQ(rec->get()[1].substr(0, 6), "error:") << rec->get()[1];
    EXPECT_NE(rec->get()[1].find("timed out"), std::string::npos) << rec->get()[1];
}

// More requests than places: each is answered once, whatever the order they end in.
TEST(CoreHttpClient, MoreRequestsThanPlacesAreAllAnswered) {
    LoopbackHttpServer server;
    // Fills the places twice and leaves three over: with 4 places it would be 11 requests.
    const size_t count = CoreHttpClient::kMaxTransfers * 2 + 3;
    for (size_t i = 0; i < count; ++i) server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "b"));
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(c.send(1, server.url("/n"), "", {}, rec.get()), 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return rec->get().size() == count; }, 30000));
    EXPECT_TRUE(c.http->waitIdle(5000));
    // Counted again once the client is idle, to catch a second answer to some request that came
    // after the wait had ended.
    EXPECT_EQ(rec->get().size(), count);
    EXPECT_EQ(server.requests().size(), count);
}

// A header that would end its line early is refused by the core, never sent.
TEST(CoreHttpClient, RefusesHeadersThatWouldEndTheirLine) {
    LoopbackHttpServer server;
    Client c;
    IntrusivePtr<Recorder> rec(new Recorder());
    // Covers line ends in a value and in a name, a blank in a name, an empty name, and a colon in
    // the second header, where one bad header refuses the whole request.
    const std::vector<std::vector<KtlHttpHeaderPair>> refused = {
        {{"X-A", "v\r\nX-Evil: 1"}}, {{"X-A", "v\nX-Evil: 1"}}, {{"X-A\r\nX-Evil", "1"}},
        {{"X A", "1"}},                {{"", "1"}},                {{"X-Ok", "1"}, {"X:A", "1"}},
    };
    for (const auto& headers : refused) EXPECT_EQ(c.send(1, server.url("/r"), "", headers, rec.get()), 1);
    EXPECT_EQ(c.send(1, server.url("/ok"), "", {{"X-Ok", "a\tb"}}, rec.get()), 0);
    ASSERT_TRUE(server.waitRequests(1));
    EXPECT_TRUE(c.http->waitIdle(5000));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(zeltest::splitHttpRequest(server.requests()[0]).header("X-Ok"), "a\tb");
}

}  // namespace

namespace {

// Answers held back keep their bodies in the client: past the bound in flight the next body
// ends its transfer as an error, and once they are delivered the room is there again.
TEST(CoreHttpClient, BodiesInFlightStayWithinTheBound) {
    // The bound is static and so shared by all clients in the process. The destructor restores the
    // default even when an ASSERT leaves the test early, and being declared first it does so after
    // the client is gone.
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
    // The first body takes 60000 of the 100000 bytes; the second would make 120000 and is turned
    // into an error that counts nothing.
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
