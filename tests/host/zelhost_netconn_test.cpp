// Two applications in one zelhost process over a real connection: A's NetConnection becomes a
// client of B (B's onConnect has A's arguments), calls cross both ways with responders and exact
// AMF bytes, B drops and rejects A, an unknown application fails, and an application connects to
// itself. Also the multi-application line forms (@NAME, wrong names) and a far shutdown.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The same script serves both sides: a NetConnection opened by a client's "open" call, calls out
// ("ask", "back") and the far application's decisions by the first connect argument.
const char kScript[] =
    "var nc = null, peers = [];"
    "function t(s) { trace(application.name + ' ' + s); }"
    "application.onConnect = function(c, a, b) {"
    "  if (a === undefined) return true;"
    "  t('onConnect ' + a + ',' + b + ' ' + c.protocol + ' ' + c.uri + ' ' + c.agent);"
    "  if (a == 'no') return false;"
    "  peers.push(c); return true; };"
    "application.onDisconnect = function(c) { var i = peers.indexOf(c); if (i >= 0) { t('gone'); peers.splice(i, 1); } };"
    "Client.prototype.open = function(url, a) { nc = new NetConnection();"
    "  nc.onStatus = function(i) { t('status ' + i.code + ' ' + nc.isConnected); };"
    "  nc.fromFar = function(x, y) { t('fromFar ' + x + ',' + y); return x * y; };"
    "  t('connect ' + nc.connect(url, a, 7)); };"
    "Client.prototype.ask = function() {"
    "  t('call ' + nc.call('sum', {onResult: function(v) { t('got ' + v); }}, 2, 3)); };"
    "Client.prototype.sum = function(x, y) { t('sum ' + x + ',' + y); return x + y; };"
    "Client.prototype.back = function() {"
    "  t('back ' + peers[peers.length - 1].call('fromFar', {onResult: function(v) { t('got back ' + v); }}, 4, 5)); };"
    "Client.prototype.drop = function() { application.disconnect(peers[peers.length - 1]); };"
    "Client.prototype.shut = function() { t('close ' + nc.close()); };";

// The lines of one application, without their prefix (all lines for no name).
std::vector<std::string> linesOf(const std::string& out, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // With the name "A", the line "[A] shutdown final status 2" comes back as "shutdown final
    // status 2". An empty name gives an empty prefix, which matches every line and removes
    // nothing; the test with a single application relies on that.
    const std::string prefix = name.empty() ? std::string() : "[" + name + "] ";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

// Every expected line appears in order among the lines.
void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                   const std::string& all) {
    // This position only moves forward, so lines between two expected ones are skipped, while an
    // expected text that appears too early counts as missing. Each text need only be a part of its
    // line.
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
        // A fatal assertion leaves this helper but not the test that called it, so the caller's
        // later checks still run. Stopping at the first miss matters: the search has used up all
        // the lines by then, and every later text would be reported missing too.
        ASSERT_LT(at, lines.size()) << "missing, in order: " << want << "\n" << all;
        // Stepping past the match keeps one line from serving two expected texts. A's transcript
        // expects "A status NetConnection.Connect.Closed false" twice, once for the drop and once
        // for the rejection, and needs two lines for it.
        ++at;
    }
}

// Runs two applications in one process: A is the positional folder and B comes through --app.
// Scenario lines without a prefix go to A and lines starting with @B go to B. GoogleTest builds a
// new fixture for each test, so each one has its own folder.
class TwoApps : public ::testing::Test {
protected:
    // Both sides start with the same script. A test that needs another one writes main.js again
    // before it calls play, since the files are read when the process runs.
    void SetUp() override {
        dir.write("A/main.js", kScript);
        dir.write("B/main.js", kScript);
    }
    HostRun play(const std::string& scenario) {
        dir.write("scenario", scenario);
        return zelhost("--app '" + dir.path() + "/B' '" + dir.path() + "/A' '" + dir.path() + "/scenario'", 60);
    }
    vmtest::TempDir dir;
};

