// zelhost's peer lines: a scenario peer joins the application's group, posts and sends to it,
// holds objects the application fetches (or denies them), wants the application's objects; the
// peer's own events are core lines.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The handler drops the status fields common to all events, so the printed text holds the code and
// the event's own fields, each as JSON: a string shows in quotes, a number bare, as in index=5.
// Each replication request is answered at once with 'mine ' and the index, which gives "mine 100"
// for the single index offered. The text ends with a newline because some tests append further
// statements to it.
const char kMain[] =
    "var nc = new NetConnection(); nc.connect('rtmfp://localhost/app');\n"
    "var g = new NetGroup(nc, 'G:room;v=1');\n"
    "g.onStatus = function (i) {\n"
    "    var parts = [i.code];\n"
    "    for (var k in i) if (['level', 'code', 'description', 'details', 'neighbor', 'peerID', 'from'].indexOf(k) < 0)\n"
    "        parts.push(k + '=' + JSON.stringify(i[k]));\n"
    "    trace('group ' + parts.join(' '));\n"
    "    if (i.code == 'NetGroup.Replication.Request') g.writeRequestedObject(i.requestID, 'mine ' + i.index);\n"
    "};\n"
    "g.addHaveObjects(100, 100);\n";

// The expected texts are each looked up from the start of the output, so this test proves that
// they appear, not in which order.
TEST(ZelhostPeers, PeerLinesDriveTheGroup) {
    vmtest::TempDir dir;
    dir.write("main.js", kMain);
    dir.write("scenario",
              "peer join far room\n"
              "peer post far room {text: \"hello\"}\n"
              "peer send far \"G:room;v=1\" all [1, 2]\n"
              "peer send far room neighbor nextIncreasing \"next\"\n"
              "peer have far room 5 6 \"obj\"\n"
              "peer want far room 100 100\n"
              "peer deny far room on\n"
              "peer have far room 7 7\n"
              "peer leave far room\n"
              "peer post far room 1\n");
    HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    EXPECT_NE(out.find("event peer join far \"room\""), std::string::npos) << out;
    EXPECT_NE(out.find("group NetGroup.Neighbor.Connect"), std::string::npos) << out;
    // The text stops at messageID= so that the id itself is not pinned.
    EXPECT_NE(out.find("group NetGroup.Posting.Notify message={\"text\":\"hello\"} messageID="), std::string::npos)
        << out;
    // This send named the group by its full groupspec and the next one by the bare name room; both
    // have to reach the same group.
    EXPECT_NE(out.find("group NetGroup.SendTo.Notify message=[1,2] fromLocal=false"), std::string::npos) << out;
    EXPECT_NE(out.find("group NetGroup.SendTo.Notify message=\"next\" fromLocal=false"), std::string::npos) << out;
    EXPECT_NE(out.find("peer far send sent"), std::string::npos) << out;
    // The application fetches nothing it does not want; the peer fetches index 100.
    EXPECT_NE(out.find("group NetGroup.Replication.Request index=100 requestID="), std::string::npos) << out;
    // The full round trip of a fetch: the peer wants 100, the application gets the request, writes
    // 'mine 100', and the peer reports it as a JSON string.
    EXPECT_NE(out.find("peer far fetch-result 100 \"mine 100\""), std::string::npos) << out;
    EXPECT_NE(out.find("group NetGroup.Neighbor.Disconnect"), std::string::npos) << out;
    EXPECT_NE(out.find("line 10: peer \"far\" is not in group \"room\""), std::string::npos) << out;
}

// The application wants 5 to 7. Index 5 is offered while the peer answers, 6 only after the denial
// is on, and 7 is never offered, so the three show a result, a failure and silence.
TEST(ZelhostPeers, FetchesFromAPeerAndDenials) {
    vmtest::TempDir dir;
    dir.write("main.js", std::string(kMain) + "g.addWantObjects(5, 7);\n");
    dir.write("scenario",
              "peer join far room\n"
              "peer have far room 5 5 {v: 5}\n"
              "peer deny far room on\n"
              "peer have far room 6 6\n");
    HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    EXPECT_NE(out.find("group NetGroup.Replication.Fetch.SendNotify index=5"), std::string::npos) << out;
    EXPECT_NE(out.find("group NetGroup.Replication.Fetch.Result object={\"v\":5} index=5"), std::string::npos) << out;
    EXPECT_NE(out.find("group NetGroup.Replication.Fetch.Failed index=6"), std::string::npos) << out;
    // The handler prints the index of every status that carries one, so a notice of any kind about
    // 7 would be found here.
    EXPECT_EQ(out.find("index=7"), std::string::npos) << out;
}

