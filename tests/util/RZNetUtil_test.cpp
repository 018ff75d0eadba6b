/*
 * Checks the splitting and parsing of host and port texts, the address store with its lookups and
 * socket constructors, and the process-wide host names and network state. Most tests walk a table
 * and set the IPv6 switch per row, because the same text can parse differently with it on or off.
 * Names are resolved by a scripted fake where a test installs one; one test asks the system's
 * resolver for localhost and another opens real sockets on loopback. The switch and the configured
 * names outlast a test, so a TearDown or the closing lines of a test reset them.
 */
#include "RZNetUtil.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeNetResolver.h"

namespace {

// Copies by length and not up to the first null, so a stray null inside a result shows up as a
// difference.
std::u16string u16(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }

// One row for splitHostPort: the input, the state of the IPv6 switch, the expected return value
// and both expected outputs. The outputs count even when split is false.
struct SplitCase {
    const char16_t* text;
    bool ipv6;
    bool split;
    const char16_t* host;
    const char16_t* port;
};

class SplitTest : public ::testing::Test {
protected:
    void TearDown() override { RZNetUtil::setIPv6Enabled(false); }
};

// Without IPv6 the first ':' splits, so "a:b:c" gives "a" and "b:c". With IPv6 on, a text
// containing ']' splits only at "]:", while one without it, such as "::1", still splits at its
// first ':', giving an empty host and ":1". Blanks around both halves are trimmed.
TEST_F(SplitTest, HostPortTable) {
    const SplitCase cases[] = {
        {u"host:1935", false, true, u"host", u"1935"},
        {u"host", false, false, u"host", u""},
        {u" host : 80 ", false, true, u"host", u"80"},
        {u":80", false, true, u"", u"80"},
        {u"host:", false, true, u"host", u""},
        {u"a:b:c", false, true, u"a", u"b:c"},
        {u"[::1]:80", false, true, u"[", u":1]:80"},  // IPv6 off: the first ':' splits
        {u"", false, false, u"", u""},
        {u"[::1]:80", true, true, u"::1", u"80"},
        {u"[::1]", true, false, u"::1", u""},
        {u"[fe80::2]: 443 ", true, true, u"fe80::2", u"443"},
        {u"host:80", true, true, u"host", u"80"},
        {u"::1", true, true, u"", u":1"},
        {u"[::1]x:80", true, false, u"::1]x:80", u""},  // a ']' without "]:" never splits
        {u"[::1]:", true, true, u"::1", u""},
    };
    for (const auto& c : cases) {
        RZNetUtil::setIPv6Enabled(c.ipv6);
        // Both outputs start with old text, so a path that forgets to clear one is caught, for
        // example the empty port of "host".
        RZString host(u"old"), port(u"old");
        EXPECT_EQ(RZNetUtil::splitHostPort(RZString(c.text), host, port), c.split)
            << RZString(c.text).toUtf8().c_str() << " v6 " << c.ipv6;
        EXPECT_EQ(u16(host), c.host) << RZString(c.text).toUtf8().c_str();
        EXPECT_EQ(u16(port), c.port) << RZString(c.text).toUtf8().c_str();
    }
}

TEST_F(SplitTest, ParseHostPort) {
    RZString host;
    // 77 is a marker that none of the parsed texts contain; it shows whether the port was written.
    int32_t port = 77;
    EXPECT_TRUE(RZNetUtil::parseHostPort(RZString(u"h:1936"), host, port));
    EXPECT_EQ(u16(host), u"h");
    EXPECT_EQ(port, 1936);
    // The return value only tells that a ':' was found. A port that is empty or not a number still
    // gives true, with port 0, so callers cannot take true as proof of a usable port.
    EXPECT_TRUE(RZNetUtil::parseHostPort(RZString(u"h:x"), host, port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(RZNetUtil::parseHostPort(RZString(u"h:"), host, port));
    EXPECT_EQ(port, 0);
    port = 77;
    EXPECT_FALSE(RZNetUtil::parseHostPort(RZString(u"other"), host, port));
    EXPECT_EQ(u16(host), u"other");
    EXPECT_EQ(port, 77);  // left as it was
    RZNetUtil::setIPv6Enabled(true);
    EXPECT_TRUE(RZNetUtil::parseHostPort(RZString(u"[::1]:8080"), host, port));
    EXPECT_EQ(u16(host), u"::1");
    EXPECT_EQ(port, 8080);
}

// The first character decides. With a leading '[' it is removed, and a closing ']' too if there is
// one, so "[" and "[]" both become empty. Without it, even after a blank, the text stays untouched
// and the result is false.
TEST(RZNetUtilTest, StripBrackets) {
    struct {
        const char16_t* in;
        bool result;
        const char16_t* out;
    } cases[] = {
        {u"[a]", true, u"a"}, {u"[a", true, u"a"}, {u"[", true, u""},    {u"[]", true, u""},
        {u"a]", false, u"a]"}, {u"", false, u""},  {u" [a]", false, u" [a]"},
    };
    for (const auto& c : cases) {
        RZString s(c.in);
        EXPECT_EQ(RZNetUtil::stripBrackets(s), c.result) << RZString(c.in).toUtf8().c_str();
        EXPECT_EQ(u16(s), c.out);
    }
}

TEST(RZNetUtilTest, DefaultHostName) {
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "localhost");
    RZNetUtil::setHostName(RZString(u"media1"));
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "media1");
    // An empty name brings back the default "localhost".
    RZNetUtil::setHostName(RZString());
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "localhost");
}

