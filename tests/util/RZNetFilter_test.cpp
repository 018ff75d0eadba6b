/*
 * Checks client filters, name lookups, the DNS cache and the choice of a local address against a
 * scripted resolver whose hosts the tests fill in. The fixture gives each test its own fake, which
 * also counts reverse queries per address, so a test can tell an answer from the cache from one
 * that was asked for again. Expected results sit mostly in tables that one loop walks through. The
 * IPv6 switch, the host names and the log level are set through static calls and outlive a test,
 * so whoever changes one puts it back before the next test runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "FakeNetResolver.h"
#include "RZDiagnosticLogger.h"
#include "RZNetUtil.h"

namespace {

// The pointer from c_str() belongs to a temporary, which lives just long enough for the returned
// std::string to copy the bytes.
std::string utf8(const RZString& s) { return s.toUtf8().c_str(); }

// Uses EXPECT rather than ASSERT because the ASSERT macros return without a value and so cannot
// stand in a function that returns one. After a bad text the test goes on with the store as it is,
// and the message names the text.
SockAddrStore client(const char* text) {
    SockAddrStore s;
    EXPECT_EQ(s.ParseNumeric(RZMBString(text)), 0) << text;
    return s;
}

// IPv6 is on for every test here because the tables mix both families, and TearDown turns it off
// again for the other suites. The hosts added in SetUp are the common stock; tests add their own
// on top.
class NetFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        RZNetUtil::setIPv6Enabled(true);
        fake->addHost("www.example.com", "192.0.2.10");
        fake->addHost("host.example.com", "2001:db8:1::5");
        // Here the forward and reverse answers are scripted apart, so the PTR name can differ in
        // letter case from the forward name. addHost, as used above, serves both directions in one
        // call.
        fake->addName("media.sub.example.co.uk", {"192.0.2.11"});
        fake->addReverse("192.0.2.11", "Media.Sub.Example.co.uk");
        // A PTR answer whose name does not point back.
        fake->addReverse("192.0.2.66", "www.example.com");
        // A name without any dot, for the tests that have a domain appended to it.
        fake->addHost("bare", "192.0.2.12");
    }
    void TearDown() override { RZNetUtil::setIPv6Enabled(false); }

    FakeResolverScope scope;
    // Members are built in the order they are declared, so scope has to stay above fake, which is
    // read out of it.
    std::shared_ptr<FakeNetResolver> fake = scope.fake;
};

TEST_F(NetFilterTest, FilterTable) {
    const struct {
        const char* client;
        const char* filter;
        bool match;
    } cases[] = {
        {"192.168.1.5", "192.168.1.5", true},
        {"192.168.1.5", "[192.168.1.5]", true},
        {"192.168.1.5", "192.168.1.6", false},
        {"192.168.1.5", "192.168", true},
        {"192.168.1.5", "192.168.", true},
        {"192.168.1.5", "192.16", false},
        // The C library reads these as other full addresses; here they are prefixes.
        {"192.168.0.1", "192.168.1", false},
        {"192.168.1.7", "192.168.1", true},
        {"10.0.0.1", "10.1", false},
        {"10.1.2.3", "10.1", true},
        {"8.0.0.1", "010.0.0.1", false},
        {"10.0.0.1", "010.0.0.1", false},
        // IPv6 prefixes by zero tail: /96, /64, /32.
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4::", true},
        {"2001:db8:1:2:3:5:5:6", "2001:db8:1:2:3:4::", false},
        {"2001:db8:1:2::9", "2001:db8:1:2::", true},
        {"2001:db8:1:3::9", "2001:db8:1:2::", false},
        {"2001:db8:1::5", "2001:db8::", true},
        {"2001:db9:1::5", "2001:db8::", false},
        {"2001:db8:1::5", "2001:db8", true},
        {"2001:db8:1::5", "2001:db8:", true},
        // Other family never matches by address.
        {"192.168.1.5", "::ffff:192.168.1.5", false},
        {"2001:db8::1", "10.0.0.1", false},
        {"0.0.0.0", "::", false},
        // A dual-stack listener's view of an IPv4 client.
        {"::ffff:192.168.1.5", "192.168.1.5", true},
        {"::ffff:192.168.1.5", "192.168", true},
        {"::ffff:192.0.2.10", "example.com", true},
        // Names and domains, any letter case.
        {"192.0.2.10", "www.example.com", true},
        {"192.0.2.10", "WWW.Example.COM", true},
        {"192.0.2.10", "Example.com", true},
        {"192.0.2.10", "ample.com", false},
        {"192.0.2.10", "other.com", false},
        {"2001:db8:1::5", "example.com", true},
        {"192.0.2.11", "example.co.uk", true},
        // The PTR name does not hold the client's address: no name at all.
        {"192.0.2.66", "www.example.com", false},
        {"192.0.2.66", "example.com", false},
        {"192.0.2.99", "example.com", false},
    };
    for (int pass = 0; pass < 2; ++pass) {
        DNSCache cache;
        for (const auto& c : cases) {
            SockAddrStore s = client(c.client);
            EXPECT_EQ(RZNetUtil::matchesFilter(s, RZString(c.filter), pass ? &cache : nullptr), c.match)
                << c.client << " ~ " << c.filter << (pass ? " cached" : "");
        }
    }
}

// A filter that is decided by the address alone needs no name, so the reverse count stays 0. At
// level 4 the same call does ask for the name once, which makes the count 1 while the result stays
// the same.
TEST_F(NetFilterTest, TraceLevelAloneCostsTheLookup) {
    SockAddrStore s = client("192.0.2.12");
    EXPECT_TRUE(RZNetUtil::matchesFilter(s, RZString(u"192.0.2"), nullptr));
    EXPECT_EQ(fake->reverseCalls("192.0.2.12"), 0);
    int old = DiagnosticLogger::getLevel();
    DiagnosticLogger::setLevel(4);
    EXPECT_TRUE(RZNetUtil::matchesFilter(s, RZString(u"192.0.2"), nullptr));
    // The level is restored before the last check because it is shared with every later test.
    DiagnosticLogger::setLevel(old);
    EXPECT_EQ(fake->reverseCalls("192.0.2.12"), 1);
}

// The result is empty when nothing registrable is left: a single label, a bare suffix, a numeric
// address or empty text. "a.b.example.co.uk" keeps three labels because the suffix there has two,
// while "a.b.c.museum" keeps two. The letter case of the input is preserved.
TEST_F(NetFilterTest, RegisteredDomain) {
    const struct {
        const char16_t* name;
        const char* domain;
    } cases[] = {
        {u"www.example.com", "example.com"}, {u"a.b.example.co.uk", "example.co.uk"},
        {u"example.uk", ""},                 {u"localhost", ""},
        {u"WWW.EXAMPLE.COM", "EXAMPLE.COM"}, {u"example.com", "example.com"},
        {u"com", ""},                        {u"10.0.0.1", ""},
        {u"", ""},                           {u"a.b.c.museum", "c.museum"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8(RZNetUtil::registeredDomain(RZString(c.name))), c.domain);
}

TEST_F(NetFilterTest, NamesAndLocalNames) {
    SockAddrStore s = client("192.0.2.10");
    EXPECT_TRUE(RZNetUtil::nameMatches(s, RZString(u"www.Example.com"), RZString(u"WWW.EXAMPLE.COM")));
    EXPECT_TRUE(RZNetUtil::nameMatches(s, RZString(u"www.example.com"), RZString(u"Example.com")));
    // The domain must start at a label border: "myexample.com" ends with "example.com" but has no
    // dot before it. The next line shows that the domain must also stand at the end of the name.
    EXPECT_FALSE(RZNetUtil::nameMatches(s, RZString(u"www.myexample.com"), RZString(u"example.com")));
    EXPECT_FALSE(RZNetUtil::nameMatches(s, RZString(u"example.com.evil"), RZString(u"example.com")));
    // An empty filter matches nothing, rather than everything.
    EXPECT_FALSE(RZNetUtil::nameMatches(s, RZString(u"x"), RZString()));
    EXPECT_EQ(utf8(RZNetUtil::nameOfAddress(RZString(u"192.0.2.10"))), "www.example.com");
    EXPECT_EQ(utf8(RZNetUtil::nameOfAddress(RZString(u"192.0.2.66"))), "");
    EXPECT_EQ(utf8(RZNetUtil::nameOfAddress(RZString(u"not an address"))), "");
    EXPECT_EQ(utf8(RZNetUtil::addressOfName(RZString(u"www.example.com"))), "192.0.2.10");
    EXPECT_EQ(utf8(RZNetUtil::addressOfName(RZString(u"nowhere.example"))), "");

    EXPECT_TRUE(RZNetUtil::isLocalHostName(RZString(u"LocalHost")));
    RZNetUtil::setLocalHostName(RZString(u"box7"));
    EXPECT_TRUE(RZNetUtil::isLocalHostName(RZString(u"BOX7")));
    // An empty name drops the configured one, after which "box7" is no longer local.
    RZNetUtil::setLocalHostName(RZString());
    EXPECT_FALSE(RZNetUtil::isLocalHostName(RZString(u"box7")));

    EXPECT_TRUE(RZNetUtil::isLocalAddress(client("::1")));
    EXPECT_FALSE(RZNetUtil::isLocalAddress(client("192.0.2.10")));
    // An address configured as the host name counts as local, even though the same address was not
    // local one line earlier.
    RZNetUtil::setHostName(RZString(u"192.0.2.10"));
    EXPECT_TRUE(RZNetUtil::isLocalAddress(client("192.0.2.10")));
    RZNetUtil::setHostName(RZString());
    EXPECT_TRUE(RZNetUtil::isLoopbackText(RZString(u"127.0.0.1")));
    // Only numeric text is judged here; the name "localhost" is not resolved.
    EXPECT_FALSE(RZNetUtil::isLoopbackText(RZString(u"localhost")));
    EXPECT_TRUE(RZNetUtil::isAnyText(RZString(u"::")));
    EXPECT_FALSE(RZNetUtil::isAnyText(RZString(u"::1")));
}

// Also fixes the form of the answers: names come back in lower case, whatever case the PTR record,
// the query or the appended domain had.
TEST_F(NetFilterTest, CacheAsksOncePerAddressAndNamesBareHosts) {
    DNSCache cache;
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"192.0.2.11"), RZString())), "media.sub.example.co.uk");
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"192.0.2.11"), RZString())), "media.sub.example.co.uk");
    EXPECT_EQ(fake->reverseCalls("192.0.2.11"), 1);
    // A bare name gets the domain.
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"192.0.2.12"), RZString(u"Corp.Example.com"))),
              "bare.corp.example.com");
    // A name with a registered domain is answered without the cache.
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"WWW.Example.COM"), RZString())), "www.example.com");
    EXPECT_EQ(cache.size(), 2u);
    // Failures are not kept.
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"192.0.2.99"), RZString())), "");
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"192.0.2.99"), RZString())), "");
    // Both failed lookups reached the resolver, so a host that gets its PTR record later is found
    // at the next query.
    EXPECT_EQ(fake->reverseCalls("192.0.2.99"), 2);
    EXPECT_EQ(utf8(cache.lookupName(RZString(), RZString())), "");
    // A host name that is not in the cache: its address, then that address's name.
    EXPECT_EQ(utf8(cache.lookupName(RZString(u"bare"), RZString(u"example.org"))), "bare.example.org");
}

TEST_F(NetFilterTest, CacheKeepsItsBound) {
    // The test drives the clock itself: the cache reads this variable through the lambda, so it
    // must outlive the cache and is therefore declared first.
    int64_t now = 1000;
    // Room for three entries, each good for 500 ticks of the clock above.
    DNSCache cache(3, 500, [&] { return now; });
    for (int i = 1; i <= 6; ++i) {
        std::string a = "198.51.100." + std::to_string(i);
        fake->addHost("h" + std::to_string(i) + ".example.com", a);
        // Entries are stamped 1010, 1020 and so on up to 1060, so their order of use is never a
        // tie.
        now += 10;
        cache.lookupName(RZString(a.c_str()), RZString());
        EXPECT_LE(cache.size(), 3u);
    }
    // The least recently used went first; 4-6 are still there.
    cache.lookupName(RZString(u"198.51.100.6"), RZString());
    // Still 1, from the loop: the entry was served from the cache.
    EXPECT_EQ(fake->reverseCalls("198.51.100.6"), 1);
    cache.lookupName(RZString(u"198.51.100.1"), RZString());
    // Address 1 had been pushed out, so it is asked a second time.
    EXPECT_EQ(fake->reverseCalls("198.51.100.1"), 2);
    // Past its age an entry is asked again.
    now += 501;
    // Address 6 was asked at 1060 and the clock now stands at 1561. That is 501 ticks, one more
    // than the limit.
    cache.lookupName(RZString(u"198.51.100.6"), RZString());
    EXPECT_EQ(fake->reverseCalls("198.51.100.6"), 2);
}

// Pins down two rules at once: a resolver call must not hold up lookups of other addresses, and
// two askers for the same address share one resolver call.
TEST_F(NetFilterTest, CacheAnswersOthersWhileOneLookupHangs) {
    fake->addName("slow.example.com", {"192.0.2.50"});
    fake->addReverse("192.0.2.50", "slow.example.com", -1);  // until released
    DNSCache cache;
    cache.lookupName(RZString(u"192.0.2.10"), RZString());
    auto lookup = [&](const char16_t* address) {
        // std::launch::async forces a thread of its own. With the default policy the call could be
        // deferred until get(), and wait_for would then never report ready.
        return std::async(std::launch::async, [&cache, address] { return utf8(cache.lookupName(RZString(address), RZString())); });
    };
    // The loop after this waits until the resolver has really been entered; otherwise the second
    // asker could be the one to start the query.
    auto slow1 = lookup(u"192.0.2.50");
    while (fake->reverseCalls("192.0.2.50") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto slow2 = lookup(u"192.0.2.50");
    // While the first lookup hangs, a cached and a new address are answered.
    auto cached = lookup(u"192.0.2.10");
    auto fresh = lookup(u"192.0.2.11");
    // The 20 seconds are only a ceiling for slow machines; a cache that blocks would run into it.
    ASSERT_EQ(cached.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(fresh.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(cached.get(), "www.example.com");
    EXPECT_EQ(fresh.get(), "media.sub.example.co.uk");
    // The first lookup is still pending here, which proves that the two answers above came during
    // the hang.
    EXPECT_EQ(slow1.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Must come before the get() calls below, which would otherwise wait forever.
    fake->release();
    EXPECT_EQ(slow1.get(), "slow.example.com");
    EXPECT_EQ(slow2.get(), "slow.example.com");
    EXPECT_EQ(fake->reverseCalls("192.0.2.50"), 1);  // the second asker took the first's answer
}

TEST_F(NetFilterTest, Ranks) {
    const struct {
        const char* address;
        int rank;
    } cases[] = {
        {"10.1.2.3", 7},      {"172.16.0.1", 7},   {"172.20.0.1", 7},  {"172.31.255.1", 7},
        {"172.32.0.1", 5},    {"172.15.0.1", 5},   {"192.168.3.4", 7}, {"169.254.1.1", 6},
        {"169.25.0.1", 5},    {"8.8.8.8", 5},      {"2001:db8::1", 1}, {"fec0::1", 2},
        {"fe80::1", 3},       {"::ffff:10.0.0.1", 4},
    };
    for (const auto& c : cases) {
        SockAddrStore s = client(c.address);
        EXPECT_EQ(RZNetUtil::localAddressRank(s), c.rank) << c.address;
    }
    // Address .5 is in both lists, .6 only in b, and .7 in neither. Swapping the lists turns group
    // 3 into group 2, so being in the first list alone is better than being in the second alone.
    std::vector<SockAddrStore> a{client("10.0.0.5")}, b{client("10.0.0.5"), client("10.0.0.6")};
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("10.0.0.5"), &a, &b), 1);
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("10.0.0.6"), &a, &b), 3);
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("10.0.0.7"), &a, &b), 4);
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("127.0.0.1"), &a, &b), 5);
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("0.0.0.0"), &a, &b), 6);
    EXPECT_EQ(RZNetUtil::localAddressGroup(client("10.0.0.6"), &b, &a), 2);
    EXPECT_THROW(RZNetUtil::localAddressGroup(client("10.0.0.6"), nullptr, &a), RZException);
}

TEST_F(NetFilterTest, BestLocalAddress) {
    const struct {
        std::vector<const char*> adapters;
        std::vector<const char*> hostAddresses;
        int family;
        const char* best;
    } cases[] = {
        {{"10.0.0.5", "203.0.113.7"}, {"10.0.0.5", "203.0.113.7"}, AF_INET, "203.0.113.7"},
        {{"169.254.3.3", "10.0.0.5"}, {"169.254.3.3", "10.0.0.5"}, AF_INET, "169.254.3.3"},
        {{"172.20.0.1", "192.0.2.1"}, {"172.20.0.1", "192.0.2.1"}, AF_INET, "192.0.2.1"},
        {{"172.20.0.1", "10.0.0.5"}, {"10.0.0.5"}, AF_INET, "10.0.0.5"},  // both lists first
        {{"203.0.113.7"}, {}, AF_INET, "203.0.113.7"},
        {{}, {"198.51.100.2"}, AF_INET, "198.51.100.2"},
        {{}, {}, AF_INET, "127.0.0.1"},
        {{"fe80::1", "fec0::5", "2001:db8::7"}, {"fec0::5", "2001:db8::7"}, AF_INET6, "2001:db8::7"},
        {{"fe80::1"}, {}, AF_INET6, "::1"},  // link-local adapter addresses are skipped
    };
    for (const auto& c : cases) {
        std::vector<RZNetAddress> list;
        for (const char* a : c.adapters) list.push_back(FakeNetResolver::address(a, 3));
        fake->setAdapters(list);
        fake->setMachineName("box");
        std::vector<std::string> names(c.hostAddresses.begin(), c.hostAddresses.end());
        // A row without host addresses still needs the machine name to resolve, so it gets
        // loopback, which loses to any ordinary adapter address.
        if (names.empty()) names.push_back("127.0.0.1");
        fake->addName("box", names);
        EXPECT_EQ(utf8(RZNetUtil::bestLocalAddress(c.family)), c.best) << c.best;
    }
    // With the adapter query failing, listing throws, but the choice of the best address carries
    // on with what the machine name resolves to.
    fake->setAdapters({}, ENOMEM);
    fake->addName("box", {"198.51.100.2"});
    std::vector<SockAddrStore> out;
    EXPECT_THROW(RZNetUtil::listLocalAddresses(AF_INET, out), RZNetUtil::FailedException);
    EXPECT_EQ(utf8(RZNetUtil::bestLocalAddress(AF_INET)), "198.51.100.2");
}

TEST_F(NetFilterTest, ListLocalAddresses) {
    fake->setAdapters({FakeNetResolver::address("192.0.2.1", 4), FakeNetResolver::address("127.0.0.1", 1),
                       FakeNetResolver::address("2001:db8::1", 4), FakeNetResolver::address("fe80::1", 4),
                       FakeNetResolver::address("::ffff:10.0.0.1", 4)});
    std::vector<SockAddrStore> out;
    RZNetUtil::listLocalAddresses(AF_UNSPEC, out);
    std::vector<std::string> texts;
    for (SockAddrStore& s : out) texts.push_back(utf8(s.GetAddressText()));
    // The link-local and the mapped address are left out. Loopback moves to the end for both
    // families, and ::1 is present although no adapter reported it.
    EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.1", "2001:db8::1", "127.0.0.1", "::1"}));
    EXPECT_EQ(out[0].GetInterfaceIndex(), 4);
}

}  // namespace
