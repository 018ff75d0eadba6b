// Comparison, search, parts, case, numbers, appending, formatting and URL texts of the strings.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "RZString.h"
#include "RZStringPool.h"

namespace {

// The length is passed on so that a text with a zero inside, such as the decoded "%00z", is
// compared as a whole and not cut at its first zero.
std::u16string units(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }
std::string bytes(const RZMBString& s) { return std::string(s.c_str(), size_t(s.length())); }

TEST(RZStringCompare, EqualsUsesThePoolShortcutOnlyForInternedBuffers) {
    // Two private buffers with equal text compare equal. (Longer than any limit of the runs.)
    const std::u16string text(100, u'q');
    RZString a(text.c_str());
    RZString b(text.c_str());
    // An ASSERT, because with one shared buffer the equality below would hold without a look at
    // the units and would prove nothing.
    ASSERT_NE(a.c_str(), b.c_str());
    EXPECT_TRUE(a.equals(b));
    // One unit more (101) and one unit fewer (99) than the 100 of a: a common beginning is not
    // enough for equality.
    EXPECT_FALSE(a.equals(RZString((text + u"r").c_str())));
    EXPECT_FALSE(a.equals(RZString(text.c_str(), 99)));
    const std::string narrow(100, 'q');
    RZMBString x(narrow.c_str()), y(narrow.c_str());
    EXPECT_TRUE(x.equals(y));
    EXPECT_FALSE(x.equals(RZMBString(narrow.c_str(), 99)));

    // Interned texts: equal texts share one buffer.
    if (RZStringPool::instance()->limit() >= 3) {
        // This needs a pool that takes texts of three units. With a smaller limit, 0 included, s1
        // and s2 would get private buffers and the pointer check would fail.
        RZString s1(u"abc"), s2(u"abc");
        EXPECT_EQ(s1.c_str(), s2.c_str());
        EXPECT_TRUE(s1.equals(s2));
        EXPECT_FALSE(s1.equals(RZString(u"abd")));
    }

    // Two different interned buffers are unequal without a look at the text: made by hand here
    // with the same text, which the pool itself never does.
    RZString i1(text.c_str()), i2(text.c_str());
    // The kind is kept with the buffer itself, so the static call needs nothing but the pointer;
    // c_str() gives a const one, hence the cast.
    RZStringPool::setKind(const_cast<char16_t*>(i1.c_str()), RZStringPool::kInterned);
    RZStringPool::setKind(const_cast<char16_t*>(i2.c_str()), RZStringPool::kInterned);
    EXPECT_FALSE(i1.equals(i2));
    EXPECT_TRUE(i1 == i2);  // the operators compare units
    // Both buffers become private again before i1 and i2 go out of scope. They were never entered
    // in a table, and the release of an interned buffer works differently: it leaves the buffer
    // there for a later collection.
    RZStringPool::setKind(const_cast<char16_t*>(i1.c_str()), RZStringPool::kPrivate);
    RZStringPool::setKind(const_cast<char16_t*>(i2.c_str()), RZStringPool::kPrivate);
}

TEST(RZStringCompare, CaseAndOrder) {
    // compare must return exactly -1, 0 or 1, while compareIgnoreCase is checked by its sign
    // alone. Folding goes to lower case and touches ASCII letters only: "Z_" and "z_" become
    // equal, but U+00E9 stays above U+00C9. The '[' row fixes the direction: '[' is 0x5B, below
    // 'a' (0x61), but it would be above 'A' (0x41) if folding went to upper case.
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int compare;     // sign of compare
        int icompare;    // sign of compareIgnoreCase
    } cases[] = {
        {u"abc", u"abc", 0, 0},         {u"abc", u"ABC", 1, 0},        {u"ab", u"abc", -1, -1},
        {u"", u"", 0, 0},               {u"b", u"a", 1, 1},            {u"\u00E9", u"\u00C9", 1, 1},
        {u"\xFFFF", u"a", 1, 1},         // units are unsigned
        {u"Z_", u"z_", -1, 0},         {u"[", u"a", -1, -1},          // '[' sorts before 'a' once folded
    };
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const Case& c : cases) {
        RZString a(c.a);
        // The failure message shows the first unit of a. For an empty text this is the terminator,
        // so the range c.a to c.a + 1 can still be read.
        EXPECT_EQ(a.compare(c.b), c.compare) << std::string(c.a, c.a + 1);
        EXPECT_EQ(sign(a.compareIgnoreCase(c.b)), c.icompare);
        EXPECT_EQ(a.equalsIgnoreCase(RZString(c.b)), c.icompare == 0);
        EXPECT_EQ(a < RZString(c.b), c.compare < 0);
        EXPECT_EQ(a == c.b, c.compare == 0);
        EXPECT_EQ(c.b == a, c.compare == 0);
        // With the operands swapped the expectation turns round: b < a holds when compare is
        // positive.
        EXPECT_EQ(c.b < a, c.compare > 0);
        EXPECT_EQ(a >= c.b, c.compare >= 0);
    }
    EXPECT_TRUE(RZMBString("HeLLo").equalsIgnoreCase(RZMBString("hello")));
    // The two texts are UTF-8 for the small and the capital e with acute accent. Their last bytes,
    // A9 and 89, are not ASCII letters, so they are not folded and the texts differ.
    EXPECT_FALSE(RZMBString("h\xC3\xA9").equalsIgnoreCase(RZMBString("H\xC3\x89")));
    // Bytes order as unsigned values, 255 above 97, also where plain char is signed and 0xFF would
    // be negative.
    EXPECT_TRUE(RZMBString("\xFF") > RZMBString("a"));
    EXPECT_TRUE(RZMBString("ab") == "ab");
    EXPECT_TRUE("ab" < RZMBString("b"));
}

