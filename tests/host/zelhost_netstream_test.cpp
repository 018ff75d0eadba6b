// zelhost with a NetStream: the core's statuses come back later through the application context
// (printed as netstream-status events), the start lets sends through, and a second stream on
// the same connection gets the bad name; a refusal reaches the net stream's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

TEST(ZelhostNetStream, PublishOutcomesComeBackAsStatuses) {
    vmtest::TempDir dir;
    dir.write("app/main.js",
              "var nc = new NetConnection(); nc.connect('rtmp://localhost/app'); var streams = [];"
              // The connection to this application itself arrives as a client too: let it in.
              "application.onConnect = function(c) { if (c.ip == '127.0.0.1') return true;"
              "  var ns = new NetStream(nc); streams.push(ns); var tag = c.ip;"
              "  ns.onStatus = function(i) { trace(tag + ' ' + i.code + ' ' + ns.send('h', 1)); };"
              "  ns.publish('x'); return true; };");
    dir.write("scenario",
              "connect A ip=a\n"
              "wait 300\n"
              "connect B ip=b\n"
              "wait 300\n"
              "refuse netstream.publish 5\n"
              "connect C ip=c\n"
              "wait 300\n"
              "shutdown\n");
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'", 60);
    const std::string& out = run.output;
    // Each stream's own lines come in order; the core thread's statuses may come late under load,
    // so lines of different streams are not ordered against each other.
    const std::vector<std::vector<std::string>> sequences = {
        {"core netstream.publish 1 \"x\" \"live\"", "event netstream-status",
         "core admin.log \"a NetStream.Connect.Success false\"", "core netstream.send \"h\" enc=0 args=[1]",
         "core admin.log \"a NetStream.Publish.Start true\"", "shutdown final status 2"},
        {"event connect B", "core admin.log \"b NetStream.Connect.Success false\"",
         "core admin.log \"b NetStream.Publish.BadName false\"", "shutdown final status 2"},
        {"event connect C", "core netstream.publish 1 \"x\" \"live\" (refused 5)",
         "core admin.log \"c NetStream.Connect.Success false\"", "shutdown final status 2"},
    };
    for (const auto& sequence : sequences) {
        size_t from = 0;
        for (const std::string& line : sequence) {
            const size_t at = out.find(line, from);
            ASSERT_NE(at, std::string::npos) << line << "\n" << out;
            from = at;
        }
    }
    EXPECT_EQ(out.find("c NetStream.Publish"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

}  // namespace
