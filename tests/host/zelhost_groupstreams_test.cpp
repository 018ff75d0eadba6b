// zelhost's peer stream lines: a scenario peer publishes a stream into the application's group,
// sends data, reports gaps and resets, and hears the application's own group stream.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// show() makes a handler that prints the code first and then just name and fragmentsLost,
// JSON-quoted so that a string shows as one. The ingest handler also prints the statistics unless
// the code holds 'Publish'. The match is case-sensitive: PublishNotify is skipped, but
// UnpublishNotify, with its small p, does print them. The '|| ing' test keeps a second connect
// success from building the ingest and the stream again.
const char kMain[] =
    "function show(tag) { return function (i) {\n"
    "    var parts = [i.code];\n"
    "    for (var k in i) if (['name', 'fragmentsLost'].indexOf(k) >= 0) parts.push(k + '=' + JSON.stringify(i[k]));\n"
    "    trace(tag + ' ' + parts.join(' '));\n"
    "    if (tag == 'ingest' && i.code.indexOf('Publish') < 0) stats();\n"
    "}; }\n"
    "var nc = new NetConnection(); var ing;\n"
    "nc.connect('rtmfp://localhost/app');\n"
    "var g = new NetGroup(nc, 'G:room;v=1'); g.onStatus = show('group');\n"
    "nc.onStatus = function (i) {\n"
    "    if (i.code != 'NetConnection.Connect.Success' || ing) return;\n"
    "    ing = g.getMulticastStreamIngest('cam'); ing.onStatus = show('ingest');\n"
    "    var ns = new NetStream(nc, 'G:room;v=1'); ns.publish('app');\n"
    "};\n"
    "application.onStatus = function (i) { trace('app ' + i.code); };\n"
    "function stats() { var s = ing.multicastInfo; trace('stats ' + s.bytesPushedFromPeers + ' ' +\n"
    "    s.fragmentsPushedFromPeers + ' ' + ing.ingesting); }\n";

TEST(ZelhostGroupStreams, PeerStreamLinesReachTheGroupAndItsIngest) {
    vmtest::TempDir dir;
    dir.write("main.js", kMain);
    // The order gives each statistics line its own state: the gap reads after the data, the
    // refusal is spent on the read that the reset brings, and later reads get real figures again.
    // The line with the wrong COUNT comes last, so the nine before it are played first.
    dir.write("scenario",
              "nc 1 connect-result ok {code: \"NetConnection.Connect.Success\"}\n"
              "peer join far room\n"
              "peer publish far room cam\n"
              "peer data far room cam frame \"abc\"\n"
              "peer gap far room cam 7\n"
              "refuse ingest.getMulticastInfo\n"
              "peer reset far room cam\n"
              "peer unpublish far room cam\n"
              "peer reset far room cam\n"
              "peer gap far room cam many\n");
    HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    EXPECT_NE(out.find("group NetGroup.MulticastStream.PublishNotify name=\"cam\""), std::string::npos) << out;
    EXPECT_NE(out.find("ingest NetGroup.MulticastStream.PublishNotify name=\"cam\""), std::string::npos) << out;
    // The handler name and the AMF0 string: 5 + 6 bytes, one fragment.
    EXPECT_NE(out.find("stats 11 1 true"), std::string::npos) << out;
    // The count comes as a string, hence the quotes around 7.
    EXPECT_NE(out.find("ingest NetStream.MulticastStream.GapNotify fragmentsLost=\"7\""), std::string::npos) << out;
    EXPECT_NE(out.find("ingest NetStream.MulticastStream.Reset"), std::string::npos) << out;
    // A refused read shows zeros.
    EXPECT_NE(out.find("stats 0 0 true"), std::string::npos) << out;
    EXPECT_NE(out.find("ingest NetGroup.MulticastStream.UnpublishNotify name=\"cam\""), std::string::npos) << out;
    // The totals survive the end of the stream; only ingesting turns false.
    EXPECT_NE(out.find("stats 11 1 false"), std::string::npos) << out;
    // The application's own group stream reaches the peer.
    EXPECT_NE(out.find("peer far publish app"), std::string::npos) << out;
    EXPECT_NE(out.find("line 10: usage: peer gap PEER GROUP STREAM COUNT"), std::string::npos) << out;
}

}  // namespace