TEST(RZStringCompare, OrdersMapKeys) {
    // The map uses operator<, so its order is that of the unit values: 'B' is 0x42, 'a' 0x61 and
    // 'b' 0x62. The keys are given in another order to show that the sorting is done by the
    // strings.
    std::map<RZString, int> m{{RZString(u"b"), 2}, {RZString(u"a"), 1}, {RZString(u"B"), 0}};
    auto it = m.begin();
    EXPECT_EQ(units(it++->first), u"B");
    EXPECT_EQ(units(it++->first), u"a");
    EXPECT_EQ(units(it->first), u"b");
}

TEST(RZStringSearch, FindTable) {
    // A start must lie inside the text. At the length (6 for "abcdef") the answer is -1 even for
    // an empty pattern, and so it is for an empty text at 0. A negative start is not moved up to
    // 0, or "a" from -1 would be found at 0. Inside the text an empty pattern matches at the start
    // itself, so 3 gives 3. In "abab" a search for "ab" from 1 passes over the match at 0 and
    // gives 2.
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {u"abcdef", u"", 3, 3},    {u"abcdef", u"x", 6, -1},  {u"abcdef", u"cd", 0, 2},
        {u"abcdef", u"cd", 3, -1}, {u"abcdef", u"f", 5, 5},   {u"abcdef", u"a", -1, -1},
        {u"abcdef", u"", 6, -1},   {u"", u"", 0, -1},         {u"abab", u"ab", 1, 2},
        {u"ab", u"abc", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RZString(c.text).find(c.pattern, c.start), c.expected)
            << "start " << c.start << " expected " << c.expected;

    RZString s(u"abcabc");
    EXPECT_EQ(s.find(u'c'), 2);
    EXPECT_EQ(s.find(u'x'), -1);
    EXPECT_EQ(s.find(u'\0'), 6);  // the terminator
    // A default string also ends in a zero, but an empty text is not searched at all, so the
    // terminator isn't found here as it is in "abcabc".
    EXPECT_EQ(RZString().find(u'\0'), -1);
    EXPECT_EQ(s.rfind(u'c'), 5);
    EXPECT_EQ(s.rfind(u'x'), -1);
    // Matches may overlap: "aa" fits into "aaaa" at 0, 1 and 2, and the last one counts.
    EXPECT_EQ(RZString(u"aaaa").rfind(u"aa"), 2);
    // An empty or null pattern gives 0, the front of the text, and not its end as
    // std::string::rfind would.
    EXPECT_EQ(s.rfind(u""), 0);
    EXPECT_EQ(s.rfind(static_cast<const char16_t*>(nullptr)), 0);
    EXPECT_EQ(s.rfind(u"abc"), 3);
    EXPECT_EQ(s.rfind(u"abcabcx"), -1);
    EXPECT_EQ(s.charAt(1), u'b');
    // An index outside the text gives 0 instead of an error, so a caller can't tell it from a zero
    // unit stored in the text.
    EXPECT_EQ(s.charAt(6), 0);
    EXPECT_EQ(s.charAt(-1), 0);

    RZMBString m("abcabc");
    EXPECT_EQ(m.find('b'), 1);
    EXPECT_EQ(m.find("ca"), 2);
    EXPECT_EQ(m.find(""), 0);
    EXPECT_EQ(m.find("x"), -1);
    EXPECT_EQ(RZMBString().find("a"), -1);
    EXPECT_EQ(RZMBString().find('a'), -1);
    EXPECT_EQ(RZMBString("aaaa").rfind("aa"), 2);
    EXPECT_EQ(m.rfind('a'), 3);
    EXPECT_EQ(m.rfind(""), 0);
    EXPECT_EQ(m.charAt(5), 'c');
    EXPECT_EQ(m.charAt(6), 0);
}