// Restores the IPv6 switch after each case.
class NetUtilTest : public ::testing::Test {
protected:
    void TearDown() override { RZNetUtil::setIPv6Enabled(false); }
    static std::string text(SockAddrStore& s) { return s.GetAddressText().toUtf8().c_str(); }
};

TEST(RZNetUtilTest, AddressTexts) {
    const struct {
        const char* text;
        bool v4;
        bool v6;
    } cases[] = {
        {"10.0.0.1", true, false},       {"0.0.0.0", true, false},
        {"255.255.255.255", true, false}, {"010.0.0.1", false, false},
        {"256.1.1.1", false, false},     {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},     {"1.2.3.", false, false},
        {"1..2.3", false, false},        {" 1.2.3.4", false, false},
        {"1.2.3.4 ", false, false},      {"1234.1.1.1", false, false},
        {"", false, false},              {"::", false, true},
        {"::1", false, true},            {"1::", false, true},
        {"2001:db8::5", false, true},    {"1:2:3:4:5:6:7:8", false, true},
        {"1:2:3:4:5:6:7:8:9", false, false}, {"1:2:3:4:5:6:7", false, false},
        {"1:2:3:4:5:6:7::", false, true}, {"1::2::3", false, false},
        {":::", false, false},           {":1::", false, false},
        {"12345::", false, false},       {"g::1", false, false},
        {"::ffff:192.168.0.1", false, true}, {"::ffff:192.168.0", false, false},
        {"1:2:3:4:5:6:1.2.3.4", false, true}, {"1:2:3:4:5:6:7:1.2.3.4", false, false},
        {"1.2.3.4::", false, false},     {"[::1]", false, false},
        {"fe80::1%eth0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RZNetUtil::isIPv4Text(RZMBString(c.text)), c.v4) << c.text;
        EXPECT_EQ(RZNetUtil::isIPv6Text(RZMBString(c.text)), c.v6) << c.text;
    }
}

// Empty text means the any address: of IPv4 with the switch off, of IPv6 with it on. Dotted text
// stays IPv4 even when IPv6 is on, whereas IPv6 text fails when it is off.
TEST_F(NetUtilTest, ParseTable) {
    const struct {
        const char* text;
        bool ipv6;
        int family;  // 0: fails
        const char* numeric;
    } cases[] = {
        {"192.168.0.1", false, AF_INET, "192.168.0.1"},
        {"", false, AF_INET, "0.0.0.0"},
        {"255.255.255.255", false, 0, ""},
        {"::1", false, 0, ""},
        {"host.example", false, 0, ""},
        {"", true, AF_INET6, "::"},
        {"::1", true, AF_INET6, "::1"},
        {"2001:db8::5", true, AF_INET6, "2001:db8::5"},
        {"10.1.2.3", true, AF_INET, "10.1.2.3"},
        {"localhost", true, 0, ""},  // numeric only: never asks the resolver
    };
    for (const auto& c : cases) {
        RZNetUtil::setIPv6Enabled(c.ipv6);
        SockAddrStore s;
        int rc = s.Parse(RZMBString(c.text), 1935, 0);
        EXPECT_EQ(rc == 0, c.family != 0) << c.text << " v6 " << c.ipv6;
        // A failed row has no address to compare; only its non-zero status is checked.
        if (c.family == 0) {
            EXPECT_NE(s.GetStatus(), 0) << c.text;
            continue;
        }
        EXPECT_EQ(s.GetFamily(), c.family) << c.text;
        EXPECT_EQ(s.GetPort(), 1935) << c.text;
        // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
        EXPECT_EQ(s.GetLength(), c.family == AF_INET ? 16 : 28) << c.text;
        EXPECT_EQ(text(s), c.numeric) << c.text;
    }
    RZNetUtil::setIPv6Enabled(false);
    SockAddrStore s;
    // The broadcast address has all 32 bits set, which is also the value INADDR_NONE that
    // inet_addr returns for an error. It is refused here, with -1.
    EXPECT_EQ(s.Parse(RZMBString("255.255.255.255")), -1);
}

TEST_F(NetUtilTest, GetHostByName) {
    FakeResolverScope scope;
    scope.fake->addName("media.example", {"192.0.2.1", "2001:db8::1", "192.0.2.2"});

    RZNetUtil::setIPv6Enabled(true);
    SockAddrStore any;
    // With IPv6 on, an empty name and true as the last argument give one any address per family,
    // IPv6 first, both carrying the port.
    EXPECT_EQ(any.GetHostByName(RZMBString(""), 80, true), 0);
    ASSERT_EQ(any.Count(), 2);
    EXPECT_EQ(text(any), "::");
    SockAddrStore second = *any.At(1);
    EXPECT_EQ(text(second), "0.0.0.0");
    EXPECT_EQ(second.GetPort(), 80);
    // An index past the end gives null, so a caller can loop until it meets one.
    EXPECT_EQ(any.At(2), nullptr);

    SockAddrStore all(RZMBString("media.example"), SockAddrStore::ModeResolve);
    ASSERT_EQ(all.Count(), 3);
    // The port goes into every address of the list and not only into the first.
    EXPECT_TRUE(all.SetPort(443));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all.At(i)->GetPort(), 443);
    EXPECT_STREQ(all.GetHostText().toUtf8().c_str(), "media.example");

    RZNetUtil::setIPv6Enabled(false);
    // With IPv6 off the one IPv6 address of the three is left out.
    SockAddrStore v4only(RZMBString("media.example"), SockAddrStore::ModeResolve);
    EXPECT_EQ(v4only.Count(), 2);
    SockAddrStore missing;
    // An unknown name gives -1 on the plain path. With FlagAllFamilies the test asks only for a
    // non-zero code, so callers should compare with 0.
    EXPECT_EQ(missing.GetHostByName(RZMBString("nowhere.example"), 1, false), -1);
    EXPECT_NE(missing.GetHostByName(RZMBString("nowhere.example"), 1, false, SockAddrStore::FlagAllFamilies), 0);
    SockAddrStore empty;
    EXPECT_EQ(empty.GetHostByName(RZMBString(""), 80, false), 0);
    EXPECT_EQ(text(empty), "0.0.0.0");
    // With IPv6 off there is just the IPv4 any address, against two entries at the start of the
    // test.
    EXPECT_EQ(empty.Count(), 1);
}

