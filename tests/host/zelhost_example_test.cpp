// Golden transcripts: zelhost plays each example's scenario and prints exactly the committed
// transcript (examples/<name>/transcript), up to the engine's memory and time figures.
// ZEL_UPDATE_GOLDEN=1 rewrites the transcripts from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The statistics records carry heap sizes and durations that differ from run to run, and script
// error reports name the application folder.
std::string normalised(std::string transcript, const std::string& folder) {
    for (size_t at; (at = transcript.find(folder)) != std::string::npos;) transcript.replace(at, folder.size(), "<app>");
    static const std::regex figures(R"(\b(memory|gc|ms|reports|runs|queued)=\d+)");
    return std::regex_replace(transcript, figures, "$1=#");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExampleTranscript : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleTranscript, MatchesTheGoldenTranscript) {
    const std::string dir = std::string(ZEL_EXAMPLES_DIR) + "/" + GetParam();
    // A long settle: under the sanitizers one event's core calls can lie far apart.
    HostRun run = zelhost("--settle 250 '" + dir + "' '" + dir + "/scenario'");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    const std::string actual = normalised(run.output, dir);
    const std::string goldenPath = dir + "/transcript";
    if (const char* update = std::getenv("ZEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(goldenPath, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << goldenPath;
    }
    EXPECT_EQ(actual, readFile(goldenPath)) << "zelhost output differs from " << goldenPath
        << " (if the change is intended, ZEL_UPDATE_GOLDEN=1 rewrites it: review its diff)";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTranscript, ::testing::Values("chat"));

}  // namespace
