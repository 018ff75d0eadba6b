// The services object on a real machine: the connect decision table of service and debug
// connections, their disconnects, the directory, requests and the service status, each as the
// calls the stand-in core receives.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientRegistry.h"
#include "CoreClient.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/Services.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

// Makes a core client in the Pending state. `label` is the name the client has in the core's log
// lines, so a test tells its clients apart by it. Kind 1 also marks the configuration as a debug
// connection; `kind` must match the one later given to connect() and disconnect(), which pass it
// on separately.
IntrusivePtr<CoreClient> newCore(zeltest::ScriptApp& app, const std::string& label, uint64_t id, int encoding = 0,
                                 int kind = 0) {
    ClientConfig config;
    config.label = label;
    config.id = id;
    config.objectEncoding = encoding;
    config.serviceKind = kind;
    config.debugConnection = kind == 1;
    IntrusivePtr<CoreClient> core(new CoreClient(config, app.coreLog(), app.completer()));
    core->setState(CoreClient::Pending);
    return core;
}

// An empty vector gives an empty buffer without an append, since data() of an empty vector may be
// null.
RZBuffer bytes(const std::vector<uint8_t>& data) {
    RZBuffer buffer(static_cast<uint32_t>(data.size()));
    if (!data.empty()) buffer.append(data.data(), static_cast<uint32_t>(data.size()));
    return buffer;
}

// The events as the services context's jobs deliver them.
void connect(zeltest::ScriptApp& app, CoreClient* core, int kind, const std::vector<uint8_t>& args = {}) {
    // The hook is called inside onScript(), on the application's script side. It takes its own
    // reference to the client, and the test's pointer keeps the client usable for a later
    // disconnect.
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().getServicesHook()->onConnect(IntrusivePtr<IKtlClient>(core), bytes(args), kind);
    });
}

void disconnect(zeltest::ScriptApp& app, CoreClient* core, int kind) {
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().getServicesHook()->onDisconnect(IntrusivePtr<IKtlClient>(core), kind);
    });
}

// Every call the core received from the application's services (its connections' answers,
// disconnects, requests and directory reads).
std::vector<std::string> serviceCalls(zeltest::ScriptApp& app) {
    std::vector<std::string> out;
    // Reads of the application's static properties carry the same "appctxt." prefix but answer no
    // client, so they are dropped. What remains keeps the order of the calls, which the tests
    // compare.
    for (const std::string& line : app.coreLines("appctxt."))
        if (line.rfind("appctxt.getAppStaticProps", 0) != 0) out.push_back(line);
    return out;
}

