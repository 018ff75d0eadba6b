// zelhost with raw client messages: a call message reaches the script and its answer goes back
// as a _result or _error message; unreadable ones are dumped and answered with nothing.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

const char kMain[] =
    "application.onConnect = function (client) {\n"
    "    application.acceptConnection(client);\n"
    "    client.sum = function (a, b) { trace('sum ' + a + ' ' + b); return a + b; };\n"
    "};\n";

// "sum" as the call with transaction id 2, a null command object and the arguments 1 and 2.
const char kSumCall[] =
    "message c1 1400002200000000000000 02000373756d 004000000000000000 05 003ff0000000000000 004000000000000000";

// The header reads as type 14 (20 in decimal), payload length 000022, four timestamp bytes and
// three stream id bytes. Hex 22 is 34: 6 bytes for the string, 9 for the transaction id, 1 for the
// null and 9 for each argument. An argument of another size needs another length here, or the line
// is refused like the second case of WrongMessageLinesStopThePlay.
TEST(ZelhostMessages, CallMessageReachesTheScriptAndIsAnswered) {
    vmtest::TempDir dir;
    dir.write("main.js", kMain);
    dir.write("scenario", std::string("connect c1\n") + kSumCall + "\npool\n");
    HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    EXPECT_NE(out.find("core message  kMsgCmd idByte=20 streamId=0 time=0 trxId=2 kEncodingAMF0 sum cmdData=( "
                       "kNullType ) arg0=(  kNumberType 1 ) arg1=(  kNumberType 2 )\n"),
              std::string::npos)
        << out;
    // This id=1 is not the transaction id of the message, which is 2; the reply checked below has
    // to carry the 2.
    EXPECT_NE(out.find("event call c1 \"sum\" id=1 args=[1, 2]"), std::string::npos) << out;
    EXPECT_NE(out.find("sum 1 2"), std::string::npos) << out;
    // _result, transaction id 2, null, 3.
    EXPECT_NE(out.find("core reply  kMsgCmd idByte=20 streamId=0 time=0 trxId=2 kEncodingAMF0 _result cmdData=( "
                       "kNullType ) arg0=(  kNumberType 3 ) hex=1400001d00000000000000"
                       "0200075f726573756c7400400000000000000005004008000000000000\n"),
              std::string::npos)
        << out;
    // Only the labels are checked, so the pool's figures may change without failing the test.
    EXPECT_NE(out.find("core pool made="), std::string::npos) << out;
    EXPECT_NE(out.find(" free="), std::string::npos) << out;
    EXPECT_NE(out.find(" cached="), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << out;
}

// The header is consistent, with five bytes announced and five given. The string inside announces
// 0009 bytes and has two, so it is the reading of the command that fails, not the length check on
// the line.
TEST(ZelhostMessages, UnreadableCommandIsDumpedAndNotSent) {
    vmtest::TempDir dir;
    dir.write("main.js", kMain);
    dir.write("scenario", "connect c1\nmessage c1 1400000500000000000000 0200097375\n");
    HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
    EXPECT_NE(run.output.find("core message  kMsgCmd idByte=20 streamId=0 time=0BAD_PARSE\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("event call"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("core reply"), std::string::npos) << run.output;
}

// Each line is wrong in one way. The c2 line has a complete header and announces no payload, so
// only its client name can be refused.
TEST(ZelhostMessages, WrongMessageLinesStopThePlay) {
    struct { const char* line; const char* error; } cases[] = {
        {"message c1 1400", "a message starts with its 11-byte header"},
        {"message c1 1400000500000000000000 02", "the header says 5 payload bytes, 1 follow"},
        {"message c2 0900000000000000000000", "no client \"c2\" connected"},
        {"message c1 zz", "usage: message CLIENT HEX"},
    };
    // A new folder and process for each case, so an error found in the output comes from that
    // case's own line.
    for (auto& c : cases) {
        vmtest::TempDir dir;
        dir.write("main.js", kMain);
        dir.write("scenario", std::string("connect c1\n") + c.line + "\n");
        HostRun run = zelhost("'" + dir.path() + "' '" + dir.path() + "/scenario'");
        EXPECT_NE(run.output.find(c.error), std::string::npos) << c.line << "\n" << run.output;
    }
}

}  // namespace
