// XML documents over HTTP against a loopback web server: what the server receives, the handlers
// and state for each kind of answer, the answer getters inside and after the handlers, one
// request at a time, file targets and teardown with answers held.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "HttpScriptApp.h"
#include "LoopbackHttpServer.h"

using zeltest::HttpApp;
using zeltest::LoopbackHttpServer;

namespace {

// Gives the server's base address as a quoted script literal. The scripts store it in their own U
// and add the path there.
std::string U(const LoopbackHttpServer& server) { return "'" + server.url("") + "'"; }

TEST(XMLHttp, RequestsAsTheServerSeesThem) {
    struct Case {
        const char* call;  // the document is x, made from <a b="1"/>
        const char* requestLine;
        const char* contentType;
        const char* body;
    };
    // A header added by the script wins over contentType, whatever the case of its name. load()
    // sends no body. The others send the document as the serializer writes it, with a space before
    // "/>" that the source text did not have. The last case replaces the first four letters of the
    // address to get a scheme in mixed case.
    const Case cases[] = {
        {"x.load(U + '/p?q=1')", "GET /p?q=1 HTTP/1.1", "application/x-www-form-urlencoded", ""},
        {"x.send(U + '/s')", "POST /s HTTP/1.1", "application/x-www-form-urlencoded", "<a b=\"1\" />"},
        {"x.sendAndLoad(U + '/sl', new XML())", "POST /sl HTTP/1.1", "application/x-www-form-urlencoded",
         "<a b=\"1\" />"},
        {"x.contentType = 'text/xml'; x.send(U + '/ct')", "POST /ct HTTP/1.1", "text/xml", "<a b=\"1\" />"},
        {"x.contentType = 'text/xml'; x.addRequestHeader('content-TYPE', 'application/soap+xml'); x.send(U + '/h')",
         "POST /h HTTP/1.1", "application/soap+xml", "<a b=\"1\" />"},
        {"x.addRequestHeader(['X-A', '1', 'Authorization', 'secret']); x.send('Http' + U.substr(4) + '/caps')",
         "POST /caps HTTP/1.1", "application/x-www-form-urlencoded", "<a b=\"1\" />"},
    };
    // Each case gets its own server and application, so the first recorded request is its own. The
    // server is declared first and therefore outlives the application that talks to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        LoopbackHttpServer server;
        HttpApp app;
        app.eval("var U = " + U(server) + "; var x = new XML('<a b=\"1\"/>'); " + c.call);
        // The request is sent apart from the script, so it may not have arrived when eval returns.
        // The ASSERT also guards the index just below.
        ASSERT_TRUE(server.waitRequests(1));
        zeltest::HttpRequestParts parts = zeltest::splitHttpRequest(server.requests()[0]);
        EXPECT_EQ(parts.requestLine, c.requestLine);
        EXPECT_EQ(parts.header("Content-Type"), c.contentType);
        EXPECT_EQ(parts.body, c.body);
    }
}

TEST(XMLHttp, RequestHeadersAndRefusedCalls) {
    LoopbackHttpServer server;
    HttpApp app;
    // In a list, names and values alternate, and the last 'X-B' is dropped for want of a value.
    // Setting 'x-a' replaces the value but keeps the spelling X-A. Authorization can be read by
    // name but is left out of the full list. JSON prints undefined in an array as null, so the
    // last two entries do not tell these apart.
    EXPECT_EQ(app.eval("var x = new XML(); x.addRequestHeader(['X-A', '1', 'authorization', 's', 'X-B']);"
                       "x.addRequestHeader({}); x.addRequestHeader('x-a', '2');"
                       "JSON.stringify([x.getRequestHeaders(), x.getRequestHeader('Authorization'), "
                       "x.getRequestHeader('nope'), x.getRequestHeader(5)])"),
              "[[\"X-A\",\"2\"],\"s\",null,null]");
    // The calls fail on an https address, on a target of the wrong kind or none, on an address
    // that is not a string, and on a child node in place of a document.
    app.eval("var U = " + U(server) + "; x.load('https://127.0.0.1/'); x.send(U, new LoadVars()); x.send(U, {});"
             "x.sendAndLoad(U, new LoadVars()); x.sendAndLoad(U); x.load(5); x.firstChild;"
             "new XML('<a/>').firstChild.load(U)");
    EXPECT_TRUE(app.app.coreLines("http.sendRequest").empty());
}

