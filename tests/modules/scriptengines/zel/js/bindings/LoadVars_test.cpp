// LoadVars on a real machine over the stand-in core's HTTP client and a loopback web server:
// what reaches the server for each script call, the handlers and state for each kind of answer,
// one request at a time per object, refused requests, files as sources and targets, the codec,
// and teardown with answers still held.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "CoreHttpClient.h"
#include "LoopbackHttpServer.h"
#include "HttpScriptApp.h"
#include "ScriptAppHarness.h"
#include "WaitUntil.h"
#include "bindings/Application.h"
#include "bindings/LoadVars.h"

using ktl::script::IntrusivePtr;
using zeltest::LoopbackHttpServer;

namespace {

using zeltest::HttpApp;

// Gives a quoted script literal, so a test can splice it into source: `U(server) + " + '/a'"`
// becomes `'<base>' + '/a'` and the script does the joining. The URL must hold no single quote.
std::string U(const LoopbackHttpServer& server) { return "'" + server.url("") + "'"; }

// Each row gets its own server and application, so `requests()[0]` can only be that row's request.
// The answer is not looked at: the checks end with what the server recorded.
TEST(LoadVars, RequestsAsTheServerSeesThem) {
    struct Case {
        const char* call;  // U is the server's URL; the object is lv
        const char* requestLine;
        const char* contentType;
        const char* body;
        const char* extraHeader;  // "Name: value" that must be present, or ""
    };
    // The rows pin how a request is built. A GET puts the variables behind the URL, joined with
    // "&" when it already has a query, and keeps a bare "?" when there are none; function
    // properties are left out. The contentType property wins over an added content-type header,
    // and 'x-a' replaces the value stored for 'X-A'.
    const Case cases[] = {
        {"lv.a = 'x y'; lv.b = 1.5; lv.c = 7; lv.f = function() {}; lv.load(U + '/p')",
         "GET /p?a=x%20y&b=1%2e5&c=7 HTTP/1.1", "application/x-www-form-urlencoded", "", ""},
        {"lv.a = 'b'; lv.load(U + '/p?x=1')", "GET /p?x=1&a=b HTTP/1.1", "application/x-www-form-urlencoded", "", ""},
        {"lv.load(U + '/empty')", "GET /empty? HTTP/1.1", "application/x-www-form-urlencoded", "", ""},
        {"lv.v = 'l1\\r\\nX: y\\u00e9'; lv.load(U + '/crlf')", "GET /crlf?v=l1%0d%0aX%3a%20y%c3%a9 HTTP/1.1",
         "application/x-www-form-urlencoded", "", ""},
        {"lv.a = 'b'; lv.send(U + '/s')", "POST /s HTTP/1.1", "application/x-www-form-urlencoded", "a=b", ""},
        {"lv.a = 'b'; lv.send(U + '/s', {}, 'GET')", "GET /s?a=b HTTP/1.1", "application/x-www-form-urlencoded", "", ""},
        {"lv.a = 'b'; lv.sendAndLoad(U + '/sl', new LoadVars())", "POST /sl HTTP/1.1",
         "application/x-www-form-urlencoded", "a=b", ""},
        {"lv.a = 'b'; lv.sendAndLoad(U + '/sl', new LoadVars(), 'get')", "GET /sl?a=b HTTP/1.1",
         "application/x-www-form-urlencoded", "", ""},
        {"lv.contentType = 'text/plain'; lv.addRequestHeader('content-type', 'text/x'); lv.send(U + '/ct')",
         "POST /ct HTTP/1.1", "text/plain", "", ""},
        {"lv.addRequestHeader(['X-A', '1', 'X-B', 2, 'X-C']); lv.addRequestHeader('x-a', '3'); lv.send(U + '/h')",
         "POST /h HTTP/1.1", "application/x-www-form-urlencoded", "", "X-A: 3"},
        {"lv.load('HTTP' + U.substr(4) + '/caps')", "GET /caps? HTTP/1.1", "application/x-www-form-urlencoded", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        LoopbackHttpServer server;
        HttpApp app;
        // The value is that of the row's last call. "true" means the request was accepted; it says
        // nothing about the answer.
        EXPECT_EQ(app.eval("var U = " + U(server) + "; var lv = new LoadVars(); " + c.call), "true");
        // Has to be an ASSERT: the next line indexes the recorded list, which is empty if nothing
        // arrived.
        ASSERT_TRUE(server.waitRequests(1));
        zeltest::HttpRequestParts parts = zeltest::splitHttpRequest(server.requests()[0]);
        EXPECT_EQ(parts.requestLine, c.requestLine);
        EXPECT_EQ(parts.header("Content-Type"), c.contentType);
        EXPECT_EQ(parts.body, c.body);
        // An absent header reads as the empty string, so this demands that no Expect header was
        // sent, for the POST rows as well.
        EXPECT_EQ(parts.header("Expect"), "");
        if (*c.extraHeader) {
            std::string extra = c.extraHeader;
            size_t colon = extra.find(':');
            // The + 2 skips the colon and the space: for "X-A: 3" the colon is at 3, the name is
            // the first three characters and the value starts at 5.
            EXPECT_EQ(parts.header(extra.substr(0, colon)), extra.substr(colon + 2));
        }
        // Lone header names and non-string values are skipped.
        EXPECT_EQ(parts.header("X-B"), "");
        EXPECT_EQ(parts.header("X-C"), "");
    }
}

// Refusal is reported by the call's own return value. A target that is a plain object is refused
// by sendAndLoad, which needs somewhere to put the variables, while the table above shows send
// accepting `{}` as its second argument.
TEST(LoadVars, RefusedCallsSendNothing) {
    LoopbackHttpServer server;
    HttpApp app;
    EXPECT_EQ(app.eval("var U = " + U(server) + "; var lv = new LoadVars(); "
                       "[lv.load('https://127.0.0.1/'), lv.load('ftp://x/'), lv.load(), lv.load(5), lv.load({}),"
                       " lv.send(U, 5), lv.send(U, null), lv.sendAndLoad(U, {}), lv.sendAndLoad(U), "
                       " lv.sendAndLoad('https://x/', new LoadVars())].join()"),
              "false,false,false,false,false,false,false,false,false,false");
    // A false result alone could also come from a request that was handed over and then failed. No
    // http.sendRequest line in the core's log shows that the calls stopped before the core.
    EXPECT_TRUE(app.app.coreLines("http.sendRequest").empty());
}

// The handler's success flag and the object's loaded state are separate. A 200 with a body sets
// both; a 201 decodes its variables and reads as loaded, yet reports false; 404 and 500 leave the
// variables unset; an empty 200 counts as a failed load. With no status at all, the status handler
// gets 0 and the load handler -1.
TEST(LoadVars, AnswersGiveHandlersAndState) {
    struct Case {
        LoopbackHttpServer::Reply reply;
        const char* log;
        const char* vars;  // JSON of [lv.a, lv.b]
    };
    const Case cases[] = {
        {{LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=1&b=two+words"), false},
         "t:status 200|t:load true 200 loaded=true bytes=15/15", "[\"1\",\"two words\"]"},
        {{LoopbackHttpServer::chunked("HTTP/1.1 200 OK", "a=chunk&b=ed", 3), false},
         "t:status 200|t:load true 200 loaded=true bytes=12/12", "[\"chunk\",\"ed\"]"},
        {{LoopbackHttpServer::framed("HTTP/1.1 201 Created", {}, "a=1"), false},
         "t:status 201|t:load false 201 loaded=true bytes=3/3", "[\"1\",null]"},
        {{LoopbackHttpServer::framed("HTTP/1.1 404 Not Found", {}, "a=1"), false},
         "t:status 404|t:load false 404 loaded=false bytes=0/0", "[null,null]"},
        {{LoopbackHttpServer::framed("HTTP/1.1 500 Oops", {}, "a=1"), false},
         "t:status 500|t:load false 500 loaded=false bytes=0/0", "[null,null]"},
        {{LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, ""), false},
         "t:status 200|t:load false 200 loaded=false bytes=0/0", "[null,null]"},
        {{"", true}, "t:status 0|t:load false -1 loaded=false bytes=0/0", "[null,null]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        LoopbackHttpServer server;
        server.reply(c.reply);
        HttpApp app;
        EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 't'); lv.load(" + U(server) + " + '/a')"), "true");
        // Two entries are awaited, the status handler's and then the load handler's; the joined
        // text checks their order too.
        EXPECT_EQ(app.runUntilLog(2), c.log);
        // JSON keeps the quotes, so "1" here also proves that a decoded variable is a string and
        // not a number.
        EXPECT_EQ(app.eval("JSON.stringify([lv.a === undefined ? null : lv.a, lv.b === undefined ? null : lv.b])"),
                  c.vars);
    }
}

// Pins how the code is read from odd status lines. With two spaces the result is 40, which fits a
// field of three characters after the first space: " 40" out of " 404". A line without a code
// gives 0, and -1 in the load handler.
TEST(LoadVars, CannedStatusLines) {
    struct Case {
        const char* statusLine;
        const char* log;
    };
    const Case cases[] = {
        {"HTTP/1.1  404 Not Found", "t:status 40|t:load false 40 loaded=false bytes=0/0"},
        {"HTTP/1.1 2", "t:status 2|t:load false 2 loaded=false bytes=0/0"},
        {"HTTP/1.1", "t:status 0|t:load false -1 loaded=false bytes=0/0"},
        {"", "t:status 0|t:load false -1 loaded=false bytes=0/0"},
        {"HTTP/1.0 200", "t:status 200|t:load true 200 loaded=true bytes=3/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        HttpApp app;
        zelcore::HttpAnswer answer;
        answer.statusLine = c.statusLine;
        answer.headers = {{"X-Y", "z"}};
        answer.body = "a=1";
        // Must be set before the load is called. The client then answers from this object, so the
        // test starts no server and the port in the URL does not matter.
        app.client().cannedAnswer(answer);
        EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 't'); lv.load('http://127.0.0.1:1/')"), "true");
        EXPECT_EQ(app.runUntilLog(2), c.log);
    }
}

TEST(LoadVars, OneRequestAtATimeInOrder) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "n=1234567890"));
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 404 Not Found", {}, "n=2"));
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "n=12345678901234567890"));
    HttpApp app;
    // Holding comes before the loads, so the first request stays unfinished while the other two
    // are queued behind it.
    app.client().holdAnswers();
    EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 'a'); var U = " + U(server) +
                       "; [lv.load(U + '/1'), lv.load(U + '/2'), lv.load(U + '/3')].join()"),
              "true,true,true");
    ASSERT_TRUE(server.waitRequests(1));
    // Gives the client time in which a second request could have gone out, so the count of 1 below
    // is not merely read too early. The result is ignored on purpose: only the count matters.
    app.client().waitIdle(5000);
    EXPECT_EQ(server.requests().size(), 1u);
    app.client().releaseAnswers();
    // A 404 after a good load reads as not loaded; the total only grows.
    EXPECT_EQ(app.runUntilLog(6),
              "a:status 200|a:load true 200 loaded=true bytes=12/12|a:status 404|a:load false 404 loaded=false "
              "bytes=0/12|a:status 200|a:load true 200 loaded=true bytes=22/34");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(zeltest::splitHttpRequest(server.requests()[1]).requestLine, "GET /2? HTTP/1.1");
    // Twenty digits are more than a double can hold exactly, so an unchanged value shows that the
    // text was not turned into a number on the way.
    EXPECT_EQ(app.eval("lv.n"), "12345678901234567890");
}

