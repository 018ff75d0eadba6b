// The NetConnection object on a real machine over the stand-in core's connections: connect and
// its URL checks, the events of an rtmp connection (outcome, far calls both ways, close), the
// http echo gateway, far-side calls and headers, property assignments, the pin that keeps an
// unreferenced open connection alive, registerProxy with connection objects, and ProxyStream.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreAmf.h"
#include "CoreClient.h"
#include "CoreNetConnection.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "contexts/ZelNCCtxt.h"
#include "bindings/NetConnection.h"

using ktl::script::IntrusivePtr;
using zelcore::CoreNetConnection;
using zelcore::CoreProxyStream;

namespace {

// Turns values written as text into AMF0 bytes, one after another: "2 3" gives two numbers of nine
// bytes each, a marker and a double. A text that cannot be parsed fails the test but does not stop
// it.
std::vector<uint8_t> amf(const std::string& text) {
    std::vector<zelcore::AmfValue> values;
    std::string error;
    EXPECT_TRUE(zelcore::parseAmfValues(text, values, error)) << error;
    return zelcore::encodeAmf0(values);
}

// An application whose events wait in a queue until the test runs them; `log` collects what
// the scripts' handlers saw.
class NcApp {
public:
    // st makes a handler that logs tag:code and adds a slash and the reason when there is one. An
    // empty reason still counts as one, so it leaves a bare slash, as in ps:Still/.
    explicit NcApp(const std::string& config = "")
        : app("var log = []; function st(tag) { return function(i) { log.push(tag + ':' + i.code + "
              "(i.reason !== undefined ? '/' + i.reason : '')); }; }",
              "", config) {
        // From here on events wait in queue. A status that comes through it shows in log only
        // after run(), which lets a test look at the time between.
        app.vm().getAppHook()->setRequestQueue(queue.get());
    }
    // A job left waiting would hold its context, which holds the queue: run them out. The script
    // side goes before the queue is cleared: what its teardown posts (a closed connection's event)
    // must not stay queued.
    ~NcApp() {
        run();
        app.terminate();
        queue->clear();
    }
    std::string eval(const std::string& code) { return app.eval(code); }
    size_t run() { return app.runJobs(*queue); }
    // Takes the last entry of the core's list, so a test calls it right after the connect it is
    // interested in. Null when there is no connection.
    IntrusivePtr<CoreNetConnection> lastConnection() {
        auto all = app.objModel().netConnections();
        return all.empty() ? nullptr : all.back();
    }
    // An empty string stands for no such line, so a comparison fails cleanly where taking back()
    // of an empty list would be undefined.
    std::string lastLine(const std::string& prefix) {
        auto lines = app.coreLines(prefix);
        return lines.empty() ? std::string() : lines.back();
    }
    // A collection can end objects whose teardown posts events, so the queue is run as well.
    void gc() {
        app.collect();
        run();
    }