TEST(RZStringParts, CutTable) {
    // A count of -1 means "up to the end", while other negative counts give an empty text. A count
    // that is too large is cut: 10 units from position 4 give "ef". A position that is negative,
    // at the end or past it gives an empty text, whatever the count.
    struct Case {
        int32_t pos, count;
        const char16_t* expected;
    } substrCases[] = {
        {2, -1, u"cdef"}, {7, 1, u""}, {4, 10, u"ef"}, {0, 0, u""}, {6, -1, u""},
        {1, -2, u""},     {-1, 2, u""}, {0, 6, u"abcdef"},
    };
    RZString s(u"abcdef");
    RZMBString m("abcdef");
    for (const Case& c : substrCases) {
        EXPECT_EQ(units(s.substr(c.pos, c.count)), c.expected) << c.pos << "," << c.count;
        // Narrowing unit by unit is enough because the expected texts are ASCII; one table so
        // serves both string types.
        std::u16string e(c.expected);
        EXPECT_EQ(bytes(m.substr(c.pos, c.count)), std::string(e.begin(), e.end())) << c.pos << "," << c.count;
    }
    // left follows the same rule for the count: -1 takes the whole text, -2 nothing, and 99 stops
    // at the end.
    struct LeftCase {
        int32_t count;
        const char16_t* expected;
    } leftCases[] = {{-1, u"abcdef"}, {-2, u""}, {0, u""}, {3, u"abc"}, {99, u"abcdef"}};
    for (const LeftCase& c : leftCases) {
        EXPECT_EQ(units(s.left(c.count)), c.expected);
        std::u16string e(c.expected);
        EXPECT_EQ(bytes(m.left(c.count)), std::string(e.begin(), e.end()));
    }

    // Here too -1 reaches to the end, so {0, -1} empties the string. A position at or past the end
    // removes nothing and leaves the text as it is, and 10 units from position 4 are cut to the
    // two that exist.
    struct RemoveCase {
        int32_t pos, count;
        const char16_t* expected;
    } removeCases[] = {
        {1, 2, u"adef"}, {4, 10, u"abcd"}, {6, 1, u"abcdef"}, {9, 1, u"abcdef"},
        {0, -1, u""},    {2, 0, u"abcdef"},
    };
    for (const RemoveCase& c : removeCases) {
        // remove works in place, so each row needs a fresh string.
        RZString r(u"abcdef");
        r.remove(c.pos, c.count);
        EXPECT_EQ(units(r), c.expected) << c.pos << "," << c.count;
        EXPECT_EQ(r.length(), static_cast<int32_t>(std::u16string(c.expected).size()));
    }
}

