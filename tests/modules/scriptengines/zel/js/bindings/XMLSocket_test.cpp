// The XMLSocket object on a real machine over the stand-in core's sockets: a transcript against a
// loopback server the test starts (connect, send, framing across TCP reads, the peer's close),
// a failed connect, the pin that keeps an unreferenced connected socket alive, the port and send
// conversion tables, and the framing of exact chunks (NUL-ended messages, the XML stream with its
// tags, onXML and the unprocessed-text limit).
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreXMLSocket.h"
#include "ScriptAppHarness.h"
#include "WaitUntil.h"
#include "bindings/Application.h"
#include "bindings/XMLSocket.h"

using ktl::script::IntrusivePtr;
using zelcore::CoreTcpServer;
using zelcore::CoreXMLSocket;

namespace {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// An application whose events wait in a queue until the test runs them; `log` collects what the
// handlers saw, `codes(s)` shows a text unit by unit.
class SockApp {
public:
    SockApp()
        : app("var log = []; function codes(s) { var c = []; for (var i = 0; i < s.length; ++i) "
              "c.push(s.charCodeAt(i)); return c.join('.'); } "
              "function watch(s) { s.onConnect = function(ok) { log.push('connect:' + ok); }; "
              "s.onData = function(d) { log.push('data:' + d); }; "
              "s.onClose = function() { log.push('close'); }; return s; }") {
        app.vm().getAppHook()->setRequestQueue(queue.get());
    }
    ~SockApp() {
        run();
        // The script side goes first: what its teardown posts (a closed socket's event) must not
        // stay in the queue, holding the contexts that hold the queue.
        app.terminate();
        queue->clear();
    }
    std::string eval(const std::string& code) { return app.eval(code); }
    size_t run() { return app.runJobs(*queue); }
    // Runs the jobs as they come until the expression is true (bounded).
    bool runUntil(const std::string& condition) {
        return zeltest::waitUntil([&] {
            run();
            return eval(condition) == "true";
        });
    }
    IntrusivePtr<CoreXMLSocket> socket(int number) { return app.objModel().xmlSockets().byNumber(number); }
    void gc() {
        app.collect();
        run();
    }
    size_t sockets() { return app.vm().getAppHook()->xmlSocketCount(); }
    // The hook of the socket in the global variable.
    RZXMLSocketJSHook* hookOf(const std::string& name) {
        RZXMLSocketJSHook* hook = nullptr;
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue v(cx);
            if (JS_GetProperty(cx, global, name.c_str(), &v) && v.isObject())
                hook = static_cast<RZXMLSocketJSHook*>(ktl::js::getObjectPrivate(&v.toObject()));
        });
        return hook;
    }
    std::string lastLine(const std::string& prefix) {
        auto lines = app.coreLines(prefix);
        return lines.empty() ? std::string() : lines.back();
    }

    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
};

std::string portOf(const CoreTcpServer& server) { return std::to_string(server.port()); }

TEST(XMLSocket, LoopbackTranscript) {
    CoreTcpServer server;
    ASSERT_NE(server.port(), 0);
    SockApp a;
    EXPECT_EQ(a.eval("var s = watch(new XMLSocket()); s.connect('127.0.0.1', " + portOf(server) + ")"), "true");
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    EXPECT_EQ(a.eval("log.join()"), "connect:true");
    ASSERT_TRUE(server.waitAccepted(1, 10000));
    // Each value its own text, then one zero byte.
    EXPECT_EQ(a.eval("s.send('x', 5)"), "true");
    ASSERT_TRUE(server.waitReceived(3, 10000));
    EXPECT_EQ(server.received(), bytes(std::string("x5\0", 3)));
    // A message cut by the reads arrives whole.
    server.send(bytes(std::string("a\0b", 3)));
    ASSERT_TRUE(a.runUntil("log.length == 2"));
    server.send(bytes(std::string("c\0", 2)));
    ASSERT_TRUE(a.runUntil("log.length == 3"));
    EXPECT_EQ(a.eval("log.join()"), "connect:true,data:a,data:bc");
    // What came before the peer's close is delivered, then the close.
    server.send(bytes(std::string("bye\0", 4)));
    server.closeConnections();
    ASSERT_TRUE(a.runUntil("log.length == 5"));
    EXPECT_EQ(a.eval("log.join()"), "connect:true,data:a,data:bc,data:bye,close");
    EXPECT_EQ(a.eval("s.send('late')"), "false");
}

