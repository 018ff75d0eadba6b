// zelhost over an application folder: the result code of createRuntime, the compilation error
// line of a script that does not compile, and the script-engine configuration it passes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// One run of zelhost over a folder with at most a main.js. The text in printed may stand anywhere
// in the output, so a row can give just the part of a line it cares about.
struct HostCase {
    const char* name;
    const char* mainScript;  // null: none
    const char* printed;
    int exitCode;  // -1: not checked
};

class ZelhostAppTest : public ::testing::TestWithParam<HostCase> {};

// Builds the folder, runs zelhost on it with no scenario lines, then checks the text before the
// exit code, so that a failure shows the output first.
TEST_P(ZelhostAppTest, PrintsTheResultCode) {
    const HostCase& c = GetParam();
    vmtest::TempDir dir;
    // Without a script the folder stays empty, which is the "no main script" case.
    if (c.mainScript) dir.write("main.js", c.mainScript);
    // The arguments go through a shell: the path is quoted for it, and the redirection from
    // /dev/null gives the scenario "-" an input that ends at once.
    HostRun run = zelhost("'" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
    // WEXITSTATUS has a meaning only for a process that exited by itself, so a run ended by a
    // signal must stop the test here.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    if (c.exitCode >= 0) {
        EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZelhostAppTest,
    ::testing::Values(HostCase{"ready", "var a = 1;", "createRuntime 0 (ready)\n", -1},
                      HostCase{"noMainScript", nullptr, "createRuntime 1 (no main script)\n", 1},
                      HostCase{"doesNotCompile", "var a = 1;\nvar b = ;\n", " (_definst_) : Compilation error - ", 1},
                      HostCase{"codeAfterError", "var b = ;\n", "createRuntime 2 (compilation error)\n", 1}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// The error stands on the second line of the script, so the test would notice a line count that
// starts at zero. The source line is quoted whole, with its own semicolon, ahead of the full stop.
TEST(ZelhostApp, CompilationErrorLineCarriesFileLineAndSource) {
    vmtest::TempDir dir;
    dir.write("main.js", "var a = 1;\nvar b = ;\n");
    HostRun run = zelhost("'" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find("main.js: line 2: expected expression, got ';': var b = ;. Exiting"), std::string::npos)
        << run.output;
}

}  // namespace

namespace {

// A handler that loops forever can end here only by the time limit, so the time-out message shows
// that the value in engine.xml arrived in the engine. The default configuration is not given a
// chance to hide a lost file: the message has to appear within the scenario's wait.
TEST(ZelhostApp, ConfigFileReachesTheScriptEngine) {
    vmtest::TempDir dir;
    dir.write("app/main.js", "application.onConnect = function (c) { c.spin = function () { while (true) {} }; return true; };");
    dir.write("engine.xml", "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>");
    // The wait of 2500 keeps the shutdown back until the limit has passed, so the call is ended by
    // the time-out while the application is still in use.
    dir.write("scenario", "connect c \"x\"\ncall c spin\nwait 2500\nshutdown\n");
    HostRun run = zelhost("--config '" + dir.at("engine.xml") + "' '" + dir.at("app") + "' '" + dir.at("scenario") + "'");
    EXPECT_NE(run.output.find("ran longer than the allowed time"), std::string::npos) << run.output;
    // The client whose handler was cut off still gets an answer, an error carrying the id of its
    // call.
    EXPECT_NE(run.output.find("sendCallResult c error \"spin\" id=1"), std::string::npos) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    // A handler that timed out does not spoil the run: the application still shuts down in order.
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}

// The folder has no main script either, which alone would give exit 1 as in the table above. Exit
// 2 therefore shows that the configuration is dealt with before the application is started.
TEST(ZelhostApp, UnreadableConfigFileIsRefused) {
    vmtest::TempDir dir;
    HostRun run = zelhost("--config '" + dir.at("missing.xml") + "' '" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find("cannot read the script-engine configuration"), std::string::npos) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
}

}  // namespace

namespace {

// The life of an application through zelhost: a shutdown is a job after the work queued before
// it (a running handler or main script finishes, or ends by its time-out); only the release of the
// runtime stops a handler that never ends, after the shutdown wait, and zelhost then exits 1. The
// run is bounded: a hang fails the test.
struct LifeCase {
    // Used as the test's name too, so letters, digits and underscores only.
    const char* name;
    const char* mainScript;
    const char* otherScript;  // null: one application; else a second one, "B", beside "A"
    const char* config;       // null: none
    // Put first on the command line; an empty string adds just a space.
    const char* options;      // more zelhost options
    // Written to a file as it stands, so each line needs its own newline.
    const char* scenario;
    std::vector<const char*> inOrder;  // printed, each after the one before
    // Must not occur at any point of the output, whatever the order.
    std::vector<const char*> absent;
    int exitCode;
    // Measured around the whole run, start of the process included.
    int withinSeconds;
};

class ZelhostLifecycleTest : public ::testing::TestWithParam<LifeCase> {};

// Writes the row's files, assembles the command line, and compares the output with the expected
// lines by position. The elapsed time is checked last, so a wrong transcript is reported before a
// slow one.
TEST_P(ZelhostLifecycleTest, Transcript) {
    const LifeCase& c = GetParam();
    vmtest::TempDir dir;
    dir.write("A/main.js", c.mainScript);
    dir.write("scenario", c.scenario);
    std::string args = std::string(c.options) + " ";
    // The folder names "A" and "B" matter: with two applications the output lines carry them as
    // the prefixes [A] and [B].
    if (c.otherScript) {
        dir.write("B/main.js", c.otherScript);
        args += "--app '" + dir.at("B") + "' ";
    }
    if (c.config) {
        dir.write("engine.xml", c.config);
        args += "--config '" + dir.at("engine.xml") + "' ";
    }
    args += "'" + dir.at("A") + "' '" + dir.at("scenario") + "'";
    // The steady clock is used because a change of the system time during the run must not alter
    // the measured duration.
    const auto began = std::chrono::steady_clock::now();
    HostRun run = zelhost(args, 60);
    const auto took = std::chrono::steady_clock::now() - began;
    size_t at = 0;
    for (const char* line : c.inOrder) {
        const size_t found = run.output.find(line, at);
        // An assertion that ends the test, because without a match there is no position from which
        // to look for the next line.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << run.output;
        // The search goes on one character after the start of the match, so the same text listed
        // twice needs two occurrences, while the next text may still lie on the same output line.
        at = found + 1;
    }
    for (const char* line : c.absent) EXPECT_EQ(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode) << run.output;
    EXPECT_LT(took, std::chrono::seconds(c.withinSeconds)) << run.output;
}

// The adjacent literals join without newlines, so the script is one long line and each statement
// needs its semicolon. slow() keeps the script thread busy instead of waiting on a timer, which
// forces later calls to queue behind it. Its finally block traces the end however the handler is
// left.
const char* const kSlow =
    "application.slow = function (ms) { trace('slow begin'); try { var t = Date.now(); while (Date.now() - t < ms) {} }"
    " finally { trace('slow end'); } return ms; };"
    "application.ping = function (k) { trace('ping ' + k); return k; };"
    "application.spin = function () { while (true) {} };"
    "application.onAppStop = function (i) { trace('onAppStop ' + i.code); };";
// The handler is attached to the client, so a scenario must connect one before it can call spin.
const char* const kSpin =
    "application.onConnect = function (c) { c.spin = function () { while (true) {} }; return true; };";
// The catch swallows what is thrown into the inner loop and the outer loop starts it again, so a
// stop that a script can catch would not end this handler.
const char* const kSpinCatching =
    "application.onConnect = function (c) { c.spin = function () { for (;;) { try { while (true) {} }"
    " catch (e) {} } }; return true; };";
// A asks B over a NetConnection; B's handler asks for its own shutdown.
const char* const kAsker =
    "var nc; application.go = function () { nc = new NetConnection();"
    " nc.onStatus = function (i) { if (i.code == 'NetConnection.Connect.Success') nc.call('stop', null); };"
    " nc.connect('rtmp://localhost/B'); };"
    "application.ping = function (k) { trace('A ping ' + k); };";
// stop is a client method, since the call from A arrives through the connection that A opened to
// B. Its trace comes before the shutdown request, which lets the transcript tell the two apart.
const char* const kStopper =
    "application.onConnect = function (c) { return true; };"
    "Client.prototype.stop = function () { trace('B stop asked'); application.shutdown(); };"
    "application.onAppStop = function (i) { trace('B onAppStop'); };";

// A LoadVars with one request in flight and one waiting, and an XML load, all held at the stop.
const char* const kHeldHttp =
    "var URL = 'http://127.0.0.1:9'; var lv = new LoadVars(); var x = new XML();"
    "lv.onLoad = function (ok) { trace('load ' + ok); }; x.onLoad = function (ok) { trace('xml ' + ok); };"
    "application.onConnect = function (c) { lv.load(URL + '/one'); lv.load(URL + '/two'); x.load(URL + '/x.xml');"
    " return true; };";

// In the first row slow holds the script for 1500 ms, so "event shutdown" is printed while it
// runs; ping, queued earlier than the shutdown, must still answer before onAppStop. The time-out
// row has the same shape, with the limit ending the loop in place of slow's return. The stuck rows
// have no limit: the wait of 300 lets the handler start, the shutdown wait of 1000 runs out, and
// "final status 2" must be absent. In the last row the scenario has no shutdown line, so B stops
// by its own request and A at the end of the scenario.
INSTANTIATE_TEST_SUITE_P(
    Table, ZelhostLifecycleTest,
    ::testing::Values(
        LifeCase{"slowHandlerFinishesBeforeTheShutdown", kSlow, nullptr, nullptr, "",
                 "call - slow 1500\ncall - ping 1\nshutdown\n",
                 {"slow begin", "event shutdown", "slow end", "ping 1", "onAppStop Application.Shutdown",
                  "shutdown final status 2", "runtime destroyed; exit 0"},
                 {"Call failed"}, 0, 30},
        LifeCase{"timeOutStopsALoopThenTheQueuedCallRuns", kSlow, nullptr,
                 "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>", "",
                 "call - spin\ncall - ping 1\nshutdown\n",
                 {"event shutdown", "ran longer than the allowed time", "ping 1", "onAppStop Application.Shutdown",
                  "shutdown final status 2", "runtime destroyed; exit 0"},
                 {}, 0, 30},
        LifeCase{"mainScriptFailsWithAShutdownQueuedBehindIt",
                 "var t = Date.now(); while (Date.now() - t < 1500) {}\nthrow new Error('late');", nullptr, nullptr, "",
                 "shutdown\n",
                 {"event shutdown", "main.js: line 2: Error: late", "core application.onScriptLoadFailed",
                  "shutdown final status 2", "runtime destroyed; exit 0"},
                 {}, 0, 30},
        LifeCase{"mainScriptThrowsAtOnce", "throw new Error('at once');", nullptr, nullptr, "", "shutdown\n",
                 {"at once", "shutdown final status 2", "runtime destroyed; exit 0"}, {}, 0, 30},
        LifeCase{"mainScriptTimesOut", "while (true) {}", nullptr,
                 "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>", "", "shutdown\n",
                 {"shutdown final status 2", "runtime destroyed; exit 0"}, {}, 0, 30},
        // Only the release stops it: no final status within the wait, exit 1, promptly.
        LifeCase{"stuckHandlerWithoutTimeOut", kSpin, nullptr, nullptr, "--shutdown-wait 1000",
                 "connect c \"x\"\ncall c spin\nwait 300\nshutdown\n",
                 {"event shutdown", "shutdown: no final status", "runtime destroyed; exit 1"}, {"final status 2"}, 1, 20},
        LifeCase{"mainScriptStuckWithoutTimeOut", "while (true) {}", nullptr, nullptr, "--shutdown-wait 1000",
                 "shutdown\n", {"event shutdown", "shutdown: no final status", "runtime destroyed; exit 1"},
                 {"final status 2"}, 1, 20},
        LifeCase{"stuckHandlerCatchesNothing", kSpinCatching, nullptr, nullptr, "--shutdown-wait 1000",
                 "connect c \"x\"\ncall c spin\nwait 300\nshutdown\n",
                 {"event shutdown", "shutdown: no final status", "runtime destroyed; exit 1"}, {"final status 2"}, 1, 20},
        LifeCase{"httpRequestsHeldAtTheStop", kHeldHttp, nullptr, nullptr, "", "http hold\nconnect c1\nshutdown\n",
                 {"core http.sendRequest GET \"http://127.0.0.1:9/one", "core http.sendRequest GET \"http://127.0.0.1:9/x.xml",
                  "event shutdown", "shutdown final status 2", "runtime destroyed; exit 0"},
                 {"Assertion failed", "load ", "xml "}, 0, 30},
        // Acted on once the call is handled, not at B's next line.
        LifeCase{"shutdownAskedInACallFromAnotherApplication", kAsker, kStopper, nullptr, "",
                 "call - go\ncall - ping 1\n",
                 {"B stop asked", "[B] core appctxt.shutdown", "B onAppStop", "[B] shutdown final status 2",
                  "[A] event call - \"ping\"", "A ping 1", "(end of scenario)", "[A] shutdown final status 2"},
                 {"is shut down"}, 0, 30}),
    [](const ::testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(ZelhostApp, ConfigFileThatDoesNotParseIsRefused) {
    vmtest::TempDir dir;
    // The script is valid, so only the configuration can make these runs fail.
    dir.write("main.js", "var a = 1;");
    // Four ways to be malformed: a root element left open, an end tag of another name, text
    // without any element, and an empty file.
    for (const char* text : {"<ScriptEngine><MaxTimeOut>1</MaxTimeOut>", "<ScriptEngine></Other>", "not xml", ""}) {
        dir.write("engine.xml", text);
        HostRun run = zelhost("--config '" + dir.at("engine.xml") + "' '" + dir.path() + "' - < /dev/null", 60);
        EXPECT_NE(run.output.find("does not parse"), std::string::npos) << text << "\n" << run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        // The same exit code as for a file that cannot be read; only the message differs.
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << text;
    }
}

}  // namespace