TEST_F(NetUtilTest, RealResolverOnLoopbackNames) {
    SockAddrStore s(RZMBString("localhost"), SockAddrStore::ModeResolve);
    ASSERT_EQ(s.GetStatus(), 0);
    bool loopback = false;
    // The system decides how many addresses localhost has and in which order, so one loopback
    // address among them is enough.
    for (int i = 0; i < s.Count(); ++i) loopback = loopback || s.At(i)->IsLoopback();
    EXPECT_TRUE(loopback);
    SockAddrStore one(RZMBString("127.0.0.1"), SockAddrStore::ModeParse);
    EXPECT_FALSE(one.GetHostName().isEmpty());  // /etc/hosts answers for loopback
}

// A store can hold a list of addresses and a host name it has looked up. Both must go when a new
// address is set, or the old name would be reported for the new address.
TEST_F(NetUtilTest, SetReplacesEverythingOfTheOldAddress) {
    FakeResolverScope scope;
    scope.fake->addName("two.example", {"192.0.2.1", "192.0.2.2"});
    scope.fake->addReverse("192.0.2.1", "two.example");
    SockAddrStore s(RZMBString("two.example"), SockAddrStore::ModeResolve);
    ASSERT_EQ(s.Count(), 2);
    // Makes the store look up its name first, so that there is something to forget.
    EXPECT_STREQ(s.GetHostName().toUtf8().c_str(), "two.example");
    EXPECT_EQ(text(s), "192.0.2.1");
    EXPECT_TRUE(s.Set(RZMBString("10.0.0.9"), SockAddrStore::ModeParse));
    EXPECT_EQ(s.Count(), 1);
    EXPECT_EQ(text(s), "10.0.0.9");
    EXPECT_TRUE(s.GetHostName().isEmpty());
    // The same rule for the other way in, SetAddress with a raw socket address: two entries must
    // become one.
    SockAddrStore again(RZMBString("two.example"), SockAddrStore::ModeResolve);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x0a000001);
    again.SetAddress(&v4, sizeof v4);
    EXPECT_EQ(again.Count(), 1);
    EXPECT_EQ(text(again), "10.0.0.1");
}

