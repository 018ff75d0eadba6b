// What the HTTP requests of LoadVars objects and XML documents hold counts in the application's
// memory account: a script that queues request bodies past a small limit ends as out of memory,
// the application keeps serving, and once the requests are done the account is back where it
// started.
//
// Bounded: a failing account lets the loop queue a few hundred MB at most, never the machine's
// memory.
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>

#include <gtest/gtest.h>

#include <string>

#include "HttpScriptApp.h"
#include "LoopbackHttpServer.h"
#include "RZException.h"
#include "ZelEngine.h"

namespace {

using zeltest::HttpApp;
using zeltest::LoopbackHttpServer;

uint64_t accounted(HttpApp& app) { return app.app.accountedAfterCollection(); }

// The script's value, or "out of memory" when the job ended that way.
std::string evalOrOutOfMemory(HttpApp& app, const std::string& code) {
    try {
        return app.eval(code);
    } catch (const RZVMOutOfMemory&) {
        return "out of memory";
    }
}

// A global variable's count, read without running script.
size_t globalCount(HttpApp& app, const char* name) {
    double value = -1;
    app.app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue v(cx);
        if (JS_GetProperty(cx, global, name, &v) && v.isNumber()) value = v.toNumber();
    });
    return value < 0 ? 0 : size_t(value);
}

// Runs the answers until no request is in flight or waiting for its job.
bool drain(HttpApp& app) {
    return zeltest::waitUntil([&] {
        app.run();
        return app.client().waitIdle(10) && app.queue->size() == 0;
    });
}

TEST(HttpOwner, QueuedRequestsCountInTheMemoryAccount) {
    constexpr uint64_t kBody = 100000;
    struct Case {
        const char* kind;
        const char* make;  // makes the source o and the tracked target t; big is a text of kBody bytes
    };
    const Case cases[] = {
        {"LoadVars", "var o = new LoadVars(); o.v = big; var t = track(new LoadVars(), 't');"},
        {"XML", "var o = new XML('<a>' + big + '</a>'); var t = track(new XML(), 't');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LoopbackHttpServer server;
        HttpApp app("<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>");
        // The first answer waits: every later request stays queued behind it.
        app.client().holdAnswers();
        ASSERT_EQ(app.eval("var big = new Array(" + std::to_string(kBody + 1) + ").join('x'); var U = '" +
                           server.url("/m") + "'; " + c.make + " var n = 0; 0"),
                  "0");
        const uint64_t before = accounted(app);
        EXPECT_EQ(evalOrOutOfMemory(app, "for (var i = 0; i < 3000; ++i) { o.sendAndLoad(U, t); ++n; } n"),
                  "out of memory");
        // Read off the global, not by a script: the queued bodies keep the account past the limit,
        // so a script whose compilation set off a collection would be stopped at its next check.
        const size_t queued = globalCount(app, "n");
        EXPECT_GT(queued, 0u);
        EXPECT_LT(queued, 3000u);
        // The application keeps serving: while the queued bodies hold the account past its limit a
        // call is answered, or ends as out of memory when a collection's check lands in it.
        const std::string next = evalOrOutOfMemory(app, "1 + 1");
        EXPECT_TRUE(next == "2" || next == "out of memory") << next;
        // Every queued request is sent in turn, also while its handlers' jobs end out of memory;
        // then their bytes have left the account.
        app.client().releaseAnswers();
        ASSERT_TRUE(drain(app));
        EXPECT_GE(server.requests().size(), queued);
        EXPECT_LE(server.requests().size(), queued + 1);
        EXPECT_LT(accounted(app), before + kBody / 2);
        EXPECT_EQ(app.eval("1 + 1"), "2");
        // And the object's next request is answered as usual.
        app.eval("log = []; o.sendAndLoad(U, t)");
        EXPECT_EQ(app.runUntilLog(2).substr(0, 12), "t:status 200");
    }
}

TEST(HttpOwner, RequestHeadersCountInTheMemoryAccount) {
    constexpr uint64_t kValue = 10000;
    for (const char* make : {"new LoadVars()", "new XML()"}) {
        SCOPED_TRACE(make);
        HttpApp app("<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>");
        ASSERT_EQ(app.eval("var v = new Array(" + std::to_string(kValue + 1) + ").join('h'); var o = " + make +
                           "; function fill(count, value) { for (var i = 0; i < count; ++i) "
                           "o.addRequestHeader('X-' + i, value); }; 0"),
                  "0");
        const uint64_t before = accounted(app);
        // 2 MB under a limit of 4: held and counted.
        app.eval("fill(200, v)");
        EXPECT_GE(accounted(app), before + 200 * kValue);
        // A later spelling of a name replaces its value: the account follows the map.
        app.eval("fill(200, '')");
        EXPECT_LT(accounted(app), before + 20 * kValue);
        // Past the limit the job ends as out of memory.
        EXPECT_EQ(evalOrOutOfMemory(app, "fill(3000, v); 'all'"), "out of memory");
        // The object goes: its finalizer takes the bytes off.
        evalOrOutOfMemory(app, "o = null");
        EXPECT_EQ(app.eval("o"), "null");
        EXPECT_LT(accounted(app), before + 20 * kValue);
        EXPECT_EQ(app.eval("1 + 1"), "2");
    }
}

}  // namespace