// Lists are compared as one text, so that a failure prints both in full. Each line ends in a
// newline, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Two lowercase digits per byte, high half first: 'g' (0x67) gives "67". The unsigned char
// matters, as a negative char shifted right would index before the table.
std::string hexOf(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// The refusal of a failed handler: the application's names, the handler's name.
std::string failedLine(const std::string& handler) {
    // The two spaces before the parenthesis belong to the expected text; the comparison is exact,
    // and the length byte below counts them too.
    const std::string text = "Adaptor: _defaultRoot_, VHost: localhost, App: app,  (" + handler + " call failed)";
    // The hex is an AMF0 string: marker 02, a two-byte length, then the text. The high length byte
    // is written as a fixed 00, so this holds only for texts under 256 bytes. With "onConnect" the
    // text has 76 bytes, which gives 02004c. The encoding is 0 here even for a client that uses
    // AMF3.
    return "appctxt.rejectConnection S code=\"Server.Reject\" status=400 enc=0 args=[\"" + text + "\"] hex=0200" +
           hexOf(std::string(1, static_cast<char>(text.size()))) + hexOf(text);
}

const std::string kAccept = "appctxt.acceptConnection S";

// Each row runs for plain and debug connections and for both encodings, 40 runs in all, each with
// its own application so that no counts or log lines carry over.
TEST(ServicesConnection, DecisionTable) {
    struct Case {
        const char* name;
        const char* handler;  // the body assigned to the kind's handler; null: the default one
        // A function rather than a fixed list, because the expected lines depend on the handler's
        // name or the client's encoding. The lambdas capture nothing, which lets them convert to
        // this pointer type.
        std::vector<std::string> (*calls)(const std::string& handler, int encoding);
        const char* ran;       // what the handler left in `ran`
        uint32_t accepted;     // connections accepted afterwards
        size_t pending;        // connections still pending afterwards
    };
    // The rule behind the rows: true accepts, false rejects with 401, and other results, such as
    // undefined or a string, leave the client pending. A handler that throws or is no function
    // rejects with 400. A decision the handler made itself stands, whatever it returns or throws
    // afterwards, and no second call reaches the core.
    const Case cases[] = {
        {"default handler", nullptr, [](const std::string&, int) { return std::vector<std::string>{kAccept}; }, "",
         1, 0},
        {"returns true", "function(c) { ran += 'h'; return true; }",
         [](const std::string&, int) { return std::vector<std::string>{kAccept}; }, "h", 1, 0},
        {"returns false", "function(c) { ran += 'h'; return false; }",
         [](const std::string&, int enc) {
             // The returned false is itself the value sent: AMF0 boolean marker 01, then 00. The
             // bytes are the same for both encodings; only the enc field changes.
             return std::vector<std::string>{"appctxt.rejectConnection S code=null status=401 enc=" +
                                             std::to_string(enc) + " args=[false] hex=0100"};
         },
         "h", 0, 0},
        {"returns undefined", "function(c) { ran += 'h'; }",
         [](const std::string&, int) { return std::vector<std::string>{}; }, "h", 0, 1},
        {"not a function", "5", [](const std::string& h, int) { return std::vector<std::string>{failedLine(h)}; },
         "", 0, 0},
        {"throws", "function(c) { ran += 'h'; throw new Error('no'); }",
         [](const std::string& h, int) { return std::vector<std::string>{failedLine(h)}; }, "h", 0, 0},
        {"accepts, then throws", "function(c) { ran += 'h'; services.acceptConnection(c); null.x; }",
         [](const std::string&, int) { return std::vector<std::string>{kAccept}; }, "h", 1, 0},
        {"rejects, then throws", "function(c) { ran += 'h'; services.rejectConnection(c, 'go'); null.x; }",
         [](const std::string&, int enc) {
             // The value 'go' as an AMF0 string: marker 02, length 0002, then 67 6f. The 400 of
             // the later throw must not show up.
             return std::vector<std::string>{"appctxt.rejectConnection S code=null status=401 enc=" +
                                             std::to_string(enc) + " args=[\"go\"] hex=020002676f"};
         },
         "h", 0, 0},
        {"accepts, then false", "function(c) { ran += 'h'; services.acceptConnection(c); return false; }",
         [](const std::string&, int) { return std::vector<std::string>{kAccept}; }, "h", 1, 0},
        {"decides later", "function(c) { ran += 'h'; later = c; return 'later'; }",
         [](const std::string&, int) { return std::vector<std::string>{}; }, "h", 0, 1},
    };
    for (const Case& k : cases) {
        for (int kind : {0, 1}) {
            for (int encoding : {0, 3}) {
                const std::string handler = kind == 1 ? "onDebugConnect" : "onConnect";
                const std::string other = kind == 1 ? "onConnect" : "onDebugConnect";
                // The other kind's handler is set as well and would accept. If a connection went
                // to the wrong one, `ran` would hold 'other' and the comparison below would fail.
                std::string script = "var ran = '', later = null, args = null;"
                                     "services." + other + " = function() { ran += 'other'; return true; };";
                // Without a body nothing is assigned, so the row meets the handler the services
                // object has by default, which accepts.
                if (k.handler) script += "services." + handler + " = " + k.handler + ";";
                zeltest::ScriptApp app(script);
                IntrusivePtr<CoreClient> s = newCore(app, "S", 7, encoding, kind);
                connect(app, s.get(), kind);
                const std::string where = std::string(k.name) + " kind=" + std::to_string(kind) +
                                          " encoding=" + std::to_string(encoding);
                const std::vector<std::string> got = serviceCalls(app);
                const std::vector<std::string> want = k.calls(handler, encoding);
                EXPECT_EQ(joined(got), joined(want)) << where;
                EXPECT_EQ(app.eval("ran"), k.ran) << where;
                RZServicesJSHook* hook = app.vm().getServicesHook();
                EXPECT_EQ(hook->connectionCount(), k.accepted) << where;
                EXPECT_EQ(hook->pendingCount(), k.pending) << where;
                // Whatever was decided, the Client object lives until the disconnect.
                EXPECT_EQ(app.vm().getClientRegistry()->size(), 1u) << where;
                // No call had reached the core for this row, so the single accept seen afterwards
                // comes from the script's later decision on the client it kept.
                if (std::string(k.name) == "decides later") {
                    EXPECT_EQ(app.eval("services.acceptConnection(later)"), "undefined") << where;
                    EXPECT_EQ(joined(serviceCalls(app)), joined({kAccept})) << where;
                    EXPECT_EQ(hook->connectionCount(), 1u) << where;
                }
            }
        }
    }
}

TEST(ServicesConnection, ConnectArgumentsFollowTheClient) {
    zeltest::ScriptApp app("var seen = ''; services.onConnect = function(c, a, b) {"
                           "  seen = (c instanceof Client) + ' ' + a + ' ' + b + ' ' + arguments.length; };");
    IntrusivePtr<CoreClient> s = newCore(app, "S", 7);
    // Two AMF0 values: 02 0001 'x' is a one-character string, and 00 starts a number whose eight
    // bytes 40 08 00 00 00 00 00 00 are the double 3. With the client in front the handler counts
    // three arguments.
    connect(app, s.get(), 0, {0x02, 0x00, 0x01, 'x', 0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(app.eval("seen"), "true x 3 3");
    // A connect without arguments reaches the handler with the client alone.
    IntrusivePtr<CoreClient> t = newCore(app, "T", 8);
    // The same handler now sees the client alone; the parameters `a` and `b` are undefined because
    // they were not passed, as the count of 1 shows.
    connect(app, t.get(), 0);
    EXPECT_EQ(app.eval("seen"), "true undefined undefined 1");
}

TEST(ServicesConnection, AClientAlreadyRegisteredKeepsItsOneHook) {
    zeltest::ScriptApp app("var count = 0; services.onConnect = function(c) { ++count; };");
    IntrusivePtr<CoreClient> s = newCore(app, "S", 7);
    connect(app, s.get(), 0);
    // The second connect for the same core client neither runs the handler again nor adds a
    // registry entry.
    connect(app, s.get(), 0);
    EXPECT_EQ(app.eval("count"), "1");
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 1u);
}

// The handler returns undefined, so all three clients stay pending and the script decides on them
// through `p`, which holds them in connect order: S, T, U. T alone uses encoding 3.
TEST(ServicesConnection, LaterDecisionsAndTheirArguments) {
    zeltest::ScriptApp app("var p = []; services.onConnect = function(c) { p.push(c); };");
    IntrusivePtr<CoreClient> a = newCore(app, "S", 1);
    IntrusivePtr<CoreClient> b = newCore(app, "T", 2, 3);
    IntrusivePtr<CoreClient> c = newCore(app, "U", 3);
    connect(app, a.get(), 0);
    connect(app, b.get(), 0);
    connect(app, c.get(), 0);
    struct Case {
        const char* expression;
        const char* result;
    };
    // The rows run in order and build on each other. The return value does not tell whether a
    // decision was made, as real decisions and most ignored calls both give undefined; a plain
    // object gives false. The log afterwards is what shows it.
    const Case cases[] = {
        {"services.acceptConnection('x')", "undefined"},
        {"services.acceptConnection(null)", "undefined"},
        {"services.acceptConnection({})", "false"},
        {"services.rejectConnection({})", "false"},
        {"services.acceptConnection()", "undefined"},
        {"services.acceptConnection(Client.prototype)", "undefined"},
        {"services.acceptConnection(p[0])", "undefined"},
        // A second decision for the same pending client is dropped.
        {"services.acceptConnection(p[0])", "undefined"},
        // An AMF3 client gets its value in encoding 3.
        {"services.rejectConnection(p[1], {why: 'full'})", "undefined"},
        // No value: undefined goes.
        {"services.rejectConnection(p[2])", "undefined"},
        {"services.rejectConnection(p[2], 'late')", "undefined"},
        // Not on the services object: nothing to decide with.
        {"services.acceptConnection.call({}, p[1])", "undefined"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.result) << k.expression;
    const std::vector<std::string> got = serviceCalls(app);
    // Twelve expressions, but three decisions: one each for S, T and U. The repeated accept, the
    // late reject and the calls with unusable arguments leave no line.
    ASSERT_EQ(got.size(), 3u) << joined(got);
    EXPECT_EQ(got[0], "appctxt.acceptConnection S");
    // Only the start is compared, up to the encoding; how the object is written in AMF3 is not
    // fixed here.
    EXPECT_EQ(got[1].rfind("appctxt.rejectConnection T code=null status=401 enc=3 ", 0), 0u) << got[1];
    // A missing value goes out as AMF0 undefined, the single marker byte 06, which the log shows
    // as null.
    EXPECT_EQ(got[2], "appctxt.rejectConnection U code=null status=401 enc=0 args=[null] hex=06");
}

TEST(ServicesConnection, AValueWithoutAFormIsLoggedAndRefusedWithoutData) {
    zeltest::ScriptApp app("var p = null; services.onConnect = function(c) { p = c; };");
    // Built by hand instead of with newCore(), because the log entry checked below names the
    // client's URI, which newCore() does not set.
    ClientConfig config;
    config.label = "S";
    config.id = 4;
    config.uri = "rtmp://svc.example/app";
    IntrusivePtr<CoreClient> s(new CoreClient(config, app.coreLog(), app.completer()));
    connect(app, s.get(), 0);
    // Counted before the call, so that entries already in the log do not matter and exactly one
    // new entry can be required.
    const size_t logged = app.coreLines("admin.log").size();
    EXPECT_EQ(app.eval("services.rejectConnection(p, new ByteArray())"), "undefined");
    // The client is still refused, but with no data at all: "hex=-", unlike the 06 sent when the
    // script gives no value.
    EXPECT_EQ(joined(serviceCalls(app)), "appctxt.rejectConnection S code=null status=401 enc=0 args=[] hex=-\n");
    const std::vector<std::string> log = app.coreLines("admin.log");
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_NE(log.back().find("(rtmp://svc.example/app)"), std::string::npos) << log.back();
}

// --- Disconnects ---

TEST(ServicesDisconnect, PendingAcceptedAndUnknownClients) {
    // The handler decides by the name sent with the connect: 'yes' accepts, anything else stays
    // pending. It also gives each plain client a `ping` method, whose flag shows at the end
    // whether a late call got through. No onDebugConnect is set, so the debug client is accepted
    // by default.
    zeltest::ScriptApp app(
        "var gone = [], p = {};"
        "services.onConnect = function(c, name) { p[name] = c; c.ping = function() { pinged = true; };"
        "  return name == 'yes' ? true : undefined; };"
        "services.onDisconnect = function(c) { gone.push('plain:' + (c === p.yes ? 'yes' : c === p.wait ? 'wait' : '?')); };"
        "services.onDebugDisconnect = function(c) { gone.push('debug'); };"
        "var pinged = false;");
    IntrusivePtr<CoreClient> accepted = newCore(app, "S", 1);
    IntrusivePtr<CoreClient> pending = newCore(app, "T", 2);
    IntrusivePtr<CoreClient> debug = newCore(app, "D", 3, 0, 1);
    IntrusivePtr<CoreClient> unknown = newCore(app, "U", 4);
    connect(app, accepted.get(), 0, {0x02, 0x00, 0x03, 'y', 'e', 's'});
    connect(app, pending.get(), 0, {0x02, 0x00, 0x04, 'w', 'a', 'i', 't'});
    connect(app, debug.get(), 1, {0x02, 0x00, 0x03, 'y', 'e', 's'});
    RZServicesJSHook* hook = app.vm().getServicesHook();
    // The two connections are S and the debug client D, as both kinds share one count; T is the
    // pending one.
    EXPECT_EQ(hook->connectionCount(), 2u);
    EXPECT_EQ(hook->pendingCount(), 1u);

    // A client that was still pending gets its onDisconnect too. `unknown` never connected, so its
    // disconnect reaches no handler, and `gone` ends with three entries for four disconnects.
    disconnect(app, pending.get(), 0);
    disconnect(app, accepted.get(), 0);
    disconnect(app, debug.get(), 1);
    disconnect(app, unknown.get(), 0);
    EXPECT_EQ(app.eval("gone.join()"), "plain:wait,plain:yes,debug");
    EXPECT_EQ(hook->connectionCount(), 0u);
    EXPECT_EQ(hook->pendingCount(), 0u);
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 0u);
    // The Client objects the script kept have no hook: deciding on them does nothing.
    EXPECT_EQ(app.eval("services.acceptConnection(p.wait)"), "undefined");
    // A later call from a client that went is dropped.
    app.onScript([&](JSContext*, JS::HandleObject) {
        // The script's object for this client still has `ping`, but the client left the registry
        // at its disconnect, so the call finds no target and `pinged` stays false.
        app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(accepted.get()), RZMBString("ping"), 1, bytes({}));
    });
    EXPECT_EQ(app.eval("pinged"), "false");
    const std::vector<std::string> calls = serviceCalls(app);
    // The core hears of the two accepts and nothing more: a disconnect that the core reports is
    // not answered with a call back to it.
    EXPECT_EQ(joined(calls), "appctxt.acceptConnection S\nappctxt.acceptConnection D\n");
}

TEST(ServicesDisconnect, RejectingAnAcceptedClientDropsItAtTheCoreFirst) {
    zeltest::ScriptApp app("var p = [], gone = [];"
                           "services.onConnect = function(c) { p.push(c); return true; };"
                           "services.onDebugConnect = function(c) { p.push(c); return true; };"
                           "services.onDisconnect = function(c) { gone.push('plain'); };"
                           "services.onDebugDisconnect = function(c) { gone.push('debug'); };");
    IntrusivePtr<CoreClient> s = newCore(app, "S", 1);
    IntrusivePtr<CoreClient> d = newCore(app, "D", 2, 0, 1);
    connect(app, s.get(), 0);
    connect(app, d.get(), 1);
    // The core clients are put in the Accepted state by the test, to match the accepts the script
    // has just made.
    s->setState(CoreClient::Accepted);
    d->setState(CoreClient::Accepted);
    // For an accepted client a reject becomes a disconnect at the core, and the value 'bye'
    // appears in no line.
    EXPECT_EQ(app.eval("services.rejectConnection(p[0], 'bye')"), "undefined");
    EXPECT_EQ(app.eval("services.rejectConnection(p[1])"), "undefined");
    // Both disconnect handlers have run by the time the rejects return, each for its own kind,
    // without any disconnect event from the core. Counts and registry are cleared in the same
    // step.
    EXPECT_EQ(app.eval("gone.join()"), "plain,debug");
    EXPECT_EQ(app.vm().getServicesHook()->connectionCount(), 0u);
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 0u);
    EXPECT_EQ(joined(serviceCalls(app)),
              "appctxt.acceptConnection S\nappctxt.acceptConnection D\nappctxt.disconnect S\nappctxt.disconnect D\n");
    // The core's own notice of the drop finds nothing left to tell the script.
    disconnect(app, s.get(), 0);
    EXPECT_EQ(app.eval("gone.join()"), "plain,debug");
}