TEST_F(NetUtilTest, ConstructorsCopyOnlyTheFamilysLength) {
    // Exactly-sized heap copies: reading past them is caught by the address sanitizer.
    auto v4 = std::make_unique<sockaddr_in>();
    v4->sin_family = AF_INET;
    v4->sin_port = htons(1935);
    // 0xc0000201 is 192.0.2.1.
    v4->sin_addr.s_addr = htonl(0xc0000201);
    // The constructor receives no length, so it has to take it from the family: 16 bytes for
    // AF_INET, 28 for AF_INET6.
    SockAddrStore a(reinterpret_cast<const sockaddr*>(v4.get()), RZString(u"h"), 0);
    EXPECT_EQ(a.GetLength(), 16);
    EXPECT_EQ(a.GetPort(), 1935);
    EXPECT_EQ(text(a), "192.0.2.1");
    auto v6 = std::make_unique<sockaddr_in6>();
    v6->sin6_family = AF_INET6;
    // Setting only the last of the sixteen bytes to 1 makes the address ::1.
    v6->sin6_addr.s6_addr[15] = 1;
    SockAddrStore b(reinterpret_cast<const sockaddr*>(v6.get()), RZString(), 0);
    EXPECT_EQ(b.GetLength(), 28);
    EXPECT_TRUE(b.IsLoopback());
    SockAddrStore c(*v4);
    // Equal although a was given a host name and c was not.
    EXPECT_TRUE(c.Equals(a));
}

// A new store has family 0 and therefore no port field. Reading the port gives -1, and setting it
// fails and leaves -1 as the status.
TEST_F(NetUtilTest, SetPortOnFamilyZero) {
    SockAddrStore s;
    EXPECT_EQ(s.GetFamily(), 0);
    EXPECT_EQ(s.GetPort(), -1);
    EXPECT_FALSE(s.SetPort(80));  // reported through the assertion reporter
    EXPECT_EQ(s.GetStatus(), -1);
}

TEST_F(NetUtilTest, StoreFromLoopbackSocketPair) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and parallel runs do not collide. The test reads
    // the chosen port back through the store.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    // With true the store takes the socket's own address, with false that of its peer.
    SockAddrStore listening(server, true);
    ASSERT_EQ(listening.GetStatus(), 0);
    EXPECT_TRUE(listening.IsLoopback());
    int port = listening.GetPort();
    EXPECT_GT(port, 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen queue, so connect returns before accept
    // is called and one thread is enough for both ends.
    ASSERT_EQ(connect(client, listening.GetSockAddr(), sizeof(sockaddr_in)), 0);
    int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The four views must pair up: the client's peer and the accepted socket's own address both
    // carry the listening port, while the accepted socket's peer carries the port the client was
    // given.
    SockAddrStore peer(client, false), local(accepted, true), remote(accepted, false), mine(client, true);
    EXPECT_EQ(peer.GetPort(), port);
    EXPECT_EQ(local.GetPort(), port);
    EXPECT_EQ(remote.GetPort(), mine.GetPort());
    EXPECT_EQ(text(remote), "127.0.0.1");
    EXPECT_EQ(remote.GetLength(), 16);
    // An invalid descriptor ends up in the status; the constructor does not throw.
    SockAddrStore notSocket(-1, false);
    EXPECT_NE(notSocket.GetStatus(), 0);
    int value = 1;
    RZString error;
    EXPECT_TRUE(RZNetUtil::setSockOpt(client, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value, error));
    // The length goes in as the size of the buffer, so it must be set before the call.
    socklen_t len = sizeof value;
    // Cleared so that the 1 checked below can only come from the socket.
    value = 0;
    EXPECT_TRUE(RZNetUtil::getSockOpt(client, SOL_SOCKET, SO_KEEPALIVE, &value, &len, error));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(RZNetUtil::setSockOpt(-1, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value, error));
    // A failed call also leaves a description in error.
    EXPECT_FALSE(error.isEmpty());
    close(accepted);
    close(client);
    close(server);
}