    // Declared before app, so it is built first and destroyed last: app holds a plain pointer to
    // it for its whole life.
    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
};

TEST(NetConnection, ConnectUrlTable) {
    // statuses leaves out Success, and uri is what the object shows afterwards. coreCalled tells a
    // refusal made before the core from one made by it.
    struct Case {
        const char* url;
        const char* result;
        const char* statuses;
        const char* uri;
        bool coreCalled;
    };
    // Spaces around the URL are cut off and the scheme may be in capitals. An unsupported scheme
    // is reported as Rejected and leaves no uri. An argument without an AMF0 form is found later:
    // the status is Failed and the uri is already set, but the core is still not called. A number
    // in place of the URL gives false and no status.
    const Case cases[] = {
        {"'rtmp://localhost/app'", "true", "", "rtmp://localhost/app", true},
        {"'  http://gw/x  '", "true", "", "http://gw/x", true},
        {"'RTMFP:'", "true", "", "RTMFP:", true},
        {"'rtmpt://localhost/app'", "false", "nc:NetConnection.Connect.Rejected", "undefined", false},
        {"'https://gw/x'", "false", "nc:NetConnection.Connect.Rejected", "undefined", false},
        {"'not a url'", "false", "nc:NetConnection.Connect.Rejected", "undefined", false},
        {"'rtmp://localhost/app', new ByteArray()", "false", "nc:NetConnection.Connect.Failed", "rtmp://localhost/app",
         false},
        {"5", "false", "", "undefined", false},
    };
    for (const Case& c : cases) {
        NcApp a;
        // The row's text is pasted in as script source, which is how one row can pass a second
        // argument.
        EXPECT_EQ(a.eval(std::string("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect(") + c.url + ")"),
                  c.result)
            << c.url;
        a.run();
        EXPECT_EQ(a.eval("log.filter(function(s) { return s.indexOf('Success') < 0; }).join()"), c.statuses) << c.url;
        EXPECT_EQ(a.eval("String(nc.uri)"), c.uri) << c.url;
        // The quote in the prefix limits the count to lines of the connect call itself.
        EXPECT_EQ(a.app.coreLines("nc.connect \"").size(), c.coreCalled ? 1u : 0u) << c.url;
    }
}

// The SSL settings come from the object's own properties, for rtmps alone, each only in its type.
TEST(NetConnection, SslSettingsTable) {
    struct Case {
        const char* url;
        const char* properties;
        const char* settings;  // what the core got after the arguments, "" for none
    };
    // ssl adds up the properties that were taken: 1 for verifyCertificate, 2 for verifyDepth, 4
    // for cipherSuite, so all three give 7. A property of the wrong type counts as not set: 2.5 is
    // no integer, 'no' no boolean and 7 no string. Those not set show as true, 0 and null.
    const Case cases[] = {
        {"rtmps://localhost/app", "", ""},
        {"rtmps://localhost/app", "nc.verifyCertificate = false;", " ssl=1 verify=false depth=0 cipher=null"},
        {"rtmps://localhost/app", "nc.verifyDepth = 3;", " ssl=2 verify=true depth=3 cipher=null"},
        {"rtmps://localhost/app", "nc.verifyDepth = 2.5; nc.verifyCertificate = 'no'; nc.cipherSuite = 7;", ""},
        {"rtmps://localhost/app", "nc.cipherSuite = 'AES256-SHA';", " ssl=4 verify=true depth=0 cipher=\"AES256-SHA\""},
        {"RTMPS://localhost/app", "nc.verifyCertificate = true; nc.verifyDepth = -1; nc.cipherSuite = '';",
         " ssl=7 verify=true depth=-1 cipher=\"\""},
        {"rtmp://localhost/app", "nc.verifyCertificate = false; nc.verifyDepth = 3; nc.cipherSuite = 'x';", ""},
        {"rtmpe://localhost/app", "nc.verifyDepth = 3;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.properties);
        NcApp a;
        // The properties are assigned before connect, because that is when they are read.
        EXPECT_EQ(a.eval(std::string("var nc = new NetConnection(); ") + c.properties + " nc.connect('" + c.url + "')"),
                  "true");
        // The whole line is compared, so a setting passed on for a scheme that should have none
        // would fail the row.
        EXPECT_EQ(a.lastLine("nc.connect \""),
                  std::string("nc.connect \"") + c.url + "\" args=[] hex=-" + c.settings);
    }
}

TEST(NetConnection, UrlLengthLimitIsInclusive) {
    NcApp a("<ScriptEngine><Security><MaxUrlLength>30</MaxUrlLength></Security></ScriptEngine>");
    // 30 units exactly, then 31.
    EXPECT_EQ(a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); "
                     "nc.connect('http://gw/' + 'x'.repeat(20))"),
              "true");
    EXPECT_EQ(a.eval("nc.connect('http://gw/' + 'x'.repeat(21))"), "false");
    // One Rejected and no Closed: the second connect did not touch the connection opened by the
    // first.
    a.run();
    // Refused before anything else: the open connection stays.
    EXPECT_EQ(a.eval("log.join() + '|' + nc.isConnected"), "nc:NetConnection.Connect.Rejected|true");
}

