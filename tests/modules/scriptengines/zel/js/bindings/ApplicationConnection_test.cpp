// The connect decision table and the client-call answers, each as the calls the stand-in core
// receives, on a real machine.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientRegistry.h"
#include "CoreClient.h"
#include "JSAmfCarriers.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "ScriptAppHarness.h"
#include "RZConfig.h"
#include "ScriptSecurity.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

// The client starts as Pending, the state of one whose connect has not been decided. encoding is
// its object encoding, 0 for AMF0 or 3 for AMF3, and shows up as enc= in the core's lines.
IntrusivePtr<CoreClient> newCore(zeltest::ScriptApp& app, const std::string& label, uint64_t id, int encoding = 0) {
    ClientConfig config;
    config.label = label;
    config.id = id;
    config.objectEncoding = encoding;
    IntrusivePtr<CoreClient> core(new CoreClient(config, app.coreLog(), app.completer()));
    core->setState(CoreClient::Pending);
    return core;
}

RZBuffer bytes(const std::vector<uint8_t>& data) {
    RZBuffer buffer(static_cast<uint32_t>(data.size()));
    // data() of an empty vector may be null, so nothing is appended then; the result is a buffer
    // without arguments.
    if (!data.empty()) buffer.append(data.data(), static_cast<uint32_t>(data.size()));
    return buffer;
}

// The connect event as the application context's job delivers it.
void connect(zeltest::ScriptApp& app, CoreClient* core, const std::vector<uint8_t>& args = {}) {
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().getAppHook()->onConnect(IntrusivePtr<IKtlClient>(core), bytes(args));
        // Runs what async handlers left behind after an await; without it the case that accepts
        // after awaiting would stay undecided.
        app.vm().runPromiseJobs();  // where the job ends
    });
}

// Keeps the core's order, so back() is the latest decision and the size is the number of decisions
// that reached the core.
std::vector<std::string> decisions(zeltest::ScriptApp& app) {
    std::vector<std::string> out;
    for (const std::string& line : app.coreLines("appctxt."))
        if (line.rfind("appctxt.acceptConnection", 0) == 0 || line.rfind("appctxt.rejectConnection", 0) == 0 ||
            line.rfind("appctxt.redirectConnection", 0) == 0)
            out.push_back(line);
    return out;
}