TEST_F(NetUtilTest, KindTests) {
    RZNetUtil::setIPv6Enabled(true);
    const struct {
        const char* text;
        bool loopback, any, mapped, compatible, multicast, linkLocal, siteLocal;
    } cases[] = {
        {"127.0.0.1", true, false, false, false, false, false, false},
        {"127.0.0.2", false, false, false, false, false, false, false},
        {"0.0.0.0", false, true, false, false, false, false, false},
        {"::1", true, false, false, false, false, false, false},
        {"::", false, true, false, false, false, false, false},
        {"::ffff:10.0.0.1", false, false, true, false, false, false, false},
        {"::10.0.0.1", false, false, false, true, false, false, false},
        {"ff02::1", false, false, false, false, true, false, false},
        {"fe80::1", false, false, false, false, false, true, false},
        {"febf::1", false, false, false, false, false, true, false},
        {"fec0::1", false, false, false, false, false, false, true},
        {"2001:db8::1", false, false, false, false, false, false, false},
        {"224.0.0.1", false, false, false, false, false, false, false},  // IPv6 tests only
    };
    for (const auto& c : cases) {
        SockAddrStore s(RZMBString(c.text), SockAddrStore::ModeParse);
        ASSERT_EQ(s.GetStatus(), 0) << c.text;
        EXPECT_EQ(s.IsLoopback(), c.loopback) << c.text;
        EXPECT_EQ(s.IsAny(), c.any) << c.text;
        EXPECT_EQ(s.IsV4Mapped(), c.mapped) << c.text;
        EXPECT_EQ(s.IsV4Compatible(), c.compatible) << c.text;
        EXPECT_EQ(s.IsMulticast(), c.multicast) << c.text;
        EXPECT_EQ(s.IsLinkLocal(), c.linkLocal) << c.text;
        EXPECT_EQ(s.IsSiteLocal(), c.siteLocal) << c.text;
    }
}

// The any addresses of both families are equal to each other, in either order. No such bridge
// exists for the two loopbacks, nor between an IPv4 address and its mapped form, so such a pair
// has to be converted with FromV4Mapped first.
TEST_F(NetUtilTest, EqualsTable) {
    RZNetUtil::setIPv6Enabled(true);
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", true},   {"10.0.0.1", "10.0.0.2", false},
        {"0.0.0.0", "::", true},          {"::", "0.0.0.0", true},
        {"10.0.0.1", "::ffff:10.0.0.1", false}, {"::1", "::1", true},
        {"2001:db8::1", "2001:db8::2", false}, {"127.0.0.1", "::1", false},
    };
    for (const auto& c : cases) {
        SockAddrStore a(RZMBString(c.a), SockAddrStore::ModeParse), b(RZMBString(c.b), SockAddrStore::ModeParse);
        EXPECT_EQ(a.Equals(b), c.equal) << c.a << " " << c.b;
    }
    SockAddrStore p1, p2;
    p1.Parse(RZMBString("10.0.0.1"), 1);
    p2.Parse(RZMBString("10.0.0.1"), 2);
    EXPECT_TRUE(p1.Equals(p2));  // ports do not count
    // Two stores without an address are not equal, so an unset store never matches anything here,
    // not even another unset one.
    SockAddrStore none1, none2;
    EXPECT_FALSE(none1.Equals(none2));
}

