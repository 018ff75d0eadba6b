/*
 * Checks the parsing of host and port lists, their formatting back to text, and counting and
 * picking single ports across all ranges. Most cases run through tables: text is parsed with a
 * preset of options, and the resulting list is turned into a compact string by show() for
 * comparison. The IPv6 switch in RZNetUtil is shared by the whole process and decides what the
 * presets allow, so it must be set before a preset is made.
 */
#include "RZHostPortList.h"

#include <gtest/gtest.h>

#include <string>

#include "RZNetUtil.h"

namespace {

std::string utf8(const RZString& s) { return s.toUtf8().c_str(); }

// Writes each entry as <host first last>, so the number of entries, their order and their values
// are compared at once. An empty list gives an empty string.
std::string show(const HostPortList& list) {
    std::string out;
    for (const HostPortRange& e : list)
        out += "<" + utf8(e.host) + " " + std::to_string(e.firstPort) + " " + std::to_string(e.lastPort) + ">";
    return out;
}

class HostPortListTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that turned IPv6 on does not change the outcome
    // of the next one.
    void TearDown() override { RZNetUtil::setIPv6Enabled(false); }
};

TEST_F(HostPortListTest, ParseTable) {
    enum Preset { List, Single };
    const struct {
        const char16_t* text;
        Preset preset;
        bool ipv6;
        const char* result;  // null: fails
    } cases[] = {
        {u"host:1935,8080-8090;[::1]:443", List, true, "<host 1935 1935><host 8080 8090><::1 443 443>"},
        {u"host:1935,8080-8090;[::1]:443", List, false, nullptr},
        {u"[::1]:443", List, false, nullptr},
        {u"host:0", List, false, nullptr},
        {u"host:65536", List, false, nullptr},
        {u"host:65535", List, false, "<host 65535 65535>"},
        {u"host:90-80", List, false, nullptr},
        {u"host:80-80", List, false, "<host 80 80>"},
        {u"host", List, false, "<host 0 0>"},
        {u"", List, false, ""},
        {u"", Single, false, nullptr},
        {u"host:1935", Single, false, "<host 1935 1935>"},
        {u"a:1;b:2", Single, false, nullptr},
        {u"host:1-2", Single, false, nullptr},
        {u"host:1,2", Single, false, nullptr},
        {u"host :1935", List, false, "<host 1935 1935>"},
        {u"  host  : 1935 , 1936 ;", List, false, "<host 1935 1935><host 1936 1936>"},
        {u"[ ::1 ]:80", List, true, "<::1 80 80>"},
        {u";;", List, false, ""},
        {u":80", List, false, "< 80 80>"},  // the (empty) default host
        {u"host:80;", List, false, "<host 80 80>"},
        {u"host:80;other:81", List, false, "<host 80 80><other 81 81>"},
        {u"host:-5", List, false, nullptr},  // below the minimum
        {u"host:abc", List, false, nullptr},
        {u"host:80,", List, false, nullptr},
        {u"host:80-", List, false, nullptr},
        {u"host:4294967376", List, false, nullptr},  // never wraps to 80
        {u"host:99999999999999999999", List, false, nullptr},
        {u"h\u00e9te:80", List, false, "<h\xc3\xa9te 80 80>"},
        {u"host:\u0661", List, false, nullptr},  // only ASCII digits
        {u"host:\u00a080", List, false, nullptr},  // only ASCII blanks
        {u"a:b:c", List, false, nullptr},
    };
    for (const auto& c : cases) {
        // Has to come before the preset below, which copies the state of the switch when it is
        // made.
        RZNetUtil::setIPv6Enabled(c.ipv6);
        HostPortListOptions options =
            c.preset == List ? HostPortListOptions::listPreset() : HostPortListOptions::singleAddressPreset();
        // The entry already in the list shows two rules: success appends to the list, and failure
        // leaves it as it was. The second row has "host:1935" parsed before "[::1]" fails, and
        // still nothing of it may show up.
        HostPortList out{HostPortRange(RZString(u"keep"), 1)};
        bool ok = parseHostPortList(RZString(c.text), out, options);
        std::string label = utf8(RZString(c.text)) + (c.ipv6 ? " v6" : "");
        if (!c.result) {
            EXPECT_FALSE(ok) << label << " gave " << show(out);
            EXPECT_EQ(show(out), "<keep 1 1>") << label;
            continue;
        }
        EXPECT_TRUE(ok) << label;
        EXPECT_EQ(show(out), std::string("<keep 1 1>") + c.result) << label;
    }
}

TEST_F(HostPortListTest, DefaultsAndBounds) {
    HostPortListOptions o = HostPortListOptions::listPreset();
    o.defaultHost = u"origin";
    o.defaultFirstPort = 1935;
    o.defaultLastPort = 1940;
    HostPortList out;
    // The first item has no host and takes origin, the second has no port and takes the range 1935
    // to 1940. Nothing follows the last semicolon, so no default entry is made from it.
    EXPECT_TRUE(parseHostPortList(RZString(u":80;edge;"), out, o));
    EXPECT_EQ(show(out), "<origin 80 80><edge 1935 1940>");
    o.minPort = -100;
    out.clear();
    // With the minimum lowered, negative ports are accepted. A range of them is ordered by size
    // without the sign, so -10 to -12 runs upwards.
    EXPECT_TRUE(parseHostPortList(RZString(u"h:-10 - -12"), out, o));
    EXPECT_EQ(show(out), "<h -10 -12>");
    out.clear();
    EXPECT_FALSE(parseHostPortList(RZString(u"h:-10-12"), out, o));  // one side below 1
    EXPECT_FALSE(parseHostPortList(RZString(u"h:-12--10"), out, o));  // |last| below |first|
}

