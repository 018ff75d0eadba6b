// The serial request queue: arrival order, one drain task per application, turns of 101 jobs,
// the hooks around every job, the queue states and the exception kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../QueueTestUtil.h"
#include "RZException.h"
#include "requestqimpl.h"
#include "zelrequestq.h"

using namespace ktl::script;
using zeltest::Latch;
using zeltest::poolSettings;
using zeltest::waitUntil;

namespace {

// Records the hook calls and the jobs of one queue, in order.
struct Recorder {
    // Guards both lists, as the hooks write on pool threads while the test reads.
    std::mutex mutex;
    std::vector<std::string> events;
    // What the post hook was told: how many jobs were left, the job's result, and the kind of
    // failure, which is 0 for none, 1 for out of memory and 2 for any other exception.
    struct Post {
        uint32_t remaining;
        bool outcome;
        int32_t kind;
    };
    std::vector<Post> posts;

    void add(const std::string& e) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(e);
    }
    // Returns a copy, so the test can walk through it while a drain goes on adding events.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    std::vector<Post> postSnapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return posts;
    }
    size_t count(const std::string& e) {
        auto s = snapshot();
        return static_cast<size_t>(std::count(s.begin(), s.end(), e));
    }

    // A drain still running (or scheduled) when the test ends must not reach a recorder that is
    // gone: detaching waits for it and keeps later drains away.
    std::vector<IntrusivePtr<ZelRequestQ>> hooked;
    ~Recorder() {
        for (auto& q : hooked) q->detachHooks();
    }
};

class SerialQueueTest : public ::testing::Test {
protected:
    // The hooks capture the recorder by reference. Registering the queue in hooked is what lets
    // the recorder's destructor cut that tie, so a queue built by hand needs its own way to end.
    IntrusivePtr<ZelRequestQ> makeQueue(Recorder& r, RequestQImpl* pool = nullptr) {
        IntrusivePtr<ZelRequestQ> q = new ZelRequestQ(
            pool ? pool : m_pool.get(), [&r](bool attach) { r.add(attach ? "attach" : "detach"); },
            [&r] { r.add("pre"); },
            [&r](uint32_t remaining, bool outcome, int32_t kind) {
                // Adds the event and its details under one lock, so that no reader sees one
                // without the other.
                std::lock_guard<std::mutex> guard(r.mutex);
                r.events.push_back("post");
                r.posts.push_back({remaining, outcome, kind});
            });
        r.hooked.push_back(q);
        return q;
    }
    bool drained(ZelRequestQ* q, Recorder& r) {
        // An empty queue is not enough, because the last job has left it before it runs. Only a
        // final "detach" shows that the turn is over.
        return waitUntil([&] {
            auto e = r.snapshot();
            return q->isEmpty() && !e.empty() && e.back() == "detach";
        });
    }

    IntrusivePtr<RequestQImpl> m_pool{new RequestQImpl(poolSettings(2, 20))};
};

// The jobs between each attach and detach.
std::vector<int> turnLengths(const std::vector<std::string>& events) {
    std::vector<int> turns;
    // -1 means outside a bracket, where jobs are not counted. The events attach, pre, job, post,
    // detach give {1}, and attach followed by detach gives {0}, so an empty turn still appears.
    int jobs = -1;
    for (const auto& e : events) {
        if (e == "attach") jobs = 0;
        else if (e == "job" && jobs >= 0) ++jobs;
        else if (e == "detach") {
            turns.push_back(jobs);
            jobs = -1;
        }
    }
    return turns;
}

}  // namespace

