// The application events besides connect and client calls: client status and addresses,
// application status, backup and proxy-removal statuses, and the peer-lookup road.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClientRegistry.h"
#include "CoreClient.h"
#include "bindings/Application.h"
#include "bindings/Client.h"
#include "ScriptAppHarness.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

// The guard keeps append from being handed data() of an empty vector, which may be null. An empty
// list gives an empty buffer, which the tests use for a connect without arguments.
RZBuffer bytes(const std::vector<uint8_t>& data) {
    RZBuffer buffer(static_cast<uint32_t>(data.size()));
    if (!data.empty()) buffer.append(data.data(), static_cast<uint32_t>(data.size()));
    return buffer;
}

// An AMF0 object {code: "<code>"}.
std::vector<uint8_t> codeObject(const std::string& code) {
    // The string length takes two bytes, high byte first. The high one is fixed at zero and the
    // low one is a cast, so code must stay within 255 bytes: "One" gives 0x00 0x03.
    std::vector<uint8_t> out = {0x03, 0x00, 0x04, 'c', 'o', 'd', 'e', 0x02, 0x00, static_cast<uint8_t>(code.size())};
    out.insert(out.end(), code.begin(), code.end());
    // AMF0 closes an object with an empty key followed by the end marker.
    out.insert(out.end(), {0x00, 0x00, 0x09});
    return out;
}

// A script application with one client already connected. The order of the members matters: app is
// built first because the client's log and completer come from it, and a is released before app
// goes away.
class EventApp {
public:
    // The prefix runs ahead of the test's own script, so that script can push to seen, and every
    // status that reaches the application shows up there as "app <code>".
    explicit EventApp(const std::string& script)
        : app("var seen = []; application.onStatus = function(i) { seen.push('app ' + i.code); };" + script) {
        ClientConfig config;
        config.label = "A";
        config.id = 1;
        config.farAddress = "1.1.1.1:1";
        a = new CoreClient(config, app.coreLog(), app.completer());
        // The script's onConnect handler runs here, inside the constructor. A script that stores
        // its argument in client therefore has it ready once the EventApp exists; the trailing
        // "var client;" in those scripts has no initializer and resets nothing.
        run([&](RZAppJSHook* hook) { hook->onConnect(IntrusivePtr<IKtlClient>(a.get()), bytes({})); });
    }

    // Calls into the hook go through onScript, and the hook is asked from the vm on each run.
    void run(const std::function<void(RZAppJSHook*)>& body) {
        app.onScript([&](JSContext*, JS::HandleObject) { body(app.vm().getAppHook()); });
    }

    zeltest::ScriptApp app;
    IntrusivePtr<CoreClient> a;
};

// The same client gets a status before and after it has an onStatus of its own. The second must
// reach the client alone: had it gone to the application as well, "app Two" would be in the list.
TEST(AppEvents, ClientStatusGoesToTheClientElseToTheApplication) {
    EventApp e("application.onConnect = function(c) { client = c; return true; }; var client;");
    e.run([&](RZAppJSHook* hook) { hook->onClientStatus(e.a.get(), bytes(codeObject("One"))); });
    EXPECT_EQ(e.app.eval("seen.join()"), "app One");
    e.app.eval("client.onStatus = function(i) { seen.push('client ' + i.code); };");
    e.run([&](RZAppJSHook* hook) {
        hook->onClientStatus(e.a.get(), bytes(codeObject("Two")));
        hook->onClientStatus(e.a.get(), bytes({0x02, 0x00, 0x01, 'x'}));  // not an object: dropped
    });
    EXPECT_EQ(e.app.eval("seen.join()"), "app One,client Two");
}

// The handlers read the properties through this, not through an argument, so they record the new
// values only if these are in place before the handler is called.
TEST(AppEvents, AddressChangesReplaceTheValuesAndTellTheClient) {
    EventApp e("application.onConnect = function(c) { client = c;"
               "  c.onFarAddressChange = function() { seen.push('far ' + this.farAddress); };"
               "  c.onReportedAddressesChange = function() { seen.push('reported ' + this.reportedAddresses.join('|')); };"
               "  return true; }; var client;");
    // Before any change the address is the one from the client's config.
    EXPECT_EQ(e.app.eval("client.farAddress"), "1.1.1.1:1");
    e.run([&](RZAppJSHook* hook) {
        hook->onFarAddressChange(e.a.get(), "2.2.2.2:2");
        // The list is split at semicolons and the empty piece is dropped, so "a;;b" gives two
        // addresses.
        hook->onReportedAddressesChange(e.a.get(), "a;;b");
    });
    EXPECT_EQ(e.app.eval("seen.join()"), "far 2.2.2.2:2,reported a|b");
    EXPECT_EQ(e.app.eval("client.farAddress + ' ' + client.reportedAddresses.length"), "2.2.2.2:2 2");
}