TEST(XMLSocket, ClosedPortFailsAndTheObjectGoes) {
    int port = 0;
    {
        CoreTcpServer gone;
        port = gone.port();
    }
    SockApp a;
    EXPECT_EQ(a.eval("(function() { watch(new XMLSocket()).connect('127.0.0.1', " + std::to_string(port) +
                     "); })(); true"),
              "true");
    EXPECT_EQ(a.sockets(), 1u);
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    EXPECT_EQ(a.eval("log.join()"), "connect:false");
    a.gc();
    EXPECT_EQ(a.sockets(), 0u);
    // No close follows a failed connect.
    EXPECT_EQ(a.eval("log.join()"), "connect:false");
}

TEST(XMLSocket, AnUnreferencedConnectedSocketSurvivesCollections) {
    CoreTcpServer server;
    SockApp a;
    a.eval("(function() { watch(new XMLSocket()).connect('127.0.0.1', " + portOf(server) + "); })();");
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    a.gc();
    a.gc();
    EXPECT_EQ(a.sockets(), 1u);
    ASSERT_TRUE(server.waitAccepted(1, 10000));
    server.send(bytes(std::string("hi\0", 3)));
    ASSERT_TRUE(a.runUntil("log.length == 2"));
    server.closeConnections();
    ASSERT_TRUE(a.runUntil("log.length == 3"));
    EXPECT_EQ(a.eval("log.join()"), "connect:true,data:hi,close");
    a.gc();
    EXPECT_EQ(a.sockets(), 0u);
}

TEST(XMLSocket, PortTable) {
    struct Case {
        const char* args;
        const char* result;
        const char* coreLine;  // "" when the core is not called
    };
    const Case cases[] = {
        {"'127.0.0.1', 80", "false", ""},
        {"'127.0.0.1', 1023", "false", ""},
        {"'127.0.0.1', 1024", "true", "xmlsocket.connect \"127.0.0.1\" 1024"},
        {"'127.0.0.1', 65535", "true", "xmlsocket.connect \"127.0.0.1\" 65535"},
        {"'127.0.0.1', 1024.9", "true", "xmlsocket.connect \"127.0.0.1\" 1024"},
        {"'127.0.0.1', 65536", "false", ""},
        {"'127.0.0.1', '1024'", "false", ""},
        {"'127.0.0.1', NaN", "false", ""},
        {"'127.0.0.1'", "false", ""},
        // A host that is no string: the default host name.
        {"7, 1024", "true", "xmlsocket.connect \"localhost\" 1024"},
    };
    for (const Case& c : cases) {
        SockApp a;
        EXPECT_EQ(a.eval(std::string("var s = new XMLSocket(); s.connect(") + c.args + ")"), c.result) << c.args;
        EXPECT_EQ(a.lastLine("xmlsocket.connect "), c.coreLine) << c.args;
        a.eval("s.close()");
    }
}

TEST(XMLSocket, RefusedConnectLeavesNoPin) {
    SockApp a;
    a.app.completer().refuseNext("xmlsocket.connect", 1);
    EXPECT_EQ(a.eval("var s = new XMLSocket(); s.connect('127.0.0.1', 2000)"), "false");
    a.eval("s = null");
    a.gc();
    EXPECT_EQ(a.sockets(), 0u);
}

