// zelhost with hostile values from clients and scripts: a NaN from a client's bytes, texts that
// hold a zero unit on their way to the core, a result an AMF0 client cannot take, and a ByteArray
// grown past the memory limit. Nothing crashes, nothing reaches the core changed, every caller
// gets its answer.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The answer line of the call with the id: "" when there is none.
std::string answerLine(const std::string& out, int id) {
    // The blanks on both sides keep ids apart: " id=1 " does not match inside " id=10 ".
    const std::string key = " id=" + std::to_string(id) + " ";
    size_t at = 0;
    while ((at = out.find("core appctxt.sendCallResult ", at)) != std::string::npos) {
        // On a last line without a newline, end is npos: substr then takes the rest of the text,
        // and the next find, starting at npos, ends the loop.
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.find(key) != std::string::npos) return line;
        at = end;
    }
    return std::string();
}

// Plays the scenario on an application of the main script (in app/ of the folder).
HostRun play(const vmtest::TempDir& dir, const std::string& mainScript, const std::string& scenario,
             const std::string& options = "") {
    dir.write("app/main.js", mainScript);
    dir.write("scenario", scenario);
    // The options stand directly in front of the quoted application path, so a non-empty value has
    // to end with a blank. The 120 is the time limit of the run.
    return zelhost(options + "'" + dir.path() + "/app' '" + dir.path() + "/scenario'", 120);
}

// The calls carry an AMF3 ByteArray: 11 switches from AMF0 to AMF3, 0c marks a ByteArray, and the
// next byte is the length times two plus one. For 8 bytes that is 8 * 2 + 1 = 17, hex 11; for 4
// bytes 4 * 2 + 1 = 9, hex 09. The script copies the bytes into a new ByteArray and must rewind
// before reading, since writeBytes leaves the position at the end.
TEST(ZelhostHostile, ANegativeNaNFromAnAmf3ClientIsAnOrdinaryNumber) {
    vmtest::TempDir dir;
    // The three numbers have all exponent bits set and a non-zero fraction, which makes them NaN:
    // a double with every bit set, a float with the sign set (ff c0 00 01), and a positive double
    // whose fraction is just 1. typeof must still say number, and x !== x holds for NaN alone.
    HostRun run = play(dir,
                       "Client.prototype.nan = function (src) { var b = new ByteArray(); b.writeBytes(src);"
                       " b.position = 0; return typeof b.readDouble(); };\n"
                       "Client.prototype.nanf = function (src) { var b = new ByteArray(); b.writeBytes(src);"
                       " b.position = 0; var x = b.readFloat(); return [typeof x, x !== x].join(); };\n"
                       "application.onConnect = function (c) { return true; };\n",
                       "connect c1 encoding=3\n"
                       "call c1 nan hex 11 0c 11 ff ff ff ff ff ff ff ff\n"
                       "call c1 nanf hex 11 0c 09 ff c0 00 01\n"
                       "call c1 nan hex 11 0c 11 7f f0 00 00 00 00 00 01\n");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(answerLine(run.output, 1).find("result \"nan\" id=1 enc=3 args=[\"number\"]"), std::string::npos)
        << run.output;
    EXPECT_NE(answerLine(run.output, 2).find("args=[\"number,true\"]"), std::string::npos) << run.output;
    EXPECT_NE(answerLine(run.output, 3).find("args=[\"number\"]"), std::string::npos) << run.output;
}