// Every call the core received after the application started, but the admin log's.
std::vector<std::string> coreCalls(zeltest::ScriptApp& app) {
    // Leaves out the admin log and the application's start-up lines, so a table can compare the
    // complete rest: an unexpected extra call makes the count wrong.
    std::vector<std::string> out;
    for (const std::string& line : app.coreLog().lines())
        if (line.rfind("admin.", 0) != 0 && line.rfind("application.", 0) != 0 &&
            line.rfind("appctxt.getAppStaticProps", 0) != 0)
            out.push_back(line);
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

const std::string kAccept = "appctxt.acceptConnection A";
// The core's line for a value that is one short AMF0 string.
std::string stringArgs(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    // The prefix is the string marker 02 and the high byte of the two-byte length, so text has to
    // stay below 256 bytes; the two digits after it are the low byte. For "go" the length gives 02
    // and the letters 67 6f, in all 020002676f.
    std::string hex = "0200";
    hex += kHex[text.size() >> 4];
    hex += kHex[text.size() & 15];
    for (unsigned char c : text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return "args=[\"" + text + "\"] hex=" + hex;
}

// The refusal of a failed handler: the application's names and a fixed text.
const std::string kFailed =
    "appctxt.rejectConnection A code=\"Server.Reject\" status=400 enc=0 " +
    stringArgs("Adaptor: _defaultRoot_, VHost: localhost, App: app,  (onConnect call failed)");

TEST(AppConnection, DecisionTable) {
    struct Case {
        const char* name;
        const char* script;
        // An empty list means that no decision reached the core and the client is still pending.
        std::vector<std::string> calls;  // exactly, after the client's properties
        const char* clients;             // application.clients.length afterwards
        int encoding = 0;                // the client's object encoding
    };
    // Only true and false themselves decide. Any other returned value, such as nothing, a string
    // or a promise, leaves the client pending unless the handler decided by an explicit call. The
    // first decision wins: in "accepts inside, then false" the returned false is dropped. Refusals
    // by decision carry status 401 and no code; a handler that is no function, or that throws
    // before deciding, gives status 400 with the fixed text.
    const Case cases[] = {
        {"no handler of its own", "", {kAccept}, "1"},
        {"returns true", "application.onConnect = function(c) { return true; };", {kAccept}, "1"},
        {"returns false", "application.onConnect = function(c) { return false; };",
         {"appctxt.rejectConnection A code=null status=401 enc=0 args=[false] hex=0100"}, "0"},
        {"returns nothing", "application.onConnect = function(c) {};", {}, "0"},
        {"returns a string", "application.onConnect = function(c) { return 'yes'; };", {}, "0"},
        {"not a function", "application.onConnect = 5;", {kFailed}, "0"},
        {"null", "application.onConnect = null;", {kFailed}, "0"},
        {"throws", "application.onConnect = function(c) { throw new Error('no'); };", {kFailed}, "0"},
        {"rejects inside, then true",
         "application.onConnect = function(c) { application.rejectConnection(c, 'go'); return true; };",
         {"appctxt.rejectConnection A code=null status=401 enc=0 args=[\"go\"] hex=020002676f"}, "0"},
        {"accepts inside, then false",
         "application.onConnect = function(c) { application.acceptConnection(c); return false; };", {kAccept}, "1"},
        {"redirects inside",
         "application.onConnect = function(c) { application.redirectConnection(c, 'rtmp://x/'); };",
         {"appctxt.redirectConnection A code=null status=401 enc=0 " + stringArgs("rtmp://x/")}, "0"},
        {"sees the connect arguments", "application.onConnect = function(c, name) { return name == 'bob'; };",
         {kAccept}, "1"},
        {"returns false to an AMF3 client", "application.onConnect = function(c) { return false; };",
         {"appctxt.rejectConnection A code=null status=401 enc=3 args=[false] hex=0100"}, "0", 3},
        {"accepts twice", "application.onConnect = function(c) { application.acceptConnection(c);"
                          "  application.acceptConnection(c); return true; };",
         {kAccept}, "1"},
        {"redirects inside, then false",
         "application.onConnect = function(c) { application.redirectConnection(c, 'r'); return false; };",
         {"appctxt.redirectConnection A code=null status=401 enc=0 args=[\"r\"] hex=02000172"}, "0"},
        // An async handler returns a promise: an object, so the client stays pending; the rest
        // of it runs at the end of the job and decides then.
        {"async, awaiting",
         "application.onConnect = async function(c) { await null; application.acceptConnection(c); };", {kAccept},
         "1"},
        {"async, returns true", "application.onConnect = async function(c) { return true; };", {}, "0"},
        {"schedules a reaction",
         "application.onConnect = function(c) { Promise.resolve().then(function() { x = 1; }); return true; };",
         {kAccept}, "1"},
        // A handler that decided and then failed leaves the decision standing: the core hears
        // nothing more about the client.
        {"accepts inside, then throws",
         "application.onConnect = function(c) { application.acceptConnection(c); throw new Error('late'); };",
         {kAccept}, "1"},
        {"rejects inside, then throws",
         "application.onConnect = function(c) { application.rejectConnection(c, 'go'); null.x; };",
         {"appctxt.rejectConnection A code=null status=401 enc=0 args=[\"go\"] hex=020002676f"}, "0"},
    };
    for (const Case& k : cases) {
        // Each case gets its own application, since a connected client would stay in the registry;
        // x is declared for the case whose reaction writes it.
        zeltest::ScriptApp app(std::string("var x = 0;") + k.script);
        IntrusivePtr<CoreClient> a = newCore(app, "A", 1, k.encoding);
        // The bytes are one AMF0 string: marker 02, length 0003 and the letters bob, which the
        // handler with a name parameter compares.
        connect(app, a.get(), {0x02, 0x00, 0x03, 'b', 'o', 'b'});
        // The exact sequence: the properties, then the decision (if any), nothing else.
        std::vector<std::string> got = coreCalls(app);
        ASSERT_FALSE(got.empty()) << k.name;
        EXPECT_EQ(got.front(), "client.getProperties A") << k.name;
        // Taking off the first line leaves got[i] lined up with k.calls[i], and the size assertion
        // keeps the loop within both.
        got.erase(got.begin());
        ASSERT_EQ(got.size(), k.calls.size()) << k.name << "\n" << joined(got);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], k.calls[i]) << k.name;
        }
        EXPECT_EQ(app.eval("application.clients.length"), k.clients) << k.name;
        // Whatever was decided, the Client object lives until the disconnect.
        EXPECT_EQ(app.vm().getClientRegistry()->size(), 1u) << k.name;
    }
}

