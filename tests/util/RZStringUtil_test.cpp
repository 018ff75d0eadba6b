// The text functions below the string classes.
#include "RZStrUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Built from the stored length rather than up to the terminator, so a zero unit inside the text
// would still take part in the comparison.
std::u16string units(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }

// Turns a variable argument list into the va_list that vsnwprintf takes, so the tests can call it
// with literal arguments and odd sizes such as 0.
int32_t wideFormat(char16_t* target, int32_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = RZStrUtil::vsnwprintf(target, size, format, args);
    va_end(args);
    return n;
}

// A count of -1 runs up to the terminator. The letters trade case in both directions for s and c,
// while other specifiers, flags and widths stay. A doubled percent sign gets no special treatment,
// so "%%s" becomes "%%S", and a lone "%" at the end must not lead the scan past the text.
TEST(RZStrUtilFormat, SwapFormatSpecifiers) {
    struct Case {
        std::u16string in, out;
        int32_t count;
    } cases[] = {
        {u"%s=%S (%c)", u"%S=%s (%C)", -1},
        {u"%-5s", u"%-5s", -1},
        {u"%%s", u"%%S", -1},
        {u"%s%s", u"%S%s", 2},  // only the first count units
        {u"%", u"%", -1},
        {u"%d%C", u"%d%c", -1},
    };
    // The swap works in place, so each row is copied first and c.in stays as given.
    for (Case& c : cases) {
        std::u16string t = c.in;
        RZStrUtil::swapFormatSpecifiers(t.data(), c.count);
        EXPECT_EQ(t, c.out);
    }
}