TEST_F(SerialQueueTest, TwoHundredFiftyJobsRunInTurnsOf101And101And48WithTheHooksInOrder) {
    Recorder r;
    auto q = makeQueue(r);
    // Holding the queue's lock keeps the drain task from taking the first job before all are in.
    q->lock();
    // This thread posts while it holds the queue's lock itself, so post has to work under a lock
    // that its own caller already has.
    for (int i = 0; i < 250; ++i) EXPECT_TRUE(q->post([&r] {
        r.add("job");
        return true;
    }));
    q->unlock();
    // Waiting for the third detach matters, as it comes after the last job and would otherwise be
    // missing from the snapshot.
    ASSERT_TRUE(waitUntil([&] { return r.count("job") == 250 && r.count("detach") == 3; }));

    const auto events = r.snapshot();
    EXPECT_EQ(turnLengths(events), (std::vector<int>{101, 101, 48}));
    // Every job sits between pre and post, inside an attach/detach bracket.
    std::vector<std::string> expected;
    for (int turn : {101, 101, 48}) {
        expected.push_back("attach");
        for (int i = 0; i < turn; ++i) {
            expected.push_back("pre");
            expected.push_back("job");
            expected.push_back("post");
        }
        expected.push_back("detach");
    }
    EXPECT_EQ(events, expected);
    const auto posts = r.postSnapshot();
    ASSERT_EQ(posts.size(), 250u);
    for (size_t i = 0; i < posts.size(); ++i) {
        // Counts down from 249 for the first job to 0 for the last, across the turn borders. The
        // exact values depend on all 250 being queued before the first one runs.
        EXPECT_EQ(posts[i].remaining, 250u - i - 1) << i;
        EXPECT_TRUE(posts[i].outcome);
        EXPECT_EQ(posts[i].kind, 0);
    }
}

TEST_F(SerialQueueTest, AJobPostedByAJobRunsAfterTheJobsAlreadyQueued) {
    Recorder r;
    auto q = makeQueue(r);
    // The job gets a raw pointer because a counted one, stored in the queue's own job, would make
    // the queue hold itself. The test's q keeps it alive.
    ZelRequestQ* raw = q.get();
    // Without the lock, the first job could run and post its follow-up before the second was
    // queued, and the expected order would change.
    q->lock();
    q->post([&r, raw] {
        r.add("first");
        raw->post([&r] {
            r.add("posted by first");
            return true;
        });
        return true;
    });
    q->post([&r] {
        r.add("second");
        return true;
    });
    q->unlock();
    // One detach is enough: the job posted midway is taken by the same turn, which goes on while
    // there is work and its limit is not reached.
    ASSERT_TRUE(waitUntil([&] { return r.count("posted by first") == 1 && r.count("detach") == 1; }));
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"attach", "pre", "first", "post", "pre", "second", "post", "pre",
                                                      "posted by first", "post", "detach"}));
}

TEST_F(SerialQueueTest, PostsFromTwoThreadsKeepEachThreadsOrderAndNeverOverlap) {
    Recorder r;
    auto q = makeQueue(r);
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    auto producer = [&](int who) {
        for (int i = 0; i < 300; ++i)
            q->post([&, who, i] {
                // Raised on entry and lowered on exit, so a value above 1 means that two jobs of
                // this queue ran at the same time.
                if (++active > 1) overlapped = true;
                {
                    std::lock_guard<std::mutex> guard(m);
                    seen.emplace_back(who, i);
                }
                --active;
                return true;
            });
    };
    std::thread a(producer, 0), b(producer, 1);
    a.join();
    b.join();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(m);
        return seen.size() == 600;
    }));
    EXPECT_FALSE(overlapped.load());
    // Holds the next number expected from each producer. The order (0,0), (1,0), (0,1) passes, as
    // threads may interleave freely, while (0,1) before (0,0) fails.
    int next[2] = {0, 0};
    std::lock_guard<std::mutex> guard(m);
    for (auto [who, i] : seen) {
        EXPECT_EQ(i, next[who]) << "thread " << who;
        next[who] = i + 1;
    }
}

TEST_F(SerialQueueTest, PostWhileSuspendedDropsTheJobAndSaysSoEvenWithADrainScheduled) {
    Recorder r;
    auto q = makeQueue(r);
    Latch started, release;
    // Keeps a drain busy, so that the refused post below arrives while the queue already has a
    // task in the pool.
    ASSERT_TRUE(q->post([&] {
        started.open();
        release.wait();
        return true;
    }));
    ASSERT_TRUE(started.wait());
    q->suspend();
    std::atomic<bool> ran{false};
    // The false result is the only sign the caller gets. The job is dropped and not kept for the
    // resume.
    EXPECT_FALSE(q->post([&ran] { return ran = true; }));
    release.open();
    ASSERT_TRUE(drained(q.get(), r));
    EXPECT_FALSE(ran.load());
    q->resume();
    EXPECT_TRUE(q->post([&ran] { return ran = true; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    // The drain still calls the hooks after the job: the recorder must outlive it.
    ASSERT_TRUE(drained(q.get(), r));
}

TEST_F(SerialQueueTest, SuspendedQueuesStillRunWhatWasQueuedBefore) {
    Recorder r;
    auto q = makeQueue(r);
    std::atomic<int> ran{0};
    q->lock();
    q->post([&ran] { return ++ran > 0; });
    q->post([&ran] { return ++ran > 0; });
    // Suspends under the lock, when both jobs are queued and neither can have started. Suspension
    // thus closes the queue to new posts but does not hold back accepted ones.
    q->suspend();
    q->unlock();
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 2; }));
    // Running the leftover jobs must not lift the suspension.
    EXPECT_TRUE(q->isSuspended());
    ASSERT_TRUE(drained(q.get(), r));
}