// The core hands over a second client under an id that is taken: that one gets no Client object
// and is refused at once; the first keeps its place, still pending until its handler decides.
TEST(AppConnection, AClientUnderATakenIdIsRefusedAndTheFirstKeepsItsPlace) {
    // The handler returns nothing, so its client stays pending, and it stores the client in the
    // global pending for the later decision.
    zeltest::ScriptApp app("var seen = 0; application.onConnect = function (c) { seen++; pending = c; };");
    IntrusivePtr<CoreClient> a = newCore(app, "A", 7);
    IntrusivePtr<CoreClient> b = newCore(app, "B", 7);
    connect(app, a.get());
    // B uses A's id 7. onConnect must not run for it, which seen staying at 1 shows.
    connect(app, b.get());
    const std::vector<std::string> got = decisions(app);
    ASSERT_EQ(got.size(), 1u) << joined(got);
    EXPECT_EQ(got[0].rfind("appctxt.rejectConnection B code=\"Server.Reject\" status=400", 0), 0u) << got[0];
    EXPECT_EQ(app.eval("seen"), "1");
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 1u);
    // The first client is still pending: its decision reaches the core.
    app.eval("application.acceptConnection(pending)");
    // B's refusal is already in the list, so the latest entry is the one to compare.
    EXPECT_EQ(decisions(app).back(), kAccept);
}

TEST(AppConnection, FailedHandlerTextNamesTheApplication) {
    zeltest::ScriptApp app("application.onConnect = 5;");
    IntrusivePtr<CoreClient> a = newCore(app, "A", 1);
    connect(app, a.get());
    const std::vector<std::string> got = decisions(app);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Adaptor: _defaultRoot_, VHost: localhost, App: app,  (onConnect call failed)"),
              std::string::npos)
        << got[0];
}

TEST(AppConnection, LaterDecisionsAndTheirArguments) {
    zeltest::ScriptApp app("var pending = []; application.onConnect = function(c) { pending.push(c); };");
    IntrusivePtr<CoreClient> a = newCore(app, "A", 1);
    // B is the AMF3 client, while A and C use AMF0; what can be sent to them depends on that.
    IntrusivePtr<CoreClient> b = newCore(app, "B", 2, 3);
    IntrusivePtr<CoreClient> c = newCore(app, "C", 3);
    connect(app, a.get());
    connect(app, b.get());
    connect(app, c.get());
    EXPECT_TRUE(decisions(app).empty());
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        // A byte array has an AMF3 form but none in AMF0, which makes it the value that cannot be
        // sent to C. The object is stored as the global ba so that the script can pass it.
        auto* data = new ktl::js::RZByteArray();
        const uint8_t one = 1;
        data->writeRaw(&one, 1);
        JS::RootedValue v(cx, JS::ObjectValue(*ktl::js::newByteArrayObject(cx, data)));
        JS_SetProperty(cx, global, "ba", v);
    });
    struct Case {
        const char* expression;
        const char* result;
    };
    // The order counts, as pending[0] must be accepted before its second decision is tried. An
    // argument that is missing, no object or the bare prototype gives undefined, and a plain
    // object that is no client gives false; none of these wrong arguments reaches the core.
    const Case cases[] = {
        {"application.acceptConnection('x')", "undefined"},
        {"application.acceptConnection({})", "false"},
        {"application.acceptConnection()", "undefined"},
        {"application.acceptConnection(Client.prototype)", "undefined"},
        {"application.acceptConnection(pending[0])", "undefined"},
        // A second decision for the same client is dropped.
        {"application.rejectConnection(pending[0], 'late')", "undefined"},
        // An AMF3 client gets its data in encoding 3.
        {"application.rejectConnection(pending[1], {why: 'full'})", "undefined"},
        // A value without an AMF0 form: logged, refused without data.
        {"application.rejectConnection(pending[2], 'first', ba)", "undefined"},
        {"application.clients.length", "1"},
        {"application.clients[0] === pending[0]", "true"},
    };
    // Counted beforehand so that the size afterwards shows exactly one new entry, the one for the
    // value without an AMF0 form.
    const size_t logged = app.coreLines("admin.log").size();
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.result) << k.expression;
    const std::vector<std::string> got = decisions(app);
    // Ten expressions leave three decisions, one for each client: the wrong arguments and the late
    // refusal of A add no line.
    ASSERT_EQ(got.size(), 3u) << joined(got);
    EXPECT_EQ(got[0], "appctxt.acceptConnection A");
    EXPECT_EQ(got[1].rfind("appctxt.rejectConnection B code=null status=401 enc=3 ", 0), 0u) << got[1];
    // The refusal still goes out when its data cannot be encoded; args=[] with hex=- is the empty
    // data.
    EXPECT_EQ(got[2], "appctxt.rejectConnection C code=null status=401 enc=0 args=[] hex=-");
    const std::vector<std::string> log = app.coreLines("admin.log");
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_NE(log.back().find("A value has no form in the AMF0 encoding and was not sent (rtmp://localhost/app)"),
              std::string::npos)
        << log.back();
}