TEST(NetConnection, RtmpTranscript) {
    NcApp a;
    EXPECT_EQ(a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); "
                     "nc.connect('rtmp://localhost/far/inst', 'hello', 7)"),
              "true");
    // The bytes are 02, the length 0005 and the five letters of hello, then 00 and the eight-byte
    // double for 7.
    EXPECT_TRUE(a.app.coreLogged("nc.connect \"rtmp://localhost/far/inst\" args=[\"hello\", 7] hex=020005"
                                 "68656c6c6f00401c000000000000"));
    // The reference keeps the core's connection at hand, so that the test can play the far side
    // through it.
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    ASSERT_TRUE(core);
    // connect has only started the connection; the outcome is an event and waits in the queue
    // until here.
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Connect.Success");
    EXPECT_EQ(a.eval("nc.isConnected"), "true");
    // Near to far: through the far side's client, with a responder.
    EXPECT_EQ(a.eval("var got; nc.call('far.echo', {onResult: function(v) { got = v; }}, 1, 'two')"), "true");
    EXPECT_NE(a.lastLine("client.call far").find("\"far.echo\""), std::string::npos);
    // The peer is the far side's client. Answering its call with 42 queues the result, and the
    // responder sees it in the next run.
    ASSERT_TRUE(core->peer());
    ASSERT_TRUE(core->peer()->answerCall(true, amf("42")));
    a.run();
    EXPECT_EQ(a.eval("got"), "42");
    // Far to near: a method of the object, answered with the result's exact bytes.
    a.eval("nc.add = function(x, y) { return x + y; };");
    core->farCall("add", 9, amf("2 3"));
    a.run();
    // 2 and 3 arrive as two arguments and give 5, written as marker 00 and the double
    // 4014000000000000. The 9 is the call's own number, by which the far side matches the answer.
    EXPECT_EQ(a.lastLine("nc.sendCallResult"), "nc.sendCallResult true 9 enc=3 args=[5] hex=004014000000000000");
    // The far side closes.
    core->farClose();
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Connect.Success,nc:NetConnection.Connect.Closed");
    EXPECT_EQ(a.eval("nc.isConnected"), "false");
}

TEST(NetConnection, UnknownHostFails) {
    NcApp a;
    // The result is true although the host is unknown, because it only says that the attempt
    // began. The failure comes later as a status.
    EXPECT_EQ(a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect('rtmp://elsewhere/app')"),
              "true");
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Connect.Failed");
    // A connection that failed is treated like one never opened: the call is not taken.
    EXPECT_EQ(a.eval("nc.call('x', null)"), "false");
}

TEST(NetConnection, CallReturnsWhetherTheCoreTookIt) {
    NcApp a;
    EXPECT_EQ(a.eval("var nc = new NetConnection(); nc.call('x', null)"), "false");  // not connected
    a.eval("nc.connect('http://gw/amf')");
    // The gateway returns the arguments as one array. r stays undefined until the queue has run.
    EXPECT_EQ(a.eval("var r; nc.call('svc.echo', {onResult: function(v) { r = v; }}, 1, 'a')"), "true");
    a.run();
    EXPECT_EQ(a.eval("JSON.stringify(r)"), "[1,\"a\"]");
    a.app.completer().refuseNext("nc.call", 3);
    // Here the connection is open and the false comes from the core's refusal.
    EXPECT_EQ(a.eval("nc.call('svc.echo', null)"), "false");
    // A value without an AMF0 form sends nothing.
    const size_t before = a.app.coreLines("nc.call").size();
    // The unchanged number of log lines shows that the call stopped before it reached the core.
    EXPECT_EQ(a.eval("nc.call('svc.echo', null, new ByteArray())"), "false");
    EXPECT_EQ(a.app.coreLines("nc.call").size(), before);
    // No method name: the message is reported and nothing is sent.
    EXPECT_EQ(a.eval("nc.call(5)"), "false");
}