// The clients c and d connect without arguments, so onConnect returns before it adds them to
// peers. That leaves only NetConnections in peers, and its last entry is the one that "back" and
// "drop" act on. Each "open" replaces the global nc, so the later "ask", "back" and "shut" work on
// the self connection, opened last. There both ends run in A, and A logs the sum as well as its
// answer.
TEST_F(TwoApps, TranscriptOfConnectCallsBothWaysDropRejectUnknownAndSelf) {
    HostRun run = play(
        "connect c\n"
        "@B connect d\n"
        "call c open \"rtmp://localhost/B/inst\" \"hello\"\n"
        "call c ask\n"
        "@B call d back\n"
        "@B call d drop\n"
        "call c open \"rtmp://localhost/B\" \"no\"\n"
        "call c open \"rtmp://localhost/nothere\" \"x\"\n"
        "call c open \"rtmfp://localhost/A\" \"self\"\n"
        "call c ask\n"
        "call c back\n"
        "call c shut\n");
    const std::string& out = run.output;
    // The output is split by application because only the order within each one is checked. How
    // A's lines interleave with B's is left open.
    const std::vector<std::string> a = linesOf(out, "A"), b = linesOf(out, "B");
    // The hex is the AMF0 form of the arguments. In 02000568656c6c6f00401c000000000000, 02 marks a
    // string, 0005 is its length and the next five bytes are "hello"; then 00 marks a number and
    // 401c000000000000 is the double 7, which the script's open adds to every connect. The answers
    // can be told apart: sum gives 2 + 3 = 5 and fromFar gives 4 * 5 = 20.
    expectInOrder(a,
                  {
                      "createRuntime 0 (ready)",
                      "core nc.connect \"rtmp://localhost/B/inst\" args=[\"hello\", 7] "
                      "hex=02000568656c6c6f00401c000000000000",
                      "core nc.connect-result ok",
                      "core admin.log \"A status NetConnection.Connect.Success true\"",
                      // A's call goes out through its peer client, answered by B's sum.
                      "core client.call B \"sum\" enc=0 args=[2, 3] hex=004000000000000000004008000000000000 responder",
                      "core admin.log \"A got 5\"",
                      // B's call arrives as a call on the NetConnection, answered with the exact bytes.
                      "core server.call nc \"fromFar\" id=1 args=[4, 5] hex=004010000000000000004014000000000000",
                      "core admin.log \"A fromFar 4,5\"",
                      "core nc.sendCallResult true 1 enc=3 args=[20] hex=004034000000000000",
                      // B drops A.
                      "core nc.far-close (disconnected)",
                      "core admin.log \"A status NetConnection.Connect.Closed false\"",
                      // B rejects A: Rejected, then Closed.
                      "core nc.connect-result rejected",
                      "core admin.log \"A status NetConnection.Connect.Rejected false\"",
                      "core admin.log \"A status NetConnection.Connect.Closed false\"",
                      // No such application.
                      "core nc.connect-result null (no application \"nothere\")",
                      "core admin.log \"A status NetConnection.Connect.Failed false\"",
                      // A connects to itself.
                      "core admin.log \"A onConnect self,7 rtmfp rtmfp://localhost/A zelhost A\"",
                      "core admin.log \"A status NetConnection.Connect.Success true\"",
                      "core admin.log \"A sum 2,3\"",
                      "core admin.log \"A got 5\"",
                      "core admin.log \"A fromFar 4,5\"",
                      "core admin.log \"A got back 20\"",
                      "core admin.log \"A close true\"",
                      "core admin.log \"A gone\"",
                      "shutdown final status 2",
                  },
                  out);
    // B sees A's connections under the names A.nc1 and A.nc2, numbered as A opened them. "B gone"
    // belongs to the drop of A.nc1: onDisconnect traces it only for a client found in peers, and
    // the rejected A.nc2 was never added, as onConnect returned false first.
    expectInOrder(b,
                  {
                      "createRuntime 0 (ready)",
                      "core server.connect A.nc1 \"rtmp://localhost/B/inst\" args=[\"hello\", 7] "
                      "hex=02000568656c6c6f00401c000000000000",
                      "core admin.log \"B onConnect hello,7 rtmp rtmp://localhost/B/inst zelhost A\"",
                      "core appctxt.acceptConnection A.nc1",
                      "core server.call A.nc1 \"sum\" id=1 args=[2, 3] hex=004000000000000000004008000000000000",
                      "core admin.log \"B sum 2,3\"",
                      "core appctxt.sendCallResult A.nc1 result \"sum\" id=1 enc=3 args=[5] hex=004014000000000000",
                      "core client.call A.nc1 \"fromFar\" enc=0 args=[4, 5] hex=004010000000000000004014000000000000 "
                      "responder",
                      "core admin.log \"B back true\"",
                      "core admin.log \"B got back 20\"",
                      "core appctxt.disconnect A.nc1",
                      "event disconnect A.nc1 (dropped by the core)",
                      "core admin.log \"B gone\"",
                      "core server.connect A.nc2",
                      "core admin.log \"B onConnect no,7",
                      "core appctxt.rejectConnection A.nc2",
                      "shutdown final status 2",
                  },
                  out);
    // Neither the unknown application's connect nor the self connection reached B.
    for (const std::string& line : b) {
        EXPECT_EQ(line.find("nothere"), std::string::npos) << line;
        EXPECT_EQ(line.find("self"), std::string::npos) << line;
    }
    // A rejected connect and an unknown application in a URL are results that the script receives,
    // not wrong scenario lines, so the exit status stays 0.
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

TEST_F(TwoApps, AFarShutdownClosesTheConnectionAndLinesToItAreWrong) {
    HostRun run = play(
        "connect c\n"
        "call c open \"rtmp://localhost/B\" \"hello\"\n"
        "@B shutdown\n"
        "call c ask\n"
        "@B connect d\n");
    const std::string& out = run.output;
    expectInOrder(linesOf(out, "A"),
                  {"A status NetConnection.Connect.Success true", "core nc.far-close (application gone)",
                   "A status NetConnection.Connect.Closed false", "A call false"},
                  out);
    EXPECT_NE(out.find("line 5: the application B is shut down"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << out;
}

// A call of a method the far application lacks, both ways: the error reaches the caller's
// responder as a status object with the far side's text, not as nothing.
TEST_F(TwoApps, AMissingFarMethodReachesTheRespondersOnStatus) {
    // The responder has both handlers, so the log tells a result from a failure. It prints the
    // length of the description and whether it names the method; the fallback to an empty string
    // keeps a status without a description from throwing, and it would show as length 0.
    const std::string missing =
        "function failing(tag) { return {onResult: function(v) { t(tag + ' got ' + v); },"
        "  onStatus: function(i) { t(tag + ' failed ' + i.level + ' ' + i.code + ' ' + (i.description || '').length +"
        "    ' ' + /nothere/.test(i.description)); }}; }"
        "Client.prototype.askMissing = function() { t('call ' + nc.call('nothere', failing('near'), 1)); };"
        "Client.prototype.backMissing = function() {"
        "  t('back ' + peers[peers.length - 1].call('nothere', failing('far'), 2)); };";
    // This replaces the scripts from SetUp. A needs askMissing and B needs backMissing, and
    // neither defines "nothere", so the call fails in both directions.
    dir.write("A/main.js", std::string(kScript) + missing);
    dir.write("B/main.js", std::string(kScript) + missing);
    HostRun run = play(
        "connect c\n"
        "@B connect d\n"
        "call c open \"rtmp://localhost/B\" \"hello\"\n"
        "call c askMissing\n"
        "@B call d backMissing\n"
        "call c ask\n");
    const std::string& out = run.output;
    expectInOrder(linesOf(out, "B"),
                  {"core server.call A.nc1 \"nothere\" id=1 args=[1]",
                   "core appctxt.sendCallResult A.nc1 error \"nothere\" id=1 text=",
                   "core admin.log \"B back true\"",
                   // "Method not found: nothere", 25 units, as A's application logged it.
                   "core admin.log \"B far failed error NetConnection.Call.Failed 25 true\""},
                  out);
    // The last expected answer, "A got 5", comes from the ordinary ask at the end of the scenario:
    // a call that failed each way must leave the connection usable.
    expectInOrder(linesOf(out, "A"),
                  {"core admin.log \"A call true\"",
                   "core admin.log \"A near failed error NetConnection.Call.Failed 25 true\"",
                   "core server.call nc \"nothere\"",
                   "core nc.sendCallResult false 1", "core admin.log \"A got 5\"", "shutdown final status 2"},
                  out);
    EXPECT_EQ(out.find("is undefined"), std::string::npos) << out;
    // The near responder must get its onStatus alone; a call to onResult as well would leave this
    // text in the log.
    EXPECT_EQ(out.find("near got"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

// Every application is loaded before any main script runs: A's main script connecting at once
// finds B, named after A on the command line.
TEST_F(TwoApps, AMainScriptConnectingAtOnceFindsAnApplicationNamedAfterIt) {
    // The appended statement runs while main.js itself is executed, before any client exists.
    // Calling open with null as its this value works because open uses only its arguments and the
    // globals; a use of this inside open would break the test.
    dir.write("A/main.js", std::string(kScript) + "Client.prototype.open.call(null, 'rtmp://localhost/B', 'early');");
    // With no scenario lines, everything expected below has to come from the main scripts and from
    // what their connect sets off.
    HostRun run = play("");
    const std::string& out = run.output;
    expectInOrder(linesOf(out, "A"), {"event execute", "A status NetConnection.Connect.Success true"}, out);
    expectInOrder(linesOf(out, "B"), {"B onConnect early,7"}, out);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

// The wrong name ends the run with status 1, but both applications must still reach their final
// shutdown.
TEST_F(TwoApps, AnUnknownApplicationNameIsAWrongLine) {
    HostRun run = play("@C connect x\n");
    EXPECT_NE(run.output.find("line 1: no application \"C\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[A] shutdown final status 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[B] shutdown final status 2"), std::string::npos) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
}

TEST_F(TwoApps, AWrongLineIsNumberedInTheFile) {
    HostRun run = play("connect c\n@B connect d\n@B frobnicate\n");
    EXPECT_NE(run.output.find("line 3: unknown command \"frobnicate\""), std::string::npos) << run.output;
}

// One application's far side driven by the nc and proxy lines: a connect outcome, calls,
// requests, headers and statuses on its connection, a relay's statuses, and the far close.
TEST(ZelhostFarSide, NcAndProxyLinesReachTheConnectionAndTheRelay) {
    vmtest::TempDir dir;
    // The script has a handler for the header "h" and none for "other". The second one is sent
    // with its flag true, and the connection's onStatus then gets Client.Header.MustUnderstand.
    // Descriptions and reasons are printed only when present, so Far.Said stands alone while
    // Far.Info is followed by "told".
    dir.write("app/main.js",
              "var nc, ps;"
              "Client.prototype.open = function(url) { nc = new NetConnection();"
              "  nc.onStatus = function(i) { trace('status ' + i.code + (i.description ? ' ' + i.description : '')); };"
              "  nc.add = function(x, y) { return x + y; };"
              "  nc.h = function(v) { trace('header ' + v); };"
              "  nc.connect(url); };"
              "Client.prototype.relay = function() { ps = new ProxyStream(nc);"
              "  ps.onStatus = function(i) { trace('proxy ' + i.code + (i.reason ? ' ' + i.reason : '')); };"
              "  trace('proxyFrom ' + ps.proxyFrom('a', 'b')); };");
    // No application "elsewhere" is loaded, so the connect first fails by itself; the
    // connect-result line then reports success on the same object, and the lines after it act on
    // that connection. The number after nc or proxy picks the object. Only one NetConnection is
    // ever made, so "nc 2 close" is wrong, and it stands last so that the other lines have been
    // played by then.
    dir.write("scenario",
              "connect c\n"
              "call c open \"rtmp://elsewhere/x\"\n"
              "nc 1 connect-result ok {level: \"status\", code: \"NetConnection.Connect.Success\"}\n"
              "nc 1 call add 4 2, 3\n"
              "nc 1 request add \"/7\" [2, 3]\n"
              "nc 1 header h false \"x\"\n"
              "nc 1 header other true 1\n"
              "nc 1 status {code: \"Far.Said\"}\n"
              "nc 1 status-info status Far.Info \"told\"\n"
              "call c relay\n"
              "proxy 1 status Relay.Said \"why\"\n"
              "nc 1 close\n"
              "nc 2 close\n");
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'", 60);
    const std::string& out = run.output;
    // The two ways of calling add are answered differently. The call with id 4 gets a
    // sendCallResult with that id, while the request "/7" is answered by a call to "/7/onResult"
    // whose single argument is an array. Its hex shows this: 0a marks an array, 00000001 is its
    // count, and 00 with 4014000000000000 is the number 5.
    const std::vector<std::string> expected = {
        "core nc.connect-result null",
        "core admin.log \"status NetConnection.Connect.Failed\"",
        "event nc 1 connect-result ok args=",
        "core admin.log \"status NetConnection.Connect.Success\"",
        "event nc 1 call \"add\" id=4 args=[2, 3] hex=004000000000000000004008000000000000",
        "core nc.sendCallResult true 4 enc=3 args=[5] hex=004014000000000000",
        "event nc 1 request \"add\" \"/7\"",
        "core nc.call \"/7/onResult\" - args=[[5]] hex=0a00000001004014000000000000",
        "event nc 1 header \"h\" false",
        "core admin.log \"header x\"",
        "event nc 1 header \"other\" true",
        "core admin.log \"status Client.Header.MustUnderstand\"",
        "event nc 1 status args=",
        "core admin.log \"status Far.Said\"",
        "event nc 1 status-info \"status\" \"Far.Info\" \"told\" \"\"",
        "core admin.log \"status Far.Info told\"",
        "core proxy.start a b",
        "core admin.log \"proxyFrom true\"",
        "event proxy 1 \"status\" \"Relay.Said\" \"why\" \"\"",
        "core admin.log \"proxy Relay.Said why\"",
        "event nc 1 close",
        "core nc.far-close",
        "core admin.log \"status NetConnection.Connect.Closed\"",
        "line 13: no NetConnection 2",
        "shutdown final status 2",
    };
    expectInOrder(linesOf(out, ""), expected, out);
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << out;
}

}  // namespace