// --- Client calls ---

class CallingApp {
public:
    // The handler gives the client one property for each kind of lookup: sum is a plain method,
    // helper an object with a method, self a path back to the client, count a value that is no
    // object, and thrower a method that fails. appMethod sits on the application and records its
    // argument in appCalled.
    CallingApp()
        : app("application.onConnect = function(c) {"
              "  c.sum = function(a, b) { return a + b; };"
              "  c.helper = {twice: function(x) { return 2 * x; }};"
              "  c.self = c;"
              "  c.count = 5;"
              "  c.thrower = function() { throw new Error('no'); };"
              "  return true; };"
              "application.appMethod = function(x) { appCalled = x; return 1; }; var appCalled = 0;") {
        a = newCore(app, "A", 1);
        // Connecting runs onConnect, so A has its methods and is accepted before the first call.
        connect(app, a.get());
        a->setState(CoreClient::Accepted);
    }

    // The core lines the call caused.
    std::vector<std::string> call(IKtlClient* client, const std::string& method, int32_t callId,
                                  const std::vector<uint8_t>& args) {
        // The length before the call marks where this call's lines begin in the log.
        const size_t before = app.coreLog().lines().size();
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(client), RZMBString(method.c_str()), callId,
                                                bytes(args));
        });
        std::vector<std::string> lines = app.coreLog().lines();
        std::vector<std::string> out;
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind("admin.", 0) != 0) out.push_back(lines[i]);
        return out;
    }

    zeltest::ScriptApp app;
    // Declared after app, so it is initialized later and destroyed earlier than the harness whose
    // log its client was given.
    IntrusivePtr<CoreClient> a;
};