TEST_F(SerialQueueTest, StopWhileADrainRunsFinishesTheJobAndRunsNoOther) {
    Recorder r;
    auto q = makeQueue(r);
    Latch started, release;
    std::atomic<int> later{0};
    q->lock();
    q->post([&] {
        started.open();
        release.wait();
        r.add("long");
        return true;
    });
    for (int i = 0; i < 5; ++i) q->post([&later] { return ++later > 0; });
    q->unlock();
    ASSERT_TRUE(started.wait());
    // Returns although the first job is still blocked, as release is opened only later. Stop
    // therefore does not wait for the running job, and the five behind it are dropped at once.
    q->stop();
    EXPECT_TRUE(q->isStopped());
    EXPECT_TRUE(q->isEmpty());
    release.open();
    ASSERT_TRUE(waitUntil([&] { return r.count("detach") == 1; }));
    EXPECT_EQ(r.count("long"), 1u);
    EXPECT_EQ(later.load(), 0);
    // The drain ended with nothing scheduled: after resume a post schedules a new one.
    q->resume();
    // Would never run if the stopped drain had left the queue marked as having a task scheduled.
    EXPECT_TRUE(q->post([&later] { return ++later > 0; }));
    EXPECT_TRUE(waitUntil([&] { return later.load() == 1; }));
}

TEST_F(SerialQueueTest, ADrainThatFindsTheQueueStoppedStillBracketsWithTheHooks) {
    Recorder r;
    auto q = makeQueue(r);
    std::atomic<bool> ran{false};
    q->lock();
    q->post([&ran] { return ran = true; });
    // Stops between the post, which put a drain task into the pool, and the moment that task can
    // take the job.
    q->stop();
    q->unlock();
    ASSERT_TRUE(waitUntil([&] { return r.count("detach") == 1; }));
    // No "pre" or "post" appears, since those two belong to a job, while attach and detach belong
    // to the turn.
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"attach", "detach"}));
    EXPECT_FALSE(ran.load());
}

TEST_F(SerialQueueTest, ClearDropsQueuedJobsAndTheirCaptures) {
    Recorder r;
    auto q = makeQueue(r);
    // Every queued lambda holds a copy of the token, so its use count tells whether the jobs were
    // destroyed or just skipped.
    auto token = std::make_shared<int>(7);
    q->lock();
    for (int i = 0; i < 3; ++i) q->post([token] { return true; });
    EXPECT_EQ(q->jobCount(), 3);
    q->clear();
    EXPECT_TRUE(q->isEmpty());
    q->unlock();
    // Three queued captures had raised the count to 4. Back at 1, clear has destroyed the jobs
    // themselves, without waiting for a drain to come by.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(q->isStopped());
    // The drain scheduled by the first post still brackets its empty turn with the hooks.
    ASSERT_TRUE(waitUntil([&] { return r.count("detach") == 1; }));
}