TEST_F(NetUtilTest, FromV4MappedAndNumericText) {
    RZNetUtil::setIPv6Enabled(true);
    SockAddrStore mapped;
    mapped.Parse(RZMBString("::ffff:192.0.2.7"), 8080);
    SockAddrStore v4;
    // The target comes first and the source second. Port 8080 is carried over, and the length
    // shrinks to that of an IPv4 address.
    ASSERT_TRUE(SockAddrStore::FromV4Mapped(v4, mapped));
    EXPECT_EQ(v4.GetFamily(), AF_INET);
    EXPECT_EQ(v4.GetPort(), 8080);
    EXPECT_EQ(v4.GetLength(), 16);
    EXPECT_EQ(v4.GetStatus(), 0);
    EXPECT_EQ(text(v4), "192.0.2.7");
    // A source that is not a mapped address is refused; here it is already plain IPv4.
    EXPECT_FALSE(SockAddrStore::FromV4Mapped(v4, v4));
    RZMBString numeric;
    int32_t port = 0;
    SockAddrStore any;
    any.Parse(RZMBString(""), 5);
    EXPECT_EQ(any.GetNumericText(numeric, port), 0);
    EXPECT_STREQ(numeric.c_str(), "::");
    EXPECT_EQ(port, 5);
    SockAddrStore none;
    // Without an address the numeric text fails with a code, whereas GetAddressText just returns
    // an empty string.
    EXPECT_NE(none.GetNumericText(numeric, port), 0);
    EXPECT_TRUE(none.GetAddressText().isEmpty());
}

// Loopback and any succeed although the fake has no entry for them: ::1 gives "localhost", and ::
// gives an empty name. A result of 0 therefore does not promise a name.
TEST_F(NetUtilTest, ReverseLookup) {
    FakeResolverScope scope;
    scope.fake->addReverse("192.0.2.1", "one.example");
    RZNetUtil::setIPv6Enabled(true);
    RZMBString name;
    int32_t port = 0;
    SockAddrStore loop(RZMBString("::1"), SockAddrStore::ModeParse);
    EXPECT_EQ(loop.GetHostByAddr(name, port), 0);
    EXPECT_STREQ(name.c_str(), "localhost");
    SockAddrStore any(RZMBString("::"), SockAddrStore::ModeParse);
    EXPECT_EQ(any.GetHostByAddr(name, port), 0);
    EXPECT_STREQ(name.c_str(), "");
    SockAddrStore v6(RZMBString("2001:db8::9"), SockAddrStore::ModeParse);
    // A missing name gives EAI_NONAME for IPv6 but -1 for IPv4 further down, so callers should
    // test for non-zero and not for one code. The code also stays in the status.
    EXPECT_EQ(v6.GetHostByAddr(name, port), EAI_NONAME);
    EXPECT_EQ(v6.GetStatus(), EAI_NONAME);
    SockAddrStore one(RZMBString("192.0.2.1"), SockAddrStore::ModeParse);
    EXPECT_STREQ(one.GetHostName().toUtf8().c_str(), "one.example");
    SockAddrStore two(RZMBString("192.0.2.2"), SockAddrStore::ModeParse);
    EXPECT_EQ(two.GetHostByAddr(name, port), -1);
    EXPECT_TRUE(two.GetHostName().isEmpty());
}

// Follows the rules of the wide splitter. "[ ::1 ]" shows that blanks inside the brackets are
// trimmed as well, after the brackets are gone.
TEST_F(NetUtilTest, SplitHostPortNarrowTable) {
    const struct {
        const char* text;
        bool ipv6;
        bool split;
        const char* host;
        const char* port;
    } cases[] = {
        {"[::1]:1935", true, true, "::1", "1935"},
        {"[::1]", true, false, "::1", ""},
        {"host:1935", false, true, "host", "1935"},
        {" host : 1935 ", false, true, "host", "1935"},
        {"host", false, false, "host", ""},
        {"[ ::1 ]", true, false, "::1", ""},
        {"[::1]:80", false, true, "[", ":1]:80"},
        {"::1", true, true, "", ":1"},
        {"", true, false, "", ""},
    };
    for (const auto& c : cases) {
        RZNetUtil::setIPv6Enabled(c.ipv6);
        // Filled beforehand, so that an output left unwritten is noticed.
        RZMBString host("x"), port("x");
        EXPECT_EQ(RZNetUtil::splitHostPortNarrow(RZMBString(c.text), host, port), c.split) << c.text;
        EXPECT_STREQ(host.c_str(), c.host) << c.text;
        EXPECT_STREQ(port.c_str(), c.port) << c.text;
        // The wide twin agrees.
        RZString wh, wp;
        // Runs the same row through the wide version and compares the result and the host, so a
        // change to one of the two that is not made in the other fails here.
        EXPECT_EQ(RZNetUtil::splitHostPort(RZString(c.text), wh, wp), c.split) << c.text;
        EXPECT_STREQ(wh.toUtf8().c_str(), c.host) << c.text;
    }
    RZNetUtil::setIPv6Enabled(false);
    RZMBString host, port;
    EXPECT_FALSE(RZNetUtil::stripBracketsNarrow(host));
    RZMBString b("[a]");
    EXPECT_TRUE(RZNetUtil::stripBracketsNarrow(b));
    EXPECT_STREQ(b.c_str(), "a");
}