// With these two arguments sum answers 3; with kFour helper.twice answers 8 and appMethod records
// 4.
const std::vector<uint8_t> kOneTwo = {0x00, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kFour = {0x00, 0x40, 0x10, 0, 0, 0, 0, 0, 0};

// The error answer the core receives for a refused or failed call.
std::string errorAnswer(const std::string& method, int32_t callId, const std::string& text) {
    // An error answer has a text but no data, hence args=[] and hex=-. The line is written for
    // client A, which uses AMF0.
    return "appctxt.sendCallResult A error \"" + method + "\" id=" + std::to_string(callId) + " text=\"" + text +
           "\" enc=0 args=[] hex=-";
}
// For example notFound("missing", 3) expects error "missing" id=3 with the text "Method not found:
// missing". The next three helpers differ from it only in the text.
std::string notFound(const std::string& method, int32_t id) { return errorAnswer(method, id, "Method not found: " + method); }
std::string refused(const std::string& method, int32_t id) {
    return errorAnswer(method, id, "Call refused: \"" + method + "\" is not allowed or is a reserved name.");
}
std::string malformed(const std::string& method, int32_t id) {
    return errorAnswer(method, id, "The method name \"" + method + "\" is empty or malformed.");
}
std::string failed(const std::string& method, int32_t id) { return errorAnswer(method, id, "Call failed: " + method); }

TEST(AppClientCalls, MethodNameTable) {
    struct Case {
        std::string method;
        int32_t callId;
        std::vector<uint8_t> args;
        std::string answer;  // the one answer line, or empty for no answer
    };
    const std::string three = " enc=0 args=[3] hex=004008000000000000";
    const std::string eight = " enc=0 args=[8] hex=004020000000000000";
    // Call id 0 asks for no answer, so a successful sum stays silent, yet a failed call with id 0
    // is still answered; in this table only a direct onStatus is exempt from that. Empty pieces
    // between separators are skipped, which makes helper..twice the same as helper.twice, while a
    // name with no piece at all is malformed. Reserved names match in any letter case: CONSTRUCTOR
    // is refused like constructor.
    const Case cases[] = {
        {"sum", 1, kOneTwo, "appctxt.sendCallResult A result \"sum\" id=1" + three},
        {"sum", 0, kOneTwo, ""},
        {"helper.twice", 2, kFour, "appctxt.sendCallResult A result \"helper.twice\" id=2" + eight},
        {"helper/twice", 2, kFour, "appctxt.sendCallResult A result \"helper/twice\" id=2" + eight},
        {"helper..twice", 2, kFour, "appctxt.sendCallResult A result \"helper..twice\" id=2" + eight},
        {".sum.", 2, kOneTwo, "appctxt.sendCallResult A result \".sum.\" id=2" + three},
        // With a '.' the name is split at dots only: "/" is the method's name.
        {"./", 2, {}, notFound("./", 2)},
        {"missing", 3, {}, notFound("missing", 3)},
        {"missing", 0, {}, notFound("missing", 0)},
        {"nothing.sum", 3, {}, notFound("nothing.sum", 3)},
        // A property that is no object is not a method; an object that cannot be called fails.
        {"count", 3, {}, notFound("count", 3)},
        {"helper", 3, {}, failed("helper", 3)},
        {"thrower", 3, {}, failed("thrower", 3)},
        {"thrower", 0, {}, failed("thrower", 0)},
        // onStatus with call id 0: no answer, whether it is there or not, succeeds or fails.
        {"onStatus", 0, {}, ""},
        {"self.onStatus", 0, {}, notFound("self.onStatus", 0)},
        {"toString", 0, {}, refused("toString", 0)},
        {"CONSTRUCTOR", 4, {}, refused("CONSTRUCTOR", 4)},
        {"vAlUeOf", 0, {}, refused("vAlUeOf", 0)},
        {"__Resolve", 4, {}, refused("__Resolve", 4)},
        {"helper.Apply", 4, {}, refused("helper.Apply", 4)},
        {"EVAL", 4, {}, refused("EVAL", 4)},
        {"toSOURCE", 4, {}, refused("toSOURCE", 4)},
        {"tolocalestring", 4, {}, refused("tolocalestring", 4)},
        {"helper.twice.Call", 4, {}, refused("helper.twice.Call", 4)},
        {"__proto__.sum", 4, kOneTwo, refused("__proto__.sum", 4)},
        {"helper.__parent__", 4, {}, refused("helper.__parent__", 4)},
        {"", 5, {}, malformed("", 5)},
        {"", 0, {}, malformed("", 0)},
        {"...", 5, {}, malformed("...", 5)},
        {"//", 5, {}, malformed("//", 5)},
        // The exclusion holds for every piece of the path, not only the last.
        {"helper.call.x", 6, {}, refused("helper.call.x", 6)},
        {"constructor.keys", 6, {}, refused("constructor.keys", 6)},
        // The Client's own natives are out of reach, directly or along a path.
        {"setBandwidthLimit", 7, kOneTwo, refused("setBandwidthLimit", 7)},
        {"self.setBandwidthLimit", 7, kOneTwo, refused("self.setBandwidthLimit", 7)},
        {"self/setOption", 7, {}, refused("self/setOption", 7)},
        {"self.self.ping", 7, {}, refused("self.self.ping", 7)},
        {"self.sum", 8, kOneTwo, "appctxt.sendCallResult A result \"self.sum\" id=8" + three},
    };
    // One client serves all cases, so refused calls must leave its properties as they were for the
    // cases that follow.
    CallingApp c;
    for (const Case& k : cases) {
        const std::vector<std::string> lines = c.call(c.a.get(), k.method, k.callId, k.args);
        // An empty answer asserts silence: the core must have got no line for the call.
        if (k.answer.empty()) {
            EXPECT_TRUE(lines.empty()) << k.method << "\n" << joined(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << k.method << "\n" << joined(lines);
        EXPECT_EQ(lines[0], k.answer) << k.method;
    }
    EXPECT_EQ(c.a->config().readAccess, "/");
}

TEST(AppClientCalls, TheMethodIsReadOnce) {
    // A getter or __resolve that hands out the method runs once per call, as the script expects.
    zeltest::ScriptApp app(
        "var resolved = 0, read = 0;"
        "application.onConnect = function(c) {"
        "  c.__resolve = function(name) { resolved++; return function() { return name + resolved; }; };"
        "  Object.defineProperty(c, 'counted', {get: function() { read++; return function() { return read; }; }});"
        "  c.inner = {}; Object.defineProperty(c.inner, 'counted', {get: function() { read++; return function() { return read; }; }});"
        "  return true; };");
    IntrusivePtr<CoreClient> a = newCore(app, "A", 1);
    connect(app, a.get());
    struct Case {
        const char* method;
        const char* answer;
        const char* reads;  // __resolve and getter runs so far
    };
    // The counters run on across the cases and the answers contain them, so a second read would
    // show: looking lazy up twice would answer "lazy2", and counted would answer 2 where 1 is
    // expected. Reading inner.counted adds one more to read and leaves resolved at 1.
    const Case cases[] = {
        {"lazy", "appctxt.sendCallResult A result \"lazy\" id=1 enc=0 args=[\"lazy1\"]", "1 0"},
        {"counted", "appctxt.sendCallResult A result \"counted\" id=1 enc=0 args=[1]", "1 1"},
        {"inner.counted", "appctxt.sendCallResult A result \"inner.counted\" id=1 enc=0 args=[2]", "1 2"},
    };
    for (const Case& k : cases) {
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(a.get()), RZMBString(k.method), 1, bytes({}));
        });
        // The list holds the answers of earlier cases as well; back() is the one of this call.
        const std::vector<std::string> sent = app.coreLines("appctxt.sendCallResult");
        ASSERT_FALSE(sent.empty());
        // Compared as a prefix, so the hex part after the arguments is left out.
        EXPECT_EQ(sent.back().rfind(k.answer, 0), 0u) << k.method << ": " << sent.back();
        EXPECT_EQ(app.eval("resolved + ' ' + read"), k.reads) << k.method;
    }
}

