/*
 * Checks how URL splits a text into scheme, host, port, application, instance, path and query, how
 * nested URLs are resolved, and how the free functions for queries, character classes, file paths
 * and escaping behave. Most tests walk a table of inputs and expected results; kValid and kInvalid
 * go through both the URL class and parseUrl. Bracketed IPv6 hosts depend on a process-wide
 * switch, so a test that needs a certain setting holds an IPv6Scope while it parses.
 */
#include "URL.h"

#include <gtest/gtest.h>

#include <string>

#include "RZNetUtil.h"

using ktl::util::InvalidURLException;
using ktl::util::URL;

namespace {

// Copies by length and stays in UTF-16, so host and path texts are compared unit by unit with the
// u"" literals.
std::u16string u16(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }
std::string bytes(const RZMBString& s) { return std::string(s.c_str(), size_t(s.length())); }

// Sets the process-wide IPv6 switch for one scope.
class IPv6Scope {
public:
    // m_old is set before the body runs, so it takes the old value before the switch is changed.
    explicit IPv6Scope(bool on) : m_old(RZNetUtil::isIPv6Enabled()) { RZNetUtil::setIPv6Enabled(on); }
    // Being a destructor, this also runs when an ASSERT or an exception leaves the test early, so
    // the setting does not leak into later tests.
    ~IPv6Scope() { RZNetUtil::setIPv6Enabled(m_old); }

private:
    bool m_old;
};

// One row: the input text, the state of the IPv6 switch, and then the value each getter must
// return.
struct UrlCase {
    const char* name;
    const char16_t* text;
    bool ipv6;
    const char16_t* scheme;
    const char16_t* host;
    // The authority exactly as written, blanks and brackets included, while host and port are
    // cleaned: " host : 1936 " gives the host "host" and the port 1936. It is empty in the short
    // form.
    const char16_t* hostport;
    // -1 stands for a port that is absent, zero or not a number.
    int32_t port;
    const char16_t* app;
    // What follows the application, further slashes included, as in "inst/x". It is "_definst_"
    // when there is an application but no instance, and empty when there is no application either.
    const char16_t* instance;
    // Application and instance joined by '/', so it is "/" when both are empty. It shows the
    // default instance, which path does not.
    const char16_t* appInstance;
    // The text behind the slash that ends the authority, up to the '?'. It stays as written:
    // "app/" keeps its last slash although the application is "app".
    const char16_t* path;
    const char16_t* query;
    const char16_t* withoutQuery;
    // True for a text without "//" behind the scheme, such as "rtmp:/app" or "rtmp::1936/app"; the
    // host is then "localhost".
    bool shortForm;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

const UrlCase kValid[] = {
    {"full", u"rtmp://host:1935/app/inst/x?a=1&b=2", false, u"rtmp", u"host", u"host:1935", 1935, u"app",
     u"inst/x", u"app/inst/x", u"app/inst/x", u"a=1&b=2", u"rtmp://host:1935/app/inst/x", false},
    {"default_instance", u"rtmp://host/app", false, u"rtmp", u"host", u"host", -1, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host/app", false},
    {"trailing_slash", u"rtmpt://host:80/app/", false, u"rtmpt", u"host", u"host:80", 80, u"app", u"_definst_",
     u"app/_definst_", u"app/", u"", u"rtmpt://host:80/app/", false},
    {"no_app", u"rtmp://host", false, u"rtmp", u"host", u"host", -1, u"", u"", u"/", u"", u"", u"rtmp://host",
     false},
    {"no_app_slash", u"rtmp://host/", false, u"rtmp", u"host", u"host", -1, u"", u"", u"/", u"", u"",
     u"rtmp://host/", false},
    {"port_zero", u"rtmp://host:0/app", false, u"rtmp", u"host", u"host:0", -1, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host:0/app", false},
    {"port_not_a_number", u"rtmp://host:x/app", false, u"rtmp", u"host", u"host:x", -1, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host:x/app", false},
    {"port_blanks", u"rtmp:// host : 1936 /app", false, u"rtmp", u"host", u" host : 1936 ", 1936, u"app",
     u"_definst_", u"app/_definst_", u"app", u"", u"rtmp:// host : 1936 /app", false},
    {"scheme_case_kept", u"RTMPE://Host/App", false, u"RTMPE", u"Host", u"Host", -1, u"App", u"_definst_",
     u"App/_definst_", u"App", u"", u"RTMPE://Host/App", false},
    {"other_scheme", u"http://web:8080/a/b", false, u"http", u"web", u"web:8080", 8080, u"a", u"b", u"a/b", u"a/b",
     u"", u"http://web:8080/a/b", false},
    {"query_without_path", u"rtmp://host?x=1", false, u"rtmp", u"host", u"host", -1, u"", u"", u"/", u"", u"x=1",
     u"rtmp://host", false},
    {"empty_query", u"rtmp://host/app?", false, u"rtmp", u"host", u"host", -1, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host/app", false},
    {"query_holds_url", u"rtmp://host/app?u=rtmp://x/y?z", false, u"rtmp", u"host", u"host", -1, u"app",
     u"_definst_", u"app/_definst_", u"app", u"u=rtmp://x/y?z", u"rtmp://host/app", false},
    {"short", u"rtmp:/app", false, u"rtmp", u"localhost", u"", -1, u"app", u"_definst_", u"app/_definst_", u"app",
     u"", u"rtmp:/app", true},
    {"short_instance_query", u"rtmfp:/app/i?q", false, u"rtmfp", u"localhost", u"", -1, u"app", u"i", u"app/i",
     u"app/i", u"q", u"rtmfp:/app/i", true},
    {"short_no_app", u"rtmp:/", false, u"rtmp", u"localhost", u"", -1, u"", u"", u"/", u"", u"", u"rtmp:/", true},
    {"short_port", u"rtmp::1936/app", false, u"rtmp", u"localhost", u"", 1936, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp::1936/app", true},
    {"negative_port", u"rtmp://host:-5/app", false, u"rtmp", u"host", u"host:-5", -5, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host:-5/app", false},
    // IPv6 off: the first ':' splits, so a bracketed address is not understood.
    {"v6_off", u"rtmp://[::1]:1935/app", false, u"rtmp", u"[", u"[::1]:1935", -1, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://[::1]:1935/app", false},
    {"v6_port", u"rtmp://[::1]:1935/app", true, u"rtmp", u"::1", u"[::1]:1935", 1935, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://[::1]:1935/app", false},
    {"v6_no_port", u"rtmp://[fe80::1%eth0]/app/i", true, u"rtmp", u"fe80::1%eth0", u"[fe80::1%eth0]", -1,
     u"app", u"i", u"app/i", u"app/i", u"", u"rtmp://[fe80::1%eth0]/app/i", false},
    {"v6_on_plain_host", u"rtmp://host:99/app", true, u"rtmp", u"host", u"host:99", 99, u"app", u"_definst_",
     u"app/_definst_", u"app", u"", u"rtmp://host:99/app", false},
};

class UrlValid : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlValid, Fields) {
    const UrlCase& c = GetParam();
    // Must stand before the URL is built, because the switch is consulted during parsing: the same
    // "[::1]:1935" gives the host "[" with it off and "::1" with it on.
    IPv6Scope v6(c.ipv6);
    URL u{RZString(c.text)};
    EXPECT_EQ(u16(u.getUrl()), c.text);
    EXPECT_EQ(u16(u.getScheme()), c.scheme);
    EXPECT_EQ(u16(u.getHost()), c.host);
    EXPECT_EQ(u16(u.getHostPort()), c.hostport);
    EXPECT_EQ(u.getPort(), c.port);
    EXPECT_EQ(u16(u.getApp()), c.app);
    EXPECT_EQ(u16(u.getInstance()), c.instance);
    EXPECT_EQ(u16(u.getAppInstance()), c.appInstance);
    EXPECT_EQ(u16(u.getPath()), c.path);
    EXPECT_EQ(u16(u.getQuery()), c.query);
    EXPECT_EQ(u16(u.getUrlWithoutQuery()), c.withoutQuery);
    EXPECT_EQ(u.isShortForm(), c.shortForm);

    // The same through parseUrl, and a copy carries every field.
    RZString scheme, host, app, instance, path;
    // No row expects port 12345, and shortForm starts as the opposite of the expected value, so an
    // output that parseUrl failed to write would show up.
    int32_t port = 12345;
    bool shortForm = !c.shortForm;
    ASSERT_TRUE(ktl::util::parseUrl(RZString(c.text), &scheme, &host, &port, &app, &instance, &path, &shortForm));
    EXPECT_EQ(u16(scheme), c.scheme);
    EXPECT_EQ(u16(host), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(u16(app), c.app);
    EXPECT_EQ(u16(instance), c.instance);
    EXPECT_EQ(u16(path), c.path);
    EXPECT_EQ(shortForm, c.shortForm);
    URL copy(u);
    EXPECT_EQ(u16(copy.getHostPort()), c.hostport);
    EXPECT_EQ(u16(copy.getAppInstance()), c.appInstance);
    EXPECT_EQ(copy.getPort(), c.port);
}

// The name column becomes part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UrlValid, ::testing::ValuesIn(kValid),
                         [](const ::testing::TestParamInfo<UrlCase>& i) { return std::string(i.param.name); });

struct BadCase {
    const char* name;
    const char16_t* text;
    bool ipv6;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

const BadCase kInvalid[] = {
    {"empty", u"", false},
    {"no_separator", u"host/app", false},
    {"empty_authority", u"rtmp:///app", false},
    {"empty_scheme_short", u":/app", false},
    {"empty_scheme_full", u"://host/app", false},
    {"empty_host", u"rtmp://:1935/app", false},
    // The port form with an empty port is port 0, not the short form with the scheme "rtmp:".
    {"short_port_empty", u"rtmp::/app", false},
    {"short_port_without_app", u"rtmp::1936", false},
    {"short_port_not_a_number", u"rtmp::x/app", false},
    {"separator_only_in_query", u"host?rtmp://x/app", false},
    {"v6_without_brackets", u"rtmp://::1/app", true},
};

class UrlInvalid : public ::testing::TestWithParam<BadCase> {};

TEST_P(UrlInvalid, ThrowsWithTheText) {
    const BadCase& c = GetParam();
    IPv6Scope v6(c.ipv6);
    try {
        URL u{RZString(c.text)};
        // Reached only when the constructor did not throw; the parts it found help to see how the
        // text was misread.
        ADD_FAILURE() << "parsed: scheme " << bytes(u.getScheme().toUtf8()) << " host "
                      << bytes(u.getHost().toUtf8());
    } catch (const InvalidURLException& e) {
        // The exception carries the whole input and no message, so a handler has to build its own
        // wording from getURL.
        EXPECT_EQ(u16(e.getURL()), c.text);
        EXPECT_TRUE(e.getMessage().isEmpty());
    }
    RZString scheme(u"keep");
    EXPECT_FALSE(ktl::util::parseUrl(RZString(c.text), &scheme, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    EXPECT_EQ(u16(scheme), u"keep");
}

INSTANTIATE_TEST_SUITE_P(Table, UrlInvalid, ::testing::ValuesIn(kInvalid),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(UrlTest, NewRecordAndFailedParseKeepsThePreviousOne) {
    URL u;
    EXPECT_EQ(u.getPort(), -1);
    EXPECT_FALSE(u.isShortForm());
    EXPECT_TRUE(u.getUrl().isEmpty());
    u.parse(RZString(u"rtmp://a:1/b"));
    // parse is called on a record that is already filled. A failure must leave the old address and
    // port as they were, not a mix of old and new fields.
    EXPECT_THROW(u.parse(RZString(u"nonsense")), InvalidURLException);
    EXPECT_EQ(u16(u.getUrl()), u"rtmp://a:1/b");
    EXPECT_EQ(u.getPort(), 1);
    URL other;
    other = u;
    EXPECT_EQ(u16(other.getHost()), u"a");
}

TEST(UrlTest, PathWithQueryAndParameters) {
    URL u{RZString(u"rtmp://host:1935/app/inst/x?a=1&b=2")};
    // The '?' is put back only when there is a query; the URL without one further down gives the
    // bare path.
    EXPECT_EQ(u16(u.getPathWithQuery()), u"app/inst/x?a=1&b=2");
    EXPECT_EQ(u16(u.getQueryParameter(RZString(u"b"))), u"2");
    EXPECT_EQ(u16(u.getQueryParameter(RZString(u"a"))), u"1");
    // A missing parameter gives an empty text, so a caller cannot tell it from a parameter with an
    // empty value.
    EXPECT_EQ(u16(u.getQueryParameter(RZString(u"c"))), u"");
    URL plain{RZString(u"rtmp://host/app")};
    EXPECT_EQ(u16(plain.getPathWithQuery()), u"app");
}

TEST(UrlTest, NestedUrlsResolveToTheInnermost) {
    // The whole query is the nested URL, and the outer URL has no application of its own.
    URL edge{RZString(u"rtmp://edge/?rtmp://origin/app")};
    EXPECT_TRUE(edge.hasNestedUrl());
    URL r = edge.resolve();
    EXPECT_EQ(u16(r.getUrl()), u"rtmp://origin/app");
    EXPECT_EQ(u16(r.getHost()), u"origin");
    EXPECT_EQ(u16(r.getAppInstance()), u"app/_definst_");

    // The nested text is percent-decoded before it is parsed.
    URL enc{RZString(u"rtmpe://edge:1935/?rtmp://origin:1936/app/i%3Fx%3d1")};
    // Decoding turns %3F into '?' and %3d into '=', so the nested URL gets a query of its own,
    // "x=1". Hex digits of either case are accepted.
    URL n = enc.getNestedUrl();
    EXPECT_EQ(u16(n.getUrl()), u"rtmp://origin:1936/app/i?x=1");
    EXPECT_EQ(u16(n.getQuery()), u"x=1");

    URL chain{RZString(u"rtmp://a/?rtmpt://b/?RTMFP://c:5/app/inst")};
    URL c = chain.resolve();
    EXPECT_EQ(u16(c.getHost()), u"c");
    EXPECT_EQ(c.getPort(), 5);

    URL direct{RZString(u"rtmp://h/app")};
    EXPECT_FALSE(direct.hasNestedUrl());
    // With nothing nested, resolve gives the URL itself.
    EXPECT_EQ(u16(direct.resolve().getUrl()), u"rtmp://h/app");
}

TEST(UrlTest, NestedAndResolveFailures) {
    // True when the chosen call, getNestedUrl or resolve, throws InvalidURLException.
    auto throws = [](const char16_t* text, bool nested) {
        // Built outside the try, so an exception from parsing the outer text is not taken for the
        // expected one. The braces matter: URL u(RZString(text)) would declare a function.
        URL u{RZString(text)};
        try {
            if (nested)
                u.getNestedUrl();
            else
                u.resolve();
            return false;
        } catch (const InvalidURLException&) {
            return true;
        }
    };
    EXPECT_TRUE(throws(u"rtmp://edge/app?rtmp://origin/app", true));  // a path before the query
    EXPECT_TRUE(throws(u"rtmp://edge?rtmp://origin/app", true));      // no '/' before the '?'
    EXPECT_TRUE(throws(u"rtmp://edge/?http://origin/app", true));     // not of the RTMP family
    // The nested URL must begin right behind the '?'; with "x=" in front the query is an ordinary
    // parameter.
    EXPECT_TRUE(throws(u"rtmp://edge/?x=rtmp://origin/app", true));
    EXPECT_TRUE(throws(u"rtmp://edge/?rtmp://", true));               // the nested text is invalid
    EXPECT_TRUE(throws(u"rtmps://h/app", false));                     // secure scheme not in the family
    EXPECT_TRUE(throws(u"http://h/app", false));
    EXPECT_TRUE(throws(u"rtmp://h", false));                          // no application
    EXPECT_TRUE(throws(u"rtmp://edge/?rtmp://origin", false));        // innermost has no application
    // The first nested URL is acceptable, but the one inside it has the wrong scheme, so resolve
    // has to check each level.
    EXPECT_TRUE(throws(u"rtmp://edge/?rtmp://o/?http://x/app", false));
    // A good chain, which shows that the helper can also return false.
    EXPECT_FALSE(throws(u"rtmp://edge/?rtmp://origin/app", false));
}

TEST(UrlTest, LongChainResolvesWithoutRecursion) {
    std::u16string text;
    // Each piece is 10 units long, so the last URL starts at 20000 and resolve has to pass 2000
    // outer URLs to reach it.
    for (int i = 0; i < 2000; ++i) text += u"rtmp://e/?";
    text += u"rtmp://last/app";
    URL u{RZString(text.c_str())};
    EXPECT_EQ(u16(u.resolve().getHost()), u"last");
}

TEST(UrlTest, RtmpFamily) {
    // Case is ignored, but the whole text must match: a missing letter, an extra letter or a
    // trailing blank in the second list is enough to fail.
    for (const char16_t* s : {u"rtmp", u"RTMPT", u"rtmpe", u"RtmpTE", u"rtmpd", u"rtmfp"})
        EXPECT_TRUE(ktl::util::isRtmpScheme(RZString(s))) << bytes(RZString(s).toUtf8());
    for (const char16_t* s : {u"rtmps", u"http", u"", u"rtmp ", u"rtm", u"rtmpx"})
        EXPECT_FALSE(ktl::util::isRtmpScheme(RZString(s))) << bytes(RZString(s).toUtf8());
}

TEST(QueryTextTest, StripAndGet) {
    // Both functions split at the first '?', so the second one stays in the query as plain text.
    EXPECT_EQ(u16(ktl::util::stripQuery(RZString(u"a/b?c=1?d"))), u"a/b");
    EXPECT_EQ(u16(ktl::util::getQuery(RZString(u"a/b?c=1?d"))), u"c=1?d");
    EXPECT_EQ(u16(ktl::util::stripQuery(RZString(u"a/b"))), u"a/b");
    EXPECT_EQ(u16(ktl::util::getQuery(RZString(u"a/b"))), u"");
    EXPECT_EQ(u16(ktl::util::getQuery(RZString(u"?"))), u"");
}

TEST(QueryTextTest, GetParameter) {
    // A name counts only at the start of the text or behind '&'. In "xname=1&name=2" the letters
    // "name=" also occur at index 1, inside "xname", and must be passed over to reach the value 2.
    // A missing name, an empty value and a name without '=' all give an empty text.
    struct {
        const char16_t* text;
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"xname=1&name=2", u"name", u"2"},
        {u"name=1", u"name", u"1"},
        {u"a=1", u"name", u""},
        {u"xname=1", u"name", u""},
        {u"a=1&name=&b=2", u"name", u""},
        {u"a=1&name=x&b", u"name", u"x"},
        {u"name=1&name=2", u"name", u"1"},  // the first parameter of the name wins
        {u"a=1&b=2", u"b", u"2"},
        {u"", u"a", u""},
        {u"name", u"name", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u16(ktl::util::getParameter(RZString(c.text), RZString(c.name))), c.value)
            << bytes(RZString(c.text).toUtf8());
}

TEST(QueryTextTest, QbexMarker) {
    // The rows show two ways to be marked: "&qbex" past the first character, or a query starting
    // with "qbex" together with the qbex host and the scheme rtmpt or rtmps. The false rows near
    // the end each take away one of these three conditions.
    struct {
        const char16_t* text;
        bool marked;
    } cases[] = {
        {u"rtmp://h/app?a=1&qbex", true},
        {u"&qbex", false},  // only after the first character
        {u"x&qbex", true},
        {u"rtmpt://qbex.host/app?qbex", true},
        {u"rtmps://qbex.host/app?qbex=1", true},
        {u"rtmp://qbex.host/app?qbex", false},
        {u"rtmpt://qbex.host/app", false},
        {u"rtmpt://host/app?qbex", false},
        {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ktl::util::hasQbexMarker(RZString(c.text)), c.marked) << bytes(RZString(c.text).toUtf8());
}

TEST(QueryTextTest, PageHost) {
    // Needed for the "[::1]:80" row; with the switch off the first ':' would split inside the
    // brackets.
    IPv6Scope v6(true);
    // An empty page and pages of the schemes file and app count as local. For http and https the
    // host comes back without its port; other texts give an empty host.
    struct {
        const char16_t* page;
        const char16_t* host;
    } cases[] = {
        {u"", u"localhost"},
        {u"file:///c/page.html", u"localhost"},
        {u"app:/main.swf", u"localhost"},
        {u"http://example.com/page", u"example.com"},
        {u"HTTPS://h:8443/x/y", u"h"},
        {u"http://[::1]:80/x", u"::1"},
        {u"http://h", u""},  // no '/' behind the authority
        {u"ftp://h/x", u""},
        {u"example.com/page", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u16(ktl::util::getPageHost(RZString(c.page))), c.host) << bytes(RZString(c.page).toUtf8());
}

TEST(QueryTextTest, PadNumbers) {
    // Each run of digits is read as a number and written with at least five digits, so "007"
    // becomes "00007". Longer numbers such as 123456 keep their length. In equal width, version
    // parts compare in the right order as plain text: "00010" sorts after "00009", while "10"
    // sorts before "9".
    struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"1.10.3", u"00001.00010.00003"},
        {u"v123456b", u"v123456b"},
        {u"007", u"00007"},
        {u"", u""},
        {u"abc", u"abc"},
        {u"99999999999", u"2147483647"},  // beyond 32 bits: the largest value
        {u"r4-b12", u"r00004-b00012"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u16(ktl::util::padNumbers(RZString(c.in))), c.out) << bytes(RZString(c.in).toUtf8());
}

TEST(CharClassTest, TableMembers) {
    using ktl::util::isCharClass;
    // Every class by its members, checked against the whole 32-127 range.
    struct {
        int bit;
        const char* members;
    } classes[] = {
        {1, "%+-/0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"},
        {2, "+-/0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"},
        {4, " !#$%&'()+,-/0123456789;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}~"},
        {8, "!$&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"},
        {16, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~"},
    };
    for (const auto& c : classes) {
        std::string members = c.members;
        // Walks all 96 units from 32 to 127, so a unit that is wrongly in a class is found as well
        // as one that is missing.
        for (int u = 32; u < 128; ++u)
            EXPECT_EQ(isCharClass(static_cast<char16_t>(u), c.bit), members.find(char(u)) != std::string::npos)
                << "bit " << c.bit << " unit " << u;
    }
    for (int u = 32; u < 128; ++u) {
        // Class 32 holds the units that need no escaping in XML: all but the five special
        // characters. Unit 127 counts as a member too.
        bool xml = u != '"' && u != '&' && u != '\'' && u != '<' && u != '>';
        EXPECT_EQ(isCharClass(static_cast<char16_t>(u), 32), xml) << u;
    }
    for (int bit : {1, 2, 4, 8, 16, 32}) {
        EXPECT_FALSE(isCharClass(0, bit));
        EXPECT_FALSE(isCharClass(31, bit));
        // The tested units from 0x80 up belong to class 2 and to no other class; 0 and 31 belong
        // to none.
        EXPECT_EQ(isCharClass(0x80, bit), bit == 2);
        EXPECT_EQ(isCharClass(0xFFFF, bit), bit == 2);
    }
    // The second argument may combine classes, and one match is enough: '%' is in class 1 but not
    // in 2 or 8, so 1 | 2 gives true and 2 | 8 gives false.
    EXPECT_TRUE(isCharClass(u'%', 1 | 2));
    EXPECT_FALSE(isCharClass(u'%', 2 | 8));
}

TEST(FilePathTest, Validity) {
    // Empty parts ("a//b") and the parts "." and ".." are refused, while dots inside a name
    // ("a..b", ".a") and one slash at the end are fine. The characters '.', ':' and '%' are
    // accepted inside a path but not as its last character.
    struct {
        // Two rows split their literal before the 'b' because a hex escape takes in all hex digits
        // that follow: "\x01b" would be the single unit 0x1B.
        const char16_t* path;
        bool valid;
    } cases[] = {
        {u"a/b.txt", true},
        {u"/a/b", true},
        {u"a/", true},
        {u"/", true},
        {u"x", true},
        {u".a", true},
        {u"a..b", true},
        {u"dir/file-1_2 (copy).flv", true},
        {u"\u00e9t\u00e9/\u20ac", true},
        {u"a%20b", true},
        {u"C:/x", true},  // ':' is allowed; what a drive form means is the path functions' concern
        {u"", false},
        {u"a//b", false},
        {u"//a", false},
        {u"a/./b", false},
        {u"a/../b", false},
        {u"./a", false},
        {u"../a", false},
        {u"a/..", false},
        {u"a.", false},
        {u"a:", false},
        {u"a%", false},
        {u"a*b", false},
        {u"a\\b", false},
        {u"a?b", false},
        {u"a\"b", false},
        {u"a<b", false},
        {u"a>b", false},
        {u"a|b", false},
        {u"a\x01" u"b", false},
        {u"a\x7f" u"b", false},
        {u".", false},
        {u"..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ktl::util::isValidFilePath(RZString(c.path)), c.valid) << bytes(RZString(c.path).toUtf8());
}

TEST(EncoderTest, PercentEncodeWide) {
    // Works on UTF-16 units, not on UTF-8 bytes: U+00E9 becomes "%e9" and U+20AC becomes "%20ac"
    // with four digits. Small values are padded to two digits, as in "%01". The separators in the
    // second row pass through, so a whole address can be encoded.
    struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"a b", u"a%20b"},
        {u"a/b?c=d&e;f:g@h", u"a/b?c=d&e;f:g@h"},
        {u"%#~", u"%25%23%7e"},
        {u"\u00e9", u"%e9"},
        {u"\u20ac", u"%20ac"},
        {u"\x01", u"%01"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        RZString s(c.in);
        EXPECT_TRUE(ktl::util::percentEncode(s));
        // The result is written back into the argument, so s is compared with the expected text
        // after the call.
        EXPECT_EQ(u16(s), c.out);
    }
}

TEST(EncoderTest, PercentEncodeBytesAndXmlEscape) {
    RZMBString s("a b~-._/Z9");
    EXPECT_TRUE(ktl::util::percentEncodeUtf8(s));
    // Unlike percentEncode, this one encodes '/' and leaves '~' alone.
    EXPECT_EQ(bytes(s), "a%20b~-._%2fZ9");
    RZMBString u("\xC3\xA9!");
    ktl::util::percentEncodeUtf8(u);
    // Works byte by byte, so the one character U+00E9 gives two escapes, %c3 and %a9.
    EXPECT_EQ(bytes(u), "%c3%a9%21");

    RZMBString x("a\"b&c'd<e>f");
    EXPECT_TRUE(ktl::util::xmlEscape(x));
    // Each replacement itself begins with '&', which must not be escaped again; otherwise the
    // quote would end up as "&amp;quot;".
    EXPECT_EQ(bytes(x), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    RZMBString raw("\x01\xC3\xA9\x7f");
    ktl::util::xmlEscape(raw);
    EXPECT_EQ(bytes(raw), "\x01\xC3\xA9\x7f");  // control and high bytes pass unchanged
}

}  // namespace
