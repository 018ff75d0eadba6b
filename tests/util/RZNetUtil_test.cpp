#include "RZNetUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string u16(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }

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
        RZString host(u"old"), port(u"old");
        EXPECT_EQ(RZNetUtil::splitHostPort(RZString(c.text), host, port), c.split)
            << RZString(c.text).toUtf8().c_str() << " v6 " << c.ipv6;
        EXPECT_EQ(u16(host), c.host) << RZString(c.text).toUtf8().c_str();
        EXPECT_EQ(u16(port), c.port) << RZString(c.text).toUtf8().c_str();
    }
}

TEST_F(SplitTest, ParseHostPort) {
    RZString host;
    int32_t port = 77;
    EXPECT_TRUE(RZNetUtil::parseHostPort(RZString(u"h:1936"), host, port));
    EXPECT_EQ(u16(host), u"h");
    EXPECT_EQ(port, 1936);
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
    RZNetUtil::setLocalHostName(RZMBString("media1"));
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "media1");
    RZNetUtil::setLocalHostName(RZMBString(""));
    EXPECT_STREQ(RZNetUtil::getDefaultHostName().c_str(), "localhost");
}

}  // namespace