// --- Directory, requests, status ---

TEST(ServicesObject, DirectoryIsReadFromTheCoreAtEveryRead) {
    zeltest::ScriptApp app;
    EXPECT_EQ(app.eval("var d0 = services.directory; d0.length"), "0");
    app.appCtxt().setServiceDirectory({"live", "vod", "chat"});
    EXPECT_EQ(app.eval("var d1 = services.directory; d1.join('|')"), "live|vod|chat");
    EXPECT_EQ(app.eval("var d2 = services.directory; d1 !== d2 && d2.join('|')"), "live|vod|chat");
    EXPECT_EQ(app.eval("Array.isArray(d2)"), "true");
    app.appCtxt().setServiceDirectory({});
    // `d2` keeps its three names after the core's directory is emptied: each read builds a new
    // array, and arrays handed out earlier do not change.
    EXPECT_EQ(app.eval("services.directory.length + ' ' + d2.length"), "0 3");
    // Read-only: an assignment is ignored; the property stays.
    EXPECT_EQ(app.eval("services.directory = 5; typeof services.directory"), "object");
    // One core call for each of the five reads so far, the one under typeof included; the ignored
    // assignment causes none.
    EXPECT_EQ(app.coreLines("appctxt.getServiceDirectory").size(), 5u);
    // A refused answer is an empty directory.
    app.appCtxt().setServiceDirectory({"x"});
    // The 2 is not a number of refusals: one read is refused and gives 0, and the next already
    // gives 1.
    app.completer().refuseNext("appctxt.getServiceDirectory", 2);
    EXPECT_EQ(app.eval("services.directory.length"), "0");
    EXPECT_EQ(app.eval("services.directory.length"), "1");
}