TEST(XMLSocket, SendConversionTable) {
    CoreTcpServer server;
    SockApp a;
    a.eval("var s = watch(new XMLSocket()); s.connect('127.0.0.1', " + portOf(server) + ")");
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    struct Case {
        const char* value;
        const char* line;  // the send line, "" for none
        const char* result;
    };
    const Case cases[] = {
        {"'text'", "xmlsocket.send \"text\"", "true"},
        {"2.5", "xmlsocket.send \"2.5\"", "true"},
        {"null", "xmlsocket.send \"[Object]\"", "true"},
        {"{}", "xmlsocket.send \"[object Object]\"", "true"},
        {"{toString: function() { return 7; }}", "xmlsocket.send \"[Object]\"", "true"},
        {"{toString: 5}", "xmlsocket.send \"[Object]\"", "true"},
        {"'a\\0b'", "", "false"},
    };
    for (const Case& c : cases) {
        a.app.coreLog().clear();
        EXPECT_EQ(a.eval(std::string("s.send(") + c.value + ")"), c.result) << c.value;
        EXPECT_EQ(a.lastLine("xmlsocket.send"), c.line) << c.value;
        EXPECT_EQ(a.app.coreLines("xmlsocket.endMessage").size(), c.line[0] ? 1u : 0u) << c.value;
    }
    // toString runs once.
    EXPECT_EQ(a.eval("var calls = 0; s.send({toString: function() { ++calls; return 'once'; }}); calls"), "1");
    EXPECT_EQ(a.lastLine("xmlsocket.send"), "xmlsocket.send \"once\"");
    // A second value with a zero byte sends nothing of the first either.
    a.app.coreLog().clear();
    EXPECT_EQ(a.eval("s.send('ok', 'bad\\0')"), "false");
    EXPECT_TRUE(a.app.coreLines("xmlsocket.").empty());
    // No stream framing here.
    EXPECT_EQ(a.eval("s.streamBegin({to: 'x'})"), "false");
    EXPECT_EQ(a.eval("s.streamEnd()"), "false");
}

TEST(XMLSocket, StreamBeginAndEnd) {
    CoreTcpServer server;
    SockApp a;
    a.eval("var s = watch(new XMLSocket('Stream')); s.connect('127.0.0.1', " + portOf(server) + ")");
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    ASSERT_TRUE(server.waitAccepted(1, 10000));
    // Only string properties, their values escaped.
    EXPECT_EQ(a.eval("s.streamBegin({to: 'a&b<\"c\">', n: 5})"), "true");
    const std::string first = "<stream:stream to=\"a&amp;b&lt;&quot;c&quot;&gt;\">";
    ASSERT_TRUE(server.waitReceived(first.size(), 10000));
    EXPECT_EQ(server.received(), bytes(first));
    // Strings are written as they are.
    EXPECT_EQ(a.eval("s.streamBegin('version=\"1.0\"', 3, 'x')"), "true");
    const std::string second = first + "<stream:stream version=\"1.0\" x>";
    ASSERT_TRUE(server.waitReceived(second.size(), 10000));
    EXPECT_EQ(a.eval("s.streamEnd()"), "true");
    const std::string third = second + "</stream:stream>";
    ASSERT_TRUE(server.waitReceived(third.size(), 10000));
    EXPECT_EQ(server.received(), bytes(third));
    // send adds no zero byte in stream framing; without values it sends nothing.
    EXPECT_EQ(a.eval("s.send()"), "false");
    EXPECT_EQ(a.eval("s.send('<m/>')"), "true");
    ASSERT_TRUE(server.waitReceived(third.size() + 4, 10000));
    EXPECT_EQ(server.received(), bytes(third + "<m/>"));
    // The socket stays open after streamEnd.
    EXPECT_EQ(a.eval("log.join()"), "connect:true");
}

// Feeds the chunks one event each and answers the log.
std::string framed(const char* mode, const std::vector<std::string>& chunks, const std::string& setup = "") {
    SockApp a;
    a.eval(std::string("var s = new XMLSocket(") + mode + "); s.onData = function(d) { log.push(codes(d)); }; " +
           "s.onStreamBegin = function(t) { log.push('begin:' + JSON.stringify(t)); }; " +
           "s.onStreamEnd = function() { log.push('end:' + arguments.length); }; " + setup);
    for (const std::string& chunk : chunks) a.socket(1)->injectData(bytes(chunk));
    a.run();
    std::string closed = a.app.coreLines("xmlsocket.close").empty() ? "" : "|closed";
    // The limit's close says why.
    bool reported = false;
    for (const std::string& line : a.app.coreLines(""))
        if (line.find("Receiving too much unprocessed data from server; closing the connection.") != std::string::npos)
            reported = true;
    if (reported) closed += "+reported";
    return a.eval("log.join(' ')") + closed;
}

std::string codesOf(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (out.empty() ? "" : ".") + std::to_string(c);
    return out;
}