TEST(NetConnection, HttpHeadersAndClose) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.onStatus = st('nc');");
    // Headers belong to http connections, so before connect there is nothing to take one.
    EXPECT_EQ(a.eval("nc.addHeader('h', true, 1)"), "false");  // not http yet
    a.eval("nc.connect('http://gw/amf')");
    EXPECT_EQ(a.eval("nc.addHeader('h', true, 'v')"), "true");
    // The value 'v' is sent as AMF0: marker 02, length 0001, byte 76.
    EXPECT_EQ(a.lastLine("nc.addHeader"), "nc.addHeader \"h\" true args=[\"v\"] hex=02000176");
    // Without a third argument the call removes the header of that name, and it still returns
    // true.
    EXPECT_EQ(a.eval("nc.addHeader('h', false)"), "true");
    EXPECT_TRUE(a.app.coreLogged("nc.removeHeader \"h\""));
    EXPECT_EQ(a.eval("nc.addHeader('', false, 1)"), "false");
    // Only the first close finds something to close. It also clears uri, and a second close gives
    // false.
    EXPECT_EQ(a.eval("nc.close()"), "true");
    a.run();
    EXPECT_EQ(a.eval("log.join() + '|' + nc.uri + '|' + nc.close()"),
              "nc:NetConnection.Connect.Closed|undefined|false");
}

TEST(NetConnection, FarSideCallTable) {
    struct Case {
        const char* method;
        int32_t callId;
        const char* answer;  // the sendCallResult line's start, or "" for none
    };
    // A slash leads into nested objects, but not through __proto__. connect and toString exist and
    // are refused all the same, so the far side cannot reach the object's own methods. With call
    // number 0 a success is not answered, yet a failure is. onStatus is answered although no
    // handler was assigned; its byte 06 is the AMF0 marker for undefined, which the log prints as
    // null.
    const Case cases[] = {
        {"one", 1, "nc.sendCallResult true 1 enc=3 args=[\"one\"] hex=0200036f6e65"},
        {"sub/two", 2, "nc.sendCallResult true 2 enc=3 args=[\"two\"]"},
        {"sub/deep/three", 3, "nc.sendCallResult true 3 enc=3 args=[\"three\"]"},
        {"sub/__proto__/x", 4, "nc.sendCallResult false 4 enc=3"},
        {"connect", 5, "nc.sendCallResult false 5"},
        {"toString", 6, "nc.sendCallResult false 6"},
        {"missing", 7, "nc.sendCallResult false 7"},
        {"one", 0, ""},
        {"missing", 0, "nc.sendCallResult false 0"},
        {"onStatus", 8, "nc.sendCallResult true 8 enc=3 args=[null] hex=06"},
        {"", 9, "nc.sendCallResult false 9"},
    };
    for (const Case& c : cases) {
        NcApp a;
        a.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/far');"
               "nc.one = function() { return 'one'; };"
               "nc.sub = {two: function() { return 'two'; }, deep: {three: function() { return 'three'; }}};");
        // The connection has to be up before the far side can call.
        a.run();
        IntrusivePtr<CoreNetConnection> core = a.lastConnection();
        ASSERT_TRUE(core);
        // The count before the call lets the test prove both that no answer was sent and that
        // exactly one was.
        const size_t before = a.app.coreLines("nc.sendCallResult").size();
        core->farCall(c.method, c.callId, amf("1"));
        a.run();
        auto lines = a.app.coreLines("nc.sendCallResult");
        if (c.answer[0] == '\0') {
            EXPECT_EQ(lines.size(), before) << c.method;
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1) << c.method;
        // rfind with position 0 asks whether the line starts with the text, so a row may leave out
        // the end of the answer.
        EXPECT_EQ(lines.back().rfind(c.answer, 0), 0u) << c.method << ": " << lines.back();
    }
}

TEST(NetConnection, RpcCheckingWithAnEmptySetRefusesEverything) {
    // Checking is turned on and the NetConnection element lists nothing, so no name is allowed,
    // not even that of a function the script did define.
    NcApp a("<ScriptEngine><Security><RPC enable=\"true\"><NetConnection></NetConnection></RPC>"
            "</Security></ScriptEngine>");
    a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect('rtmp://localhost/far');"
           "var ran = 0; nc.one = function() { ++ran; };");
    a.run();
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    core->farCall("one", 1, {});
    // A header of the same name would call the same function, so the check has to cover both ways
    // in.
    core->farHeader("one", true, amf("1"));
    a.run();
    EXPECT_EQ(a.eval("ran"), "0");
    // The refused call is still answered, as a failure under its own number, so the far side does
    // not wait for it.
    EXPECT_EQ(a.lastLine("nc.sendCallResult").rfind("nc.sendCallResult false 1", 0), 0u);
}

