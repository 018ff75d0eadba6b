// zelhost without an application folder: each queue setting as read and as its queue runs with
// it, with the warning for every thread count outside the ceiling.
#include <gtest/gtest.h>

#include <string>

#include "QueueThreadCounts.h"
#include "ZelhostRun.h"
#include "zeladaptor.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ZelhostSettings, WithoutSettingsTheDefaultsAreListedAsUsed) {
    HostRun run = zelhost("", 60);
    // The exit status has a meaning only if the process ended by itself, so this is checked before
    // WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    // The newline at the end is part of the match: without it "used 2" would also be found in
    // "used 20".
    const char* const lines[] = {
        "setting MinResQueueThreads (not set: library default) used 1\n",
        "setting MaxResQueueThreads (not set: library default) used 1\n",
        "setting MaxResQueueSize (not set: library default) used -1\n",
        "setting MinReqQueueThreads (not set: library default) used 2\n",
        "setting MaxReqQueueThreads (not set: library default) used 20\n",
        "setting MaxReqQueueSize (not set: library default) used -1\n",
    };
    // Each line is searched from the start and its position compared with the one before, so a
    // misplaced line is reported as out of order and not as missing.
    size_t last = 0;
    for (const char* line : lines) {
        const size_t at = run.output.find(line);
        ASSERT_NE(at, std::string::npos) << line << run.output;
        EXPECT_GE(at, last) << "out of order: " << line;
        last = at;
    }
    EXPECT_EQ(run.output.find("is outside"), std::string::npos) << run.output;
}

TEST(ZelhostSettings, ThreadCountsAreListedAsClampedWithTheWarning) {
    // Taken from the adaptor, so the cases follow the ceiling when it changes.
    const int32_t ceiling = ktl::script::ZelScriptAdaptor::kMaxQueueThreads;
    // Every count in one run: each is clamped and warned about on its own.
    for (const zeltest::ThreadCountCase& c : zeltest::threadCountCases(ceiling)) {
        SCOPED_TRACE(c.text.substr(0, 12));
        std::string args;
        // All thread counts get the same text in one command line; the space at the end separates
        // the options.
        for (const char* name : zeltest::kQueueThreadCounts) args += std::string("--set ") + name + "=" + c.text + " ";
        HostRun run = zelhost(args, 60);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
        for (const char* name : zeltest::kQueueThreadCounts) {
            SCOPED_TRACE(name);
            const std::string line =
                std::string("setting ") + name + " " + c.text + " used " + std::to_string(c.used) + "\n";
            EXPECT_EQ(occurrences(run.output, line), 1u) << run.output;
            // An empty read marks a case without a warning; otherwise the warning must appear
            // exactly once for each name, so a doubled one fails too.
            EXPECT_EQ(occurrences(run.output, zeltest::clampWarning(name, c, ceiling)), c.read.empty() ? 0u : 1u)
                << run.output;
        }
    }
}

// Changes one thread count and one size of the request queue. 100000 is cut to 256, while 50
// passes unchanged. The maximum stays listed at 20 beside a minimum of 256, since each setting is
// listed by itself, and the result queue keeps its defaults.
TEST(ZelhostSettings, EachSettingIsListedWithItsOwnQueue) {
    HostRun run = zelhost("--set MinReqQueueThreads=100000 --set MaxReqQueueSize=50", 60);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("setting MinReqQueueThreads 100000 used 256\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("setting MaxReqQueueThreads (not set: library default) used 20\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("setting MinResQueueThreads (not set: library default) used 1\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("setting MaxResQueueSize (not set: library default) used -1\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("setting MaxReqQueueSize 50 used 50\n"), std::string::npos) << run.output;
    // The warning repeats the count as it was set, next to the range and the value used instead.
    EXPECT_NE(run.output.find("MinReqQueueThreads 100000 is outside 1..256; 256 is used"), std::string::npos)
        << run.output;
}

}  // namespace