TEST(LoadVars, SendAndLoadDescribesTheTarget) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "r=ok"));
    HttpApp app;
    EXPECT_EQ(app.eval("var src = new LoadVars(); var t = track(new LoadVars(), 't'); src.q = 1;"
                       "src.sendAndLoad(" + U(server) + " + '/x', t)"),
              "true");
    EXPECT_EQ(app.runUntilLog(2), "t:status 200|t:load true 200 loaded=true bytes=4/4");
    // The source must stay untouched: src.r is undefined, which join() writes as nothing, hence
    // the two commas in a row.
    EXPECT_EQ(app.eval("[t.r, src.r, src.loaded, src.getBytesLoaded()].join()"), "ok,,false,0");
}

TEST(LoadVars, ARefusedRequestDoesNotStallTheNext) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=2"));
    HttpApp app;
    // Armed before the script runs, so the refusal hits the first load. That load still returns
    // true and reports its failure through the handlers, and the second one must then be sent.
    app.app.completer().refuseNext("http.sendRequest", 5);
    EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 'r'); var U = " + U(server) +
                       "; [lv.load(U + '/1'), lv.load(U + '/2')].join()"),
              "true,true");
    EXPECT_EQ(app.runUntilLog(4),
              "r:status 0|r:load false -1 loaded=false bytes=0/0|r:status 200|r:load true 200 loaded=true bytes=3/3");
    ASSERT_TRUE(server.waitRequests(1));
    // The first request the server ever recorded is /2, so the refused one did not reach the wire.
    EXPECT_EQ(zeltest::splitHttpRequest(server.requests()[0]).requestLine, "GET /2? HTTP/1.1");
}