TEST(RZStringParts, RemoveSubstrings) {
    RZString s(u"xabyab");
    // The result is false although two matches are removed, so it does not tell whether the text
    // changed. removeFirst differs: true for the 'a' it removes, false when "q" is not found.
    EXPECT_FALSE(s.removeAll(u"ab"));
    EXPECT_EQ(units(s), u"xy");
    RZString t(u"xaby");
    EXPECT_FALSE(t.removeAll(u""));
    EXPECT_EQ(units(t), u"xaby");
    EXPECT_TRUE(t.removeFirst(u"a"));
    EXPECT_EQ(units(t), u"xby");
    EXPECT_FALSE(t.removeFirst(u"q"));
    RZString nested(u"aabb");  // removing exposes a new match
    // "aabb" loses the "ab" in its middle, which leaves another "ab" that goes as well. A single
    // pass that went on behind the removed match would stop at "ab".
    nested.removeAll(u"ab");
    EXPECT_EQ(units(nested), u"");
}

TEST(RZStringParts, TrimTable) {
    // Two expectations for one input: trimmed for trim, which works at both ends, and slashless
    // for trimTrailingSlashes, which leaves a leading slash and blanks alone. A text of slashes
    // alone becomes empty. Vertical tab and form feed count as blanks, the no-break space U+00A0
    // does not.
    struct Case {
        const char16_t* text;
        const char16_t* trimmed;
        const char16_t* slashless;
    } cases[] = {
        {u"  a b \t\r\n", u"a b", u"  a b \t\r\n"}, {u"a//", u"a//", u"a"}, {u"//", u"//", u""},
        {u"\v\f", u"", u"\v\f"},                    {u"/a/", u"/a/", u"/a"}, {u"\u00A0x", u"\u00A0x", u"\u00A0x"},
    };
    for (const Case& c : cases) {
        RZString t(c.text);
        t.trim();
        EXPECT_EQ(units(t), c.trimmed);
        RZString u(c.text);
        u.trimTrailingSlashes();
        EXPECT_EQ(units(u), c.slashless);
        std::u16string w(c.text);
        // The narrow text is made by cutting each unit to one byte, which gives proper UTF-8 for
        // ASCII only. The row with U+00A0 is therefore left to the wide string.
        if (w.find(u'\u00A0') == std::u16string::npos) {
            RZMBString m(std::string(w.begin(), w.end()).c_str());
            m.trim();
            std::u16string e(c.trimmed);
            EXPECT_EQ(bytes(m), std::string(e.begin(), e.end()));
        }
    }
    // Nothing to trim: the buffer stays.
    RZString same(u"abc");
    const char16_t* before = same.c_str();
    same.trim();
    EXPECT_EQ(same.c_str(), before);
}

TEST(RZStringCase, OnlyAsciiLettersChange) {
    // The signs were picked from the edges of the letter ranges: '[' comes right after 'Z', '`'
    // right before 'a' and '{' right after 'z'. A range that is one too wide would change them.
    RZString s(u"Abc-\u00E9\u00C9z[`{");
    s.toUpper();
    EXPECT_EQ(units(s), u"ABC-\u00E9\u00C9Z[`{");
    s.toLower();
    EXPECT_EQ(units(s), u"abc-\u00E9\u00C9z[`{");

    // The backslash already in the path stays; the slashes on both sides of it, the last unit
    // included, are replaced.
    RZString path(u"a/b\\c/");
    path.toBackslashes();
    EXPECT_EQ(units(path), u"a\\b\\c\\");
    RZMBString m("a.b.c");
    m.replace('.', '/');
    EXPECT_EQ(bytes(m), "a/b/c");
}