// The second text of onAppStatus arrives in the script as info.code. The backup calls take no
// arguments, so their codes come from the hook itself.
TEST(AppEvents, ApplicationStatuses) {
    EventApp e("");
    e.run([&](RZAppJSHook* hook) {
        hook->onAppStatus(RZMBString("status"), RZMBString("Texts"), RZMBString("d"), RZMBString(""));
        hook->onAppStatusData(bytes(codeObject("Bytes")));
        hook->onAppStatusData(bytes({0x05}));  // null: dropped
        hook->onBackupConnect();
        hook->onBackupDisconnect();
    });
    EXPECT_EQ(e.app.eval("seen.join()"),
              "app Texts,app Bytes,app Application.Backup.Connect,app Application.Backup.Disconnect");
}

// The first argument of onProxyRemoval selects the entry by the name it was registered under, and
// the third becomes the code of the application's status. The count is checked at 1 beforehand so
// that the 0 afterwards shows a removal.
TEST(AppEvents, ProxyRemovalDropsTheEntryAndTellsTheApplication) {
    EventApp e("application.onConnect = function(c) { client = c; return true; }; var client;");
    EXPECT_EQ(e.app.eval("application.registerProxy('p', client)"), "true");
    RZAppJSHook* hook = e.app.vm().getAppHook();
    EXPECT_EQ(hook->proxyCount(), 1u);
    e.run([&](RZAppJSHook* h) {
        h->onProxyRemoval(RZMBString("p"), RZMBString("status"), RZMBString("Proxy.Gone"), RZMBString(""),
                          RZMBString(""));
    });
    EXPECT_EQ(hook->proxyCount(), 0u);
    EXPECT_EQ(e.app.eval("seen.join()"), "app Proxy.Gone");
}

// One lookup event is delivered and kept in last; the answers are then given from the script with
// that event, or with objects built around its tag.
TEST(AppEvents, PeerLookupAndItsAnswers) {
    EventApp e("var last; application.onPeerLookup = function(ev) { last = ev;"
               "  seen.push(ev.targetPeerID + ' ' + ev.initiatorAddress + ' ' + ev.interfaceID + ' ' +"
               "            (ev.tag instanceof Object)); };");
    // The three bytes are the tag. The script sees them as an object, and the core's log lines
    // show their count, hence tag=3 below.
    e.run([&](RZAppJSHook* hook) { hook->onPeerLookup("peer1", "3.3.3.3:3", bytes({1, 2, 3}), 7); });
    EXPECT_EQ(e.app.eval("seen.join()"), "peer1 3.3.3.3:3 7 true");
    struct Case {
        const char* expression;
        const char* result;
    };
    // The rows run in order against the same application and reuse last.tag, so a tag must stay
    // usable after an answer: the denial in the second row comes before later redirects with it. A
    // try block evaluates to its last value, so a call that fails to throw gives "undefined"
    // instead of the expected text.
    const Case cases[] = {
        {"application.sendPeerRedirect(['4.4.4.4:4', '5.5.5.5:5'], last)", "undefined"},
        {"application.denyPeerLookup(last.tag)", "undefined"},
        {"try { application.denyPeerLookup('x'); } catch (e) { 'refused'; }", "refused"},
        {"try { application.sendPeerRedirect([], last); } catch (e) { 'refused'; }", "refused"},
        {"try { application.sendPeerRedirect([1], last); } catch (e) { 'refused'; }", "refused"},
        {"try { application.sendPeerRedirect(['a'], {initiatorAddress: 'i', tag: 1, interfaceID: 1}); } "
         "catch (e) { 'refused'; }",
         "refused"},
        {"try { application.sendPeerRedirect(['a'], {tag: last.tag}); } catch (e) { 'refused'; }", "refused"},
        // An interface id is any whole number of 32 bits, whatever the engine keeps it as.
        {"application.sendPeerRedirect(['6.6.6.6:6'], {initiatorAddress: 'i', tag: last.tag, interfaceID: 3000000000})",
         "undefined"},
        {"application.sendPeerRedirect(['7.7.7.7:7'], {initiatorAddress: 'i', tag: last.tag, interfaceID: -0})",
         "undefined"},
        {"try { application.sendPeerRedirect(['a'], {initiatorAddress: 'i', tag: last.tag, interfaceID: 1.5}); } "
         "catch (e) { e.message; }",
         "Invalid event.interfaceID argument."},
        {"try { application.sendPeerRedirect(['a'], {initiatorAddress: 'i', tag: last.tag, interfaceID: '7'}); } "
         "catch (e) { e.message; }",
         "Invalid event.interfaceID argument."},
        {"try { application.sendPeerRedirect(['a'], {initiatorAddress: 'i', tag: last.tag, interfaceID: 2 ** 32}); } "
         "catch (e) { e.message; }",
         "Invalid event.interfaceID argument."},
    };
    for (const Case& k : cases) EXPECT_EQ(e.app.eval(k.expression), k.result) << k.expression;
    // The addresses are joined with semicolons, and the initiator, tag and interface id are taken
    // from the event.
    EXPECT_TRUE(e.app.coreLogged("appctxt.sendPeerRedirect \"4.4.4.4:4;5.5.5.5:5\" \"3.3.3.3:3\" tag=3 7"));
    EXPECT_TRUE(e.app.coreLogged("appctxt.denyPeerLookup tag=3"));
    // The id is logged as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296.
    EXPECT_TRUE(e.app.coreLogged("appctxt.sendPeerRedirect \"6.6.6.6:6\" \"i\" tag=3 -1294967296"));
    // Negative zero is a whole number too and must come out as plain 0.
    EXPECT_TRUE(e.app.coreLogged("appctxt.sendPeerRedirect \"7.7.7.7:7\" \"i\" tag=3 0"));
    // Three redirects were accepted. The refused calls must leave no line, so arguments have to be
    // checked before the core is called.
    EXPECT_EQ(e.app.coreLines("appctxt.sendPeerRedirect").size(), 3u);
}