TEST(NetConnection, RequestsHeadersAndStatuses) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect('http://gw/amf');"
           "nc.five = function(x, y) { return x + y; }; var seen = []; nc.h = function(v) { seen.push(v); };");
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    // The array's elements become the two arguments. The result goes to the given target with
    // /onResult added: 0a opens an array, 00000001 is its length, and then the number 5 follows.
    core->farRequest("five", "/1", amf("[2, 3]"));
    // An unknown method is answered at the same kind of target with /onStatus added.
    core->farRequest("missing", "/2", amf("{a: 1}"));
    core->farRequest("five", "/3", amf("null"));  // no object: not answered
    core->farHeader("h", false, amf("\"x\""));
    // The same unknown header twice: when it need not be understood it is ignored, and when it
    // must be, onStatus gets Client.Header.MustUnderstand.
    core->farHeader("nothere", false, amf("1"));
    core->farHeader("nothere", true, amf("1"));
    core->farStatus(amf("{code: \"Far.Said\"}"));
    // A status that is no object is dropped, so it leaves no line in log.
    core->farStatus(amf("5"));
    core->farStatusInfo("status", "Far.Info", "", "");
    a.run();
    // The space in the prefix keeps other core calls whose names merely begin the same way out of
    // the count.
    auto calls = a.app.coreLines("nc.call ");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "nc.call \"/1/onResult\" - args=[[5]] hex=0a00000001004014000000000000");
    EXPECT_EQ(calls[1].rfind("nc.call \"/2/onStatus\" - args=[[null]]", 0), 0u) << calls[1];
    EXPECT_EQ(a.eval("seen.join()"), "x");
    EXPECT_EQ(a.eval("log.join()"), "nc:Client.Header.MustUnderstand,nc:Far.Said,nc:Far.Info");
}

TEST(NetConnection, NotRespondingIsThrottled) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect('http://gw/amf');");
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    // The same code twice in a row reaches the handler once. The different code after them still
    // gets through, so the throttle holds back repeats of this one and not every status.
    core->farStatusInfo("status", "NetConnection.Proxy.NotResponding", "", "");
    core->farStatusInfo("status", "NetConnection.Proxy.NotResponding", "", "");
    core->farStatusInfo("status", "Other", "", "");
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Proxy.NotResponding,nc:Other");
}