TEST(AppClientCalls, CallsWithoutAClientGoToTheApplicationAndAreNotAnswered) {
    CallingApp c;
    // Without a client the method is looked up on the application object, and even call id 9 gets
    // no answer.
    EXPECT_TRUE(c.call(nullptr, "appMethod", 9, kFour).empty());
    EXPECT_EQ(c.app.eval("appCalled"), "4");
    // A client without a hook (gone already) is dropped.
    IntrusivePtr<CoreClient> stranger = newCore(c.app, "S", 99);
    EXPECT_TRUE(c.call(stranger.get(), "sum", 1, kOneTwo).empty());
}

TEST(AppClientCalls, RpcCheckingUsesThePermissionSet) {
    CallingApp c;
    ScriptSecurity* security = c.app.vm().getSecurity();
    // Switching the flag alone leaves the Allow list as it was, which is empty.
    security->rpcEnabled = true;
    // An empty Allow list allows nothing.
    std::vector<std::string> lines = c.call(c.a.get(), "sum", 1, kOneTwo);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("appctxt.sendCallResult A error \"sum\" id=1 text=", 0), 0u) << lines[0];
    security->rpcEnabled = false;
}

TEST(AppClientCalls, RpcSetsAllowAndRefuse) {
    CallingApp c;
    c.app.onScript([&](JSContext*, JS::HandleObject) {
        c.app.vm().configure(RZConfig::processString(
            RZString(u"<ScriptEngine><Security><RPC enable=\"true\"><Client><Method><Allow>sum, helper, self</Allow>"
                     u"</Method></Client></RPC></Security></ScriptEngine>")));
    });
    struct Case {
        std::string method;
        std::string answer;
    };
    // Allowing the first piece of a path is enough: helper.twice passes because helper is listed,
    // though twice is not. A name outside the list is refused, so missing gives a refusal here
    // where it gave "Method not found" without checking. Checking is also stricter on form:
    // helper. with its trailing dot is malformed, while .sum. passed in the table without
    // checking.
    const Case cases[] = {
        {"sum", "appctxt.sendCallResult A result \"sum\" id=1 enc=0 args=[3] hex=004008000000000000"},
        {"helper.twice", "appctxt.sendCallResult A result \"helper.twice\" id=1 enc=0 args=[8] hex=004020000000000000"},
        {"missing", refused("missing", 1)},
        {"helper/twice", "appctxt.sendCallResult A result \"helper/twice\" id=1 enc=0 args=[8] hex=004020000000000000"},
        {"helper.x/y",
         errorAnswer("helper.x/y", 1, "The method name \"helper.x/y\" mixes '.' and '/' as separators.")},
        {"helper.", malformed("helper.", 1)},
        // An allowed name that the client does not have is answered as not found.
        {"self.gone", notFound("self.gone", 1)},
        // The reserved names stay refused whatever the set allows.
        {"self.toString", refused("self.toString", 1)},
        {"self.__proto__", refused("self.__proto__", 1)},
    };
    for (const Case& k : cases) {
        // sum needs two numbers; the other cases take kFour, which matters only to twice, since
        // the rest end in an error.
        const std::vector<uint8_t>& args = k.method == "sum" ? kOneTwo : kFour;
        const std::vector<std::string> lines = c.call(c.a.get(), k.method, 1, args);
        ASSERT_EQ(lines.size(), 1u) << k.method << "\n" << joined(lines);
        EXPECT_EQ(lines[0], k.answer) << k.method;
    }
}