TEST(XMLHttp, AnswersGiveHandlersAndState) {
    struct Case {
        LoopbackHttpServer::Reply reply;
        const char* log;
        const char* content;  // the target's text afterwards
    };
    // Success takes a good status and a body that is not empty and parses. Otherwise onLoad gets
    // false, the byte counts stay 0 and the old content remains. The byte count is that of the
    // body received: "<r/>" counts 4 although it prints as "<r />". With no answer at all the
    // status is 0 and the load code -1.
    const Case cases[] = {
        {{LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<r>1</r>"), false},
         "t:status 200|t:load true 200 loaded=true bytes=8/8", "<r>1</r>"},
        {{LoopbackHttpServer::framed("HTTP/1.1 201 Created", {}, "<r/>"), false},
         "t:status 201|t:load true 201 loaded=true bytes=4/4", "<r />"},
        {{LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<r>open"), false},
         "t:status 200|t:load false 200 loaded=false bytes=0/0", "<old />"},
        {{LoopbackHttpServer::framed("HTTP/1.1 404 Not Found", {}, "<r/>"), false},
         "t:status 404|t:load false 404 loaded=false bytes=0/0", "<old />"},
        {{LoopbackHttpServer::framed("HTTP/1.1 500 Oops", {}, "<r/>"), false},
         "t:status 500|t:load false 500 loaded=false bytes=0/0", "<old />"},
        {{LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, ""), false},
         "t:status 200|t:load false 200 loaded=false bytes=0/0", "<old />"},
        {{"", true}, "t:status 0|t:load false -1 loaded=false bytes=0/0", "<old />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        LoopbackHttpServer server;
        server.reply(c.reply);
        HttpApp app;
        app.eval("var x = track(new XML('<old/>'), 't'); x.load(" + U(server) + ")");
        // Two log entries make up one answer, the status always before the load.
        EXPECT_EQ(app.runUntilLog(2), c.log);
        EXPECT_EQ(app.eval("x.toString()"), c.content);
    }
}

TEST(XMLHttp, GettersInsideAndAfterTheHandler) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {{"X-One", "1"}, {"x-one", "2"}}, "<r/>"));
    HttpApp app;
    // Holding the answer back makes sure that the getters read at the end of this script still see
    // the state before any answer.
    app.client().holdAnswers();
    EXPECT_EQ(app.eval("var x = new XML(); x.onLoad = function(ok, c) {"
                       "  var h = this.getResponseHeaders(); var i = h.indexOf('X-One');"
                       "  log.push([ok, c, this.getHTTPStatus(), this._httpStatus, this.getResponseBody(),"
                       "    this._responseBody, h[i + 1], this.getResponseHeader('x-ONE')].join());"
                       "}; x.load(" + U(server) + ");"
                       "JSON.stringify([x.getHTTPStatus(), x._httpStatus === undefined, x.getResponseBody(),"
                       " x.getResponseHeaders()])"),
              "[\"\",true,\"\",[]]");
    app.client().releaseAnswers();
    // Repeated names keep their first spelling and the last value.
    EXPECT_EQ(app.runUntilLog(1), "true,200,HTTP/1.1 200 OK,200,<r/>,<r/>,2,2");
    // The answer can be read only while the handler runs. Afterwards the getters are empty again,
    // and join() prints an empty string, undefined and an empty list alike.
    EXPECT_EQ(app.eval("[x.getHTTPStatus(), x._httpStatus, x.getResponseBody(), x.getResponseHeaders()].join()"),
              ",,,");
}

