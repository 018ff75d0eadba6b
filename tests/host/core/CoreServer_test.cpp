// The stand-in core's server between two applications in one process: calls crossing both ways
// at once from both script threads, a far shutdown, the near application going, and answers
// that arrive after the close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CoreServer.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "contexts/ZelAppCtxt.h"

using ktl::script::IntrusivePtr;

namespace {

const char kNear[] = "var got = 0, status = [], nc; var r = {onResult: function(v) { ++got; }};";
const char kFar[] =
    "var peer = null, got = 0, gone = 0; var r = {onResult: function(v) { ++got; }};"
    "application.onConnect = function(c) { peer = c; return true; };"
    "application.onDisconnect = function(c) { if (c == peer) ++gone; };"
    "Client.prototype.echo = function(v) { return v; };";

// One application with its queue and the application context a core talks to.
struct Side {
    explicit Side(const char* script) : app(script) {
        ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    }
    ~Side() {
        app.application().appCtxt()->worker().waitIdle(5000);
        app.runJobs(*queue);
        // The script side first: what its teardown posts must not stay queued.
        app.terminate();
        queue->clear();
    }
    size_t run() { return app.runJobs(*queue); }

    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
    IntrusivePtr<ktl::script::ZelAppCtxt> ctxt{new ktl::script::ZelAppCtxt()};
};

class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        server->add("near", &nearSide.app.application(), nearSide.ctxt.get(), nearSide.app.coreLog());
        server->add("far", &farSide.app.application(), farSide.ctxt.get(), farSide.app.coreLog());
        nearSide.app.objModel().setServer(server, "near");
    }
    ~ServerTest() override {
        server->remove("far");
        server->remove("near");
    }
    // Runs both sides' jobs until the check holds (evaluated on the near side unless told).
    bool pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (farSide.run() + nearSide.run() != 0) continue;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool open() {
        // Made once the context gave the application its queue, which the connection's events take.
        nearSide.app.eval("nc = new NetConnection(); nc.onStatus = function(i) { status.push(i.code); };"
                          "nc.echo = function(v) { return v; }; nc.connect('rtmp://localhost/far/x')");
        return pump([&] { return nearSide.app.eval("status.join()") == "NetConnection.Connect.Success"; });
    }

    std::shared_ptr<zelcore::CoreServer> server = std::make_shared<zelcore::CoreServer>();
    Side nearSide{kNear};
    Side farSide{kFar};
};

TEST_F(ServerTest, CallsCrossBothWaysAtOnceFromBothScriptThreads) {
    ASSERT_TRUE(open());
    constexpr int kCalls = 200;
    std::atomic<int> finished{0};
    // Each thread calls out and then keeps running its own application's jobs (answering the
    // other side's calls) until both have every answer.
    auto drive = [&](Side& side, const char* calls, const char* gotAll) {
        side.app.eval(calls);
        bool mine = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            if (side.run() != 0) continue;
            if (!mine && side.app.eval(gotAll) == "true") {
                mine = true;
                ++finished;
            }
            std::this_thread::yield();
        }
    };
    const std::string n = std::to_string(kCalls);
    const std::string nearCalls = "for (var i = 0; i < " + n + "; i++) nc.call('echo', r, i);";
    const std::string farCalls = "for (var i = 0; i < " + n + "; i++) peer.call('echo', r, i);";
    const std::string gotAll = "got == " + n;
    std::thread nearThread(drive, std::ref(nearSide), nearCalls.c_str(), gotAll.c_str());
    std::thread farThread(drive, std::ref(farSide), farCalls.c_str(), gotAll.c_str());
    nearThread.join();
    farThread.join();
    EXPECT_EQ(nearSide.app.eval("got"), n);
    EXPECT_EQ(farSide.app.eval("got"), n);
}

TEST_F(ServerTest, AFarShutdownClosesTheConnectionAndLaterCallsSendNothing) {
    ASSERT_TRUE(open());
    server->remove("far");
    EXPECT_TRUE(pump([&] { return nearSide.app.eval("status[1]") == "NetConnection.Connect.Closed"; }));
    EXPECT_EQ(nearSide.app.eval("nc.isConnected + ' ' + nc.call('echo', r, 1)"), "false false");
    EXPECT_EQ(farSide.app.eval("peer.call('echo', r, 1)"), "false");
    // A reconnect finds no application.
    nearSide.app.eval("nc.connect('rtmp://localhost/far')");
    EXPECT_TRUE(pump([&] { return nearSide.app.eval("status[2]") == "NetConnection.Connect.Failed"; }));
}