TEST_F(HostPortListTest, PresetReadsTheSwitchWhenMade) {
    RZNetUtil::setIPv6Enabled(false);
    EXPECT_FALSE(HostPortListOptions::listPreset().allowBracketedHost);
    RZNetUtil::setIPv6Enabled(true);
    EXPECT_TRUE(HostPortListOptions::listPreset().allowBracketedHost);
    EXPECT_TRUE(HostPortListOptions::singleAddressPreset().allowBracketedHost);
    EXPECT_FALSE(HostPortListOptions::singleAddressPreset().allowRanges);
}

TEST_F(HostPortListTest, FormatRoundTrip) {
    RZNetUtil::setIPv6Enabled(true);
    HostPortList list;
    ASSERT_TRUE(parseHostPortList(RZString(u"host:1935,8080-8090;[::1]:443"), list, HostPortListOptions::listPreset()));
    RZString text = formatHostPortList(list);
    // Grouping by comma is not kept in the list, so the host is written again for each range. The
    // IPv6 host gets its brackets back; its colons would otherwise be mistaken for the one before
    // the port.
    EXPECT_EQ(utf8(text), "host:1935;host:8080-8090;[::1]:443");
    HostPortList again;
    ASSERT_TRUE(parseHostPortList(text, again, HostPortListOptions::listPreset()));
    EXPECT_EQ(again, list);
    EXPECT_EQ(utf8(formatHostPortList({})), "");
}

TEST_F(HostPortListTest, ItemParts) {
    RZString host, port, rest;
    // Starts as true, so the false expected after the first call proves that the function writes
    // it.
    bool bracketed = true;
    EXPECT_TRUE(parseHostPortItem(RZString(u"h:1,2;x:3"), host, port, rest, bracketed));
    EXPECT_EQ(utf8(host), "h");
    // The port part is returned as text, commas included, and is not parsed here. The item ends at
    // the first semicolon, which belongs neither to it nor to the rest.
    EXPECT_EQ(utf8(port), "1,2");
    EXPECT_EQ(utf8(rest), "x:3");
    EXPECT_FALSE(bracketed);
    EXPECT_TRUE(parseHostPortItem(RZString(u"[fe80::1]:9"), host, port, rest, bracketed));
    EXPECT_EQ(utf8(host), "fe80::1");
    EXPECT_TRUE(bracketed);
    // Empty brackets are no bracketed host, just a plain one.
    EXPECT_TRUE(parseHostPortItem(RZString(u"[]:9"), host, port, rest, bracketed));
    EXPECT_FALSE(bracketed);
    EXPECT_EQ(utf8(host), "[]");
}

TEST_F(HostPortListTest, CountAndPick) {
    HostPortList list{HostPortRange(RZString(u"a"), 10, 12), HostPortRange(RZString(u"b"), 20)};
    // The range 10 to 12 counts three ports, both ends included, and b adds one. Index 3 is thus
    // the first beyond a, and index 4 is out of range.
    EXPECT_EQ(countHostPorts(list), 4u);
    const struct {
        uint64_t index;
        bool ok;
        const char* host;
        int32_t port;
    } cases[] = {{0, true, "a", 10}, {1, true, "a", 11}, {2, true, "a", 12}, {3, true, "b", 20}, {4, false, "", 0},
                 {UINT64_MAX, false, "", 0}};
    for (const auto& c : cases) {
        HostPortRange out(RZString(u"none"), 0);
        EXPECT_EQ(pickHostPort(list, c.index, out), c.ok) << c.index;
        if (!c.ok) continue;
        EXPECT_EQ(utf8(out.host), c.host);
        EXPECT_EQ(out.firstPort, c.port);
        EXPECT_EQ(out.lastPort, c.port);
    }
    // A reversed positive range, 5 to 3, holds no ports. The range -10 to -12 holds three, and the
    // last one INT32_MAX, so the sum no longer fits into 32 signed bits.
    HostPortList odd{HostPortRange(RZString(u"x"), 5, 3), HostPortRange(RZString(u"n"), -10, -12),
                     HostPortRange(RZString(u"big"), 1, INT32_MAX)};
    EXPECT_EQ(countHostPorts(odd), 3u + uint64_t(INT32_MAX));
    HostPortRange out;
    // The empty range is skipped, so index 0 is -10 and index 1 is -11: negative ranges are walked
    // downwards.
    ASSERT_TRUE(pickHostPort(odd, 1, out));
    EXPECT_EQ(utf8(out.host), "n");
    EXPECT_EQ(out.firstPort, -11);
    // The highest valid index, one less than the count. Taking off the three ports of n leaves
    // INT32_MAX - 1, which added to the first port 1 gives INT32_MAX without overflow.
    ASSERT_TRUE(pickHostPort(odd, 2 + uint64_t(INT32_MAX), out));
    EXPECT_EQ(out.firstPort, INT32_MAX);
}

}  // namespace
