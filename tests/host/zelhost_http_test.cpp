// zelhost's http lines: canned replies and errors answer the application's requests in order,
// held answers wait for the release, a refused request is never answered, and a real request
// reaches a loopback server; wrong http lines stop the play.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "LoopbackHttpServer.h"
#include "ZelhostRun.h"

namespace {

// The folder is cleared first because a name can come back: WrongLines uses "wrong" for each of
// its lines. The name goes into a single-quoted shell command, so it must not hold a quote. Each
// ofstream is a temporary that closes at its semicolon, so both files are complete on return.
std::string makeApp(const std::string& name, const std::string& script, const std::string& scenario) {
    std::string dir = ::testing::TempDir() + "zelhost_http_" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(dir + "/main.js") << script;
    std::ofstream(dir + "/scenario") << scenario;
    return dir;
}

// URL must be defined in front of this text. Both loads use the one LoadVars, so a variable set by
// the first answer is still there when the second load ends.
const char* const kScript =
    "var lv = new LoadVars();"
    "lv.onHTTPStatus = function(c) { trace('status ' + c); };"
    "lv.onLoad = function(ok, c) { trace('load ' + ok + ' ' + c + ' a=' + this.a); };"
    "application.onConnect = function(client) { lv.load(URL + '/one'); lv.load(URL + '/two'); return true; };";

TEST(ZelhostHttp, CannedAnswersHoldAndRelease) {
    // The canned answers are queued before the client connects and used in order: the reply goes
    // to /one, the error to /two.
    std::string dir = makeApp("canned", std::string("var URL = 'http://127.0.0.1:9';") + kScript,
                              "http hold\n"
                              "http reply \"HTTP/1.1 200 OK\" X-A: \"b c\" body a=1\n"
                              "http error \"no route\"\n"
                              "connect c1\n"
                              "http release\n"
                              "shutdown\n");
    auto run = zelhosttest::zelhost("'" + dir + "' '" + dir + "/scenario'", 60);
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 0) << out;
    size_t send1 = out.find("core http.sendRequest GET \"http://127.0.0.1:9/one?\" headers=[\"Content-Type: "
                            "application/x-www-form-urlencoded\"] body=\"\"");
    size_t release = out.find("event http release");
    size_t response = out.find("event http.response \"HTTP/1.1 200 OK\" headers=[\"X-A: b c\"] body=\"a=1\"");
    size_t load1 = out.find("core admin.log \"load true 200 a=1\"");
    // The address is left open after the question mark, so a query may follow.
    size_t send2 = out.find("core http.sendRequest GET \"http://127.0.0.1:9/two?");
    size_t error = out.find("event http.error \"no route\"");
    // a is still 1 here: the failed load does not clear what the first one set.
    size_t load2 = out.find("core admin.log \"load false -1 a=1\"");
    // npos is the largest size_t, so once send1 is known to be found, a missing text in the middle
    // breaks the chain of comparisons below.
    ASSERT_NE(send1, std::string::npos) << out;
    EXPECT_LT(send1, release) << out;
    EXPECT_LT(release, response) << out;
    EXPECT_LT(response, load1) << out;
    EXPECT_LT(load1, send2) << out;
    EXPECT_LT(send2, error) << out;
    EXPECT_LT(error, load2) << out;
    // A third load would show here. If load2 itself is missing, npos + 1 wraps to 0 and the search
    // finds the first load, so that fails too.
    EXPECT_EQ(out.find("core admin.log \"load", load2 + 1), std::string::npos) << out;
}

TEST(ZelhostHttp, RefusedAndReal) {
    zeltest::LoopbackHttpServer server;
    server.reply(zeltest::LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=real"));
    // The refusal is spent on the first request, so only /two goes out. The wait leaves time for
    // the real answer to arrive before the shutdown.
    std::string dir = makeApp("real", "var URL = '" + server.url("") + "';" + kScript,
                              "refuse http.sendRequest\nconnect c1\nwait 500\nshutdown\n");
    auto run = zelhosttest::zelhost("'" + dir + "' '" + dir + "/scenario'", 60);
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("core admin.log \"load false -1 a=undefined\""), std::string::npos) << out;
    EXPECT_NE(out.find("core admin.log \"load true 200 a=real\""), std::string::npos) << out;
    // An ASSERT, since the next line takes element 0.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(zeltest::splitHttpRequest(server.requests()[0]).requestLine, "GET /two? HTTP/1.1");
}

TEST(ZelhostHttp, WrongLines) {
    for (const char* line : {"http", "http reply", "http error", "http reply \"HTTP/1.1 200\" X-A", "http hold now",
                             "http reply \"HTTP/1.1 200\" body", "http reply \"HTTP/1.1 200\" hex 0", "http nap"}) {
        SCOPED_TRACE(line);
        std::string dir = makeApp("wrong", "var x = 1;", std::string(line) + "\n");
        auto run = zelhosttest::zelhost("'" + dir + "' '" + dir + "/scenario'", 60);
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("line 1: "), std::string::npos) << run.output;
    }
}

}  // namespace