TEST(XMLSocket, NulFramingTable) {
    struct Case {
        std::vector<std::string> chunks;
        std::string expected;
    };
    const Case cases[] = {
        {{"ab", "cd", std::string("e\0", 2)}, codesOf("abcde")},
        {{std::string("\0\0", 2)}, ""},
        {{std::string("a\0\0b\0", 5)}, codesOf("a") + " " + codesOf("b")},
        // Bytes above 127 are one unit each, also when a character is cut between chunks.
        {{std::string("\xC3\xA9\xFF\0", 4)}, "195.169.255"},
        {{"\xE2\x82", std::string("\xAC\0", 2)}, "226.130.172"},
        {{""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(framed("", c.chunks), c.expected) << c.expected;
}

TEST(XMLSocket, StreamFramingTable) {
    struct Case {
        const char* mode;
        std::vector<std::string> chunks;
        const char* setup;
        std::string expected;
    };
    const std::string big(5000, 'x');
    const Case cases[] = {
        {"'STREAM'",
         {"<stream:stream to='a' id=\"5\">", "<m>1</m><n/><o>"},
         "",
         "begin:{\"to\":\"a\",\"id\":\"5\"} " + codesOf("<m>1</m>") + " " + codesOf("<n/>")},
        {"'stream'", {"<stream:stream><a>1</a></stream:stream>"}, "", "begin:{} " + codesOf("<a>1</a>") + " end:0|closed"},
        // The limit counts each element as it is built: one over it is refused in one chunk too.
        {"'stream'", {"<stream:stream><m>" + big + "</m><n>"}, "", "begin:{}|closed+reported"},
        {"'stream'", {"<stream:stream><m>x</m><m>" + big + "</m><n/>"}, "", "begin:{} " + codesOf("<m>x</m>") + "|closed+reported"},
        {"'stream'", {"<stream:stream><m/><n>" + big}, "", "begin:{} " + codesOf("<m/>") + "|closed+reported"},
        {"'stream'", {"<stream:stream><n>" + std::string(4093, 'x')}, "", "begin:{}"},
        {"'stream'", {"<stream:stream><n>" + std::string(4094, 'x')}, "", "begin:{}|closed+reported"},
        {"'stream'", {"<stream:stream><n>" + big}, "s.maxUnprocessedChars = -1;", "begin:{}"},
        {"'stream'", {"<stream:stream><n>" + big}, "s.maxUnprocessedChars = 0;", "begin:{}|closed+reported"},
        // The opening tag counts too: held in pieces it would be over the limit.
        {"'stream'", {"<stream:stream><n/>"}, "s.maxUnprocessedCharCount = 14;", "|closed+reported"},
        {"'stream'", {"<stream:stream><n>" + std::string(20, 'x')}, "s.maxUnprocessedCharCount = 16;", "begin:{}|closed+reported"},
        {"'stream'", {"<stream:stream><n>" + std::string(5, 'x')}, "s.maxUnprocessedCharCount = 16;", "begin:{}"},
        {"'stream'", {"<stream:stream><n>" + std::string(20, 'x')},
         "s.maxUnprocessedChars = 0; s.maxUnprocessedCharCount = 16;", "begin:{}"},
        // NUL framing has the same limit, counted the same way.
        {"", {big}, "", "|closed+reported"},
        {"", {std::string(10000, 'x') + '\0'}, "", "|closed+reported"},
        {"", {std::string(4500, 'x'), std::string(5500, 'x') + '\0'}, "", "|closed+reported"},
        {"", {std::string(2000, 'x'), std::string(2096, 'x') + '\0', "ab" + std::string(1, '\0')},
         "", codesOf(std::string(4096, 'x')) + " " + codesOf("ab")},
        // A bad byte costs only itself, beside valid elements.
        {"'stream'", {"<a>\xFF\xFE</a><b>ok</b>"}, "", codesOf("<a>\xEF\xBF\xBD\xEF\xBF\xBD</a>") + " " + codesOf("<b>ok</b>")},
        {"", {std::string(4096, 'x')}, "", ""},
        {"", {big}, "s.maxUnprocessedChars = -1;", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(framed(c.mode, c.chunks, c.setup), c.expected) << c.expected;
}

TEST(XMLSocket, ElementsWithoutOnDataReachOnXML) {
    SockApp a;
    a.eval("var s = new XMLSocket('stream'); s.onXML = function(doc) { "
           "log.push(doc.firstChild.nodeName + '=' + doc.firstChild.attributes.v); };");
    a.socket(1)->injectData(bytes("<stream:stream><msg v=\"1\"/><msg v='2'></msg>"));
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "msg=1,msg=2");
}

TEST(XMLSocket, CloseEvents) {
    SockApp a;
    a.eval("var s = watch(new XMLSocket()); s.onData = function(d) { log.push(d); throw new Error('no'); };");
    RZJSHook* hook = a.hookOf("s");
    ASSERT_NE(hook, nullptr);
    a.socket(1)->injectData(bytes(std::string("a\0b\0", 4)));
    a.run();
    // A throwing handler leaves no pin behind.
    EXPECT_EQ(hook->pinCount(), 0);
    EXPECT_EQ(a.eval("log.join()"), "a,b");
    // Each failed call is logged as a warning.
    size_t warnings = 0;
    for (const std::string& line : a.app.coreLines("admin.log"))
        if (line.find("Call failed: Failed to call XMLSocket.onData") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 2u);
    // A close with value 0 calls nothing.
    a.socket(1)->injectClose(0);
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "a,b");
    a.socket(1)->injectClose(3);
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "a,b,close");
}

TEST(XMLSocket, DataAfterTheScriptsCloseIsDropped) {
    CoreTcpServer server;
    SockApp a;
    a.eval("var s = watch(new XMLSocket()); s.connect('127.0.0.1', " + portOf(server) + ")");
    ASSERT_TRUE(a.runUntil("log.length == 1"));
    // Queued before the close, run after it.
    a.socket(1)->injectData(bytes(std::string("late\0", 5)));
    a.eval("s.close()");
    ASSERT_TRUE(a.runUntil("log.length == 2"));
    EXPECT_EQ(a.eval("log.join()"), "connect:true,close");
    // A new connection is the script's again.
    a.eval("s.connect('127.0.0.1', " + portOf(server) + ")");
    ASSERT_TRUE(a.runUntil("log.length == 3"));
    a.socket(1)->injectData(bytes(std::string("new\0", 4)));
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "connect:true,close,connect:true,data:new");
}

TEST(XMLSocket, ConstructorModes) {
    SockApp a;
    EXPECT_EQ(a.eval("var r = []; [undefined, 'STREAM', 'sTrEaM', 'streams', 5].forEach(function(m) { "
                     "var s = m === undefined ? new XMLSocket() : new XMLSocket(m); r.push(s.onStreamBegin()); }); "
                     "r.join()"),
              "true,true,true,true,true");
    EXPECT_EQ(a.eval("try { XMLSocket(); 'no error'; } catch (e) { 'error'; }"), "error");
    a.eval("var s0 = new XMLSocket(), s1 = new XMLSocket('STREAM'), s2 = new XMLSocket('sTrEaM'), "
           "s3 = new XMLSocket('streams'), s4 = new XMLSocket(5);");
    const int32_t expected[] = {0, 1, 1, 0, 0};
    for (int i = 0; i < 5; ++i) {
        RZXMLSocketJSHook* hook = a.hookOf("s" + std::to_string(i));
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(hook->mode(), expected[i]) << i;
    }
}

}  // namespace

