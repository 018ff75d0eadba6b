// The services context: each core event becomes one job holding copies of its arguments that
// calls the machine's services hook, by kind; without a hook, or once the queue refuses posts,
// the events are dropped.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ClientRegistry.h"
#include "CoreClient.h"
#include "CaptureSink.h"
#include "RefusingQueue.h"
#include "ScriptAppHarness.h"
#include "bindings/Services.h"
#include "contexts/ZelSvcsCtxt.h"

using ktl::script::IntrusivePtr;
using ktl::script::ZelSvcsCtxt;
using zelcore::ClientConfig;
using zelcore::CoreClient;

using zeltest::RefusingQueue;

namespace {

// Each handler adds one entry to seen, so the joined text shows which handlers ran and in what
// order. onConnect also notes arguments.length, which tells an argument that was not passed from
// one passed as undefined.
const char* const kScript =
    "var seen = [];"
    "services.onConnect = function(c, a) { seen.push('connect ' + c.uri + ' ' + a + ' ' + arguments.length); };"
    "services.onDebugConnect = function(c, a) { seen.push('debug ' + a); };"
    "services.onDisconnect = function(c) { seen.push('disconnect'); };"
    "services.onDebugDisconnect = function(c) { seen.push('debug disconnect'); };"
    "services.onStatus = function(i) { seen.push(i.code + ' ' + i.description); };";

// Each test gives its clients ids of their own, starting at 1.
IntrusivePtr<CoreClient> newCore(zeltest::ScriptApp& app, const std::string& label, uint64_t id) {
    ClientConfig config;
    config.label = label;
    config.id = id;
    return IntrusivePtr<CoreClient>(new CoreClient(config, app.coreLog(), app.completer()));
}

TEST(ZelSvcsCtxt, EachEventIsOneJobWithCopiesThatReachesTheHookByKind) {
    zeltest::ScriptApp app(kScript);
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<ZelSvcsCtxt> ctxt(new ZelSvcsCtxt());
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    ASSERT_EQ(ctxt->getServicesHook(), app.vm().getServicesHook());
    // The hook makes its Client objects with the context's queue.
    EXPECT_EQ(app.vm().getServicesHook()->getRequestQueue(), queue.get());
    void* found = nullptr;
    EXPECT_TRUE(ctxt->getInterface("IScriptSvcsCtxt", &found));

    IntrusivePtr<CoreClient> s = newCore(app, "S", 1);
    IntrusivePtr<CoreClient> d = newCore(app, "D", 2);
    // The core's buffers are reused after each call: the jobs must hold copies.
    std::vector<uint8_t> args = {0x02, 0x00, 0x01, 'x'};
    std::string text = "up";
    // The last argument is the kind: 0 leads to onConnect and 1 to onDebugConnect, and
    // notifyDisconnect makes the same choice between its two handlers.
    ctxt->notifyConnect(s.get(), KtlByteBlock{args.data(), static_cast<uint32_t>(args.size())}, 0);
    ctxt->notifyConnect(d.get(), KtlByteBlock{args.data(), static_cast<uint32_t>(args.size())}, 1);
    std::fill(args.begin(), args.end(), 0xDD);
    ctxt->notifyServiceStatus(text.c_str(), 0);
    // Had the first status job kept the pointer instead of a copy, "up" would be missing from
    // seen.
    text = "##";
    ctxt->notifyServiceStatus(nullptr, 1);
    // A status of 5 still takes a place in the queue, but its job calls no handler. That is why
    // eight jobs run and only seven entries appear.
    ctxt->notifyServiceStatus("never", 5);
    ctxt->notifyDisconnect(s.get(), 0);
    ctxt->notifyDisconnect(d.get(), 1);
    // Any kind but 1 is an ordinary connection; no arguments: the client alone.
    IntrusivePtr<CoreClient> o = newCore(app, "O", 3);
    // An empty block passes no second argument, so the handler sees a as undefined and a length of
    // 1.
    ctxt->notifyConnect(o.get(), KtlByteBlock{nullptr, 0}, 7);
    EXPECT_EQ(queue->size(), 8u);
    EXPECT_EQ(app.runJobs(*queue), 8u);
    EXPECT_EQ(app.eval("seen.join('|')"),
              "connect rtmp://localhost/app x 2|debug x|Services.Available up|Services.Unavailable |disconnect|"
              "debug disconnect|connect rtmp://localhost/app undefined 1");
}

TEST(ZelSvcsCtxt, CoreThreadsPostAtTheSameTime) {
    zeltest::ScriptApp app("var n = 0; services.onStatus = function(i) { ++n; };"
                           "services.onConnect = function(c) { ++n; return true; };"
                           "services.onDisconnect = function(c) { ++n; };");
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<ZelSvcsCtxt> ctxt(new ZelSvcsCtxt());
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    std::vector<IntrusivePtr<CoreClient>> clients;
    // The clients are made here, before any thread starts, so the threads only read the vector.
    for (uint64_t i = 0; i < 4; ++i) clients.push_back(newCore(app, "C" + std::to_string(i), i + 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Lives on the thread's own stack and is gone before the jobs run, so a job without
            // its own copy would read dead memory.
            uint8_t arg[] = {0x05};
            // Alternates between available and unavailable; both end in onStatus, so each call
            // adds one to n.
            for (int i = 0; i < 50; ++i) ctxt->notifyServiceStatus("up", i % 2);
            ctxt->notifyConnect(clients[t].get(), KtlByteBlock{arg, 1}, 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each thread posts 50 statuses and one connect: 4 x 51 = 204. The four disconnects below
    // bring n to 208.
    EXPECT_EQ(app.runJobs(*queue), 204u);
    for (const auto& client : clients) ctxt->notifyDisconnect(client.get(), 0);
    EXPECT_EQ(app.runJobs(*queue), 4u);
    EXPECT_EQ(app.eval("n"), "208");
    // A disconnect also takes the client out of the machine's registry, which would otherwise
    // still hold four.
    EXPECT_EQ(app.vm().getClientRegistry()->size(), 0u);
}

TEST(ZelSvcsCtxt, WithoutAHookEveryEventIsDropped) {
    zeltest::ScriptApp app(kScript);
    app.terminate();  // the machine's services hook is gone
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    IntrusivePtr<ZelSvcsCtxt> ctxt(new ZelSvcsCtxt());
    // Has to exist before init, because the missing hook is logged there and not when the first
    // event comes.
    zeltest::CaptureSink log;
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    EXPECT_TRUE(log.has(0xC00004FF, {u"zelsvcsctxt", u"57"}));
    IntrusivePtr<CoreClient> s = newCore(app, "S", 1);
    ctxt->notifyConnect(s.get(), KtlByteBlock{nullptr, 0}, 0);
    ctxt->notifyDisconnect(s.get(), 1);
    ctxt->notifyServiceStatus("up", 0);
    // Without a hook the events stop before the queue; none is posted as an empty job.
    EXPECT_EQ(queue->size(), 0u);
}

TEST(ZelSvcsCtxt, EventsAfterTheShutdownRequestAreDropped) {
    zeltest::ScriptApp app(kScript);
    // The machine and its hook are alive here, unlike in the test above, so the events get as far
    // as the queue and are turned away there.
    IntrusivePtr<RefusingQueue> queue(new RefusingQueue());
    IntrusivePtr<ZelSvcsCtxt> ctxt(new ZelSvcsCtxt());
    ctxt->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
    IntrusivePtr<CoreClient> s = newCore(app, "S", 1);
    ctxt->notifyConnect(s.get(), KtlByteBlock{nullptr, 0}, 0);
    ctxt->notifyDisconnect(s.get(), 0);
    ctxt->notifyServiceStatus("up", 0);
    EXPECT_EQ(queue->refused.load(), 3);
    EXPECT_EQ(app.eval("seen.length"), "0");
    // A refused connect must not touch the client either: its properties were never asked for.
    EXPECT_TRUE(app.coreLines("client.getProperties").empty());
}

}  // namespace
