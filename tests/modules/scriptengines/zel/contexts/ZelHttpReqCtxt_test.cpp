// The HTTP request context, the request base and its header map: the answer road from a core
// thread to the script thread (copied, not kept), status lines, interface names, and the record
// that submission hands the core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequestBase.h"
#include "ScriptAppHarness.h"
#include "contexts/ZelHttpReqCtxt.h"

using ktl::script::HttpHeaderMap;
using ktl::script::HttpRequestBase;
using ktl::script::ImplBase;
using ktl::script::IntrusivePtr;

namespace {

// Plays the script's side of an exchange. The URL and method set in the constructor are what
// submission later copies into the core's record, and completions keeps each outcome as text, so a
// test can check both how often onComplete ran and with what.
class FakeRequest : public ImplBase<HttpRequestBase> {
public:
    FakeRequest() {
        m_url = "http://h/p";
        m_method = kPost;
    }
    void getRequestBody(RZBuffer& out, uint32_t& length) override {
        // The length is reported apart from the buffer and has to match the three bytes appended;
        // SubmitFillsTheRecord gets them back through bodyLength.
        length = 3;
        out = RZBuffer(3);
        out.append("a=b", 3);
    }
    bool onComplete(bool success, const char* error) override {
        // A null error is spelled "(null)" to keep it apart from an empty text: success without an
        // error gives "ok:(null)", while onError(nullptr) gives "fail:".
        completions.push_back(std::string(success ? "ok" : "fail") + ":" + (error ? error : "(null)"));
        return success;
    }
    void releaseHooks() override {}
    bool isLocal() const override { return false; }
    std::vector<std::string> completions;
};

TEST(HttpHeaderMap, CaseInsensitiveAndFirstSpellingKept) {
    HttpHeaderMap map;
    map.set("Content-Type", "a");
    // Replaces the value but not the key: the entry keeps the spelling "Content-Type" and now
    // holds "b", so four calls leave three entries.
    map.set("content-type", "b");
    map.set("X-B", "1");
    map.set("accept", "2");
    ASSERT_EQ(map.size(), 3u);
    std::vector<std::string> order;
    for (const auto& [name, value] : map) order.push_back(name + "=" + value);
    // The order ignores case as well. Plain byte order would put the capitals first and "accept"
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{"accept=2", "Content-Type=b", "X-B=1"}));
    ASSERT_NE(map.get("CONTENT-TYPE"), nullptr);
    EXPECT_EQ(*map.get("CONTENT-TYPE"), "b");
    EXPECT_EQ(map.get("nope"), nullptr);
}

