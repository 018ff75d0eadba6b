// The Client object on a real machine and the stand-in core's client: its property record, the
// setters the core takes or refuses, call in every client state with the object-encoding retry
// and the responders' answers, and the remaining methods.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ClientRegistry.h"
#include "CoreAmf.h"
#include "CoreClient.h"
#include "JSAmfCarriers.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "ScriptAppHarness.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

// An application with one client whose Client object is the global `c`.
class ClientApp {
public:
    // The application is built and its script run before the core client exists, so whatever the
    // script defines, such as setters on the standard prototypes, is in place when the Client
    // object is made. The core client takes its log and completer from the application and so has
    // to come second.
    explicit ClientApp(const ClientConfig& config = defaultConfig(), const std::string& script = "var started = true;")
        : app(script) {
        core = new CoreClient(config, app.coreLog(), app.completer());
        // The hook gets the queue before the client is made, so a later call with a responder has
        // a place to post its answer.
        app.vm().getAppHook()->setRequestQueue(queue.get());
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            // The Client object is made inside onScript because it needs the machine's context. A
            // failed ASSERT leaves the lambda but not the constructor: the test body would still
            // run, with no global `c`.
            hook = app.vm().getAppHook()->newClient(IntrusivePtr<IKtlClient>(core.get()));
            ASSERT_NE(hook, nullptr);
            JS::RootedValue v(cx, JS::ObjectValue(*hook->getJSObject()));
            JS_SetProperty(cx, global, "c", v);
        });
    }

    // The label "A" is what the log lines carry after the method name, as in "client.ping A", so
    // the tests search for it. The id 7 comes back to scripts as the string "7".
    static ClientConfig defaultConfig() {
        ClientConfig c;
        c.label = "A";
        c.id = 7;
        return c;
    }

    std::string eval(const std::string& code) { return app.eval(code); }
    size_t lines(const std::string& prefix) { return app.coreLines(prefix).size(); }
    // Gives an empty string when no line matches, so a missing core call shows up as a failed
    // comparison and not as a read from an empty vector.
    std::string lastLine(const std::string& prefix) {
        auto found = app.coreLines(prefix);
        return found.empty() ? std::string() : found.back();
    }

    // Counted: the responder contexts hold it.
    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    // Members are destroyed in reverse order: the reference to the core client goes first, then
    // the application with its machine, then this fixture's reference to the queue. The queue is
    // declared first so that it outlives both.
    zeltest::ScriptApp app;
    IntrusivePtr<CoreClient> core;
    // Not owned here: a plain pointer that stays null until the constructor's onScript block has
    // run.
    RZClientJSHook* hook = nullptr;
};