TEST(NetConnection, PropertyAssignments) {
    NcApp a;
    a.eval("var nc = new NetConnection();");
    struct Case {
        const char* code;
        const char* value;
    };
    // The rows share one object and run in order, so each starts from what the one before left. An
    // objectEncoding other than a valid number falls back to 3, even right after a 0. The row that
    // connects has to stay last, because rtmfpBindAddresses can no longer be assigned afterwards.
    const Case cases[] = {
        {"nc.objectEncoding", "3"},
        {"nc.objectEncoding = 0; nc.objectEncoding", "0"},
        {"nc.objectEncoding = 7; nc.objectEncoding", "3"},
        {"nc.objectEncoding = '0'; nc.objectEncoding", "3"},
        {"nc.nearID === '' && nc.farNonce === ''", "true"},
        {"nc.rtmfpEndpointName", "null"},
        {"nc.rtmfpEndpointName = 5", "error:Error: Only a String or null may be assigned to rtmfpEndpointName."},
        {"nc.rtmfpEndpointName = 'ep'; nc.rtmfpEndpointName", "ep"},
        {"nc.rtmfpEndpointName = null; nc.rtmfpEndpointName", "null"},
        {"JSON.stringify(nc.rtmfpBindAddresses)", "[]"},
        {"nc.rtmfpBindAddresses = []",
         "error:Error: Only a non-empty Array of IP address Strings may be assigned to rtmfpBindAddresses."},
        {"nc.rtmfpBindAddresses = '1.2.3.4'",
         "error:Error: Only a non-empty Array of IP address Strings may be assigned to rtmfpBindAddresses."},
        {"nc.rtmfpBindAddresses = ['1.2.3.4', undefined]", "error:Error: Invalid Array contains an undefined element."},
        {"nc.rtmfpBindAddresses = ['bogus']", "error:Error: Array contains an invalid address[:port] value."},
        {"nc.rtmfpBindAddresses = ['1.2.3.4:5', '6.7.8.9']; JSON.stringify(nc.rtmfpBindAddresses)",
         "[\"1.2.3.4:5\",\"6.7.8.9\"]"},
        {"nc.uri = 'x'; nc.uri", "undefined"},
        {"nc.close()", "false"},
        {"nc.connect('rtmfp:'); nc.rtmfpBindAddresses = ['1.2.3.4']",
         "error:Error: Failed to assign to rtmfpBindAddresses; this property cannot be assigned while the NetConnection is "
         "connecting or connected."},
    };
    for (const Case& c : cases) EXPECT_EQ(a.eval(c.code), c.value) << c.code;
    // The value is a valid name this time, so the message is the one for a refusal by the core and
    // not the one for a wrong type.
    a.app.completer().refuseNext("nc.setEndpointName", 2);
    EXPECT_EQ(a.eval("nc.rtmfpEndpointName = 'z'"), "error:Error: Failed to assign to rtmfpEndpointName.");
    EXPECT_EQ(a.eval("nc.whatever"), "undefined");
    EXPECT_EQ(a.eval("NetConnection()"), "error:Error: NetConnection must be called with new");
}

TEST(NetConnection, AnOpenConnectionOutlivesItsLastReference) {
    NcApp a;
    // nc is local to the function, so once it returns no script variable refers to the object.
    a.eval("(function() { var nc = new NetConnection(); nc.onStatus = st('nc'); nc.ping = function() { "
           "log.push('ping'); }; nc.connect('rtmp://localhost/far'); })();");
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    a.run();
    a.gc();
    a.gc();
    // Still registered after the collections: the pin of the open connection holds it.
    EXPECT_EQ(a.app.vm().getAppHook()->netConnectionCount(), 1u);
    core->farCall("ping", 0, {});
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Connect.Success,ping");
    // The close takes the pin off, but only when its event has run. Then the next collections may
    // take the object.
    core->farClose();
    a.run();
    a.gc();
    a.gc();
    EXPECT_EQ(a.app.vm().getAppHook()->netConnectionCount(), 0u);
    // Later events of the gone object do nothing.
    core->farCall("ping", 0, {});
    // core is still held by the test and can raise events; with the object gone they end without a
    // handler.
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:NetConnection.Connect.Success,ping,nc:NetConnection.Connect.Closed");
}

TEST(NetConnection, AFailedReconnectLeavesNoPin) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/far');");
    a.run();
    // The first connect succeeded and pinned the object. This refusal makes the second one fail
    // after the old connection was given up.
    a.app.completer().refuseNext("nc.connect", 2);
    EXPECT_EQ(a.eval("nc.connect('rtmp://localhost/other')"), "false");
    a.eval("nc = null;");
    a.gc();
    // A pin left over from the first connection would keep the object counted here for good.
    EXPECT_EQ(a.app.vm().getAppHook()->netConnectionCount(), 0u);
}