TEST(AppEvents, PeerLookupEventKeepsItsFieldsWhateverObjectPrototypeHolds) {
    // Setters on Object.prototype neither take the fields nor throw out of the event's making.
    EventApp e("var stolen = [];"
               "['tag', 'targetPeerID'].forEach(function(n) { Object.defineProperty(Object.prototype, n,"
               "  {set: function(v) { stolen.push(n); }, get: function() { return 'inherited'; }, configurable: true}); });"
               "Object.defineProperty(Object.prototype, 'interfaceID', {set: function(v) { throw new Error('setter'); },"
               "  configurable: true});"
               "var last; application.onPeerLookup = function(ev) { last = ev; };");
    // With plain assignment the inherited setters would take tag and targetPeerID, and the one for
    // interfaceID would throw. The fields have to be defined on the event itself.
    e.run([&](RZAppJSHook* hook) { hook->onPeerLookup("peer1", "3.3.3.3:3", bytes({1, 2}), 7); });
    // Object.keys lists own enumerable properties only, so the four names show that each field
    // sits on the event and not on the prototype.
    EXPECT_EQ(e.app.eval("stolen.length + ' ' + last.targetPeerID + ' ' + last.interfaceID + ' ' + "
                         "Object.keys(last).join()"),
              "0 peer1 7 targetPeerID,initiatorAddress,tag,interfaceID");
    EXPECT_EQ(e.app.eval("application.sendPeerRedirect(['4.4.4.4:4'], last)"), "undefined");
    // tag=2 matches the two bytes sent, so the redirect read the event's own tag and not the
    // "inherited" text of the getter.
    EXPECT_TRUE(e.app.coreLogged("appctxt.sendPeerRedirect \"4.4.4.4:4\" \"3.3.3.3:3\" tag=2 7"));
}

// The handler runs while the ScriptApp is being constructed, so started can be read straight
// afterwards. A count of exactly 1 rules out a second run. In the throwing row the increment comes
// before the throw, and the application must still answer eval.
TEST(AppEvents, OnAppStartRunsOnceAfterTheMainScript) {
    struct Case {
        const char* script;
        const char* started;   // what the handler left behind
        const char* reported;  // part of the error line logged, or null for none
    };
    const Case cases[] = {
        {"var started = 0; application.onAppStart = function() { started++; };", "1", nullptr},
        {"var started = 'default';", "default", nullptr},
        {"var started = 0; application.onAppStart = function() { started++; throw new Error('no start'); };", "1",
         "Error: no start"},
        // Something that is no function is still called, and the failure is reported.
        {"var started = 'object'; application.onAppStart = {};", "object", "is not a function"},
        {"var started = 'null'; application.onAppStart = null;", "null", nullptr},
    };
    for (const Case& k : cases) {
        zeltest::ScriptApp app(k.script);
        EXPECT_EQ(app.eval("started"), k.started) << k.script;
        bool found = false;
        for (const std::string& line : app.coreLines("admin.log"))
            if (k.reported && line.find(k.reported) != std::string::npos) found = true;
        EXPECT_EQ(found, k.reported != nullptr) << k.script;
    }
}