namespace {

TEST(XMLSocket, EventsAfterTheObjectWentAreDropped) {
    SockApp a;
    a.eval("(function() { var s = new XMLSocket(); s.onData = function(d) { log.push(d); }; })();");
    IntrusivePtr<CoreXMLSocket> core = a.socket(1);
    ASSERT_TRUE(core);
    // Queued while the object is still there, run once it is gone.
    core->injectData(bytes(std::string("a\0", 2)));
    core->injectClose(4);
    a.app.collect();
    EXPECT_EQ(a.sockets(), 0u);
    EXPECT_EQ(a.run(), 2u);
    core->injectData(bytes(std::string("b\0", 2)));
    a.run();
    EXPECT_EQ(a.eval("log.length"), "0");
}

}  // namespace

// The framer alone: the same bytes cut at every place (one chunk, every cut into two and into
// three) give the same messages and the same refusal. Feeding stops at a refusal or the stream's
// end, as the socket closes then.
TEST(XMLSocket, FramingHoldsWhereverTheBytesAreCut) {
    struct Row {
        int32_t mode;
        std::string text;
        int32_t limit;
        std::vector<std::string> messages;
        bool refused;
    };
    const std::string nul(1, '\0');
    const std::string fffd = "\xEF\xBF\xBD";
    const Row rows[] = {
        // NUL framing, limit 8: messages of 8 and fewer bytes pass, one of 9 is refused and ends
        // the connection (what follows it is not delivered).
        {0, "abc" + nul + "12345678" + nul + "z" + nul, 8, {"abc", "12345678", "z"}, false},
        {0, "abc" + nul + "123456789" + nul + "z" + nul, 8, {"abc"}, true},
        {0, "abc" + nul + "123456789", 8, {"abc"}, true},
        {0, "abc" + nul + "12345678", 8, {"abc"}, false},
        // Multi-byte characters: bytes are units, a cut inside one changes nothing.
        {0, "\xC3\xA9\xE2\x82\xAC" + nul + "\xF0\x9F\x98\x80\xFF" + nul, 8,
         {"\xC3\xA9\xE2\x82\xAC", "\xF0\x9F\x98\x80\xFF"}, false},
        {0, "abc" + nul + nul + "d" + nul, -1, {"abc", "d"}, false},
        // Stream framing, limit 16 (UTF-16 units; text dropped ahead of an element, the text
        // left before the closing tag and the tags themselves count as what is being built).
        {1, "<stream:stream><a>12345</a>  <b/><c>1234</c></stream:stream>", 16,
         {"<a>12345</a>", "<b/>", "<c>1234</c>"}, false},
        {1, "<stream:stream><a>12345</a><c>1234567890</c><d/>", 16, {"<a>12345</a>"}, true},
        {1, "<stream:stream><a>12345</a>  <c>123456789</c><d/>", 16, {"<a>12345</a>"}, true},
        {1, "<stream:stream><a>12345</a><c>12345678901234", 16, {"<a>12345</a>"}, true},
        {1, "<stream:stream><a>12345</a><c>1234567890123", 16, {"<a>12345</a>"}, false},
        {1, "<stream:stream a='12'><a/>", 16, {}, true},
        {1, "<stream:stream><a>1</a><b>1</stream:stream>", 16, {"<a>1</a>"}, true},
        // A cut inside a multi-byte character and bad bytes beside valid elements.
        {1, "<stream:stream><a>\xC3\xA9\xF0\x9F\x98\x80</a><b>\xFF\xFE</b><c>ok</c>", 16,
         {"<a>\xC3\xA9\xF0\x9F\x98\x80</a>", "<b>" + fffd + fffd + "</b>", "<c>ok</c>"}, false},
        {1, "<a>\xE2\x82</a><b>\xC3" "A</b><c>\xED\xA0</c><d>ok</d>", -1,
         {"<a>" + fffd + fffd + "</a>", "<b>" + fffd + "A</b>", "<c>" + fffd + fffd + "</c>", "<d>ok</d>"}, false},
    };
    for (const Row& row : rows) {
        const size_t n = row.text.size();
        auto run = [&](const std::vector<size_t>& cuts) {
            XMLSocketFramer framer(row.mode);
            std::vector<std::string> got;
            bool refused = false;
            size_t at = 0;
            for (size_t i = 0; i <= cuts.size() && !refused; ++i) {
                const size_t to = i < cuts.size() ? cuts[i] : n;
                XMLSocketFramer::Frames frames;
                framer.feed(reinterpret_cast<const uint8_t*>(row.text.data()) + at, to - at, row.limit, frames);
                at = to;
                got.insert(got.end(), frames.messages.begin(), frames.messages.end());
                refused = frames.overLimit;
                if (frames.streamEnd) break;
            }
            std::string where = "cuts";
            for (size_t c : cuts) where += " " + std::to_string(c);
            EXPECT_EQ(got, row.messages) << codesOf(row.text) << " " << where;
            EXPECT_EQ(refused, row.refused) << codesOf(row.text) << " " << where;
        };
        run({});
        for (size_t i = 0; i <= n; ++i)
            for (size_t j = i; j <= n; ++j) run({i, j});
    }
}