TEST(AppClientCalls, AResultWithoutAFormForTheClientIsReportedAndAnsweredWithAnError) {
    zeltest::ScriptApp app("application.onConnect = function(c) { c.give = function() { return ba; }; return true; };");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        // give looks ba up when it is called, so it is enough to set the global before the call.
        JS::RootedValue v(cx, JS::ObjectValue(*ktl::js::newByteArrayObject(cx, new ktl::js::RZByteArray())));
        JS_SetProperty(cx, global, "ba", v);
    });
    IntrusivePtr<CoreClient> a = newCore(app, "A", 1);
    connect(app, a.get());
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(a.get()), RZMBString("give"), 1, bytes({}));
    });
    // The caller gets an error answer instead of the value, never silence.
    EXPECT_TRUE(app.coreLogged("client.reportError A 264"));
    // Only A has been answered so far, so a single line is expected, and it is the same error a
    // throwing method gives.
    const std::vector<std::string> refused = app.coreLines("appctxt.sendCallResult");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0],
              "appctxt.sendCallResult A error \"give\" id=1 text=\"Call failed: give\" enc=0 args=[] hex=-");
    // An AMF3 client gets it in its encoding.
    IntrusivePtr<CoreClient> b = newCore(app, "B", 2, 3);
    connect(app, b.get());
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(b.get()), RZMBString("give"), 1, bytes({}));
    });
    // Narrowed to B, as the error sent to A is still in the log.
    const std::vector<std::string> sent = app.coreLines("appctxt.sendCallResult B");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("appctxt.sendCallResult B result \"give\" id=1 enc=3 ", 0), 0u) << sent[0];
    // The method and the value were the same for both clients, so the encoding alone made the
    // difference.
    EXPECT_FALSE(app.coreLogged("client.reportError B 264"));
}

}  // namespace