TEST(XMLHttp, SendAndLoadAndOrder) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<one/>"));
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<two/>"));
    HttpApp app;
    // The first request fails before it reaches the server. Its failure still goes through the
    // target's handlers, in its turn, and does not hold up the two behind it.
    app.app.completer().refuseNext("http.sendRequest", 1);
    app.eval("var src = new XML('<q/>'); var t = track(new XML(), 't'); var U = " + U(server) +
             "; src.sendAndLoad(U, t); src.sendAndLoad(U + '/1', t); src.sendAndLoad(U + '/2', t)");
    EXPECT_EQ(app.runUntilLog(6),
              "t:status 0|t:load false -1 loaded=false bytes=0/0|t:status 200|t:load true 200 loaded=true bytes=6/6|"
              "t:status 200|t:load true 200 loaded=true bytes=6/6");
    // The answers go to the target alone. The source keeps its content and does not count as
    // loaded.
    EXPECT_EQ(app.eval("[t.toString(), src.loaded, src.getBytesLoaded(), src.toString()].join()"),
              "<two />,false,0,<q />");
    // Two requests for three calls, and the first is /1: the refused one was never sent.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(zeltest::splitHttpRequest(server.requests()[0]).requestLine, "POST /1 HTTP/1.1");
}

// Binary mode keeps the bytes as they are for an exact comparison. A file that cannot be opened
// reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XMLHttp, FileTargetsAndFileSources) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<ok/>"));
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "<bad>"));
    HttpApp app;
    { std::ofstream(app.app.folder() + "/out.xml", std::ios::binary) << "<previous-and-longer-content/>"; }
    { std::ofstream(app.app.folder() + "/in.xml", std::ios::binary) << "<from><file/></from>"; }
    // out.xml already holds something longer than the answer, so leftovers would show if the file
    // were not cut. Loading from a file uses the same handlers as HTTP.
    app.eval("var x = new XML(); var f = new File('out.xml'); var U = " + U(server) +
             "; x.send(U, f); x.send(U, f); var l = track(new XML(), 'l'); l.load(new File('in.xml'));"
             "l.load(new File('missing.xml'))");
    // A file that was read reports status 200 and its size, here 6 + 7 + 7 = 20 bytes; a missing
    // one reports 400.
    EXPECT_EQ(app.runUntilLog(4),
              "l:status 200|l:load true 200 loaded=true bytes=20/20|l:status 400|l:load false 400 loaded=false "
              "bytes=0/0");
    // Sending to a file calls no handler that could be waited for. The loop therefore runs the
    // queue until both requests have arrived, the client is idle and nothing is left queued.
    ASSERT_TRUE(zeltest::waitUntil([&] {
        app.run();
        return server.requests().size() == 2 && app.client().waitIdle(10) && app.queue->size() == 0;
    }));
    app.run();
    // The malformed second answer is not written.
    EXPECT_EQ(readAll(app.app.folder() + "/out.xml"), "<ok/>");
    // The answer went to the file, so x itself never counts as loaded.
    EXPECT_EQ(app.eval("[x.loaded, l.toString()].join()"), "false,<from><file /></from>");
}

TEST(XMLHttp, TeardownWithHeldAnswers) {
    LoopbackHttpServer server;
    // Held by pointer so that the application can be destroyed at a chosen point, while the server
    // is still there.
    auto app = std::make_unique<HttpApp>();
    app->client().holdAnswers();
    // x and lv each start a second load while the first is unanswered, so teardown meets waiting
    // requests as well as held answers, with a document, a file and a LoadVars as targets.
    app->eval("var U = " + U(server) + "; var x = track(new XML('<a/>'), 'h'); x.load(U); x.load(U);"
              "new XML().sendAndLoad(U, new XML()); new XML().send(U, new File('x.xml'));"
              "var lv = new LoadVars(); lv.load(U); lv.load(U)");
    ASSERT_TRUE(server.waitRequests(3));
    // The result is not checked; this only gives the answers time to come in and be held.
    app->client().waitIdle(5000);
    // The answers are never released. The test has no expectation after this and passes if
    // terminating and destroying the application complete.
    app->terminate();
    app.reset();
}

}  // namespace