TEST(LoadVars, OnDataTakesTheBodyInsteadOfOnLoad) {
    LoopbackHttpServer server;
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=1"));
    server.reply(LoopbackHttpServer::framed("HTTP/1.1 404 Not Found", {}, "a=2"));
    HttpApp app;
    EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 'd'); lv.onData = function(t) { log.push('data ' + t); };"
                       "var U = " + U(server) + "; lv.load(U); lv.load(U)"),
              "true");
    // Two entries per request: the status handler still runs, and onData stands in the place of
    // the load entry. For the 404 it is called with undefined and not with the body "a=2".
    EXPECT_EQ(app.runUntilLog(4), "d:status 200|data a=1|d:status 404|data undefined");
}

TEST(LoadVars, DecodeAndEncode) {
    HttpApp app;
    // A repeated name keeps its last value, a part without "=" sets nothing (null in the JSON), a
    // malformed escape stays as written, and %00 becomes a real zero unit, which is why e has
    // length 3.
    EXPECT_EQ(app.eval("var lv = new LoadVars(); lv.decode('a=1&bad&c=x+y%2B&d=100%off&e=a%00b&f=&a=2&g=%4'); "
                       "JSON.stringify([lv.a, lv.bad, lv.c, lv.d, lv.e.length, lv.e.charCodeAt(1), lv.f, lv.g])"),
              "[\"2\",null,\"x y+\",\"100%off\",3,0,\"\",\"%4\"]");
    // Strings and numbers are written; booleans, null and functions are left out. The key 7 comes
    // first although it was set late, because script objects enumerate integer keys before the
    // others.
    EXPECT_EQ(app.eval("var e = new LoadVars(); e.a = 1.5; e.b = -3; e.c = true; e.d = null; e['x y'] = 'a&b=c';"
                       " e[7] = 'n'; e.f = function() {}; e.toString()"),
              "7=n&a=1%2e5&b=%2d3&x%20y=a%26b%3dc");
    EXPECT_EQ(app.eval("var r = new LoadVars(); r.decode(e.toString()); [r['x y'], r[7], r.a].join()"), "a&b=c,n,1.5");
    // Decoded names are assigned as a script would: the class's accessors take their own names.
    EXPECT_EQ(app.eval("var p = new LoadVars(); p.decode('contentType=text%2fx&loaded=1&toString=t&3=n');"
                       "[p.contentType, p.loaded, p.hasOwnProperty('contentType'), p.toString, p[3]].join()"),
              "text/x,false,false,t,n");
}