TEST(HttpRequestBase, StatusLines) {
    struct Case {
        const char* line;
        int32_t code;
    };
    // The codes fit a number read from at most three characters after the first space. With two
    // spaces those are " 40", which gives 40, and "2a0" stops at the letter with 2. Text without a
    // digit gives 0, but a line that has no space at all gives -1.
    const Case cases[] = {{"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 20", 20}, {"HTTP/1.1 2a0", 2},
                          {"HTTP/1.1  404", 40},           {"HTTP/1.1 abc", 0}, {"HTTP/1.1", -1},
                          {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new request for each case, so that a code left from an earlier line cannot pass for
        // this one.
        IntrusivePtr<FakeRequest> request(new FakeRequest());
        request->setStatusLine(c.line);
        EXPECT_EQ(request->getStatusLine(), c.line);
        EXPECT_EQ(request->getStatusCode(), c.code);
    }
}

TEST(HttpRequestBase, InterfaceNames) {
    IntrusivePtr<FakeRequest> request(new FakeRequest());
    void* out = nullptr;
    EXPECT_TRUE(request->getInterface("HttpRequestBase", &out));
    // A caller casts the void pointer straight back to HttpRequestBase, so it has to be the
    // address of that base and not merely of the whole object.
    EXPECT_EQ(out, static_cast<HttpRequestBase*>(request.get()));
    EXPECT_TRUE(request->getInterface("", &out));
    // The probe starts as a non-null address, so a refused name that cleared or overwrote the out
    // pointer would show.
    void* untouched = &out;
    void* probe = untouched;
    EXPECT_FALSE(request->getInterface("IScriptHttpReqCtxt", &probe));
    EXPECT_EQ(probe, untouched);
}

TEST(ZelHttpReqCtxt, AnswersAreCopiedAndCompletedOnTheQueue) {
    zeltest::ScriptApp app;
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<FakeRequest> request(new FakeRequest());
    IntrusivePtr<ktl::js::ZelHttpReqCtxt> ctxt(new ktl::js::ZelHttpReqCtxt(request.get()));
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    std::string status = "HTTP/1.1 201 Created", n1 = "X-A", v1 = "1", n2 = "x-a", v2 = "2", body = "a=1&b=2";
    // The first two names differ only in case and the third pair is null in both halves.
    KtlHttpHeaderPair pairs[] = {{n1.c_str(), v1.c_str()}, {n2.c_str(), v2.c_str()}, {nullptr, nullptr}};
    KtlHttpResponse response{3, pairs, status.c_str(), reinterpret_cast<const uint8_t*>(body.data()),
                             static_cast<uint32_t>(body.size())};
    // The join comes before the buffers are overwritten; otherwise the overwrite would race with
    // the call that still reads them.
    std::thread core([&] { ctxt->onResponse(response); });
    core.join();
    // The core reuses its buffers at once.
    std::memset(status.data(), 'x', status.size());
    std::memset(body.data(), 'x', body.size());
    std::memset(v2.data(), 'x', v2.size());
    // onResponse only queues. The request is filled and completed when runJobs runs the one job,
    // here on the test's thread.
    EXPECT_TRUE(request->completions.empty());
    EXPECT_EQ(app.runJobs(*queue), 1u);
    EXPECT_EQ(request->completions, (std::vector<std::string>{"ok:(null)"}));
    EXPECT_EQ(request->getStatusLine(), "HTTP/1.1 201 Created");
    EXPECT_EQ(request->getStatusCode(), 201);
    const RZBuffer& got = request->getResponseBody();
    // The unread bytes lie between the read position and the end, so both offsets are needed to
    // cut out the body.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.getData()) + got.getReadPosition(),
                          got.getEnd() - got.getReadPosition()),
              "a=1&b=2");
    // Three pairs make two headers: "X-A" and "x-a" fold into one entry with the later value "2",
    // and the null pair gets an entry of its own.
    ASSERT_EQ(request->getResponseHeaders().size(), 2u);
    EXPECT_EQ(*request->getResponseHeaders().get("X-A"), "2");
    EXPECT_EQ(request->getResponseHeaders().begin()->first, "");

    IntrusivePtr<FakeRequest> failed(new FakeRequest());
    IntrusivePtr<ktl::js::ZelHttpReqCtxt> errCtxt(new ktl::js::ZelHttpReqCtxt(failed.get()));
    errCtxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    errCtxt->onError(nullptr);
    app.runJobs(*queue);
    // A null text reads as empty; the error leaves the answer empty.
    EXPECT_EQ(failed->completions, (std::vector<std::string>{"fail:"}));
    EXPECT_EQ(failed->getStatusCode(), -1);
    EXPECT_EQ(failed->getStatusLine(), "");
}

// Plays the core's HTTP client. It copies the strings and the body while the call runs, because
// the test reads them only after submission has returned, and it answers with whatever result the
// test has set.
class RecordingClient : public ImplBase<IKtlHttpClient> {
public:
    int32_t sendRequest(const KtlHttpRequest* request, ktl::script::IScriptHttpReqCtxt* context, void* reserved) override {
        for (uint64_t i = 0; i < request->headerCount; ++i)
            headers.push_back(std::string(request->headers[i].name) + ": " + request->headers[i].value);
        url = request->url;
        method = request->method;
        // Taken by length, not up to a terminator, so a zero byte in a body would not cut it
        // short.
        body.assign(reinterpret_cast<const char*>(request->body), request->bodyLength);
        sawContext = context != nullptr;
        sawReserved = reserved;
        return result;
    }
    std::vector<std::string> headers;
    std::string url, body;
    uint32_t method = 0;
    bool sawContext = false;
    // Starts as a non-null value, so the later null check proves that sendRequest was really given
    // null.
    void* sawReserved = reinterpret_cast<void*>(1);
    int32_t result = 0;
};

TEST(ZelHttpReqCtxt, SubmitFillsTheRecord) {
    zeltest::ScriptApp app;
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<FakeRequest> request(new FakeRequest());
    request->setRequestHeader("X-Z", "1");
    request->setRequestHeader("Content-Type", "t");
    IntrusivePtr<RecordingClient> client(new RecordingClient());
    EXPECT_TRUE(ktl::js::submitHttpRequest(client.get(), request.get(), queue.get(), &app.vm()));
    // The headers arrive in the map's order, not in the order they were set: "X-Z" was set first
    // and comes last.
    EXPECT_EQ(client->headers, (std::vector<std::string>{"Content-Type: t", "X-Z: 1"}));
    EXPECT_EQ(client->url, "http://h/p");
    EXPECT_EQ(client->method, 2u);
    EXPECT_EQ(client->body, "a=b");
    EXPECT_TRUE(client->sawContext);
    EXPECT_EQ(client->sawReserved, nullptr);
    // Submission reports the client's answer: 0 counted as success above, and 3 turns the same
    // call into false. A null client gives false too.
    client->result = 3;
    EXPECT_FALSE(ktl::js::submitHttpRequest(client.get(), request.get(), queue.get(), &app.vm()));
    EXPECT_FALSE(ktl::js::submitHttpRequest(nullptr, request.get(), queue.get(), &app.vm()));
}

}  // namespace