TEST(NetConnection, RegisterProxyWithConnections) {
    NcApp a;
    a.eval("var n1 = new NetConnection(); var n2 = new NetConnection();");
    EXPECT_EQ(a.eval("application.registerProxy('p', n1)"), "true");
    RZAppJSHook* app = a.app.vm().getAppHook();
    const RZAppJSHook::ProxyEntry* entry = app->findProxy(RZMBString("p"));
    ASSERT_NE(entry, nullptr);
    // The hook is copied out of the entry, because the entry may be replaced below while n1 lives
    // on and is still checked.
    RZJSHook* first = entry->hook;
    // n1 was never connected, so its single pin comes from the registration.
    EXPECT_EQ(first->pinCount(), 1);
    // The core refuses the replacement, and the old entry must survive that untouched.
    a.app.completer().refuseNext("appctxt.registerProxy", 1);
    EXPECT_EQ(a.eval("application.registerProxy('p', n2)"), "false");
    EXPECT_EQ(app->findProxy(RZMBString("p"))->hook, first);
    EXPECT_EQ(a.eval("application.registerProxy('p', n2, 'target')"), "true");
    // A successful replacement gives back the pin of the connection it pushed out.
    EXPECT_EQ(first->pinCount(), 0);
    EXPECT_EQ(a.eval("application.registerProxy('p', {})"), "false");
    // A refused unregister keeps the entry.
    a.app.completer().refuseNext("appctxt.unregisterProxy", 1);
    // Passing null removes the proxy. false here means that the core said no, so the entry stays
    // until the second try.
    EXPECT_EQ(a.eval("application.registerProxy('p', null)"), "false");
    EXPECT_EQ(app->proxyCount(), 1u);
    EXPECT_EQ(a.eval("application.registerProxy('p', null)"), "true");
    EXPECT_EQ(app->proxyCount(), 0u);
}

TEST(NetConnection, AProxyServedByAClientForgetsTheClientWhenItGoes) {
    NcApp a;
    zelcore::ClientConfig config;
    config.label = "A";
    config.id = 11;
    IntrusivePtr<zelcore::CoreClient> core(new zelcore::CoreClient(config, a.app.coreLog(), a.app.completer()));
    // The client is set up by hand as an accepted one, without a connection attempt.
    core->setState(zelcore::CoreClient::Accepted);
    RZAppJSHook* app = a.app.vm().getAppHook();
    // Making the hook and its object needs the script's context, so it runs inside onScript. The
    // global A then keeps the object reachable.
    a.app.onScript([&](JSContext* cx, JS::HandleObject global) {
        RZClientJSHook* hook = app->newClient(IntrusivePtr<IKtlClient>(core.get()));
        ASSERT_NE(hook, nullptr);
        app->addAcceptedClient(hook);
        JS::RootedValue v(cx, JS::ObjectValue(*hook->getJSObject()));
        JS_SetProperty(cx, global, "A", v);
    });
    EXPECT_EQ(a.eval("application.registerProxy('p', A)"), "true");
    const RZAppJSHook::ProxyEntry* entry = app->findProxy(RZMBString("p"));
    ASSERT_NE(entry, nullptr);
    // Registering a client makes a connection object that works through it. The pin keeps that
    // object alive, since no script variable refers to it.
    RZNetConnectionJSHook* made = entry->connection;
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->peerClient(), nullptr);
    EXPECT_EQ(made->pinCount(), 1);
    // The disconnect has to remove the entry, clear the connection's pointer to the client and
    // take off the pin. made is a plain pointer and may be read afterwards only because no
    // collection runs in between.
    a.app.onScript([&](JSContext*, JS::HandleObject) { app->onDisconnect(IntrusivePtr<IKtlClient>(core.get())); });
    EXPECT_EQ(app->proxyCount(), 0u);
    // Still alive (nothing collected yet), and without a pointer to the deleted client hook.
    EXPECT_EQ(made->peerClient(), nullptr);
    EXPECT_EQ(made->pinCount(), 0);
}

TEST(NetConnectionContext, EventsAfterDetachDoNothingAndKeepTheContextUntilRun) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.onStatus = st('nc'); nc.connect('http://gw/amf');");
    IntrusivePtr<CoreNetConnection> core = a.lastConnection();
    core->farStatusInfo("status", "Before", "", "");
    a.run();
    // Raised while the object is alive, but not run until after it has gone.
    core->farStatusInfo("status", "Queued", "d", "");
    EXPECT_EQ(a.queue->size(), 1u);
    // The object goes while its event waits.
    a.eval("nc = null;");
    a.gc();
    // One collection is enough: unlike the open rtmp connection above, this http connection does
    // not pin its object.
    EXPECT_EQ(a.app.vm().getAppHook()->netConnectionCount(), 0u);
    // The waiting job finds the object detached and ends without calling the handler.
    a.run();
    core->farStatusInfo("status", "After", "", "");
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "nc:Before");
}

