// zelhost over an application folder: the result code of createRuntime, the compilation error
// line of a script that does not compile, and the script-engine configuration it passes on.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

struct HostCase {
    const char* name;
    const char* mainScript;  // null: none
    const char* printed;
    int exitCode;  // -1: not checked
};

class ZelhostAppTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ZelhostAppTest, PrintsTheResultCode) {
    const HostCase& c = GetParam();
    vmtest::TempDir dir;
    if (c.mainScript) dir.write("main.js", c.mainScript);
    HostRun run = zelhost("'" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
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

TEST(ZelhostApp, CompilationErrorLineCarriesFileLineAndSource) {
    vmtest::TempDir dir;
    dir.write("main.js", "var a = 1;\nvar b = ;\n");
    HostRun run = zelhost("'" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find("main.js: line 2: expected expression, got ';': var b = ;. Exiting"), std::string::npos)
        << run.output;
}

}  // namespace

namespace {

TEST(ZelhostApp, ConfigFileReachesTheScriptEngine) {
    vmtest::TempDir dir;
    dir.write("app/main.js", "application.onConnect = function (c) { c.spin = function () { while (true) {} }; return true; };");
    dir.write("engine.xml", "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>");
    dir.write("scenario", "connect c \"x\"\ncall c spin\nwait 2500\nshutdown\n");
    HostRun run = zelhost("--config '" + dir.at("engine.xml") + "' '" + dir.at("app") + "' '" + dir.at("scenario") + "'");
    EXPECT_NE(run.output.find("ran longer than the allowed time"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("sendCallResult c error \"spin\" id=1"), std::string::npos) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}

TEST(ZelhostApp, UnreadableConfigFileIsRefused) {
    vmtest::TempDir dir;
    HostRun run = zelhost("--config '" + dir.at("missing.xml") + "' '" + dir.path() + "' - < /dev/null");
    EXPECT_NE(run.output.find("cannot read the script-engine configuration"), std::string::npos) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
}

}  // namespace

namespace {

// Shutdown always reaches a final status and the runtime is released, whatever the script is
// doing when it comes (the run is bounded: a hang fails the test).
struct ShutdownCase {
    const char* name;
    const char* mainScript;
    const char* config;  // null: none
    const char* scenario;
};

class ZelhostShutdownTest : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ZelhostShutdownTest, EndsWithAFinalStatus) {
    const ShutdownCase& c = GetParam();
    vmtest::TempDir dir;
    dir.write("app/main.js", c.mainScript);
    dir.write("scenario", c.scenario);
    std::string args = "'" + dir.at("app") + "' '" + dir.at("scenario") + "'";
    if (c.config) {
        dir.write("engine.xml", c.config);
        args = "--config '" + dir.at("engine.xml") + "' " + args;
    }
    HostRun run = zelhost(args, 60);
    EXPECT_NE(run.output.find("shutdown final status 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("runtime destroyed; exit 0"), std::string::npos) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}

const char* const kSpin = "application.onConnect = function (c) { c.spin = function () { while (true) {} }; return true; };";

INSTANTIATE_TEST_SUITE_P(
    Table, ZelhostShutdownTest,
    ::testing::Values(
        ShutdownCase{"mainScriptFailsLater", "var t = Date.now(); while (Date.now() - t < 1500) {}\nthrow new Error('late');",
                     nullptr, "shutdown\n"},
        ShutdownCase{"mainScriptThrowsAtOnce", "throw new Error('at once');", nullptr, "shutdown\n"},
        ShutdownCase{"mainScriptTimesOut", "while (true) {}", "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>",
                     "shutdown\n"},
        ShutdownCase{"stuckHandlerWithoutTimeOut", kSpin, nullptr, "connect c \"x\"\ncall c spin\nwait 300\nshutdown\n"},
        ShutdownCase{"stuckHandlerCatchesNothing",
                     "application.onConnect = function (c) { c.spin = function () { for (;;) { try { while (true) {} }"
                     " catch (e) {} } }; return true; };",
                     nullptr, "connect c \"x\"\ncall c spin\nwait 300\nshutdown\n"}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(ZelhostApp, ConfigFileThatDoesNotParseIsRefused) {
    vmtest::TempDir dir;
    dir.write("main.js", "var a = 1;");
    for (const char* text : {"<ScriptEngine><MaxTimeOut>1</MaxTimeOut>", "<ScriptEngine></Other>", "not xml", ""}) {
        dir.write("engine.xml", text);
        HostRun run = zelhost("--config '" + dir.at("engine.xml") + "' '" + dir.path() + "' - < /dev/null", 60);
        EXPECT_NE(run.output.find("does not parse"), std::string::npos) << text << "\n" << run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << text;
    }
}

}  // namespace
