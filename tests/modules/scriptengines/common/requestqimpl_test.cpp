// The pool-backed queues: the request pool queue's states and pending count, and the result
// queue's hand-off of a result to its completion.
#include <gtest/gtest.h>

#include <atomic>

#include "../QueueTestUtil.h"
#include "requestqimpl.h"
#include "resultqimpl.h"
#include "zelresults.h"

using namespace ktl::script;
using zeltest::Latch;
using zeltest::poolSettings;
using zeltest::waitUntil;

// Pending is awaited together with the counter because a job still counts until it is destroyed,
// which is later than the moment it raises ran.
TEST(RequestQImpl, RunsPostedJobsOnThePoolAndCountsThemUntilDestroyed) {
    IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(2, 4)));
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue->post([&ran] { return ++ran > 0; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 10 && queue->getPending() == 0; }));
    EXPECT_EQ(queue->getBacklog(), 0u);
    EXPECT_TRUE(queue->isEmpty());
}

// A stopped queue also reports itself suspended, but unlike a suspended one it cannot be resumed.
TEST(RequestQImpl, PostAfterStopIsRefusedAndLeavesPendingAlone) {
    IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(1, 1)));
    queue->stop();
    EXPECT_TRUE(queue->isStopped());
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_FALSE(queue->post([] { return true; }));
    EXPECT_EQ(queue->getPending(), 0);
    // Stopped is final.
    queue->resume();
    EXPECT_TRUE(queue->isStopped());
    EXPECT_FALSE(queue->post([] { return true; }));
    queue->stop();  // a second stop does nothing
}

TEST(RequestQImpl, SuspendRefusesUntilResume) {
    IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(1, 1)));
    queue->suspend();
    EXPECT_FALSE(queue->post([] { return true; }));
    queue->resume();
    std::atomic<bool> ran{false};
    // The assignment yields true, which doubles as the job's return value.
    EXPECT_TRUE(queue->post([&ran] { return ran = true; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

// With a single worker the first job holds the only thread, so the second is surely still queued
// when the stop comes.
TEST(RequestQImpl, AJobQueuedAtTheStopIsDeletedUnrunAndGivesItsCountBack) {
    IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(1, 1)));
    Latch started, release;
    std::atomic<int> ran{0};
    ASSERT_TRUE(queue->post([&] {
        started.open();
        release.wait();
        ++ran;
        return true;
    }));
    // Without this wait the first job might itself still be queued at the stop and never run.
    ASSERT_TRUE(started.wait());
    ASSERT_TRUE(queue->post([&ran] { return ++ran > 0; }));
    // One running and one queued job make 2.
    EXPECT_EQ(queue->getPending(), 2);
    // The release comes from another thread, as this one is inside stop() and could not open the
    // latch if the stop waits for the running job. The delay lets the stop begin while the second
    // job is still queued.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.open();
    });
    queue->stop();
    releaser.join();
    EXPECT_TRUE(waitUntil([&] { return queue->getPending() == 0; }));
    EXPECT_EQ(ran.load(), 1);  // the running one finished, the queued one never ran
}

TEST(RequestQImpl, AQueueOverAnOutsidePoolReportsPendingAsBacklogAndNeverStopsThePool) {
    // The pool belongs to the test: the queue only borrows it, so the shutdown and the delete are
    // done here, after the queue is gone.
    auto* pool = new RZThreadPool(1, 1, -1, 600000, true, false);
    Latch started, release;
    {
        IntrusivePtr<RequestQImpl> queue(new RequestQImpl(pool));
        ASSERT_TRUE(queue->post([&] {
            started.open();
            release.wait();
            return true;
        }));
        ASSERT_TRUE(started.wait());
        EXPECT_TRUE(queue->post([] { return true; }));
        // The running job is counted as well as the queued one.
        EXPECT_EQ(queue->getBacklog(), 2u);
        release.open();
        EXPECT_TRUE(waitUntil([&] { return queue->getPending() == 0; }));
        queue->waitUntilIdle();
    }
    EXPECT_FALSE(pool->isStopped());
    EXPECT_TRUE(pool->shutdown(false, 1000));
    delete pool;
}

// An int is no std::exception, so only a catch for everything stops it. The pool has one thread at
// most, and the second job shows that it still serves the queue.
TEST(RequestQImpl, AJobThatThrowsSomethingForeignDoesNotEndTheWorker) {
    IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(1, 1)));
    std::atomic<bool> after{false};
    EXPECT_TRUE(queue->post([]() -> bool { throw 42; }));
    EXPECT_TRUE(queue->post([&after] { return after = true; }));
    EXPECT_TRUE(waitUntil([&] { return after.load(); }));
}

// Once the block ends, the copy inside the job may be the last reference, and the queue is then
// destroyed on the very thread it would otherwise wait for. The flag lives outside the block
// because the job can outlast it.
TEST(RequestQImpl, TheLastReferenceDroppedOnItsOwnWorkerDoesNotHang) {
    std::atomic<bool> done{false};
    {
        IntrusivePtr<RequestQImpl> queue(new RequestQImpl(poolSettings(1, 1)));
        RequestQImpl* raw = queue.get();
        // The job's own copy of the queue becomes the last one while the job is destroyed.
        IntrusivePtr<RequestQImpl> keep = queue;
        ASSERT_TRUE(raw->post([keep, &done]() mutable {
            done = true;
            return true;
        }));
    }
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
}

namespace {

// Answers only its own name: no way to its completion.
class NoHandler : public ImplBase<IResultBase> {
public:
    void setStatus(int32_t) override {}
};

}  // namespace

TEST(ResultQImpl, RefusesWhatHasNoCompletionInterface) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    EXPECT_FALSE(queue->post(nullptr));
    IntrusivePtr<NoHandler> result(new NoHandler);
    EXPECT_FALSE(queue->post(result.get()));
    // A refused post must leave no reference behind.
    EXPECT_EQ(result->refCount(), 1);
}

TEST(ResultQImpl, RunsTheCompletionOnItsPoolThread) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    IntrusivePtr<StatusResultImpl> result(new StatusResultImpl);
    std::atomic<bool> ran{false};
    std::thread::id where;
    // Guards the thread id, which is not atomic; the flag alone is polled without the lock.
    std::mutex m;
    result->setCompletion([&] {
        std::lock_guard<std::mutex> guard(m);
        where = std::this_thread::get_id();
        ran = true;
    });
    ASSERT_TRUE(queue->post(static_cast<IResultBase*>(result.get())));
    // Waiting for the count to fall to 1 makes sure the queue has let go of the result before the
    // test's locals are destroyed.
    ASSERT_TRUE(waitUntil([&] { return ran.load() && result->refCount() == 1; }));
    std::lock_guard<std::mutex> guard(m);
    EXPECT_NE(where, std::this_thread::get_id());
}
