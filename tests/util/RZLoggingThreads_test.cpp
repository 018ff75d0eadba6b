// Logging, back-traces and the process mutex used from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CaptureSink.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "RZStackWalker.h"
#include "platform/RZBacktrace.h"

namespace {
class CountingSink : public DiagnosticLoggerSink {
public:
    void write(const RZString&, const RZString&, uint16_t) override { ++count; }
    std::atomic<int> count{0};
};
}  // namespace

TEST(LoggingThreads, LogWhileSinksComeAndGo) {
    zeltest::EventLogCapture events;
    zeltest::CaptureSink capture({u"t/a/b/c/logs/application/?"});
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    constexpr int kThreads = 4, kMessages = 200;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            RZPtr<CountingSink> s(new CountingSink);
            int i = logger->addSink(s.get());
            logger->setSinkForName(RZString(u"t/a/b/c/x"), s.get());
            logger->setSinkForName(RZString(u"t/a/b/c/x"), nullptr);
            logger->removeSink(i);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) {
                RZString insert = RZString::fromInt(t * kMessages + i);
                if (i % 3 == 0) logger->log(WarningMessage(264, 0x40000495, insert), u"t/a/b/c/d");
                else if (i % 3 == 1) logger->log(WarningMessage(264, 0x40000495, insert));
                else rzAssertFailed("threads", i);
            }
        });
    for (auto& w : writers) w.join();
    stop = true;
    churn.join();
    // Every named and listed message reached the capture (named ones through the fallback).
    size_t logged = 0, asserted = 0;
    for (int i = 0; i < kMessages; ++i) (i % 3 == 2 ? asserted : logged) += kThreads;
    EXPECT_EQ(capture.withId(0x40000495).size(), logged);
    EXPECT_EQ(capture.withId(0xC00004FF).size(), asserted);
    EXPECT_EQ(events.events().size(), capture.withId(0x40000495).size());
}

TEST(LoggingThreads, ConcurrentBacktraces) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    std::vector<unsigned> ids(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ids[i] = rzplatform::currentThreadId();
            for (int k = 0; k < 20; ++k) results[i] = ktl::util::getBacktrace(6, 0);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        std::string head = "[Process : " + std::to_string(getpid()) + ", Thread : " + std::to_string(ids[i]) + "]\n";
        EXPECT_EQ(results[i].substr(0, head.size()), head);
        EXPECT_NE(results[i].find("getBacktrace"), std::string::npos);
    }
}

TEST(LoggingThreads, ProcessMutexSerialisesThreads) {
    std::u16string name = u"zel-test-serial-" + std::u16string(1, u'a' + (getpid() % 26));
    int inside = 0, maxInside = 0, total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            RZProcessMutex m(name.c_str());
            for (int i = 0; i < 200; ++i) {
                RZProcessMutexGuard g(m);
                ++inside;
                maxInside = std::max(maxInside, inside);
                ++total;
                --inside;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(total, 800);
}
