// The stand-in core: settings served by the rules the library relies on, results completed once
// through the result queue, real timers, and the application's lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CoreApplication.h"
#include "CoreCompleter.h"
#include "CoreServerContext.h"
#include "WaitUntil.h"
#include "resultqimpl.h"
#include "zelresults.h"

using namespace ktl::script;
using namespace zelcore;

namespace {

using zeltest::waitUntil;

// The values bind by position, so a change in the order of QueueSettings's members has to be
// carried over here.
QueueSettings oneThread() { return QueueSettings{1, 1, -1, 600000, true, false}; }

}  // namespace

// getConfig has three answers: 7 for a text of six characters that needs its terminator too, 0
// once it is copied, and -1 for a name that was not set.
TEST(StandInServerContext, AnswersTheSizeNeededThenTheText) {
    CoreServerContext context;
    context.set("Name", "abcdef");
    char small[4] = {'x', 'x', 'x', 'x'};
    char* p = small;
    EXPECT_EQ(context.getConfig("Name", &p, 4), 7);
    // The size answer must leave the caller's buffer untouched, hence the fill with 'x'
    // beforehand.
    EXPECT_EQ(small[0], 'x');
    char big[16];
    p = big;
    EXPECT_EQ(context.getConfig("Name", &p, 16), 0);
    EXPECT_STREQ(big, "abcdef");
    EXPECT_EQ(context.getConfig("Other", &p, 16), -1);
    // The two lookups of "Name" and the failed one of "Other" are all recorded; set() adds
    // nothing.
    EXPECT_EQ(context.queries().size(), 3u);
}

TEST(StandInCompleter, CompletesEachResultOnceOnItsOwnThread) {
    // Declared ahead of the core, so it is destroyed after it: the core is handed only the plain
    // pointer.
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(oneThread()));
    CoreCompleter core;
    core.setResultQueue(queue.get());
    ResultFuture<SOSizeResultImpl> future;
    SOSizeResultImpl* r = future.getResult();
    std::thread::id filler;
    std::mutex m;
    // The first call is pending until the worker gets to it; a second one is refused.
    std::atomic<bool> go{false};
    ASSERT_TRUE(core.complete(r, 0, [&, r](Scratch&) {
        while (!go) std::this_thread::yield();
        // The worker writes filler and the test thread reads it below, so both take the mutex.
        std::lock_guard<std::mutex> guard(m);
        filler = std::this_thread::get_id();
        r->setData(4);
    }));
    // The worker is still held by go at this point, so the result cannot have been completed yet.
    EXPECT_FALSE(core.complete(r, 0));
    go = true;
    EXPECT_EQ(future.wait()->m_nSize, 4);
    // The counters are read only once the core is idle, so they do not depend on how far the
    // worker has got when the future wakes.
    EXPECT_TRUE(core.waitIdle(5000));
    EXPECT_EQ(core.refusedDuplicates(), 1);
    EXPECT_EQ(core.completedCount(), 1);
    std::lock_guard<std::mutex> guard(m);
    EXPECT_NE(filler, std::this_thread::get_id());
}

TEST(StandInCompleter, InlineModeCompletesInsideTheCall) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(oneThread()));
    CoreCompleter core(CoreCompleter::Mode::Inline);
    core.setResultQueue(queue.get());
    ResultFuture<StatusResultImpl> future;
    ASSERT_TRUE(core.complete(future.getResult(), 9));
    EXPECT_EQ(future.getResult()->getStatus(), 9);  // set before the call returned
    EXPECT_EQ(future.wait()->getStatus(), 9);
}

TEST(StandInApplication, HandsOutItsServicesByNameAndTheStaticProperties) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(oneThread()));
    CoreLog log;
    CoreCompleter core;
    core.setResultQueue(queue.get());
    AppConfig config;
    config.name = "live";
    config.appFolder = "/srv/apps/live";
    IntrusivePtr<CoreApplication> app(new CoreApplication(config, log, core));

    KtlAppNames names{};
    ASSERT_EQ(app->getNames(&names), 0);
    EXPECT_STREQ(names.appFolder, "/srv/apps/live");

    // A void pointer carries no type, so each cast must name the very interface that was asked for
    // by string; another base class could need a different address.
    void* out = nullptr;
    ASSERT_TRUE(app->queryInterface("IKtlObjModel", &out));
    IKtlAppCtxt* appCtxt = static_cast<IKtlObjModel*>(out)->getAppCtxt();
    ASSERT_NE(appCtxt, nullptr);
    ASSERT_TRUE(app->queryInterface("IKtlAdmin", &out));
    IKtlAdmin* admin = static_cast<IKtlAdminProvider*>(out)->getAdmin();
    ASSERT_NE(admin, nullptr);
    // Recorded in the log, where the last check of the test looks for exactly one such line.
    admin->reportEvent("Msg: JS shutdown", 0);
    EXPECT_TRUE(app->queryInterface("IKtlUtility", &out));
    EXPECT_FALSE(app->queryInterface("IKtlNothing", &out));

    ResultFuture<AppStaticPropsResultImpl> props;
    appCtxt->getAppStaticProps(props.getResult());
    EXPECT_STREQ(props.wait()->m_name.c_str(), "live");
    EXPECT_STREQ(props.getResult()->m_appFolder.c_str(), "/srv/apps/live");

    ResultFuture<StatusResultImpl> oom;
    appCtxt->reportOutOfMemory(oom.getResult());
    EXPECT_EQ(oom.wait()->getStatus(), 0);
    appCtxt->requestShutdown(1);
    // The list holds one element, the argument 1 given to requestShutdown, and not a count.
    EXPECT_EQ(app->appCtxt()->shutdownRequests(), std::vector<int32_t>{1});
    EXPECT_EQ(log.linesStartingWith("admin.reportEvent").size(), 1u);
}

TEST(StandInApplication, TimersTickUntilStopped) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(oneThread()));
    CoreLog log;
    CoreCompleter core;
    core.setResultQueue(queue.get());
    IntrusivePtr<CoreApplication> app(new CoreApplication(AppConfig{}, log, core));
    // Atomic, because the listener may write while the test thread polls in waitUntil.
    std::atomic<int> ticks{0};
    std::atomic<uint32_t> lastId{0};
    // Set before the timer starts, so the first tick already finds it.
    app->appCtxt()->timers().setListener([&](uint32_t id) {
        lastId = id;
        ++ticks;
    });
    ResultFuture<StatusResultImpl> started;
    app->appCtxt()->startTimer(7, 5, started.getResult());
    EXPECT_EQ(started.wait()->getStatus(), 0);
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 3; }));
    EXPECT_EQ(lastId.load(), 7u);
    ResultFuture<StatusResultImpl> stopped;
    app->appCtxt()->stopTimer(7, stopped.getResult());
    EXPECT_EQ(stopped.wait()->getStatus(), 0);
    // A tick already under way at the stop may still land in these 20 ms; the count is taken
    // afterwards and must then hold still for 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int after = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), after);
    // Timer 8 was not started: stopping it still completes the result, with status 1 where a
    // running timer gave 0.
    ResultFuture<StatusResultImpl> unknown;
    app->appCtxt()->stopTimer(8, unknown.getResult());
    EXPECT_EQ(unknown.wait()->getStatus(), 1);
}