std::vector<uint8_t> amf0(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

// The fields get values that differ from each other, so a getter wired to another field fails its
// row. The rows share one client and run in order, so the write attempts near the end act on the
// same object that the earlier rows read.
TEST(ClientObject, PropertyRecordTable) {
    ClientConfig config = ClientApp::defaultConfig();
    config.uri = "rtmp://host/app/inst";
    config.pageUrl = "http://page/x.html";
    config.virtualKey = "vk";
    config.protocol = "rtmpe";
    config.protocolVersion = "4";
    config.ip = "10.1.2.3";
    config.nearID = "near";
    config.farID = "far";
    config.farAddress = "1.2.3.4:5";
    config.nearAddress = "6.7.8.9:10";
    // Splitting at ';' gives "a:1", "", "b:2" and "". The two empty pieces go, which leaves the
    // two entries the table expects.
    config.reportedAddresses = "a:1;;b:2;";
    config.potentialNearAddresses = "";
    config.nearNonce = "nn";
    config.farNonce = "fn";
    config.readAccess = "/r";
    config.writeAccess = "/w";
    config.audioSampleAccess = "/as";
    config.videoSampleAccess = "/vs";
    config.agent = "agent/1";
    config.referrer = "ref";
    config.secure = true;
    ClientApp a(config);
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"c.agent", "agent/1"},
        {"c.ip", "10.1.2.3"},
        {"c.readAccess", "/r"},
        {"c.writeAccess", "/w"},
        {"c.audioSampleAccess", "/as"},
        {"c.videoSampleAccess", "/vs"},
        {"c.referrer", "ref"},
        {"c.protocol", "rtmpe"},
        {"c.protocolVersion", "4"},
        {"c.uri", "rtmp://host/app/inst"},
        {"c.secure === true", "true"},
        {"c.pageUrl", "http://page/x.html"},
        {"c.virtualKey", "vk"},
        {"c.id", "7"},
        {"c.nearID", "near"},
        {"c.farID", "far"},
        {"c.nearNonce", "nn"},
        {"c.farNonce", "fn"},
        {"c.farAddress", "1.2.3.4:5"},
        {"c.nearAddress", "6.7.8.9:10"},
        // Empty pieces are dropped; an empty text gives an empty array.
        {"JSON.stringify(c.reportedAddresses)", "[\"a:1\",\"b:2\"]"},
        {"Array.isArray(c.potentialNearAddresses) && c.potentialNearAddresses.length", "0"},
        // Read-only properties ignore writes, also from strict code.
        {"c.agent = 'x'; c.agent", "agent/1"},
        {"(function() { 'use strict'; c.uri = 'y'; return c.uri; })()", "rtmp://host/app/inst"},
        {"c.secure = false; c.secure", "true"},
        // Nothing is fetched again on reading.
        {"typeof c.id", "string"},
        {"c instanceof Client", "true"},
    };
    for (const Case& k : cases) EXPECT_EQ(a.eval(k.expression), k.value) << k.expression;
    // After all the rows there is still a single getProperties line: the record is fetched once
    // and the reads are served from the object. A getter that asked the core again would raise
    // this count.
    EXPECT_EQ(a.lines("client.getProperties A"), 1u);
    // The config leaves objectEncoding at its default, and the hook reports that as 0, the
    // encoding that call tries first.
    EXPECT_EQ(a.hook->getObjectEncoding(), 0);
}

// A value stored by plain assignment on a new object would run a setter found on its prototype and
// leave no own property behind; a value stored by definition does not. The 'bw_in' setter throws,
// so an assignment there would also break off building the statistics.
TEST(ClientObject, SettersOnTheStandardPrototypesTakeNothingFromTheLibrarysObjects) {
    // A script's setters on Object.prototype and Array.prototype, in place before the client
    // comes: the statistics and the address lists still hold every value as their own.
    ClientConfig config = ClientApp::defaultConfig();
    // Two addresses make sure the list has an element 0, the index whose setter the script puts on
    // Array.prototype.
    config.reportedAddresses = "a:1;b:2";
    ClientApp a(config,
                "var stolen = [];"
                "Object.defineProperty(Object.prototype, 'msg_in', {set: function(v) { stolen.push(v); },"
                "                      configurable: true});"
                "Object.defineProperty(Object.prototype, 'bw_in', {set: function(v) { throw new Error('boom'); },"
                "                      configurable: true});"
                "Object.defineProperty(Array.prototype, '0', {set: function(v) { stolen.push(v); },"
                "                      configurable: true});");
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"var s = c.getStats(); [s.hasOwnProperty('msg_in'), s.hasOwnProperty('bw_in'), Object.keys(s).length].join()",
         "true,true,21"},
        {"c.reportedAddresses.length + ' ' + c.reportedAddresses.hasOwnProperty(0)", "2 true"},
        {"stolen.length", "0"},
    };
    for (const Case& k : cases) EXPECT_EQ(a.eval(k.expression), k.value) << k.expression;
}

// __resolve is asked just for names found neither on the object nor on its prototype. 'missing'
// reaches it, while the record property agent and the method ping keep their own values although
// the handler is installed by then.
TEST(ClientObject, ANameTheObjectLacksReachesResolve) {
    ClientApp a;
    EXPECT_EQ(a.eval("c.__resolve = function(n) { return 'resolved ' + n; }; c.missing"), "resolved missing");
    EXPECT_EQ(a.eval("c.agent"), "zelhost");
    EXPECT_EQ(a.eval("typeof c.ping"), "function");
}