TEST(RZStringNumbers, ParseTable) {
    // Parsing skips leading blanks, takes a sign and stops at the first character that doesn't
    // fit, so "  -17xyz" gives -17 and a text without digits gives 0. The integers stop at the
    // point: "3.75e2" is 3 for them and 375 as a double. A value outside 32 bits is held at the
    // nearest limit by toInt, 99999999999 becoming 2147483647, while toInt64 still returns it in
    // full.
    struct Case {
        const char* text;
        int32_t i;
        int64_t i64;
        double d;
    } cases[] = {
        {"42", 42, 42, 42.0},
        {"  -17xyz", -17, -17, -17.0},
        {"+5", 5, 5, 5.0},
        {"", 0, 0, 0.0},
        {"abc", 0, 0, 0.0},
        {"3.75e2", 3, 3, 375.0},
        {"99999999999", 2147483647, 99999999999LL, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999LL, -99999999999.0},
        {"\t0.5", 0, 0, 0.5},
    };
    for (const Case& c : cases) {
        RZMBString m(c.text);
        EXPECT_EQ(m.toInt(), c.i) << c.text;
        EXPECT_EQ(m.toInt64(), c.i64) << c.text;
        EXPECT_DOUBLE_EQ(m.toDouble(), c.d) << c.text;
        // The wide string is built from the same narrow text, so both types must agree on each
        // row.
        RZString w(c.text);
        EXPECT_EQ(w.toInt(), c.i) << c.text;
        EXPECT_EQ(w.toInt64(), c.i64) << c.text;
        EXPECT_DOUBLE_EQ(w.toDouble(), c.d) << c.text;
    }
    // A comma does not act as a decimal point: parsing stops there and leaves 1.
    EXPECT_DOUBLE_EQ(RZMBString("1,5").toDouble(), 1.0);
}