// In both wide and narrow formats %S takes wide text and %s takes narrow text. The buffer is
// reused from call to call, so later checks can rely on what earlier calls left in it.
TEST(RZStrUtilFormat, WideExactFitCountsAsCut) {
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // Exactly the size: -1 and a terminated text one unit shorter.
    EXPECT_EQ(wideFormat(buf, 5, u"%S", u"abcde"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    // The first unit beyond the given size of 5 still holds the filler, so the terminator went
    // into buf[4].
    EXPECT_EQ(buf[5], u'#');
    EXPECT_EQ(wideFormat(buf, 5, u"%s", "abcd"), 4);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    EXPECT_EQ(wideFormat(buf, 5, u"%d", 1234567), -1);
    EXPECT_EQ(std::u16string(buf), u"1234");
    EXPECT_EQ(wideFormat(buf, 0, u"x"), -1);  // nothing written
    // Still the first digit of "1234" from the call before, which shows that size 0 leaves the
    // target alone.
    EXPECT_EQ(buf[0], u'1');
    EXPECT_EQ(RZStrUtil::snwprintf(buf, 8, u"%C%c", u'\u20AC', 'x'), 2);
    EXPECT_EQ(std::u16string(buf), u"\u20ACx");
}

// Three results are told apart: a text that fits returns its length, a text exactly as long as the
// size returns that size, and a longer one returns -1. The last two both leave a cut, terminated
// text, so a caller must compare the result with the size and not only with -1.
TEST(RZStrUtilFormat, NarrowFormattingMapsTheCutCases) {
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(RZStrUtil::snprintf(buf, 8, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    // Exactly the size: the size comes back, the text is cut and terminated.
    EXPECT_EQ(RZStrUtil::snprintf(buf, 5, "%s", "abcde"), 5);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(RZStrUtil::snprintf(buf, 5, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(buf, "abcd");
    // Wide text in a narrow format becomes UTF-8.
    EXPECT_EQ(RZStrUtil::snprintf(buf, 8, "%S", u"\u00E9t\u00E9"), 5);
    EXPECT_STREQ(buf, "\xC3\xA9t\xC3\xA9");
    // The precision counts UTF-8 bytes. Each character here takes two, so a limit of 3 admits one
    // whole character and the result is 2.
    EXPECT_EQ(RZStrUtil::snprintf(buf, 8, "%.3S", u"\u00E9\u00E9"), 2);  // no half character
    EXPECT_STREQ(buf, "\xC3\xA9");
    // The double nearest to 1.005 lies slightly below it, so two decimals round down.
    EXPECT_EQ(RZStrUtil::snprintf(buf, 8, "%.2f", 1.005), 4);
    EXPECT_STREQ(buf, "1.00");
}

TEST(RZStrUtilFormat, StreamsGetUtf8) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The result counts the units formatted, not the bytes written: six units here, but seven
    // bytes in the stream, because the accented letter takes two.
    EXPECT_EQ(RZStrUtil::fwprintf(f, u"%S %s %d\n", u"\u00E9", "x", 5), 6);
    std::rewind(f);
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "\xC3\xA9 x 5\n");
    EXPECT_EQ(RZStrUtil::fwprintf(nullptr, u"x"), -1);
}

// Both functions return the length the full result would have had, so a result not below the size
// means the text was cut.
TEST(RZStrUtilCopy, StrlcpyAndStrlcat) {
    char buf[8];
    EXPECT_EQ(RZStrUtil::strlcpy(buf, "abcdef", 4), 6u);
    EXPECT_STREQ(buf, "abc");
    // A marker to show that size 0 writes nothing, not even a terminator, while the source length
    // is still returned.
    buf[0] = 'z';
    EXPECT_EQ(RZStrUtil::strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(RZStrUtil::strlcpy(buf, "", 8), 0u);
    EXPECT_STREQ(buf, "");

    std::strcpy(buf, "ab");
    // 2 units present plus 6 to add gives 8. Size 6 leaves room for five characters and the
    // terminator.
    EXPECT_EQ(RZStrUtil::strlcat(buf, "cdefgh", 6), 8u);
    EXPECT_STREQ(buf, "abcde");
    // The target then counts as full: the result is 4 + 2 = 6 and nothing is written. The check
    // compares four bytes by length because no terminator exists.
    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within the size
    EXPECT_EQ(RZStrUtil::strlcat(full, "xy", 4), 6u);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

// A printable byte becomes itself and a blank, any other byte two hex digits and a blank. The byte
// 0x20 counts as printable, which gives three blanks in a row after "00".
TEST(RZStrUtilDump, DumpBytes) {
    EXPECT_EQ(units(RZStrUtil::dumpBytes("\x41\x0D\x7E", 3)), u"A 0D ~ ");
    EXPECT_EQ(units(RZStrUtil::dumpBytes("\x00\x20\x7F\xFF", 4)), u"00   7F FF ");
    std::string many(2000, 'a');
    // At two units per byte the full dump would take 4000 units, so the output stops at 2048.
    EXPECT_EQ(RZStrUtil::dumpBytes(many.data(), 2000).length(), 2048);
    EXPECT_TRUE(RZStrUtil::dumpBytes(nullptr, 3).isEmpty());
}

// Runs a tokenizer over a copy of text; returns every token.
std::vector<std::string> tokens(char* (*next)(char**), const std::string& text) {
    // The tokenizers move a char* cursor and their results are read as terminated strings, so they
    // work on a private, writable copy.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    char* cursor = buf.data();
    std::vector<std::string> out;
    while (char* t = next(&cursor)) {
        out.emplace_back(t);
        // Stops a tokenizer that no longer advances from looping for ever; the comparison then
        // fails on the surplus tokens.
        if (out.size() > 50) break;
    }
    EXPECT_EQ(*cursor, 0) << "the cursor ends on the terminator";
    EXPECT_EQ(next(&cursor), nullptr);
    return out;
}

using Tokens = std::vector<std::string>;

// Rows differ in what separates and what groups. nextToken drops parenthesised text and strips
// quotes and angle brackets, but keeps the backslash of an escaped closer. nextWord knows only
// white space. nextListItem keeps blanks, and nextSegment splits at semicolons alone. For
// nextCommaItem brackets and parentheses shield a comma and are kept, while quotes do not shield
// it.
TEST(RZStrUtilTokens, TokenizerTable) {
    struct Case {
        const char* name;
        char* (*next)(char**);
        std::string text;
        Tokens expected;
    } cases[] = {
        {"token", &RZStrUtil::nextToken, "a=\"b c\" ; <d> (x) e", {"a", "b c", "d", "e"}},
        {"token_escape", &RZStrUtil::nextToken, "\"a\\\"b\" <c\\>d>", {"a\\\"b", "c\\>d"}},
        {"token_comment_escape", &RZStrUtil::nextToken, "(a\\)b) c,,d;=", {"c", "d"}},
        {"token_open_group", &RZStrUtil::nextToken, "x \"open", {"x", "open"}},
        {"token_empty", &RZStrUtil::nextToken, " ,;= ", {}},
        {"word", &RZStrUtil::nextWord, "  one\ttwo\n\"thr ee\"", {"one", "two", "\"thr", "ee\""}},
        {"list", &RZStrUtil::nextListItem, "x y, z", {"x y", " z"}},
        {"list_groups", &RZStrUtil::nextListItem, "\"a,b\";(skip)c,<d;e>", {"a,b", "c", "d;e"}},
        {"segment", &RZStrUtil::nextSegment, "a,b;;c d;\"e;f\"", {"a,b", "c d", "e;f"}},
        {"comma", &RZStrUtil::nextCommaItem, " <a,b> c, \"d,e\",f", {"<a,b> c", "\"d", "e\"", "f"}},
        {"comma_comment", &RZStrUtil::nextCommaItem, "(x,y)z,w", {"(x,y)z", "w"}},
        {"comma_blank_only", &RZStrUtil::nextCommaItem, " , ,", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.next, c.text), c.expected) << c.name;

    // Both a null cursor address and a cursor that is itself null count as the end of the text.
    EXPECT_EQ(RZStrUtil::nextToken(nullptr), nullptr);
    char* nullCursor = nullptr;
    EXPECT_EQ(RZStrUtil::nextWord(&nullCursor), nullptr);
}

TEST(RZStrUtilQuotes, EscapeInnerQuotes) {
    struct Case {
        const char16_t* in;
        const char16_t* chars;
        // An earlier search result handed in: "x" returns true because of it, though it has no
        // blank. Empty text and text ending in a quote return false even so.
        bool found;
        const char16_t* out;
        bool result;
    } cases[] = {
        {u"a\"b", u" ", false, u"a\\\"b", false},
        {u"\"a\"b\"", u" ", false, u"\"a\\\"b\"", false},   // the outer pair stays
        {u"a\\\"b", u" ", false, u"a\\\"b", false},         // already escaped
        {u"a b", u" ", false, u"a b", true},
        {u"\"a b\"", u" ", false, u"\"a b\"", false},       // quoted: not searched
        {u"a\\ b", u" ", false, u"a\\ b", false},           // escaped blank
        {u"x", u" ", true, u"x", true},
        {u"", u" ", true, u"", false},
        {u"a\"", u"", true, u"a\"", false},
    };
    for (const Case& c : cases) {
        RZString t(c.in);
        EXPECT_EQ(RZStrUtil::escapeInnerQuotes(t, c.chars, c.found), c.result) << std::u16string(c.in).size();
        EXPECT_EQ(units(t), c.out);
    }
}

// A character that is no hex digit still takes up a place with value 0, so "1z1" reads as 0x101.
// With nine digits the first is shifted out of the 32 bits.
TEST(RZStrUtilNumbers, HexToInt) {
    struct Case {
        const char16_t* text;
        uint32_t value;
    } cases[] = {
        {u"1F", 31},        {u"10", 16},          {u"zz", 0},          {u"ff", 255},
        {u"1z1", 0x101},    {u"FFFFFFFF", 0xFFFFFFFFu}, {u"123456789", 0x23456789u}, {u"", 0},
        {u"\u0141", 10},    // only the low byte of a unit counts: 0x0141 reads as 'A'
    };
    for (const Case& c : cases) EXPECT_EQ(RZStrUtil::hexToInt(RZString(c.text)), c.value);
}

TEST(RZStrUtilSplit, SplitAtDelimiter) {
    // Starts with an old entry to show that split replaces the vector's contents instead of adding
    // to them.
    std::vector<RZString> out{RZString(u"stale")};
    // Leading, doubled and trailing delimiters yield no empty parts, so five separated places give
    // only two entries.
    EXPECT_EQ(RZStrUtil::split(RZString(u"/a//b/"), u'/', out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(units(out[0]), u"a");
    EXPECT_EQ(units(out[1]), u"b");
    EXPECT_EQ(RZStrUtil::split(RZString(), u'/', out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(RZStrUtil::split(RZString(u"abc"), u'/', out), 1);

    std::vector<RZMBString> mb;
    EXPECT_EQ(splitString(RZMBString("..a.b..c"), '.', mb), 3);
    ASSERT_EQ(mb.size(), 3u);
    EXPECT_EQ(mb[2], "c");
    // Over the stored length: a zero byte is an ordinary byte.
    EXPECT_EQ(splitString(RZMBString(std::string("a\0b.c", 5).data(), 5), '.', mb), 2);
    // The first part is 'a', the zero byte and 'b'; a search that stopped at the zero would not
    // reach the delimiter.
    EXPECT_EQ(mb[0].length(), 3);
}

}  // namespace