// The five properties follow one pattern, so the table pairs each with the core method that its
// log line names. One client serves all rows; a row must therefore leave the core in the accepting
// state.
TEST(ClientObject, SettersTakenRefusedOrIgnored) {
    struct Case {
        const char* property;
        const char* setter;
    };
    const Case cases[] = {{"readAccess", "setReadAccess"},
                          {"writeAccess", "setWriteAccess"},
                          {"audioSampleAccess", "setAudioSampleAccess"},
                          {"videoSampleAccess", "setVideoSampleAccess"},
                          {"virtualKey", "setVirtualKey"}};
    ClientApp a;
    for (const Case& k : cases) {
        const std::string p = std::string("c.") + k.property;
        const std::string line = std::string("client.") + k.setter + " A";
        // Taken: the core has it, the property shows it.
        EXPECT_EQ(a.eval(p + " = '/new'; " + p), "/new") << k.property;
        EXPECT_EQ(a.lastLine(line), line + " \"/new\"");
        // Not a string: nothing reaches the core.
        const size_t before = a.lines(line);
        // Writing 5 is not an error and does not become "5": the expression still evaluates to
        // "/new", and the unchanged line count shows that the core was not asked.
        EXPECT_EQ(a.eval(p + " = 5; " + p), "/new") << k.property;
        EXPECT_EQ(a.lines(line), before);
        // Refused by the core: the old value stays.
        a.core->setRefusingChanges(true);
        // The request does reach the core here, as the "(refused)" line shows, yet the property
        // still reads "/new". The script's view must change after the core has agreed, not before.
        EXPECT_EQ(a.eval(p + " = '/refused'; " + p), "/new") << k.property;
        EXPECT_EQ(a.lastLine(line), line + " \"/refused\" (refused)");
        // Without this the next row's first write would be refused too.
        a.core->setRefusingChanges(false);
    }
    EXPECT_EQ(a.core->config().virtualKey, "/new");
}

// Accepted is the one state in which call sends. Pending also returns false but leaves a line in
// the admin log, whereas Rejected and Disconnected fail quietly. Every row gets a new application,
// so the expected count of sent calls starts from zero.
TEST(ClientObject, CallInEachClientState) {
    struct Case {
        CoreClient::State state;
        const char* result;
        bool sent;
        bool logged;
    };
    const Case cases[] = {{CoreClient::Pending, "false", false, true},
                          {CoreClient::Accepted, "true", true, false},
                          {CoreClient::Rejected, "false", false, false},
                          {CoreClient::Disconnected, "false", false, false}};
    for (const Case& k : cases) {
        ClientApp a;
        a.core->setState(k.state);
        // Counted after the state is set and before the call, so log lines from startup are not
        // taken for the call's own.
        const size_t logged = a.lines("admin.log");
        EXPECT_EQ(a.eval("c.call('m')"), k.result) << k.state;
        EXPECT_EQ(a.lines("client.call A"), k.sent ? 1u : 0u) << k.state;
        EXPECT_EQ(a.lines("admin.log") > logged, k.logged) << k.state;
        if (k.sent) {
            EXPECT_EQ(a.lastLine("client.call A"), "client.call A \"m\" enc=0 args=[] hex=-");
        }
    }
}

TEST(ClientObject, CallArgumentsAndRefusedMethodNames) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    // The second argument is the responder's place. A null there means no responder, so the log
    // line must not mention one, and the arguments to encode start with 1.
    EXPECT_EQ(a.eval("c.call('add', null, 1, 'x')"), "true");
    const std::string line = a.lastLine("client.call A");
    EXPECT_NE(line.find("\"add\" enc=0"), std::string::npos) << line;
    EXPECT_NE(line.find("hex=003ff000000000000002000178"), std::string::npos) << line;
    EXPECT_EQ(line.find("responder"), std::string::npos) << line;
    // Without a method name nothing is sent, and the script hears of it.
    const size_t calls = a.lines("client.call A");
    // The handler is installed first, so it collects the reports of both bad calls: one for the
    // missing name here and one for the number 5 below, which is not turned into a name. That
    // gives the two entries checked at the end.
    EXPECT_EQ(a.eval("var seen = []; application.onStatus = function(i) { seen.push(i.code); }; c.call()"), "false");
    EXPECT_EQ(a.eval("c.call(5)"), "false");
    EXPECT_EQ(a.lines("client.call A"), calls);
    EXPECT_EQ(a.eval("seen.length"), "2");
}