TEST(RZStringNumbers, TextFromNumbers) {
    EXPECT_EQ(bytes(RZMBString::fromShort(-32768)), "-32768");
    // The smallest value is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied. It is also the one value that can't be negated, a trap for code that
    // prints the sign first.
    EXPECT_EQ(bytes(RZMBString::fromInt(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(bytes(RZMBString::fromUInt(4294967295u)), "4294967295");
    EXPECT_EQ(bytes(RZMBString::fromInt64(-9223372036854775807LL - 1)), "-9223372036854775808");
    uint64_t big = 18446744073709551615ULL;
    EXPECT_EQ(bytes(RZMBString::fromUInt64(big)), "18446744073709551615");
    EXPECT_EQ(bytes(RZMBString::fromDouble(0.5)), "0.5");
    // The narrow version writes up to 17 significant digits, enough to read the same double back,
    // and drops trailing zeros: 0.1 shows its rounding, 0.5 stays short. RZString::fromDouble
    // below writes six decimals instead, so the two texts of one number differ.
    EXPECT_EQ(bytes(RZMBString::fromDouble(0.1)), "0.10000000000000001");
    EXPECT_EQ(bytes(RZMBString::fromDouble(1e21)), "1e+21");
    EXPECT_EQ(bytes(RZMBString::fromDouble(-3.0)), "-3");
    // Pointers have 16 upper-case hex digits, filled with zeros in front and without a "0x"; null
    // is 16 zeros.
    EXPECT_EQ(bytes(RZMBString::fromPointer(reinterpret_cast<void*>(0xABCDEF))), "0000000000ABCDEF");

    EXPECT_EQ(units(RZString::fromShort(-5)), u"-5");
    EXPECT_EQ(units(RZString::fromInt(123)), u"123");
    EXPECT_EQ(units(RZString::fromUInt(4000000000u)), u"4000000000");
    EXPECT_EQ(units(RZString::fromInt64(-1234567890123LL)), u"-1234567890123");
    EXPECT_EQ(units(RZString::fromUInt64(big)), u"18446744073709551615");
    // The overload for a pointer prints the number it points to, not the address.
    EXPECT_EQ(units(RZString::fromUInt64(&big)), u"18446744073709551615");
    EXPECT_EQ(units(RZString::fromDouble(0.5)), u"0.500000");
    EXPECT_EQ(units(RZString::fromDouble(0.1)), u"0.100000");
    EXPECT_EQ(units(RZString::fromPointer(nullptr)), u"0000000000000000");
}

TEST(RZStringAppend, ConcatenationAndAppending) {
    RZString a(u"ab");
    // operator+ leaves its operands alone, so a is still "ab" in the lines that follow, up to the
    // first +=.
    EXPECT_EQ(units(a + RZString(u"cd")), u"abcd");
    EXPECT_EQ(units(a + u"x"), u"abx");
    EXPECT_EQ(units(u"x" + a), u"xab");
    EXPECT_EQ(units(a + u'z'), u"abz");
    EXPECT_EQ(units(u'z' + a), u"zab");
    a += u"c";
    a += RZString(u"d");
    a += u'e';
    a += 'f';
    // Narrow text appended with += is decoded as UTF-8, so these two bytes become the one unit
    // U+00E9. The %s of a format differs: it widens byte by byte.
    a += "\xC3\xA9";
    EXPECT_EQ(units(a), u"abcdef\u00E9");
    a += "\xC3";  // invalid UTF-8: nothing appended
    EXPECT_EQ(units(a), u"abcdef\u00E9");
    // The source lies in the buffer that has to grow. Its seven units must be read before that
    // buffer is given up or overwritten.
    a += a;  // its own text
    EXPECT_EQ(units(a), u"abcdef\u00E9abcdef\u00E9");
    // The count comes first and limits the text: two units of "xyz" are taken.
    a.append(2, u"xyz");
    EXPECT_EQ(units(a), u"abcdef\u00E9abcdef\u00E9xy");
    // The parts are "bc" from position 1 and "a" from position 0. Writing "bc" straight to the
    // front of the buffer would destroy the 'a' before it is read.
    a.assignConcat(2, a.c_str() + 1, 1, a.c_str());  // parts of its own text
    EXPECT_EQ(units(a), u"bca");

    RZMBString m("ab");
    EXPECT_EQ(bytes(m + RZMBString("cd")), "abcd");
    EXPECT_EQ(bytes(m + 'c'), "abc");
    EXPECT_EQ(bytes('c' + m), "cab");
    m += RZMBString("c");
    m += 'd';
    m += m;
    EXPECT_EQ(bytes(m), "abcdabcd");

    // Many appends: one reallocation every 32 units.
    RZString grow;
    int moves = 0;
    const char16_t* last = grow.c_str();
    for (int i = 0; i < 320; ++i) {
        grow += u'x';
        if (grow.c_str() != last) ++moves;
        last = grow.c_str();
    }
    EXPECT_EQ(grow.length(), 320);
    // 320 units in steps of 32 make ten moves, and one more is allowed for leaving the first
    // buffer. This is an upper bound because a buffer that grows at its old address is not
    // counted.
    EXPECT_LE(moves, 11);
}

TEST(RZStringFormat, NarrowAndWideMarks) {
    // The format is wide, yet %s takes a char text and %S a char16_t text; %c and %C follow the
    // same split. An argument of the other width would be read wrongly, since the argument's type
    // is not checked at run time.
    EXPECT_EQ(units(RZString::fromFormat(u"%s", "abc")), u"abc");
    EXPECT_EQ(units(RZString::fromFormat(u"%S", u"abc")), u"abc");
    EXPECT_EQ(units(RZString::fromFormat(u"%c%C", 'a', u'\u20AC')), u"a\u20AC");
    // Flags and width keep the meaning of the mark.
    EXPECT_EQ(units(RZString::fromFormat(u"[%-5s][%5S]", "ab", u"cd")), u"[ab   ][   cd]");
    // A prefix sets the width regardless of the letter's own meaning: h is narrow, l and w are
    // wide.
    EXPECT_EQ(units(RZString::fromFormat(u"%hs|%ls|%ws", "n", u"w", u"w")), u"n|w|w");
    EXPECT_EQ(units(RZString::fromFormat(u"%.2s|%.1S", "abc", u"xyz")), u"ab|x");
    // Narrow text widens byte by byte.
    EXPECT_EQ(units(RZString::fromFormat(u"%s", "\xC3\xA9")), u"\u00C3\u00A9");
    // A null text prints as "(null)" for both widths. The casts give the nulls their pointer
    // types.
    EXPECT_EQ(units(RZString::fromFormat(u"%s|%S", static_cast<const char*>(nullptr),
                                         static_cast<const char16_t*>(nullptr))),
              u"(null)|(null)");
}

TEST(RZStringFormat, NumberTable) {
    // Shorter types cut the value: 70000 - 65536 is 4464 for %hd, and 300 - 256 is 44 for %hhd. A
    // star takes its number from the arguments before the value, so "%*d" with 4 and 1 gives three
    // blanks and a 1. A zero with precision 0 prints no digit, which leaves five blanks for
    // "%5.0d". An unknown mark such as "%q" and a single '%' at the end are copied as they stand.
    struct Case {
        // Held by value: the formatted strings are temporaries that are gone once the table has
        // been built.
        std::u16string got;
        const char16_t* expected;
    } cases[] = {
        {units(RZString::fromFormat(u"%d|%i|%u", -1, 7, 4294967295u)), u"-1|7|4294967295"},
        // %ld is 32 bits: an int is read, a 64-bit value needs %lld or %I64d.
        {units(RZString::fromFormat(u"%ld|%lu", -5, 4000000000u)), u"-5|4000000000"},
        {units(RZString::fromFormat(u"%lld|%I64d|%I64u", -5000000000LL, 5000000000LL, 18446744073709551615ULL)),
         u"-5000000000|5000000000|18446744073709551615"},
        {units(RZString::fromFormat(u"%hd|%hu|%hhd", 70000, 70000, 300)), u"4464|4464|44"},
        {units(RZString::fromFormat(u"%x|%X|%#x|%o|%#o", 255, 255, 255, 8, 8)), u"ff|FF|0xff|10|010"},
        {units(RZString::fromFormat(u"%05d|%-5d|%+d|% d|%.3d", 42, 42, 42, 42, 7)), u"00042|42   |+42| 42|007"},
        {units(RZString::fromFormat(u"%*d|%-*d|%.*d", 4, 1, 3, 2, 2, 3)), u"   1|2  |03"},
        {units(RZString::fromFormat(u"%.0d|%5.0d", 0, 0)), u"|     "},
        {units(RZString::fromFormat(u"%f|%.2f|%e|%g|%g", 1.5, 2.345, 12345.678, 0.0001, 1e20)),
         u"1.500000|2.35|1.234568e+04|0.0001|1e+20"},
        {units(RZString::fromFormat(u"%08.3f|%-8.1f|%+.1f|%G|%E", -3.14159, 2.0, 1.0, 1e-10, 1.0)),
         u"-003.142|2.0     |+1.0|1E-10|1.000000E+00"},
        {units(RZString::fromFormat(u"%f|%f|%F", INFINITY, -INFINITY, NAN)), u"inf|-inf|NAN"},
        {units(RZString::fromFormat(u"%a", 1.0)), u"0x1p+0"},
        {units(RZString::fromFormat(u"%zu|%Iu|%I32d", size_t(7), size_t(8), 9)), u"7|8|9"},
        {units(RZString::fromFormat(u"100%%|%q|%")), u"100%|%q|%"},
        {units(RZString::fromFormat(u"%p", reinterpret_cast<void*>(0x1F))), u"000000000000001F"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(RZStringFormat, LongOutputAndSelfArguments) {
    std::string chunk(3000, 'x');
    RZString mid = RZString::fromFormat(u"%s%s", chunk.c_str(), chunk.c_str());
    EXPECT_EQ(mid.length(), 6000);

    // 65535 units fit; one more does not, and the string becomes empty.
    std::string fits(65535, 'y');
    RZString s = RZString::fromFormat(u"%s", fits.c_str());
    EXPECT_EQ(s.length(), 65535);
    std::string over(65536, 'y');
    // s still holds the 65535 units from before. Output that is too long neither keeps them nor
    // gets cut; it empties the string.
    s.format(u"%s", over.c_str());
    EXPECT_TRUE(s.isEmpty());
    // The limit applies to the output, not the arguments: one digit padded to a width of 70000 is
    // too long as well.
    EXPECT_TRUE(RZString::fromFormat(u"%70000d", 1).isEmpty());

    // The string itself may be an argument.
    RZString self(u"abc");
    // The argument points into the buffer that format replaces, so the result must be complete
    // before the old text is dropped.
    self.format(u"<%S>", self.c_str());
    EXPECT_EQ(units(self), u"<abc>");
}

TEST(RZStringUrl, EncodeTable) {
    // In these rows letters, digits, bytes up to 0x19 and bytes from 0x80 stay as they are; the
    // others become '%' and two lower-case hex digits, '.', '-' and '~' included. The fields are
    // std::string so that a row can hold a zero byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Zz 1/", "Zz%201%2f"},
        {"a.b-c", "a%2eb%2dc"},
        {"", ""},
        {"\x19\x1a\x7f\x80\xff", "\x19%1a%7f\x80\xff"},
        {"09:@[`{~", "09%3a%40%5b%60%7b%7e"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // The size goes along with the data; without it "a\0b" would end at its zero.
    for (const Case& c : cases)
        EXPECT_EQ(bytes(RZMBString(c.in.data(), int32_t(c.in.size())).urlEncode()), c.out) << c.in;
}

TEST(RZStringUrl, DecodeTable) {
    // A missing second digit counts as 0, so "%4" gives 0x40. For "%zz" the value is 35 * 16 + 35
    // = 595, or 0x253: the wide string keeps it in one unit, the narrow one keeps the low byte
    // 0x53. "%00" puts a real zero into the text, and the 'z' behind it must survive.
    struct Case {
        std::string in;
        std::string mbOut;
        std::u16string wideOut;
    } cases[] = {
        {"a%41%62", "aAb", u"aAb"},
        {"%4", "\x40", u"\x40"},
        // value(c) is ch - 87 outside the hex digits: 'z' counts 35, cut to the unit width.
        {"%zz", std::string(1, char((35 * 16 + 35) & 0xFF)), std::u16string(1, char16_t(35 * 16 + 35))},
        {"%20x%2", " x\x20", u" x\x20"},
        {"100%", "100%", u"100%"},  // a final '%' stays
        {"%00z", std::string("\0z", 2), std::u16string(u"\0z", 2)},
        {"plain", "plain", u"plain"},
        {"", "", u""},
    };
    for (const Case& c : cases) {
        RZMBString m(c.in.data(), int32_t(c.in.size()));
        m.urlDecode();
        EXPECT_EQ(bytes(m), c.mbOut) << c.in;
        EXPECT_EQ(m.length(), int32_t(c.mbOut.size()));
        // The inputs are ASCII, so copying byte to unit gives the same text in the wide form.
        std::u16string w16(c.in.begin(), c.in.end());
        RZString w(w16.c_str(), static_cast<int64_t>(w16.size()));
        w.urlDecode();
        EXPECT_EQ(units(w), c.wideOut) << c.in;
    }
    // The count is given because the data begins with a zero byte. Each byte yields two lower-case
    // digits.
    EXPECT_EQ(units(RZString::hexEncode("\x00\x7f\xff", 3)), u"007fff");
    EXPECT_TRUE(RZString::hexEncode("", 0).isEmpty());
}

}  // namespace