TEST_F(ServerTest, TheNearApplicationGoingDisconnectsItsClientThere) {
    ASSERT_TRUE(open());
    nearSide.app.terminate();
    EXPECT_TRUE(pump([&] { return farSide.app.eval("gone") == "1"; }));
    EXPECT_EQ(farSide.app.eval("peer.call('echo', r, 1)"), "false");
}

TEST_F(ServerTest, AnswersAfterTheCloseReachNothing) {
    ASSERT_TRUE(open());
    // Both sides call; the near side closes before either answer is made.
    nearSide.app.eval("nc.call('echo', r, 1)");
    farSide.app.eval("peer.call('echo', r, 2)");
    nearSide.app.eval("nc.close()");
    EXPECT_TRUE(pump([&] { return farSide.app.eval("gone") == "1"; }));
    nearSide.app.application().appCtxt()->worker().waitIdle(5000);
    farSide.app.application().appCtxt()->worker().waitIdle(5000);
    pump([] { return true; });
    EXPECT_EQ(nearSide.app.eval("got + ' ' + nc.isConnected"), "0 false");
    EXPECT_EQ(farSide.app.eval("got"), "0");
    // The core's close event follows the script's own close, once.
    EXPECT_EQ(nearSide.app.eval("status.join()"), "NetConnection.Connect.Success,NetConnection.Connect.Closed");
}

// A call still unanswered when its connection closes lets its responder go, untold (an
// unanswered responder is only unrooted); each responder holds 256 KB that only it references,
// so the account shows whether it went. Closes by the near side, by the far side and by the far
// application going, for calls both ways.
TEST_F(ServerTest, RespondersOfCallsOpenAtTheCloseAreReleased) {
    constexpr uint64_t kHeld = uint64_t(256) << 10;
    const char kResponder[] =
        "{onResult: function() { ++told; }, onStatus: function() { ++told; }, held: new ArrayBuffer(256 << 10)}";
    struct Row {
        const char* name;
        bool nearCalls;                  // the near side's call to the far side, else the other way
        std::function<void()> closeIt;  // closes the connection with the call open
    };
    const Row rows[] = {
        {"near call, near close", true, [&] { nearSide.app.eval("nc.close()"); }},
        {"near call, far drop", true, [&] { farSide.app.eval("application.disconnect(peer)"); }},
        {"near call, far gone", true, [&] { server->remove("far"); }},
        {"far call, near close", false, [&] { nearSide.app.eval("nc.close()"); }},
        {"far call, far drop", false, [&] { farSide.app.eval("application.disconnect(peer)"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->remove("far");
        server->add("far", &farSide.app.application(), farSide.ctxt.get(), farSide.app.coreLog());
        nearSide.app.eval("nc = null; status = []; var told = 0;");
        farSide.app.eval("peer = null; var told = 0;");
        ASSERT_TRUE(open());
        Side& caller = row.nearCalls ? nearSide : farSide;
        const uint64_t before = caller.app.accountedAfterCollection();
        // The callee's answer is refused (near calls) or comes after the close (far calls): the
        // call stays unanswered at the core.
        if (row.nearCalls) farSide.app.completer().refuseNext("appctxt.sendCallResult", 1);
        ASSERT_EQ(caller.app.eval(std::string(row.nearCalls ? "nc" : "peer") + ".call('echo', " + kResponder + ", 1)"),
                  "true");
        EXPECT_GE(caller.app.accountedAfterCollection(), before + kHeld) << "the open call holds its responder";
        row.closeIt();
        nearSide.app.application().appCtxt()->worker().waitIdle(5000);
        farSide.app.application().appCtxt()->worker().waitIdle(5000);
        EXPECT_TRUE(pump([&] { return caller.app.accountedAfterCollection() < before + kHeld / 2; }))
            << caller.app.accountedAfterCollection() << " held, " << before << " before";
        EXPECT_EQ(caller.app.eval("told"), "0");
    }
}

}  // namespace
