// Texts around 16 MB (the longest string-pool text is 2^24 - 1 units) through the roads a script
// or a peer text takes: each goes through whole or fails visibly, none becomes the empty string.
// The cases run in a child process with a bounded address space.
#include <gtest/gtest.h>

#include <string>

#include "GuardedChild.h"
#include "HttpScriptApp.h"
#include "bindings/XMLSocket.h"

namespace {

constexpr const char* kChildMarker = "ZEL_LARGE_TEXTS_CHILD";
// 1 GB for the application: the texts fit, the memory limit is not what is tested here.
constexpr const char* kRaisedRuntime = "<ScriptEngine><RuntimeSize>1048576</RuntimeSize></ScriptEngine>";

struct Size {
    const char* name;
    size_t bytes;
    bool fitsThePool;
};
const Size kSizes[] = {
    {"just under 16 MB", (size_t(1) << 24) - 1, true},
    {"at 16 MB", size_t(1) << 24, false},
    {"over 16 MB", size_t(17) << 20, false},
};

// A document of exactly n bytes: one element holding a text.
std::string documentScript(size_t n) { return "'<a>' + 'x'.repeat(" + std::to_string(n - 7) + ") + '</a>'"; }

TEST(LargeTexts, Roads) {
    zeltest::ChildLimits limits;
    limits.addressSpace = rlim_t(12) << 30;
    EXPECT_EQ(zeltest::runTestsInChild("LargeTexts.InChild*", kChildMarker, limits), 0);
}

TEST(LargeTexts, InChildXmlParsing) {
    if (!zeltest::inChild(kChildMarker)) GTEST_SKIP() << "runs in the child of LargeTexts.Roads";
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        zeltest::HttpApp app(kRaisedRuntime);
        const std::string whole = std::to_string(size.bytes - 7);
        const std::string expected = size.fitsThePool ? "0|" + whole + "|true" : "-11||false";
        EXPECT_EQ(app.eval("var t = " + documentScript(size.bytes) + "; var d = new XML(t); "
                           "[d.status, d.firstChild ? d.firstChild.firstChild.nodeValue.length : null, "
                           "d.toString() == t].join('|')"),
                  expected);
        EXPECT_EQ(app.eval("var e = new XML(); e.parseXML(t); [e.status, e.toString() == t].join('|')"),
                  size.fitsThePool ? "0|true" : "-11|false");
    }
}

TEST(LargeTexts, InChildXmlLoad) {
    if (!zeltest::inChild(kChildMarker)) GTEST_SKIP() << "runs in the child of LargeTexts.Roads";
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        zeltest::HttpApp app(kRaisedRuntime);
        zelcore::HttpAnswer answer;
        answer.statusLine = "HTTP/1.1 200 OK";
        answer.body = "<a>" + std::string(size.bytes - 7, 'x') + "</a>";
        app.client().cannedAnswer(answer);
        EXPECT_EQ(app.eval("var x = track(new XML('<old/>'), 'x'); x.load('http://127.0.0.1:1/')"), "undefined");
        const std::string bytes = std::to_string(size.bytes);
        EXPECT_EQ(app.runUntilLog(2), size.fitsThePool
                                          ? "x:status 200|x:load true 200 loaded=true bytes=" + bytes + "/" + bytes
                                          : "x:status 200|x:load false 200 loaded=false bytes=0/0");
        // A refused answer leaves the former content.
        EXPECT_EQ(app.eval("x.toString().length"), size.fitsThePool ? bytes : "7");
    }
}

TEST(LargeTexts, InChildLoadVars) {
    if (!zeltest::inChild(kChildMarker)) GTEST_SKIP() << "runs in the child of LargeTexts.Roads";
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        zeltest::HttpApp app(kRaisedRuntime);
        const std::string n = std::to_string(size.bytes);
        // decode: the whole of "a=<n bytes>&b=1" sets both.
        EXPECT_EQ(app.eval("var lv = new LoadVars(); lv.decode('a=' + 'y'.repeat(" + n + ") + '&b=1'); "
                           "[lv.a.length, lv.b].join('|')"),
                  n + "|1");
        // toString: what a send would post is what the script set.
        EXPECT_EQ(app.eval("var out = new LoadVars(); out.a = 'z'.repeat(" + n + "); var s = out.toString(); "
                           "[s.length, s.slice(0, 3), s.slice(-1)].join('|')"),
                  std::to_string(size.bytes + 2) + "|a=z|z");
        // A load: the answer's variables, whole.
        zelcore::HttpAnswer answer;
        answer.statusLine = "HTTP/1.1 200 OK";
        answer.body = "a=" + std::string(size.bytes, 'y') + "&b=2";
        app.client().cannedAnswer(answer);
        EXPECT_EQ(app.eval("var got = track(new LoadVars(), 'l'); got.load('http://127.0.0.1:1/')"), "true");
        const std::string bytes = std::to_string(size.bytes + 6);
        EXPECT_EQ(app.runUntilLog(2), "l:status 200|l:load true 200 loaded=true bytes=" + bytes + "/" + bytes);
        EXPECT_EQ(app.eval("[got.a.length, got.b].join('|')"), n + "|2");
    }
}

TEST(LargeTexts, InChildXmlSocketMessages) {
    if (!zeltest::inChild(kChildMarker)) GTEST_SKIP() << "runs in the child of LargeTexts.Roads";
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        XMLSocketFramer framer(XMLSocketFramer::kStreamFraming);
        const std::string element = "<m>" + std::string(size.bytes - 7, 'x') + "</m>";
        const std::string stream = "<stream:stream>" + element + "<n/>";
        XMLSocketFramer::Frames frames;
        framer.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), -1, frames);
        if (size.fitsThePool) {
            ASSERT_EQ(frames.messages.size(), 2u);
            EXPECT_TRUE(frames.messages[0] == element);
            EXPECT_FALSE(frames.overLimit);
        } else {
            // Never delivered cut or left out while the next message goes on: the connection ends.
            EXPECT_TRUE(frames.messages.empty());
            EXPECT_TRUE(frames.overLimit);
        }
    }
}

TEST(LargeTexts, InChildFileWriteAndRead) {
    if (!zeltest::inChild(kChildMarker)) GTEST_SKIP() << "runs in the child of LargeTexts.Roads";
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        zeltest::HttpApp app(kRaisedRuntime);
        const std::string n = std::to_string(size.bytes);
        EXPECT_EQ(app.eval("var f = new File('big.txt'); f.open('text', 'create'); "
                           "[f.write('w'.repeat(" + n + ")), f.close(), f.open('text', 'read'), "
                           "f.read(" + n + " + 1).length, f.length].join('|')"),
                  "true|true|true|" + n + "|" + n);
        app.eval("f.close()");
    }
}

}  // namespace