// The text must be used up completely: a port is digits only, from 0 to 65535, and an empty port
// after ':' fails. 4294967376 is 2^32 + 80 and would pass as 80 if the number wrapped at 32 bits.
// Brackets are accepted around IPv6 addresses only. Names fail, as nothing is resolved.
TEST_F(NetUtilTest, ParseAddressPortTable) {
    const struct {
        const char* text;
        bool ipv6;
        bool ok;
        int32_t port;
        const char* address;
    } cases[] = {
        {"192.168.0.1:8080", false, true, 8080, "192.168.0.1"},
        {"192.168.0.1", false, true, 0, "192.168.0.1"},
        {"[::1]:80", true, true, 80, "::1"},
        {"[::1]:80", false, false, 0, ""},
        {"::1", true, true, 0, "::1"},
        {"[1.2.3.4]:80", true, false, 0, ""},
        {"2001:db8::1:80", true, true, 0, "2001:db8::1:80"},  // a whole address, no port
        {"10.0.0.1:65535", false, true, 65535, "10.0.0.1"},
        {"10.0.0.1:0", false, true, 0, "10.0.0.1"},
        {"10.0.0.1:65536", false, false, 0, ""},
        {"10.0.0.1:-1", false, false, 0, ""},
        {"10.0.0.1:+80", false, false, 0, ""},
        {"10.0.0.1:80x", false, false, 0, ""},
        {"10.0.0.1:", false, false, 0, ""},
        {"10.0.0.1:4294967376", false, false, 0, ""},
        {"[::1:80", true, false, 0, ""},
        {"host", false, false, 0, ""},
        {"host:80", false, false, 0, ""},
    };
    for (const auto& c : cases) {
        RZNetUtil::setIPv6Enabled(c.ipv6);
        SockAddrStore out;
        // -7 cannot come from a valid text, so success without a written port is caught. A missing
        // port is written as 0.
        int32_t port = -7;
        EXPECT_EQ(RZNetUtil::parseAddressPort(RZMBString(c.text), &port, out), c.ok) << c.text;
        // After a failure the outputs are not checked, so callers must not count on what they
        // hold.
        if (!c.ok) continue;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(out.GetPort(), c.port) << c.text;
        EXPECT_EQ(text(out), c.address) << c.text;
    }
}

TEST(RZNetUtilTest, SmallTexts) {
    RZMBString v6("::1");
    EXPECT_TRUE(RZNetUtil::bracketIPv6(v6));
    EXPECT_STREQ(v6.c_str(), "[::1]");
    // The second call finds "[::1]", which is no longer a bare IPv6 address, so brackets are never
    // doubled.
    EXPECT_FALSE(RZNetUtil::bracketIPv6(v6));
    RZMBString v4("10.0.0.1");
    EXPECT_FALSE(RZNetUtil::bracketIPv6(v4));
    // The port is passed by pointer; leaving it out gives the host alone, without a ':'.
    int32_t port = 1935;
    EXPECT_STREQ(RZNetUtil::formatHostPort(RZString(u"h"), &port).toUtf8().c_str(), "h:1935");
    EXPECT_STREQ(RZNetUtil::formatHostPort(RZString(u"h")).toUtf8().c_str(), "h");
    EXPECT_STREQ(RZString(RZNetUtil::getFamilySuffix(AF_INET)).toUtf8().c_str(), "/v4");
    EXPECT_STREQ(RZString(RZNetUtil::getFamilySuffix(AF_INET6)).toUtf8().c_str(), "/v6");
    EXPECT_STREQ(RZString(RZNetUtil::getFamilySuffix(AF_UNIX)).toUtf8().c_str(), "/other");
    // Empty text is not an address here, although Parse reads it as the any address.
    EXPECT_FALSE(RZNetUtil::isNumericAddress(RZString()));
    EXPECT_TRUE(RZNetUtil::isNumericAddress(RZString(u"10.0.0.1")));
}