namespace {

// A header pair the wire cannot carry as given (a name that is no token, CR, LF or a zero unit in
// either text) is skipped by LoadVars and XML alike; the pairs beside it still go. What the peer
// records is the proof: no row puts an "X-Evil" header on the wire.
TEST(HttpOwner, HeadersThatWouldEndTheirLineAreSkipped) {
    struct Row {
        const char* add;       // the addRequestHeader arguments
        const char* expected;  // "Name=value;" for each header of ours that must arrive
    };
    const Row rows[] = {
        {"'X-A', 'v\\r\\nX-Evil: 1'", ""},
        {"'X-A', 'v\\nX-Evil: 1'", ""},
        {"'X-A', 'v\\rX-Evil: 1'", ""},
        {"'X-A\\r\\nX-Evil', '1'", ""},
        {"'X-Evil: 1\\r\\nX-A', '1'", ""},
        {"'X A', '1'", ""},
        {"'', '1'", ""},
        {"'X-A', 'a\\u0000X-Evil: 1'", ""},
        {"'X-A\\u0000', '1'", ""},
        {"['X-Ok', '1', 'X-Bad', 'a\\r\\nX-Evil: 1', 'X-Evil\\n', '2', 'X-Ok2', '2']", "X-Ok=1;X-Ok2=2;"},
        {"'X-Ok', 'tab\\tand \\u00e9 !#'", "X-Ok=tab\tand \xC3\xA9 !#;"},
        // The contentType property goes the same way: skipped, the request still sent.
        {"'X-Ok', '1'); o.contentType = ('text/x\\r\\nX-Evil: 1'", "X-Ok=1;"},
    };
    for (const char* make : {"new LoadVars()", "new XML('<a/>')"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(make) + " " + row.add);
            LoopbackHttpServer server;
            HttpApp app;
            app.eval("var o = " + std::string(make) + "; o.addRequestHeader(" + row.add + "); o.send('" +
                     server.url("/h") + "'); 0");
            ASSERT_TRUE(server.waitRequests(1));
            const std::string raw = server.requests()[0];
            EXPECT_EQ(raw.find("X-Evil"), std::string::npos) << raw;
            std::string ours;
            for (const auto& [name, value] : zeltest::splitHttpRequest(raw).headers)
                if (name.compare(0, 2, "X-") == 0) ours += name + "=" + value + ";";
            EXPECT_EQ(ours, row.expected) << raw;
        }
    }
}

}  // namespace