// Arguments are first written in encoding 0. A value with no form there leads to a second try in
// encoding 3, but just for a client whose objectEncoding is 3; for a client at 0 the call fails
// with a reported error.
TEST(ClientObject, ObjectEncodingRetry) {
    for (int encoding : {0, 3}) {
        ClientConfig config = ClientApp::defaultConfig();
        config.objectEncoding = encoding;
        ClientApp a(config);
        a.core->setState(CoreClient::Accepted);
        a.app.onScript([&](JSContext* cx, JS::HandleObject global) {
            auto* bytes = new ktl::js::RZByteArray();
            const uint8_t data[] = {1, 2, 3};
            bytes->writeRaw(data, 3);
            JS::RootedValue v(cx, JS::ObjectValue(*ktl::js::newByteArrayObject(cx, bytes)));
            JS_SetProperty(cx, global, "ba", v);
        });
        // 'first' can be written in either encoding and stands before the ByteArray, so the first
        // try has already produced output when it fails. Anything kept from that try would show in
        // the hex checked below.
        const std::string result = a.eval("c.call('take', null, 'first', ba)");
        if (encoding == 0) {
            // A ByteArray has no AMF0 form: the core is told, nothing is sent.
            EXPECT_EQ(result, "false");
            EXPECT_EQ(a.lines("client.call A"), 0u);
            EXPECT_EQ(a.lastLine("client.reportError A"), "client.reportError A 264");
        } else {
            EXPECT_EQ(result, "true");
            const std::string line = a.lastLine("client.call A");
            EXPECT_NE(line.find("\"take\" enc=3"), std::string::npos) << line;
            // The whole argument list is written again in the second encoding.
            EXPECT_NE(line.find("hex=0200056669727374110c07010203"), std::string::npos) << line;
            EXPECT_EQ(a.lines("client.reportError A"), 0u);
        }
        // A value too deep for either encoding is refused like one without an AMF0 form, and the
        // script goes on.
        const size_t calls = a.lines("client.call A");
        // The 400 nested objects go past what either encoding accepts. The call returns false and
        // does not throw, so the join still yields "false,went on". For encoding 3 the count
        // before is 1 from the 'take' call, so the test compares with the earlier count and not
        // with zero.
        EXPECT_EQ(a.eval("var deep = {}, d = deep; for (var i = 0; i < 400; ++i) { d.n = {}; d = d.n; }"
                         "[c.call('take', null, deep), 'went on'].join()"),
                  "false,went on");
        EXPECT_EQ(a.lines("client.call A"), calls);
        EXPECT_EQ(a.lastLine("client.reportError A"), "client.reportError A 264");
    }
}

// Answers are given to pending calls in the order the calls were made: the first goes to r1, the
// second to r2 and the third to the empty object. Even an object without handlers counts as a
// responder, hence three pending calls.
TEST(ClientObject, RespondersAreAnsweredOnTheScriptThread) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    EXPECT_EQ(a.eval("var got = [];"
                     "var r1 = {onResult: function(x, y) { got.push('result ' + x + ' ' + y); }};"
                     "var r2 = {onStatus: function(e) { got.push('status ' + e); }};"
                     "c.call('one', r1, 1) && c.call('two', r2) && c.call('three', {})"),
              "true");
    EXPECT_EQ(a.core->pendingCalls(), 3u);
    EXPECT_NE(a.lastLine("client.call A \"one\"").find("responder"), std::string::npos);
    // Let go of the script's own references: the contexts keep the responders alive.
    a.eval("r1 = r2 = null;");
    // A full, non-incremental collection frees whatever nothing holds. If the contexts did not
    // root their responders, the answers below would run on collected objects.
    a.app.onScript([](JSContext* cx, JS::HandleObject) {
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    });
    // Answers come on a core thread and wait in the queue until the script thread runs them.
    EXPECT_TRUE(a.core->answerCall(true, amf0({0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x02, 'o', 'k'})));
    EXPECT_TRUE(a.core->answerCall(false, amf0({0x02, 0x00, 0x03, 'b', 'a', 'd'})));
    // Still empty after both answers: answerCall just queues the work, and the handlers run inside
    // runJobs. The two jobs it reports match the two answers.
    EXPECT_EQ(a.eval("got.length"), "0");
    EXPECT_EQ(a.app.runJobs(*a.queue), 2u);
    EXPECT_EQ(a.eval("got.join('|')"), "result 3 ok|status bad");
    // A responder without the handler: the script's error path hears of it.
    EXPECT_EQ(a.eval("var seen = []; application.onStatus = function(i) { seen.push(i.code); }; 0"), "0");
    EXPECT_TRUE(a.core->answerCall(true, {}));
    a.app.runJobs(*a.queue);
    EXPECT_EQ(a.eval("seen.length"), "1");
    EXPECT_EQ(a.core->pendingCalls(), 0u);
}