// Blanks at the start of a line are skipped, but those around '=' belong to the key and the value,
// so "mode " with " on" matches and "mode" with "on" does not. The first '=' splits, which leaves
// "a=b" as the value of name. A line without '=' is its own key and value, and a line with an
// empty key is ignored.
TEST(RZNetUtilTest, FileHasSetting) {
    // mkstemp writes the real name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/zelnetXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "  mode = on\nflag\n=skipped\nname=a=b\n";
    // The size minus one keeps the terminating null out of the file.
    ASSERT_EQ(write(fd, body, sizeof body - 1), ssize_t(sizeof body - 1));
    close(fd);
    RZString p(path);
    EXPECT_TRUE(RZNetUtil::fileHasSetting(p, RZMBString("mode "), RZMBString(" on")));
    EXPECT_FALSE(RZNetUtil::fileHasSetting(p, RZMBString("mode"), RZMBString("on")));
    EXPECT_TRUE(RZNetUtil::fileHasSetting(p, RZMBString("flag"), RZMBString("flag")));
    EXPECT_FALSE(RZNetUtil::fileHasSetting(p, RZMBString(""), RZMBString("skipped")));
    EXPECT_TRUE(RZNetUtil::fileHasSetting(p, RZMBString("name"), RZMBString("a=b")));
    unlink(path);
    // A file that cannot be found counts as not having the setting.
    EXPECT_FALSE(RZNetUtil::fileHasSetting(p, RZMBString("flag"), RZMBString("flag")));
}

// The default host name and the local host name are separate settings: clearing one must leave the
// other as it was.
TEST(RZNetUtilTest, HostNamesHaveTheirOwnStorage) {
    RZNetUtil::setHostName(RZString(u"media1"));
    RZNetUtil::setLocalHostName(RZString(u"box7"));
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "media1");
    EXPECT_STREQ(RZNetUtil::getLocalHostName().toUtf8().c_str(), "box7");
    RZNetUtil::setLocalHostName(RZString());
    EXPECT_STREQ(RZNetUtil::getLocalHostName().toUtf8().c_str(), "localhost");
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "media1");
    RZNetUtil::setHostName(RZString());
}

// Covers the state that initNetwork derives from the adapters and the machine name. With IPv6 off
// the IPv6 address is ignored although the fake offers it, and AF_UNSPEC gives the IPv4 text
// alone.
TEST(RZNetUtilTest, InitNetworkFillsTheState) {
    FakeResolverScope scope;
    scope.fake->setMachineName("box");
    scope.fake->addName("box", {"203.0.113.7", "2001:db8::7"});
    scope.fake->setAdapters({FakeNetResolver::address("203.0.113.7", 2), FakeNetResolver::address("2001:db8::7", 2)});
    RZNetUtil::initNetwork(false);
    EXPECT_FALSE(RZNetUtil::isIPv6Enabled());
    EXPECT_STREQ(RZNetUtil::getLocalAddressText(AF_INET).toUtf8().c_str(), "203.0.113.7");
    EXPECT_STREQ(RZNetUtil::getLocalAddressText(AF_UNSPEC).toUtf8().c_str(), "203.0.113.7");
    EXPECT_TRUE(RZNetUtil::getLocalAddressText(AF_INET6).isEmpty());
    EXPECT_STREQ(RZNetUtil::getLoopbackText(AF_UNSPEC).toUtf8().c_str(), "127.0.0.1");
    EXPECT_STREQ(RZNetUtil::getLoopbackText(AF_INET6).toUtf8().c_str(), "::1");
    EXPECT_STREQ(RZNetUtil::getMachineHostName().toUtf8().c_str(), "box");
    // This half runs only where the machine itself can use IPv6; elsewhere the test ends without
    // it.
    if (RZNetUtil::probeIPv6()) {
        RZNetUtil::initNetwork(true);
        EXPECT_TRUE(RZNetUtil::isIPv6Enabled());
        EXPECT_TRUE(RZNetUtil::isIPv6Available());
        // With both families the texts are joined, the IPv6 one in brackets, while the loopback
        // text for AF_UNSPEC changes to the IPv6 form.
        EXPECT_STREQ(RZNetUtil::getLocalAddressText(AF_UNSPEC).toUtf8().c_str(), "203.0.113.7[2001:db8::7]");
        EXPECT_STREQ(RZNetUtil::getLoopbackText(AF_UNSPEC).toUtf8().c_str(), "::1");
    }
    // This test has no fixture to reset the switch, so it turns IPv6 off here itself.
    RZNetUtil::initNetwork(false);
}

}  // namespace