TEST(LoadVars, FormCodec) {
    struct Case {
        std::string in, out;
    };
    // Marks such as "." and "-" are escaped too; a server decodes them as the plain bytes.
    const Case encodes[] = {{"", ""}, {"Zz 1/", "Zz%201%2f"}, {"a.b-c", "a%2eb%2dc"}, {"1.5", "1%2e5"},
                            {"a&b=c+d%", "a%26b%3dc%2bd%25"}, {"\r\n\x7f", "%0d%0a%7f"}};
    for (const Case& c : encodes) EXPECT_EQ(ktl::js::formEncode(c.in), c.out) << c.in;
    // A "%" without two hex digits after it is copied and decoding resumes at the next character:
    // in "%%41" the first "%" stays and "%41" becomes "A". The last expected value needs its
    // explicit length 3, since a plain literal would end at the zero byte.
    const Case decodes[] = {{"", ""},           {"abc", "abc"},       {"a+b++", "a b  "},    {"%41%4a%4A", "AJJ"},
                            {"%", "%"},         {"%4", "%4"},         {"%%41", "%A"},        {"%zz%4g", "%zz%4g"},
                            {"100%off", "100%off"}, {"%2B+", "+ "}, {std::string("a%00b"), std::string("a\0b", 3)}};
    for (const Case& c : decodes) EXPECT_EQ(ktl::js::formDecode(c.in), c.out) << c.in;
    std::vector<std::string> pairs;
    // The split comes before the decoding and uses the first "=" only, so "x=y=z" gives "y=z". An
    // empty name or value is still a pair; empty parts and parts without "=" are dropped.
    ktl::js::formDecodePairs("=v&n=&&bad&x=y=z&%41+=%42&last", [&](const std::string& name, const std::string& value) {
        pairs.push_back(name + "|" + value);
    });
    EXPECT_EQ(pairs, (std::vector<std::string>{"|v", "n|", "x|y=z", "A |B"}));
}