TEST(ServicesObject, RequestsPassTheNameAndWaitForNothing) {
    zeltest::ScriptApp app;
    struct Case {
        const char* expression;
        const char* result;
    };
    // The result tells whether a string was given. The last row checks a name outside ASCII.
    const Case cases[] = {
        {"services.request('transcode')", "true"},
        {"services.request(5)", "false"},
        {"services.request()", "false"},
        {"services.request('\\u00e9t\\u00e9')", "true"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.result) << k.expression;
    // Two lines for four requests, since those without a string never get to the core. The
    // accented name arrives as UTF-8, each U+00E9 as the bytes c3 a9.
    EXPECT_EQ(joined(serviceCalls(app)),
              "appctxt.requestService \"transcode\"\nappctxt.requestService \"\xc3\xa9t\xc3\xa9\"\n");
    // Off the services object there is no hook: the call fails and ends the script.
    EXPECT_EQ(app.eval("var r = 'none'; r = services.request.call({}, 'x'); r").rfind("error:", 0), 0u);
}

TEST(ServicesObject, StatusReachesOnStatusForTheTwoKnownStatuses) {
    zeltest::ScriptApp app("var seen = [];"
                           "services.onStatus = function(i) {"
                           "  seen.push(i.level + ' ' + i.code + ' ' + i.description + ' ' + ('details' in i)"
                           "    + ' ' + arguments.length); };");
    // Status 0 becomes Services.Available and 1 Services.Unavailable, both at level 'status'; 2
    // and -1 do not reach the handler at all.
    app.onScript([&](JSContext*, JS::HandleObject) {
        RZServicesJSHook* hook = app.vm().getServicesHook();
        hook->onServiceStatus(0, RZMBString("up"));
        hook->onServiceStatus(1, RZMBString(""));
        hook->onServiceStatus(2, RZMBString("other"));
        hook->onServiceStatus(-1, RZMBString("other"));
    });
    // The second entry has two spaces in a row because its description is empty. The info object
    // has no `details` member, and it is the handler's only argument.
    EXPECT_EQ(app.eval("seen.join('|')"), "status Services.Available up false 1|status Services.Unavailable  false 1");
}

TEST(ServicesObject, ShapeOfTheObject) {
    zeltest::ScriptApp app;
    struct Case {
        const char* expression;
        const char* result;
    };
    // All rows share one global, so order counts: the last row can use `services` only because the
    // assignment before it had no effect. The chained row shows that each default handler returns
    // something truthy, even when called without a client.
    const Case cases[] = {
        {"typeof services", "object"},
        {"Object.getPrototypeOf(services) !== Object.prototype", "true"},
        {"new services()", "error:"},
        {"services.onConnect(1) && services.onDebugConnect() && services.onStatus() &&"
         " services.onDisconnect() && services.onDebugDisconnect()", "true"},
        {"Object.getPrototypeOf(services).hasOwnProperty('request')", "true"},
        {"Object.keys(Object.getPrototypeOf(services)).indexOf('directory') >= 0", "true"},
        {"services = 1; typeof services", "object"},
        {"services.onConnect = function() { return 7; }; services.onConnect()", "7"},
    };
    // Only as much of the result as the row gives is compared, so "error:" matches whatever the
    // message says.
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression).substr(0, std::string(k.result).size()), k.result)
        << k.expression;
}

}  // namespace