TEST(ZelhostHostile, AValueWithoutAnAmf0FormGivesTheAmf0CallerAnErrorAnswer) {
    vmtest::TempDir dir;
    // Ids count the calls of the whole run, not those of one client, so the AMF3 client's first
    // call is id 3. The ping after the failed call shows that c0 is still served.
    HostRun run = play(dir,
                       "Client.prototype.bytes = function () { var b = new ByteArray(); b.writeByte(1); return b; };\n"
                       "Client.prototype.ping = function () { return 1; };\n"
                       "application.onConnect = function (c) { return true; };\n",
                       "connect c0\ncall c0 bytes\ncall c0 ping\nconnect c3 encoding=3\ncall c3 bytes\n");
    EXPECT_NE(run.output.find("core client.reportError c0 264\n"), std::string::npos) << run.output;
    // The whole line is compared: the error answer carries a text but no arguments and no encoded
    // bytes.
    EXPECT_EQ(answerLine(run.output, 1),
              "core appctxt.sendCallResult c0 error \"bytes\" id=1 text=\"Call failed: bytes\" enc=0 args=[] hex=-")
        << run.output;
    EXPECT_NE(answerLine(run.output, 2).find("result \"ping\" id=2"), std::string::npos) << run.output;
    // An AMF3 caller gets the array itself.
    EXPECT_NE(answerLine(run.output, 3).find("result \"bytes\" id=3 enc=3"), std::string::npos) << run.output;
}

TEST(ZelhostHostile, AByteArrayGrownPastTheLimitEndsTheJobAsOutOfMemory) {
    vmtest::TempDir dir;
    // The script asks for 64 * 1024 * 1024 = 67108864 bytes, more than this RuntimeSize allows.
    // The file has to be there before play() starts the run that reads it.
    dir.write("engine.xml", "<ScriptEngine><RuntimeSize>8192</RuntimeSize></ScriptEngine>");
    HostRun run = play(dir,
                       "Client.prototype.grow = function () { var b = new ByteArray(); b.length = 64 * 1024 * 1024;"
                       " return b.length; };\n"
                       "Client.prototype.ping = function () { return 1; };\n"
                       "application.onConnect = function (c) { return true; };\n",
                       "connect c1\ncall c1 grow\ncall c1 ping\n", "--config '" + dir.path() + "/engine.xml' ");
    EXPECT_EQ(answerLine(run.output, 1),
              "core appctxt.sendCallResult c1 error \"grow\" id=1 text=\"Call failed: grow\" enc=0 args=[] hex=-")
        << run.output;
    EXPECT_NE(run.output.find("core appctxt.reportOutOfMemory\n"), std::string::npos) << run.output;
    // A RangeError would be an ordinary exception that a script can catch; running out of memory
    // has to end the job instead.
    EXPECT_EQ(run.output.find("RangeError"), std::string::npos) << run.output;
    EXPECT_NE(answerLine(run.output, 2).find("result \"ping\" id=2"), std::string::npos) << run.output;
}