TEST_F(SerialQueueTest, ExceptionsEndTheJobWithTheirKindAndTheNextJobRuns) {
    Recorder r;
    auto q = makeQueue(r);
    struct Case {
        const char* what;
        std::function<bool()> job;
        bool outcome;
        int32_t kind;
    };
    // The outcome is false only when the job itself returns false. A job that throws reports true,
    // with the failure carried by the kind, so a hook has to look at both.
    const std::vector<Case> cases = {
        {"false", [] { return false; }, false, 0},
        {"out of memory", []() -> bool { throw RZVMOutOfMemory(RZString("Javascript : Out of memory")); }, true, 1},
        {"library exception", []() -> bool { throw RZException(RZString("boom")); }, true, 2},
        {"library throwable", []() -> bool { throw RZThrowable(); }, true, 2},
        {"standard exception", []() -> bool { throw std::runtime_error("foreign"); }, true, 2},
        {"anything else", []() -> bool { throw 42; }, true, 2},
        {"true", [] { return true; }, true, 0},
    };
    q->lock();
    for (const auto& c : cases) q->post(c.job);
    q->unlock();
    // One post call per job is expected, also for those that throw. The last entry proves that the
    // queue still runs jobs after six that failed or returned false.
    ASSERT_TRUE(waitUntil([&] { return r.postSnapshot().size() == cases.size(); }));
    const auto posts = r.postSnapshot();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(posts[i].outcome, cases[i].outcome) << cases[i].what;
        EXPECT_EQ(posts[i].kind, cases[i].kind) << cases[i].what;
        // With seven cases this runs from 6 down to 0: a job that ended with an exception has left
        // the queue like any other.
        EXPECT_EQ(posts[i].remaining, cases.size() - i - 1) << cases[i].what;
    }
    ASSERT_TRUE(drained(q.get(), r));
}

TEST_F(SerialQueueTest, AThrowingHookIsReportedAsTheJobsFailureAndTheDrainGoesOn) {
    Recorder r;
    std::atomic<int> preCalls{0};
    std::atomic<int> ran{0};
    IntrusivePtr<ZelRequestQ> q(new ZelRequestQ(
        m_pool.get(), [](bool) {},
        [&preCalls] {
            // Throws on the first call only, so that just the first job is affected.
            if (++preCalls == 1) throw RZVMOutOfMemory(RZString("low"));
        },
        [&r](uint32_t remaining, bool outcome, int32_t kind) {
            std::lock_guard<std::mutex> guard(r.mutex);
            r.posts.push_back({remaining, outcome, kind});
            // Throws after recording, and only for the second entry, which is job 2's normal
            // report. The repeated call for that job arrives with kind 2 and so does not throw
            // again.
            if (kind == 0 && r.posts.size() == 2) throw std::runtime_error("post hook");
        }));
    q->lock();
    for (int i = 0; i < 3; ++i) q->post([&ran] { return ++ran > 0; });
    q->unlock();
    // Four entries come from three jobs, because job 2 is reported twice. The kinds are 1, 0, 2, 0
    // in order.
    ASSERT_TRUE(waitUntil([&] { return r.postSnapshot().size() == 4; }));
    const auto posts = r.postSnapshot();
    // Job 1: the pre hook failed (the job did not run). Job 2: ran, then its post hook threw, so
    // the hook hears of it once more as a failure. Job 3: clean.
    EXPECT_EQ(posts[0].kind, 1);
    EXPECT_EQ(posts[1].kind, 0);
    EXPECT_EQ(posts[2].kind, 2);
    EXPECT_EQ(posts[3].kind, 0);
    // Jobs 2 and 3 ran. Job 1 was given up when its pre hook threw.
    EXPECT_EQ(ran.load(), 2);
}

TEST_F(SerialQueueTest, ATurnRunnerCarriesTheWholeTurnToItsThread) {
    // A stand-in script thread: runs each turn it is handed and lets the caller wait for it.
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> pending;
    bool done = false, quit = false;
    std::thread script([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // Testing pending and quit in the predicate covers a notification sent before this
            // thread began to wait, as well as spurious wakeups.
            cv.wait(lock, [&] { return pending || quit; });
            if (quit) return;
            auto turn = std::move(pending);
            pending = nullptr;
            // The turn runs without the lock, so that neither jobs nor hooks execute under m. It
            // is taken again before done is set, because the runner reads done under it.
            lock.unlock();
            turn();
            lock.lock();
            done = true;
            cv.notify_all();
        }
    });
    const std::thread::id scriptId = script.get_id();

    std::mutex seenMutex;
    std::vector<std::thread::id> seen;
    std::atomic<int> attaches{0}, detaches{0};
    auto note = [&] {
        std::lock_guard<std::mutex> guard(seenMutex);
        seen.push_back(std::this_thread::get_id());
    };
    IntrusivePtr<ZelRequestQ> q(new ZelRequestQ(
        m_pool.get(),
        [&](bool attach) {
            note();
            ++(attach ? attaches : detaches);
        },
        [&] { note(); }, [&](uint32_t, bool, int32_t) { note(); }));
    q->setTurnRunner([&](const ZelRequestQ::Turn& turn) {
        std::unique_lock<std::mutex> lock(m);
        // Copies the turn, then clears done before waking the script thread. A done left over from
        // the previous turn would otherwise end the wait below at once.
        pending = turn;
        done = false;
        cv.notify_all();
        // The runner must not return before the turn has run, since the drain takes its return as
        // the end of the turn.
        cv.wait(lock, [&] { return done; });
    });
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) q->post([&] {
        note();
        return ++ran > 0;
    });
    // The jobs are posted without the lock, so the number of turns may vary from one to five.
    // Equal counts of attach and detach show that no turn is open when the script thread is told
    // to quit.
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 5 && attaches.load() > 0 && attaches.load() == detaches.load(); }));
    {
        std::lock_guard<std::mutex> guard(m);
        quit = true;
        cv.notify_all();
    }
    script.join();
    std::lock_guard<std::mutex> guard(seenMutex);
    // Covers the attach, pre, post and detach hooks as well as the jobs: nothing of a turn may
    // stay behind on the pool thread.
    for (auto id : seen) EXPECT_EQ(id, scriptId);
}