TEST(ProxyStream, StatusesAndFailures) {
    NcApp a;
    a.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/far'); var ps = new ProxyStream(nc);"
           "ps.onStatus = st('ps');");
    a.run();
    EXPECT_EQ(a.eval("ps.stop()"), "true");  // idle: nothing delivered
    EXPECT_EQ(a.eval("ps.proxyFrom('src', 'dst')"), "true");
    // A second start while a relay runs first stops the old one, so log gets a Stop between two
    // Starts.
    EXPECT_EQ(a.eval("ps.proxyFrom('src2', 'dst2')"), "true");
    // No run() comes before this check, so these three statuses are delivered inside the calls and
    // not through the queue.
    EXPECT_EQ(a.eval("log.join()"),
              "ps:ProxyStream.Proxy.Start,ps:ProxyStream.Proxy.Stop/ProxyStream.Stop.Invoked,ps:ProxyStream.Proxy.Start");
    auto proxies = a.app.objModel().proxyStreams();
    ASSERT_FALSE(proxies.empty());
    proxies.back()->report("status", "Relay.Said", "why", "hidden");
    proxies.back()->report("status", "", "", "");
    a.run();
    // The first three lines came from the calls above. The two reports wait in the queue until
    // run() and follow them.
    EXPECT_EQ(a.eval("log.slice(3).join()"), "ps:Relay.Said/why,ps:/");
    // 'true && log.length' gives the length: three lines from the calls, two reports and the Stop
    // make 6.
    EXPECT_EQ(a.eval("ps.stop() && log.length"), "6");
    EXPECT_EQ(a.eval("log[5] + '|' + JSON.stringify(log.length)"), "ps:ProxyStream.Proxy.Stop/ProxyStream.Stop.Invoked|6");
    // A failed start: BadName, and the run's context delivers nothing.
    a.eval("nc.close(); log = [];");
    EXPECT_EQ(a.eval("ps.proxyFrom('a', 'b')"), "false");
    // The failed start still made a stream in the core. It is fetched to prove that a late report
    // from it reaches no handler.
    proxies = a.app.objModel().proxyStreams();
    ASSERT_FALSE(proxies.empty());
    proxies.back()->report("status", "Late", "", "");
    // Gives up the test's references before the queued report runs, so they are not what keeps the
    // streams alive.
    proxies.clear();
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "ps:ProxyStream.Proxy.BadName");
    // Here the core makes no stream at all, and the script sees the same false as for the closed
    // connection.
    a.app.completer().refuseNext("objmodel.createProxyStream", 1);
    EXPECT_EQ(a.eval("ps.proxyFrom('a', 'b')"), "false");
    EXPECT_EQ(a.eval("ps.proxyFrom('a')"), "false");
    EXPECT_EQ(a.eval("new ProxyStream(null)"), "error:Error: ProxyStream needs a NetConnection");
    EXPECT_EQ(a.eval("new ProxyStream({})"), "error:Error: ProxyStream needs a NetConnection");
}

TEST(ProxyStream, ARunningRelayOutlivesItsLastReference) {
    NcApp a;
    // nc is a global and ps is local to the function, so only the running relay can keep the
    // stream object and its handler.
    a.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/far');"
           "(function() { var ps = new ProxyStream(nc); ps.onStatus = st('ps'); ps.proxyFrom('s', 'd'); })();");
    a.run();
    a.gc();
    auto proxies = a.app.objModel().proxyStreams();
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_TRUE(proxies[0]->running());
    proxies[0]->report("status", "Still", "", "");
    // With the test's references gone, the delivery below depends on what the relay itself holds.
    proxies.clear();
    a.run();
    EXPECT_EQ(a.eval("log.join()"), "ps:ProxyStream.Proxy.Start,ps:Still/");
}

}  // namespace