// Every text a script hands the core, holding a zero unit after "cut": refused in the method's
// own failure form, and no core call names the cut text.
TEST(ZelhostHostile, TextsHoldingAZeroUnitAreRefusedBeforeTheCore) {
    // code is put after a return, so it has to be a single expression: cases that need two steps
    // join them with the comma operator inside brackets. result is the value as String() gives it,
    // or 'error: ' and the message when the expression throws.
    struct Case {
        const char* code;  // `c` is the calling client, `Z` the zero unit
        const char* result;
    };
    // The zero follows 'cut' directly in each text, so a text shortened at the zero would still
    // show up as 'cut' in a core call. Where the call's own result tells nothing, the row reads
    // something back: readAccess must not hold 'cut', and after setPostingPassword the specifier
    // must still print as plain. The liveEvent row only shows that the assignment does not throw.
    const Case cases[] = {
        {"SharedObject.get('cut' + Z + '*', false)", "undefined"},
        {"so.setProperty('cut' + Z + 'b', 2)", "false"},
        {"so.setProperty('cut' + Z + 'b', null)", "false"},
        {"so.getProperty('cut' + Z + 'b')", "null"},
        {"so.send('cut' + Z + 'h', 1)", "false"},
        {"so.mark('cut' + Z + 'h', 1)", "false"},
        {"SharedObject.commit('cut' + Z + 'x')", "false"},
        {"application.broadcastMsg('cut' + Z + 'h', 1)", "false"},
        {"application.clearSharedObjects('/cut' + Z + 'x')", "false"},
        {"application.clearStreams('/cut' + Z + 'x')", "false"},
        {"application.registerProxy('cut' + Z + 'x', null)", "false"},
        {"application.setBackupServer('cut' + Z + 'x', 1935)", "false"},
        {"application.setBackupServer('host', 1935, 'cut' + Z + 'x')", "false"},
        {"Stream.get('cut' + Z + 'x')", "null"},
        {"Stream.length('cut' + Z + 'x')", "undefined"},
        {"Stream.size('s', 'cut' + Z + 'x')", "undefined"},
        {"Stream.setVirtualPath('cut' + Z + 'x', '/a')", "false"},
        {"Stream.setVirtualPath('/a', 'cut' + Z + 'x')", "false"},
        {"st.send('cut' + Z + 'h', 1)", "false"},
        {"st.play('cut' + Z + 'x')", "false"},
        {"(st.liveEvent = 'cut' + Z + 'x', 'set')", "set"},
        {"c.call('cut' + Z + 'm')", "false"},
        {"(c.readAccess = '/cut' + Z + '/', c.readAccess.indexOf('cut'))", "-1"},
        {"c.introducePeer('cut' + Z + 'x', new ByteArray())",
         "error: Client.introducePeer() failed: Invalid peer id"},
        {"new GroupSpecifier('cut' + Z + 'admin')",
         "error: GroupSpecifier needs a group name that is a non-empty string."},
        {"GroupSpecifier.encodeGroupspecDigest('G:cut' + Z + 'b;v=1')",
         "error: Invalid argument for function encodeGroupspecDigest."},
        {"(gs.addBootstrapPeer('cut' + Z + 'x'), gs.toString().indexOf('cut'))", "-1"},
        {"(gs.setPostingPassword('cut' + Z + 'x'), gs.toString() == plain)", "true"},
        {"load('cut' + Z + '.js')", "false"},
        {"setInterval(c, 'cut' + Z + 'x', 1000)", "-1"},
        {"Stream.getOnMetaData('cut' + Z + 'x')", "undefined"},
        {"new File('/cut' + Z + '.txt').exists", "false"},
        {"new NetConnection().connect('rtmp://localhost/cut' + Z + 'x')", "false"},
        {"new LoadVars().load('http://cut' + Z + '.example/')", "false"},
        {"new XMLSocket().connect('cut' + Z + '.example', 2000)", "false"},
    };
    std::string table;
    // Each row is called with the client as this, which c then names, so a case can use the client
    // without being a method of it.
    for (const Case& c : cases)
        table += "  function () { var c = this; return " + std::string(c.code) + "; },\n";
    std::string scenario = "connect c1\n";
    // One call for each case, in table order, ties row i to answer id i + 1: row 0 is answered as
    // id=1.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        scenario += "call c1 row " + std::to_string(i) + "\n";
    vmtest::TempDir dir;
    // The rows share so, st and gs, made once as the script loads, and plain is taken before a row
    // can touch gs. A bootstrap peer that stuck would therefore also fail the later password row.
    // The catch turns a throw into an answer that can be compared.
    HostRun run = play(dir,
                       "var Z = String.fromCharCode(0);\n"
                       "var so = SharedObject.get('room', false), st = Stream.get('s'), gs = new GroupSpecifier('g');\n"
                       "var plain = gs.toString();\n"
                       "var rows = [\n" + table + "];\n"
                       "Client.prototype.row = function (i) {"
                       " try { return String(rows[i].call(this)); } catch (e) { return 'error: ' + e.message; } };\n"
                       "application.onConnect = function (c) { return true; };\n",
                       scenario);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string line = answerLine(run.output, int(i) + 1);
        EXPECT_NE(line.find("args=[\"" + std::string(cases[i].result) + "\"]"), std::string::npos)
            << cases[i].code << "\n" << line;
    }
    // No core call names the cut text (the answers carry only the results above).
    size_t at = 0;
    while ((at = run.output.find("core ", at)) != std::string::npos) {
        const size_t end = run.output.find('\n', at);
        const std::string line = run.output.substr(at, end - at);
        // rfind with position 0 looks at the start of the line only, so this asks whether the line
        // begins with that name.
        if (line.rfind("core appctxt.sendCallResult", 0) != 0)
            EXPECT_EQ(line.find("cut"), std::string::npos) << line;
        at = end;
    }
}

}  // namespace
