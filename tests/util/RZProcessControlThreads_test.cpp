// The process-control calls from several threads at once: the environment, the child table,
// the trace settings and one named condition shared by threads of this process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RZProcess.h"
#include "RZProcessControl.h"

namespace {

TEST(RZProcessControlThreads, EnvironmentAndTraceSettings) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            std::string name = "ZEL_THREAD_VAR_" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                std::string value = std::to_string(i);
                setEnvironmentVariable(name.c_str(), value.c_str());
                if (value != getEnvironmentVariable(name.c_str()).c_str()) ++mismatches;
                getEnvironmentVariable("ZEL_THREAD_VAR_0");
                setProcessTrace(i % 2, RZString(u""));
            }
            unsetEnvironmentVariable(name.c_str());
        });
    }
    for (auto& th : threads) th.join();
    setProcessTrace(0);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(RZProcessControlThreads, ChildrenStartedAndEndedFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 3; ++i) {
                int32_t pid = spawnProcess(nullptr, u"sleep 30", true);
                if (pid <= 0 || !isProcessRunning(&pid) || !terminateProcess(&pid) || isProcessRunning(&pid))
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RZProcessControlThreads, ThreadsWaitAndSignalOneCondition) {
    std::string n = "zeltest-threads-" + std::to_string(::getpid());
    std::u16string name(n.begin(), n.end());
    RZProcessCondition condition(name.c_str());
    constexpr int kRounds = 200;
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        RZProcessMutex mutex(name.c_str());
        for (int i = 0; i < kRounds; ++i) {
            mutex.lock();
            if (condition.wait(mutex) == RZProcessCondition::kSignalled) ++woken;
            mutex.unlock();
        }
    });
    // Signals are kept until taken, so one per round is enough: wait until each is taken.
    for (int i = 0; i < kRounds; ++i) {
        condition.signal();
        while (woken.load() <= i) std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(woken.load(), kRounds);
}

}  // namespace