TEST_F(SerialQueueTest, AfterDetachingTheHooksNoDrainReachesThemAgain) {
    Recorder r;
    auto q = makeQueue(r);
    Latch started, release;
    ASSERT_TRUE(q->post([&] {
        started.open();
        release.wait();
        return true;
    }));
    ASSERT_TRUE(started.wait());
    std::atomic<bool> detached{false};
    // Detaching runs on a second thread because it blocks until the turn ends, and this thread has
    // to open the release that lets it end.
    std::thread owner([&] {
        q->stop();
        q->detachHooks();
        detached = true;
    });
    // The turn in progress is waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the owner thread is slow to start, this check passes without proving much, but it cannot
    // fail wrongly: the flag cannot be set while the job is blocked.
    EXPECT_FALSE(detached.load());
    release.open();
    owner.join();
    EXPECT_TRUE(detached.load());
    const size_t before = r.snapshot().size();
    // Without the resume, the stopped queue alone would explain why the next job does not run.
    // With it, the detached hooks are the reason.
    q->resume();
    std::atomic<bool> ran{false};
    q->post([&ran] { return ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(r.snapshot().size(), before);
}

TEST_F(SerialQueueTest, ReleasingTheHooksDoesNotWaitAndTheTurnInProgressLetsThemGo) {
    // The hooks hold what they reach (here a token); release returns while a job still runs.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<std::thread::id> goneOn{};
    IntrusivePtr<ZelRequestQ> q(new ZelRequestQ(
        m_pool.get(), [held](bool) {}, [held] {}, [held](uint32_t, bool, int32_t) {}));
    // The turn runner holds the token too, so it has to be let go together with the three hooks
    // before the weak pointer can expire.
    q->setTurnRunner([held](const ZelRequestQ::Turn& turn) { turn(); });
    held.reset();
    Latch started, release;
    ASSERT_TRUE(q->post([&] {
        started.open();
        release.wait();
        return true;
    }));
    std::atomic<bool> laterRan{false};
    q->post([&] { return laterRan = true; });
    ASSERT_TRUE(started.wait());
    // A shared_ptr made from null and a deleter still calls the deleter when its last owner goes.
    // Here that records the thread on which the queue dropped the token.
    auto token = std::shared_ptr<void>(nullptr, [&goneOn](void*) { goneOn = std::this_thread::get_id(); });
    q->stop();
    // Moved, not copied: a share left in this function would delay the deleter and could make it
    // run on this thread.
    q->releaseHooks(std::move(token));
    // Returned at once: the job still runs, and the hooks are still held.
    EXPECT_FALSE(watch.expired());
    // A default thread id stands for no thread, so equality means that the token has not been
    // dropped yet.
    EXPECT_EQ(goneOn.load(), std::thread::id());
    release.open();
    ASSERT_TRUE(waitUntil([&] { return watch.expired() && goneOn.load() != std::thread::id(); }));
    // Let go by the drain task, not by the owner's thread; the job queued behind never ran.
    EXPECT_NE(goneOn.load(), std::this_thread::get_id());
    EXPECT_FALSE(laterRan.load());
}

TEST_F(SerialQueueTest, ReleasingTheHooksWithNoTurnInProgressLetsThemGoAtOnce) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    IntrusivePtr<ZelRequestQ> q(new ZelRequestQ(
        m_pool.get(), [held](bool) {}, [held] {}, [held](uint32_t, bool, int32_t) {}));
    held.reset();
    bool tokenGone = false;
    // Nothing was posted, so no drain task exists that could release the hooks later. The call has
    // to do it itself before it returns, which the two checks right after it rely on.
    q->releaseHooks(std::shared_ptr<void>(nullptr, [&tokenGone](void*) { tokenGone = true; }));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(tokenGone);
    std::atomic<bool> ran{false};
    q->post([&ran] { return ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The queue was never stopped here, so it is the release of the hooks that keeps the job from
    // running.
    EXPECT_FALSE(ran.load());
}

TEST(SerialQueues, OneApplicationNeverRunsTwiceAndAPoolOfTwoRunsAtMostTwo) {
    // Minimum and maximum are both 2, so the pool has fewer threads than there are applications
    // and they must share.
    IntrusivePtr<RequestQImpl> pool(new RequestQImpl(poolSettings(2, 2)));
    std::atomic<int> global{0};
    std::atomic<int> globalMax{0};
    std::atomic<int> perApp[3] = {0, 0, 0};
    std::atomic<bool> appOverlap{false};
    std::atomic<int> ran{0};
    std::vector<IntrusivePtr<ZelRequestQ>> apps;
    for (int i = 0; i < 3; ++i)
        apps.emplace_back(new ZelRequestQ(pool.get(), [](bool) {}, [] {}, [](uint32_t, bool, int32_t) {}));
    for (int n = 0; n < 60; ++n) {
        for (int a = 0; a < 3; ++a) {
            apps[a]->post([&, a, n] {
                if (++perApp[a] > 1) appOverlap = true;
                const int now = ++global;
                int seen = globalMax.load();
                // Raises the maximum without a lock. When another thread gets in first,
                // compare_exchange_weak loads the newer value into seen, and the loop ends once
                // seen is at least now.
                while (now > seen && !globalMax.compare_exchange_weak(seen, now)) {
                }
                // Each application's first job waits (bounded) for a second job to run beside it,
                // so that a loaded machine cannot hide whether the pool runs two at once.
                if (n == 0) waitUntil([&] { return globalMax.load() >= 2; }, 2000);
                // Keeps each job in place for a moment, which gives an overlap in the same
                // application time to show.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --global;
                --perApp[a];
                ++ran;
                return true;
            });
        }
    }
    // 60 rounds over three applications make 180 jobs.
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 180; }));
    EXPECT_FALSE(appOverlap.load());
    EXPECT_LE(globalMax.load(), 2);
    // The line above states the limit. This one also fails if the pool ran its jobs one at a time.
    EXPECT_EQ(globalMax.load(), 2);
}