// A status given as separate texts arrives as one object with level, code, description and
// details, unlike the plain string 'bad' that an encoded answer handed to onStatus in the test
// before.
TEST(ClientObject, AStatusAnswerReachesTheResponderAsAnInformationObject) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    EXPECT_EQ(a.eval("var got = [];"
                     "c.call('one', {onStatus: function(i) { got.push([i.level, i.code, i.description, i.details]); }});"
                     "c.call('two', {onStatus: function(i) { got.push('details' in i); }})"),
              "true");
    EXPECT_TRUE(a.core->answerCallStatus("error", "Call.Failed", "no route", "more"));
    // Empty details leave the property off the object altogether, so `'details' in i` is false; it
    // is not present with an empty text.
    EXPECT_TRUE(a.core->answerCallStatus("status", "Call.Done", "", ""));
    EXPECT_EQ(a.app.runJobs(*a.queue), 2u);
    EXPECT_EQ(a.eval("JSON.stringify(got)"), "[[\"error\",\"Call.Failed\",\"no route\",\"more\"],false]");
}

TEST(ClientObject, UnansweredResponderIsReleasedWhenTheCoreDropsIt) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    EXPECT_EQ(a.eval("c.call('x', {onResult: function() {}})"), "true");
    // The core lets go of the context on its own thread: the release waits for the script thread.
    a.core->dropCalls();
    // The context holds a script object, which may be let go of only on the script thread.
    // Dropping the call therefore leaves one job in the queue and releases nothing by itself.
    EXPECT_EQ(a.queue->size(), 1u);
    EXPECT_EQ(a.app.runJobs(*a.queue), 1u);
}

TEST(ClientObject, ACoreThreadMayDropAResponderWhileTheMachineIsTornDown) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    EXPECT_EQ(a.eval("c.call('x', {onResult: function() {}})"), "true");
    // The core's thread is ordered with nothing the script thread does: the release must not
    // read what the teardown writes.
    std::atomic<bool> go{false};
    // The relaxed load and store say when to start but order no other memory between the two
    // threads. A stronger order would hide a data race between the teardown and the release from a
    // thread checker.
    std::thread core([&] {
        while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
        a.core->dropCalls();
    });
    a.app.terminate();
    go.store(true, std::memory_order_relaxed);
    // The join comes before the pending count and the queue are read, since the core thread
    // changes both.
    core.join();
    EXPECT_EQ(a.core->pendingCalls(), 0u);
    // The release job finds the engine gone; the responder's holder still goes (no leak).
    auto jobs = a.queue->take();
    EXPECT_EQ(jobs.size(), 1u);
    // The jobs are run directly and not through runJobs, because the machine has already been
    // terminated.
    for (auto& job : jobs) job();
}

