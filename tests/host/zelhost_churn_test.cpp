// Many calls of a handler that makes and drops a few hundred KB, played with a short quiet time,
// then a shutdown: every call is answered and the shutdown gets its final status, run after run.
// Each run is capped in time and (outside sanitizer builds) in address space.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

constexpr int kCalls = 2000;
// Sanitizers reserve their shadow in the address space: there only the time limit holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCapMb = 0;
#else
constexpr int kCapMb = 4096;
#endif

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ZelhostChurn, EveryCallIsAnsweredAndTheShutdownGetsItsFinalStatus) {
    vmtest::TempDir dir;
    dir.write("app/main.js",
              "Client.prototype.work = function (k) {"
              "  var a = []; for (var i = 0; i < 3000; i++) a.push({i: i});"
              "  var s = new Array(50 * 1024 + 1).join('x');"
              "  var b = new ArrayBuffer(100 * 1024);"
              "  return k; };"
              "application.onConnect = function (c) { return true; };"
              "application.onAppStop = function () { trace('stopped'); };");
    std::string scenario = "connect c \"x\"\n";
    for (int i = 0; i < kCalls; ++i) scenario += "call c work " + std::to_string(i) + "\n";
    scenario += "shutdown\n";
    dir.write("scenario", scenario);
    for (int round = 0; round < 3; ++round) {
        HostRun run = zelhost("--settle 1 '" + dir.at("app") + "' '" + dir.at("scenario") + "'", 240, kCapMb);
        const std::string tail = run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
        EXPECT_EQ(countOf(run.output, "core appctxt.sendCallResult c result \"work\""), static_cast<size_t>(kCalls))
            << "round " << round << "\n" << tail;
        EXPECT_EQ(countOf(run.output, "Call failed"), 0u) << "round " << round << "\n" << tail;
        EXPECT_NE(run.output.find("stopped"), std::string::npos) << tail;
        EXPECT_NE(run.output.find("shutdown final status 2"), std::string::npos) << "round " << round << "\n" << tail;
        ASSERT_TRUE(WIFEXITED(run.status)) << tail;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << tail;
    }
}

}  // namespace
