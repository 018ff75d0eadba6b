// zelhost's group lines end to end: a client's join and leave reach Client.onGroupJoin and
// onGroupLeave with the group's digest, the GroupControl's introductions reach the core, and
// wrong lines are refused.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "CoreGroupNetwork.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

TEST(ZelhostGroups, JoinAndLeaveReachTheClient) {
    vmtest::TempDir dir;
    // The handlers are set before onConnect returns, so they are in place when the group-join line
    // is played. kept outlives the join handler so that tryLate can use the group object after the
    // client has left.
    dir.write("app/main.js",
              "var kept = null;"
              "application.onConnect = function(c) {"
              "  trace('digest ' + GroupSpecifier.encodeGroupspecDigest('G:0101'));"
              "  c.onGroupJoin = function(g) { kept = g; trace('join ' + g.groupspecDigest); g.addNeighbor('p1');"
              "    g.addMemberHint('p2'); };"
              "  c.onGroupLeave = function(d) { trace('leave ' + d); };"
              "  c.tryLate = function() { kept.addNeighbor('late'); trace('tried ' + kept.groupspecDigest); };"
              "  return true; };");
    dir.write("scenario",
              "connect A\n"
              "group-join A G:0101\n"
              "group-leave A G:0101\n"
              "call A tryLate\n"
              "shutdown\n");
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    // Computed here by the core's own function, so the script's encodeGroupspecDigest, the event
    // lines and the digests given to the handlers are all held to one value.
    const std::string digest = zelcore::groupDigest("G:0101");
    // The last figure of addGroupPeer tells the two introductions apart: 0 for addNeighbor, 1 for
    // addMemberHint.
    const std::string expected[] = {
        "core admin.log \"digest " + digest + "\"",
        "event group-join A G:0101 digest=" + digest,
        "core admin.log \"join " + digest + "\"",
        "core client.addGroupPeer A \"" + digest + "\" \"\" \"p1\" 0",
        "core client.addGroupPeer A \"" + digest + "\" \"\" \"p2\" 1",
        "event group-leave A G:0101 digest=" + digest,
        "core admin.log \"leave " + digest + "\"",
        "core admin.log \"tried " + digest + "\"",
        "shutdown final status 2",
    };
    size_t from = 0;
    for (const std::string& line : expected) {
        const size_t at = out.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        // The next search starts at this match, not at the top, which enforces the order. No entry
        // is a prefix of the next, so one place in the output cannot satisfy two neighbours in the
        // list.
        from = at;
    }
    // After the leave, addNeighbor no longer reaches the core, while groupspecDigest can still be
    // read, as the "tried" line shows.
    EXPECT_EQ(out.find("\"late\""), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

TEST(ZelhostGroups, WrongGroupLinesAreRefused) {
    const char* const lines[][2] = {
        {"group-join A", "usage: group-join CLIENT GROUP"},
        {"group-leave", "usage: group-leave CLIENT GROUP"},
        {"group-join A G:01 more", "unexpected \"more\""},
        {"group-join B G:01", "no client \"B\" connected"},
    };
    // A is connected first, so the third row fails on its extra word and not on an unknown client.
    // Every row gets its own folder and run, since one refused line already makes the exit status
    // non-zero.
    for (const auto& c : lines) {
        vmtest::TempDir dir;
        dir.write("app/main.js", "var x = 1;");
        dir.write("scenario", std::string("connect A\n") + c[0] + "\nshutdown\n");
        HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
        EXPECT_NE(run.output.find(c[1]), std::string::npos) << c[0] << "\n" << run.output;
        EXPECT_NE(WEXITSTATUS(run.status), 0) << c[0];
    }
}

}  // namespace