// The rows share one client and depend on their order: setBandwidthLimit({}, 5, false) stores 0
// and 5, the next row reads the 5 back, and the statistics at the end show bw_in 0 and bw_out 5. A
// row that sets a limit must not be added after these without adjusting them.
TEST(ClientObject, MethodTable) {
    ClientApp a;
    a.core->setState(CoreClient::Accepted);
    struct Case {
        const char* expression;
        const char* result;
        const char* coreLine;  // the last line of its kind, or null for no call
    };
    const Case cases[] = {
        {"c.ping()", "true", "client.ping A"},
        {"c.getBandwidthLimit(2)", "1250000", "client.getBandwidthLimit A 0"},
        {"c.getBandwidthLimit('x')", "1250000", "client.getBandwidthLimit A 1"},
        // Whole numbers the engine keeps as doubles read as the numbers they are.
        {"c.getBandwidthLimit(-0)", "1250000", "client.getBandwidthLimit A 0"},
        {"c.getBandwidthLimit(2 ** 32 + 1)", "1250000", "client.getBandwidthLimit A 0"},
        {"c.getBandwidthLimit(1.5)", "1250000", "client.getBandwidthLimit A 1"},
        {"c.getBandwidthLimit()", "0", nullptr},
        {"c.setBandwidthLimit('1000', 2000.7)", "true", "client.setBandwidthLimit A 1000 2000 true"},
        {"c.setBandwidthLimit({}, 5, false)", "true", "client.setBandwidthLimit A 0 5 false"},
        {"c.getBandwidthLimit(1)", "5", "client.getBandwidthLimit A 1"},
        {"c.setBandwidthLimit(1)", "false", nullptr},
        {"c.setOption('stream:fastmessagedistribution', 0)", "true", "client.setFastMessageDistribution A false"},
        {"c.setOption('stream:fastmessagedistribution', true)", "true", "client.setFastMessageDistribution A true"},
        {"c.setOption('stream:fastmessagedistribution', 'yes')", "undefined", nullptr},
        {"c.setOption('stream:fastmessagedistribution', 2 ** 32)", "true", "client.setFastMessageDistribution A true"},
        {"c.setOption('stream:fastmessagedistribution', -0)", "true", "client.setFastMessageDistribution A false"},
        {"c.setOption('stream:fastmessagedistribution', 0.5)", "undefined", nullptr},
        {"c.setOption('video:lossless:maxmessagesize', '4096')", "true", "client.setLosslessMaxMessageSize A 4096"},
        {"c.setOption('other', 1)", "undefined", nullptr},
        {"c.setOption(1, 1)", "undefined", nullptr},
        {"c.setOption('other')", "false", nullptr},
        {"c.checkBandwidth()", "undefined", "client.checkBandwidth A"},
        {"c.onGroupJoin() && c.onGroupLeave()", "true", nullptr},
    };
    // The numeric rows guard against cutting to 32 bits. 2 ** 32 + 1 would become 1 and ask the
    // core for direction 1, but 0 is expected; 2 ** 32 as an option value would become 0 and log
    // false, but true is expected.
    for (const Case& k : cases) {
        // The whole log is counted, not one kind of line, so a row with a null coreLine proves
        // that the expression caused no core line at all.
        const size_t before = a.app.coreLog().lines().size();
        EXPECT_EQ(a.eval(k.expression), k.result) << k.expression;
        const auto lines = a.app.coreLog().lines();
        if (k.coreLine) {
            // ASSERT, because calling back() on an empty vector is undefined.
            ASSERT_GT(lines.size(), before) << k.expression;
            EXPECT_EQ(lines.back(), k.coreLine) << k.expression;
        } else {
            EXPECT_EQ(lines.size(), before) << k.expression;
        }
    }
    // These two sent calls are the msg_out of 2 in the statistics below; the table itself sends
    // none.
    EXPECT_EQ(a.eval("c.call('m') && c.call('n')"), "true");
    EXPECT_EQ(a.eval("var s = c.getStats(); [s.client_id, s.msg_out, s.bw_in, s.bw_out, Object.keys(s).length].join()"),
              "7,2,0,5,21");
    EXPECT_EQ(a.eval("Object.keys(c.getStats()).slice(0, 4).join()"), "client_id,bytes_in,bytes_out,msg_in");
}

TEST(ClientObject, IntroducePeerChecksItsArguments) {
    ClientApp a;
    // With the tag left out the method throws, unlike most methods in the table above, which
    // answer bad arguments with false or undefined.
    EXPECT_EQ(a.eval("try { c.introducePeer('p'); 'no error'; } catch (e) { 'threw'; }"), "threw");
    a.app.onScript([&](JSContext* cx, JS::HandleObject global) {
        auto* bytes = new ktl::js::RZByteArray();
        const uint8_t data[] = {0xAB, 0xCD};
        bytes->writeRaw(data, 2);
        JS::RootedValue v(cx, JS::ObjectValue(*ktl::js::newByteArrayObject(cx, bytes)));
        JS_SetProperty(cx, global, "tag", v);
    });
    // Success gives undefined, so the proof is in the core's line, where the bytes 0xAB and 0xCD
    // appear as "abcd".
    EXPECT_EQ(a.eval("c.introducePeer('peer', tag)"), "undefined");
    EXPECT_EQ(a.lastLine("client.introducePeer"), "client.introducePeer A \"peer\" tag=abcd");
}

}  // namespace