// have sets only what the peer answers for its objects (null without ARGS); deny alone sets
// whether it answers at all, whatever comes after it.
TEST(ZelhostPeers, HaveAndDenyInAnyOrder) {
    // The fourth case shows the rule best: 5 is offered before the denial and arrives as [1],
    // while 6 is offered after it and fails although it has a value. The fifth expects the denial
    // to outlast leaving and joining again.
    vmtest::TempDir dir;
    dir.write("main.js", std::string(kMain) + "g.addWantObjects(5, 7);\n");
    const struct Case {
        // Follows the join line that the loop puts in front, so a case starts with the peer
        // already in the group.
        const char* lines;
        const char* results[2];  // what the application hears for indices 5 and 6
    } cases[] = {
        {"peer have far room 5 5 \"a\"\npeer have far room 6 6\n",
         {"Fetch.Result object=\"a\" index=5", "Fetch.Result object=null index=6"}},
        {"peer deny far room on\npeer have far room 5 5 \"a\"\npeer have far room 6 6 \"b\"\n",
         {"Fetch.Failed index=5", "Fetch.Failed index=6"}},
        {"peer deny far room on\npeer deny far room off\npeer have far room 5 6 \"a\"\n",
         {"Fetch.Result object=\"a\" index=5", "Fetch.Result object=\"a\" index=6"}},
        {"peer have far room 5 5 [1]\npeer deny far room on\npeer have far room 6 6 [2]\n",
         {"Fetch.Result object=[1] index=5", "Fetch.Failed index=6"}},
        {"peer deny far room on\npeer leave far room\npeer join far room\npeer have far room 5 6 1\n",
         {"Fetch.Failed index=5", "Fetch.Failed index=6"}},
    };
    // Each case gets a host process of its own, so a denial set by one case cannot reach the next;
    // only the scenario file is overwritten.
    for (const Case& c : cases) {
        dir.write("scenario", std::string("peer join far room\n") + c.lines);
        HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
        for (const char* result : c.results)
            EXPECT_NE(run.output.find(std::string("group NetGroup.Replication.") + result), std::string::npos)
                << c.lines << "\n" << run.output;
        EXPECT_EQ(run.output.find("index=7"), std::string::npos) << c.lines << "\n" << run.output;
    }
}

// Each wrong line is the whole scenario. No join comes before it, which is why a well-formed post
// in the last case is refused for the missing membership.
TEST(ZelhostPeers, WrongLines) {
    vmtest::TempDir dir;
    dir.write("main.js", kMain);
    // The second member is only a part of the expected message. In the have case the range runs
    // backwards, 9 to 3, and breaks FIRST <= LAST.
    const std::pair<const char*, const char*> cases[] = {
        {"peer fly far room", "usage: peer join|leave|post|send|have|want|deny"},
        {"peer join", "usage: peer join|leave"},
        {"peer post far room", "usage: peer post PEER GROUP ARGS"},
        {"peer send far room sideways 1", "usage: peer send PEER GROUP nearest|neighbor|all [ADDRESS] ARGS"},
        {"peer have far room 9 3", "usage: peer have PEER GROUP FIRST LAST [ARGS] (FIRST <= LAST"},
        {"peer deny far room maybe", "usage: peer deny PEER GROUP on|off"},
        {"peer join far \"not a groupspec\"", "is not a groupspec"},
        {"peer post far room 1", "peer \"far\" is not in group \"room\""},
    };
    for (const auto& c : cases) {
        dir.write("scenario", std::string(c.first) + "\n");
        HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
        EXPECT_NE(run.output.find(c.second), std::string::npos) << c.first << "\n" << run.output;
    }
}

}  // namespace
