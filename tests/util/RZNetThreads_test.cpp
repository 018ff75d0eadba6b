// Resolution, the cache and the network state used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FakeNetResolver.h"
#include "RZNetUtil.h"

namespace {

// Runs without a fake, so two threads are inside the system's resolver together. They only count
// failures, and the total is read after both joins.
TEST(RZNetThreadsTest, TwoThreadsResolveAtOnce) {
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            SockAddrStore byName(RZMBString("localhost"), SockAddrStore::ModeResolve);
            if (byName.GetStatus() != 0) ++failures;
            SockAddrStore loop(RZMBString("127.0.0.1"), SockAddrStore::ModeParse);
            (void)loop.GetHostName();  // whatever the hosts file says
            if (loop.GetAddressText().isEmpty()) ++failures;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RZNetThreadsTest, CacheAndStateShared) {
    FakeResolverScope scope;
    for (int i = 1; i <= 8; ++i) scope.fake->addHost("h" + std::to_string(i) + ".example.com", "198.51.100." + std::to_string(i));
    scope.fake->setMachineName("box");
    scope.fake->addName("box", {"198.51.100.1"});
    scope.fake->setAdapters({FakeNetResolver::address("198.51.100.1", 2)});
    // Four places for eight addresses, so the threads keep pushing out each other's entries while
    // they look them up.
    DNSCache cache(4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread starts one host further on and wraps from 8 to 1: with t = 1, i = 7
                // gives 8 % 8 + 1 = 1.
                int n = (i + t) % 8 + 1;
                SockAddrStore c;
                c.ParseNumeric(RZMBString(("198.51.100." + std::to_string(n)).c_str()));
                if (!RZNetUtil::matchesFilter(c, RZString(u"example.com"), &cache)) ++wrong;
                // An IPv4 text has at most 15 characters, so a longer one would point to a string
                // read while it was being replaced.
                if (RZNetUtil::getLocalAddressText(AF_INET).length() > 32) ++wrong;
                RZNetUtil::getDefaultHostName();
            }
        });
    }
    // The writer: it rebuilds the network state and swaps the host name while the four readers use
    // both.
    threads.emplace_back([] {
        for (int i = 0; i < 20; ++i) {
            RZNetUtil::initNetwork(false);
            RZNetUtil::setHostName(RZString(i % 2 ? u"a" : u"b"));
        }
    });
    // All threads must end before the cache and the fake, which they use by reference, go out of
    // scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.size(), 4u);
    RZNetUtil::setHostName(RZString());
}

}  // namespace