// A File fixture longer than every answer.
std::string readAll(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LoadVars, FileTargets) {
    struct Case {
        const char* open;  // how the File is opened before the send ("" closed)
        const char* expected;
        bool warned;
    };
    // A closed File has its content replaced. One open for writing is overwritten from its
    // position: "01", then "a=ok" over 2345, then the rest. One open for reading is left alone and
    // gives one warning for the two sends, as the 404 has nothing to write.
    const Case cases[] = {
        {"", "a=ok", false},
        {"f.open('text', 'write'); f.position = 2;", "01a=ok67890123456789", false},
        {"f.open('text', 'read');", "01234567890123456789", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        LoopbackHttpServer server;
        server.reply(LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=ok"));
        server.reply(LoopbackHttpServer::framed("HTTP/1.1 404 Not Found", {}, "nope"));
        HttpApp app;
        { std::ofstream(app.app.folder() + "/out.txt", std::ios::binary) << "01234567890123456789"; }
        EXPECT_EQ(app.eval(std::string("var f = new File('out.txt'); ") + c.open + "var lv = new LoadVars(); var U = " +
                           U(server) + "; lv.send(U, f) && lv.send(U, f)"),
                  "true");
        // Both answers completed: the second request is sent after the first one's completion.
        ASSERT_TRUE(zeltest::waitUntil([&] {
            // Completions are handled in the application's jobs, so each poll has to run them;
            // otherwise the second request would not be sent.
            app.run();
            // Two recorded requests are not enough: the second answer may still be under way or
            // its job still queued.
            return server.requests().size() == 2 && app.client().waitIdle(10) && app.queue->size() == 0;
        }));
        app.run();
        // Closes the script's File before the test reads the disk; in the row that left it closed
        // the condition skips the call.
        app.eval("f.isOpen && f.close()");
        // The 404's body is never written.
        EXPECT_EQ(readAll(app.app.folder() + "/out.txt"), c.expected);
        // The warning reaches the core's log at warning severity.
        EXPECT_EQ(app.app.coreLines("admin.log").size(), c.warned ? 1u : 0u);
    }
}

TEST(LoadVars, LoadFromFile) {
    HttpApp app;
    { std::ofstream(app.app.folder() + "/vars.txt", std::ios::binary) << "a=from+file&b=2"; }
    { std::ofstream(app.app.folder() + "/empty.txt", std::ios::binary); }
    EXPECT_EQ(app.eval("var lv = track(new LoadVars(), 'f'); var e = track(new LoadVars(), 'e');"
                       "[lv.load(new File('vars.txt')), e.load(new File('empty.txt'))].join()"),
              "true,true");
    // A file goes through the same handlers as a web answer: content reads as status 200 with its
    // byte count, an empty file as a failed load with status 400.
    EXPECT_EQ(app.runUntilLog(4),
              "f:status 200|f:load true 200 loaded=true bytes=15/15|e:status 400|e:load false 400 loaded=false bytes=0/0");
    EXPECT_EQ(app.eval("lv.a"), "from file");
}

TEST(LoadVars, TeardownWithHeldAnswers) {
    LoopbackHttpServer server;
    auto app = std::make_unique<HttpApp>();
    app->client().holdAnswers();
    EXPECT_EQ(app->eval("var U = " + U(server) + "; var lv = track(new LoadVars(), 'h'); var t = new LoadVars();"
                        "[lv.load(U), lv.sendAndLoad(U, t), new LoadVars().send(U, new File('x.txt'))].join()"),
              "true,true,true");
    // Three calls were accepted but two requests are awaited: the sendAndLoad belongs to the same
    // object as the first load and waits behind it, while the send comes from another object.
    ASSERT_TRUE(server.waitRequests(2));
    app->client().waitIdle(5000);
    // The answers are still held here, so the application ends with requests open and one queued.
    // Nothing is checked afterwards: the test passes if termination and destruction finish. The
    // server was declared first and outlives the application.
    app->terminate();
    app.reset();
}

}  // namespace
