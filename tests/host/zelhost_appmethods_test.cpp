// The application's methods through zelhost: each method's arguments and the core call it makes,
// the core's answers (and refusals) as the script sees them, and the core acting on shutdown,
// collection, disconnect and broadcast requests; and an XML document's trip to a client and back.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The methods under test, each called by a client and answering with its results.
const char* const kMainScript = R"(
function Point(x, y) { this.x = x; this.y = y; }
Point.prototype.sum = function () { return this.x + this.y; };
application.onConnect = function (c) { this.acceptConnection(c); return true; };
application.onAppStart = function () { trace("start clear " + application.clearStreams("/boot")); };
application.onDisconnect = function (c) { trace("onDisconnect " + c.id); };
Client.prototype.run = function (code) { return eval(code); };
)";

// What one run of zelhost left behind, cut down to what the tests compare.
struct Played {
    std::string output;
    // Stays -1 when the process did not exit by itself, so a check for 0 or 1 fails on a crash.
    int exitCode = -1;
};

// Runs the scenario against kMainScript in a folder of its own, which is removed with dir; the
// output is copied out first, so nothing refers to the files afterwards.
Played play(const std::string& scenario) {
    vmtest::TempDir dir;
    dir.write("app/main.js", kMainScript);
    dir.write("scenario", scenario);
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
    Played result;
    result.output = run.output;
    if (WIFEXITED(run.status)) result.exitCode = WEXITSTATUS(run.status);
    return result;
}

// The lines of the output from the one that starts with `from` up to (without) the next event.
std::string linesAfter(const std::string& output, const std::string& from) {
    const size_t start = output.find(from);
    // The returned text names the missing line, so the failed comparison in the test says what was
    // looked for.
    if (start == std::string::npos) return "(no \"" + from + "\")";
    const size_t body = output.find('\n', start) + 1;
    // The search starts at the newline before the body, so an event that follows directly gives an
    // empty result. With "event a\nevent b\n" the body starts at 8, the search from 7 finds the
    // newline at 7, and the end becomes 8.
    size_t end = output.find("\nevent ", body - 1);
    // Moving past the newline keeps it with the last line of the body; without a further event the
    // body runs to the end of the output.
    end = end == std::string::npos ? output.size() : end + 1;
    std::string lines = output.substr(body, end - body);
    // The engine's call statistics vary with the heap; they are not what is tested here.
    std::string kept;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t eol = lines.find('\n', pos);
        // A last line without a newline is taken to the end of the text and gets a newline when it
        // is kept.
        if (eol == std::string::npos) eol = lines.size();
        std::string line = lines.substr(pos, eol - pos);
        // rfind with position 0 can match only at the start, so this drops the lines that begin
        // with the text and not those that merely contain it.
        if (line.rfind("core admin.reportCallStats", 0) != 0) kept += line + "\n";
        pos = eol + 1;
    }
    return kept;
}

// One call made by a connected client, with everything the core prints for it.
struct MethodCase {
    const char* name;
    // Each line needs its own newline; an empty string means no preparation.
    const char* setup;  // scenario lines before the call (refusals, statistics)
    // Goes into the scenario between single quotes, so the code itself must not contain any.
    const char* code;   // evaluated by the client's call
    // Compared as a whole and not searched for, so a core call too many fails the test as a
    // missing one does.
    const char* lines;  // the core lines the call gives, the answer last
};

class AppMethods : public ::testing::TestWithParam<MethodCase> {};