TEST(SerialQueues, AShortApplicationIsNotStarvedBehindOneWithThreeHundredJobs) {
    // With a single thread, only the length of a turn decides when the second application gets its
    // chance.
    IntrusivePtr<RequestQImpl> pool(new RequestQImpl(poolSettings(1, 1)));
    auto nohooks = [&] {
        return IntrusivePtr<ZelRequestQ>(
            new ZelRequestQ(pool.get(), [](bool) {}, [] {}, [](uint32_t, bool, int32_t) {}));
    };
    auto busy = nohooks();
    auto shortApp = nohooks();
    std::atomic<int> busyDone{0};
    std::atomic<int> busyDoneWhenShortRan{-1};
    busy->lock();
    for (int i = 0; i < 300; ++i) busy->post([&busyDone] { return ++busyDone > 0; });
    // Its drain task is in the pool already (waiting for the lock); the short one queues behind.
    shortApp->post([&] {
        // Reads the count when the short job runs, not when it is posted.
        busyDoneWhenShortRan = busyDone.load();
        return true;
    });
    busy->unlock();
    ASSERT_TRUE(waitUntil([&] { return busyDone.load() == 300 && busyDoneWhenShortRan.load() >= 0; }));
    // One turn of the busy application, then the short one.
    EXPECT_EQ(busyDoneWhenShortRan.load(), 101);
}