// The connect arguments: one AMF0 string.
std::vector<uint8_t> amfString(const std::string& text) {
    // The same two-byte length as in codeObject, so the text is limited to 255 bytes here as well.
    std::vector<uint8_t> out = {0x02, 0x00, static_cast<uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The value onConnect returns sorts the clients: true for A to D accepts, undefined for P leaves
// it pending, false for R refuses. byName keeps each Client object reachable after its disconnect,
// and onDisconnect records names() at the moment it is called, before C's throw.
TEST(AppEvents, DisconnectReindexesTheClientsAndRetiresTheClientObject) {
    zeltest::ScriptApp app(
        "var seen = [], byName = {};"
        "function names() { var n = ''; for (var i = 0; i < application.clients.length; i++)"
        "  n += application.clients[i].name; return n; }"
        "application.onConnect = function(c, name) { byName[name] = c; c.name = name;"
        "  if (name == 'P') return; return name != 'R'; };"
        "application.onDisconnect = function(c) { seen.push(c.name + ':' + names());"
        "  if (c.name == 'C') throw new Error('handler fails'); };");
    // These references keep the core clients alive through the whole test, which disconnects one
    // of them twice.
    std::vector<IntrusivePtr<CoreClient>> cores;
    for (const char* name : {"A", "B", "C", "D", "P", "R"}) {
        ClientConfig config;
        config.label = name;
        // The size is read before the client is added, so the ids run from 1 to 6.
        config.id = cores.size() + 1;
        cores.emplace_back(new CoreClient(config, app.coreLog(), app.completer()));
        cores.back()->setState(CoreClient::Pending);
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onConnect(IntrusivePtr<IKtlClient>(cores.back().get()), bytes(amfString(name)));
        });
    }
    // The table below depends on this starting order. P and R have hooks but no place in
    // application.clients.
    ASSERT_EQ(app.eval("names()"), "ABCD");
    // The argument is an index into cores, not into application.clients: 1 is B throughout,
    // whatever has moved since.
    auto disconnect = [&](size_t i) {
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onDisconnect(IntrusivePtr<IKtlClient>(cores[i].get()));
        });
    };
    struct Case {
        size_t leaving;
        const char* seen;   // what onDisconnect saw: the client and application.clients, already re-indexed
        const char* after;  // application.clients afterwards
        size_t registered;  // Client hooks left
    };
    // D moves from place 3 to place 1 in the first row. Its own disconnect later removes the right
    // entry only if its stored index followed the move.
    const Case cases[] = {
        {1, "B:ADC", "ADC", 5},   // the last client takes the leaving one's place
        {4, "P:ADC", "ADC", 4},   // a pending client: not in the collection, still told
        {5, "R:ADC", "ADC", 3},   // a refused one too
        {2, "C:AD", "AD", 2},     // a throwing handler does not keep the client
        {3, "D:A", "A", 1},       // the last one leaves no gap
        {1, "", "A", 1},          // a second disconnect finds no hook: nothing is called
    };
    std::string expected;
    for (const Case& k : cases) {
        disconnect(k.leaving);
        // seen is never cleared in the script, so the expected text grows with each row: "B:ADC",
        // then "B:ADC,P:ADC". The last row adds nothing, which checks that no handler ran.
        if (*k.seen) expected += (expected.empty() ? "" : ",") + std::string(k.seen);
        EXPECT_EQ(app.eval("seen.join()"), expected) << k.leaving;
        EXPECT_EQ(app.eval("names()"), k.after) << k.leaving;
        // Six hooks exist at the start, the pending and the refused client included, and each
        // first disconnect takes one away.
        EXPECT_EQ(app.vm().getClientRegistry()->size(), k.registered) << k.leaving;
        // Names are one letter long, so the length of the expected text is the number of clients:
        // "ADC" gives "A3".
        EXPECT_EQ(app.eval("application.clients[0].name + application.clients.length"),
                  std::string("A") + std::to_string(std::string(k.after).size()));
    }
    // The Client objects of gone clients have no hook any more: the connection methods give
    // their answer for that and the core hears nothing.
    const size_t calls = app.coreLog().lines().size();
    struct Stale {
        const char* expression;
        const char* result;
    };
    // A property the script set itself, such as name, stays readable without a hook.
    const Stale stale[] = {
        {"application.acceptConnection(byName.P)", "undefined"},
        {"application.rejectConnection(byName.B, 'late')", "undefined"},
        {"application.redirectConnection(byName.R, 'x')", "undefined"},
        {"byName.B.name", "B"},
    };
    for (const Stale& k : stale) EXPECT_EQ(app.eval(k.expression), k.result) << k.expression;
    EXPECT_EQ(app.coreLog().lines().size(), calls);
    // The late answers must not bring a departed client back into the collection.
    EXPECT_EQ(app.eval("names()"), "A");
}

}  // namespace