// Connects c1, applies the setup, and has the client's run method evaluate the code. The lines
// compared are those between this call and the next event, which is the shutdown.
TEST_P(AppMethods, CoreCallsAndResults) {
    const MethodCase& c = GetParam();
    std::string code = c.code;
    // The setup stands after the connect, so a refusal it asks for is not used up by the
    // application's start.
    Played run = play(std::string("connect c1\n") + c.setup + "call c1 run '" + code + "'\nshutdown\n");
    EXPECT_EQ(linesAfter(run.output, "event call c1 \"run\""), c.lines) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppMethods,
    ::testing::Values(
        MethodCase{"pingDefaults", "", "[application.ping(), application.ping(false)]",
                   "core appctxt.ping 20000 true\ncore appctxt.ping 20000 true\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[true, true]] hex=0a0000000201010101\n"},
        MethodCase{"pingGiven", "", "[application.ping(500, false), application.ping(500, \"x\"), application.ping(1.5)]",
                   "core appctxt.ping 500 false\ncore appctxt.ping 500 true\ncore appctxt.ping 20000 true\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[true, true, true]] "
                   "hex=0a00000003010101010101\n"},
        MethodCase{"pingRefused", "refuse appctxt.ping 7\n", "application.ping()",
                   "core appctxt.ping 20000 true (refused 7)\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[false] hex=0100\n"},
        MethodCase{"backupServer", "",
                   "[application.setBackupServer(\"h\", 1935.5), application.setBackupServer(\"h\", \"1935\"), "
                   "application.setBackupServer(\"h\"), application.setBackupServer(\"h\", 1, 2), "
                   "application.setBackupServer(\"h\", 2, \"t\")]",
                   "core appctxt.setBackupServer \"h\" 1935 \"\"\ncore appctxt.setBackupServer \"h\" 1 \"\"\n"
                   "core appctxt.setBackupServer \"h\" 2 \"t\"\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[true, false, false, true, true]] "
                   "hex=0a0000000501010100010001010101\n"},
        MethodCase{"backupServerPortsThatDoNotFit", "",
                   "[application.setBackupServer(\"h\", NaN), application.setBackupServer(\"h\", Infinity), "
                   "application.setBackupServer(\"h\", 2147483648), application.setBackupServer(\"h\", -2147483648.5)]",
                   "core appctxt.setBackupServer \"h\" -2147483648 \"\"\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[false, false, false, true]] "
                   "hex=0a000000040100010001000101\n"},
        // The call itself counts as one message in with its 128 payload bytes.
        MethodCase{"statsWide", "stats msg_in=2147483647 total_connects=4294967295 bytes_in=8589934592 bw_in=7\n",
                   "var s = application.getStats(); [s.msg_in, s.total_connects, s.bytes_in, s.bw_in, "
                   "s.total_disconnects, Object.keys(s).join()]",
                   "core appctxt.getStats\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[2147483648, 4294967295, "
                   "8589934720, 7, 0, \"bw_in,bw_out,bytes_in,bytes_out,msg_in,msg_out,msg_dropped,total_connects,"
                   "total_disconnects,server_bytes_in,server_bytes_out\"]] "
                   "hex=0a00000006" "0041e0000000000000" "0041efffffffe00000" "004200000004000000" "00401c000000000000"
                   "000000000000000000" "02007c" "62775f696e2c62775f6f75742c62797465735f696e2c62797465735f6f75742c6d73675f696e2c"
                   "6d73675f6f75742c6d73675f64726f707065642c746f74616c5f636f6e6e656374732c746f74616c5f646973636f6e6e656374732c"
                   "7365727665725f62797465735f696e2c7365727665725f62797465735f6f7574\n"},
        MethodCase{"statsRefused", "refuse appctxt.getStats\n", "application.getStats()",
                   "core appctxt.getStats (refused 1)\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[null] hex=05\n"},
        MethodCase{"clearing", "",
                   "[application.clearStreams(\"/a\"), application.clearSharedObjects(\"/b\"), "
                   "application.clearStreams(3), application.clearSharedObjects()]",
                   "core appctxt.clearStreams c1 \"/a\"\ncore appctxt.clearSharedObjects \"/b\" cleared=0\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[true, true, false, false]] "
                   "hex=0a000000040101010101000100\n"},
        MethodCase{"clearingRefused", "refuse appctxt.clearSharedObjects 2\n", "application.clearSharedObjects(\"/b\")",
                   "core appctxt.clearSharedObjects \"/b\" (refused 2)\n"
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[false] hex=0100\n"},
        MethodCase{"disconnectOthers", "", "[application.disconnect({}), application.disconnect(), application.disconnect(1)]",
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[false, false, false]] "
                   "hex=0a00000003010001000100\n"},
        MethodCase{"broadcastWithoutAName", "", "[application.broadcastMsg(5), application.broadcastMsg()]",
                   "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[[false, false]] hex=0a0000000201000100\n"}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// The main script clears "/boot" in onAppStart, when no client is calling, and the core line shows
// "-" in place of a name. The same method inside c1's call has to name c1.
TEST(AppMethodsHost, ClearStreamsNamesTheCallingClientOnlyInsideItsCall) {
    Played run = play("connect c1\ncall c1 run 'application.clearStreams(\"/x\")'\nshutdown\n");
    EXPECT_NE(run.output.find("core appctxt.clearStreams - \"/boot\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("core appctxt.clearStreams c1 \"/x\"\n"), std::string::npos) << run.output;
}

// Stores three objects, closes two of them, and clears the path twice, the first time refused. The
// four calls get the ids 1 to 4, so the values read back at the end are in the answer with id 4.
TEST(AppMethodsHost, ClearSharedObjectsDropsTheStoredDataOfClosedObjectsUnderThePath) {
    // The first call ends with a plain 1, so its answer is a number and not the result of close().
    Played run = play("connect c1\n"
                      "call c1 run 'var a = SharedObject.get(\"room/a\", true); a.setProperty(\"x\", 1);"
                      " var b = SharedObject.get(\"room/b\", true); b.setProperty(\"x\", 2);"
                      " var o = SharedObject.get(\"roomy\", true); o.setProperty(\"x\", 3); a.close(); o.close(); 1'\n"
                      "refuse appctxt.clearSharedObjects\n"
                      "call c1 run 'application.clearSharedObjects(\"/room\")'\n"
                      "call c1 run 'application.clearSharedObjects(\"/room\")'\n"
                      "call c1 run '[\"room/a\", \"room/b\", \"roomy\"].map(function (n) {"
                      " return SharedObject.get(n, true).getProperty(\"x\"); })'\nshutdown\n");
    // A refused call clears nothing; an open object ("room/b") and a name that only starts
    // alike ("roomy") keep their data.
    EXPECT_NE(run.output.find("core appctxt.clearSharedObjects \"/room\" (refused 1)\n"), std::string::npos)
        << run.output;
    // The same request passes the second time, since a refusal holds for one call. The count is 1
    // because only "room/a" is both under the path and closed.
    EXPECT_NE(run.output.find("core appctxt.clearSharedObjects \"/room\" cleared=1\n"), std::string::npos)
        << run.output;
    // In the order of the names asked for: null for the cleared "room/a", then the values 2 and 3
    // that were kept.
    EXPECT_NE(run.output.find("\"run\" id=4 enc=0 args=[[null, 2, 3]]"), std::string::npos) << run.output;
}

// A refusal reaches the core calls that make or hand out objects, and the client's answers: the
// script sees what a failing core gives (null), once.
TEST(AppMethodsHost, RefusalsReachTheCallsThatMakeObjects) {
    // Expected ahead of the first shared object or stream only, as the script has not needed this
    // interface before. The statistics of a client do not go through it, so that row has an empty
    // text.
    const char* const objModel = "core application.queryInterface \"IKtlObjModel\"\n";
    const struct Case {
        const char* call;
        const char* code;
        const char* before;  // the core's lines before the call
        const char* line;    // the core's line for the refused call
    } cases[] = {
        {"objmodel.createSharedObject", "SharedObject.get(\"so1\", false)", objModel,
         "objmodel.createSharedObject \"so1\""},
        {"objmodel.getStream", "Stream.get(\"s1\")", objModel, "objmodel.getStream \"s1\""},
        {"client.getStats", "application.clients[0].getStats()", "", "client.getStats c1"},
    };
    // A fresh run for each row, so a refusal or an interface fetched in one does not carry over to
    // the next.
    for (const Case& c : cases) {
        // String() turns the null into the text "null", which makes the answer a string: 02, the
        // length 0004, then the four letters.
        const std::string call = std::string("call c1 run 'String(") + c.code + ")'\n";
        // The same call is sent twice after one refusal: the first must fail with status 7 and the
        // second must go through.
        Played run = play(std::string("connect c1\nrefuse ") + c.call + " 7\n" + call + call + "shutdown\n");
        EXPECT_EQ(linesAfter(run.output, "event call c1 \"run\" id=1"),
                  std::string(c.before) + "core " + c.line + " (refused 7)\n" +
                      "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[\"null\"] hex=0200046e756c6c\n")
            << c.call << "\n" << run.output;
        // Only the next call was refused.
        EXPECT_EQ(run.output.find("core " + std::string(c.line) + " (refused", run.output.find("id=2")),
                  std::string::npos)
            << c.call << "\n" << run.output;
        // Starting at the second call's id, the line must end right after the object's name,
        // without the refusal in brackets.
        EXPECT_NE(run.output.find("core " + std::string(c.line) + "\n", run.output.find("id=2")), std::string::npos)
            << c.call << "\n" << run.output;
    }
}

// c3 has left before the broadcast and must not appear, while the calling client receives its own
// message like the others.
TEST(AppMethodsHost, BroadcastReachesEveryAcceptedClient) {
    Played run = play("connect c1\nconnect c2\nconnect c3\ndisconnect c3\n"
                   "call c1 run 'application.broadcastMsg(\"news\", 1, \"two\")'\nshutdown\n");
    // The whole block is compared, so the order counts too: the request, the receivers in the
    // order they connected, then the answer. Each message carries the same bytes: 00 and eight
    // bytes for the number 1, then 02, the length 0003 and "two".
    EXPECT_EQ(linesAfter(run.output, "event call c1 \"run\""),
              "core appctxt.broadcastMsg \"news\" enc=0 args=[1, \"two\"] hex=003ff000000000000002000374776f\n"
              "core client.receive c1 \"news\" enc=0 args=[1, \"two\"] hex=003ff000000000000002000374776f\n"
              "core client.receive c2 \"news\" enc=0 args=[1, \"two\"] hex=003ff000000000000002000374776f\n"
              "core appctxt.sendCallResult c1 result \"run\" id=1 enc=0 args=[true] hex=0101\n")
        << run.output;
}

// The client sends 11, which switches to AMF3, then 0c for a ByteArray and 07 for its length,
// three shifted left with the low bit set, before the bytes 01 02 03. The handler bc is defined in
// a first call because its argument can come only from such a client.
TEST(AppMethodsHost, BroadcastOfAValueWithoutAnAmf0FormGoesWhollyInAmf3) {
    // A ByteArray from an AMF3 client has no AMF0 form: the number before it is written again
    // in the AMF3 message too.
    Played run = play("connect c1 encoding=3\nconnect c2\n"
                      "call c1 run 'Client.prototype.bc = function (ba) { return application.broadcastMsg(\"h\", 5, ba); }'\n"
                      "call c1 bc hex 11 0c 07 01 02 03\nshutdown\n");
    // The bytes read as 00 with the number 5 in eight bytes, then 11 and the ByteArray just as it
    // arrived.
    EXPECT_NE(run.output.find("core appctxt.broadcastMsg \"h\" enc=3 args=[(holds AMF3 values: not decoded)] "
                              "hex=004014000000000000110c07010203\n"),
              std::string::npos)
        << run.output;
    // c2 connected without asking for encoding 3 and is still sent the message in that form, as
    // there is no other for this value.
    EXPECT_NE(run.output.find("core client.receive c2 \"h\" enc=3"), std::string::npos) << run.output;
}

// The clients are indexed from zero in this script, so clients[1] is c2. The second call reads the
// statistics to see that the drop was counted.
TEST(AppMethodsHost, DisconnectDropsTheClientAndItsNoticeReachesTheScript) {
    Played run = play("connect c1\nconnect c2\ncall c1 run 'application.disconnect(application.clients[1])'\n"
                   "call c1 run 'var s = application.getStats(); [s.total_connects, s.total_disconnects]'\nshutdown\n");
    EXPECT_NE(run.output.find("core appctxt.disconnect c2\n"), std::string::npos) << run.output;
    // The answer to disconnect says that the request was accepted; the notice to the script is
    // checked separately below.
    EXPECT_NE(run.output.find("args=[true]"), std::string::npos) << run.output;
    // The notice comes from a core thread, so the call's own answer may be printed before or after it.
    const size_t notice = run.output.find("event disconnect c2 (dropped by the core)\n");
    // The test cannot go on without this position, since the next search starts from it.
    ASSERT_NE(notice, std::string::npos) << run.output;
    // Searched from the notice on, because the script's onDisconnect can run only after the core
    // has reported the drop. The 2 is the id that the script sees for c2.
    EXPECT_NE(run.output.find("core admin.log \"onDisconnect 2\"", notice), std::string::npos) << run.output;
    // Two clients connected and one gone, as the application's own statistics count them.
    EXPECT_NE(run.output.find("args=[[2, 1]]"), std::string::npos) << run.output;
}

// The scenario has no shutdown line, so everything about the end of the run must come from the
// script's request. A further call is listed behind it to show where the play stops.
TEST(AppMethodsHost, ShutdownAskedByTheScriptEndsThePlayWithFinalStatusTwo) {
    Played run = play("connect c1\ncall c1 run 'application.shutdown()'\ncall c1 run '1'\n");
    EXPECT_NE(run.output.find("core appctxt.shutdown\n"), std::string::npos) << run.output;
    // The call that asks for the shutdown is still answered, with false as the method's result.
    EXPECT_NE(run.output.find("args=[false]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("event shutdown\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("shutdown final status 2\n"), std::string::npos) << run.output;
    // The play ended: the line after the request was never sent.
    EXPECT_EQ(run.output.find("id=2"), std::string::npos) << run.output;
    // An end asked for by the script counts as a regular one.
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Three stages are checked: the script's request reaches the core, the core turns it into a
// collection event, and the application goes on to answer the next call.
TEST(AppMethodsHost, CollectionAskedByTheScriptIsRunByTheCore) {
    Played run = play("connect c1\ncall c1 run 'application.gc()'\ncall c1 run '1'\nshutdown\n");
    EXPECT_NE(run.output.find("core appctxt.gc\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("event gc\n"), std::string::npos) << run.output;
    // The second call's id in the output shows that the collection did not end the play.
    EXPECT_NE(run.output.find("id=2"), std::string::npos) << run.output;
    // Unlike the shutdown test, the end here comes from the scenario's own line.
    EXPECT_NE(run.output.find("shutdown final status 2\n"), std::string::npos) << run.output;
}

// A typed AMF0 object of class "Point" with x=1 and y=2.
const char* const kTypedPoint =
    "hex 10 0005 506f696e74 0001 78 00 3ff0000000000000 0001 79 00 4000000000000000 000009";

// The calls are numbered from 1: register, write a Point, define take, take the object,
// unregister, redefine take, take it again. The second version of take leaves out p.sum(), because
// a plain object has no such method and the call would fail instead of answering false.
TEST(AppMethodsHost, RegisteredClassesTravelTypedBothWays) {
    Played run = play(std::string("connect c1\n") +
                   "call c1 run 'application.registerClass(\"Point\", Point)'\n"
                   "call c1 run 'new Point(3, 4)'\n"
                   "call c1 run 'Client.prototype.take = function (p) { return [p instanceof Point, p.sum()]; }'\n"
                   "call c1 take " + kTypedPoint + "\n"
                   "call c1 run 'application.registerClass(\"Point\", null)'\n"
                   "call c1 run 'Client.prototype.take = function (p) { return p instanceof Point; }'\n"
                   "call c1 take " + kTypedPoint + "\nshutdown\n");
    // Written with its class name (librtmp prints no typed objects), read back built by the
    // constructor, plain once unregistered.
    EXPECT_NE(run.output.find("id=2 enc=0 args=[(not decodable as AMF0)] hex=100005506f696e740001780040080000"),
              std::string::npos)
        << run.output;
    // true for the class and 3 for the sum of x=1 and y=2, so the object has both the prototype
    // and its properties.
    EXPECT_NE(run.output.find("\"take\" id=4 enc=0 args=[[true, 3]]"), std::string::npos) << run.output;
    // The same bytes as in call 4, now read without the registration.
    EXPECT_NE(run.output.find("\"take\" id=7 enc=0 args=[false]"), std::string::npos) << run.output;
}

// After one valid registration come five that must each give false: a constructor without a name,
// one with another name, a class name that is not a string, a second argument that is not a
// function, and none at all. The last differs from passing null, which the test above uses to
// unregister.
TEST(AppMethodsHost, RegisterClassRefusesAConstructorOfAnotherName) {
    Played run = play(std::string("connect c1\n") +
                   "call c1 run 'application.registerClass(\"Point\", Point)'\n"
                   "call c1 run 'var anon = function () {}; [application.registerClass(\"Point\", anon), "
                   "application.registerClass(\"Other\", Point), application.registerClass(1, Point), "
                   "application.registerClass(\"Point\", 3), application.registerClass(\"Point\")]'\n"
                   "call c1 run 'new Point(1, 1)'\nshutdown\n");
    // The function held in anon counts as nameless here, so the message shows an empty name
    // between the quotes.
    EXPECT_NE(run.output.find("core admin.log \"registerClass: the constructor \"\" must have the class name "
                              "\"Point\".\" 3"),
              std::string::npos)
        << run.output;
    // One answer for all five attempts, so a single registration let through would show as true in
    // its place.
    EXPECT_NE(run.output.find("args=[[false, false, false, false, false]]"), std::string::npos) << run.output;
    // The refused registrations kept the first.
    EXPECT_NE(run.output.find("id=3 enc=0 args=[(not decodable as AMF0)] hex=100005506f696e74"), std::string::npos)
        << run.output;
}

// The limits are tested one step beyond: 4294967296 is the first number that needs more than 32
// bits, and 9223372036854775808 is the first above the signed 64-bit range. The other rows cover
// an unknown field, missing arguments, a call without its interface name, and a status that is not
// a number.
TEST(AppMethodsHost, ScenarioLinesCheckTheirArguments) {
    // The expected text is searched for in the output, so it may be the beginning of a longer
    // message.
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"stats msg_in=4294967296", "line 1: \"msg_in\" takes a whole number of up to 32 bits"},
        {"stats bytes_in=9223372036854775808", "line 1: \"bytes_in\" takes a whole number of up to 64 bits"},
        {"stats nothing=1", "line 1: unknown statistics field \"nothing\""},
        {"stats", "line 1: usage: stats FIELD=VALUE..."},
        {"refuse getStats", "line 1: usage: refuse CALL [STATUS]"},
        {"refuse appctxt.ping x", "line 1: usage: refuse CALL [STATUS] (STATUS a whole number)"},
    };
    for (const Case& c : cases) {
        Played run = play(std::string(c.line) + "\n");
        EXPECT_NE(run.output.find(c.error), std::string::npos) << c.line << "\n" << run.output;
        // A faulty scenario line makes the run fail; it is not skipped.
        EXPECT_EQ(run.exitCode, 1) << c.line;
    }
}

}  // namespace

namespace {

// The client method back checks what returns, and echo carries the document out. The attribute's
// quotes are escaped twice in the scenario text, since the script must still see a backslash
// before each to keep its own string open. The document sent back is written as 0f, the length
// 0000001a, and its 26 characters.
TEST(XmlHost, ADocumentSentToAClientAndBackKeepsItsText) {
    // The client's answer is what zelhost's own codec read from the call and wrote back.
    Played run = play("connect c1\n"
                      "call c1 run 'Client.prototype.back = function (x) { return [x instanceof XML, x.toString(),"
                      " x.firstChild.attributes.k]; }; this.call(\"echo\", null, new XML(\"<a k=\\\\\"v\\\\\"><b>t&amp;</b></a>\"))'\n"
                      "call c1 back hex 0f 0000001a 3c61206b3d2276223e3c623e7426616d703b3c2f623e3c2f613e\n"
                      "shutdown\n");
    EXPECT_NE(run.output.find("core client.call c1 \"echo\""), std::string::npos) << run.output;
    // The same length and bytes as in the call to back. The entity must stay written as &amp; on
    // the way out, since a bare ampersand would change both the text and its length.
    EXPECT_NE(run.output.find("0f0000001a3c61206b3d2276223e3c623e7426616d703b3c2f623e3c2f613e"), std::string::npos)
        << run.output;
    // The parts are the class, the text and the attribute k. The output puts a backslash before
    // each quote inside a string, so the expected text has them too.
    EXPECT_NE(run.output.find("args=[[true, \"<a k=\\\"v\\\"><b>t&amp;</b></a>\", \"v\"]]"), std::string::npos)
        << run.output;
}

}  // namespace
